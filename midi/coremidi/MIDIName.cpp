/*
 * Decides whether two MIDI names are the same text even when their accents or Hangul syllables are
 * encoded differently. Each name is decoded from UTF-8, split into base characters and marks, and
 * its marks are put in canonical order; the resulting code points are then compared. Invalid bytes
 * are kept as distinct values, so no input is rejected.
 */
#include "MIDIName.h"

#include <algorithm>

#include "MIDIUnicodeTables.h"

namespace zq::midi {

namespace {

// Hangul syllables decompose by arithmetic.
constexpr uint32_t kHangulFirst = 0xAC00;
// 19 leads times 21 vowels times 28 trail choices.
constexpr uint32_t kHangulCount = 11172;
constexpr uint32_t kLeadFirst = 0x1100;
constexpr uint32_t kVowelFirst = 0x1161;
// One below the first trailing consonant, because trail index 0 means the syllable has none.
constexpr uint32_t kTrailFirst = 0x11A7;
constexpr uint32_t kVowelCount = 21;
constexpr uint32_t kTrailCount = 28;
// A byte that is not part of valid UTF-8 becomes this plus the byte: above every code point.
constexpr uint32_t kInvalidByteBase = 0x110000;

std::vector<uint32_t> decodeUtf8(const std::string& text) {
    std::vector<uint32_t> out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        std::size_t length = 0;
        uint32_t code = 0;
        // The smallest code point that needs this length. Overlong forms fall below it: C0 80
        // decodes to 0, less than 0x80, and is refused.
        uint32_t minimum = 0;
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07, minimum = 0x10000;
        }
        // Length is still 0 for a stray continuation byte or an impossible lead; the second test
        // stops a sequence cut off by the end of the text.
        bool valid = length != 0 && i + length <= size;
        for (std::size_t k = 1; valid && k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) {
                valid = false;
            } else {
                code = (code << 6) | (bytes[i + k] & 0x3F);
            }
        }
        if (valid && (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) {
            valid = false;
        }
        if (!valid) {
            // Only the lead byte is consumed, so decoding resumes at the very next byte. A byte FF
            // becomes 0x1100FF, which can't equal any real character.
            out.push_back(kInvalidByteBase + lead);
            ++i;
            continue;
        }
        out.push_back(code);
        i += length;
    }
    return out;
}

uint8_t combiningClass(uint32_t code) {
    const MIDICombiningClassRange* begin = kMIDICombiningClassRanges;
    const MIDICombiningClassRange* end = begin + kMIDICombiningClassRangeCount;
    // Finds the first range that starts after the code; the one before it is the only candidate.
    // This needs ranges sorted by start and not overlapping.
    auto it = std::upper_bound(
        begin, end, code, [](uint32_t value, const auto& range) { return value < range.first; });
    if (it == begin) {
        return 0;
    }
    --it;
    return code <= it->last ? it->combiningClass : 0;
}

void decompose(uint32_t code, std::vector<uint32_t>& out) {
    if (code >= kHangulFirst && code < kHangulFirst + kHangulCount) {
        const uint32_t index = code - kHangulFirst;
        // For U+D55C the index is 10588: lead 10588 / 588 = 18, vowel 4 / 28 = 0, trail 10588 % 28
        // = 4, giving 1112, 1161, 11AB.
        out.push_back(kLeadFirst + index / (kVowelCount * kTrailCount));
        out.push_back(kVowelFirst + index % (kVowelCount * kTrailCount) / kTrailCount);
        if (index % kTrailCount != 0) {
            out.push_back(kTrailFirst + index % kTrailCount);
        }
        return;
    }
    const MIDICanonicalDecomposition* begin = kMIDICanonicalDecompositions;
    const MIDICanonicalDecomposition* end = begin + kMIDICanonicalDecompositionCount;
    auto it = std::lower_bound(begin, end, code, [](const auto& entry, uint32_t value) {
        return entry.codePoint < value;
    });
    if (it != end && it->codePoint == code) {
        // The sequence is copied as it stands and not decomposed again, so the table must hold
        // full decompositions, sorted by code point.
        out.insert(out.end(), kMIDICanonicalSequences + it->offset,
                   kMIDICanonicalSequences + it->offset + it->length);
    } else {
        out.push_back(code);
    }
}

}  // namespace

std::vector<uint32_t> MIDICanonicalForm(const std::string& text) {
    std::vector<uint32_t> out;
    for (uint32_t code : decodeUtf8(text)) {
        decompose(code, out);
    }
    // Canonical order: each run of marks (class above 0) sorted by class, stably.
    std::size_t i = 0;
    while (i < out.size()) {
        if (combiningClass(out[i]) == 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < out.size() && combiningClass(out[j]) != 0) {
            ++j;
        }
        // Stability matters: marks of equal class keep their order, which is significant in
        // canonical ordering.
        std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(i),
                         out.begin() + static_cast<std::ptrdiff_t>(j), [](uint32_t a, uint32_t b) {
                             return combiningClass(a) < combiningClass(b);
                         });
        i = j;
    }
    return out;
}

bool MIDINamesEqual(const std::string& a, const std::string& b) {
    // Identical bytes need no decoding. Otherwise U+00E9 and e followed by U+0301 compare equal,
    // while letter case still counts.
    if (a == b) {
        return true;
    }
    return MIDICanonicalForm(a) == MIDICanonicalForm(b);
}

}  // namespace zq::midi
