#pragma once

#include <cstdint>

class ZqString;

// Digest of an envelope payload, stored under "md5" and compared byte for byte on reading.
// The envelope only calls it; the provider chooses the text form of its digest.
class IZqHashProvider {
public:
    virtual ~IZqHashProvider() = default;

    // Writes the digest of the bytes into `digest`; a negative result means failure.
    virtual int32_t computeHash(const uint8_t* bytes, uint32_t length, ZqString& digest) = 0;
};
