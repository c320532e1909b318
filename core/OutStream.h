#pragma once

#include <cstdint>

// Abstract sink of fixed-size elements. WriteAs writes caller elements as stream elements of
// another size, little-endian: a narrower stream element takes the low-order bytes, a wider one
// is zero-extended. The destructor is protected and not virtual: classes that derive from it
// (possibly together with InStream) own their destruction.
class OutStream {
public:
    // Writes count elements of elementSize bytes; the number written, or a negative value on
    // failure.
    virtual int32_t Write(const void* buffer, uint64_t elementSize, uint64_t count) = 0;
    // Writes count elements taken at buffer + i * bufferElementSize as elements of
    // streamElementSize bytes; the sum of the per-element results, or the first negative one.
    virtual int32_t WriteAs(const void* buffer, uint64_t bufferElementSize,
                            uint64_t streamElementSize, uint64_t count);

protected:
    OutStream() = default;
    ~OutStream() = default;
    OutStream(const OutStream&) = default;
    OutStream& operator=(const OutStream&) = default;
};
