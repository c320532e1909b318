/*
 * Checks and repairs UTF-8 by walking the bytes from front to back, one sequence at a time. Both
 * public functions rely on the same helper to judge the sequence at a position: the check stops at
 * the first bad one, while the repair writes a replacement and resumes behind the bad bytes.
 */
#include "Utf8Text.h"

#include <cstdint>

namespace utf8text {

namespace {

// The length of the well-formed sequence at the position, or 0 with the count of bytes that
// make up the ill-formed part (at least 1) in `taken`.
size_t sequenceAt(std::string_view in, size_t i, size_t& taken) {
    const auto lead = static_cast<unsigned char>(in[i]);
    if (lead < 0x80) {
        return 1;
    }
    size_t length = 0;
    uint32_t low = 0x80;
    uint32_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F
        // would be a surrogate. F0 and F4 are narrowed below for overlong forms and for the
        // U+10FFFF limit.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    // The lead byte counts as taken even when it can't start a sequence, so the repair loop is
    // sure to advance.
    taken = 1;
    if (length == 0) {
        return 0;
    }
    // For E2 82 41 the loop stops at 41 with two bytes taken: one replacement covers E2 82, and 41
    // is then read afresh as a letter. Input that ends too early stops the same way.
    for (; taken < length; ++taken) {
        if (i + taken >= in.size()) {
            return 0;
        }
        const auto next = static_cast<unsigned char>(in[i + taken]);
        const uint32_t min = taken == 1 ? low : 0x80;
        const uint32_t max = taken == 1 ? high : 0xBF;
        if (next < min || next > max) {
            return 0;
        }
    }
    return length;
}

}  // namespace

bool isValid(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        size_t taken = 0;
        const size_t length = sequenceAt(bytes, i, taken);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string withReplacements(std::string_view bytes) {
    std::string out;
    // Only a starting size: a single bad byte grows to the three bytes of the replacement.
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t taken = 0;
        const size_t length = sequenceAt(bytes, i, taken);
        if (length != 0) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            i += taken;
        }
    }
    return out;
}

}  // namespace utf8text
