#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "PlatformValue.h"

// The formatter of every preset-name field: it keeps a name within what the vezurozer stores,
// measured in UTF-8 bytes (not characters). A text field calls it on every edit.
class ToneNameFormatter {
public:
    int64_t maxLength = 63;

    // The object itself when it is a string; none otherwise.
    std::optional<std::string> stringForObjectValue(const PlatformValue& object) const;
    // Takes the text as the object value (when a place is given) and answers success.
    bool getObjectValue(PlatformValue* object, const std::string& string,
                        std::string* errorDescription) const;
    // Whether the proposed text may stand. A refusal sets the replacement (when a place is
    // given) to none, so the field keeps its previous text, and gives no error description.
    bool isPartialStringValid(const std::string& partialString,
                              std::optional<std::string>* newEditingString,
                              std::optional<std::string>* errorDescription) const;
};
