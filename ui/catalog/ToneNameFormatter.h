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
    // Whether the proposed text may stand as a name (isAcceptableName). A refusal sets the
    // replacement (when a place is given) to none, so the field keeps its previous text, and
    // gives no error description.
    bool isPartialStringValid(const std::string& partialString,
                              std::optional<std::string>* newEditingString,
                              std::optional<std::string>* errorDescription) const;

    // The one rule of every preset-name field: valid UTF-8, no control character (U+0000 to
    // U+001F, U+007F) and at most maxLength bytes. Only such a name goes to the vezurozer.
    bool isAcceptableName(const std::string& name) const;
    // Whether an edit of a name field may stand: its result is an acceptable name, or it
    // shortens a text that is not one (a stored name over the limit) without bringing in a
    // control character or a byte that is not UTF-8, so such a name can be mended by deleting.
    bool isAcceptableEdit(const std::string& previous, const std::string& proposed) const;
};
