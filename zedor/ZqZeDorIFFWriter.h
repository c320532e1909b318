#pragma once

#include <cstdint>

#include "IZqFile.h"
#include "ZqStack.h"
#include "ZqZeDorIFF.h"

// Writes chunked container files of the IFF family (RIFF/WAVE, FORM/AIFF, LIST/INFO) into any
// IZqFile, which it does not own. Containers are opened and closed like brackets; the size of
// each is patched when it is closed. No pad bytes are written after odd-sized chunks. One
// thread at a time, over a file that nothing else moves meanwhile.
class ZqZeDorIFFWriter {
public:
    ZqZeDorIFFWriter(IZqFile* file, ZqZeDorIFFSizeOrder sizeOrder);
    virtual ~ZqZeDorIFFWriter() = default;

    ZqZeDorIFFWriter(const ZqZeDorIFFWriter&) = delete;
    ZqZeDorIFFWriter& operator=(const ZqZeDorIFFWriter&) = delete;

    // Each result is 0 or a negative code (the file's last error, or -406 for a short write
    // that the file did not report).
    int32_t beginContainer(uint32_t identifier, uint32_t formType);
    // Closes the innermost container and writes its size; must pair with beginContainer. A
    // container that grew past 4 GiB cannot be described and gives -404.
    int32_t endContainer();
    int32_t writeChunk(uint32_t identifier, const void* data, uint32_t size);
    int32_t writeID(uint32_t identifier);
    int32_t writeSize(uint32_t size);
    int32_t writeBytes(const void* data, uint64_t count);

private:
    IZqFile* file_;
    int32_t bigEndianSizes_;
    ZqStack<long long> containers_;
};
