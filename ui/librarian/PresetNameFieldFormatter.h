#pragma once

#include <string>

#include "TextValueFormatter.h"
#include "ToneNameFormatter.h"

// The formatter of the librarian's name fields: the text is the value, and an edit stands only
// while the name stays within what the vezurozer stores (ToneNameFormatter: 63 bytes of UTF-8); a
// refused edit leaves the text as it was. Main thread.
class PresetNameFieldFormatter : public TextValueFormatter {
public:
    bool isPartialStringValid(const std::string& partial, std::string*, std::string*) const override {
        return names_.isPartialStringValid(partial, nullptr, nullptr);
    }

private:
    ToneNameFormatter names_;
};
