#include "ZqFirmwareVersion.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kMajorShift = 24;
constexpr uint32_t kMinorTensShift = 20;
constexpr uint32_t kMinorOnesShift = 16;
constexpr uint32_t kBuildShift = 8;
constexpr uint32_t kByteMask = 0xFF;
constexpr uint32_t kDigitMask = 0x0F;

const char* const kUnknownText = "Unknown";

// The letter byte: 0 stays "no letter"; an upper-case letter is lowered first; whatever is not
// 'a'..'z' once taken modulo 256 leaves the byte 0.
uint32_t letterByte(int32_t letter) {
    if (letter == 0) {
        return 0;
    }
    if (letter >= 'A' && letter <= 'Z') {
        letter += 'a' - 'A';
    }
    const uint32_t byte = static_cast<uint32_t>(letter) & kByteMask;
    return (byte >= 'a' && byte <= 'z') ? byte : 0;
}

// Reads one decimal number the way "%d" of scanf does (leading white space, an optional sign, at
// least one digit) and advances the cursor past it. Values beyond the int range saturate instead
// of overflowing, since the text comes from a device.
bool scanInt(const char*& cursor, int& out) {
    const char* p = cursor;
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
        return false;
    }
    long long value = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        if (value <= static_cast<long long>(INT_MAX) + 1) {
            value = value * 10 + (*p - '0');
        }
        ++p;
    }
    if (negative) {
        value = -value;
    }
    if (value > INT_MAX) {
        value = INT_MAX;
    } else if (value < INT_MIN) {
        value = INT_MIN;
    }
    out = static_cast<int>(value);
    cursor = p;
    return true;
}

// Matches one literal character of a scan pattern.
bool scanLiteral(const char*& cursor, char literal) {
    if (*cursor != literal) {
        return false;
    }
    ++cursor;
    return true;
}

// Reads any one character (scanf "%c"); the end of the text is no character.
bool scanChar(const char*& cursor, char& out) {
    if (*cursor == '\0') {
        return false;
    }
    out = *cursor++;
    return true;
}

}  // namespace

uint32_t ZqPackFirmwareVersion(uint32_t major, uint32_t minorTens, uint32_t minorOnes,
                               uint32_t build, int32_t letter) {
    return (major << kMajorShift) | (minorTens << kMinorTensShift) |
           (minorOnes << kMinorOnesShift) | ((build & kByteMask) << kBuildShift) |
           letterByte(letter);
}

uint32_t ZqParseFirmwareVersion(const ZqString& text) {
    // Pattern "%d.%d.%d%c": reading stops at the first part that does not match and every part
    // not read stays 0.
    int major = 0;
    int minor = 0;
    int build = 0;
    char letter = 0;
    const char* cursor = text.text();
    if (scanInt(cursor, major) && scanLiteral(cursor, '.') && scanInt(cursor, minor) &&
        scanLiteral(cursor, '.') && scanInt(cursor, build)) {
        scanChar(cursor, letter);
    }
    const int tens = minor / 10;
    const int ones = minor - 10 * tens;
    // A minor number of 100 or more (or a negative one) has no place in the two digits; each
    // digit keeps its own four bits so that it can never spill into the major number.
    const uint32_t tensDigit = static_cast<uint32_t>(tens) & kByteMask & kDigitMask;
    const uint32_t onesDigit = static_cast<uint32_t>(ones) & kByteMask & kDigitMask;
    return (static_cast<uint32_t>(major) << kMajorShift) | (tensDigit << kMinorTensShift) |
           (onesDigit << kMinorOnesShift) |
           ((static_cast<uint32_t>(build) & kByteMask) << kBuildShift) |
           letterByte(static_cast<unsigned char>(letter));
}

ZqString ZqFirmwareVersionToString(uint32_t packed) {
    char buffer[64];
    int written =
        std::snprintf(buffer, sizeof buffer, "%d.%d%d", static_cast<int>(packed >> kMajorShift),
                      static_cast<int>((packed >> kMinorTensShift) & kDigitMask),
                      static_cast<int>((packed >> kMinorOnesShift) & kDigitMask));
    const uint32_t letter = packed & kByteMask;
    const uint32_t build = (packed >> kBuildShift) & kByteMask;
    char* tail = buffer + written;
    const size_t room = sizeof buffer - static_cast<size_t>(written);
    if (letter >= 'a' && letter <= 'z') {
        std::snprintf(tail, room, ".%d%c", static_cast<int>(build), static_cast<char>(letter));
    } else if (build != 0) {
        std::snprintf(tail, room, ".%d", static_cast<int>(build));
    }
    return ZqString(buffer);
}

ZqString ZqFirmwareVersionTextToDisplay(const char* text) {
    if (text == nullptr) {
        text = "";
    }
    unsigned dots = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '.') {
            ++dots;
        }
    }
    if (dots != 4) {
        return ZqString(kUnknownText);
    }

    // Pattern "%d.%d.%d.%d.%c"; numbers not read stay 0 and a missing final character adds
    // nothing to the display form.
    int parts[4] = {0, 0, 0, 0};
    char last = 0;
    bool haveLast = false;
    const char* cursor = text;
    bool matching = true;
    for (int i = 0; i < 4 && matching; ++i) {
        matching = scanInt(cursor, parts[i]) && scanLiteral(cursor, '.');
    }
    if (matching) {
        haveLast = scanChar(cursor, last);
    }

    char buffer[96];
    int length =
        std::snprintf(buffer, sizeof buffer, "%d.%d%d.%d", parts[0], parts[1], parts[2], parts[3]);
    if (haveLast) {
        buffer[length++] = last;
        buffer[length] = '\0';
    }
    // A final '0' marks a release without a letter: it is dropped, and a build of 0 goes with
    // it ("1.23.00" shows as "1.23").
    if (haveLast && last == '0') {
        buffer[--length] = '\0';
        if (parts[3] == 0 && length >= 2) {
            length -= 2;
            buffer[length] = '\0';
        }
    }
    return ZqString(buffer);
}
