#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "IZqMidiInputCallback.h"
#include "IZqSysExMessagePort.h"
#include "MidiTypes.h"
#include "ZqCondition.h"
#include "ZqMsgPort.h"
#include "ZqMutex.h"
#include "ZqString.h"

class IZqMidiInPort;
class IZqMidiOutPort;
class SysExRing;
struct DeviceTransportDescriptor;

// The message port a device object opens first on a MIDI device: it binds one source and one
// destination by name, sends SysEx and short messages, and reassembles the SysEx messages the
// device sends into a 64 KiB ring from which users take one complete message at a time. The
// byte-stream operations Read, ReadExact and Write are not offered (-1); the SysEx operations
// are its data path. Pieces arrive on the MIDI input thread; readers run on the device's or the
// fragment multiplexor's thread; the ring lock keeps them apart. Owns its MIDI client and ports.
// Its SendSysEx and ReadSysEx also serve the update engines' file dump (IZqSysExMessagePort).
class ZqSystemMidiMsgPort : public ZqMsgPort,
                            public IZqMidiInputCallback,
                            public IZqSysExMessagePort {
public:
    static constexpr uint32_t kRingSize = 65536;

    // ownerContext: the owning device's transport record, not owned; when it names a MIDI
    // source, Bind takes that device's endpoints. inputName and outputName: the texts that the
    // display names of the wanted source and destination contain.
    ZqSystemMidiMsgPort(const DeviceTransportDescriptor* ownerContext, uint32_t mode,
                        const ZqString& inputName, const ZqString& outputName);
    ~ZqSystemMidiMsgPort() override;

    int32_t Open() override;
    int32_t Close() override;

    virtual int32_t AllocateBuffers();
    // Creates a MIDI client and the port objects of the matching source and destination: 0 when
    // both were found (or the system has no devices at all), -9403 otherwise. A repeated Bind
    // first releases what the previous one made.
    virtual int32_t Bind();
    // Releases the port objects and disposes the MIDI client.
    virtual int32_t Unbind();
    // Called on the MIDI input thread with each piece of SysEx; -9411 when a message outgrew
    // the ring (everything unread is then lost).
    int32_t OnSysEx(IZqMidiInPort* port, const uint8_t* bytes, uint32_t length) override;
    // Short messages from the device are of no interest to this port.
    int32_t OnShortMessage(IZqMidiInPort* port, const uint8_t* message) override;
    // Sends one whole message (F0 to F7) and waits for it to go out, retrying while an earlier
    // send is still in flight: -9413 when not open, when the port closes or the destination's
    // device goes away (checked before every try), -9400 when the output stayed busy.
    int32_t SendSysEx(const uint8_t* bytes, uint32_t length) override;
    virtual int32_t SendSysExAsync(const uint8_t* bytes, uint32_t length);
    virtual int32_t SendShortMessage(const uint8_t* message);
    // Takes the next complete message: copies at most bufferSize bytes and returns the whole
    // message's length, 0 when none is waiting.
    int32_t ReadSysEx(uint8_t* buffer, uint32_t bufferSize) override;
    // Lets a reader sleep until there is something to read: returns at once when a complete
    // message is waiting or *stop (when given) is true, else waits until a complete message
    // arrives, WakeReaders is called or ms milliseconds (times the time scale) have passed.
    // True when a complete message is waiting on return. The port must outlive the wait.
    bool WaitForSysEx(uint32_t ms, const std::atomic<bool>* stop = nullptr) override;
    // Complete messages the ring dropped unread to make room for newer ones (its reader fell a
    // whole ring behind), since the ring was made: the byte streams carried in them have a hole.
    uint64_t DroppedMessageCount();
    // Ends every WaitForSysEx in progress; a reader that sets its stop flag first and then calls
    // this is sure to see the flag without waiting out its time-out.
    void WakeReaders() override;
    virtual int32_t NoOp();
    virtual void ConfigureOutPort(uint32_t value);
    virtual int32_t OpenPorts();
    virtual int32_t ClosePorts();

    // CoreMIDI-style indices of the bound endpoints, -1 when none.
    int32_t GetSourceIndex() const { return sourceIndex_; }
    int32_t GetDestinationIndex() const { return destinationIndex_; }
    // The MIDI client of the current binding, 0 when none.
    MIDIClientRef GetClient() const { return client_; }
    // True while the port is open and the bound destination's device is still attached; a send
    // that failed on a port for which this is false will fail again.
    bool IsLinkAlive() const;
    // True when a source or destination bound by the last Bind no longer exists (its device went
    // away), open or not; a device plugged in again has new endpoints, never these.
    bool AreEndpointsGone() const;
    // The endpoints the last Bind found (0 before any).
    MIDIEndpointRef GetBoundSource() const { return source_.load(); }
    MIDIEndpointRef GetBoundDestination() const { return destination_.load(); }
    // True when the endpoint (not 0) no longer exists.
    static bool IsEndpointGone(MIDIEndpointRef endpoint);

private:
    using SendFunction = int32_t (IZqMidiOutPort::*)(const uint8_t*, uint32_t);
    int32_t SendWithRetry(SendFunction send, const uint8_t* bytes, uint32_t length);
    void ReleasePorts();

    const DeviceTransportDescriptor* ownerContext_;
    MIDIClientRef client_ = 0;
    std::unique_ptr<IZqMidiInPort> inputPort_;
    int32_t sourceIndex_ = -1;
    ZqMutex ringLock_;
    std::unique_ptr<SysExRing> ring_;
    // Signalled under the ring lock when a complete message arrives and by WakeReaders.
    ZqCondition sysExWaiting_;
    uint32_t readersWaiting_ = 0;
    std::unique_ptr<IZqMidiOutPort> outputPort_;
    int32_t destinationIndex_ = -1;
    std::atomic<MIDIEndpointRef> source_{0};
    std::atomic<MIDIEndpointRef> destination_{0};
    ZqString inputName_;
    ZqString outputName_;
};
