// auhost and the trial load of its plug-in in a child process, as a process:
// a caller that ignores SIGCHLD changes nothing, and no trial child outlives
// auhost, however auhost ends during a trial that hangs.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/PropertyList.hpp"
#include "support/ArgumentVector.hpp"
#include "support/ChildProcess.hpp"
#include "support/CraftedBundle.hpp"
#include "support/TempDir.hpp"
#include "support/WaitFor.hpp"

namespace {

using testsupport::waitFor;

// Bounds that only stop a hang (a sanitizer build on a loaded machine).
constexpr auto kHang = std::chrono::minutes(2);

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An application bundle whose one audio unit extension has `module` as its
// executable.
std::string appWithModule(const TempDir& dir, const std::string& name, const std::string& module) {
    const PropertyList::Dictionary component{{"type", "aufx"},
                                             {"subtype", "vntl"},
                                             {"manufacturer", "Vntr"},
                                             {"name", "Test: Test"},
                                             {"version", 0x00010000}};
    const PropertyList::Dictionary extension{
        {"NSExtensionPointIdentifier", "com.apple.AudioUnit-UI"},
        {"NSExtensionPrincipalClass", "TestFactory"},
        {"NSExtensionAttributes",
         PropertyList::Dictionary{{"AudioComponents", PropertyList::Array{component}}}}};
    const std::string app = craftBundle(dir.file(name), {{"CFBundleIdentifier", "org.example.Test"},
                                                         {"CFBundleExecutable", "Test"}});
    craftBundle(app + "/Contents/PlugIns/Test.appex",
                {{"CFBundleExecutable", "TestModule"}, {"NSExtension", extension}}, module);
    return app;
}

// auhost with `args`, SIGCHLD as `disposition` (passed on through exec) and
// its output to files in `dir`.
pid_t startAuhost(const TempDir& dir, std::vector<std::string> args, void (*disposition)(int)) {
    args.insert(args.begin(), AUHOST_PATH);
    auto argv = argumentVector(args);
    const std::string out = dir.file("stdout.txt"), err = dir.file("stderr.txt");
    const pid_t pid = ::fork();
    if (pid == 0) {
        struct sigaction set {};
        set.sa_handler = disposition;
        ::sigaction(SIGCHLD, &set, nullptr);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(o, STDOUT_FILENO);
        ::dup2(e, STDERR_FILENO);
        ::execv(AUHOST_PATH, argv.data());
        ::_exit(127);
    }
    return pid;
}

// The status of `pid` once it ends (killed at the bound).
int waitForEnd(pid_t pid) {
    int status = 0;
    if (!waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, kHang)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "auhost did not end";
    }
    return status;
}

// A child process of `parent`, or 0.
pid_t childOf(pid_t parent) {
    const std::vector<pid_t> children = childrenOf(parent);
    return children.empty() ? 0 : children.back();
}

} // namespace

// A caller that ignores SIGCHLD (a batch script's trap '' CHLD, a daemon)
// passes that on through exec: the plug-in still loads.
TEST(TrialChild, AuhostLoadsThePlugInWhenItsCallerIgnoresSIGCHLD) {
    TempDir dir;
    const pid_t pid = startAuhost(dir, {"list", "--app", VANTREL_APP_BUNDLE_DIR}, SIG_IGN);
    ASSERT_GT(pid, 0);
    const int status = waitForEnd(pid);
    const std::string err = fileText(dir.file("stderr.txt"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << err;
    EXPECT_EQ(err, "");
    EXPECT_NE(fileText(dir.file("stdout.txt")), "");
}

// auhost ended by a signal while its plug-in's start-up code waits for ever
// in the trial child: an interrupt ends the child before auhost ends; SIGKILL
// ends it soon after.
TEST(TrialChild, NoTrialChildOutlivesAuhost) {
    TempDir dir;
    const std::string app = appWithModule(dir, "Hangs.app", TEST_STARTUP_PAUSES);
    for (const int signal : {SIGTERM, SIGINT, SIGKILL}) {
        for (const auto disposition : {SIG_DFL, SIG_IGN}) {
            SCOPED_TRACE(std::string(sigabbrev_np(signal)) +
                         (disposition == SIG_IGN ? ", SIGCHLD ignored" : ""));
            const pid_t pid = startAuhost(dir, {"list", "--app", app}, disposition);
            ASSERT_GT(pid, 0);
            pid_t trial = 0;
            const bool started = waitFor([&] { return (trial = childOf(pid)) != 0; }, kHang);
            ::kill(pid, signal);
            const int status = waitForEnd(pid);
            ASSERT_TRUE(started) << fileText(dir.file("stderr.txt"));
            if (signal == SIGKILL) {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
                EXPECT_TRUE(waitFor(
                    [&] {
                        const char state = processState(trial).first;
                        return state == 0 || state == 'Z';
                    },
                    kHang))
                    << "the trial child " << trial << " still runs";
            } else {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
                EXPECT_EQ(fileText(dir.file("stderr.txt")), "auhost: interrupted\n");
                EXPECT_EQ(processState(trial).first, 0)
                    << "the trial child " << trial << " is still there";
            }
            if (processState(trial).first != 0)
                ::kill(trial, SIGKILL);
        }
    }
}
