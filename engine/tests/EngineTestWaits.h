#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

// Waits (real time, bounded) until the condition holds; its last answer.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

// The little-endian 32-bit word of a frame payload at the offset; missing bytes read as 0.
inline uint32_t word(const std::vector<uint8_t>& payload, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4 && offset + i < payload.size(); ++i) {
        value |= uint32_t{payload[offset + i]} << (8 * i);
    }
    return value;
}
