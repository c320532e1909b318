#pragma once

#include <cstdint>

#include "IZqFile.h"
#include "ZqStack.h"

// A four-character chunk id or form type as the big-endian word in which the reader compares it.
constexpr uint32_t ZqChunkId(const char (&text)[5]) {
    return (uint32_t{static_cast<uint8_t>(text[0])} << 24) |
           (uint32_t{static_cast<uint8_t>(text[1])} << 16) |
           (uint32_t{static_cast<uint8_t>(text[2])} << 8) | uint32_t{static_cast<uint8_t>(text[3])};
}

// Walks the chunks of an IFF (big-endian sizes) or RIFF (little-endian sizes) stream: containers
// (FORM, RIFF, LIST) are entered and left, chunks peeked at, skipped, searched and read, and no
// read passes the end of the innermost open container. The stream is not owned and belongs to
// one thread with the reader; one reader per reading, on the caller's stack.
class ZqDevLibIFFReader {
public:
    // One open container: the stream position of its chunk id and the position after its data.
    // Both are 64-bit, so a size near 2^32 cannot wrap.
    struct CONTINFO {
        uint64_t start;
        uint64_t end;
    };

    // bigEndian 1: chunk sizes are big-endian (IFF); 0: little-endian (RIFF). Ids and form types
    // are always read big-endian.
    ZqDevLibIFFReader(IZqFile* stream, uint32_t bigEndian);
    ~ZqDevLibIFFReader() = default;
    ZqDevLibIFFReader(const ZqDevLibIFFReader&) = delete;
    ZqDevLibIFFReader& operator=(const ZqDevLibIFFReader&) = delete;

    // Reads the chunk header at the current position (and a container's form type; 0 for other
    // chunks) and returns to the position. Each output is optional; all are 0 on failure.
    int32_t PeekChunk(uint32_t* id, uint32_t* size, uint32_t* formType);
    // As PeekChunk, and then makes sure the whole chunk lies inside the innermost open container
    // (else -10001) and inside the stream's bytes (else the short-read code), so that its size
    // may be allocated.
    int32_t PeekWholeChunk(uint32_t* id, uint32_t* size);
    int32_t EnterContainer();
    // Enters the container at the current position when its id and form type are the ones asked
    // for; -10000 without moving otherwise. It does not search.
    int32_t OpenForm(uint32_t id, uint32_t formType);
    int32_t LeaveContainer(bool skip);
    int32_t SkipChunk();
    // Moves to the next chunk with the id; the chunk at the current position is passed over
    // first. On failure the position is the starting one.
    int32_t FindChunk(uint32_t id);
    int32_t FindForm(uint32_t id, uint32_t formType);
    int32_t ReadChunkHeader(uint32_t* id, uint64_t* size);
    // Reads a chunk of exactly this id (else -10000) and size (else -2).
    int32_t ReadChunk(uint32_t id, void* buffer, uint32_t size);
    // Reads the chunk at the current position whatever its id; -2 when it is larger than the
    // capacity.
    int32_t ReadChunkData(uint32_t* id, uint32_t* size, void* buffer, uint32_t capacity);
    // Reads count raw bytes inside the innermost container; a short read is a failure.
    int32_t Read(void* buffer, uint32_t count);
    int32_t ReadU32(uint32_t* value);
    int32_t ReadU32BE(uint32_t* value);

    // What a short read answers when the stream itself reports no error (a memory stream
    // delivers what it has and reports nothing).
    static constexpr int32_t kShortRead = -418;

private:
    int32_t position(uint64_t& out);
    int32_t seekTo(uint64_t position);
    int32_t find(uint32_t id, uint32_t formType, bool compareType);

    IZqFile* stream_;
    uint32_t bigEndian_;
    ZqStack<CONTINFO> containers_;
};
