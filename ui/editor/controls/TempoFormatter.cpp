/*
 * Filters the text of a number field while it is edited, rebuilding each edit from its digits and
 * first separator and handing that back as the replacement.
 */
#include "TempoFormatter.h"

#include <utility>

TempoFormatter::TempoFormatter(std::string decimalSeparator) : separator_(std::move(decimalSeparator)) {}

// A dot counts whatever the user's separator is. Returning a length lets the caller step over
// separators of several bytes.
size_t TempoFormatter::separatorAt(const std::string& text, size_t position) const {
    if (text[position] == '.') return 1;
    if (!separator_.empty() && text.compare(position, separator_.size(), separator_) == 0) return separator_.size();
    return 0;
}

bool TempoFormatter::isPartialStringValid(const std::string& partial, std::string* newEditingString,
                                          std::string*) const {
    if (partial.empty()) return true;
    if (partial == "." || partial == separator_) return false;
    std::string replacement;
    bool seenSeparator = false;
    for (size_t position = 0; position < partial.size();) {
        if (const size_t length = separatorAt(partial, position)) {
            // Keeps the first separator as typed and skips later ones: "12.3.4" becomes "12.34".
            if (!seenSeparator) replacement.append(partial, position, length);
            seenSeparator = true;
            position += length;
        } else if (partial[position] >= '0' && partial[position] <= '9') {
            replacement += partial[position++];
        } else {
            // Any other character rejects the edit and leaves newEditingString untouched.
            return false;
        }
    }
    // Answered with the replacement even when nothing was dropped: the field shows it.
    if (newEditingString) *newEditingString = std::move(replacement);
    return false;
}
