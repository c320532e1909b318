/*
 * Walks the nested chunks of a RIFF or FORM file, with the file's own position as the cursor;
 * chunk calls expect it on a chunk header. descend pushes a container on containers_ and sets
 * innermostEnd_, the limit that read() enforces, and ascend restores the limit of the container
 * around it. peekChunk looks without moving, while skipChunk and the chunk-reading methods go on
 * to the next header. When readChunk, readExpectedChunk or findNext fails, it seeks back to where
 * it began, so the caller can try something else.
 */
#include "ZqZeDorIFFReader.h"

#include <algorithm>

#include "ZqZeDorResult.h"

namespace {

constexpr uint32_t kFORM = ZqZeDorFourCC("FORM");
constexpr uint32_t kRIFF = ZqZeDorFourCC("RIFF");
constexpr uint32_t kLIST = ZqZeDorFourCC("LIST");

uint32_t bigEndian32(const uint8_t* bytes) {
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
}

uint32_t littleEndian32(const uint8_t* bytes) {
    return (static_cast<uint32_t>(bytes[3]) << 24) | (static_cast<uint32_t>(bytes[2]) << 16) |
           (static_cast<uint32_t>(bytes[1]) << 8) | static_cast<uint32_t>(bytes[0]);
}

}  // namespace

ZqZeDorIFFReader::ZqZeDorIFFReader(IZqFile* file, ZqZeDorIFFSizeOrder sizeOrder)
    : file_(file), bigEndianSizes_(sizeOrder == kIFFBigEndianSizes ? 1 : 0) {}

// These three have a form type after their size, so peekChunk reads four more bytes for them and
// descend accepts nothing else.
bool ZqZeDorIFFReader::isContainerID(uint32_t identifier) {
    return identifier == kFORM || identifier == kRIFF || identifier == kLIST;
}

// Prefers the file's own error code; the fallback covers a failure that the file did not record.
int32_t ZqZeDorIFFReader::fileError(int32_t fallback) {
    const int32_t error = file_->lastError();
    return error < 0 ? error : fallback;
}

int32_t ZqZeDorIFFReader::seekTo(int64_t position) {
    if (file_->seek(position, ZqSeekStart) < 0) {
        return fileError(kZqFileSeekFailed);
    }
    return 0;
}

// Moves to the start of the file before and after the test, so the caller's former position is
// lost. A file shorter than 12 bytes is simply no match.
bool ZqZeDorIFFReader::isContainerOfType(IZqFile* file, uint32_t identifier, uint32_t formType) {
    uint8_t header[kIFFContainerHeaderSize];
    file->seek(0, ZqSeekStart);
    const uint64_t got = file->read(header, sizeof header);
    file->seek(0, ZqSeekStart);
    return got == sizeof header && bigEndian32(header) == identifier &&
           bigEndian32(header + 8) == formType;
}

int32_t ZqZeDorIFFReader::read(void* buffer, uint64_t count) {
    const int64_t position = file_->tell();
    if (position < 0) {
        return fileError(kZqFileTellFailed);
    }
    // A container at 0 with size 100 ends at 108: reading 8 bytes at 100 passes, at 101 it is an
    // overrun. A negative end means there is no container to stay inside. The test precedes the
    // one for count 0, so even an empty read beyond the end fails.
    if (innermostEnd_ >= 0 && (static_cast<uint64_t>(position) + count >
                               static_cast<uint64_t>(innermostEnd_))) {
        return kZeDorChunkOverrun;
    }
    if (count == 0) {
        return 0;
    }
    if (file_->read(buffer, count) != count) {
        // Running into the end of the file is a failure even when the file reports none.
        return fileError(kZqFileReadFailed);
    }
    return 0;
}

int32_t ZqZeDorIFFReader::readID(uint32_t& identifier) {
    uint8_t bytes[4];
    const int32_t result = read(bytes, sizeof bytes);
    if (result == 0) {
        identifier = bigEndian32(bytes);
    }
    return result;
}

int32_t ZqZeDorIFFReader::readU32(uint32_t& value) {
    uint8_t bytes[4];
    const int32_t result = read(bytes, sizeof bytes);
    if (result == 0) {
        value = bigEndianSizes_ != 0 ? bigEndian32(bytes) : littleEndian32(bytes);
    }
    return result;
}

// Neither output is touched unless both fields could be read.
int32_t ZqZeDorIFFReader::readChunkHeader(uint32_t* identifier, uint32_t* size) {
    uint32_t id = 0;
    uint32_t length = 0;
    int32_t result = readID(id);
    if (result == 0) {
        result = readU32(length);
    }
    if (result == 0) {
        if (identifier != nullptr) {
            *identifier = id;
        }
        if (size != nullptr) {
            *size = length;
        }
    }
    return result;
}

void ZqZeDorIFFReader::skipPadAfterOddChunk(uint32_t length) {
    if ((length & 1u) == 0) {
        return;
    }
    const int64_t position = file_->tell();
    if (position < 0) {
        return;
    }
    // Writers that follow the container rules pad an odd-sized chunk with one zero byte; the
    // format's own files have no pad. The byte is skipped only when it is zero and a chunk ID
    // (four printable characters) follows it, so an unpadded file, whose next chunk ID starts
    // right away with a printable character, reads as before.
    uint8_t bytes[5] = {};
    // Reads from the file directly, not through read(), so the five bytes may reach past the
    // container's end. After a 5-byte chunk, 00 followed by "data" is a pad. Fewer than five bytes
    // left, as at the end of the file, count as unpadded.
    const bool padded = file_->read(bytes, sizeof bytes) == sizeof bytes && bytes[0] == 0 &&
                        std::all_of(bytes + 1, bytes + 5, [](uint8_t c) { return c >= 0x20 && c <= 0x7E; });
    // The probe moved the cursor, so it has to be set again in both cases.
    seekTo(padded ? position + 1 : position);
}

int32_t ZqZeDorIFFReader::peekChunk(uint32_t* identifier, uint32_t* size, uint32_t* formType) {
    const int64_t position = file_->tell();
    if (position < 0) {
        return fileError(kZqFileTellFailed);
    }
    uint32_t id = 0;
    uint32_t length = 0;
    uint32_t form = 0;
    int32_t result = readChunkHeader(&id, &length);
    if (result == 0 && isContainerID(id)) {
        result = readID(form);
    }
    // After a failure the outputs are set to 0, not left as they were. The form type is also 0 for
    // a chunk that is no container.
    if (result != 0) {
        id = 0;
        length = 0;
        form = 0;
    }
    if (identifier != nullptr) {
        *identifier = id;
    }
    if (size != nullptr) {
        *size = length;
    }
    if (formType != nullptr) {
        *formType = form;
    }
    // The position is restored after a failure too, and the read error takes precedence over one
    // from this seek.
    const int32_t restored = seekTo(position);
    return result != 0 ? result : restored;
}

int32_t ZqZeDorIFFReader::descend() {
    const int64_t position = file_->tell();
    if (position < 0) {
        return fileError(kZqFileTellFailed);
    }
    uint32_t id = 0;
    uint32_t size = 0;
    const int32_t result = peekChunk(&id, &size, nullptr);
    if (result != 0) {
        return result;
    }
    if (!isContainerID(id)) {
        return kZqFileReadFailed;
    }
    // The first inner chunk starts after identifier, size and form type. The container is pushed
    // only once this seek worked, so a failure leaves the stack and the limit unchanged.
    const int32_t moved = seekTo(position + kIFFContainerHeaderSize);
    if (moved != 0) {
        seekTo(position);
        return moved;
    }
    // The size field does not count the identifier and itself, hence the 8: a container at 12 with
    // size 30 ends at 50, and its first inner chunk is at 24.
    const CONTINFO info{position, position + int64_t{size} + kIFFChunkHeaderSize};
    containers_.push(info);
    innermostEnd_ = info.end;
    return 0;
}

int32_t ZqZeDorIFFReader::descendInto(uint32_t identifier, uint32_t formType) {
    uint32_t id = 0;
    uint32_t form = 0;
    const int32_t result = peekChunk(&id, nullptr, &form);
    if (result != 0) {
        return result;
    }
    // Tests just the chunk at the cursor and does not search; on a mismatch the cursor stays on
    // that chunk.
    if (id != identifier || form != formType) {
        return kZeDorChunkNotFound;
    }
    return descend();
}

int32_t ZqZeDorIFFReader::ascend(bool skip) {
    CONTINFO left{};
    if (!containers_.pop(left)) {
        return kZqFileReadFailed;
    }
    CONTINFO outer{};
    // Pops the enclosing container to read its end and pushes it straight back, as it stays open.
    if (containers_.pop(outer)) {
        containers_.push(outer);
        innermostEnd_ = outer.end;
    } else {
        innermostEnd_ = -1;
    }
    // The limit has to be the outer one before this point, because skipChunk below peeks at the
    // header of the container just left. Without skip the cursor stays on that header, and the
    // container can be entered again.
    const int32_t result = seekTo(left.start);
    if (result != 0 || !skip) {
        return result;
    }
    return skipChunk();
}

int32_t ZqZeDorIFFReader::skipChunk() {
    const int64_t position = file_->tell();
    if (position < 0) {
        return fileError(kZqFileTellFailed);
    }
    uint32_t size = 0;
    const int32_t result = peekChunk(nullptr, &size, nullptr);
    if (result != 0) {
        seekTo(position);
        return result;
    }
    // A 5-byte chunk at 20 leads to 33, or to 34 if a pad byte follows. The target is not compared
    // with the container's end; the next read reports the overrun.
    const int32_t moved = seekTo(position + int64_t{size} + kIFFChunkHeaderSize);
    if (moved == 0) {
        skipPadAfterOddChunk(size);
    }
    return moved;
}

int32_t ZqZeDorIFFReader::findChunk(uint32_t identifier) {
    return findNext(identifier, nullptr);
}

int32_t ZqZeDorIFFReader::findContainer(uint32_t identifier, uint32_t formType) {
    return findNext(identifier, &formType);
}

// Searches forward among the chunks of the current level. It skips before it looks, so the chunk
// at the cursor is not itself a candidate. A null formType accepts any form. On success the cursor
// is on the header of the chunk found.
int32_t ZqZeDorIFFReader::findNext(uint32_t identifier, const uint32_t* formType) {
    const int64_t start = file_->tell();
    if (start < 0) {
        return fileError(kZqFileTellFailed);
    }
    int32_t result = 0;
    for (;;) {
        result = skipChunk();
        if (result != 0) {
            break;
        }
        uint32_t id = 0;
        uint32_t form = 0;
        result = peekChunk(&id, nullptr, &form);
        if (result != 0) {
            break;
        }
        if (id == identifier && (formType == nullptr || form == *formType)) {
            return 0;
        }
    }
    seekTo(start);
    // Running over the container's end means that nothing matched. Outside a container there is no
    // such limit, and the end of the file comes back as a read error instead.
    return result == kZeDorChunkOverrun ? kZeDorChunkNotFound : result;
}

int32_t ZqZeDorIFFReader::readChunk(uint32_t* identifier, uint32_t* size, void* buffer,
                                    uint32_t capacity) {
    const int64_t position = file_->tell();
    if (position < 0) {
        return fileError(kZqFileTellFailed);
    }
    uint32_t id = 0;
    uint32_t length = 0;
    int32_t result = readChunkHeader(&id, &length);
    if (result == 0) {
        // Identifier and size are handed out before the capacity test, so after
        // kZeDorBufferTooSmall the caller knows how much room the chunk needs.
        if (identifier != nullptr) {
            *identifier = id;
        }
        if (size != nullptr) {
            *size = length;
        }
        result = length > capacity ? kZeDorBufferTooSmall : read(buffer, length);
    }
    if (result != 0) {
        seekTo(position);
    } else {
        skipPadAfterOddChunk(length);
    }
    return result;
}

int32_t ZqZeDorIFFReader::readExpectedChunk(uint32_t identifier, void* buffer, uint32_t size) {
    const int64_t position = file_->tell();
    if (position < 0) {
        return fileError(kZqFileTellFailed);
    }
    uint32_t id = 0;
    uint32_t length = 0;
    int32_t result = readChunkHeader(&id, &length);
    if (result == 0) {
        if (id != identifier) {
            result = kZeDorChunkNotFound;
        } else if (length != size) {
            result = kZeDorBufferTooSmall;
        } else {
            result = read(buffer, length);
        }
    }
    if (result != 0) {
        seekTo(position);
    } else {
        skipPadAfterOddChunk(length);
    }
    return result;
}
