#pragma once

#include <atomic>
#include <cstdint>

#include "IZqMidiInPort.h"
#include "MidiTypes.h"

// The input side of the SysEx message port: one MIDI source, connected with this object as the
// connection's context, whose packets are split by a running-status parser into SysEx pieces and
// short messages for the callback. The parser state belongs to the MIDI receive thread while the
// source is connected; the other threads only ask it to start over.
class ZqMIDIInPortCoreMIDI_DevLib : public IZqMidiInPort {
public:
    ZqMIDIInPortCoreMIDI_DevLib(MIDIClientRef client, int32_t sourceIndex);
    ~ZqMIDIInPortCoreMIDI_DevLib() override;
    ZqMIDIInPortCoreMIDI_DevLib(const ZqMIDIInPortCoreMIDI_DevLib&) = delete;
    ZqMIDIInPortCoreMIDI_DevLib& operator=(const ZqMIDIInPortCoreMIDI_DevLib&) = delete;

    ZqString GetName() override;
    bool IsOpen() override;
    int32_t Open(IZqMidiInputCallback* callback) override;
    int32_t Close() override;
    int32_t Connect() override;
    int32_t Disconnect() override;
    bool IsAvailable() override;
    void OnPacketList(const MIDIPacketList* list) override;
    void ParsePacket(const MIDIPacket* packet) override;
    bool GetShortMessage(uint8_t message[4]) override;
    void ResetParser() override;

    // The source this port reads (0 when the index named none).
    MIDIEndpointRef Source() const { return source_; }

private:
    static void ReadProc(const MIDIPacketList* list, void* readProcRefCon,
                         void* sourceConnectionRefCon);
    void DeliverSysEx(const uint8_t* bytes, uint32_t length);
    void DeliverShort(const uint8_t message[4]);

    std::atomic<IZqMidiInputCallback*> callback_{nullptr};
    MIDIClientRef client_;
    MIDIPortRef port_ = 0;
    MIDIEndpointRef source_;
    uint8_t runningStatus_ = 0;
    uint8_t message_[3] = {0, 0, 0};
    uint32_t messageCount_ = 0;
    uint8_t inSysEx_ = 0;
    std::atomic<bool> connected_{false};
    // Set by Connect once the connection has settled: the receive thread then drops whatever it
    // parsed while the connection was being made before it parses the next packet list.
    std::atomic<bool> resetRequested_{false};
};
