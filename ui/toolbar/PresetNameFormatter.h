#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "TextValueFormatter.h"
#include "ToneNameFormatter.h"

// The name field's formatter: the text is the value, and an edit stands only under the rule of
// every preset-name field (ToneNameFormatter::isAcceptableEdit). Main thread.
class PresetNameFormatter : public TextValueFormatter {
public:
    bool isPartialStringValid(const std::string& partial, std::string* newEditingString,
                              std::string* error) const override;
    // A paste past the name's bytes keeps the first characters that fit.
    std::optional<std::size_t> maximumByteLength() const override { return static_cast<std::size_t>(names_.maxLength); }

private:
    ToneNameFormatter names_;
};
