#pragma once

#include <cstdint>

// 7-bit packing of SysEx data. Every byte between F0 and F7 must stay below 0x80, so each group
// of up to seven data bytes travels as eight SysEx bytes: the first holds the top bits (bit 6
// for the first data byte down to bit 0 for the seventh), the other seven hold the data bytes
// with their top bit cleared. A last group of fewer than seven bytes is padded with zeros, so a
// packed run is always a whole number of eight-byte groups.

inline constexpr uint32_t kSysEx7BitGroupData = 7;
inline constexpr uint32_t kSysEx7BitGroupSize = 8;

// The packed size of length data bytes: eight bytes for every started group of seven.
constexpr uint32_t sysEx7BitPackedLength(uint32_t length) {
    return (length + kSysEx7BitGroupData - 1) / kSysEx7BitGroupData * kSysEx7BitGroupSize;
}

// Packs length bytes of in into out, which must hold sysEx7BitPackedLength(length) bytes;
// returns the number of bytes written (0 for length 0).
uint32_t packSysEx7Bit(uint8_t* out, const uint8_t* in, uint32_t length);

// Unpacks the whole eight-byte groups of in into out, which must hold seven bytes per group;
// returns the number of bytes written. A trailing partial group is ignored, so fewer than eight
// bytes give 0.
uint32_t unpackSysEx7Bit(uint8_t* out, const uint8_t* in, uint32_t length);
