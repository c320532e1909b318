#pragma once

#include <cstdint>
#include <vector>

#include "MIDIPacket.h"

namespace zq::midi {

// A note to play: a note-on packet at onTime and a note-off packet at offTime, seconds from now.
struct MIDINote : MIDIEvent {
    int64_t channel = 0;
    int64_t pitch = 0;
    int64_t velocity = 0;
    double start = 0;
    double duration = 0;

    MIDINote() = default;
    MIDINote(int64_t noteChannel, int64_t notePitch, int64_t noteVelocity, double noteStart,
             double noteDuration)
        : channel(noteChannel),
          pitch(notePitch),
          velocity(noteVelocity),
          start(noteStart),
          duration(noteDuration) {}

    double onTime() const;
    double offTime() const;
    // [note on, note off]; a negative duration swaps the instants, never the order. No packets
    // when channel, pitch or velocity lie outside 0 to 255 or an instant is unusable.
    std::vector<MIDIPacket> packets() const override;
};

}  // namespace zq::midi
