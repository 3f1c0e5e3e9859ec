// The bundle stands on its own: a copy of the built bundle and auhost in a
// fresh folder, and an installation under a fresh prefix, work with the build
// tree out of reach. Where this process may make a private mount namespace
// (as root, or through a user namespace), the programs run in one with an
// empty folder mounted over the build tree; elsewhere they run beside it,
// and the loader's own answer (ldd) shows where our libraries come from.
// Runs on a virtual display (the application and auhost edit).
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

#include "app/XProbe.hpp"
#include "host/TestAudio.hpp"
#include "support/ArgumentVector.hpp"
#include "support/ShellWords.hpp"
#include "support/TempDir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kBuildDir = VANTREL_BUILD_DIR;

using testsupport::quote;

std::string joined(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& w : words)
        line += (line.empty() ? "" : " ") + quote(w);
    return line;
}

struct Result {
    int status = -1;
    std::string out;
};

// Runs a command line through the shell; its status and what it printed
// (standard output and error together).
Result run(const std::string& command, const TempDir& scratch) {
    const std::string log = scratch.file("output.txt");
    const int raw = std::system((command + " >" + quote(log) + " 2>&1").c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, fileBytes(log)};
}

bool isElf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, 4) && std::string(magic, 4) == "\x7f"
                                                         "ELF";
}

// Every ELF file under `folder`, following no links.
std::vector<fs::path> elfFilesUnder(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && !entry.is_symlink() && isElf(entry.path()))
            files.push_back(entry.path());
    return files;
}

// The command prefix that runs a program (from the root folder) with the
// build tree hidden under an empty folder, in a mount namespace of its own;
// empty when this machine allows no such namespace here.
std::vector<std::string> hidingPrefix(const std::string& empty, const TempDir& scratch) {
    const std::string mountAndRun =
        "e=$1; b=$2; shift 2; mount --bind \"$e\" \"$b\" && cd / && exec \"$@\"";
    for (const std::vector<std::string>& flags :
         {std::vector<std::string>{"--mount"},
          std::vector<std::string>{"--map-root-user", "--mount"}}) {
        std::vector<std::string> prefix{"unshare"};
        prefix.insert(prefix.end(), flags.begin(), flags.end());
        prefix.insert(prefix.end(), {"--", "sh", "-c", mountAndRun, "sh", empty, kBuildDir});
        // Works only if the tree is really gone inside.
        const auto probe = run(joined(prefix) + " sh -c " +
                                   quote("! test -e " + quote(kBuildDir + "/CMakeCache.txt")),
                               scratch);
        if (probe.status == 0)
            return prefix;
    }
    return {};
}

// One place the product was put: auhost and the application's program.
struct Placement {
    std::string name;
    fs::path root;
    std::string auhost;
    std::string app;
};

class Relocation : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        scratch_ = new TempDir;
        const fs::path dir = scratch_->path();
        fs::create_directory(dir / "empty");

        // A copy of the built bundle and auhost, side by side.
        const fs::path copy = dir / "copy";
        fs::create_directories(copy);
        fs::copy(VANTREL_APP_BUNDLE_DIR, copy / "Vantrel.app",
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::copy_file(AUHOST_PATH, copy / "auhost");
        placements_.push_back({"copy", copy, (copy / "auhost").string(),
                               (copy / "Vantrel.app/Contents/MacOS/Vantrel").string()});

        // What cmake --install lays out under a prefix, listed in a manifest
        // of the test's own (the build tree's is the user's install record).
        const fs::path prefix = dir / "prefix";
        installLog_ = run(joined({CMAKE_COMMAND, "-DBUILD_DIR=" + kBuildDir,
                                  "-DCMAKE_INSTALL_PREFIX=" + prefix.string(),
                                  "-DMANIFEST=" + (dir / "install_manifest.txt").string(), "-P",
                                  INSTALL_ELSEWHERE_SCRIPT}),
                          *scratch_);
        placements_.push_back(
            {"install", prefix, (prefix / "bin/auhost").string(),
             (prefix / "lib/vantrel/Vantrel.app/Contents/MacOS/Vantrel").string()});

        hide_ = hidingPrefix((dir / "empty").string(), *scratch_);
        if (hide_.empty())
            std::printf("no private mount namespace here: the build tree stays in reach\n");

        TestAudio input;
        input.sampleRate = 48000;
        input.channels = 2;
        input.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        input.samples = testSignal(2, 48000, 48000);
        writeTestAudio(scratch_->file("in.wav"), input);
    }
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
        placements_.clear();
    }

    // A command line run with the build tree hidden (when it can be).
    static Result hidden(const std::vector<std::string>& words) {
        std::vector<std::string> all = hide_;
        all.insert(all.end(), words.begin(), words.end());
        return run(joined(all), *scratch_);
    }

    // Starts a program with the build tree hidden; its process.
    static pid_t startHidden(const std::vector<std::string>& words) {
        std::vector<std::string> all = hide_;
        all.insert(all.end(), words.begin(), words.end());
        auto argv = argumentVector(all);
        pid_t pid = -1;
        if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            return -1;
        return pid;
    }

    // Waits up to `limit` for a process to end; its wait status, or none
    // (then it is killed). The default only stops a hang.
    static std::optional<int> endOf(pid_t pid,
                                    std::chrono::milliseconds limit = testsupport::kPatience) {
        int status = 0;
        if (xprobe::waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit, 5ms))
            return status;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return std::nullopt;
    }

    // Runs a program that opens a window titled `title`, waits for the
    // window and closes it as a window manager would; the program must end
    // with status 0.
    static void opensAndClosesWindow(const std::vector<std::string>& words,
                                     const std::string& title) {
        xprobe::Display x;
        ASSERT_TRUE(x) << "no display";
        const pid_t pid = startHidden(words);
        ASSERT_GT(pid, 0);
        Window top = None;
        int status = 0;
        const bool shown = xprobe::waitFor(
            [&] {
                if (waitpid(pid, &status, WNOHANG) == pid)
                    return true;
                top = x.findTopLevel(title);
                return top != None;
            },
            testsupport::kPatience, 10ms);
        if (top == None) {
            if (!shown)
                endOf(pid, 0ms);
            FAIL() << joined(words) << ": no window titled " << title
                   << (shown ? " (ended with wait status " + std::to_string(status) + ")" : "");
        }
        x.askToClose(top);
        const auto end = endOf(pid);
        ASSERT_TRUE(end) << joined(words) << " still runs long after its window was closed";
        EXPECT_TRUE(WIFEXITED(*end) && WEXITSTATUS(*end) == 0) << "wait status " << *end;
    }

    static TempDir* scratch_;
    static std::vector<Placement> placements_;
    static std::vector<std::string> hide_;
    static Result installLog_;
};

TempDir* Relocation::scratch_ = nullptr;
std::vector<Placement> Relocation::placements_;
std::vector<std::string> Relocation::hide_;
Result Relocation::installLog_;

TEST_F(Relocation, InstallLaysOutTheBundleAndAuhost) {
    ASSERT_EQ(installLog_.status, 0) << installLog_.out;
    const fs::path prefix = placements_[1].root;
    EXPECT_TRUE(fs::is_symlink(prefix / "bin/auhost"));
    for (const char* file : {"lib/vantrel/auhost", "lib/vantrel/Vantrel.app/Contents/Info.plist",
                             "lib/vantrel/Vantrel.app/Contents/MacOS/Vantrel",
                             "lib/vantrel/Vantrel.app/Contents/Frameworks/libVantrelPlatform.so",
                             "lib/vantrel/Vantrel.app/Contents/Frameworks/libVantrelGtk.so",
                             "lib/vantrel/Vantrel.app/Contents/PlugIns/VantrelAUMac.appex/"
                             "Contents/Info.plist",
                             "lib/vantrel/Vantrel.app/Contents/PlugIns/VantrelAUMac.appex/"
                             "Contents/MacOS/VantrelAUMac",
                             "lib/vantrel/Vantrel.app/Contents/_CodeSignature/CodeResources",
                             "lib/vantrel/Vantrel.app/Contents/PlugIns/VantrelAUMac.appex/"
                             "Contents/_CodeSignature/CodeResources"})
        EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
}

// Every binary finds our libraries relative to itself: no RUNPATH outside
// $ORIGIN, and the loader resolves each library of ours inside the placement.
TEST_F(Relocation, EveryBinaryFindsOurLibrariesBesideItself) {
    for (const auto& p : placements_) {
        const auto files = elfFilesUnder(p.root);
        EXPECT_GE(files.size(), 5u) << p.name;
        for (const auto& file : files) {
            const auto dynamic = run("readelf -d " + quote(file.string()), *scratch_);
            ASSERT_EQ(dynamic.status, 0) << dynamic.out;
            std::istringstream lines(dynamic.out);
            for (std::string line; std::getline(lines, line);) {
                const auto open = line.find("path: [");
                if (open == std::string::npos)
                    continue;
                std::istringstream entries(line.substr(open + 7, line.rfind(']') - open - 7));
                for (std::string entry; std::getline(entries, entry, ':');)
                    EXPECT_EQ(entry.rfind("$ORIGIN", 0), 0u)
                        << p.name << ": " << file << " searches " << entry;
            }
            const auto libraries = run("ldd " + quote(file.string()), *scratch_);
            std::istringstream resolved(libraries.out);
            for (std::string line; std::getline(resolved, line);) {
                if (line.find("libVantrel") == std::string::npos)
                    continue;
                EXPECT_NE(line.find(fs::canonical(p.root).string() + "/"), std::string::npos)
                    << p.name << ": " << file << ": " << line;
            }
        }
    }
}

TEST_F(Relocation, AuhostListsAndRendersWithTheBuildTreeOutOfReach) {
    for (const auto& p : placements_) {
        SCOPED_TRACE(p.name);
        const auto list = hidden({p.auhost, "list"});
        EXPECT_EQ(list.status, 0) << list.out;
        EXPECT_NE(list.out.find("grunt"), std::string::npos) << list.out;
        EXPECT_NE(list.out.find("The Filth"), std::string::npos) << list.out;

        const std::string output = scratch_->file(p.name + "-out.wav");
        const auto render =
            hidden({p.auhost, "render", "-q", "-P", "3", scratch_->file("in.wav"), output});
        ASSERT_EQ(render.status, 0) << render.out;
        const TestAudio rendered = readTestAudio(output);
        EXPECT_EQ(rendered.frames(), 48000);
        EXPECT_EQ(rendered.channels, 2);
    }
    // With the bundle named: the installed auhost takes the copy's plug-in.
    const auto named = hidden(
        {placements_[1].auhost, "list", "--app", (placements_[0].root / "Vantrel.app").string()});
    EXPECT_EQ(named.status, 0) << named.out;
    EXPECT_NE(named.out.find("grunt"), std::string::npos) << named.out;
}

// Only edit needs the window library: without it the other commands work
// and edit says what is missing.
TEST_F(Relocation, OnlyEditNeedsTheWindowLibrary) {
    const fs::path copy = placements_[0].root;
    const fs::path bare = fs::path(scratch_->path()) / "without-window-library";
    fs::create_directories(bare);
    fs::copy(copy / "Vantrel.app", bare / "Vantrel.app",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::copy_file(copy / "auhost", bare / "auhost");
    ASSERT_TRUE(fs::remove(bare / "Vantrel.app/Contents/Frameworks/libVantrelGtk.so"));
    const std::string auhost = (bare / "auhost").string();

    const auto list = hidden({auhost, "list"});
    EXPECT_EQ(list.status, 0) << list.out;
    EXPECT_NE(list.out.find("grunt"), std::string::npos) << list.out;

    const auto edit = hidden({auhost, "edit"});
    EXPECT_EQ(edit.status, 1) << edit.out;
    EXPECT_EQ(edit.out.rfind("auhost: cannot open the editor: cannot load the window library", 0),
              0u)
        << edit.out;
    EXPECT_EQ(std::count(edit.out.begin(), edit.out.end(), '\n'), 1) << edit.out;

    // An interrupted copy of it is refused, not mapped.
    const fs::path library = bare / "Vantrel.app/Contents/Frameworks/libVantrelGtk.so";
    fs::copy_file(copy / "Vantrel.app/Contents/Frameworks/libVantrelGtk.so", library);
    fs::resize_file(library, 8 * 1024);
    const auto cut = hidden({auhost, "edit"});
    EXPECT_EQ(cut.status, 1) << cut.out;
    EXPECT_EQ(cut.out.rfind("auhost: cannot open the editor: cannot load the window library", 0),
              0u)
        << cut.out;
    EXPECT_NE(cut.out.find("incomplete"), std::string::npos) << cut.out;
    EXPECT_EQ(std::count(cut.out.begin(), cut.out.end(), '\n'), 1) << cut.out;
}

// cmake --install --strip strips the plug-in's module and the window
// library: their seals still hold, so the plug-in loads and the editor opens.
TEST_F(Relocation, AStrippedInstallKeepsItsSeals) {
    const fs::path prefix = fs::path(scratch_->path()) / "stripped";
    const auto install =
        run(joined({CMAKE_COMMAND, "-DBUILD_DIR=" + kBuildDir,
                    "-DCMAKE_INSTALL_PREFIX=" + prefix.string(), "-DCMAKE_INSTALL_DO_STRIP=1",
                    "-DMANIFEST=" + (fs::path(scratch_->path()) / "stripped_manifest.txt").string(),
                    "-P", INSTALL_ELSEWHERE_SCRIPT}),
            *scratch_);
    ASSERT_EQ(install.status, 0) << install.out;
    const fs::path app = prefix / "lib/vantrel/Vantrel.app";
    const std::string module = "Contents/PlugIns/VantrelAUMac.appex/Contents/MacOS/VantrelAUMac";
    EXPECT_LT(fs::file_size(app / module),
              fs::file_size(fs::path(VANTREL_APP_BUNDLE_DIR) / module));
    const std::string auhost = (prefix / "bin/auhost").string();
    const auto list = hidden({auhost, "list"});
    EXPECT_EQ(list.status, 0) << list.out;
    EXPECT_NE(list.out.find("The Filth"), std::string::npos) << list.out;
    opensAndClosesWindow({auhost, "edit"}, "Vantrel");
}

TEST_F(Relocation, TheApplicationAndTheEditorOpenWithTheBuildTreeOutOfReach) {
    for (const auto& p : placements_) {
        SCOPED_TRACE(p.name);
        opensAndClosesWindow({p.app}, "Vantrel");
        opensAndClosesWindow({p.auhost, "edit"}, "Vantrel");
    }
}

} // namespace
