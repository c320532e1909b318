/*
 * Converts preset names between text and object values and decides which names and edits a field
 * may accept. Both edit checks rest on isAcceptableName, so the limits on a name are set in one
 * place. Nothing is changed in the formatter by a call.
 */
#include "ToneNameFormatter.h"

#include <algorithm>

#include "Url.h"

std::optional<std::string> ToneNameFormatter::stringForObjectValue(
    const PlatformValue& object) const {
    return object.stringValue();
}

bool ToneNameFormatter::getObjectValue(PlatformValue* object, const std::string& string,
                                       std::string*) const {
    if (object) *object = PlatformValue::string(string);
    return true;
}

namespace {

std::size_t controlCharacters(const std::string& text) {
    // In valid UTF-8 a byte below 0x80 is always a character of its own.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test below
        // 0x20. Without the cast every accented letter would count as control characters.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    }));
}

}  // namespace

bool ToneNameFormatter::isAcceptableName(const std::string& name) const {
    // std::string holds the UTF-8 bytes, so its size is the byte count the device limits.
    return static_cast<int64_t>(name.size()) <= maxLength && kit::isValidUtf8(name) &&
           controlCharacters(name) == 0;
}

bool ToneNameFormatter::isAcceptableEdit(const std::string& previous,
                                         const std::string& proposed) const {
    if (isAcceptableName(proposed)) return true;
    // With the limit at 63, a stored name of 70 bytes may be cut to 69 although that is still too
    // long. Replacing text at equal length is refused, since the size must really shrink. Control
    // characters are compared by count, so those already there may remain until deleted.
    return proposed.size() < previous.size() && !isAcceptableName(previous) &&
           controlCharacters(proposed) <= controlCharacters(previous) &&
           (kit::isValidUtf8(proposed) || !kit::isValidUtf8(previous));
}

bool ToneNameFormatter::isPartialStringValid(const std::string& partialString,
                                             std::optional<std::string>* newEditingString,
                                             std::optional<std::string>* errorDescription) const {
    if (isAcceptableName(partialString)) return true;
    if (newEditingString) *newEditingString = std::nullopt;
    if (errorDescription) *errorDescription = std::nullopt;
    return false;
}
