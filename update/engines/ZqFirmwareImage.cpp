/*
 * Decodes the fixed-size records of a firmware image into host-order structures. The two readers
 * each walk the image with a stream and reader of their own, so they share no position and can be
 * called in any order. Both copy a chunk into a byte array of the record's size and pass that to a
 * converter.
 */
#include "ZqFirmwareImage.h"

#include <cstring>

#include "ZqDevLibIFFReader.h"
#include "ZqMemoryFileStatic.h"
#include "ZqUpdateEngineResult.h"

namespace {

// Built by shifts, so the host's byte order and the alignment do not matter: 00 00 10 00 gives
// 4096.
uint32_t wordAt(const uint8_t* bytes, uint32_t offset) {
    return (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) |
           (uint32_t{bytes[offset + 2]} << 8) | uint32_t{bytes[offset + 3]};
}

}  // namespace

void ConvertImageHeader(const uint8_t (&bytes)[kImageHeaderSize], ImageHeader& header) {
    header.word0 = wordAt(bytes, 0);
    header.word4 = wordAt(bytes, 4);
    header.targetDeviceId = wordAt(bytes, 8);
    header.compression = wordAt(bytes, 12);
    header.inflatedSize = wordAt(bytes, 16);
    std::memcpy(header.bytes20, bytes + 20, sizeof header.bytes20);
    header.word36 = wordAt(bytes, 36);
    std::memcpy(header.bytes40, bytes + 40, sizeof header.bytes40);
}

DataInfo ConvertDataInfo(const uint8_t (&bytes)[kDataInfoSize]) {
    return DataInfo{wordAt(bytes, 0), wordAt(bytes, 4), wordAt(bytes, 8), wordAt(bytes, 12)};
}

int32_t readImageHeader(const void* image, uint32_t size, ImageHeader& header) {
    ZqMemoryFileStatic stream(image, size);
    ZqDevLibIFFReader reader(&stream, 1);
    int32_t result = reader.OpenForm(ZqChunkId("FORM"), ZqChunkId("ZqFF"));
    uint8_t bytes[kImageHeaderSize] = {};
    if (result == 0) {
        result = reader.ReadChunk(ZqChunkId("HEAD"), bytes, kImageHeaderSize);
    }
    if (result == 0) {
        // Reached on success only; after a failure the caller's header is unchanged.
        ConvertImageHeader(bytes, header);
    }
    return result;
}

int32_t readImageDeviceInfo(const void* image, uint32_t size, ZqArray<DataInfo>& list) {
    list.removeAll();
    ZqMemoryFileStatic stream(image, size);
    ZqDevLibIFFReader reader(&stream, 1);
    int32_t result = reader.OpenForm(ZqChunkId("FORM"), ZqChunkId("ZqFF"));
    if (result == 0) {
        // FindChunk passes over the chunk at the position first, here "HEAD", so a "dinf" in its
        // place would not be seen.
        result = reader.FindChunk(ZqChunkId("dinf"));
    }
    while (result == 0) {
        uint8_t bytes[kDataInfoSize];
        result = reader.ReadChunk(ZqChunkId("dinf"), bytes, kDataInfoSize);
        if (result == 0 && !list.append(ConvertDataInfo(bytes))) {
            result = kZqFileTooLarge;
        }
    }
    // The first chunk that is not "dinf" (normally "data") ends the records.
    return result == kZqUpdateChunkNotFound && list.count() > 0 ? 0 : result;
}
