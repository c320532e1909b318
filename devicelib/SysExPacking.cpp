#include "SysExPacking.h"

#include <bit>
#include <cstring>

namespace {

constexpr uint8_t kDataMask = 0x7F;
constexpr uint8_t kTopBit = 0x80;
// The first data byte of a group keeps its top bit in bit 6 of the group's first byte.
constexpr uint32_t kFirstTopBitShift = 6;

// Word forms of the packing of one group of seven bytes: the lowest bit of each byte, the data
// bits of each byte, and the multiplier that gathers byte i's bit 0 into bit 62 - i.
constexpr uint64_t kGroupLowBits = 0x0001010101010101ULL;
constexpr uint64_t kDataBits = 0x007F7F7F7F7F7F7FULL;
constexpr uint64_t kTopBitGather = [] {
    uint64_t gather = 0;
    for (uint32_t i = 0; i < kSysEx7BitGroupData; ++i) {
        gather |= uint64_t{1} << (56 + kFirstTopBitShift - 9 * i);
    }
    return gather;
}();

}  // namespace

uint32_t packSysEx7Bit(uint8_t* out, const uint8_t* in, uint32_t length) {
    static_assert(std::endian::native == std::endian::little,
                  "groups are built in a little-endian word");
    uint32_t written = 0;
    uint32_t start = 0;
    // Whole groups with an eighth byte to spare are read as one word; the word after the shift
    // below drops that spare byte. The top bits are gathered by one multiplication: byte i's
    // top bit lands in bit 62 - i of the product, no two partial products share a bit, and the
    // top byte then holds bit 6 - i for byte i.
    for (; start + sizeof(uint64_t) <= length; start += kSysEx7BitGroupData) {
        uint64_t word;
        memcpy(&word, in + start, sizeof word);
        const uint64_t topBits = ((word >> 7) & kGroupLowBits) * kTopBitGather >> 56;
        const uint64_t group = ((word & kDataBits) << 8) | topBits;
        memcpy(out + written, &group, sizeof group);
        written += kSysEx7BitGroupSize;
    }
    // The last one or two groups, padded with zeros.
    for (; start < length; start += kSysEx7BitGroupData) {
        const uint32_t count =
            length - start < kSysEx7BitGroupData ? length - start : kSysEx7BitGroupData;
        uint64_t word = 0;
        memcpy(&word, in + start, count);
        const uint64_t topBits = ((word >> 7) & kGroupLowBits) * kTopBitGather >> 56;
        const uint64_t group = ((word & kDataBits) << 8) | topBits;
        memcpy(out + written, &group, sizeof group);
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
