// The trial load of a module in a child process: only the child's own report
// (loaded, then unloaded) passes, whatever the caller does with SIGCHLD; it
// has a deadline, waits for the child and not for what the module starts,
// leaves no child behind, and is refused while other threads run.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/LoadableModule.hpp"
#include "support/ChildProcess.hpp"
#include "support/TempDir.hpp"

namespace {

// What a test child returns when all went as expected (not 0, which a
// module's start-up code can end a process with).
constexpr int kAsExpected = 42;
// Bounds that only stop a hang.
constexpr auto kHang = std::chrono::minutes(3);

void killHelpers(const std::string& idFile) {
    std::ifstream in(idFile);
    for (pid_t pid; in >> pid;)
        ::kill(pid, SIGKILL);
}

} // namespace

// Each module is tried with SIGCHLD at its default and ignored by the caller
// (a disposition a caller passes on through exec): the outcome is the same,
// the disposition is the caller's again afterwards, and no trial child is
// left.
TEST(ModuleTrial, OnlyAModuleThatLoadsAndUnloadsPassesWhateverTheCallerDoesWithSIGCHLD) {
    using std::chrono::milliseconds;
    TempDir dir;
    const std::string helperIds = dir.file("helpers");
    struct Case {
        const char* name;
        const char* module;
        milliseconds deadline;
        const char* reason; // null: loads
    };
    // Start-up code that never ends meets a short deadline; the rest the
    // host's own.
    const Case cases[] = {
        {"Loads", TEST_EXTENSION_MODULE, kModuleTrialDeadline, nullptr},
        {"Loops", TEST_STARTUP_LOOPS, milliseconds(1500),
         "it did not finish loading in a child process within 1500 ms"},
        {"Pauses", TEST_STARTUP_PAUSES, milliseconds(1000),
         "it did not finish loading in a child process within 1 s"},
        {"ExitsWith0", TEST_STARTUP_EXITS_0, kModuleTrialDeadline,
         "its trial process ended with status 0 while loading it"},
        {"ExitsWith1", TEST_STARTUP_EXITS_1, kModuleTrialDeadline,
         "its trial process ended with status 1 while loading it"},
        {"Aborts", TEST_STARTUP_ABORTS, kModuleTrialDeadline, "killed by SIGABRT while loading it"},
        // The helper holds the child's output and its report for ever: the
        // trial still ends with the child.
        {"StartsAHelper", TEST_STARTUP_STARTS_A_HELPER, kModuleTrialDeadline, nullptr},
    };
    for (const auto& c : cases) {
        for (const auto disposition : {SIG_DFL, SIG_IGN}) {
            SCOPED_TRACE(std::string(c.name) + (disposition == SIG_IGN ? ", SIGCHLD ignored" : ""));
            const ChildOutcome r = runInChild(
                [&] {
                    ::setenv("VANTREL_TEST_HELPER_IDS", helperIds.c_str(), 1);
                    struct sigaction set {};
                    set.sa_handler = disposition;
                    ::sigaction(SIGCHLD, &set, nullptr);
                    std::string why;
                    void* handle = openLoadableModule(c.module, RTLD_NOW | RTLD_LOCAL, &why,
                                                      ModuleTrial::ChildProcess, c.deadline);
                    struct sigaction after {};
                    ::sigaction(SIGCHLD, nullptr, &after);
                    if (after.sa_handler != disposition) {
                        std::fprintf(stderr, "SIGCHLD is not as the caller left it\n");
                        return 2;
                    }
                    const bool expected =
                        c.reason == nullptr
                            ? handle != nullptr
                            : handle == nullptr && why.find(c.reason) != std::string::npos;
                    if (!expected) {
                        std::fprintf(stderr, "%s: %s\n", handle ? "loaded" : "refused",
                                     why.c_str());
                        return 3;
                    }
                    // Refused: nothing of the trial is left (the helper of a
                    // loaded module is this process's own child).
                    if (c.reason != nullptr && !childrenOf(::getpid()).empty()) {
                        std::fprintf(stderr, "a trial child is left\n");
                        return 4;
                    }
                    return kAsExpected;
                },
                kHang);
            killHelpers(helperIds);
            EXPECT_TRUE(r.exitedWith(kAsExpected)) << r.describe();
        }
    }
}

// A child forked while another thread runs could hang in the system loader:
// the trial is refused then, and goes ahead once the process has one thread
// again.
TEST(ModuleTrial, IsRefusedWhileOtherThreadsRun) {
    const ChildOutcome r = runInChild(
        [] {
            std::promise<void> release;
            std::thread other([done = release.get_future()] { done.wait(); });
            std::string why;
            void* handle = openLoadableModule(TEST_EXTENSION_MODULE, RTLD_NOW | RTLD_LOCAL, &why,
                                              ModuleTrial::ChildProcess);
            release.set_value();
            other.join();
            if (handle != nullptr ||
                why.find("cannot be tried in a child process while this process runs 2 threads") ==
                    std::string::npos) {
                std::fprintf(stderr, "%s: %s\n", handle ? "loaded" : "refused", why.c_str());
                return 2;
            }
            handle = openLoadableModule(TEST_EXTENSION_MODULE, RTLD_NOW | RTLD_LOCAL, &why,
                                        ModuleTrial::ChildProcess);
            if (handle == nullptr) {
                std::fprintf(stderr, "refused with one thread: %s\n", why.c_str());
                return 3;
            }
            return kAsExpected;
        },
        kHang);
    EXPECT_TRUE(r.exitedWith(kAsExpected)) << r.describe();
}
