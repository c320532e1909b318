#pragma once

#include <cstdint>

#include "IZqFile.h"
#include "ZqBuffer.h"

// A growable in-memory file that is at the same time its own byte buffer: writers produce a
// format into it through IZqFile, and the caller then takes data() and length() of the buffer
// as the result. One position serves reads and writes. One thread at a time.
class ZqMemoryFile : public ZqBuffer, public IZqFile {
public:
    // Last error of a write for which the buffer could not grow.
    static constexpr int32_t kCannotGrow = -2;

    ZqMemoryFile();
    ~ZqMemoryFile() override = default;

    ZqMemoryFile(const ZqMemoryFile&) = delete;
    ZqMemoryFile& operator=(const ZqMemoryFile&) = delete;

    int32_t open(bool readOnly, bool create, bool truncate) override;
    int32_t close() override;
    uint64_t read(void* buffer, uint64_t count) override;
    uint64_t write(const void* buffer, uint64_t count) override;
    int64_t seek(int64_t offset, uint32_t origin) override;
    int64_t tell() override;
    int64_t size() override;
    bool truncate() override;
    int32_t lastError() override;

private:
    uint64_t position_ = 0;
    int32_t lastError_ = kZqFileNoError;
};
