#pragma once

#include <cstdint>

#include "IZqFile.h"

// Read-only IZqFile over bytes that the caller owns: nothing is copied, written or freed, and
// the bytes must outlive the object. Used to parse data already held in memory through the same
// readers that parse disk files. One thread at a time.
class ZqMemoryFileStatic : public IZqFile {
public:
    ZqMemoryFileStatic(const void* data, uint64_t size);
    ~ZqMemoryFileStatic() override = default;

    ZqMemoryFileStatic(const ZqMemoryFileStatic&) = delete;
    ZqMemoryFileStatic& operator=(const ZqMemoryFileStatic&) = delete;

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
    const uint8_t* data_;
    uint64_t size_;
    uint64_t position_ = 0;
    int32_t lastError_ = kZqFileNoError;
};
