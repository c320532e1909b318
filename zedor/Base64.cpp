/*
 * Converts between bytes and padded Base64 text in buffers that the caller provides. Encoding and
 * decoding share one alphabet: the decode table is derived from it at compile time, so the two
 * directions cannot drift apart. Text with foreign characters goes through base64Clean first,
 * because base64Decode works by position and would count a line break as a character of value 0.
 */
#include "Base64.h"

#include <array>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPadding = '=';

bool isBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == kPadding;
}

// Padding and every character outside the alphabet count as 0, so a padded group still
// decodes to its data bytes followed by zero bytes. A table keeps decoding one lookup per
// character.
constexpr std::array<uint8_t, 256> buildDecodeTable() {
    std::array<uint8_t, 256> table{};
    // Stops at 64 so that the NUL ending the alphabet string gets no entry of its own.
    for (uint8_t value = 0; value < 64; ++value) {
        table[static_cast<uint8_t>(kAlphabet[value])] = value;
    }
    return table;
}

constexpr std::array<uint8_t, 256> kDecodeTable = buildDecodeTable();

uint8_t valueOf(char c) {
    // The cast matters where char is signed: a byte of 0xFF would otherwise index the table at -1.
    return kDecodeTable[static_cast<uint8_t>(c)];
}

}  // namespace

void base64Encode(const uint8_t* bytes, uint64_t length, char* out, bool terminate) {
    uint64_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint8_t b0 = bytes[i];
        const uint8_t b1 = bytes[i + 1];
        const uint8_t b2 = bytes[i + 2];
        *out++ = kAlphabet[b0 >> 2];
        *out++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        *out++ = kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
        *out++ = kAlphabet[b2 & 63];
    }
    const uint64_t left = length - i;
    // Two bytes left: 0x4D 0x61 give the values 19, 22 and 4, hence "TWE=". A single 0x4D gives 19
    // and 16, hence "TQ==".
    if (left == 2) {
        const uint8_t b0 = bytes[i];
        const uint8_t b1 = bytes[i + 1];
        *out++ = kAlphabet[b0 >> 2];
        *out++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        *out++ = kAlphabet[(b1 & 15) << 2];
        *out++ = kPadding;
    } else if (left == 1) {
        const uint8_t b0 = bytes[i];
        *out++ = kAlphabet[b0 >> 2];
        *out++ = kAlphabet[(b0 & 3) << 4];
        *out++ = kPadding;
        *out++ = kPadding;
    }
    if (terminate) {
        *out = '\0';
    }
}

void base64Clean(char* text, uint64_t length, uint64_t& newLength) {
    uint64_t kept = 0;
    // Works in place because kept never exceeds i, so no unread character is overwritten. No NUL
    // is written; newLength alone marks the new end.
    for (uint64_t i = 0; i < length; ++i) {
        if (isBase64Character(text[i])) {
            text[kept++] = text[i];
        }
    }
    newLength = kept;
}

void base64Decode(const char* text, uint64_t length, uint8_t* out, uint64_t* outLength) {
    // Each group writes three bytes even when padded, so "TWE=" stores 0x4D, 0x61 and 0 but
    // reports 2.
    const uint64_t groups = length / 4;
    for (uint64_t g = 0; g < groups; ++g) {
        const char* group = text + 4 * g;
        const uint8_t p = valueOf(group[0]);
        const uint8_t q = valueOf(group[1]);
        const uint8_t r = valueOf(group[2]);
        const uint8_t s = valueOf(group[3]);
        *out++ = static_cast<uint8_t>((p << 2) | (q >> 4));
        *out++ = static_cast<uint8_t>(((q & 15) << 4) | (r >> 2));
        *out++ = static_cast<uint8_t>(((r & 3) << 6) | s);
    }
    uint64_t decoded = 3 * groups;
    if (groups > 0) {
        // The padding only ever stands in the last group; its bytes decode to 0 already.
        const char* end = text + 4 * groups;
        // This test comes first because "TQ==" also ends in "=": checking the last character first
        // would subtract only 1.
        if (end[-2] == kPadding) {
            decoded -= 2;
        } else if (end[-1] == kPadding) {
            decoded -= 1;
        }
    }
    if (outLength != nullptr) {
        *outLength = decoded;
    }
}
