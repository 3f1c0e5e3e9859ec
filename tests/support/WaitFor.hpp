// Waiting in tests for something to happen, never for a fixed time: a
// condition is polled until it holds, under a bound generous enough for a
// loaded machine (a test that fails still fails, only later).
//
//   ASSERT_TRUE(waitFor([&] { return child.ended(); }));
//   auto log = waitForSteady(readLog, std::equal_to<>(), notEmpty);   // the same twice in a row
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// How long a test waits at the most for what should come, or lets a child
// process run: only a bound that stops a hang, far longer than anything takes
// in the slowest build (sanitizers, no optimisation) on a loaded machine.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::minutes(5);

// Polls `done` every `step` until it holds (true) or `limit` has passed (false).
template <class F>
bool waitFor(F done, std::chrono::milliseconds limit = kPatience,
             std::chrono::milliseconds step = std::chrono::milliseconds(2)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

// Samples `sample` every `step` until two samples in a row are equal and the
// later one satisfies `wanted`; gives that sample, or the last one when
// `limit` passed first (so that the caller's assertions say what was seen).
template <class Sample, class Equal, class Wanted>
auto waitForSteady(Sample sample, Equal equal, Wanted wanted,
                   std::chrono::milliseconds limit = kPatience,
                   std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    auto last = sample();
    for (;;) {
        std::this_thread::sleep_for(step);
        auto now = sample();
        const bool steady = equal(last, now);
        last = std::move(now);
        if ((steady && wanted(last)) || std::chrono::steady_clock::now() > end)
            return last;
    }
}

} // namespace testsupport
