#pragma once

#include "TextMeasurer.h"

namespace kit {

// 0.6 x the point size per code point wide and 1.2 x the point size high, whatever the glyphs.
class DeterministicTextMeasurer final : public TextMeasurer {
public:
    Size measure(std::string_view text, const Font& font) const override;
};

}  // namespace kit
