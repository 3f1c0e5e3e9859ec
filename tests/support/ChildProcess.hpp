// Runs test code in a child process under a time limit, so that a crash or a
// hang of the code under test is reported instead of ending the test run.
//
//   ChildOutcome r = runInChild([] { return parse(file) ? 0 : 1; });
//   EXPECT_TRUE(r.exitedWith(0)) << r.describe();
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include <sys/types.h>

#include "WaitFor.hpp"

struct ChildOutcome {
    enum class Kind { Exited, Signalled, TimedOut } kind = Kind::Exited;
    int code = 0; // exit status or signal number
    bool exitedWith(int status) const { return kind == Kind::Exited && code == status; }
    std::string describe() const;
};

// Forks; the child runs `body` and exits with its result (an exception exits
// with 99). A child still running after `limit` is killed: the default only
// stops a hang (WaitFor.hpp), so that no verdict depends on the machine's speed.
ChildOutcome runInChild(const std::function<int()>& body,
                        std::chrono::milliseconds limit = testsupport::kPatience);

// The id of a process that has just ended (no process has it until the
// system hands it out again); -1 when none could be started.
pid_t endedProcessId();

// Limits the calling process's address space to what it holds now and
// `extraBytes` more, so that larger allocations fail (for a child process:
// the limit is for good). Sanitizers do not run under such a limit.
bool limitAddressSpace(std::size_t extraBytes);
