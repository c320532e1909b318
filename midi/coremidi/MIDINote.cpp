/*
 * Turns a note with a start and a signed duration into a note-on and note-off pair, giving either
 * both packets or none.
 */
#include "MIDINote.h"

#include <algorithm>

namespace zq::midi {

namespace {

constexpr uint8_t kNoteOnStatus = 9;
constexpr uint8_t kNoteOffStatus = 8;

bool fitsByte(int64_t value) {
    return value >= 0 && value <= 255;
}

}  // namespace

double MIDINote::onTime() const {
    // A start of 2 with a duration of -0.5 gives 1.5 here and 2 from offTime().
    return std::min(start, start + duration);
}

double MIDINote::offTime() const {
    return std::max(start, start + duration);
}

std::vector<MIDIPacket> MIDINote::packets() const {
    // Checked before the narrowing casts, which would wrap 256 to 0.
    if (!fitsByte(channel) || !fitsByte(pitch) || !fitsByte(velocity)) {
        return {};
    }
    const auto c = static_cast<uint8_t>(channel);
    const auto p = static_cast<uint8_t>(pitch);
    const auto v = static_cast<uint8_t>(velocity);
    auto on = MIDIPacket::make(kNoteOnStatus, c, p, v, onTime());
    auto off = MIDIPacket::make(kNoteOffStatus, c, p, v, offTime());
    if (!on || !off) {
        return {};
    }
    return {*on, *off};
}

}  // namespace zq::midi
