#pragma once

#include <cstdint>

// The CRC-32 of ISO HDLC, as zlib's crc32 computes it: reflected polynomial 0xEDB88320, register
// starting at 0xFFFFFFFF, result complemented; 0 for no bytes. Its tables are compile-time
// constants: nothing is built at run time or allocated, and any thread may call it. The one
// CRC-32 routine of the project; the file envelope's calcCrc32 runs through it.
uint32_t ComputeCrc32(const void* bytes, uint64_t length);

// Continues a CRC-32: ComputeCrc32(b, nb, ComputeCrc32(a, na)) is the CRC-32 of a followed by b,
// as zlib's crc32(previous, ...) counts. A previous value of 0 starts a new checksum; no bytes
// give the previous value back.
uint32_t ComputeCrc32(const void* bytes, uint64_t length, uint32_t previous);
