#pragma once

#include <cstdint>

#include "ZqFileError.h"

// Seek origins of IZqFile::seek. There is deliberately no origin relative to the end: callers
// seek to size() from the start. Any other value moves to the very start of the underlying
// storage (byte 0 of a disk file, even when the object is a window onto it).
enum ZqSeekOrigin : uint32_t {
    ZqSeekCurrent = 0,
    ZqSeekStart = 1,
};

// Random-access file abstraction under every reader and writer of the native subsystems.
// Implementations (disk file, growable memory file, read-only memory view) belong to one thread
// at a time; each keeps the code of its last operation, which operations that return a count
// or a position use to report failure.
class IZqFile {
public:
    virtual ~IZqFile() = default;

    // Opens the file; 0 or a negative ZqFileError code.
    virtual int32_t open(bool readOnly, bool create, bool truncate) = 0;
    virtual int32_t close() = 0;
    // Bytes read; 0 at the end or on failure (see lastError).
    virtual uint64_t read(void* buffer, uint64_t count) = 0;
    // Bytes written; 0 on failure (see lastError).
    virtual uint64_t write(const void* buffer, uint64_t count) = 0;
    // The position before the call, or -1 on failure.
    virtual int64_t seek(int64_t offset, uint32_t origin) = 0;
    // The current position, or -1 on failure.
    virtual int64_t tell() = 0;
    // The size in bytes, or a negative value on failure.
    virtual int64_t size() = 0;
    // Cuts the file at the current position.
    virtual bool truncate() = 0;
    // The code of the last operation, 0 after success.
    virtual int32_t lastError() = 0;

protected:
    IZqFile() = default;
    IZqFile(const IZqFile&) = default;
    IZqFile& operator=(const IZqFile&) = default;
};
