#pragma once

#include <alsa/asoundlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "MidiTypes.h"

// Translation between MIDI bytes and ALSA sequencer events, and the chunking and pacing of SysEx
// output. Nothing here needs an open sequencer, so all of it is tested without a device.

// The largest SysEx event the backend hands to the sequencer. The library's output buffer and
// the kernel's MIDI output buffer (typically one page) lose a larger event without an error.
inline constexpr std::size_t kAlsaSysexChunkBytes = 256;

// The SysEx speed of a destination of the sequencer, in bytes per second.
inline constexpr int32_t kAlsaMaxSysExSpeed = 131072;

// Cuts a SysEx stream into consecutive pieces of at most kAlsaSysexChunkBytes bytes; the pieces
// joined give the stream back. Returns (offset, length) pairs.
std::vector<std::pair<std::size_t, std::size_t>> AlsaSysexChunks(std::size_t length);

// The clock the pacing runs on; tests use a fake one.
class AlsaPacingClock {
public:
    virtual ~AlsaPacingClock() = default;
    virtual std::chrono::nanoseconds now() = 0;
    // Waits until `deadline` or until the wait is cut short; false when cut short.
    virtual bool waitUntil(std::chrono::nanoseconds deadline) = 0;
};

// The time after the start of a transfer at which the chunk beginning at byte `offset` may be
// handed over so that the stream never runs faster than `bytesPerSecond` (<= 0: no pacing).
std::chrono::nanoseconds AlsaSysexDueTime(std::size_t offset, int32_t bytesPerSecond);

// Hands a SysEx stream over chunk by chunk, each chunk no earlier than its due time. `write`
// hands one chunk over and answers its status; the first failing write or cut-short wait ends
// the transfer with that failure (kMIDIMessageSendErr for a cut-short wait).
OSStatus AlsaSendPacedSysex(const uint8_t* data, std::size_t length, int32_t bytesPerSecond,
                            AlsaPacingClock& clock,
                            const std::function<OSStatus(const uint8_t*, std::size_t)>& write);

// Owner of one snd_midi_event_t parser (bytes to events and events to bytes).
class AlsaMidiEventCodec {
public:
    AlsaMidiEventCodec();
    AlsaMidiEventCodec(const AlsaMidiEventCodec&) = delete;
    AlsaMidiEventCodec& operator=(const AlsaMidiEventCodec&) = delete;

    // Whether the parser could be created; when not, every call does nothing.
    bool valid() const { return parser_ != nullptr; }

    // Bytes to events. SysEx is handed over as events of the bytes collected so far; their
    // data stays valid until the next call, so the caller copies or sends them at once.
    void encode(const uint8_t* data, std::size_t length,
                const std::function<void(const snd_seq_event_t&)>& out);
    // One event back to MIDI bytes, always with its status byte (no running status). SysEx
    // events give their bytes as they stand; events without a MIDI form give nothing.
    std::vector<uint8_t> decode(const snd_seq_event_t& event);

private:
    struct Free {
        void operator()(snd_midi_event_t* parser) const { snd_midi_event_free(parser); }
    };
    std::unique_ptr<snd_midi_event_t, Free> parser_;
};

// The sources of the listed sequencer clients by their sequencer address. An event is delivered
// only from an address bound here; a client that leaves (or whose ports are listed afresh) drops
// all of its addresses first, so an address that a later port reuses never reaches the source,
// or the connections, of the port that held it before. Not locked: its owner locks it.
class AlsaSeqSourceTable {
public:
    void bind(int client, int port, MIDIEndpointRef source);
    void dropClient(int client);
    // The source bound to an address; 0 when none is.
    MIDIEndpointRef find(int client, int port) const;

private:
    std::map<std::pair<int, int>, MIDIEndpointRef> sources_;
};
