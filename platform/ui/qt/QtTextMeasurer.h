#pragma once

#include <map>
#include <memory>
#include <utility>

#include <QFontMetricsF>

#include "TextMeasurer.h"

namespace kit::qt {

// Measures a line of text with the font metrics of the application's font at the kit's size.
// Metrics are kept per size and weight. Main thread.
class QtTextMeasurer final : public TextMeasurer {
public:
    Size measure(std::string_view text, const Font& font) const override;

private:
    mutable std::map<std::pair<double, bool>, std::unique_ptr<QFontMetricsF>> metrics_;
};

}  // namespace kit::qt
