// Bundles: information, the main bundle, loading a module and its entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <typeinfo>

#include "platform/foundation/NSBundle.hpp"
#include "platform/foundation/NSExtension.hpp"
#include "support/CraftedBundle.hpp"
#include "support/TempDir.hpp"

namespace fs = std::filesystem;

namespace {

PropertyList::Dictionary appInfo() {
    return PropertyList::Dictionary{{"CFBundleIdentifier", "org.example.Probe"},
                                    {"CFBundleExecutable", "Probe"},
                                    {"CFBundleShortVersionString", "2.5"},
                                    {"CFBundleVersion", "7"}};
}

PropertyList::Dictionary extensionInfo(const std::string& principalClass) {
    PropertyList::Dictionary extension{{"NSExtensionPointIdentifier", "org.example.point"}};
    if (!principalClass.empty())
        extension.set("NSExtensionPrincipalClass", principalClass);
    return PropertyList::Dictionary{{"CFBundleExecutable", "Module"}, {"NSExtension", extension}};
}

std::string runProgram(const std::string& path) {
    std::string out;
    if (FILE* p = popen(("'" + path + "'").c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

} // namespace

TEST(NSBundle, ReadsTheInformationAndPlacesOfABundle) {
    TempDir dir;
    craftBundle(dir.file("Probe.app"), appInfo());
    auto bundle = NSBundle::bundleWithPath(dir.file("Probe.app"));
    ASSERT_TRUE(bundle);
    const std::string root = fs::canonical(dir.file("Probe.app")).string();
    EXPECT_EQ(bundle->bundlePath(), root);
    ASSERT_NE(bundle->infoDictionary(), nullptr);
    EXPECT_EQ(*bundle->infoDictionary(), appInfo());
    EXPECT_EQ(bundle->infoDictionaryError(), nullptr);
    EXPECT_EQ(bundle->bundleIdentifier(), "org.example.Probe");
    ASSERT_NE(bundle->objectForInfoDictionaryKey("CFBundleVersion"), nullptr);
    EXPECT_EQ(*bundle->objectForInfoDictionaryKey("CFBundleVersion")->string(), "7");
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("NoSuchKey"), nullptr);
    EXPECT_EQ(bundle->executablePath(), root + "/Contents/MacOS/Probe");
    EXPECT_EQ(bundle->builtInPlugInsPath(), root + "/Contents/PlugIns");

    // One object per folder, however the path is spelled.
    fs::create_directory_symlink(dir.file("Probe.app"), dir.file("link.app"));
    EXPECT_EQ(NSBundle::bundleWithPath(dir.file("./Probe.app/")), bundle);
    EXPECT_EQ(NSBundle::bundleWithPath(dir.file("link.app")), bundle);
}

TEST(NSBundle, NoBundleWithoutAFolder) {
    TempDir dir;
    std::ofstream(dir.file("file.app")) << "x";
    EXPECT_EQ(NSBundle::bundleWithPath(dir.file("missing.app")), nullptr);
    EXPECT_EQ(NSBundle::bundleWithPath(dir.file("file.app")), nullptr);
    EXPECT_EQ(NSBundle::bundleWithPath(""), nullptr);
}

TEST(NSBundle, MissingOrMalformedInformationGivesNoDictionaryAndAReason) {
    TempDir dir;
    fs::create_directories(dir.file("Empty.app/Contents"));
    craftBundleWithInfoText(dir.file("Garbage.app"), "not a property list <dict>");
    craftBundleWithInfoText(dir.file("Truncated.app"),
                            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>");
    craftBundleWithInfoText(dir.file("Array.app"), PropertyList(PropertyList::Array{1, 2}).toXML());
    for (const char* name : {"Empty.app", "Garbage.app", "Truncated.app", "Array.app"}) {
        SCOPED_TRACE(name);
        auto bundle = NSBundle::bundleWithPath(dir.file(name));
        ASSERT_TRUE(bundle);
        EXPECT_EQ(bundle->infoDictionary(), nullptr);
        ASSERT_NE(bundle->infoDictionaryError(), nullptr);
        EXPECT_FALSE(bundle->infoDictionaryError()->localizedDescription().empty());
        EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleExecutable"), nullptr);
        EXPECT_EQ(bundle->executablePath(), std::nullopt);
        EXPECT_EQ(bundle->bundleIdentifier(), "");
        std::shared_ptr<NSError> error;
        EXPECT_FALSE(bundle->loadAndReturnError(&error));
        EXPECT_NE(error, nullptr);
    }
}

TEST(NSBundle, MainBundleIsTheAppHoldingTheExecutableElseItsFolder) {
    // Outside a bundle: the program's folder.
    EXPECT_EQ(runProgram(BUNDLE_PROBE),
              fs::canonical(BUNDLE_PROBE).parent_path().string() + "\n?\n");

    TempDir dir;
    craftBundle(dir.file("Probe.app"), appInfo(), std::string(BUNDLE_PROBE));
    fs::permissions(dir.file("Probe.app/Contents/MacOS/Probe"), fs::perms::owner_exec,
                    fs::perm_options::add);
    EXPECT_EQ(runProgram(dir.file("Probe.app/Contents/MacOS/Probe")),
              fs::canonical(dir.file("Probe.app")).string() + "\n2.5\n");
}

TEST(NSBundle, LoadsTheModuleAndFindsOnlyWhatItExports) {
    TempDir dir;
    auto bundle = NSBundle::bundleWithPath(
        craftBundle(dir.file("Good.appex"), extensionInfo("TestPrincipal"), TEST_EXTENSION_MODULE));
    ASSERT_TRUE(bundle);
    EXPECT_FALSE(bundle->isLoaded());
    EXPECT_EQ(bundle->functionPointerForName(NSExtensionMainSymbolName), nullptr);
    std::shared_ptr<NSError> error;
    ASSERT_TRUE(bundle->loadAndReturnError(&error)) << error->localizedDescription();
    EXPECT_TRUE(bundle->isLoaded());
    EXPECT_TRUE(bundle->load()); // once loaded, stays loaded

    auto entry = reinterpret_cast<NSExtensionMainFunction>(
        bundle->functionPointerForName(NSExtensionMainSymbolName));
    ASSERT_NE(entry, nullptr);
    // Symbols of the libraries the module uses are not the module's.
    EXPECT_EQ(bundle->functionPointerForName("malloc"), nullptr);
    EXPECT_EQ(bundle->functionPointerForName("NoSuchFunction"), nullptr);

    NSExtensionLaunch launch;
    launch.bundle = bundle;
    ASSERT_EQ(entry(&launch), 0) << launch.error->localizedDescription();
    ASSERT_TRUE(launch.principalObject);
    EXPECT_EQ(launch.error, nullptr);
    const NSObject& principal = *launch.principalObject;
    EXPECT_NE(std::string(typeid(principal).name()).find("TestPrincipal"), std::string::npos);
}

TEST(NSBundle, LoadFailuresAreReportedAndKept) {
    TempDir dir;
    std::ofstream(dir.file("garbage.so")) << "this is not a module";
    struct Case {
        const char* name;
        PropertyList::Dictionary info;
        std::optional<std::string> executable;
        const char* reason;
    };
    const Case cases[] = {
        {"NoExecutableKey.appex", {{"CFBundleName", "x"}}, std::nullopt, "names no executable"},
        {"MissingExecutable.appex",
         {{"CFBundleExecutable", "Module"}},
         std::nullopt,
         "does not exist"},
        {"Garbage.appex",
         {{"CFBundleExecutable", "Module"}},
         dir.file("garbage.so"),
         "cannot be loaded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bundle = NSBundle::bundleWithPath(craftBundle(dir.file(c.name), c.info, c.executable));
        ASSERT_TRUE(bundle);
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::shared_ptr<NSError> error;
            EXPECT_FALSE(bundle->loadAndReturnError(&error));
            ASSERT_NE(error, nullptr);
            EXPECT_NE(error->localizedDescription().find(c.reason), std::string::npos)
                << error->localizedDescription();
        }
        EXPECT_FALSE(bundle->isLoaded());
        EXPECT_EQ(bundle->functionPointerForName(NSExtensionMainSymbolName), nullptr);
    }
}

TEST(NSExtension, MakesThePrincipalClassTheInformationNames) {
    TempDir dir;
    struct Made : NSObject {};
    static const NSExtensionClass classes[] = {
        {"Other", []() -> std::shared_ptr<NSObject> { return std::make_shared<NSObject>(); }},
        {"Made", []() -> std::shared_ptr<NSObject> { return std::make_shared<Made>(); }},
        {"Nothing", []() -> std::shared_ptr<NSObject> { return nullptr; }},
    };
    struct Case {
        const char* bundle;
        const char* principalClass;
        const char* reason; // null: success
    };
    const Case cases[] = {
        {"Made.appex", "Made", nullptr},
        {"Unknown.appex", "Unknown", "Unknown is not in the extension's module"},
        {"Unnamed.appex", "", "names no principal class"},
        {"Nothing.appex", "Nothing", "made no object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundle);
        NSExtensionLaunch launch;
        launch.bundle = NSBundle::bundleWithPath(
            craftBundle(dir.file(c.bundle), extensionInfo(c.principalClass)));
        const int status = NSExtensionMakePrincipalObject(&launch, classes);
        if (c.reason == nullptr) {
            EXPECT_EQ(status, 0);
            EXPECT_TRUE(std::dynamic_pointer_cast<Made>(launch.principalObject));
            EXPECT_EQ(launch.error, nullptr);
        } else {
            EXPECT_NE(status, 0);
            EXPECT_EQ(launch.principalObject, nullptr);
            ASSERT_NE(launch.error, nullptr);
            EXPECT_NE(launch.error->localizedDescription().find(c.reason), std::string::npos)
                << launch.error->localizedDescription();
        }
    }
    NSExtensionLaunch noBundle;
    EXPECT_NE(NSExtensionMakePrincipalObject(&noBundle, classes), 0);
    EXPECT_NE(noBundle.error, nullptr);
}
