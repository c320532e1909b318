#pragma once

#include <openssl/evp.h>

#include <cstdio>

#include "IZqHashProvider.h"
#include "ZqString.h"

// A real MD5 digest as 32 lower-case hexadecimal digits, which is what other programs write
// under "md5". It counts its calls so tests can tell whether the envelope asked for a digest.
class Md5HashProvider : public IZqHashProvider {
public:
    int32_t computeHash(const uint8_t* bytes, uint32_t length, ZqString& digest) override {
        ++calls;
        if (fail) {
            return -1;
        }
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (EVP_Digest(bytes, length, md, &size, EVP_md5(), nullptr) != 1) {
            return -1;
        }
        char text[2 * EVP_MAX_MD_SIZE + 1] = {};
        for (unsigned int i = 0; i < size; ++i) {
            std::snprintf(text + 2 * i, 3, "%02x", md[i]);
        }
        digest = ZqString(text);
        return 0;
    }

    int calls = 0;
    bool fail = false;
};
