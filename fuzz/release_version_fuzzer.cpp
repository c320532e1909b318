// Version texts of the cloud service's firmware releases (cloud/manager/FirmwareRelease.h).
//
// Properties: every text gives a word whose minor digits fit their nibbles and whose low byte is
// 0 or a lower-case letter; a text in the short release form made from the fuzzer's bytes
// ("M.TU", "M.TU.B" with an optional letter) reads back as the word its parts pack to; and every
// text on which the C library's scanf is defined (no NUL byte, every number within 32 bits) gives
// the word of a model that reads the forms with scanf itself: "%d.%d.%d.%d" (the minor number's
// two decimal digits, the fourth number counting letters from 'a' = 1), else "%d.%1d.%1d%c" with
// at least three conversions, "%d.%1d%c" and "%d.%1d%1d%c" ending in a letter, else whatever
// "%d.%1d%1d.%d%c" reads; a letter of either case packs as lower case, any other character as 0.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "FirmwareRelease.h"
#include "FuzzSupport.h"

namespace {

std::string describe(const std::string& text, uint32_t word) {
    return "\"" + text + "\" gives " + std::to_string(word);
}

void checkLetter(const std::string& text, uint32_t word) {
    const uint32_t letter = word & 0xFF;
    ZQ_FUZZ_CHECK(letter == 0 || (letter >= 'a' && letter <= 'z'),
                  "no letter in the low byte: " + describe(text, word));
}

// Whether scanf is defined on the text: no NUL byte (scanf would stop there) and every run of
// digits within the 32-bit range, with a minus sign before it down to -2^31.
bool scanfDefined(const std::string& text) {
    if (text.find('\0') != std::string::npos) {
        return false;
    }
    for (size_t at = 0; at < text.size();) {
        if (text[at] < '0' || text[at] > '9') {
            ++at;
            continue;
        }
        const bool negative = at > 0 && text[at - 1] == '-';
        uint64_t value = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            value = value * 10 + static_cast<uint64_t>(text[at] - '0');
            if (value > (1ull << 31)) {
                return false;
            }
        }
        if (value > (negative ? 1ull << 31 : (1ull << 31) - 1)) {
            return false;
        }
    }
    return true;
}

bool letter(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

uint32_t packed(int major, int tens, int units, int build, int character) {
    uint32_t low = static_cast<uint32_t>(character) & 0xFF;
    if (low >= 'A' && low <= 'Z') {
        low += 'a' - 'A';
    }
    return (static_cast<uint32_t>(major) & 0xFF) << 24 |
           (static_cast<uint32_t>(tens) & 0x0F) << 20 |
           (static_cast<uint32_t>(units) & 0x0F) << 16 |
           (static_cast<uint32_t>(build) & 0xFF) << 8 | (low >= 'a' && low <= 'z' ? low : 0);
}

uint32_t modelParse(const std::string& text) {
    const char* s = text.c_str();
    int major = 0, minor = 0, build = 0, fourth = 0;
    if (std::sscanf(s, "%d.%d.%d.%d", &major, &minor, &build, &fourth) == 4) {
        const int twoDigits = minor & 0xFF;
        return packed(major, twoDigits / 10, twoDigits % 10, build, 96 + (fourth & 0xFF));
    }
    int tens = 0, units = 0;
    unsigned char c = 0;
    major = 0;
    if (std::sscanf(s, "%d.%1d.%1d%c", &major, &tens, &units, &c) >= 3) {
        return packed(major, tens, units, 0, c);
    }
    major = tens = 0;
    c = 0;
    if (std::sscanf(s, "%d.%1d%c", &major, &tens, &c) == 3 && letter(c)) {
        return packed(major, tens, 0, 0, c);
    }
    major = tens = units = 0;
    c = 0;
    if (std::sscanf(s, "%d.%1d%1d%c", &major, &tens, &units, &c) == 4 && letter(c)) {
        return packed(major, tens, units, 0, c);
    }
    major = tens = units = build = 0;
    c = 0;
    std::sscanf(s, "%d.%1d%1d.%d%c", &major, &tens, &units, &build, &c);
    return packed(major, tens, units, build, c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const uint32_t parsed = FirmwareReleaseVersion::parse(text);
    checkLetter(text, parsed);
    if (scanfDefined(text)) {
        const uint32_t expected = modelParse(text);
        ZQ_FUZZ_CHECK(parsed == expected,
                      describe(text, parsed) + ", scanf's forms " + std::to_string(expected));
    }

    if (size >= 5) {
        const uint32_t major = data[0];
        const uint32_t tens = data[1] % 10;
        const uint32_t units = data[2] % 10;
        const uint32_t build = data[3];
        const uint32_t letter = data[4] % 27;  // 0: none, else 'a' to 'z'
        std::string form = std::to_string(major) + "." + std::to_string(tens) +
                           std::to_string(units);
        if (build != 0) {
            form += "." + std::to_string(build);
        }
        if (letter != 0) {
            form += static_cast<char>('a' + letter - 1);
        }
        const uint32_t expected = major << 24 | tens << 20 | units << 16 | build << 8 |
                                  (letter == 0 ? 0 : 'a' + letter - 1);
        const uint32_t word = FirmwareReleaseVersion::parse(form);
        ZQ_FUZZ_CHECK(word == expected,
                      describe(form, word) + ", not " + std::to_string(expected));
    }
    return 0;
}
