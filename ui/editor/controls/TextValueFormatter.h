#pragma once

#include <optional>
#include <string>

#include "Formatter.h"

// A formatter whose object value is the text itself: a text object is written as it is, any
// other object as nothing, and every text reads back as itself. Subclasses judge the edits.
class TextValueFormatter : public kit::Formatter {
public:
    std::optional<std::string> stringForObjectValue(const kit::FormatterValue& value) const override {
        if (const auto* text = std::get_if<std::string>(&value)) return *text;
        return std::nullopt;
    }
    bool getObjectValue(const std::string& text, kit::FormatterValue* value, std::string*) const override {
        if (value) *value = text;
        return true;
    }
};
