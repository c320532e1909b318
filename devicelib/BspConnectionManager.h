#pragma once

#include <cstdint>

// An 8-byte descriptor of one packet-messaging connection.
struct BspConnectionDescriptor {
    uint8_t bytes[8];
};

// Hands out the 16 descriptors of a fixed table in order, then refuses until it is reset.
// Used under its owner's lock.
class BspConnectionManager {
public:
    static constexpr uint16_t kDescriptorCount = 16;

    virtual ~BspConnectionManager() = default;

    // Copies the next descriptor; -9123 once all 16 are handed out.
    int32_t next(BspConnectionDescriptor& out);
    void reset() { nextIndex_ = 0; }

private:
    uint16_t nextIndex_ = 0;
};
