// The host finding and starting its plug-in in crafted application bundles:
// each way loading can fail gives one "auhost:" line and status 1.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/HostCommand.hpp"
#include "host/PlugInLoading.hpp"
#include "platform/foundation/NSBundle.hpp"
#include "support/ChildProcess.hpp"
#include "support/CraftedBundle.hpp"
#include "support/DamagedModule.hpp"
#include "support/TempDir.hpp"

namespace fs = std::filesystem;

// Memory runs out, as the system says it (ENOMEM), when the file whose path
// ends in `outOfMemoryAt` is looked at (stat) or listed (fdopendir): every
// call of the process passes here.
namespace {
std::atomic<const char*> outOfMemoryAt{nullptr};

bool runsOutOfMemory(const std::string& path) {
    const char* at = outOfMemoryAt.load();
    return at != nullptr && path.ends_with(at);
}
} // namespace

// Calls of stat that bind to this definition come here first. The real stat is found once, on the
// first call, through RTLD_NEXT: the next definition after this one in the dynamic loader's search
// order.
extern "C" int stat(const char* path, struct stat* st) {
    using Real = int (*)(const char*, struct stat*);
    // A function-local static is initialised only once, and the language makes that safe under
    // concurrent first calls, so the lookup is not repeated on each stat.
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "stat"));
    // The failure is decided before the real call, so nothing about the file is read. It uses the
    // usual failure convention of stat: the result -1 with the cause in errno.
    if (runsOutOfMemory(path)) {
        errno = ENOMEM;
        return -1;
    }
    return real(path, st);
}

// fdopendir receives only a descriptor. The path to match is therefore recovered from the
// /proc/self/fd entry of that descriptor, which on Linux is a link to the opened path.
extern "C" DIR* fdopendir(int fd) {
    using Real = DIR* (*)(int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fdopendir"));
    // readlink writes no terminating null and returns the byte count, so one byte of the buffer is
    // held back and the string is built from exactly n bytes.
    char path[4096];
    const ssize_t n =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    // When readlink fails (n is -1) or yields nothing, no failure is injected and the real
    // fdopendir runs.
    if (n > 0 && runsOutOfMemory(std::string(path, static_cast<std::size_t>(n)))) {
        errno = ENOMEM;
        return nullptr;
    }
    return real(fd);
}

namespace {

// Only the subtype varies. Passing "othr" gives a component that differs from the wanted "aufx
// vntl Vntr" in subtype alone. The version is expected back unchanged as componentVersion when the
// plug-in loads.
PropertyList::Dictionary component(const std::string& subtype = "vntl") {
    return PropertyList::Dictionary{{"type", "aufx"},
                                    {"subtype", subtype},
                                    {"manufacturer", "Vntr"},
                                    {"name", "Test: Test"},
                                    {"version", 0x00010000}};
}

// Builds a plug-in's bundle information: one component under
// NSExtensionAttributes/AudioComponents, the principal class to start, and the extension point,
// which is the audio unit one unless given. The executable name "TestModule" is the file the later
// tests replace at Contents/MacOS/TestModule.
PropertyList::Dictionary extensionInfo(const std::string& principalClass,
                                       PropertyList::Dictionary c = component(),
                                       const std::string& point = kAudioUnitExtensionPoint) {
    PropertyList::Dictionary attributes{{"AudioComponents", PropertyList::Array{c}}};
    PropertyList::Dictionary extension{{"NSExtensionPointIdentifier", point},
                                       {"NSExtensionPrincipalClass", principalClass},
                                       {"NSExtensionAttributes", attributes}};
    return PropertyList::Dictionary{{"CFBundleExecutable", "TestModule"},
                                    {"NSExtension", extension}};
}

// The containing application's own information has no NSExtension, so the plug-in can only be
// found under its Contents/PlugIns.
const PropertyList::Dictionary kAppInfo{{"CFBundleIdentifier", "org.example.Test"},
                                        {"CFBundleExecutable", "Test"}};

// Each test gets its own temporary folder. out and err capture what the host prints, so every case
// can check the exit status, the text and how many lines were written.
struct Loading : ::testing::Test {
    TempDir dir;
    std::ostringstream out, err;

    // An application bundle whose one plug-in has `info` and `module`.
    std::string app(const std::string& name, const PropertyList::Dictionary& info,
                    const std::optional<std::string>& module = std::string(TEST_PLUGIN_MODULE)) {
        // The plug-in always sits at Contents/PlugIns/Test.appex, the name the expected messages
        // quote. A nullopt module crafts the plug-in without a module of its own; the NoModule
        // case expects that to fail on the executable.
        const std::string path = craftBundle(dir.file(name), kAppInfo);
        craftBundle(path + "/Contents/PlugIns/Test.appex", info, module);
        return path;
    }
    // Runs the host's "list" command on the application, as the command line would, and returns
    // its exit status. Both streams are emptied first, so a check sees only this call's output.
    // Loading goes through the callback, always for hostedComponentDescription().
    int list(const std::string& appPath) {
        out.str("");
        err.str("");
        HostEnvironment env{out, err, false};
        return runHost({"list", "--app", appPath}, env,
                       [](const std::optional<std::string>& path, std::shared_ptr<NSError>* error) {
                           return loadPlugIn(path, hostedComponentDescription(), error);
                       });
    }
};

} // namespace

// Each case fails at a different step, from a missing bundle up to a factory that cannot create
// the unit. Reasons are matched as substrings, so only the telling part of each message is pinned.
TEST_F(Loading, EachFailureIsOneLineAndStatusOne) {
    // Plain text, later installed as a module for the Garbage case.
    std::ofstream(dir.file("garbage")) << "not a module at all";
    const std::string noInfo = dir.file("NoInfo.app");
    // A Contents/PlugIns folder with no Info.plist beside it, so the folder exists but the bundle
    // has no information.
    fs::create_directories(noInfo + "/Contents/PlugIns");
    const std::string badAppex = craftBundle(dir.file("BadAppex.app"), kAppInfo);
    // Cut-off XML: the application's information parses, the plug-in's does not.
    craftBundleWithInfoText(badAppex + "/Contents/PlugIns/Test.appex", "<plist><dict><key>");

    struct Case {
        std::string app;
        std::string reason;
    };
    const Case cases[] = {
        {dir.file("Missing.app"), "no application bundle at " + dir.file("Missing.app")},
        {noInfo, "is not an application bundle: no bundle information"},
        {craftBundleWithInfoText(dir.file("Malformed.app"), "<?xml version=\"1.0\"?><plist>"),
         "is not an application bundle"},
        {badAppex, "the plug-in Test.appex has no readable bundle information"},
        {app("Other.app", extensionInfo("TestFactory", component("othr"))),
         "has no audio unit extension with the component aufx vntl Vntr"},
        {app("OtherPoint.app", extensionInfo("TestFactory", component(), "org.example.other")),
         "has no audio unit extension with the component aufx vntl Vntr"},
        {craftBundle(dir.file("Empty.app"), kAppInfo),
         "has no audio unit extension with the component aufx vntl Vntr"},
        {app("NoModule.app", extensionInfo("TestFactory"), std::nullopt),
         "cannot load the plug-in Test.appex: the executable"},
        {app("Garbage.app", extensionInfo("TestFactory"), dir.file("garbage")),
         "cannot load the plug-in Test.appex: the executable"},
        {app("NoEntry.app", extensionInfo("TestFactory"), TEST_PLUGIN_MODULE_WITHOUT_ENTRY),
         "the plug-in Test.appex has no extension entry (NSExtensionMain)"},
        {app("Unknown.app", extensionInfo("NoSuchClass")),
         "did not start: the principal class NoSuchClass is not in the extension's module"},
        {app("NotAFactory.app", extensionInfo("NotAFactory")),
         "(NotAFactory) is not an audio unit factory"},
        {app("Failing.app", extensionInfo("FailingFactory")),
         "cannot create the audio unit: the test factory always fails"},
    };
    // Every case must give status 1 and print nothing on out, so no partial listing is written
    // before the failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app);
        EXPECT_EQ(list(c.app), 1);
        const std::string e = err.str();
        // rfind from position 0 can only match at the start, so this checks that the line begins
        // with "auhost: ".
        EXPECT_EQ(e.rfind("auhost: ", 0), 0u) << e;
        EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
        EXPECT_NE(e.find(c.reason), std::string::npos) << e;
        EXPECT_EQ(out.str(), "");
    }
}

// Memory that runs out while the bundle is read is said as such, never
// taken for a plug-in that is missing or has no information.
TEST_F(Loading, MemoryThatRunsOutWhileTheBundleIsReadIsSaid) {
    // The three suffixes hit the plug-ins folder, the plug-in's folder and its Info.plist. Each
    // must give exactly the memory message, not "not found" or "no information".
    const std::string path = app("Test.app", extensionInfo("TestFactory"));
    for (const char* at :
         {"/Contents/PlugIns", "/PlugIns/Test.appex", "/Test.appex/Contents/Info.plist"}) {
        SCOPED_TRACE(at);
        outOfMemoryAt.store(at);
        const int status = list(path);
        // Cleared before the checks and before the next round. Otherwise every later file access
        // under the bundle would still fail, including the final load.
        outOfMemoryAt.store(nullptr);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(err.str(), "auhost: not enough memory\n");
    }
    // The same bundle loads once nothing fails, so each refusal above came from the injected
    // ENOMEM alone.
    EXPECT_EQ(list(path), 0) << err.str();
}

TEST_F(Loading, FindsTheMatchingExtensionAndStartsIt) {
    // An unreadable plug-in before the good one does not stand in the way.
    const std::string path = app("Good.app", extensionInfo("TestFactory"));
    // This Info.plist is not a property list. The list must still succeed and leave err empty, so
    // an unreadable plug-in is skipped rather than reported.
    craftBundleWithInfoText(path + "/Contents/PlugIns/A.appex", "garbage");
    ASSERT_EQ(list(path), 0) << err.str();
    EXPECT_EQ(err.str(), "");
    // "Parameters:" in the listing is taken as the sign that an audio unit was created and
    // described.
    EXPECT_NE(out.str().find("Parameters:"), std::string::npos) << out.str();

    std::shared_ptr<NSError> error;
    // Called directly rather than through the host command, so the loaded result can be inspected.
    auto first = loadPlugIn(path, hostedComponentDescription(), &error);
    ASSERT_TRUE(first) << error->localizedDescription();
    EXPECT_EQ(first->componentDescription, hostedComponentDescription());
    EXPECT_EQ(first->componentVersion, 0x00010000u);
    EXPECT_EQ(first->componentName, "Test: Test");
    // The extension records its path with links resolved, hence the comparison with the canonical
    // plug-in path.
    EXPECT_EQ(first->extension->bundlePath(),
              fs::canonical(path + "/Contents/PlugIns/Test.appex").string());
    EXPECT_TRUE(first->extension->isLoaded());
    ASSERT_TRUE(first->factory);
    // The factory and the principal object are one object. The factory pointer is first cast to
    // NSObject*, then both are turned into void*, so addresses of the same complete object are
    // compared rather than base-class subobjects that may sit at different offsets.
    EXPECT_EQ(static_cast<void*>(dynamic_cast<NSObject*>(first->factory.get())),
              static_cast<void*>(first->principalObject.get()));
    auto unit = first->factory->createAudioUnitWithComponentDescription(first->componentDescription,
                                                                        &error);
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->componentDescription(), hostedComponentDescription());

    // The module stays loaded; each start makes a new principal object.
    auto second = loadPlugIn(path, hostedComponentDescription(), &error);
    ASSERT_TRUE(second);
    // Pointer equality shows the second load reuses the extension object found the first time,
    // while the principal object is made anew.
    EXPECT_EQ(second->extension, first->extension);
    EXPECT_NE(second->principalObject, first->principalObject);
}

namespace {

// A copy of `module` with `patch` applied to its bytes.
std::string patchedCopy(const std::string& module, const std::string& path,
                        const std::function<void(std::string&)>& patch) {
    // istreambuf_iterator reads every byte, nulls included, into the string. The patch edits it in
    // place, the result is written to `path`, and the path is returned so it can be installed as a
    // module.
    std::ifstream in(module, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    patch(bytes);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

} // namespace

// What a hostile or damaged plug-in folder holds is refused with one line
// before anything of it runs. Each case runs in a child process, so that a
// crash or a hang fails the case rather than the test run.
TEST_F(Loading, RefusesWhatItCannotTrust) {
    // Each pair holds an application path and a substring its one-line refusal must contain.
    std::vector<std::pair<std::string, std::string>> cases; // application, reason
#ifdef VANTREL_PLUGIN_MODULE
    // An interrupted copy of the effect's own module.
    for (std::size_t size : {1024, 64 * 1024, 100 * 1024, 200 * 1024}) {
        // The first `size` bytes of a real module, as an interrupted copy would leave them; every
        // cut must be named "incomplete".
        const std::string cut = patchedCopy(VANTREL_PLUGIN_MODULE, dir.file(std::to_string(size)),
                                            [size](std::string& b) { b.resize(size); });
        cases.emplace_back(
            app("Cut" + std::to_string(size) + ".app", extensionInfo("TestFactory"), cut),
            "incomplete");
    }
#endif

    // A module for another machine.
    const std::string foreign =
        patchedCopy(TEST_PLUGIN_MODULE, dir.file("foreign"), [](std::string& b) {
            // e_machine is read and written with memcpy at its offset in the ELF header, so the
            // bytes need no alignment. AArch64 becomes x86-64 and anything else becomes AArch64,
            // so on either of those machines the module names the other.
            ElfW(Half) machine = 0;
            std::memcpy(&machine, b.data() + offsetof(ElfW(Ehdr), e_machine), sizeof machine);
            machine = machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
            std::memcpy(b.data() + offsetof(ElfW(Ehdr), e_machine), &machine, sizeof machine);
        });
    cases.emplace_back(app("Foreign.app", extensionInfo("TestFactory"), foreign),
                       "built for another machine");

    // A module name that leads out of the bundle, to a module that works.
    fs::copy_file(TEST_PLUGIN_MODULE, dir.file("elsewhere.so"));
    // Counted from the plug-in's Contents/MacOS, the six steps up end in the temporary folder that
    // holds elsewhere.so. elsewhere.so is a working module, so the refusal can only come from the
    // name.
    PropertyList::Dictionary escaping = extensionInfo("TestFactory");
    escaping.set("CFBundleExecutable", "../../../../../../elsewhere.so");
    const std::string escapingApp = app("Escaping.app", escaping, std::nullopt);
    // The MacOS folder exists but is empty, so the refusal cannot be put down to a missing folder.
    fs::create_directories(escapingApp + "/Contents/PlugIns/Test.appex/Contents/MacOS");
    cases.emplace_back(escapingApp, "must be a file name in Contents/MacOS");
    // The name is a plain file name here, but the file is a link to the outside module. The check
    // has to follow the link, not just read the name.
    const std::string linked = app("Linked.app", extensionInfo("TestFactory"), std::nullopt);
    fs::create_directories(linked + "/Contents/PlugIns/Test.appex/Contents/MacOS");
    fs::create_symlink(dir.file("elsewhere.so"),
                       linked + "/Contents/PlugIns/Test.appex/Contents/MacOS/TestModule");
    cases.emplace_back(linked, "leads outside");

    // A FIFO as the information of the application or of its plug-in.
    const std::string fifoApp = app("FifoApp.app", extensionInfo("TestFactory"));
    const std::string fifoAppex = app("FifoAppex.app", extensionInfo("TestFactory"));
    for (const std::string& info :
         {fifoApp + "/Contents/Info.plist",
          fifoAppex + "/Contents/PlugIns/Test.appex/Contents/Info.plist"}) {
        fs::remove(info);
        ASSERT_EQ(mkfifo(info.c_str(), 0600), 0);
    }
    cases.emplace_back(fifoApp, "not a regular file");
    cases.emplace_back(fifoAppex, "not a regular file");

    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        // The init-captures copy the structured bindings into the lambda. Everything else,
        // including the fixture's streams, is used by reference inside the child.
        const ChildOutcome r = runInChild(
            [&, path = path, reason = reason] {
                const int status = list(path);
                const std::string e = err.str();
                const bool oneLine = e.rfind("auhost: ", 0) == 0 &&
                                     std::count(e.begin(), e.end(), '\n') == 1 &&
                                     e.find(reason) != std::string::npos;
                if (status != 1 || !oneLine || !out.str().empty()) {
                    std::fprintf(stderr, "status %d: %s", status, e.c_str());
                    // Exit code 2 means a wrong status, message or output. Details go to the
                    // child's stderr so that describe() can show them.
                    return 2;
                }
                return 0;
            },
            testsupport::kPatience);
        // Only an exit with status 0 passes; a crash, a hang cut short or status 2 fails this case
        // alone.
        EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    }
}

namespace {

// Walks every object the process has loaded and compares names after canonicalisation, so a module
// reached through a link or a relative name still matches. The main program's empty name is
// skipped. The error_code form of canonical makes a name that no longer resolves compare unequal
// instead of throwing, and returning 0 keeps the walk going to the end.
bool isLoaded(const std::string& module) {
    std::pair<std::string, bool> search{fs::canonical(module).string(), false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* s = static_cast<std::pair<std::string, bool>*>(data);
            std::error_code ec;
            if (info->dlpi_name != nullptr && *info->dlpi_name != '\0' &&
                fs::canonical(info->dlpi_name, ec) == s->first) {
                s->second = true;
            }
            return 0;
        },
        &search);
    return search.second;
}

} // namespace

// Damage that no check of the file's structure can see, done after the
// bundle was sealed: each of these crashes the system loader, makes it end
// the process on one of its own assertions or refuse the module, or crashes
// the module's clean-up. The seal refuses them all in the same one line,
// before the system loader sees the file, so the module is never loaded.
TEST_F(Loading, DamageAfterTheBundleWasSealedIsRefusedBeforeAnyOfItRuns) {
    // fill makes a patch that writes `count` bytes of 0xff at the offset `where` computes from the
    // module's own bytes. dynamic makes such a `where` from dynamicValueOffset for one
    // dynamic-section tag.
    const auto fill = [](std::function<std::size_t(const std::string&)> where, std::size_t count) {
        return [where, count](std::string& b) { std::memset(b.data() + where(b), 0xff, count); };
    };
    const auto dynamic = [](ElfW(Sxword) tag) {
        return [tag](const std::string& b) { return dynamicValueOffset(b, tag); };
    };
    struct Case {
        std::string name;
        std::function<void(std::string&)> patch;
    };
    // Each name also names the case's application, so every case works on a bundle of its own.
    const Case cases[] = {
        {"ProgramHeaderType", fill(programHeadersOffset, 1)},
        {"SymbolTable", fill(dynamic(DT_SYMTAB), sizeof(ElfW(Addr)))},
        {"Relocations", fill(dynamic(DT_JMPREL), sizeof(ElfW(Addr)))},
        {"RelocationKind", fill(dynamic(DT_PLTREL), sizeof(ElfW(Xword)))},
        {"RelocationEntrySize", fill(dynamic(DT_RELAENT), sizeof(ElfW(Xword)))},
        {"CleanUp", fill(dynamic(DT_FINI_ARRAY), sizeof(ElfW(Addr)))},
        {"StringTable", fill(dynamic(DT_STRTAB), sizeof(ElfW(Addr)))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = app(c.name + ".app", extensionInfo("TestFactory"));
        // Built from the canonical application path, so it compares equal to the canonical names
        // that isLoaded checks. The module is swapped only after the bundle was crafted, which is
        // the damage after sealing this test is about.
        const std::string installed =
            fs::canonical(path).string() + "/Contents/PlugIns/Test.appex/Contents/MacOS/TestModule";
        fs::remove(installed);
        patchedCopy(TEST_PLUGIN_MODULE, installed, c.patch);
        const ChildOutcome r = runInChild(
            [&] {
                const int status = list(path);
                // The whole message is compared, not a substring: every kind of damage must end in
                // this same line.
                if (status != 1 ||
                    err.str() != "auhost: cannot load the plug-in Test.appex: its module does not "
                                 "match the bundle's seal (it was damaged or changed after it "
                                 "was built); build or install it again\n" ||
                    !out.str().empty()) {
                    std::fprintf(stderr, "status %d: %s", status, err.str().c_str());
                    return 2;
                }
                // 3 marks a correct refusal made after the module had been loaded anyway. That
                // differs from 2, a wrong status or message.
                return isLoaded(installed) ? 3 : 0;
            },
            testsupport::kPatience);
        EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    }
}

// One rule for where the module may come from: once links are followed, it
// lies inside the application bundle's folder. Links that stay inside are
// fine, whichever folder on the way they stand for.
TEST_F(Loading, TheModuleMustLieInsideTheApplicationBundle) {
    // A folder outside every application bundle, the target of the links that lead out.
    const std::string elsewhere = dir.file("Elsewhere");
    fs::create_directories(elsewhere);
    const auto appex = [](const std::string& app) { return app + "/Contents/PlugIns/Test.appex"; };
    // The plug-ins folder, the plug-in or its Contents/MacOS moved to
    // `target` and replaced by a link there.
    const auto moveAndLink = [](const std::string& from, const std::string& target) {
        // The target's parent is created so the rename can succeed. The link left at the old place
        // makes every path through `from` resolve into `target`.
        fs::create_directories(fs::path(target).parent_path());
        fs::rename(from, target);
        fs::create_directory_symlink(target, from);
    };

    // A refusal names the link inside the application bundle that leads
    // out, and where it leads.
    const auto leadsOut = [&](const std::string& link, const std::string& target) {
        // The link's parent is resolved but its last part is kept, so the message names the link
        // itself and not where it points. For PlugInsOut.app this gives ": the link <canonical
        // app>/Contents/PlugIns leads to <canonical Elsewhere>/PlugIns".
        return ": the link " + fs::canonical(fs::path(link).parent_path()).string() + "/" +
               fs::path(link).filename().string() + " leads to " + fs::canonical(target).string();
    };
    struct Case {
        std::string app;
        std::string reason; // empty: loads
    };
    std::vector<Case> cases;
    {
        const std::string a = app("PlugInsOut.app", extensionInfo("TestFactory"));
        moveAndLink(a + "/Contents/PlugIns", elsewhere + "/PlugIns");
        cases.push_back({a, leadsOut(a + "/Contents/PlugIns", elsewhere + "/PlugIns")});
    }
    {
        const std::string a = app("AppexOut.app", extensionInfo("TestFactory"));
        moveAndLink(appex(a), elsewhere + "/Test.appex");
        cases.push_back({a, leadsOut(appex(a), elsewhere + "/Test.appex")});
    }
    {
        const std::string a = app("MacOSOut.app", extensionInfo("TestFactory"));
        moveAndLink(appex(a) + "/Contents/MacOS", elsewhere + "/MacOS");
        cases.push_back({a, leadsOut(appex(a) + "/Contents/MacOS", elsewhere + "/MacOS")});
    }
    {
        // A link inside that leads to another link inside, which leads out:
        // the first leads out.
        const std::string a = app("ChainOut.app", extensionInfo("TestFactory"));
        const std::string module = appex(a) + "/Contents/MacOS/TestModule";
        fs::rename(module, elsewhere + "/ChainedModule");
        fs::create_symlink(elsewhere + "/ChainedModule", appex(a) + "/Contents/MacOS/Out");
        // TestModule points at "Out" in the same folder, and Out points at
        // Elsewhere/ChainedModule. The refusal must name TestModule, the first link, together with
        // where the chain finally ends.
        fs::create_symlink("Out", module);
        cases.push_back({a, leadsOut(module, elsewhere + "/ChainedModule")});
    }
    {
        const std::string a = app("MacOSInsideAppex.app", extensionInfo("TestFactory"));
        // MacOS moves to Contents/Modules in the same plug-in, so the link still resolves inside
        // the bundle and the plug-in loads.
        moveAndLink(appex(a) + "/Contents/MacOS", appex(a) + "/Contents/Modules");
        cases.push_back({a, ""});
    }
    {
        const std::string a = app("AppexInsideApp.app", extensionInfo("TestFactory"));
        moveAndLink(appex(a), a + "/Contents/Shared/Test.appex");
        cases.push_back({a, ""});
    }
    {
        const std::string a = app("ModuleInFrameworks.app", extensionInfo("TestFactory"));
        const std::string module = appex(a) + "/Contents/MacOS/TestModule";
        fs::create_directories(a + "/Contents/Frameworks");
        fs::rename(module, a + "/Contents/Frameworks/TestModule");
        // Resolved from Contents/MacOS, four steps up reach the application's Contents, so the
        // link ends at Contents/Frameworks/TestModule inside the bundle.
        fs::create_symlink("../../../../Frameworks/TestModule", module);
        cases.push_back({a, ""});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app);
        const int status = list(c.app);
        // An empty reason means the load must succeed silently. A refusal must be one line giving
        // the reason and naming the canonical application path.
        if (c.reason.empty()) {
            EXPECT_EQ(status, 0) << err.str();
            EXPECT_EQ(err.str(), "");
        } else {
            EXPECT_EQ(status, 1);
            const std::string e = err.str();
            EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
            EXPECT_NE(e.find(c.reason), std::string::npos) << e;
            EXPECT_NE(e.find(fs::canonical(c.app).string()), std::string::npos) << e;
        }
    }
}
