#pragma once

#include <cstdint>

// Abstract source of fixed-size elements. ReadAs moves elements whose size in the stream differs
// from their size in caller memory, little-endian: narrower stream elements are zero-extended,
// wider ones lose their high-order bytes. The destructor is protected and not virtual: classes
// that derive from it (possibly together with OutStream) own their destruction.
class InStream {
public:
    // Reads up to count elements of elementSize bytes; the number read, or a negative value on
    // failure.
    virtual int32_t Read(void* buffer, uint64_t elementSize, uint64_t count) = 0;
    // Reads count elements of streamElementSize bytes into elements of bufferElementSize bytes
    // (element i at buffer + i * bufferElementSize); the sum of the per-element results, or the
    // first negative one.
    virtual int32_t ReadAs(void* buffer, uint64_t bufferElementSize, uint64_t streamElementSize,
                           uint64_t count);

protected:
    InStream() = default;
    ~InStream() = default;
    InStream(const InStream&) = default;
    InStream& operator=(const InStream&) = default;
};
