#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MidiTypes.h"

class VirtualMidiService;

// A simulated vezurozer: test equipment that registers as a MIDI device on the in-process MIDI
// service and answers with the device's real bytes. It answers the identity, version, component
// and vendor requests, reboots into its updater on the reboot command, and carries the byte
// streams of the fragment-multiplexed client channels in both directions. It keeps its own
// state, logs every message it receives, and has switches that make it misbehave on purpose.
//
// Threading: the MIDI service hands the bytes the host sends to the simulator on the service's
// transmit thread; the simulator assembles them into messages there and answers on a worker
// thread of its own, so slow or delayed answers never hold up the MIDI service. Every public
// operation may be called from any thread. The service must stay alive as long as the
// simulator; the simulator unplugs itself when it is destroyed.
class QorSimulator {
public:
    // The model byte is the low byte of the MIDI device ID 0x240000 + model.
    enum class Model : uint8_t {
        Qor10Zr = 0,
        Qor10ZrWireless = 1,
        Qor30ZrWireless = 2,
        Qor30ZrAcoustic = 3,
    };
    // How the vezurozer is attached: over USB it presents the model's USB MIDI name, over
    // Bluetooth LE MIDI the Bluetooth name (whatever the model).
    enum class Transport { Usb, BluetoothLe };
    // The firmware that runs, as the maker's identity message names it.
    enum class Firmware { Main, Updater };

    // The chip trace record of the built-in wireless receiver or of a plugged-in transmitter.
    struct TraceRecord {
        uint8_t major = 0;
        uint8_t minor = 0;  // 0 to 99
        uint8_t build = 0;
        uint8_t letter = 0;  // an ASCII letter, or 0 for none
        uint8_t userCode = 0;
        uint32_t waferLot = 0;
        uint8_t waferNumber = 0;
        uint8_t dieX = 0;
        uint8_t dieY = 0;
    };

    // One firmware component as the component reply describes it; word A 0 marks it absent.
    struct Component {
        uint32_t version = 0;  // packed firmware version
        uint32_t wordA = 0;
        uint32_t wordB = 0;
    };

    // Ways to misbehave. Every switch is off by default.
    struct Faults {
        // Logs what arrives and answers nothing (requests, reboot and channel data alike are
        // taken in and ignored).
        bool silent = false;
        // Wait before each reply message, in milliseconds of the process-wide time scale.
        uint32_t replyDelayMs = 0;
        // Length of the universal identity reply: 16 drops its last version byte, 18 adds a
        // byte before F7; any other value keeps the correct 17.
        std::size_t universalReplyLength = 17;
        // Family and model bytes written into the maker's replies and fragments in place of
        // the simulator's own (0x24 and the model byte).
        std::optional<uint8_t> replyFamily;
        std::optional<uint8_t> replyModel;
        // The identity message carries the firmware version text without its last part, so
        // that it holds three dots instead of four.
        bool threeDotVersionText = false;
        // The version reply carries three packed groups (21 bytes) instead of four, and the
        // component reply one nibble byte less.
        bool shortPayload = false;
        // Every message to the host is cut at these byte offsets (counted after real-time bytes
        // were inserted) and delivered as separate packet lists.
        std::vector<std::size_t> splitAt;
        // A timing clock byte F8 is inserted inside every SysEx message to the host after each
        // run of this many bytes (0: never).
        std::size_t realtimeEvery = 0;
        // The simulator unplugs itself right after it has sent this many further messages to the
        // host (negative: never). 1 during an identity dialogue unplugs between the universal
        // reply and the maker's identity message.
        int unplugAfterMessages = -1;
        // The simulator unplugs itself as soon as it has received this many further messages
        // (whole SysEx, short or real-time messages), or this many further bytes, from the host
        // (negative: never). The message or byte that reaches the count is the last one seen.
        int unplugAfterReceivedMessages = -1;
        long unplugAfterReceivedBytes = -1;
        // A fault applied to the fragment with index faultyFragment of every channel message
        // that the simulator sends with more fragments than that: left out, sent twice, sent
        // after the next fragment, or sent with the next sequence number of its channel.
        enum class FragmentFault { None, Drop, Duplicate, Reorder, WrongSequence };
        FragmentFault fragmentFault = FragmentFault::None;
        std::size_t faultyFragment = 0;
    };

    // Called on the worker thread with every SysEx message the simulator does not recognise.
    using UnknownSysExHook = std::function<void(const std::vector<uint8_t>& message)>;
    // Called on the worker thread with the data of every fragment received on a channel.
    using ChannelHandler = std::function<void(const std::vector<uint8_t>& data)>;

    static constexpr unsigned kChannelCount = 5;
    static constexpr unsigned kComponentCount = 12;

    QorSimulator(std::shared_ptr<VirtualMidiService> service, Model model,
                 Transport transport = Transport::Usb);
    ~QorSimulator();
    QorSimulator(const QorSimulator&) = delete;
    QorSimulator& operator=(const QorSimulator&) = delete;

    // Attaches the device (the service posts "object added"); nothing happens when it is
    // already plugged. unplug detaches it ("object removed") and drops whatever it still had
    // to send: every reply, raw send and channel message belongs to the attachment it was
    // queued on, and stops (between two fragments at the latest) once that attachment ends.
    void plug();
    void unplug();
    bool plugged() const;

    // The endpoint references of the current attachment (0 while unplugged); a new plug gives
    // new references.
    MIDIDeviceRef device() const;
    MIDIEndpointRef source() const;
    MIDIEndpointRef destination() const;
    // The name the device and both endpoints present.
    std::string endpointName() const;

    // State.
    Model model() const;
    uint32_t midiDeviceId() const;
    Firmware firmware() const;
    // The device version text ("%d.%d.%d.%d.%c", e.g. "1.3.1.0.j" for 1.31.0j). Setting it also
    // sets the version of component 1, which holds the main firmware.
    std::string firmwareVersionText() const;
    void setFirmwareVersionText(const std::string& text);
    Component component(unsigned index) const;
    void setComponent(unsigned index, const Component& component);
    TraceRecord receiver() const;
    void setReceiver(const TraceRecord& record);
    TraceRecord transmitter() const;
    void setTransmitter(const TraceRecord& record);
    bool transmitterPresent() const;
    void setTransmitterPresent(bool present);
    uint8_t vendorValue(uint8_t code) const;
    void setVendorValue(uint8_t code, uint8_t value);

    // Rebooting. The reboot command detaches the device, waits the reboot delay and attaches it
    // again booted into the updater, with the version set by setVersionAfterReboot when there
    // is one. reboot() does the same at once from the caller's thread, into either firmware.
    void setVersionAfterReboot(const std::string& text);
    void setRebootDelayMs(uint32_t ms);
    void reboot(Firmware into);
    // Waits (real time) until the device is attached and runs the given firmware.
    bool waitUntilBooted(Firmware firmware, uint32_t timeoutMs);
    unsigned rebootCount() const;

    Faults faults() const;
    void setFaults(const Faults& faults);
    void setUnknownSysExHook(UnknownSysExHook hook);

    // Sends bytes to the host as they are, shaped by the packet faults (splits, real-time bytes)
    // and queued behind the replies still waiting.
    void sendToHost(const std::vector<uint8_t>& bytes);

    // Client channels 0 to 4. writeChannel queues the bytes as one message of the channel,
    // cut into fragments of at most 210 data bytes that leave the fragment interval apart;
    // false for a channel out of range. Bytes received on a channel are kept for readChannel
    // unless a handler takes them.
    bool writeChannel(unsigned channel, const std::vector<uint8_t>& bytes);
    // Takes exactly count bytes of the channel once they are there; empty after timeoutMs
    // (real time) without them.
    std::vector<uint8_t> readChannel(unsigned channel, std::size_t count, uint32_t timeoutMs);
    std::size_t channelAvailable(unsigned channel) const;
    void setChannelHandler(unsigned channel, ChannelHandler handler);
    // The wait after each fragment sent, so that the host's receive loop, which takes one
    // message per pass, is never flooded.
    void setFragmentIntervalMs(uint32_t ms);
    // Waits (real time) until everything queued so far was handled and sent.
    bool waitUntilIdle(uint32_t timeoutMs);

    // Every message received since the last clear, in arrival order: whole SysEx messages, and
    // channel and system messages as their bytes.
    std::vector<std::vector<uint8_t>> received() const;
    bool waitForReceived(std::size_t count, uint32_t timeoutMs) const;
    void clearReceived();

private:
    struct Core;
    std::shared_ptr<Core> core_;
};
