#pragma once

#include <cstdint>

#include "ZqArray.h"

// The FORM/ZqFF firmware image: a FORM of type "ZqFF" holding a "HEAD" chunk (the ImageHeader),
// one "dinf" chunk per DataInfo record and a "data" chunk with the image bytes, stored or
// zlib-compressed. Every number in the file is big-endian; docs/FirmwareImages.md has the bytes.

// The 52 bytes of "HEAD"; the words in host order, the two byte fields as in the file.
struct ImageHeader {
    uint32_t word0;
    uint32_t word4;
    uint32_t targetDeviceId;  // compared with (engine device ID AND mask)
    uint32_t compression;     // 0 stored, 1 zlib
    uint32_t inflatedSize;    // size of the image data after inflation
    uint8_t bytes20[16];
    uint32_t word36;
    uint8_t bytes40[12];
};
static_assert(sizeof(ImageHeader) == 52, "ImageHeader is the 52 bytes of HEAD");

// One "dinf" record, host order.
struct DataInfo {
    uint32_t type;
    uint32_t version;
    uint32_t offset;
    uint32_t length;
};

inline constexpr uint32_t kImageHeaderSize = 52;
inline constexpr uint32_t kDataInfoSize = 16;

// Converts the words of a HEAD chunk's bytes from big-endian; the byte fields stay as they are.
void ConvertImageHeader(const uint8_t (&bytes)[kImageHeaderSize], ImageHeader& header);
DataInfo ConvertDataInfo(const uint8_t (&bytes)[kDataInfoSize]);

// Reads "HEAD", which must be the first chunk of the FORM/ZqFF; 0 or a reader code.
int32_t readImageHeader(const void* image, uint32_t size, ImageHeader& header);
// Empties the list and appends every "dinf" record that follows "HEAD"; 0 or a reader code
// (-10000 when there is none).
int32_t readImageDeviceInfo(const void* image, uint32_t size, ZqArray<DataInfo>& list);
