#pragma once

#include <cstdint>

// Base64 text of the file envelope's encoded payloads: the standard alphabet with "=" padding,
// written as one line. Callers size the buffers: base64Encode needs base64EncodedSize(n) bytes
// (plus one for the NUL when asked), base64Decode writes 3 x (n / 4) bytes.

// Number of characters that base64Encode writes for a given number of bytes, without the NUL.
constexpr uint64_t base64EncodedSize(uint64_t length) {
    return 4 * ((length + 2) / 3);
}

// Writes the Base64 text of the bytes; a NUL follows when terminate is set.
void base64Encode(const uint8_t* bytes, uint64_t length, char* out, bool terminate);

// Keeps only the Base64 characters (letters, digits, "+", "/", "="), in order, at the front of
// the text and stores their count in newLength. Line breaks and spaces of hand-edited or
// wrapped files are dropped this way.
void base64Clean(char* text, uint64_t length, uint64_t& newLength);

// Decodes cleaned text group by group (four characters give three bytes) and stores the number
// of data bytes in outLength when it is given; trailing "=" padding shortens that number. Only
// whole groups are decoded: a caller that needs a well-formed text checks length % 4 first.
void base64Decode(const char* text, uint64_t length, uint8_t* out, uint64_t* outLength);
