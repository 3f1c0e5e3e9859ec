/*
 * Checks the main dispatch queue. dispatch_async only queues a task, and drain runs the tasks
 * present when it starts, in order, returning how many ran. drainUntilEmpty keeps draining, up to
 * an optional cap, and a wake-up handler runs after each queuing. The fixture empties the queue
 * around every test, so counts start at zero.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"

namespace {

class MainQueue : public ::testing::Test {
  protected:
    void SetUp() override { DispatchMainQueue::drainUntilEmpty(); }
    // The handler goes first, because the wake-up test's handler captures test locals by reference
    // that no longer exist by teardown.
    void TearDown() override {
        DispatchMainQueue::setWakeUpHandler(nullptr);
        DispatchMainQueue::drainUntilEmpty();
    }
};

TEST_F(MainQueue, RunsTasksInOrderAndNeverInline) {
    std::vector<int> order;
    for (int i = 0; i < 5; ++i)
        dispatch_async(dispatch_get_main_queue(), [&order, i] { order.push_back(i); });
    EXPECT_TRUE(order.empty()); // nothing ran inside dispatch_async
    EXPECT_EQ(DispatchMainQueue::pendingCount(), 5u);
    EXPECT_EQ(DispatchMainQueue::drain(), 5u);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(DispatchMainQueue::pendingCount(), 0u);
    EXPECT_EQ(DispatchMainQueue::drain(), 0u);
}

TEST_F(MainQueue, TasksQueuedDuringADrainWaitForTheNext) {
    std::vector<std::string> log;
    dispatch_async(dispatch_get_main_queue(), [&log] {
        log.push_back("a");
        dispatch_async(dispatch_get_main_queue(), [&log] { log.push_back("c"); });
    });
    dispatch_async(dispatch_get_main_queue(), [&log] { log.push_back("b"); });
    // Only the two tasks present when the drain began run; c, queued by a, waits for the next
    // drain.
    EXPECT_EQ(DispatchMainQueue::drain(), 2u);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(DispatchMainQueue::pendingCount(), 1u);
    EXPECT_EQ(DispatchMainQueue::drain(), 1u);
    EXPECT_EQ(log.back(), "c");
}

TEST_F(MainQueue, ASelfRequeuingTaskCannotHangADrain) {
    int runs = 0;
    std::function<void()> again = [&] {
        ++runs;
        dispatch_async(dispatch_get_main_queue(), again);
    };
    dispatch_async(dispatch_get_main_queue(), again);
    EXPECT_EQ(DispatchMainQueue::drain(), 1u);
    // Each run queues one more, so the cap is what stops this; 1 + 10 runs make 11.
    EXPECT_EQ(DispatchMainQueue::drainUntilEmpty(10), 10u);
    EXPECT_EQ(runs, 11);
    // The queued lambda captures again by reference, so when it runs it queues this new function,
    // which does not requeue.
    again = [&] { ++runs; }; // the queued copy still requeues once more
    DispatchMainQueue::drainUntilEmpty();
    EXPECT_EQ(DispatchMainQueue::pendingCount(), 0u);
}

TEST_F(MainQueue, WakeUpHandlerRunsAfterEachQueuingAndCanBeRemoved) {
    int wakes = 0;
    std::size_t pendingAtWake = 0;
    DispatchMainQueue::setWakeUpHandler([&] {
        ++wakes;
        pendingAtWake = DispatchMainQueue::pendingCount();
    });
    dispatch_async(dispatch_get_main_queue(), [] {});
    dispatch_async(dispatch_get_main_queue(), [] {});
    EXPECT_EQ(wakes, 2);
    // A count of 2 shows the second task is already queued when the handler runs.
    EXPECT_EQ(pendingAtWake, 2u); // the task is queued before the wake-up
    DispatchMainQueue::setWakeUpHandler(nullptr);
    dispatch_async(dispatch_get_main_queue(), [] {});
    EXPECT_EQ(wakes, 2);
}

TEST_F(MainQueue, EmptyBlocksAndNullQueuesAreIgnored) {
    dispatch_async(dispatch_get_main_queue(), dispatch_block_t());
    // A null queue drops the block, so FAIL() never runs.
    dispatch_async(nullptr, [] { FAIL(); });
    EXPECT_EQ(DispatchMainQueue::pendingCount(), 0u);
}

TEST_F(MainQueue, ATasksCapturesAreReleasedWhenItHasRun) {
    auto token = std::make_shared<int>(7);
    std::weak_ptr<int> weak = token;
    dispatch_async(dispatch_get_main_queue(), [token] { (void)token; });
    token.reset();
    // The queued task still holds the int after the local reference is reset, until the drain runs
    // it.
    EXPECT_FALSE(weak.expired());
    DispatchMainQueue::drain();
    EXPECT_TRUE(weak.expired());
}

} // namespace
