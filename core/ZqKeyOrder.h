#pragma once

// Key order and key equality of the core's ordered and hashed containers. `order` is a
// three-way result: negative sends a search left, 0 means the keys are equal, positive sends it
// right. Plain keys use their own operators; text keys use code-point order with byte equality;
// variant keys specialise this with their own comparison (ZqVariant.h).

#include <algorithm>
#include <cstdint>

#include "ZqString.h"

template <class K>
struct ZqKeyOrder {
    static int32_t order(const K& a, const K& b) { return a < b ? -1 : a == b ? 0 : 1; }
    static bool equal(const K& a, const K& b) { return a == b; }
};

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
};
