#pragma once

#include <optional>
#include <string>

#include "TextValueFormatter.h"

// The formatter of the tempo field: only digits and one decimal separator, either "." or the
// user's own (so a committed "120,5" stays editable). A second separator is dropped through the
// replacement, so typing it has no effect. Main thread.
class TempoFormatter : public TextValueFormatter {
public:
    explicit TempoFormatter(std::string decimalSeparator = ".");

    bool isPartialStringValid(const std::string& partial, std::string* newEditingString,
                              std::string* error) const override;

private:
    // The length of the separator at `position`, 0 when none starts there.
    size_t separatorAt(const std::string& text, size_t position) const;

    std::string separator_;
};
