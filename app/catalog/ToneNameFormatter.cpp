/*
 * Converts names to and from platform values and judges proposed edits by length; the conversions
 * do not check maxLength, so the limit holds only where isPartialStringValid is asked.
 */
#include "ToneNameFormatter.h"

std::optional<std::string> ToneNameFormatter::stringForObjectValue(
    const PlatformValue& object) const {
    return object.stringValue();
}

bool ToneNameFormatter::getObjectValue(PlatformValue* object, const std::string& string,
                                       std::string*) const {
    if (object) *object = PlatformValue::string(string);
    return true;
}

bool ToneNameFormatter::isPartialStringValid(const std::string& partialString,
                                             std::optional<std::string>* newEditingString,
                                             std::optional<std::string>* errorDescription) const {
    // std::string holds the UTF-8 bytes, so its size is the byte count the device limits.
    if (static_cast<int64_t>(partialString.size()) <= maxLength) return true;
    // Reached with 64 bytes or more under the default limit; an accepted text returns earlier and
    // leaves both out parameters untouched.
    if (newEditingString) *newEditingString = std::nullopt;
    if (errorDescription) *errorDescription = std::nullopt;
    return false;
}
