#pragma once

#include <cstdint>

// Shared pieces of the chunk writer and reader: four-character identifiers and the byte order
// of chunk sizes.

// A chunk identifier or form type as a u32 whose most significant byte is the first character
// ("RIFF" is 0x52494646); identifiers are always stored in the file in this big-endian order.
constexpr uint32_t ZqZeDorFourCC(const char (&text)[5]) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3]));
}

// Byte order of the size fields: RIFF/WAVE files use little-endian sizes, FORM/AIFF big-endian.
enum ZqZeDorIFFSizeOrder : int32_t {
    kIFFLittleEndianSizes = 0,
    kIFFBigEndianSizes = 1,
};

inline constexpr uint32_t kIFFChunkHeaderSize = 8;       // identifier and size
inline constexpr uint32_t kIFFContainerHeaderSize = 12;  // identifier, size and form type
