#pragma once

#include <string>
#include <utility>

#include "Color.h"
#include "Font.h"

namespace kit {

enum class TextAlignment { left, right, center, justified, natural };

// A text with one font, colour and alignment over the whole of it. Immutable; any thread.
struct AttributedString {
    std::string string;
    Font font = Font::system(13);
    Color color = Color::label();
    TextAlignment alignment = TextAlignment::natural;

    AttributedString() = default;
    explicit AttributedString(std::string text, Font f = Font::system(13), Color c = Color::label(),
                              TextAlignment a = TextAlignment::natural)
        : string(std::move(text)), font(f), color(c), alignment(a) {}

    bool operator==(const AttributedString&) const = default;
};

}  // namespace kit
