// Firmware version texts (devicelib/ZqFirmwareVersion.h) as devices and files report them.
//
// Properties: a packed version whose parts have a display form reads back from that form as the
// same number, whether it came from the fuzzer's bytes or from parsing a text; the five-part
// device text always gives a display form, "Unknown" exactly when it has not four dots.

#include <algorithm>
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
    checkDisplayRoundTrip(parsed, ("text \"" + text + "\"").c_str());

    const ZqString display = ZqFirmwareVersionTextToDisplay(text.c_str());
    ZQ_FUZZ_CHECK(display.length() > 0, "a device text has an empty display form");
    const bool fourDots = std::count(text.begin(), text.end(), '.') == 4;
    ZQ_FUZZ_CHECK(fourDots || display == "Unknown",
                  "a text without four dots shows as \"" + std::string(display.text()) + "\"");
    return 0;
}
