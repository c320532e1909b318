#include "SerialQueue.h"

#include <utility>

namespace zq::dispatch {

SerialQueue::SerialQueue(std::string label, DispatchClock& clock)
    : DispatchQueue(clock), label_(std::move(label)), worker_([this] { work(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

bool SerialQueue::isCurrent() const {
    return workerId_.load() == std::this_thread::get_id();
}

void SerialQueue::work() {
    workerId_.store(std::this_thread::get_id());
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!waitForWork(
                lock, [this] { return !ready_.empty(); }, std::nullopt)) {
            return;
        }
        Item item = std::move(ready_.front());
        ready_.pop_front();
        lock.unlock();
        item.task();
        item.task = nullptr;
        lock.lock();
    }
}

}  // namespace zq::dispatch
