#include "TextMeasurer.h"

#include <string>
#include <vector>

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

namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";
// Half a point: measured widths are fractions of a point.
constexpr double kFitSlack = 0.5;

// The code point starting at `at`, and whether it belongs to the character before it (a
// combining mark, a joiner or a variation selector).
bool continuesCharacter(const std::string& text, size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) return false;
    char32_t code = 0;
    size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (at + length > text.size()) return false;
    code = byte & (0x7F >> length);
    for (size_t next = 1; next < length; ++next)
        code = (code << 6) | (static_cast<unsigned char>(text[at + next]) & 0x3F);
    return (code >= 0x0300 && code <= 0x036F) || (code >= 0x1AB0 && code <= 0x1AFF) ||
           (code >= 0x1DC0 && code <= 0x1DFF) || (code >= 0x20D0 && code <= 0x20FF) ||
           (code >= 0xFE00 && code <= 0xFE0F) || (code >= 0xFE20 && code <= 0xFE2F) || code == 0x200C ||
           code == 0x200D || (code >= 0x1F3FB && code <= 0x1F3FF) || (code >= 0xE0020 && code <= 0xE007F);
}

bool startsCodePoint(const std::string& text, size_t at) {
    return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

}  // namespace

std::string elidedText(const std::string& text, const Font& font, double width) {
    const TextMeasurer& measurer = TextMeasurer::shared();
    if (text.empty()) return text;
    const double room = width + kFitSlack;
    // The places where a character ends, in order, found only as far as they are needed: a
    // prefix twice as long each time, until one is wider than the room or the whole text fits.
    // A long text (a paste of many pages) then costs about what the room shows, not its length.
    std::vector<size_t> ends;
    size_t scanned = 0;
    const auto findEnds = [&](size_t count) {
        while (ends.size() < count && scanned < text.size()) {
            ++scanned;
            if (startsCodePoint(text, scanned) && (scanned == text.size() || !continuesCharacter(text, scanned)))
                ends.push_back(scanned);
        }
    };
    size_t high = 0;  // a count of characters that does not fit, with the ellipsis or without it
    for (size_t probe = 32;; probe *= 2) {
        findEnds(probe);
        if (ends.size() < probe) {
            if (measurer.measure(text, font).width <= room) return text;
            high = ends.size();
            break;
        }
        if (measurer.measure(std::string_view(text).substr(0, ends[probe - 1]), font).width > room) {
            high = probe;
            break;
        }
    }
    const auto shown = [&](size_t end) {
        size_t cut = end;
        while (cut > 0 && (text[cut - 1] == ' ' || text[cut - 1] == '\t')) --cut;
        return text.substr(0, cut) + kEllipsis;
    };
    // The longest prefix that fits with the ellipsis is found by halving.
    size_t low = 0;
    while (low + 1 < high) {
        const size_t middle = (low + high) / 2;
        if (measurer.measure(shown(ends[middle - 1]), font).width <= width + kFitSlack) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return low == 0 ? std::string(kEllipsis) : shown(ends[low - 1]);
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
