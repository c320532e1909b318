#pragma once

#include <cstdint>

#include "ZqString.h"

// Firmware versions of devices and their components travel as one packed u32 so that they can be
// compared as plain unsigned numbers:
//   bits 31-24 major, 23-20 tens digit of the minor number, 19-16 ones digit of the minor number,
//   15-8 build, 7-0 a lower-case letter 'a'..'z' or 0 for none.
// The value 0 stands for a version that has not been read yet.

inline constexpr uint32_t kZqFirmwareVersionUnknown = 0;

// Packs the parts; major, tens and ones are shifted into place as given, the build is cut to
// 8 bits and the letter keeps its place only when it is a letter (upper case is lowered).
uint32_t ZqPackFirmwareVersion(uint32_t major, uint32_t minorTens, uint32_t minorOnes,
                               uint32_t build, int32_t letter);

// Packs a display-form text such as "1.31.0j"; parts that are missing or unreadable count as 0.
uint32_t ZqParseFirmwareVersion(const ZqString& text);

// The display form of a packed version: "1.31.0j", "1.31.6" or "1.31".
ZqString ZqFirmwareVersionToString(uint32_t packed);

// The display form of the five-part version text that devices report ("1.2.3.4.5" shows as
// "1.23.45"), or "Unknown" when the text does not have exactly four dots.
ZqString ZqFirmwareVersionTextToDisplay(const char* text);
