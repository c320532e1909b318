#pragma once

// Key order and key equality of the core's ordered and hashed containers. `order` is a
// three-way result: negative sends a search left, 0 means the keys are equal, positive sends it
// right. Plain keys use their own operators; text keys use code-point order with byte equality;
// variant keys specialise this with their own comparison (ZqVariant.h).

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ZqString.h"

template <class K>
struct ZqKeyOrder {
    static int32_t order(const K& a, const K& b) { return a < b ? -1 : a == b ? 0 : 1; }
    static bool equal(const K& a, const K& b) { return a == b; }
    // Keys whose order reads storage outside the key (texts) can give a digest (below).
    static constexpr bool kDigested = false;
};

// A digest is eight bytes that a node keeps beside its key, so that a search decides most steps
// without reaching the key's storage. Two digests that differ and are both usable order as
// their keys do; equal digests, or one that is unusable (kZqNoDigest), say nothing, and the
// keys themselves are compared.
constexpr uint64_t kZqNoDigest = ~uint64_t{0};

inline bool ZqDigestsDecide(uint64_t a, uint64_t b) {
    return ((a | b) >> 63) == 0 && a != b;
}

// The digest of a text: its first eight bytes (fewer when it is shorter, the rest zero) read as
// a big-endian number, usable when all of them are plain ASCII. Where two such digests first
// differ, both texts hold an ASCII byte or have ended, and there the text order (below) is the
// byte order, a text that ends sorting before one that goes on; texts hold no NUL.
inline uint64_t ZqTextDigest(const char* text, uint32_t length) {
    constexpr uint64_t kHighBits = 0x8080808080808080ULL;
    uint64_t word = 0;
    if (length >= sizeof word) {
        std::memcpy(&word, text, sizeof word);
        word = __builtin_bswap64(word);
    } else {
        for (uint32_t index = 0; index < length; ++index) {
            word |= uint64_t{static_cast<unsigned char>(text[index])} << (56 - 8 * index);
        }
    }
    return (word & kHighBits) != 0 ? kZqNoDigest : word;
}

// The digest of a string's text. A block of eight bytes or more is read with one load, the
// bytes past the text masked off (they lie inside the block, but may hold anything after a
// truncation); a shorter one, such as a borrowed block over a caller's short text, a byte at a
// time.
inline uint64_t ZqTextDigest(const ZqString& text) {
    constexpr uint64_t kHighBits = 0x8080808080808080ULL;
    const uint32_t length = text.length();
    if (text.capacity() < sizeof(uint64_t)) {
        return ZqTextDigest(text.text(), length);
    }
    uint64_t word;
    std::memcpy(&word, text.text(), sizeof word);
    word = __builtin_bswap64(word);
    if (length < sizeof word) {
        word = length == 0 ? 0 : word & (~uint64_t{0} << (64 - 8 * length));
    }
    return (word & kHighBits) != 0 ? kZqNoDigest : word;
}

// Three-way order of two texts: by code points (as ZqString::compare decodes them, each taken
// as an unsigned value), and texts whose code points agree but whose bytes differ (malformed
// UTF-8 decodes alike from different bytes) by their bytes. The order is total and 0 means
// byte equality, so a dictionary keyed by text keeps every distinct key. Texts that agree in
// plain ASCII up to a difference, or up to the end of the shorter one, are decided from the
// bytes; anything else is decoded.
inline int32_t ZqCompareText(const ZqString& a, const ZqString& b) {
    const uint32_t lengthA = a.length();
    const uint32_t lengthB = b.length();
    if (lengthA == 0 || lengthB == 0) {
        return lengthA == lengthB ? 0 : lengthA == 0 ? -1 : 1;
    }
    const auto* bytesA = reinterpret_cast<const unsigned char*>(a.text());
    const auto* bytesB = reinterpret_cast<const unsigned char*>(b.text());
    const uint32_t common = std::min(lengthA, lengthB);
    uint32_t index = 0;
    while (index < common && bytesA[index] == bytesB[index] && bytesA[index] < 0x80) {
        ++index;
    }
    if (index < common) {
        if (bytesA[index] < 0x80 && bytesB[index] < 0x80) {
            return bytesA[index] < bytesB[index] ? -1 : 1;
        }
        return ZqCompareTextDecoded(a, b);
    }
    if (lengthA == lengthB) {
        return 0;
    }
    // The longer text goes on; when its next character is plain ASCII the shorter sorts first.
    const unsigned char next = lengthA < lengthB ? bytesB[common] : bytesA[common];
    if (next < 0x80) {
        return lengthA < lengthB ? -1 : 1;
    }
    return ZqCompareTextDecoded(a, b);
}

// Texts order by code points and are equal when their bytes are (ZqCompareText).
template <>
struct ZqKeyOrder<ZqString> {
    static int32_t order(const ZqString& a, const ZqString& b) { return ZqCompareText(a, b); }
    static bool equal(const ZqString& a, const ZqString& b) { return a == b; }
    static constexpr bool kDigested = true;
    static uint64_t digest(const ZqString& key) { return ZqTextDigest(key); }
};
