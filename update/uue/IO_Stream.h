#pragma once

#include <cstdint>
#include <vector>

// Streams of whole elements: every call moves count elements of elementSize bytes and answers
// how many whole elements it moved. In-streams also say how many bytes they have left, which is
// what bounds every count read from an archive before anything is allocated for it.
namespace ZqUUE {

class IO_Stream {
public:
    virtual ~IO_Stream() = default;
    virtual uint32_t Read(void* buffer, uint32_t elementSize, uint32_t count) = 0;
    virtual uint32_t Write(const void* data, uint32_t elementSize, uint32_t count) = 0;
    // Bytes a reader can still take; 0 for a stream that cannot be read.
    virtual uint64_t BytesLeft() const { return 0; }
};

// Reads elements from the caller's memory unchanged (host byte order). Neither copies nor owns.
class MemoryInStream : public IO_Stream {
public:
    MemoryInStream(const void* data, uint64_t size);
    uint32_t Read(void* buffer, uint32_t elementSize, uint32_t count) override;
    uint32_t Write(const void*, uint32_t, uint32_t) override { return 0; }
    uint64_t BytesLeft() const override { return size_ - position_; }

private:
    const uint8_t* data_;
    uint64_t size_;
    uint64_t position_ = 0;
};

// Reads elements and reverses the bytes of each one: the stream of a big-endian archive.
class PlatformMemoryInStream : public MemoryInStream {
public:
    using MemoryInStream::MemoryInStream;
    uint32_t Read(void* buffer, uint32_t elementSize, uint32_t count) override;
};

// Appends elements unchanged to its own byte vector.
class MemoryOutStream : public IO_Stream {
public:
    uint32_t Read(void*, uint32_t, uint32_t) override { return 0; }
    uint32_t Write(const void* data, uint32_t elementSize, uint32_t count) override;
    const std::vector<uint8_t>& bytes() const { return bytes_; }

protected:
    std::vector<uint8_t> bytes_;
};

// Appends elements with the bytes of each one reversed: writes a big-endian archive.
class PlatformMemoryOutStream : public MemoryOutStream {
public:
    uint32_t Write(const void* data, uint32_t elementSize, uint32_t count) override;
};

// Reverses the bytes of each of count elements of elementSize bytes in place.
void ReverseElements(uint8_t* bytes, uint32_t elementSize, uint64_t count);

}  // namespace ZqUUE
