#pragma once

// The link's own time for device work, from the messages the protocol makes the work exchange
// (their number and byte sizes as the device dialogue defines them), never from what our code
// happens to send: a paced row compares its wall time with this bound, so sending more than the
// protocol needs, or waiting where it does not, shows as a higher ratio.
//
// A dialogue is a sequence of turns. A turn is one or more messages sent one after the other in
// one direction; the next turn (the answer) can only start once the last of them has arrived. On
// a paced link (LinkPace) a turn's messages share the link's slots, and the turn arrives at the
// end of the slot that carries its last unit, so a turn found idle at a slot's start takes the
// whole slots for all its units.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "LinkPace.h"

namespace linkcontract {

using Messages = std::vector<uint32_t>;

// The SysEx messages that carry `dataBytes` bytes of one write on a multiplexed client channel:
// fragments of at most 210 data bytes, each a 12-byte header, the data 7-bit packed in groups of
// seven into eight, and F7.
inline Messages multiplexed(uint32_t dataBytes) {
    Messages messages;
    constexpr uint32_t kMostData = 210;
    for (uint32_t left = dataBytes; left > 0;) {
        const uint32_t chunk = left < kMostData ? left : kMostData;
        messages.push_back(12 + 8 * ((chunk + 6) / 7) + 1);
        left -= chunk;
    }
    return messages;
}

// Several writes of one turn, in order.
inline Messages multiplexed(std::initializer_list<uint32_t> writes) {
    Messages messages;
    for (uint32_t write : writes) {
        const Messages fragments = multiplexed(write);
        messages.insert(messages.end(), fragments.begin(), fragments.end());
    }
    return messages;
}

// The link's time for one turn.
inline std::chrono::nanoseconds turn(const LinkPace& pace, const Messages& messages) {
    uint64_t units = 0;
    for (uint32_t bytes : messages) {
        units += pace.unitsFor(bytes);
    }
    const uint64_t perSlot = pace.unitsPerSlot();
    const uint64_t slots = units == 0 ? 0 : (units + perSlot - 1) / perSlot;
    return pace.slot() * static_cast<int64_t>(slots);
}

// The link's time for a command of the editor or librarian channel and its reply: the command's
// writes (header and payload as the channel writes them) in one turn, the reply frame of
// `replyBytes` (header included), which the device may write at once, in the next.
inline std::chrono::nanoseconds commandAndReply(const LinkPace& pace,
                                                std::initializer_list<uint32_t> commandWrites,
                                                uint32_t replyBytes) {
    return turn(pace, multiplexed(commandWrites)) + turn(pace, multiplexed(replyBytes));
}

}  // namespace linkcontract
