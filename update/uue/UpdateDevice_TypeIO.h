#pragma once

#include <cassert>
#include <bit>
#include <cstdint>
#include <cstring>

// Typed field I/O over a byte stream: elements held in members of memberSize bytes, sent at a
// wire width of wireSize bytes, back to back with no alignment, in host byte order (which is
// little-endian on every host of this system, so the low bytes of a member come first). A member
// wider than the wire travels as its low bytes and is read back with the rest zeroed; a narrower
// one travels zero-extended through a temporary and is read back as the wire field's low bytes.
// The stream type has int32_t Read(uint8_t*, uint32_t) and Write(const uint8_t*, uint32_t)
// answering 0 or more on success and a negative code on failure.
namespace ZqUUE {

static_assert(std::endian::native == std::endian::little, "typed field I/O assumes a little-endian host");

// The widest wire field; widths come from the device's query reply, checked to be 1 to 4.
inline constexpr uint32_t kTypeIOMaxWire = 15;

// Writes count elements; count, or the stream's negative code.
template <typename ByteStream>
int32_t WriteAs(ByteStream& stream, const void* data, uint32_t memberSize, uint32_t wireSize, uint32_t count) {
    assert(wireSize >= 1 && wireSize < kTypeIOMaxWire && "streamElemSz < sizeof(tmp)");
    const auto* members = static_cast<const uint8_t*>(data);
    if (memberSize == wireSize) {
        const int32_t result = stream.Write(members, memberSize * count);
        return result < 0 ? result : int32_t(count);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* member = members + size_t(i) * memberSize;
        uint8_t temporary[kTypeIOMaxWire] = {};
        if (memberSize < wireSize) {
            std::memcpy(temporary, member, memberSize);
            member = temporary;
        }
        if (const int32_t result = stream.Write(member, wireSize); result < 0) return result;
    }
    return int32_t(count);
}

// Reads count elements; count, or the stream's negative code.
template <typename ByteStream>
int32_t ReadAs(ByteStream& stream, void* data, uint32_t memberSize, uint32_t wireSize, uint32_t count) {
    assert(wireSize >= 1 && wireSize < kTypeIOMaxWire && "streamElemSz < sizeof(tmp)");
    auto* members = static_cast<uint8_t*>(data);
    if (memberSize == wireSize) {
        const int32_t result = stream.Read(members, memberSize * count);
        return result < 0 ? result : int32_t(count);
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* member = members + size_t(i) * memberSize;
        if (memberSize > wireSize) {
            std::memset(member, 0, memberSize);
            if (const int32_t result = stream.Read(member, wireSize); result < 0) return result;
            continue;
        }
        uint8_t temporary[kTypeIOMaxWire] = {};
        if (const int32_t result = stream.Read(temporary, wireSize); result < 0) return result;
        std::memcpy(member, temporary, memberSize);
    }
    return int32_t(count);
}

}  // namespace ZqUUE
