// Firmware version texts (devicelib/ZqFirmwareVersion.h) as devices and files report them.
//
// Properties: a text reads as a model of "%d.%d.%d%c" packs it (numbers saturating at the int
// range, the minor number's two digits a nibble each, the build's low byte, a letter lowered or
// none); a packed version whose parts have a display form reads back from that form as the
// same number, whether it came from the fuzzer's bytes or from parsing a text; the five-part
// device text always gives a display form, "Unknown" exactly when it has not four dots.

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "ZqFirmwareVersion.h"
#include "ZqString.h"

namespace {

// True when every part of the packed value is one that the display form can show: minor digits
// 0 to 9 and a letter 'a'..'z' or none.
bool hasDisplayForm(uint32_t packed) {
    const uint32_t tens = (packed >> 20) & 0x0F;
    const uint32_t ones = (packed >> 16) & 0x0F;
    const uint32_t letter = packed & 0xFF;
    return tens <= 9 && ones <= 9 && (letter == 0 || (letter >= 'a' && letter <= 'z'));
}

void checkDisplayRoundTrip(uint32_t packed, const char* origin) {
    if (!hasDisplayForm(packed)) {
        return;
    }
    const ZqString text = ZqFirmwareVersionToString(packed);
    const uint32_t again = ZqParseFirmwareVersion(text);
    ZQ_FUZZ_CHECK(again == packed, std::string(origin) + ": " + std::to_string(packed) +
                                       " shows as \"" + text.text() + "\" which reads as " +
                                       std::to_string(again));
}

// "%d" as scanf reads it (white space, a sign, at least one digit), the number saturating at the
// int range; advances past it.
bool modelNumber(const char*& p, int& out) {
    const char* q = p;
    while (*q == ' ' || (*q >= '\t' && *q <= '\r')) {
        ++q;
    }
    const bool negative = *q == '-';
    if (*q == '-' || *q == '+') {
        ++q;
    }
    if (*q < '0' || *q > '9') {
        return false;
    }
    long long value = 0;
    for (; *q >= '0' && *q <= '9'; ++q) {
        value = std::min<long long>(value * 10 + (*q - '0'), 1LL << 40);
    }
    value = negative ? -value : value;
    out = static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
    p = q;
    return true;
}

// The packed version of a text read as "%d.%d.%d%c": the major number in the top byte, the
// minor number's tens and ones digits in a nibble each, the build's low byte, then the letter
// (an upper-case one lowered; anything but a letter none).
uint32_t modelPacked(const char* text) {
    int major = 0;
    int minor = 0;
    int build = 0;
    unsigned char letter = 0;
    const char* p = text;
    if (modelNumber(p, major) && *p++ == '.' && modelNumber(p, minor) && *p++ == '.' &&
        modelNumber(p, build)) {
        letter = static_cast<unsigned char>(*p);
    }
    if (letter >= 'A' && letter <= 'Z') {
        letter = static_cast<unsigned char>(letter - 'A' + 'a');
    }
    const uint32_t letterByte = letter >= 'a' && letter <= 'z' ? letter : 0;
    const int tens = minor / 10;
    const int ones = minor % 10;
    return static_cast<uint32_t>(major) << 24 | (static_cast<uint32_t>(tens) & 0x0F) << 20 |
           (static_cast<uint32_t>(ones) & 0x0F) << 16 |
           (static_cast<uint32_t>(build) & 0xFF) << 8 | letterByte;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    if (size >= 4) {
        uint32_t packed = 0;
        std::memcpy(&packed, data, sizeof packed);
        checkDisplayRoundTrip(packed, "packed bytes");
    }

    // Texts end at their first NUL, as they do when they come from a device or a C string.
    const std::string text(reinterpret_cast<const char*>(data),
                           std::find(data, data + size, uint8_t{0}) - data);
    const uint32_t parsed = ZqParseFirmwareVersion(ZqString(text.c_str()));
    ZQ_FUZZ_CHECK(parsed == modelPacked(text.c_str()),
                  "the text \"" + text + "\" reads as " + std::to_string(parsed) +
                      ", the model " + std::to_string(modelPacked(text.c_str())));
    checkDisplayRoundTrip(parsed, ("text \"" + text + "\"").c_str());

    const ZqString display = ZqFirmwareVersionTextToDisplay(text.c_str());
    ZQ_FUZZ_CHECK(display.length() > 0, "a device text has an empty display form");
    const bool fourDots = std::count(text.begin(), text.end(), '.') == 4;
    ZQ_FUZZ_CHECK(fourDots || display == "Unknown",
                  "a text without four dots shows as \"" + std::string(display.text()) + "\"");
    return 0;
}
