#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

// Builds FORM/ZqFF images byte by byte for the tests, with switches that break one thing at a
// time. Independent of the reader: the layout is typed from the format's tables.
namespace zqtest {

using Bytes = std::vector<uint8_t>;

inline void putBigEndian(Bytes& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

inline Bytes chunk(const std::string& id, const Bytes& data) {
    Bytes out(id.begin(), id.end());
    putBigEndian(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A chunk header claiming a size other than the data that follows it.
inline Bytes chunkClaiming(const std::string& id, uint32_t claimedSize, const Bytes& data) {
    Bytes out(id.begin(), id.end());
    putBigEndian(out, claimedSize);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

inline Bytes headData(uint32_t target, uint32_t compression, uint32_t inflatedSize,
                      uint32_t size = 52) {
    Bytes out;
    putBigEndian(out, 0x11111111);
    putBigEndian(out, 0x22222222);
    putBigEndian(out, target);
    putBigEndian(out, compression);
    putBigEndian(out, inflatedSize);
    while (out.size() < 52) {
        out.push_back(static_cast<uint8_t>(out.size()));
    }
    out.resize(size);
    return out;
}

inline Bytes dinfData(uint32_t type, uint32_t version, uint32_t offset, uint32_t length,
                      uint32_t size = 16) {
    Bytes out;
    putBigEndian(out, type);
    putBigEndian(out, version);
    putBigEndian(out, offset);
    putBigEndian(out, length);
    out.resize(size);
    return out;
}

// FORM of the type around the chunks; sizeAdjust moves the FORM size away from the truth.
inline Bytes form(const std::vector<Bytes>& chunks, const std::string& type = "ZqFF",
                  const std::string& id = "FORM", int32_t sizeAdjust = 0) {
    Bytes body(type.begin(), type.end());
    for (const Bytes& piece : chunks) {
        body.insert(body.end(), piece.begin(), piece.end());
    }
    Bytes out(id.begin(), id.end());
    putBigEndian(out, static_cast<uint32_t>(static_cast<int64_t>(body.size()) + sizeAdjust));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes patternBytes(size_t count, uint32_t seed = 1) {
    Bytes out(count);
    uint32_t value = seed;
    for (uint8_t& byte : out) {
        value = value * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(value >> 16);
    }
    return out;
}

inline Bytes deflate(const Bytes& data) {
    uLongf size = compressBound(data.size());
    Bytes out(size);
    compress2(out.data(), &size, data.data(), data.size(), 6);
    out.resize(size);
    return out;
}

// A whole, valid image for the device: HEAD, one dinf and the data, compressed when asked.
inline Bytes validImage(const Bytes& data, uint32_t target = 0x240000, bool compressed = true) {
    const Bytes stored = compressed ? deflate(data) : data;
    return form({chunk("HEAD", headData(target, compressed ? 1 : 0,
                                        static_cast<uint32_t>(data.size()))),
                 chunk("dinf", dinfData(1, 0x01000000, 0, static_cast<uint32_t>(data.size()))),
                 chunk("data", stored)});
}

}  // namespace zqtest
