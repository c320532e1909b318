#pragma once

#include <memory>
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

}  // namespace kit
