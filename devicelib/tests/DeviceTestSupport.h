#pragma once

#include <chrono>
#include <thread>

#include "ZqVariant.h"

namespace zqtest {

// Waits (real time, bounded) until the condition holds; false when it never did.
template <typename Condition>
bool eventually(Condition condition, int timeoutMs = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Device filters that take every device, or none.
inline bool acceptAll(ZqVariant*) {
    return true;
}
inline bool refuseAll(ZqVariant*) {
    return false;
}

}  // namespace zqtest
