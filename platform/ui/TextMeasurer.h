#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Font.h"
#include "Geometry.h"

namespace kit {

// Measures one line of text in a font. The Qt backend installs the font metrics; headless runs
// use DeterministicTextMeasurer, so layout tests know sizes exactly. Main thread.
class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    virtual Size measure(std::string_view text, const Font& font) const = 0;

    // The installed measurer (the deterministic one until another is installed).
    static const TextMeasurer& shared();
    static void setShared(std::shared_ptr<const TextMeasurer> measurer);
};

// The text as it fits in the width, measured with the installed measurer: whole when it fits,
// else as many of its first characters as fit before an ellipsis ("…"), cut between characters
// (a combining mark stays with its letter) and with no trailing space before the ellipsis; the
// ellipsis alone when not even one character fits. Main thread.
std::string elidedText(const std::string& text, const Font& font, double width);

}  // namespace kit
