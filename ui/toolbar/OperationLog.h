#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The calls of the operations that later screens fill in, recorded in order so the routing that
// reaches them can be seen. Any thread.
class OperationLog {
public:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};
