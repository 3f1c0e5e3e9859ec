// A crash during a command, in the plug-in's code or in auhost's own, is
// said in one line on the standard error; the process then ends by the same
// signal and leaves no partial output.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/CrashReport.hpp"
#include "host/HostCommand.hpp"
#include "host/PlugInLoading.hpp"
#include "host/TestAudio.hpp"
#include "platform/foundation/AtomicFileWriter.hpp"
#include "support/ArgumentVector.hpp"
#include "support/ChildProcess.hpp"
#include "support/CraftedBundle.hpp"
#include "support/TempDir.hpp"
#include "support/WaitFor.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// A sanitizer's handlers of these signals would end the process its own
// way; these tests look at the process as it runs without them.
std::string withoutSanitizerHandlers(const char* variable) {
    const char* given = std::getenv(variable);
    return std::string(given != nullptr ? given : "") +
           ":handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0";
}

// An application bundle at `path` whose one plug-in is the crashing module,
// with `principalClass` saying where it crashes.
std::string crashingApp(const std::string& path, const std::string& principalClass) {
    const PropertyList::Dictionary component{{"type", "aufx"},
                                             {"subtype", "vntl"},
                                             {"manufacturer", "Vntr"},
                                             {"name", "Test: Crashing"},
                                             {"version", 0x00010000}};
    const PropertyList::Dictionary attributes{{"AudioComponents", PropertyList::Array{component}}};
    const PropertyList::Dictionary extension{
        {"NSExtensionPointIdentifier", kAudioUnitExtensionPoint},
        {"NSExtensionPrincipalClass", principalClass},
        {"NSExtensionAttributes", attributes}};
    const std::string app =
        craftBundle(path, PropertyList::Dictionary{{"CFBundleIdentifier", "org.example.Test"},
                                                   {"CFBundleExecutable", "Test"}});
    craftBundle(
        app + "/Contents/PlugIns/Crashing.appex",
        PropertyList::Dictionary{{"CFBundleExecutable", "Crashing"}, {"NSExtension", extension}},
        std::string(CRASHING_PLUGIN_MODULE));
    return app;
}

// The raw wait status, or none when the process has not ended in time.
std::optional<int> waitForEnd(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    std::optional<int> ended;
    testsupport::waitFor(
        [&] {
            if (::waitpid(pid, &status, WNOHANG) == pid)
                ended = status;
            return ended.has_value();
        },
        limit, std::chrono::milliseconds(5));
    return ended;
}

// auhost started with `args`, its standard error going to `errPath` and its
// standard output to `outPath`, without core dumps; `blocked`: with the crash
// signals blocked, as a program that starts it may pass them on; `through`:
// started by that program (xvfb-run, say), which runs auhost.
pid_t startAuhost(const std::vector<std::string>& args, const std::string& errPath,
                  bool blocked = false, const std::string& outPath = "/dev/null",
                  const std::vector<std::string>& through = {}) {
    std::vector<std::string> strings = through;
    strings.push_back(AUHOST_PATH);
    strings.insert(strings.end(), args.begin(), args.end());
    const std::string asan = withoutSanitizerHandlers("ASAN_OPTIONS");
    const std::string ubsan = withoutSanitizerHandlers("UBSAN_OPTIONS");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
        ::setenv("UBSAN_OPTIONS", ubsan.c_str(), 1);
        sigset_t crashes;
        sigemptyset(&crashes);
        for (int s : kCrashSignals)
            sigaddset(&crashes, s);
        ::sigprocmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &crashes, nullptr);
        auto argv = argumentVector(strings);
        ::execv(strings[0].c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

// How the process ended, as a text the test compares.
std::string howItEnded(const std::optional<int>& status) {
    if (!status)
        return "still running";
    if (WIFSIGNALED(*status))
        return std::string("killed by ") + sigabbrev_np(WTERMSIG(*status));
    return "exited with " + std::to_string(WEXITSTATUS(*status));
}

std::string killedBy(int signal) {
    return std::string("killed by ") + sigabbrev_np(signal);
}

constexpr std::chrono::minutes kHangBound{3};

} // namespace

// Each way the plug-in's code crashes, in `list`, `render` and `snapshot`:
// one line naming the plug-in, the signal and what was going on; the process
// ends by that signal; the output's folder holds what it held before (or,
// once the output was committed, the output too). Its code runs also when
// the unit, its editor and its module are torn down after the command: the
// output, a listing on the standard output too, is all written by then.
// Signals that the starting program blocked are no exception.
TEST(CrashReport, APlugInThatCrashesIsNamedInOneLineAndEndsTheProcessByItsSignal) {
    TempDir dir;
    writeTestAudio(dir.file("in.wav"), TestAudio{44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                                 testSignal(2, 4000, 44100)});
    struct Case {
        const char* principalClass;
        const char* command;
        int signal;
        const char* line;   // after "auhost: the plug-in Crashing.appex crashed "
        bool outputWritten; // the file, or the listing on the standard output
        bool blocked = false;
    };
    const char* const torn = "(SIGSEGV) while being torn down; the output was already written";
    const Case cases[] = {
        {"SegvWhileStarting", "list", SIGSEGV, "(SIGSEGV) while loading", false},
        {"OverflowWhileStarting", "list", SIGSEGV, "(SIGSEGV) while loading", false},
        {"AbortWhileListing", "list", SIGABRT, "(SIGABRT) while listing the parameters and presets",
         false},
        {"SegvWhileRendering", "render", SIGSEGV, "(SIGSEGV) while rendering; nothing was written",
         false},
        {"FpeWhileRendering", "render", SIGFPE, "(SIGFPE) while rendering; nothing was written",
         false},
        {"IllWhileRendering", "render", SIGILL, "(SIGILL) while rendering; nothing was written",
         false},
        {"BusWhileRendering", "render", SIGBUS, "(SIGBUS) while rendering; nothing was written",
         false},
        {"SegvAfterRendering", "render", SIGSEGV,
         "(SIGSEGV) while rendering; the output was already written", true},
        {"SegvWhileStarting", "list", SIGSEGV, "(SIGSEGV) while loading", false, true},
        {"IllWhileRendering", "render", SIGILL, "(SIGILL) while rendering; nothing was written",
         false, true},
        {"SegvWhenTornDown", "list", SIGSEGV, torn, true},
        {"SegvWhenTornDown", "render", SIGSEGV, torn, true},
        {"SegvAtExit", "list", SIGSEGV, torn, true},
        {"SegvWhenEditorTornDown", "list", SIGSEGV, torn, true},
        {"SegvWhenEditorTornDown", "snapshot", SIGSEGV, torn, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.principalClass) + (c.blocked ? ", blocked" : ""));
        TempDir out;
        const std::string app =
            crashingApp(dir.file(std::to_string(&c - cases) + ".app"), c.principalClass);
        const std::string command = c.command;
        std::vector<std::string> args{command, "--app", app};
        std::vector<std::string> written;
        if (command == "render") {
            args.insert(args.end(), {dir.file("in.wav"), out.file("out.wav")});
            written = {"out.wav"};
        } else if (command == "snapshot") {
            args.push_back(out.file("out.png"));
            written = {"out.png"};
        }
        const std::string errPath = dir.file("stderr.txt");
        const pid_t pid = startAuhost(args, errPath, c.blocked, dir.file("stdout.txt"));
        ASSERT_GT(pid, 0);
        const auto status = waitForEnd(pid, kHangBound);
        if (!status) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        EXPECT_EQ(howItEnded(status), killedBy(c.signal));
        EXPECT_EQ(fileBytes(errPath),
                  std::string("auhost: the plug-in Crashing.appex crashed ") + c.line + "\n");
        EXPECT_EQ(folderEntries(out.path()),
                  c.outputWritten ? written : std::vector<std::string>{});
        const std::string listing = fileBytes(dir.file("stdout.txt"));
        if (command == "list" && c.outputWritten) {
            EXPECT_EQ(listing.rfind("Parameters:\n  crash", 0), 0u) << listing;
            EXPECT_NE(listing.find("\nFactory presets:\n"), std::string::npos) << listing;
        }
    }
}

// The plug-in's code runs all through an edit session: its views draw, and
// its parameters' observers hear the host's automation (on a thread of the
// host's). A crash there names it too.
TEST(CrashReport, APlugInThatCrashesWhileItsEditorIsOpenIsNamed) {
#ifndef XVFB_RUN
    GTEST_SKIP() << "needs xvfb-run, for a display";
#else
    TempDir dir;
    struct Case {
        const char* principalClass;
        std::vector<std::string> options;
    };
    const Case cases[] = {{"SegvWhileDrawing", {}}, {"SegvWhenAutomated", {"--automate", "crash"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.principalClass);
        const std::string app =
            crashingApp(dir.file(std::string(c.principalClass) + ".app"), c.principalClass);
        std::vector<std::string> args{"edit", "--app", app};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const std::string errPath = dir.file("stderr.txt");
        const pid_t pid = startAuhost(args, errPath, false, "/dev/null",
                                      {XVFB_RUN, "-a", "-s", "-screen 0 1280x1024x24 -noreset"});
        ASSERT_GT(pid, 0);
        const auto status = waitForEnd(pid, kHangBound);
        if (!status) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        // xvfb-run ends as a shell does when its command is killed, and
        // says so after auhost's line.
        EXPECT_EQ(howItEnded(status), "exited with " + std::to_string(128 + SIGSEGV));
        const std::string err = fileBytes(errPath);
        EXPECT_EQ(err.substr(0, err.find('\n') + 1),
                  "auhost: the plug-in Crashing.appex crashed (SIGSEGV) while the editor was "
                  "open\n");
    }
#endif
}

// Where the folder has no unnamed files, the output is written under a
// hidden name until it is complete: a crash removes it before the process
// ends.
TEST(CrashReport, ACrashRemovesTheNamedTemporaryOfTheOutput) {
    TempDir dir, out;
    writeTestAudio(dir.file("in.wav"), TestAudio{44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                                 testSignal(2, 4000, 44100)});
    const std::string app = crashingApp(dir.file("Test.app"), "SegvWhileRendering");
    const std::string errPath = dir.file("stderr.txt");
    const ChildOutcome r = runInChild(
        [&] {
            // As auhost runs without a sanitizer's handlers.
            struct sigaction byDefault {};
            byDefault.sa_handler = SIG_DFL;
            for (int s : kCrashSignals)
                ::sigaction(s, &byDefault, nullptr);
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            AtomicFileWriter::setUnnamedFilesAllowed(false);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, STDERR_FILENO);
            reportCrashes(false);
            std::ostringstream messages;
            HostEnvironment env{messages, messages, false};
            return runHost(
                {"render", "--app", app, dir.file("in.wav"), out.file("out.wav")}, env,
                [](const std::optional<std::string>& path, std::shared_ptr<NSError>* error) {
                    return loadPlugIn(path, hostedComponentDescription(), error);
                });
        },
        kHangBound);
    EXPECT_EQ(r.kind, ChildOutcome::Kind::Signalled) << r.describe();
    EXPECT_EQ(r.code, SIGSEGV) << r.describe();
    EXPECT_EQ(fileBytes(errPath), "auhost: the plug-in Crashing.appex crashed (SIGSEGV) while "
                                  "rendering; nothing was written\n");
    EXPECT_EQ(folderEntries(out.path()), std::vector<std::string>{});
}

// A crash outside the plug-in's code (here a SIGSEGV sent while auhost
// waits for its input in the middle of a render) does not blame the
// plug-in.
TEST(CrashReport, ACrashInAuhostsOwnCodeDoesNotBlameThePlugIn) {
    TempDir dir, out;
    writeTestAudio(dir.file("in.wav"), TestAudio{44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                                 testSignal(2, 200000, 44100)});
    const std::string bytes = fileBytes(dir.file("in.wav"));
    const std::string fifo = dir.file("fifo.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string errPath = dir.file("stderr.txt");
    const pid_t pid = startAuhost(
        {"render", "--app", VANTREL_APP_BUNDLE_DIR, fifo, out.file("out.wav")}, errPath);
    ASSERT_GT(pid, 0);

    // Part of the file: auhost renders it and then waits for more.
    int feed = -1;
    testsupport::waitFor(
        [&] {
            feed = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            return feed >= 0;
        },
        kHangBound);
    ASSERT_GE(feed, 0) << "auhost never opened its input";
    ::fcntl(feed, F_SETFL, 0);
    std::size_t written = 0;
    while (written < 300000) {
        const ssize_t n = ::write(feed, bytes.data() + written, 300000 - written);
        ASSERT_GT(n, 0);
        written += static_cast<std::size_t>(n);
    }
    const auto waiting = [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto name = line.rfind(')');
        return name != std::string::npos && line.compare(name, 3, ") S") == 0;
    };
    EXPECT_TRUE(testsupport::waitFor(waiting, kHangBound)) << "auhost never waited for more";

    ::kill(pid, SIGSEGV);
    const auto status = waitForEnd(pid, kHangBound);
    if (!status) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(feed);
    EXPECT_EQ(howItEnded(status), killedBy(SIGSEGV));
    EXPECT_EQ(fileBytes(errPath),
              "auhost: crashed (SIGSEGV) while rendering; nothing was written\n");
    EXPECT_EQ(folderEntries(out.path()), std::vector<std::string>{});
}
