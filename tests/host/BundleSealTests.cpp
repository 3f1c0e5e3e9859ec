// auhost and the seal of its bundle, as a process, on a copy of the built
// bundle (the build tree's is never touched): every change to the bytes the
// system loader maps of the plug-in's module or of the window library is
// refused in one line before any of it runs, a stripped copy still loads, a
// seal made for other bytes does not; and loading works whatever threads the
// process already runs.
#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/BundleSeal.hpp"
#include "support/OtherUser.hpp"
#include "support/ShellWords.hpp"
#include "support/TempDir.hpp"

namespace fs = std::filesystem;

namespace {

using Result = testsupport::CommandResult;

using testsupport::quote;

// `words` run by the shell, with `environment` (NAME=VALUE, or -u NAME) set
// through env(1); its output to files in `dir`.
Result run(const TempDir& dir, const std::vector<std::string>& words,
           const std::vector<std::string>& environment = {}) {
    std::string command = "env";
    for (const auto& e : environment) {
        if (e.rfind("-u ", 0) == 0)
            command += " " + e;
    }
    for (const auto& e : environment) {
        if (e.rfind("-u ", 0) != 0)
            command += " " + quote(e);
    }
    for (const auto& w : words)
        command += " " + quote(w);
    command += " >" + quote(dir.file("stdout.txt")) + " 2>" + quote(dir.file("stderr.txt"));
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, fileBytes(dir.file("stdout.txt")),
            fileBytes(dir.file("stderr.txt"))};
}

void writeBytes(const std::string& path, const std::string& bytes) {
    fs::remove(path); // a new file, as a copy or an install makes
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// The file ranges of the loadable segments of a module's bytes.
std::vector<std::pair<std::size_t, std::size_t>> loadableRanges(const std::string& module) {
    ElfW(Ehdr) e;
    std::memcpy(&e, module.data(), sizeof e);
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (std::size_t i = 0; i < e.e_phnum; ++i) {
        ElfW(Phdr) p;
        std::memcpy(&p, module.data() + e.e_phoff + i * sizeof p, sizeof p);
        if (p.p_type == PT_LOAD)
            ranges.emplace_back(p.p_offset, p.p_offset + p.p_filesz);
    }
    return ranges;
}

// A copy of the built bundle and auhost beside it, so that auhost loads the
// copy's platform and window libraries.
class SealedCopy : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::copy(VANTREL_APP_BUNDLE_DIR, app, fs::copy_options::recursive);
        fs::copy_file(AUHOST_PATH, auhost);
        moduleBytes = fileBytes(module);
        windowBytes = fileBytes(window);
        ASSERT_FALSE(moduleBytes.empty());
        ASSERT_FALSE(windowBytes.empty());
        expectedList = run(dir, {auhost, "list"});
        ASSERT_EQ(expectedList.status, 0) << expectedList.err;
    }

    Result list() { return run(dir, {auhost, "list"}); }
    // edit with no display: it loads the window library, then stops for
    // want of a display.
    Result edit() { return run(dir, {auhost, "edit"}, {"-u DISPLAY", "-u WAYLAND_DISPLAY"}); }

    TempDir dir;
    const std::string app = dir.file("Vantrel.app");
    const std::string auhost = dir.file("auhost");
    const std::string appex = app + "/Contents/PlugIns/VantrelAUMac.appex";
    const std::string module = appex + "/Contents/MacOS/VantrelAUMac";
    const std::string window = app + "/Contents/Frameworks/libVantrelGtk.so";
    std::string moduleBytes, windowBytes;
    Result expectedList;
};

const char* const kModuleRefused =
    "auhost: cannot load the plug-in VantrelAUMac.appex: its module does not match the bundle's "
    "seal (it was damaged or changed after it was built); build or install it again\n";
const char* const kNoDisplay =
    "auhost: cannot open the editor: no display to open windows on (DISPLAY is not set)\n";

} // namespace

TEST_F(SealedCopy, EveryChangeToTheLoadedBytesIsRefusedInOneLine) {
    struct Case {
        std::string name;
        std::string file;
        std::string bytes;
        std::string err; // the whole line, or a part of it
    };
    std::vector<Case> cases;
    const auto changedAt = [](std::string bytes, std::size_t at) {
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        return bytes;
    };
    const std::string windowRefused = "auhost: cannot open the editor: cannot load the window "
                                      "library: " +
                                      fs::canonical(window).string() +
                                      " does not match the bundle's seal (it was damaged or "
                                      "changed after it was built); build or install it again\n";
    // One byte in the middle, at the start and at the end of each loadable
    // segment (the first starts with the ELF header's identification).
    for (const auto& [from, to] : loadableRanges(moduleBytes)) {
        for (const std::size_t at : {from + (to - from) / 2, from + (from == 0 ? 20 : 0), to - 1}) {
            cases.push_back({"module byte " + std::to_string(at), module,
                             changedAt(moduleBytes, at), kModuleRefused});
        }
    }
    for (const auto& [from, to] : loadableRanges(windowBytes)) {
        for (const std::size_t at : {from + (to - from) / 2, from + (from == 0 ? 20 : 0), to - 1}) {
            cases.push_back({"window library byte " + std::to_string(at), window,
                             changedAt(windowBytes, at), windowRefused});
        }
    }
    // The ELF header's type: no longer a shared library.
    std::string program = moduleBytes;
    const ElfW(Half) exec = ET_EXEC;
    std::memcpy(program.data() + offsetof(ElfW(Ehdr), e_type), &exec, sizeof exec);
    cases.push_back({"type", module, program,
                     "auhost: cannot load the plug-in VantrelAUMac.appex: the executable " +
                         fs::canonical(module).string() +
                         " cannot be loaded: not a shared library (a program)\n"});
    cases.push_back({"cut", module, moduleBytes.substr(0, moduleBytes.size() / 2),
                     "cannot be loaded: incomplete: the file ends at byte"});
    cases.push_back({"window library cut", window, windowBytes.substr(0, 4096),
                     "auhost: cannot open the editor: cannot load the window library: " +
                         fs::canonical(window).string() + ": incomplete: the file ends at byte"});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(c.file, c.bytes);
        const Result r = c.file == module ? list() : edit();
        writeBytes(c.file, c.file == module ? moduleBytes : windowBytes);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("crashed"), std::string::npos) << r.err;
    }
    // Unchanged again, both load.
    EXPECT_EQ(list().out, expectedList.out);
    EXPECT_EQ(edit().err, kNoDisplay);
}

// Stripping (as cmake --install --strip and packagers do) rewrites only what
// the loader does not use: the stripped copies keep their seals.
TEST_F(SealedCopy, StrippedModulesKeepTheirSeal) {
    for (const char* how : {"--strip-all", "--strip-unneeded", "--strip-debug"}) {
        SCOPED_TRACE(how);
        ASSERT_EQ(run(dir, {STRIP_PATH, how, module, window}).status, 0);
        EXPECT_LT(fs::file_size(module), moduleBytes.size());
        const Result r = list();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expectedList.out);
        EXPECT_EQ(edit().err, kNoDisplay);
        writeBytes(module, moduleBytes);
        writeBytes(window, windowBytes);
    }
}

// A seal made for other bytes (another build of the module), a missing seal
// and one that cannot be read are each refused in their own line.
TEST_F(SealedCopy, OnlyTheSealOfTheseBytesLoadsThem) {
    const std::string seal = appex + "/" + kBundleSealPath;
    const std::string original = fileBytes(seal);
    std::string other = moduleBytes;
    other[loadableRanges(other)[1].first + 16] ^= 0x01;
    writeBytes(module, other);
    ASSERT_TRUE(writeBundleSeal(appex, {"Contents/MacOS/VantrelAUMac"}, nullptr));
    writeBytes(module, moduleBytes);
    const std::string otherSeal = fileBytes(seal);
    ASSERT_NE(otherSeal, original);

    const std::string prefix = "auhost: cannot load the plug-in VantrelAUMac.appex: ";
    const std::string path = fs::canonical(appex).string() + "/" + kBundleSealPath;
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string err;
    };
    const Case cases[] = {
        {"another build's seal", [&] { writeBytes(seal, otherSeal); }, kModuleRefused},
        {"no seal", [&] { fs::remove(seal); },
         prefix + "the bundle has no seal (" + path + " is missing); build or install it again\n"},
        {"an unreadable seal", [&] { writeBytes(seal, original.substr(0, original.size() / 2)); },
         prefix + "the bundle's seal cannot be read (" + path +
             ": not a well-formed XML property list); build or install it again\n"},
        {"the seal", [&] { writeBytes(seal, original); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const Result r = list();
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
        EXPECT_EQ(r.out, c.err.empty() ? expectedList.out : "");
    }
}

// A library preloaded into auhost that starts a thread at start-up (an
// allocator's background thread, a profiler) changes nothing: loading the
// plug-in and the window library starts no other process.
TEST(BundleSeal, APreloadedLibraryThatStartsAThreadChangesNothing) {
    TempDir dir;
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    if (const char* given = std::getenv("ASAN_OPTIONS"))
        asan += std::string(":") + given;
    const std::vector<std::string> preload = {std::string("LD_PRELOAD=") + THREAD_PRELOAD, asan};
    const Result plain = run(dir, {AUHOST_PATH, "list"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const Result list = run(dir, {AUHOST_PATH, "list"}, preload);
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, plain.out);
    const std::vector<std::vector<std::string>> commands = {
        {AUHOST_PATH, "demo", dir.file("demo.wav")},
        {AUHOST_PATH, "render", "-q", "-P", "3", dir.file("demo.wav"), dir.file("out.wav")},
        {AUHOST_PATH, "snapshot", dir.file("editor.png")},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[1]);
        const Result r = run(dir, command, preload);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_GT(fs::file_size(dir.file("out.wav")), 0u);
    EXPECT_GT(fs::file_size(dir.file("editor.png")), 0u);
    std::vector<std::string> noDisplay = preload;
    noDisplay.insert(noDisplay.end(), {"-u DISPLAY", "-u WAYLAND_DISPLAY"});
    EXPECT_EQ(run(dir, {AUHOST_PATH, "edit"}, noDisplay).err, kNoDisplay);
}

// A process limit that lets auhost run but start no other process (ulimit -u
// for another user) changes nothing: loading starts none.
TEST_F(SealedCopy, AProcessLimitThatAllowsNoOtherProcessChangesNothing) {
    if (!canBecomeNobody())
        GTEST_SKIP() << "needs root, to run as nobody";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string out = dir.file("nobody-out.txt"), err = dir.file("nobody-err.txt");
    const ChildOutcome r = runAsNobody(
        [&] {
            // Not even a thread of the leak checker's at the end.
            ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            const struct rlimit none = {1, 1};
            if (::setrlimit(RLIMIT_NPROC, &none) != 0)
                return 125;
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o < 0 || e < 0 || ::dup2(o, STDOUT_FILENO) < 0 || ::dup2(e, STDERR_FILENO) < 0)
                return 126;
            ::execl(auhost.c_str(), "auhost", "list", static_cast<char*>(nullptr));
            return 127;
        },
        testsupport::kPatience);
    EXPECT_TRUE(r.exitedWith(0)) << r.describe() << ": " << fileBytes(err);
    EXPECT_EQ(fileBytes(err), "");
    EXPECT_EQ(fileBytes(out), expectedList.out);
}
