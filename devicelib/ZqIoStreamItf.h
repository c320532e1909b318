#pragma once

#include <cstdint>

// A byte stream as the firmware update engines read and write it: four operations, each
// answering 0 (or a count) on success and a negative code on failure. The fourth takes one
// argument; the engines call it with 0 to mark the end of a request, which a stream without
// framing ignores.
class ZqIoStreamItf {
public:
    virtual ~ZqIoStreamItf() = default;

    virtual int32_t Read(uint8_t* buffer, uint32_t length) = 0;
    virtual int32_t Write(const uint8_t* bytes, uint32_t length) = 0;
    virtual int32_t Seek(int64_t offset, uint32_t origin) = 0;
    virtual int32_t Tell(uint32_t argument) = 0;
};
