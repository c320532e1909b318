/*
 * Keeps object bytes in memory per slot, so a write to an existing slot can be read back. Both
 * transfer calls test the configured failures before they touch storage, and a failing call leaves
 * the objects and the log unchanged. Tests set the public switches directly between calls.
 */
#pragma once

// A librarian service with a number of slots, an optional failure code at one slot, a not-ready
// mode, and a log of every write.

#include <cstdint>
#include <vector>

#include "IZqLibrarianService.h"
#include "ZqBuffer.h"

class FakeLibrarianService : public IZqLibrarianService {
public:
    static constexpr int32_t kNotReady = -8207;
    static constexpr int32_t kEmptyBuffer = -8204;
    // Indices are widened to 64 bits before the comparison, so -1 matches none of them, not even
    // 0xFFFFFFFF.
    static constexpr int64_t kNoFailingSlot = -1;

    struct Write {
        uint32_t index;
        std::vector<uint8_t> bytes;
    };

    FakeLibrarianService(uint32_t device, uint32_t version, uint32_t slots)
        : device_(device), version_(version), slots_(slots), objects_(slots) {}

    uint32_t deviceId() const override { return device_; }
    uint32_t firmwareVersion() const override { return version_; }
    uint32_t getPresetCount() const override { return ready ? slots_ : 0; }

    int32_t readObject(uint32_t index, ZqBuffer& out) override {
        if (!ready) {
            return kNotReady;
        }
        if (int64_t{index} == failingSlot) {
            return failure;
        }
        // An empty vector marks a slot that holds nothing, so it reads like an index past the end.
        if (index >= slots_ || objects_[index].empty()) {
            return -8210;
        }
        if (!out.isForeignMemory()) {
            out.allocate();
        }
        out.append(objects_[index].data(), objects_[index].size());
        return 0;
    }

    int32_t writeObject(const ZqBuffer& data, uint32_t index) override {
        if (data.length() == 0) {
            return kEmptyBuffer;
        }
        if (!ready) {
            return kNotReady;
        }
        if (int64_t{index} == failingSlot) {
            return failure;
        }
        writes.push_back({index, std::vector<uint8_t>(data.data(), data.data() + data.length())});
        // A write past the last slot is logged and returns 0 but stores nothing: with 3 slots,
        // index 3 appears in writes and reads back as -8210.
        if (index < slots_) {
            objects_[index] = writes.back().bytes;
        }
        return 0;
    }

    // Fills a slot without logging a write or consulting the switches; at() throws for an index
    // past the end.
    void setObject(uint32_t index, std::vector<uint8_t> bytes) { objects_.at(index) = std::move(bytes); }

    bool ready = true;
    int64_t failingSlot = kNoFailingSlot;  // kNoFailingSlot or a slot index
    int32_t failure = -8200;
    std::vector<Write> writes;

private:
    uint32_t device_;
    uint32_t version_;
    uint32_t slots_;
    std::vector<std::vector<uint8_t>> objects_;
};
