#pragma once

#include <string>

#include "TextValueFormatter.h"
#include "ToneNameFormatter.h"

// The name field's formatter: the text is the value, and an edit stands only under the rule of
// every preset-name field (ToneNameFormatter::isAcceptableEdit). Main thread.
class PresetNameFormatter : public TextValueFormatter {
public:
    bool isPartialStringValid(const std::string& partial, std::string* newEditingString,
                              std::string* error) const override;

private:
    ToneNameFormatter names_;
};
