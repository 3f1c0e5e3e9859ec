// Dispatch's main queue.
//
// The main queue is a thread-safe first-in first-out queue of tasks that run
// one at a time on the main thread. dispatch_async may be called from any
// thread and never runs the task inline, even on the main thread: the task
// runs on a later turn of the main loop. The main loop is whatever drains the
// queue: the window backend's event loop, or, in tests and headless
// programs, DispatchMainQueue::drain.
#pragma once

#include <cstddef>
#include <functional>

using dispatch_block_t = std::function<void()>;

struct dispatch_queue_s; // opaque
using dispatch_queue_t = dispatch_queue_s*;

// The one main queue of the process.
dispatch_queue_t dispatch_get_main_queue();

// Queues the task at the tail of the queue and returns at once.
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);

// What the main loop and tests use of the main queue.
class DispatchMainQueue {
  public:
    // Runs, on the calling thread, the tasks that were queued when the call
    // began, in order, and returns how many ran. Tasks queued while these run
    // wait for the next drain, so a task that queues itself again cannot
    // keep a drain from returning.
    static std::size_t drain();
    // Drains again and again until the queue is empty or `maxRounds` drains
    // have run; returns the number of tasks run.
    static std::size_t drainUntilEmpty(std::size_t maxRounds = 1000);
    // Tasks queued and not yet started.
    static std::size_t pendingCount();
    // Called, on the queuing thread, after every dispatch_async to the main
    // queue, so that a main loop asleep in poll() can wake up and drain.
    // Replaces any earlier handler; an empty function removes it. The
    // handler must be safe to call from any thread and must not block.
    static void setWakeUpHandler(std::function<void()> handler);
};
