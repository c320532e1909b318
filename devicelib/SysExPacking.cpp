#include "SysExPacking.h"

namespace {

constexpr uint8_t kDataMask = 0x7F;
constexpr uint8_t kTopBit = 0x80;
// The first data byte of a group keeps its top bit in bit 6 of the group's first byte.
constexpr uint32_t kFirstTopBitShift = 6;

}  // namespace

uint32_t packSysEx7Bit(uint8_t* out, const uint8_t* in, uint32_t length) {
    uint32_t written = 0;
    for (uint32_t start = 0; start < length; start += kSysEx7BitGroupData) {
        uint8_t* group = out + written;
        uint8_t topBits = 0;
        for (uint32_t i = 0; i < kSysEx7BitGroupData; ++i) {
            const uint32_t index = start + i;
            const uint8_t byte = index < length ? in[index] : 0;
            if ((byte & kTopBit) != 0) {
                topBits |= static_cast<uint8_t>(1u << (kFirstTopBitShift - i));
            }
            group[1 + i] = byte & kDataMask;
        }
        group[0] = topBits;
        written += kSysEx7BitGroupSize;
    }
    return written;
}

uint32_t unpackSysEx7Bit(uint8_t* out, const uint8_t* in, uint32_t length) {
    uint32_t written = 0;
    for (uint32_t start = 0; start + kSysEx7BitGroupSize <= length; start += kSysEx7BitGroupSize) {
        const uint8_t topBits = in[start];
        for (uint32_t i = 0; i < kSysEx7BitGroupData; ++i) {
            uint8_t byte = in[start + 1 + i] & kDataMask;
            if ((topBits & (1u << (kFirstTopBitShift - i))) != 0) {
                byte |= kTopBit;
            }
            out[written++] = byte;
        }
    }
    return written;
}
