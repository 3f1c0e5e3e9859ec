#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"

namespace {

// Several threads queue numbered tasks while the main thread drains: every
// task runs exactly once, on the draining thread, and each thread's tasks
// run in the order that thread queued them.
TEST(MainQueueThreads, ConcurrentQueuingWhileDraining) {
    DispatchMainQueue::drainUntilEmpty();
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    std::vector<std::vector<int>> seen(kThreads); // touched by the main thread only
    const auto mainId = std::this_thread::get_id();
    std::atomic<int> wakes{0};
    std::atomic<bool> offMain{false};
    DispatchMainQueue::setWakeUpHandler([&] { wakes.fetch_add(1, std::memory_order_relaxed); });

    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                dispatch_async(dispatch_get_main_queue(), [&, t, i] {
                    if (std::this_thread::get_id() != mainId)
                        offMain = true;
                    seen[t].push_back(i);
                });
            }
            finished.fetch_add(1);
        });
    }
    while (finished.load() < kThreads)
        DispatchMainQueue::drain();
    for (auto& th : threads)
        th.join();
    DispatchMainQueue::drainUntilEmpty();
    DispatchMainQueue::setWakeUpHandler(nullptr);

    EXPECT_FALSE(offMain.load());
    EXPECT_EQ(wakes.load(), kThreads * kPerThread);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kPerThread)) << "thread " << t;
        for (int i = 0; i < kPerThread; ++i)
            ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

} // namespace
