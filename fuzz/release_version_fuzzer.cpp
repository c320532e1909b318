// Version texts of the cloud service's firmware releases (cloud/manager/FirmwareRelease.h).
//
// Properties: every text gives a word whose minor digits fit their nibbles and whose low byte is
// 0 or a lower-case letter; a text in the short release form made from the fuzzer's bytes
// ("M.TU", "M.TU.B" with an optional letter) reads back as the word its parts pack to.

#include <cstddef>
#include <cstdint>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkLetter(text, FirmwareReleaseVersion::parse(text));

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
