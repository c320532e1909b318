#pragma once

#include <atomic>
#include <cstdint>

#include "IZqMidiOutPort.h"
#include "MidiTypes.h"
#include "ZqEvent.h"

// The output side of the SysEx message port: one MIDI destination, one SysEx request in flight
// at a time (a second send answers busy), short messages sent as one-packet lists. While it
// exists the destination is asked for the fast SysEx speed; the normal speed is restored when it
// goes away.
class ZqMIDIOutPortCoreMIDI_DevLib : public IZqMidiOutPort {
public:
    ZqMIDIOutPortCoreMIDI_DevLib(MIDIClientRef client, int32_t destinationIndex);
    ~ZqMIDIOutPortCoreMIDI_DevLib() override;
    ZqMIDIOutPortCoreMIDI_DevLib(const ZqMIDIOutPortCoreMIDI_DevLib&) = delete;
    ZqMIDIOutPortCoreMIDI_DevLib& operator=(const ZqMIDIOutPortCoreMIDI_DevLib&) = delete;

    ZqString GetName() override;
    bool IsOpen() override;
    int32_t Open() override;
    // Also ends a SysEx request in flight as a failure (its waiting sender returns -9413).
    int32_t Close() override;
    // Waits up to 5000 ms for the completion; on a time-out the request may still be in flight
    // (later sends answer busy until it completes), but the caller's bytes are no longer used.
    // -9413 when the destination went away or the port was closed before the send completed.
    int32_t SendSysEx(const uint8_t* bytes, uint32_t length) override;
    int32_t SendSysExAsync(const uint8_t* bytes, uint32_t length) override;
    int32_t SendShortMessage(const uint8_t message[3]) override;
    bool IsAvailable() override;
    void Configure(uint32_t value) override;
    int32_t SetMaxSysExSpeed(uint32_t bytesPerSecond) override;

    MIDIEndpointRef Destination() const { return destination_; }

private:
    static void CompletionProc(MIDISysexSendRequest* request);
    bool InFlight() const;
    // Makes the MIDI system forget a request in flight and ends it as a failure.
    void CancelRequest();
    int32_t Submit(const uint8_t* bytes, uint32_t length);

    MIDIClientRef client_;
    std::atomic<MIDIPortRef> port_{0};
    std::atomic<uint32_t> closes_{0};  // Close calls so far
    MIDIEndpointRef destination_;
    MIDISysexSendRequest request_;
    ZqEvent completion_;
};
