#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "TextValueFormatter.h"
#include "ToneNameFormatter.h"

// The formatter of the librarian's name fields: the text is the value, and an edit stands only
// under the rule of every preset-name field (ToneNameFormatter::isAcceptableEdit); a refused edit
// leaves the text as it was. Main thread.
class PresetNameFieldFormatter : public TextValueFormatter {
public:
    // The field editor hands the text before the edit in as the replacement.
    bool isPartialStringValid(const std::string& partial, std::string* newEditingString,
                              std::string*) const override {
        return names_.isAcceptableEdit(newEditingString ? *newEditingString : std::string(), partial);
    }
    bool isAcceptableName(const std::string& name) const { return names_.isAcceptableName(name); }
    // A paste past the name's bytes keeps the first characters that fit.
    std::optional<std::size_t> maximumByteLength() const override { return static_cast<std::size_t>(names_.maxLength); }

private:
    ToneNameFormatter names_;
};
