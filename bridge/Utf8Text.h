#pragma once

#include <string>
#include <string_view>

#include "ZqString.h"

// Byte strings of the engine side on their way to the screens, which take UTF-8 only.
namespace utf8text {

// The bytes of an engine-side string.
inline std::string bytes(const ZqString& value) {
    return std::string(value.text(), value.length());
}

// Every sequence is well-formed UTF-8 (no overlong forms, surrogates or code points above
// U+10FFFF).
bool isValid(std::string_view bytes);
// The bytes with each ill-formed sequence replaced by U+FFFD.
std::string withReplacements(std::string_view bytes);

}  // namespace utf8text
