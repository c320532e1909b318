#pragma once

#include <string>

#include "TextValueFormatter.h"
#include "ToneNameFormatter.h"

// The name field's formatter: the text is the value, and an edit stands only while the name
// stays within what the vezurozer stores (ToneNameFormatter: 63 bytes of UTF-8). Main thread.
class PresetNameFormatter : public TextValueFormatter {
public:
    bool isPartialStringValid(const std::string& partial, std::string* newEditingString,
                              std::string* error) const override;

private:
    ToneNameFormatter names_;
};
