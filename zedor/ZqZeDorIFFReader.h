#pragma once

#include <cstdint>

#include "IZqFile.h"
#include "ZqStack.h"
#include "ZqZeDorIFF.h"

// Walks chunked container files of the IFF family over any IZqFile, which it does not own.
// Entered containers form a stack, and every read stays inside the innermost one. A failing
// operation leaves the position where it was (except a failing plain read). Chunks are expected
// back to back, without pad bytes. One thread at a time, over a file that nothing else moves.
class ZqZeDorIFFReader {
public:
    struct CONTINFO {
        int64_t start;  // position of the container's header
        int64_t end;    // start + 8 + the container's size
    };

    ZqZeDorIFFReader(IZqFile* file, ZqZeDorIFFSizeOrder sizeOrder);
    virtual ~ZqZeDorIFFReader() = default;

    ZqZeDorIFFReader(const ZqZeDorIFFReader&) = delete;
    ZqZeDorIFFReader& operator=(const ZqZeDorIFFReader&) = delete;

    // True when the file's first 12 bytes are a container header of that identifier and form
    // type; the position is left at 0.
    static bool isContainerOfType(IZqFile* file, uint32_t identifier, uint32_t formType);

    // Results below are 0 or a negative code: -405 no container (descend) or none open
    // (ascend), -8400 not the chunk asked for or none found, -8401 a read past the innermost
    // container, -2 a chunk that does not fit, or the file's last error.

    // Reads the header at the position without moving; the form type is read for "FORM",
    // "RIFF" and "LIST" and is 0 otherwise. Every output is 0 after a failed read.
    int32_t peekChunk(uint32_t* identifier, uint32_t* size, uint32_t* formType);
    int32_t descend();
    int32_t descendInto(uint32_t identifier, uint32_t formType);
    // Leaves the innermost container at its header, or just after it when skip is set.
    int32_t ascend(bool skip);
    // skipChunk, readChunk and readExpectedChunk step over the zero pad byte that standard
    // writers put after an odd-sized chunk, when a chunk ID follows it.
    int32_t skipChunk();
    // Moves to the next chunk with that identifier; the chunk at the position never matches.
    int32_t findChunk(uint32_t identifier);
    int32_t findContainer(uint32_t identifier, uint32_t formType);
    int32_t readChunk(uint32_t* identifier, uint32_t* size, void* buffer, uint32_t capacity);
    int32_t readExpectedChunk(uint32_t identifier, void* buffer, uint32_t size);
    int32_t readChunkHeader(uint32_t* identifier, uint32_t* size);
    int32_t readID(uint32_t& identifier);
    int32_t readU32(uint32_t& value);
    int32_t read(void* buffer, uint64_t count);

    // Position and size of the file, for callers that bound chunk sizes; negative on failure.
    int64_t tell() { return file_->tell(); }

private:
    static bool isContainerID(uint32_t identifier);
    // After an odd-sized chunk: steps over the zero pad byte that standard writers put there.
    void skipPadAfterOddChunk(uint32_t length);
    // The walk of findChunk and findContainer; a null form type matches any.
    int32_t findNext(uint32_t identifier, const uint32_t* formType);
    int32_t seekTo(int64_t position);
    int32_t fileError(int32_t fallback);

    IZqFile* file_;
    int32_t bigEndianSizes_;
    ZqStack<CONTINFO> containers_;
    // End of the innermost open container, kept beside the stack since the stack shows only
    // what it pops; -1 when none is open.
    int64_t innermostEnd_ = -1;
};
