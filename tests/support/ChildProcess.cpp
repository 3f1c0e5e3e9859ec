/*
 * Runs test bodies in forked children and turns how each one ended into a ChildOutcome. It polls
 * against a deadline, so a hang becomes TimedOut rather than blocking the run. It also gives the
 * id of a just-reaped process and caps a process's address space.
 */
#include "support/ChildProcess.hpp"

#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

std::string ChildOutcome::describe() const {
    switch (kind) {
    case Kind::Exited:
        return "exited with " + std::to_string(code);
    case Kind::Signalled:
        return std::string("killed by ") + strsignal(code);
    case Kind::TimedOut:
        return "still running at the time limit";
    }
    return {};
}

ChildOutcome runInChild(const std::function<int()>& body, std::chrono::milliseconds limit) {
    const pid_t pid = fork();
    if (pid == 0) {
        // 99 is the exit status when body throws. _exit skips the atexit handlers and static
        // destructors the child inherited from the test process.
        int status = 99;
        try {
            status = body();
        } catch (...) {
        }
        _exit(status);
    }
    ChildOutcome outcome;
    // A failed fork is reported as Exited with code -1, so exitedWith(0) is false.
    if (pid < 0) {
        outcome.code = -1;
        return outcome;
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // The polling pause doubles from 100 µs: 100, 200, 400, 800, 1600, 3200, then the 5 ms cap
    // after six doublings.
    auto pause = std::chrono::microseconds(100);
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            // Reaping after SIGKILL keeps the killed child from lingering as a zombie.
            waitpid(pid, &status, 0);
            outcome.kind = ChildOutcome::Kind::TimedOut;
            return outcome;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
    }
    if (WIFSIGNALED(status)) {
        outcome.kind = ChildOutcome::Kind::Signalled;
        outcome.code = WTERMSIG(status);
    } else {
        outcome.code = WEXITSTATUS(status);
    }
    return outcome;
}

pid_t endedProcessId() {
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return pid;
}

bool limitAddressSpace(std::size_t extraBytes) {
    long pages = 0;
    if (!(std::ifstream("/proc/self/statm") >> pages))
        return false;
    // The first field of statm is the total size in pages. For example, 50000 pages of 4096 bytes
    // plus 1048576 extra gives a limit of 205848576 bytes.
    const rlim_t limit =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + extraBytes;
    const rlimit rl{limit, limit};
    return setrlimit(RLIMIT_AS, &rl) == 0;
}
