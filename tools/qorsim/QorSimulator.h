#pragma once

#include <array>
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
        // The reboot command restarts the device before the host's send of it completes: the
        // send's completion is held back and ends when the device leaves, with the destination
        // gone.
        bool rebootBeforeSendCompletes = false;
        // Takes the version queries in and answers none, as a busy vezurozer does: every query
        // of a poll cycle waits out all its reads.
        bool silentToVersionQueries = false;
        // Takes the next this many version queries in and answers none of them, then answers
        // again: a vezurozer busy for a while.
        unsigned versionQueriesUnanswered = 0;
        // A fault applied to the fragment with index faultyFragment of every channel message
        // that the simulator sends with more fragments than that: left out, sent twice, sent
        // after the next fragment, or sent with the next sequence number of its channel.
        enum class FragmentFault { None, Drop, Duplicate, Reorder, WrongSequence };
        FragmentFault fragmentFault = FragmentFault::None;
        std::size_t faultyFragment = 0;

        // Faults of the command frames on the editor (0) and librarian (1) channels, which the
        // simulator answers once answerCommandFrames() is on.
        //
        // A reply fault applies to the commands of one channel (with one command number, or
        // with any) for a number of matching commands (negative: every one). Every rule that
        // matches a command applies.
        struct ReplyFault {
            enum class Kind {
                NoReply,         // the command is taken in, neither carried out nor answered
                Drop,            // carried out, the reply is lost
                Delay,           // the reply waits delayMs (process-wide time scale)
                Duplicate,       // the reply goes out twice
                WrongType,       // the reply carries message type 7 (editor) or 2 (librarian)
                Longer,          // `bytes` zero bytes follow the reply's payload
                Shorter,         // the reply's payload loses its last `bytes` bytes
                NegativeStatus,  // refused with `status` (commands whose reply has a status)
                UnplugMidReply,  // the first `bytes` bytes of the reply frame (0: half of it)
                                 // go out, then the device is pulled out
                Hold,            // carried out, the reply waits until releaseHeldReplies()
                                 // (dropped if the attachment ends first); as with Delay,
                                 // nothing else is answered meanwhile
                HoldRest,        // the first `bytes` bytes of the reply frame (0: half of
                                 // it) go out, the rest as a channel message of its own once
                                 // releaseHeldReplies() lets it (held as with Hold)
            };
            unsigned channel = 0;
            std::optional<uint32_t> command;
            Kind kind = Kind::NoReply;
            uint32_t delayMs = 0;
            std::size_t bytes = 0;
            int32_t status = -1;
            int times = -1;
        };
        std::vector<ReplyFault> replyFaults;
        // Per command channel (index 0 editor, 1 librarian).
        struct FrameFaults {
            // Every frame sent on the channel is cut at these byte offsets, each piece leaving
            // as a channel message of its own (so a frame spans fragments at chosen places).
            std::vector<std::size_t> splitAt;
            // Before each reply a message of type 0 with this many zero payload bytes.
            std::optional<std::size_t> emptyMessageBeforeReply;
            // The device is pulled out right after it has sent this many further frames on the
            // channel (negative: never).
            int unplugAfterFrames = -1;
        };
        std::array<FrameFaults, 2> frames;
        // Device events go out with their payload cut or zero-filled to this length.
        std::optional<std::size_t> eventPayloadLength;
        // Symbol-table check of command 4: the CRC-32 of the image only, every CRC refused (the
        // host must fetch the table), or every CRC accepted.
        enum class SymbolTableCheck { Exact, RefuseAll, AcceptAll };
        SymbolTableCheck symbolTableCheck = SymbolTableCheck::Exact;
        // Command 2 answers the image's size plus this many bytes; command 3 still sends the
        // image alone.
        uint32_t symbolTableSizeExcess = 0;

        // A fault of the updater's file dump receiver, applied to the data packet with index
        // dumpFaultPacket of the dump (counted from 0, resends not counted; -1 is the header):
        // NAK it once, twice or three times before taking it, answer WAIT and then ACK (after
        // a short pause) or WAIT and nothing, ACK it with the next packet number, answer with
        // an unknown opcode, answer CANCEL, or be pulled out as the packet arrives, before
        // answering it (a new plug finds the updater still booted). Answers take replyFamily and
        // replyModel, and `silent` makes the updater answer nothing; unplugAfterReceivedMessages
        // of p + 2 unplugs it as data packet p arrives.
        enum class DumpFault {
            None,
            NakOnce,
            NakTwice,
            NakThrice,
            WaitThenAck,
            WaitThenSilence,
            AckOtherPacket,
            UnknownOpcode,
            Cancel,
            Unplug,
        };
        DumpFault dumpFault = DumpFault::None;
        int dumpFaultPacket = 0;

        // The name that the device and its endpoints present from the next attachment on (a
        // plug, or the restart after a reboot), in place of the model's own.
        std::optional<std::string> presentedName;
    };

    // The family of a simulated device: what sets its dialogue apart from the vezurozer's,
    // which the constructor taking a Model plays. The other families' profiles come from the
    // functions below; the model byte given with a profile is the low byte of its MIDI ID.
    struct Profile {
        // Byte 4 of every reply and fragment, and bits 16 to 22 of the MIDI device ID.
        uint8_t family = 0x24;
        // The name the device and its endpoints present, by model byte.
        std::vector<std::string> modelNames;
        std::string manufacturer = "Taloran";
        std::string modelText = "Qor";
        // The maker's identity message: the text at byte 10 (its NUL ends at byte 21 with 11
        // characters), and how far after that NUL the main firmware's version text starts.
        std::string identityText = "Taloran Qor";
        std::size_t versionTextDistance = 16;
        // The foot controllers' identity message instead: four texts from byte 10, the
        // running firmware's and the other's version each after a 10-character label, and
        // "bootloader" in place of the first label while the bootloader runs (Firmware::Updater).
        bool fourTextIdentity = false;
        // Byte 4 of the version, component and reboot requests the device answers.
        uint8_t requestFamily = 0x22;
        uint8_t rebootFamily = 0x22;
        bool answersVersionQuery = true;
        bool answersComponentQuery = true;
        bool answersVendorRequest = true;
        bool reboots = true;
        // The file dump is taken in the running firmware (not only in the updater), and the
        // device stays attached after it instead of restarting into its main firmware.
        bool dumpInAnyFirmware = false;
        bool restartAfterDump = true;
    };
    // The six "Marlok V" vezurozers (family 0x22, model bytes 0 to 5).
    static Profile ZorbelProfile();
    // The three powered cabinets (family 0x23, model bytes 0 to 2).
    static Profile CabinetProfile();
    // The foot controller "Kolvy 3" (0x11 0x03) and its accessory "Vexil Control" (0x21 0x03),
    // model byte 3.
    static Profile FootControllerProfile();
    static Profile FootControllerAccessoryProfile();

    // Called on the worker thread with every SysEx message the simulator does not recognise.
    using UnknownSysExHook = std::function<void(const std::vector<uint8_t>& message)>;
    // Called on the worker thread with the data of every fragment received on a channel.
    using ChannelHandler = std::function<void(const std::vector<uint8_t>& data)>;

    static constexpr unsigned kChannelCount = 5;
    static constexpr unsigned kComponentCount = 12;

    QorSimulator(std::shared_ptr<VirtualMidiService> service, Model model,
                 Transport transport = Transport::Usb);
    // A device of another family, as its profile describes it (over USB).
    QorSimulator(std::shared_ptr<VirtualMidiService> service, const Profile& profile,
                 uint8_t modelByte);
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
    // The foot controllers' bootloader version text (same form).
    void setBootloaderVersionText(const std::string& text);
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
    // The version that the main firmware carries when it starts after the next dump that ends
    // (the firmware the dump brought); the reboots before it keep the version they had.
    void setVersionAfterDump(const std::string& text);
    void setRebootDelayMs(uint32_t ms);
    void reboot(Firmware into);
    // Waits (real time) until the device is attached and runs the given firmware.
    bool waitUntilBooted(Firmware firmware, uint32_t timeoutMs);
    unsigned rebootCount() const;

    Faults faults() const;
    void setFaults(const Faults& faults);
    // Replies held by the Hold reply fault: waitUntilHolding waits (real time) until a reply is
    // held, releaseHeldReplies lets the reply held at that moment go out (and does nothing when
    // none is held), so that a test can look at the host between a command and its reply.
    bool waitUntilHolding(uint32_t timeoutMs) const;
    void releaseHeldReplies();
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

    // The updater's file dump. Booted into the updater, the simulator takes a dump's header,
    // data packets and end message, answers each as the device does, and after the end message
    // keeps the image and restarts into the main firmware after the reboot delay (with the
    // version set by setVersionAfterReboot). These give the image and the name of the last dump
    // that ended, and the number of dumps that ended.
    std::vector<uint8_t> dumpedImage() const;
    std::string dumpedImageName() const;
    unsigned dumpCount() const;
    // Waits (real time) until count dumps have ended.
    bool waitForDumps(unsigned count, uint32_t timeoutMs) const;

    // Every message received since the last clear, in arrival order: whole SysEx messages, and
    // channel and system messages as their bytes.
    std::vector<std::vector<uint8_t>> received() const;
    bool waitForReceived(std::size_t count, uint32_t timeoutMs) const;
    void clearReceived();
    // Whether the simulator keeps the received messages and the frame log (it does from the
    // start). A simulator that runs for good, as the demonstration's vezurozer, keeps neither:
    // both would grow with every message. Turning it off forgets what was kept.
    void setKeepsLogs(bool keeps);

    // ---- Editor and librarian command frames ----
    //
    // With answerCommandFrames() the simulator takes the bytes of channels 0 and 1 through
    // their channel handlers, cuts them into frames {u32 type; u32 payload length; payload}
    // and answers every command with one reply (message type 1); device-side actions send
    // events (types 2 to 6) on channel 0. It keeps a symbol table (by default the fixture table
    // of its model), an asset per block, a value per (block, parameter), global values 0 to 3,
    // system settings 0 to 16 (0 is the current preset index, 1 the modified flag), the
    // modified flag, the preset slots and the current (edited) object.
    //
    // State is kept by name; names become symbol indices through the simulator's table when
    // they go on the wire. A slot's bytes are opaque: writing a slot keeps its name unless an
    // object name reader is set. moveObject removes the source slot and inserts it at the
    // destination (the slots between shift by one), and the current index follows its preset.
    static constexpr unsigned kEditorChannel = 0;
    static constexpr unsigned kLibrarianChannel = 1;
    static constexpr uint32_t kNoIndex = 0xFFFFFFFF;
    static constexpr unsigned kDefaultSlotCount = 5;
    static constexpr std::size_t kMaxNameLength = 63;

    // The 8-byte value record of the editor channel.
    struct DeviceValue {
        enum Type : uint32_t { None = 0, Symbol = 1, Int = 2, Bool = 3, Float = 4 };
        uint32_t type = None;
        uint32_t bits = 0;
        static DeviceValue ofInt(int32_t value);
        static DeviceValue ofBool(bool value);
        static DeviceValue ofFloat(float value);
        static DeviceValue ofSymbol(uint32_t index);
        int32_t asInt() const { return static_cast<int32_t>(bits); }
        float asFloat() const;
        bool operator==(const DeviceValue&) const = default;
    };

    struct Slot {
        std::vector<uint8_t> object;
        std::string name;  // at most 63 bytes
        uint64_t toneId = 0;
    };

    // One frame as the log keeps it: the header's type and length, and the payload.
    struct Frame {
        enum class Direction { FromHost, ToHost };
        Direction direction = Direction::FromHost;
        uint32_t type = 0;
        uint32_t length = 0;
        std::vector<uint8_t> payload;
    };

    // Reads the name that a stored object carries; a slot written by the host takes it.
    using ObjectNameReader = std::function<std::optional<std::string>(const std::vector<uint8_t>&)>;

    // Plugs a simulator that answers the command frames, with its first slots set from the
    // given ones (the other slots of the default five stay empty) and the current object a
    // copy of slot 0.
    static std::unique_ptr<QorSimulator> plugWithSlots(std::shared_ptr<VirtualMidiService> service,
                                                       Model model,
                                                       const std::vector<Slot>& slots = {});
    // Writes a resource folder for the engine into an existing folder: the fixture model
    // definitions and default presets, and the simulator's symbol-table image under the file
    // name the engine looks for with this model and editor version word. False when a file
    // cannot be written.
    bool writeResourceFolder(const std::string& folder) const;

    // Starts (or stops) answering the command frames on channels 0 and 1; setChannelHandler on
    // either channel takes it back from the simulator.
    void answerCommandFrames(bool on = true);
    // Host writes (assets, parameters, globals, settings, preset selection) come back as
    // device events after their reply. Off by default.
    void setEchoHostWrites(bool on);

    // Symbol table.
    std::vector<uint8_t> symbolTableImage() const;
    void setSymbolTableImage(const std::vector<uint8_t>& image);
    // The index of a name in the table, or kNoIndex.
    uint32_t symbolIndex(const std::string& name) const;

    // Editor state.
    uint32_t editorVersion() const;
    void setEditorVersion(uint32_t word);
    void setEditorWords(const std::vector<uint32_t>& words);  // commands 5 and 6
    std::string asset(const std::string& block) const;
    void setAsset(const std::string& block, const std::string& asset);
    // Block "" is the device level (index 0xFFFFFFFF): volumes and the tuner.
    std::optional<DeviceValue> param(const std::string& block, const std::string& param) const;
    void setParam(const std::string& block, const std::string& param, DeviceValue value);
    DeviceValue globalValue(uint32_t index) const;
    void setGlobalValue(uint32_t index, DeviceValue value);
    DeviceValue systemSetting(uint32_t index) const;
    void setSystemSetting(uint32_t index, DeviceValue value);
    bool modified() const;
    void setModified(bool modified);

    // Librarian state.
    uint32_t librarianVersion() const;
    void setLibrarianVersion(uint32_t word);
    unsigned slotCount() const;
    void setSlotCount(unsigned count);
    Slot slot(unsigned index) const;
    void setSlot(unsigned index, const Slot& slot);
    // The current (edited) object: its bytes and name; its index is the slot it came from.
    Slot current() const;
    void setCurrent(const Slot& slot);
    uint32_t currentIndex() const;
    void setObjectNameReader(ObjectNameReader reader);
    // The 68-byte descriptor that command 18 answers for an impulse-response slot. A slot with a
    // descriptor also answers the read (16), write (17), name (23) and rename (24) commands:
    // the read gives the descriptor and 8192 bytes of samples (its data filled with zeros or
    // cut), the rename changes the descriptor's name at offset 8.
    void setImpulseResponseDescriptor(uint32_t index, const std::vector<uint8_t>& descriptor);
    std::vector<uint8_t> impulseResponseDescriptor(uint32_t index) const;
    std::vector<uint8_t> impulseResponseData(uint32_t index) const;
    void setImpulseResponseData(uint32_t index, const std::vector<uint8_t>& samples);

    // Device-side actions: each changes the state and sends its event on channel 0. False (and
    // nothing sent) for a slot out of range, a name not in the symbol table, or a value type
    // the event does not carry.
    bool selectPresetOnDevice(uint32_t slot);
    bool storePresetOnDevice(uint32_t slot);
    bool changeAssetOnDevice(const std::string& block, const std::string& asset);
    bool turnKnobOnDevice(const std::string& block, const std::string& param, DeviceValue value);
    bool switchTunerOnDevice(bool on);
    bool changeGlobalOnDevice(uint32_t index, DeviceValue value);
    bool changeSystemSettingOnDevice(uint32_t index, DeviceValue value);
    // Sends one frame as it is, behind everything queued.
    void sendFrame(unsigned channel, uint32_t type, const std::vector<uint8_t>& payload);

    // Frame log: every frame received and sent on a command channel, in order.
    std::vector<Frame> frames(unsigned channel) const;
    std::vector<Frame> frames(unsigned channel, Frame::Direction direction) const;
    bool waitForFrames(unsigned channel, Frame::Direction direction, std::size_t count,
                       uint32_t timeoutMs) const;
    void clearFrames();

private:
    struct Core;
    std::shared_ptr<Core> core_;
};
