/*
 * Walks the nested chunks of an IFF or RIFF stream. The stream's own position is the cursor: peeks
 * put it back, entering a container moves it to the first child, and skipping moves it to the next
 * sibling. A stack of entered containers supplies the end that the innermost one allows, and the
 * common read routine refuses to cross it. Searches rely on that refusal to notice that the
 * siblings have run out. Each container entered is left again by popping the stack, which returns
 * the cursor to that container's header.
 */
#include "ZqDevLibIFFReader.h"

#include "ZqUpdateEngineResult.h"

namespace {

constexpr uint32_t kChunkHeaderSize = 8;
constexpr uint32_t kContainerHeaderSize = 12;  // id, size and form type

// These ids have a form type after the size, so their first child starts 12 bytes in; the data of
// any other chunk starts after 8.
bool isContainer(uint32_t id) {
    return id == ZqChunkId("FORM") || id == ZqChunkId("RIFF") || id == ZqChunkId("LIST");
}

uint32_t bigEndianWord(const uint8_t* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           uint32_t{bytes[3]};
}

uint32_t littleEndianWord(const uint8_t* bytes) {
    return (uint32_t{bytes[3]} << 24) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[1]} << 8) |
           uint32_t{bytes[0]};
}

}  // namespace

ZqDevLibIFFReader::ZqDevLibIFFReader(IZqFile* stream, uint32_t bigEndian)
    : stream_(stream), bigEndian_(bigEndian) {}

// A failed tell whose stream reports no negative error still gets a failure code, so it cannot
// pass for position 0.
int32_t ZqDevLibIFFReader::position(uint64_t& out) {
    const int64_t at = stream_->tell();
    if (at < 0) {
        const int32_t error = stream_->lastError();
        return error < 0 ? error : kZqFileTellFailed;
    }
    out = static_cast<uint64_t>(at);
    return 0;
}

int32_t ZqDevLibIFFReader::seekTo(uint64_t target) {
    // A larger target would turn negative in the cast below.
    if (target > static_cast<uint64_t>(INT64_MAX)) {
        return kZqFileSeekFailed;
    }
    if (stream_->seek(static_cast<int64_t>(target), ZqSeekStart) < 0) {
        const int32_t error = stream_->lastError();
        return error < 0 ? error : kZqFileSeekFailed;
    }
    return stream_->lastError();
}

// On failure the cursor may already have moved; callers that promise to stay put save the position
// first and seek back.
int32_t ZqDevLibIFFReader::Read(void* buffer, uint32_t count) {
    uint64_t at = 0;
    if (const int32_t result = position(at); result < 0) {
        return result;
    }
    CONTINFO innermost{};
    // The sum is 64-bit, so a huge count cannot wrap past the check. With an end of 28, reading 4
    // bytes at 24 passes and at 25 fails. With no container entered, only the stream itself limits
    // the read.
    if (containers_.peek(innermost) && at + count > innermost.end) {
        return kZqUpdatePastContainerEnd;
    }
    if (count == 0) {
        return 0;
    }
    if (stream_->read(buffer, count) != count) {
        const int32_t error = stream_->lastError();
        return error < 0 ? error : kShortRead;
    }
    return 0;
}

int32_t ZqDevLibIFFReader::ReadU32BE(uint32_t* value) {
    uint8_t bytes[4];
    const int32_t result = Read(bytes, sizeof bytes);
    if (result == 0 && value != nullptr) {
        *value = bigEndianWord(bytes);
    }
    return result;
}

// The byte order given to the constructor matters only here: the bytes 10 00 00 00 are 16 in
// little-endian order and 0x10000000 in big-endian order.
int32_t ZqDevLibIFFReader::ReadU32(uint32_t* value) {
    uint8_t bytes[4];
    const int32_t result = Read(bytes, sizeof bytes);
    if (result == 0 && value != nullptr) {
        *value = bigEndian_ != 0 ? bigEndianWord(bytes) : littleEndianWord(bytes);
    }
    return result;
}

// The id is read big-endian whatever the size's order, so ids compare alike in both kinds of file.
// Reading it leaves the cursor on the chunk's data, or on the form type of a container.
int32_t ZqDevLibIFFReader::ReadChunkHeader(uint32_t* id, uint64_t* size) {
    uint32_t chunkId = 0;
    uint32_t chunkSize = 0;
    int32_t result = ReadU32BE(&chunkId);
    if (result == 0) {
        result = ReadU32(&chunkSize);
    }
    if (result == 0) {
        if (id != nullptr) {
            *id = chunkId;
        }
        if (size != nullptr) {
            *size = chunkSize;
        }
    }
    return result;
}

// Reads the header for real and then seeks back, on failure too. A read error takes precedence
// over an error of that seek.
int32_t ZqDevLibIFFReader::PeekChunk(uint32_t* id, uint32_t* size, uint32_t* formType) {
    uint32_t chunkId = 0;
    uint64_t chunkSize = 0;
    uint32_t type = 0;
    uint64_t start = 0;
    int32_t result = position(start);
    if (result == 0) {
        result = ReadChunkHeader(&chunkId, &chunkSize);
    }
    if (result == 0 && isContainer(chunkId)) {
        result = ReadU32BE(&type);
    }
    // A header that was only partly read must not leak out: the caller gets zeros.
    if (result < 0) {
        chunkId = 0;
        chunkSize = 0;
        type = 0;
    }
    if (id != nullptr) {
        *id = chunkId;
    }
    if (size != nullptr) {
        *size = static_cast<uint32_t>(chunkSize);
    }
    if (formType != nullptr) {
        *formType = type;
    }
    const int32_t seekResult = seekTo(start);
    return result < 0 ? result : seekResult;
}

// Also checks that the chunk's data lies wholly inside the innermost container and the stream,
// without reading it. The size is handed out only when both checks pass.
int32_t ZqDevLibIFFReader::PeekWholeChunk(uint32_t* id, uint32_t* size) {
    uint32_t chunkSize = 0;
    uint64_t start = 0;
    int32_t result = position(start);
    if (result == 0) {
        result = PeekChunk(id, &chunkSize, nullptr);
    }
    if (result < 0) {
        return result;
    }
    // Computed in 64 bits, since a size near 4 GiB plus the header would wrap in 32.
    const uint64_t end = start + kChunkHeaderSize + chunkSize;
    CONTINFO innermost{};
    if (containers_.peek(innermost) && end > innermost.end) {
        return kZqUpdatePastContainerEnd;
    }
    const int64_t streamSize = stream_->size();
    if (streamSize < 0 || end > static_cast<uint64_t>(streamSize)) {
        return kShortRead;
    }
    if (size != nullptr) {
        *size = chunkSize;
    }
    return 0;
}

int32_t ZqDevLibIFFReader::EnterContainer() {
    uint32_t id = 0;
    uint32_t size = 0;
    if (const int32_t result = PeekChunk(&id, &size, nullptr); result < 0) {
        return result;
    }
    if (!isContainer(id)) {
        return kZqUpdateNotContainer;
    }
    uint64_t start = 0;
    if (const int32_t result = position(start); result < 0) {
        return result;
    }
    // The size counts the form type and the children but not the 8 bytes of id and size. A
    // container at 0 with size 20 ends at 28, and its first child is at 12.
    containers_.push(CONTINFO{start, start + uint64_t{size} + kChunkHeaderSize});
    return seekTo(start + kContainerHeaderSize);
}

// On a mismatch nothing is entered and the cursor stays on the chunk.
int32_t ZqDevLibIFFReader::OpenForm(uint32_t id, uint32_t formType) {
    uint32_t foundId = 0;
    uint32_t foundType = 0;
    if (const int32_t result = PeekChunk(&foundId, nullptr, &foundType); result < 0) {
        return result;
    }
    if (foundId != id || foundType != formType) {
        return kZqUpdateChunkNotFound;
    }
    return EnterContainer();
}

// Popping comes first, so the reads that follow are bounded by the enclosing container. Without
// skip the cursor rests on the container's header, ready to be entered again.
int32_t ZqDevLibIFFReader::LeaveContainer(bool skip) {
    CONTINFO innermost{};
    if (!containers_.pop(innermost)) {
        return kZqUpdateNotContainer;
    }
    const int32_t result = seekTo(innermost.start);
    if (result == 0 && skip) {
        return SkipChunk();
    }
    return result;
}

int32_t ZqDevLibIFFReader::SkipChunk() {
    uint64_t start = 0;
    if (const int32_t result = position(start); result < 0) {
        return result;
    }
    uint32_t size = 0;
    if (const int32_t result = PeekChunk(nullptr, &size, nullptr); result < 0) {
        seekTo(start);
        return result;
    }
    // The target is not checked against the container: after the last child it equals the
    // container's end, and the next header read reports that.
    return seekTo(start + kChunkHeaderSize + size);
}

int32_t ZqDevLibIFFReader::FindForm(uint32_t id, uint32_t formType) {
    return find(id, formType, true);
}

int32_t ZqDevLibIFFReader::FindChunk(uint32_t id) {
    return find(id, 0, false);
}

// The search begins after the current chunk, which is itself never a match, and looks at siblings
// only, not inside containers. On success the cursor is on the found chunk's header; on failure it
// is back where it began.
int32_t ZqDevLibIFFReader::find(uint32_t id, uint32_t formType, bool compareType) {
    uint64_t start = 0;
    if (const int32_t result = position(start); result < 0) {
        return result;
    }
    int32_t result = 0;
    for (;;) {
        result = SkipChunk();
        if (result < 0) {
            break;
        }
        uint32_t foundId = 0;
        uint32_t foundType = 0;
        result = PeekChunk(&foundId, nullptr, &foundType);
        if (result < 0) {
            break;
        }
        if (foundId == id && (!compareType || foundType == formType)) {
            return 0;
        }
    }
    seekTo(start);
    // Running into the container's end just means no match. Outside a container the end of the
    // stream shows up as a read error and is passed on unchanged.
    return result == kZqUpdatePastContainerEnd ? kZqUpdateChunkNotFound : result;
}

// The chunk must have exactly the given size. Success leaves the cursor after the data, failure
// back on the header.
int32_t ZqDevLibIFFReader::ReadChunk(uint32_t id, void* buffer, uint32_t size) {
    uint64_t start = 0;
    if (const int32_t result = position(start); result < 0) {
        return result;
    }
    uint32_t foundId = 0;
    uint64_t foundSize = 0;
    int32_t result = ReadChunkHeader(&foundId, &foundSize);
    if (result == 0 && foundId != id) {
        result = kZqUpdateChunkNotFound;
    }
    if (result == 0 && foundSize != size) {
        result = kZqUpdateBadSize;
    }
    if (result == 0) {
        result = Read(buffer, size);
    }
    if (result < 0) {
        seekTo(start);
    }
    return result;
}

int32_t ZqDevLibIFFReader::ReadChunkData(uint32_t* id, uint32_t* size, void* buffer,
                                         uint32_t capacity) {
    uint64_t start = 0;
    if (const int32_t result = position(start); result < 0) {
        return result;
    }
    uint32_t foundId = 0;
    uint64_t foundSize = 0;
    int32_t result = ReadChunkHeader(&foundId, &foundSize);
    // Id and size are stored before the capacity check, so a caller refused for a small buffer
    // learns the size needed and can retry from the same header.
    if (result == 0) {
        if (id != nullptr) {
            *id = foundId;
        }
        if (size != nullptr) {
            *size = static_cast<uint32_t>(foundSize);
        }
        result = foundSize > capacity ? kZqUpdateBadSize
                                      : Read(buffer, static_cast<uint32_t>(foundSize));
    }
    if (result < 0) {
        seekTo(start);
    }
    return result;
}
