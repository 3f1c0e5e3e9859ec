#include "platform/dispatch/Dispatch.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

struct dispatch_queue_s {
    std::mutex mutex;
    std::deque<dispatch_block_t> tasks;
    // Copied out under the lock and called outside it.
    std::shared_ptr<const std::function<void()>> wakeUp;
};

namespace {

dispatch_queue_s& mainQueue() {
    // Never destroyed: tasks may still be queued from other threads while
    // the process exits.
    static dispatch_queue_s* queue = new dispatch_queue_s;
    return *queue;
}

// Takes the task at the head of the queue; false when there is none.
bool popFront(dispatch_queue_s& q, dispatch_block_t& task) {
    std::lock_guard<std::mutex> lock(q.mutex);
    if (q.tasks.empty())
        return false;
    task = std::move(q.tasks.front());
    q.tasks.pop_front();
    return true;
}

} // namespace

dispatch_queue_t dispatch_get_main_queue() {
    return &mainQueue();
}

void dispatch_async(dispatch_queue_t queue, dispatch_block_t block) {
    if (!queue || !block)
        return;
    std::shared_ptr<const std::function<void()>> wakeUp;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->tasks.push_back(std::move(block));
        wakeUp = queue->wakeUp;
    }
    if (wakeUp && *wakeUp)
        (*wakeUp)();
}

std::size_t DispatchMainQueue::drain() {
    dispatch_queue_s& q = mainQueue();
    std::size_t count;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        count = q.tasks.size();
    }
    // Only the main thread takes tasks, and new ones go to the tail, so the
    // first `count` tasks taken are exactly those queued before the drain.
    std::size_t ran = 0;
    dispatch_block_t task;
    while (ran < count && popFront(q, task)) {
        ++ran;
        task();
        task = nullptr; // release what the task captured before the next runs
    }
    return ran;
}

std::size_t DispatchMainQueue::drainUntilEmpty(std::size_t maxRounds) {
    std::size_t ran = 0;
    for (std::size_t round = 0; round < maxRounds && pendingCount() > 0; ++round)
        ran += drain();
    return ran;
}

std::size_t DispatchMainQueue::pendingCount() {
    dispatch_queue_s& q = mainQueue();
    std::lock_guard<std::mutex> lock(q.mutex);
    return q.tasks.size();
}

void DispatchMainQueue::setWakeUpHandler(std::function<void()> handler) {
    dispatch_queue_s& q = mainQueue();
    std::shared_ptr<const std::function<void()>> h;
    if (handler)
        h = std::make_shared<const std::function<void()>>(std::move(handler));
    std::lock_guard<std::mutex> lock(q.mutex);
    q.wakeUp = std::move(h);
}
