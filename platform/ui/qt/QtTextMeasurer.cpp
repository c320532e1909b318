/*
 * Answers a line's advance width and its font's height, building the metrics for each size and
 * boldness once and reusing them.
 */
#include "QtTextMeasurer.h"

#include "QtConversions.h"

namespace kit::qt {

Size QtTextMeasurer::measure(std::string_view text, const Font& font) const {
    auto& metrics = metrics_[{font.pointSize, font.bold}];
    if (!metrics) {
        metrics = std::make_unique<QFontMetricsF>(toQFont(font));
    }
    return {metrics->horizontalAdvance(toQString(text)), metrics->height()};
}

}  // namespace kit::qt
