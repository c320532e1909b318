#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "MidiPlatform.h"

// The value layer under all MIDI traffic: one packet of the platform's packet record with
// builders, field accessors, the decoder of its first MIDI 1.0 message and the matching encoder,
// the walk over a packet list, and events that turn into packets. Values only: nothing here
// talks to a device or keeps state, except the injectable host clock that stamps new packets.
namespace zq::midi {

// The clock that stamps built packets, in nanoseconds (by default the platform's monotonic host
// clock). Tests put a fixed clock in place; an empty function puts the platform's back.
using HostClock = std::function<MIDITimeStamp()>;
void setHostClock(HostClock clock);
MIDITimeStamp hostTime();

// The time stamp of a packet sent `delay` seconds from now: the host time plus delay x 10^9,
// truncated. None when the product is not finite, not above -1, reaches 2^64, or the sum
// overflows.
std::optional<MIDITimeStamp> timeStampAfter(double delay);

inline constexpr std::size_t kMIDIPacketDataSize = 256;

class MIDIPacket {
public:
    // The decoded message cases. Payload bytes are 8 bits unless a field says otherwise.
    struct NoteOff {
        uint8_t channel = 0, key = 0, velocity = 0;
        bool operator==(const NoteOff&) const = default;
    };
    struct NoteOn {
        uint8_t channel = 0, key = 0, velocity = 0;
        bool operator==(const NoteOn&) const = default;
    };
    struct PolyphonicKeyPressure {
        uint8_t channel = 0, key = 0, pressure = 0;
        bool operator==(const PolyphonicKeyPressure&) const = default;
    };
    struct ControlChange {
        uint8_t channel = 0, controller = 0, value = 0;
        bool operator==(const ControlChange&) const = default;
    };
    enum class ChannelModeKind {
        monoModeOn,
        allSoundOff,
        resetAllControllers,
        localControlOff,
        localControlOn,
        allNotesOff,
        omniModeOff,
        omniModeOn,
        polyModeOn,
    };
    // A channel mode message; `channels` is the payload of monoModeOn only, and counts in
    // equality only there.
    struct ChannelModeType {
        ChannelModeKind kind = ChannelModeKind::allSoundOff;
        uint8_t channels = 0;
        bool operator==(const ChannelModeType& other) const {
            return kind == other.kind &&
                   (kind != ChannelModeKind::monoModeOn || channels == other.channels);
        }
    };
    struct ChannelMode {
        uint8_t channel = 0;
        ChannelModeType type;
        bool operator==(const ChannelMode&) const = default;
    };
    struct ProgramChange {
        uint8_t channel = 0, number = 0;
        bool operator==(const ProgramChange&) const = default;
    };
    struct ChannelPressure {
        uint8_t channel = 0, pressure = 0;
        bool operator==(const ChannelPressure&) const = default;
    };
    struct PitchBendChange {
        uint8_t channel = 0;
        uint16_t value = 0;  // 14 bits used
        bool operator==(const PitchBendChange&) const = default;
    };
    struct SystemExclusive {
        std::vector<uint8_t> bytes;  // with its F0 and F7
        bool operator==(const SystemExclusive&) const = default;
    };
    struct MidiTimeCodeQuarterFrame {
        uint8_t type = 0, values = 0;
        bool operator==(const MidiTimeCodeQuarterFrame&) const = default;
    };
    struct SongPositionPointer {
        uint16_t value = 0;  // 14 bits used
        bool operator==(const SongPositionPointer&) const = default;
    };
    struct SongSelect {
        uint8_t song = 0;
        bool operator==(const SongSelect&) const = default;
    };
    struct TuneRequest {
        bool operator==(const TuneRequest&) const = default;
    };
    using SystemCommonType = std::variant<SystemExclusive, MidiTimeCodeQuarterFrame,
                                          SongPositionPointer, SongSelect, TuneRequest>;
    struct SystemCommon {
        SystemCommonType type;
        bool operator==(const SystemCommon&) const = default;
    };
    enum class SystemRealTimeType { timingClock, start, continue_, stop, activeSensing, reset };
    // Equal by case alone.
    struct SystemRealTime {
        SystemRealTimeType type = SystemRealTimeType::timingClock;
        bool operator==(const SystemRealTime&) const = default;
    };
    struct Unknown {
        bool operator==(const Unknown&) const = default;
    };
    using Message = std::variant<NoteOff, NoteOn, PolyphonicKeyPressure, ControlChange, ChannelMode,
                                 ProgramChange, ChannelPressure, PitchBendChange, SystemCommon,
                                 SystemRealTime, Unknown>;

    // An empty packet stamped 0 (no builder ran).
    MIDIPacket() = default;
    // A copy of a platform packet: its stamp, its length and at most its first 256 data bytes.
    explicit MIDIPacket(const ::MIDIPacket& record);

    // The builders. Each gives no packet when its delay is unusable (see timeStampAfter) or its
    // bytes do not fit the 256 data bytes; every data byte past those written is zero.
    static std::optional<MIDIPacket> make(double delay);
    static std::optional<MIDIPacket> make(uint8_t status, uint8_t channel, double delay);
    static std::optional<MIDIPacket> make(uint8_t status, uint8_t channel, uint8_t data1,
                                          double delay);
    static std::optional<MIDIPacket> make(uint8_t status, uint8_t channel, uint8_t data1,
                                          uint8_t data2, double delay);
    static std::optional<MIDIPacket> fromData(const std::vector<uint8_t>& bytes, double delay);
    static std::optional<MIDIPacket> fromMessage(const Message& message, double delay);

    // Fields of the first bytes, read and written in place; `length` is neither consulted nor
    // changed.
    uint8_t status() const { return record_.data[0] >> 4; }
    void setStatus(uint8_t status);
    uint8_t channel() const { return record_.data[0] & 0x0F; }
    void setChannel(uint8_t channel);
    uint8_t data1() const { return record_.data[1] & 0x7F; }
    void setData1(uint8_t value);
    uint8_t data2() const { return record_.data[2] & 0x7F; }
    void setData2(uint8_t value);

    // data[0] up to and including the last non-zero byte of the 256, whatever `length` says.
    std::vector<uint8_t> data() const;
    // Copies the bytes and zeroes the rest (length untouched); false, and nothing changed, for
    // more than 256 bytes.
    bool setData(const std::vector<uint8_t>& bytes);

    // The decoded first message: only data[0] to data[2] are read (all of the data for SysEx),
    // without running status and without consulting `length`.
    Message message() const;

    MIDITimeStamp timeStamp() const { return record_.timeStamp; }
    uint16_t length() const { return record_.length; }
    const ::MIDIPacket& record() const { return record_; }

    bool operator==(const MIDIPacket& other) const;

private:
    ::MIDIPacket record_{};
};

// Anything that can be sent as MIDI.
class MIDIEvent {
public:
    virtual ~MIDIEvent() = default;
    virtual std::vector<MIDIPacket> packets() const = 0;
};

// A packet list holding one packet, in storage of its own, for the platform's send and receive
// calls.
class MIDIPacketList {
public:
    explicit MIDIPacketList(const MIDIPacket& packet);
    const ::MIDIPacketList* list() const {
        return reinterpret_cast<const ::MIDIPacketList*>(storage_);
    }
    std::size_t size() const { return sizeof storage_; }

    // The packets of a list of listBytes bytes in list order, each copied as MIDIPacket(record)
    // copies it. The walk reads nothing past listBytes: a packet whose header or data would run
    // past them ends it at the last whole packet.
    static std::vector<MIDIPacket> packets(const ::MIDIPacketList* list, std::size_t listBytes);

private:
    alignas(8) uint8_t storage_[sizeof(::MIDIPacketList)] = {};
};

}  // namespace zq::midi
