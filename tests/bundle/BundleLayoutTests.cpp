// The bundle tree after a build: both property lists parsed back through
// NSBundle, and the plug-in module's dynamic symbols and libraries.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include "platform/audiotoolbox/AudioUnitTypes.hpp"
#include "platform/foundation/NSBundle.hpp"
#include "platform/foundation/NSExtension.hpp"

namespace fs = std::filesystem;

namespace {

// Both paths come from build-time macros and are fixed at static initialisation; the extension
// sits in the application's PlugIns folder.
const std::string kApp = VANTREL_APP_BUNDLE_DIR;
const std::string kAppex = kApp + "/Contents/PlugIns/VantrelAUMac.appex";

// Returns a placeholder naming the key when it is missing or not a string, so a failed EXPECT_EQ
// shows which key lacked a string instead of crashing.
std::string stringFor(const PropertyList::Dictionary& d, const std::string& key) {
    const PropertyList* v = d.find(key);
    return v && v->string() ? *v->string() : "<no string under " + key + ">";
}

} // namespace

TEST(BundleLayout, ApplicationInformation) {
    auto app = NSBundle::bundleWithPath(kApp);
    ASSERT_TRUE(app);
    // The error is dereferenced only in the failure message, which gtest evaluates only when the
    // assertion fails.
    ASSERT_NE(app->infoDictionary(), nullptr) << app->infoDictionaryError()->localizedDescription();
    const auto& info = *app->infoDictionary();
    EXPECT_EQ(stringFor(info, "CFBundleIdentifier"), "org.vantrel.Vantrel");
    EXPECT_EQ(stringFor(info, "CFBundleName"), "Vantrel");
    EXPECT_EQ(stringFor(info, "CFBundleExecutable"), "Vantrel");
    EXPECT_EQ(stringFor(info, "CFBundlePackageType"), "APPL");
    EXPECT_EQ(stringFor(info, "CFBundleShortVersionString"), VANTREL_SHORT_VERSION);
    EXPECT_EQ(stringFor(info, "CFBundleVersion"), VANTREL_BUILD_NUMBER);
    // canonical resolves the bundle path, which must exist, so the comparison holds even when the
    // macro path contains links or relative parts.
    EXPECT_EQ(app->executablePath(), fs::canonical(kApp).string() + "/Contents/MacOS/Vantrel");
    EXPECT_TRUE(fs::is_directory(app->builtInPlugInsPath()));
}

TEST(BundleLayout, ExtensionInformationCarriesTheComponentOfSavedStates) {
    auto appex = NSBundle::bundleWithPath(kAppex);
    ASSERT_TRUE(appex);
    ASSERT_NE(appex->infoDictionary(), nullptr)
        << appex->infoDictionaryError()->localizedDescription();
    const auto& info = *appex->infoDictionary();
    EXPECT_EQ(stringFor(info, "CFBundleIdentifier"), "org.vantrel.Vantrel.VantrelAUMac");
    EXPECT_EQ(stringFor(info, "CFBundleExecutable"), "VantrelAUMac");
    EXPECT_EQ(stringFor(info, "CFBundleShortVersionString"), VANTREL_SHORT_VERSION);
    EXPECT_EQ(stringFor(info, "CFBundleVersion"), VANTREL_BUILD_NUMBER);

    // The extension dictionary holds attributes, which hold an AudioComponents array; each level
    // is checked as a dictionary or array before it is read.
    const PropertyList* ext = info.find(NSExtensionKey);
    ASSERT_TRUE(ext && ext->dictionary());
    EXPECT_EQ(stringFor(*ext->dictionary(), NSExtensionPointIdentifierKey),
              "com.apple.AudioUnit-UI");
    EXPECT_EQ(NSExtensionPrincipalClassName(*appex), "VantrelAUViewControllerMac");
    const PropertyList* attributes = ext->dictionary()->find(NSExtensionAttributesKey);
    ASSERT_TRUE(attributes && attributes->dictionary());
    const PropertyList* components = attributes->dictionary()->find("AudioComponents");
    ASSERT_TRUE(components && components->array());
    ASSERT_EQ(components->array()->size(), 1u);
    const auto* c = (*components->array())[0].dictionary();
    ASSERT_NE(c, nullptr);
    // The codes and version that every saved state carries.
    EXPECT_EQ(stringFor(*c, "type"), "aufx");
    EXPECT_EQ(stringFor(*c, "subtype"), "vntl");
    EXPECT_EQ(stringFor(*c, "manufacturer"), "Vntr");
    // The version must be an integer entry, and its presence is asserted before it is
    // dereferenced.
    ASSERT_TRUE(c->find("version") && c->find("version")->integer());
    EXPECT_EQ(*c->find("version")->integer(), 0x00010000);
    EXPECT_EQ(stringFor(*c, "name"), "Vantrel: Vantrel");
    EXPECT_FALSE(stringFor(*c, "description").empty());
    const PropertyList* tags = c->find("tags");
    ASSERT_TRUE(tags && tags->array());
    ASSERT_FALSE(tags->array()->empty());
    EXPECT_EQ(*(*tags->array())[0].string(), "Effects");
}

#if defined(VANTREL_MODULE_BUILT) || defined(AUHOST_PATH)
namespace {
// Runs command through the shell and returns its standard output line by line, without trailing
// newlines or spaces. A line longer than 1023 characters arrives in pieces, and if popen fails the
// result is empty.
std::vector<std::string> lines(const std::string& command) {
    std::vector<std::string> out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[1024];
        while (std::fgets(buf, sizeof buf, p)) {
            std::string line(buf);
            while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
                line.pop_back();
            out.push_back(line);
        }
        pclose(p);
    }
    return out;
}

} // namespace
#endif

#ifdef VANTREL_MODULE_BUILT
TEST(BundleLayout, ModuleExportsOnlyTheEntryAndLinksOnlyThePlatform) {
    auto appex = NSBundle::bundleWithPath(kAppex);
    ASSERT_TRUE(appex);
    const auto module = appex->executablePath();
    ASSERT_TRUE(module && fs::is_regular_file(*module));

    // Lists only the defined dynamic symbols, one per line with address, type letter and name.
    const auto symbols = lines("nm -D --defined-only '" + *module + "'");
    ASSERT_EQ(symbols.size(), 1u) << ::testing::PrintToString(symbols);
    // The name is the text after the last space: exactly one symbol, the extension entry, may be
    // exported, and its type T marks it as code.
    EXPECT_EQ(symbols[0].substr(symbols[0].rfind(' ') + 1), NSExtensionMainSymbolName);
    EXPECT_NE(symbols[0].find(" T "), std::string::npos) << symbols[0];

    // Nothing but the platform library, the C++ runtime and the C library
    // (and a sanitizer's runtime in sanitizer builds).
    const std::set<std::string> allowed = {
        "libVantrelPlatform.so", "libstdc++.so.6", "libm.so.6",   "libgcc_s.so.1", "libc.so.6",
        "libasan.so.8",          "libubsan.so.1",  "libtsan.so.2"};
    int needed = 0;
    for (const auto& line : lines("readelf -d '" + *module + "'")) {
        // readelf -d prints each needed library as Shared library: [name]; 17 is the length of
        // that prefix up to the bracket, so lib is the text between the brackets.
        const auto open = line.find("Shared library: [");
        if (open == std::string::npos)
            continue;
        const std::string lib = line.substr(open + 17, line.find(']', open) - open - 17);
        EXPECT_TRUE(allowed.count(lib)) << "the module needs " << lib;
        ++needed;
    }
    // Guards against readelf printing nothing, which would let the loop pass without checking
    // anything.
    EXPECT_GT(needed, 0);
}
#endif

#ifdef AUHOST_PATH
// auhost starts without the libraries that only some commands need: it
// neither links them (through any library, the platform's included) nor loads
// them for a command that needs none of them. The window library comes with
// a window, pango (and GLib beneath it) with the first font, libsndfile with
// the first audio file read.
TEST(BundleLayout, HostStartsWithoutTheLibrariesOfWindowsTextAndAudioFiles) {
    // Matches by substring, so a version suffix or a path around the name still counts.
    const auto isLateLibrary = [](const std::string& line) {
        for (const char* name : {"libgtk-3", "libgdk-3", "libVantrelGtk", "libpango", "libglib-2.0",
                                 "libgobject-2.0", "libharfbuzz", "libsndfile"}) {
            if (line.find(name) != std::string::npos)
                return true;
        }
        return false;
    };
    for (const char* program : {AUHOST_PATH, VANTREL_PLATFORM_LIBRARY}) {
        const auto linked = lines(std::string("ldd '") + program + "'");
        // More than two lines shows that ldd actually listed libraries rather than failing
        // quietly.
        EXPECT_GT(linked.size(), 2u) << program;
        for (const auto& line : linked)
            EXPECT_FALSE(isLateLibrary(line)) << program << ": " << line;
    }

    // LD_DEBUG=files makes the glibc loader report each file it loads on standard error, hence
    // 2>&1; list is the command expected to need none of the late libraries.
    const auto loaded = lines(std::string("LD_DEBUG=files '") + AUHOST_PATH + "' list 2>&1");
    bool listed = false;
    for (const auto& line : loaded) {
        // Only loader lines with file= name a loaded file; other mentions of these names do not
        // fail.
        EXPECT_FALSE(isLateLibrary(line) && line.find("file=") != std::string::npos) << line;
        // Seeing grunt proves that list ran and printed parameters, so an empty run cannot pass.
        listed = listed || line.find("grunt") != std::string::npos;
    }
    EXPECT_TRUE(listed) << "auhost list printed no parameters";
}
#endif
