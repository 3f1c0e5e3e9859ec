// Bundles: information, the main bundle, loading a module and its entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <typeinfo>

#include <elf.h>
#include <link.h>
#include <sys/stat.h>

#include "platform/foundation/BundleSeal.hpp"
#include "platform/foundation/NSBundle.hpp"
#include "platform/foundation/NSExtension.hpp"
#include "support/ChildProcess.hpp"
#include "support/CraftedBundle.hpp"
#include "support/TempDir.hpp"

namespace fs = std::filesystem;

namespace {

// The information the app cases expect back unchanged: an identifier, the executable name Probe
// and a version pair. The main-bundle probe prints the short version 2.5 from it.
PropertyList::Dictionary appInfo() {
    return PropertyList::Dictionary{{"CFBundleIdentifier", "org.example.Probe"},
                                    {"CFBundleExecutable", "Probe"},
                                    {"CFBundleShortVersionString", "2.5"},
                                    {"CFBundleVersion", "7"}};
}

// Builds extension information whose NSExtension dictionary names the given principal class, with
// the executable always named Module. An empty name leaves the NSExtensionPrincipalClass key out
// entirely, which is how the unnamed-class case is made.
PropertyList::Dictionary extensionInfo(const std::string& principalClass) {
    PropertyList::Dictionary extension{{"NSExtensionPointIdentifier", "org.example.point"}};
    if (!principalClass.empty())
        extension.set("NSExtensionPrincipalClass", principalClass);
    return PropertyList::Dictionary{{"CFBundleExecutable", "Module"}, {"NSExtension", extension}};
}

// Runs a program through the shell and returns everything it printed on standard output, read in
// 512-byte pieces. If popen fails the result is empty, which then fails the caller's comparison.
std::string runProgram(const std::string& path) {
    std::string out;
    // Wrapping the path in single quotes makes a temporary folder path with spaces reach the shell
    // as one word.
    if (FILE* p = popen(("'" + path + "'").c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        // pclose waits for the child to finish, so the collected output is complete before it is
        // returned.
        pclose(p);
    }
    return out;
}

} // namespace

// Builds a bundle from appInfo and checks that every accessor reports the canonical bundle root
// and the places derived from it under Contents.
TEST(NSBundle, ReadsTheInformationAndPlacesOfABundle) {
    TempDir dir;
    craftBundle(dir.file("Probe.app"), appInfo());
    auto bundle = NSBundle::bundleWithPath(dir.file("Probe.app"));
    ASSERT_TRUE(bundle);
    // bundlePath is compared with the canonical form, so the bundle must resolve links and dot
    // parts in the path it was given.
    const std::string root = fs::canonical(dir.file("Probe.app")).string();
    EXPECT_EQ(bundle->bundlePath(), root);
    ASSERT_NE(bundle->infoDictionary(), nullptr);
    EXPECT_EQ(*bundle->infoDictionary(), appInfo());
    EXPECT_EQ(bundle->infoDictionaryError(), nullptr);
    EXPECT_EQ(bundle->bundleIdentifier(), "org.example.Probe");
    ASSERT_NE(bundle->objectForInfoDictionaryKey("CFBundleVersion"), nullptr);
    EXPECT_EQ(*bundle->objectForInfoDictionaryKey("CFBundleVersion")->string(), "7");
    // A key absent from the information gives null rather than an empty value.
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("NoSuchKey"), nullptr);
    EXPECT_EQ(bundle->executablePath(), root + "/Contents/MacOS/Probe");
    EXPECT_EQ(bundle->builtInPlugInsPath(), root + "/Contents/PlugIns");

    // One object per folder, however the path is spelled.
    fs::create_directory_symlink(dir.file("Probe.app"), dir.file("link.app"));
    // A path spelled with ./ and a trailing slash, and a link to the folder, must both return the
    // very same shared object. The comparison is by pointer, not by contents.
    EXPECT_EQ(NSBundle::bundleWithPath(dir.file("./Probe.app/")), bundle);
    EXPECT_EQ(NSBundle::bundleWithPath(dir.file("link.app")), bundle);
}

// Only an existing folder makes a bundle. A missing path, a regular file named like a bundle and
// the empty path each give null.
TEST(NSBundle, NoBundleWithoutAFolder) {
    TempDir dir;
    std::ofstream(dir.file("file.app")) << "x";
    EXPECT_EQ(NSBundle::bundleWithPath(dir.file("missing.app")), nullptr);
    EXPECT_EQ(NSBundle::bundleWithPath(dir.file("file.app")), nullptr);
    EXPECT_EQ(NSBundle::bundleWithPath(""), nullptr);
}

// Four kinds of broken information: no Info.plist at all, text that is not a property list, XML
// cut off inside its dict, and a valid property list whose root is an array rather than a
// dictionary.
TEST(NSBundle, MissingOrMalformedInformationGivesNoDictionaryAndAReason) {
    TempDir dir;
    fs::create_directories(dir.file("Empty.app/Contents"));
    craftBundleWithInfoText(dir.file("Garbage.app"), "not a property list <dict>");
    craftBundleWithInfoText(dir.file("Truncated.app"),
                            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>");
    craftBundleWithInfoText(dir.file("Array.app"), PropertyList(PropertyList::Array{1, 2}).toXML());
    // Every broken case still yields a bundle object. It has no dictionary, a non-empty error, no
    // executable path and an empty identifier, and its load fails with an error.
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

// BUNDLE_PROBE prints its main bundle's path, then that bundle's short version string, or a
// question mark when there is none.
TEST(NSBundle, MainBundleIsTheAppHoldingTheExecutableElseItsFolder) {
    // Outside a bundle: the program's folder.
    EXPECT_EQ(runProgram(BUNDLE_PROBE),
              fs::canonical(BUNDLE_PROBE).parent_path().string() + "\n?\n");

    TempDir dir;
    // A copy of the probe becomes the bundle's executable. The running program's main bundle is
    // then Probe.app, and its version 2.5 comes from appInfo.
    craftBundle(dir.file("Probe.app"), appInfo(), std::string(BUNDLE_PROBE));
    // Owner execute permission is added so the shell can run the copy.
    fs::permissions(dir.file("Probe.app/Contents/MacOS/Probe"), fs::perms::owner_exec,
                    fs::perm_options::add);
    EXPECT_EQ(runProgram(dir.file("Probe.app/Contents/MacOS/Probe")),
              fs::canonical(dir.file("Probe.app")).string() + "\n2.5\n");
}

// Loads the real test module from a bundle and looks symbols up before and after loading.
TEST(NSBundle, LoadsTheModuleAndFindsOnlyWhatItExports) {
    TempDir dir;
    auto bundle = NSBundle::bundleWithPath(
        craftBundle(dir.file("Good.appex"), extensionInfo("TestPrincipal"), TEST_EXTENSION_MODULE));
    ASSERT_TRUE(bundle);
    EXPECT_FALSE(bundle->isLoaded());
    // Before loading, looking up the entry gives null; it does not load the module on the way.
    EXPECT_EQ(bundle->functionPointerForName(NSExtensionMainSymbolName), nullptr);
    std::shared_ptr<NSError> error;
    // If loading fails, the error's description is printed with the failed assertion.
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
    // The module's entry fills launch with a principal object and returns 0. On failure,
    // launch.error's description is printed.
    ASSERT_EQ(entry(&launch), 0) << launch.error->localizedDescription();
    ASSERT_TRUE(launch.principalObject);
    EXPECT_EQ(launch.error, nullptr);
    const NSObject& principal = *launch.principalObject;
    // The dynamic type name of the made object contains TestPrincipal, so the object came from the
    // module's class table and is not a plain NSObject.
    EXPECT_NE(std::string(typeid(principal).name()).find("TestPrincipal"), std::string::npos);
}

// Four ways loading fails, each tried twice on the same bundle object. The second try must report
// the same reason, so a failed load is remembered and repeated, not turned into a success or a
// different error.
TEST(NSBundle, LoadFailuresAreReportedAndKept) {
    TempDir dir;
    std::ofstream(dir.file("garbage.so")) << "this is not a module";
    struct Case {
        const char* name;
        PropertyList::Dictionary info;
        std::optional<std::string> executable;
        const char* reason;
    };
    // Garbage.appex gets a text file as its executable. MissingExecutable and Loop are given none;
    // Loop's name is filled by a link made below.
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
        {"Loop.appex", {{"CFBundleExecutable", "Module"}}, std::nullopt, "loop of symbolic links"},
    };
    // The Loop bundle's executable is a link named Module that points to itself, so resolving it
    // ends in a symbolic-link loop. It is made before craftBundle, which is given no executable
    // for that case.
    fs::create_directories(dir.file("Loop.appex/Contents/MacOS"));
    fs::create_symlink("Module", dir.file("Loop.appex/Contents/MacOS/Module"));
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
        // After both failures the bundle is still not loaded and exposes no entry symbol.
        EXPECT_FALSE(bundle->isLoaded());
        EXPECT_EQ(bundle->functionPointerForName(NSExtensionMainSymbolName), nullptr);
    }
}

// Drives NSExtensionMakePrincipalObject directly with a local class table, without loading any
// module.
TEST(NSExtension, MakesThePrincipalClassTheInformationNames) {
    TempDir dir;
    struct Made : NSObject {};
    // Each entry maps a class name to a factory. Nothing's factory returns null to produce the
    // made-no-object failure.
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
    // Only Made succeeds. Unknown is absent from the table, Unnamed has no principal-class key
    // because extensionInfo drops an empty name, and Nothing's factory makes no object.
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
            // Success requires an object of the Made type, not merely the first factory in the
            // table.
            EXPECT_TRUE(std::dynamic_pointer_cast<Made>(launch.principalObject));
            EXPECT_EQ(launch.error, nullptr);
        } else {
            EXPECT_NE(status, 0);
            // On each failure no object is left in launch, and the error's text contains the
            // expected reason.
            EXPECT_EQ(launch.principalObject, nullptr);
            ASSERT_NE(launch.error, nullptr);
            EXPECT_NE(launch.error->localizedDescription().find(c.reason), std::string::npos)
                << launch.error->localizedDescription();
        }
    }
    // A launch whose bundle was never set fails with a nonzero status and still sets an error.
    NSExtensionLaunch noBundle;
    EXPECT_NE(NSExtensionMakePrincipalObject(&noBundle, classes), 0);
    EXPECT_NE(noBundle.error, nullptr);
}

namespace {

// A copy of the test module with `patch` applied to its bytes.
std::string patchedModule(const TempDir& dir, const std::string& name,
                          const std::function<void(std::string&)>& patch) {
    // Reads the whole test module as raw bytes.
    std::ifstream in(TEST_EXTENSION_MODULE, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The patch edits the bytes in place before they are written out.
    patch(bytes);
    const std::string path = dir.file(name);
    // The copy is written under the temporary folder with the given name. Its full path is
    // returned, and cases use it both as the module and as the trace label.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Loads the bundle in a child process (a crash or hang there fails the case
// instead of the test run): 0 when loading fails with `reason` in the error.
ChildOutcome loadRefusedIn(const std::string& bundlePath, const std::string& reason) {
    // The child exits 1 if there is no bundle or the load unexpectedly succeeded, and 2 after
    // printing the message when the reason is missing. It exits 0 only for a refusal with the
    // expected reason, and kPatience bounds how long it may take.
    return runInChild(
        [&] {
            auto bundle = NSBundle::bundleWithPath(bundlePath);
            std::shared_ptr<NSError> error;
            if (!bundle || bundle->loadAndReturnError(&error))
                return 1;
            const std::string message = error->localizedDescription();
            if (message.find(reason) == std::string::npos) {
                std::fprintf(stderr, "%s\n", message.c_str());
                return 2;
            }
            return 0;
        },
        testsupport::kPatience);
}

} // namespace

TEST(NSBundle, RefusesAModuleThatIsNotAWholeSharedObjectForThisMachine) {
    TempDir dir;
    // cut(n) keeps the first n bytes but never the whole file. Taking the minimum with size - 1
    // means cut(~0) drops only the last byte: a 10000-byte module becomes 9999 bytes, while
    // cut(4096) leaves 4096.
    const auto cut = [](std::size_t size) {
        return [size](std::string& b) { b.resize(std::min(size, b.size() - 1)); };
    };
    const auto setByte = [](std::size_t at, unsigned char value) {
        return [at, value](std::string& b) { b[at] = static_cast<char>(value); };
    };
    // The test module is built for this machine: its header says which.
    ElfW(Ehdr) here{};
    // patchedModule is used here only to read the unmodified header into here; the copy it writes
    // as original is never loaded.
    patchedModule(dir, "original",
                  [&](std::string& b) { std::memcpy(&here, b.data(), sizeof here); });
    // setMachine and setType write their value in this machine's byte order, which is the module's
    // own since it was built here.
    const auto setMachine = [](ElfW(Half) machine) {
        return [machine](std::string& b) {
            std::memcpy(b.data() + offsetof(ElfW(Ehdr), e_machine), &machine, sizeof machine);
        };
    };
    const auto setType = [](ElfW(Half) type) {
        return [type](std::string& b) {
            std::memcpy(b.data() + offsetof(ElfW(Ehdr), e_type), &type, sizeof type);
        };
    };
    // Word size and byte order are each set to the value this module does not have, whichever that
    // is on this machine.
    const unsigned char otherClass = here.e_ident[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64;
    const unsigned char otherOrder =
        here.e_ident[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB;
    // Rewrites every PT_LOAD program header to start at file offset 0 and span the whole file.
    // With two or more loadable segments they then overlap completely.
    const auto wholeFileSegments = [](std::string& b) {
        ElfW(Ehdr) e;
        std::memcpy(&e, b.data(), sizeof e);
        for (std::size_t i = 0; i < e.e_phnum; ++i) {
            ElfW(Phdr) p;
            std::memcpy(&p, b.data() + e.e_phoff + i * sizeof p, sizeof p);
            if (p.p_type == PT_LOAD) {
                p.p_offset = 0;
                p.p_filesz = b.size();
                std::memcpy(b.data() + e.e_phoff + i * sizeof p, &p, sizeof p);
            }
        }
    };
    struct Case {
        std::string module;
        std::string reason;
    };
    const Case cases[] = {
        // An interrupted copy: cut inside the headers, the loadable segments
        // or only the section headers at the end.
        {patchedModule(dir, "cut-1k", cut(1024)), "incomplete"},
        {patchedModule(dir, "cut-4k", cut(4096)), "incomplete"},
        {patchedModule(dir, "cut-100", cut(100)), "incomplete"},
        {patchedModule(dir, "cut-last-byte", cut(~std::size_t{0})), "incomplete"},
        {patchedModule(dir, "other-machine",
                       setMachine(here.e_machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64)),
         "built for another machine"},
        {patchedModule(dir, "unknown-machine", setMachine(0x7777)), "built for another machine"},
        {patchedModule(dir, "other-word-size", setByte(EI_CLASS, otherClass)), "-bit"},
        {patchedModule(dir, "other-byte-order", setByte(EI_DATA, otherOrder)), "-endian"},
        {patchedModule(dir, "program", setType(ET_EXEC)), "not a shared library"},
        {patchedModule(dir, "not-elf", setByte(1, 'X')), "not an ELF shared library"},
        // Every loadable segment made the whole file: reading them for the
        // seal would take as long as a crafted file wished.
        {patchedModule(dir, "overlapping-segments", wholeFileSegments),
         "its loadable segments overlap"},
    };
    // Each patched module becomes the executable of its own bundle, named after the module's file.
    // It is loaded in a child process, so a crash or hang on a damaged module fails only that
    // case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        const std::string bundle =
            craftBundle(dir.file(fs::path(c.module).filename().string() + ".appex"),
                        {{"CFBundleExecutable", "Module"}}, c.module);
        const ChildOutcome r = loadRefusedIn(bundle, c.reason);
        EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    }

    // Something else under the executable's name: a FIFO (which must not
    // block) or a folder.
    const std::string fifoBundle =
        craftBundle(dir.file("Fifo.appex"), {{"CFBundleExecutable", "Module"}});
    fs::create_directories(fifoBundle + "/Contents/MacOS");
    // Opening a FIFO for reading waits for a writer, so the child's time limit catches a loader
    // that opens the executable before checking what kind of file it is.
    ASSERT_EQ(mkfifo((fifoBundle + "/Contents/MacOS/Module").c_str(), 0600), 0);
    const std::string folderBundle =
        craftBundle(dir.file("Folder.appex"), {{"CFBundleExecutable", "Module"}});
    // A folder sits where the executable file should be.
    fs::create_directories(folderBundle + "/Contents/MacOS/Module");
    for (const auto& bundle : {fifoBundle, folderBundle}) {
        SCOPED_TRACE(bundle);
        const ChildOutcome r = loadRefusedIn(bundle, "not a regular file");
        EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    }
}

// Only a plain file name within Contents/MacOS is accepted, and a link there may resolve anywhere
// inside the bundle but not outside it.
TEST(NSBundle, TheExecutableIsNamedInContentsMacOSAndLiesInsideTheBundle) {
    TempDir dir;
    fs::copy_file(TEST_EXTENSION_MODULE, dir.file("elsewhere.so"));
    struct Case {
        std::string executable;
        const char* reason; // null: loads
    };
    // The first four names are refused by their form alone: a relative path upward, an absolute
    // path, a path into a subfolder and the parent name.
    const Case cases[] = {
        {"../../../elsewhere.so", "must be a file name in Contents/MacOS"},
        {dir.file("elsewhere.so"), "must be a file name in Contents/MacOS"},
        {"sub/Module", "must be a file name in Contents/MacOS"},
        {"..", "must be a file name in Contents/MacOS"},
        {"LinkOut", "leads outside"},
        {"RelativeLinkOut", "leads outside"},
        {"LinkIn", nullptr},
        {"LinkIntoTheBundle", nullptr},
    };
    // n gives each case its own bundle folder, B0, B1 and so on.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        PropertyList::Dictionary info = extensionInfo("TestPrincipal");
        info.set("CFBundleExecutable", c.executable);
        const std::string root = craftBundle(dir.file("B" + std::to_string(n++) + ".appex"), info);
        const std::string macos = root + "/Contents/MacOS";
        // Every bundle gets all the files and links below, so the cases differ only in which name
        // CFBundleExecutable picks.
        fs::create_directories(macos + "/sub");
        fs::copy_file(TEST_EXTENSION_MODULE, macos + "/Module");
        fs::copy_file(TEST_EXTENSION_MODULE, macos + "/sub/Module");
        fs::create_symlink(dir.file("elsewhere.so"), macos + "/LinkOut");
        // From Contents/MacOS, three steps up lead to Contents, then the bundle root, then dir.
        // This link therefore reaches the same outside file as LinkOut.
        fs::create_symlink("../../../elsewhere.so", macos + "/RelativeLinkOut");
        fs::create_symlink("Module", macos + "/LinkIn");
        fs::copy_file(TEST_EXTENSION_MODULE, root + "/Contents/Module");
        // Contents/Module lies inside the bundle but outside Contents/MacOS, and a link to it is
        // accepted.
        fs::create_symlink("../Module", macos + "/LinkIntoTheBundle");
        // Sealed as built (where the name leads to a module at all): what
        // is refused here is refused for where it lies.
        writeBundleSeal(root, {"Contents/MacOS/" + c.executable}, nullptr);

        auto bundle = NSBundle::bundleWithPath(root);
        ASSERT_TRUE(bundle);
        std::shared_ptr<NSError> error;
        const bool loaded = bundle->loadAndReturnError(&error);
        if (c.reason == nullptr) {
            EXPECT_TRUE(loaded) << error->localizedDescription();
            // executablePath keeps the name as written under Contents/MacOS, not the file a link
            // resolves to.
            EXPECT_EQ(bundle->executablePath(),
                      bundle->bundlePath() + "/Contents/MacOS/" + c.executable);
        } else {
            ASSERT_FALSE(loaded);
            EXPECT_NE(error->localizedDescription().find(c.reason), std::string::npos)
                << error->localizedDescription();
        }
    }

    // A Contents/MacOS that is itself a link: out of the bundle, or to a
    // folder inside it.
    const std::string outside = dir.file("OutsideMacOS");
    fs::create_directories(outside);
    fs::copy_file(TEST_EXTENSION_MODULE, outside + "/Module");
    const std::string out =
        craftBundle(dir.file("LinkedMacOS.appex"), extensionInfo("TestPrincipal"));
    // Here the whole Contents/MacOS folder is a link to a folder outside the bundle.
    fs::create_directory_symlink(outside, out + "/Contents/MacOS");
    std::shared_ptr<NSError> error;
    ASSERT_FALSE(NSBundle::bundleWithPath(out)->loadAndReturnError(&error));
    // The message must name the bundle's canonical root after leads outside.
    EXPECT_NE(error->localizedDescription().find("leads outside " + fs::canonical(out).string()),
              std::string::npos)
        << error->localizedDescription();

    const std::string in =
        craftBundle(dir.file("InsideMacOS.appex"), extensionInfo("TestPrincipal"));
    fs::create_directories(in + "/Contents/Code");
    fs::copy_file(TEST_EXTENSION_MODULE, in + "/Contents/Code/Module");
    // A relative link to Code, a sibling folder inside Contents that holds the module, so the link
    // stays within the bundle.
    fs::create_directory_symlink("Code", in + "/Contents/MacOS");
    ASSERT_TRUE(writeBundleSeal(in, {"Contents/MacOS/Module"}, nullptr));
    EXPECT_TRUE(NSBundle::bundleWithPath(in)->loadAndReturnError(&error))
        << error->localizedDescription();

    // Given a wider folder, a link out of the bundle into that folder is fine.
    const std::string wide =
        craftBundle(dir.file("WiderFolder.appex"), extensionInfo("TestPrincipal"));
    fs::create_directory_symlink(outside, wide + "/Contents/MacOS");
    ASSERT_TRUE(writeBundleSeal(wide, {"Contents/MacOS/Module"}, nullptr));
    // Passing dir widens the folder a link may lead into, so the link to OutsideMacOS, which lies
    // inside dir, is accepted.
    EXPECT_TRUE(NSBundle::bundleWithPath(wide)->loadAndReturnError(&error, {dir.path()}))
        << error->localizedDescription();
}

// Info.plist is replaced by a FIFO and by a link to /dev/null, a character device. Both must give
// a not-a-regular-file error rather than be read.
TEST(NSBundle, InformationThatIsNotARegularFileIsRefusedWithoutBlocking) {
    TempDir dir;
    craftBundle(dir.file("Fifo.app"), appInfo());
    fs::remove(dir.file("Fifo.app/Contents/Info.plist"));
    ASSERT_EQ(mkfifo(dir.file("Fifo.app/Contents/Info.plist").c_str(), 0600), 0);
    craftBundle(dir.file("Device.app"), appInfo());
    fs::remove(dir.file("Device.app/Contents/Info.plist"));
    fs::create_symlink("/dev/null", dir.file("Device.app/Contents/Info.plist"));
    for (const char* name : {"Fifo.app", "Device.app"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        // Runs in a child process so that a blocking open of the FIFO fails the case within
        // kPatience instead of stalling the test run.
        const ChildOutcome r = runInChild(
            [&] {
                auto bundle = NSBundle::bundleWithPath(path);
                // Exits 1 if there is no bundle or a dictionary was read anyway, and 2 after
                // printing the message when the reason is missing.
                if (!bundle || bundle->infoDictionary() != nullptr)
                    return 1;
                const std::string message = bundle->infoDictionaryError()->localizedDescription();
                if (message.find("not a regular file") == std::string::npos) {
                    std::fprintf(stderr, "%s\n", message.c_str());
                    return 2;
                }
                return 0;
            },
            testsupport::kPatience);
        EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    }
}

namespace {

// The middle of the loadable segment that holds code.
std::size_t codeOffset(const std::string& module) {
    // Scans the program headers for the first loadable segment with the execute flag. It returns
    // the file offset halfway through that segment's bytes: a segment at offset 4096 with 8192
    // bytes in the file gives 8192. It throws when no such segment exists.
    ElfW(Ehdr) e;
    std::memcpy(&e, module.data(), sizeof e);
    for (std::size_t i = 0; i < e.e_phnum; ++i) {
        ElfW(Phdr) p;
        std::memcpy(&p, module.data() + e.e_phoff + i * sizeof p, sizeof p);
        if (p.p_type == PT_LOAD && (p.p_flags & PF_X) != 0)
            return static_cast<std::size_t>(p.p_offset + p.p_filesz / 2);
    }
    throw std::runtime_error("the module has no code segment");
}

} // namespace

// A module loads only when it matches its bundle's seal: a missing seal, one
// that cannot be read or does not list the module, and a module that differs
// from what was sealed are each refused with a clause that says what to do.
// A caller that asks for no seal loads an unsealed bundle.
TEST(NSBundle, TheExecutableMustMatchTheBundlesSeal) {
    TempDir dir;
    // Joins a bundle root with kBundleSealPath to give the place of its seal.
    const auto sealOf = [](const std::string& root) { return root + "/" + kBundleSealPath; };
    // Removes whatever is at the seal's place first, which may be a FIFO or another file. It then
    // writes the dictionary and asserts that the write succeeded.
    const auto writeSeal = [&](const std::string& root, const PropertyList::Dictionary& seal) {
        fs::remove(sealOf(root));
        ASSERT_TRUE(PropertyList(seal).writeToFile(sealOf(root), nullptr));
    };
    // Reads the digest name from the bundle's current seal. Rewritten seals can then keep the real
    // kind and differ only in what the case tests.
    const auto kind = [&](const std::string& root) {
        return *PropertyList::readFromFile(sealOf(root), nullptr)
                    ->dictionary()
                    ->find("digest")
                    ->string();
    };
    // sealed defaults to true; only the Unchecked case asks for loading without a seal.
    struct Case {
        std::string name;
        std::function<void(const std::string& root)> change;
        std::string reason; // empty: loads
        bool sealed = true;
    };
    // Sealed loads with no change, which holds only if craftBundle left a seal matching the module
    // it placed.
    const std::vector<Case> cases = {
        {"Sealed", [](const std::string&) {}, ""},
        {"NoSeal", [&](const std::string& root) { fs::remove(sealOf(root)); },
         "the bundle has no seal ("},
        {"Garbage", [&](const std::string& root) { std::ofstream(sealOf(root)) << "garbage"; },
         "the bundle's seal cannot be read ("},
        {"Fifo",
         [&](const std::string& root) {
             fs::remove(sealOf(root));
             ASSERT_EQ(mkfifo(sealOf(root).c_str(), 0600), 0);
         },
         "not a regular file); build or install it again"},
        {"NotASeal",
         [&](const std::string& root) {
             writeSeal(root, {{"files", 1}});
         },
         "is not a seal"},
        {"OtherKind",
         [&](const std::string& root) {
             writeSeal(root, {{"digest", "MD5 of the whole file"},
                              {"modules", PropertyList::Dictionary{}}});
         },
         "holds digests of another kind: MD5 of the whole file"},
        {"Unlisted",
         [&](const std::string& root) {
             // A seal of the right kind that lists only another path, with 32 zero bytes as that
             // path's digest.
             writeSeal(root, {{"digest", kind(root)},
                              {"modules", PropertyList::Dictionary{{"Contents/MacOS/Other",
                                                                    PropertyList::Data(32, 0)}}}});
         },
         "the bundle's seal does not list Contents/MacOS/Module"},
        {"ShortDigest",
         [&](const std::string& root) {
             // The right path with a digest of 3 bytes.
             writeSeal(root, {{"digest", kind(root)},
                              {"modules", PropertyList::Dictionary{{"Contents/MacOS/Module",
                                                                    PropertyList::Data(3, 0)}}}});
         },
         "is not 32 bytes of data"},
        {"ChangedCode",
         [&](const std::string& root) {
             const std::string module = root + "/Contents/MacOS/Module";
             fs::remove(module);
             // Flips the lowest bit of one byte in the middle of the code segment. The headers
             // stay intact, so the structural checks pass and only the digest comparison can catch
             // it.
             patchedModule(dir, "changed", [](std::string& b) { b[codeOffset(b)] ^= 1; });
             fs::copy_file(dir.file("changed"), module);
         },
         "its module does not match the bundle's seal (it was damaged or changed after it was "
         "built); build or install it again"},
        {"Unchecked", [&](const std::string& root) { fs::remove(sealOf(root)); }, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh bundle holding the real test module before its change is
        // applied.
        const std::string root = craftBundle(dir.file(c.name + ".appex"),
                                             extensionInfo("TestPrincipal"), TEST_EXTENSION_MODULE);
        c.change(root);
        // Loads in a child process, so a seal that blocks when opened, or a crash, fails only this
        // case.
        const ChildOutcome r = runInChild(
            [&] {
                auto bundle = NSBundle::bundleWithPath(root);
                std::shared_ptr<NSError> error;
                NSBundle::Loading how;
                how.sealed = c.sealed;
                const bool loaded = bundle->loadAndReturnError(&error, how);
                // The case passes when the module loaded exactly when no reason is expected, and a
                // refusal's message contains the reason. Otherwise the child prints what happened
                // and exits with 1.
                if (loaded != c.reason.empty() || (!loaded && error->localizedDescription().find(
                                                                  c.reason) == std::string::npos)) {
                    std::fprintf(stderr, "%s\n",
                                 loaded ? "loaded" : error->localizedDescription().c_str());
                    return 1;
                }
                return 0;
            },
            testsupport::kPatience);
        EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    }
}
