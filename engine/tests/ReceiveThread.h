#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "ZqMsgPortResult.h"

// Calls a channel's receive on a thread of its own, as a control interface's receive thread
// does: until a result other than 0 or the strict stall ends it (closing the port ends it with
// -41). Every result is recorded.
template <class Channel>
class ReceiveThread {
public:
    explicit ReceiveThread(Channel& channel)
        : thread_([this, &channel] {
              for (;;) {
                  const int32_t result = channel.receive();
                  {
                      std::lock_guard<std::mutex> guard(mutex_);
                      results_.push_back(result);
                  }
                  changed_.notify_all();
                  if (result < 0 && result != kZqPortStrictReadTimedOut) {
                      break;
                  }
              }
          }) {}
    ~ReceiveThread() { join(); }
    ReceiveThread(const ReceiveThread&) = delete;
    ReceiveThread& operator=(const ReceiveThread&) = delete;

    void join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::vector<int32_t> results() {
        std::lock_guard<std::mutex> guard(mutex_);
        return results_;
    }
    // Waits (real time, bounded) until receive has returned count times.
    bool waitForResults(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return results_.size() >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int32_t> results_;
    std::thread thread_;
};
