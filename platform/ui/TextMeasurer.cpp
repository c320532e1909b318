#include "TextMeasurer.h"

#include "DeterministicTextMeasurer.h"
#include "Kit.h"

namespace kit {
namespace {

std::shared_ptr<const TextMeasurer>& installed() {
    static std::shared_ptr<const TextMeasurer> measurer = std::make_shared<DeterministicTextMeasurer>();
    return measurer;
}

}  // namespace

const TextMeasurer& TextMeasurer::shared() {
    KIT_ASSERT_MAIN_THREAD();
    return *installed();
}

void TextMeasurer::setShared(std::shared_ptr<const TextMeasurer> measurer) {
    KIT_ASSERT_MAIN_THREAD();
    installed() = measurer ? std::move(measurer) : std::make_shared<DeterministicTextMeasurer>();
}

Size DeterministicTextMeasurer::measure(std::string_view text, const Font& font) const {
    double codePoints = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++codePoints;
        }
    }
    // Multiplying before dividing by ten keeps "Tone" at 12 points at exactly 28.8 x 14.4.
    return {codePoints * font.pointSize * 6 / 10, font.pointSize * 12 / 10};
}

}  // namespace kit
