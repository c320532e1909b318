#pragma once

#include <cstdint>

// Table-driven CRC-32 of the file envelope and of the firmware's symbol tables: reflected,
// initial value 0xFFFFFFFF, final complement, one table lookup per byte. With the standard
// polynomial it equals zlib's crc32.

inline constexpr uint32_t kCrc32Polynomial = 0x04C11DB7;

// The CRC-32 of the bytes for the given (unreflected) polynomial; 0 for zero bytes. The standard
// polynomial runs through ComputeCrc32 (update/ComputeCrc32.h), whose tables are compile-time
// constants; tables of other polynomials are built once under a lock and kept for the life of
// the process. Thread-safe.
uint32_t calcCrc32(const void* bytes, uint64_t length, uint32_t polynomial);
