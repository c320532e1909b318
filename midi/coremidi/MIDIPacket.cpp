/*
 * Builds, edits, decodes and compares single MIDI packets and moves them into and out of platform
 * packet lists. The make() overloads with a status and fromMessage() all lead to fromData(), which
 * limits the size and gets its time stamp through make(delay), timeStampAfter() and hostTime().
 * encode() and message() mirror each other, so a new kind of message has to be added to both. The
 * replaceable host clock is the state shared by all packets and is guarded by one mutex; the
 * packets themselves have no lock.
 */
#include "MIDIPacket.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace zq::midi {

namespace {

// A local static is built on first use, so the clock can be set or read even while other static
// objects are being initialised.
std::mutex& clockLock() {
    static std::mutex lock;
    return lock;
}

HostClock& installedClock() {
    static HostClock clock;
    return clock;
}

constexpr double kNanosecondsPerSecond = 1'000'000'000.0;
// UINT64_MAX has no exact double and would round up to this value. The range test therefore
// refuses a product equal to it, as casting that to 64 bits would be undefined.
constexpr double kTwoTo64 = 18446744073709551616.0;

// Status 9 on channel 2 gives 0x92. Bits above the low four of either argument are lost, so
// channel 16 becomes channel 0.
uint8_t statusByte(uint8_t status, uint8_t channel) {
    return static_cast<uint8_t>((status << 4) | (channel & 0x0F));
}

// Channel mode controllers 120 to 127 with the value each prescribes; 122 and 126 apart.
struct ModeController {
    uint8_t controller;
    MIDIPacket::ChannelModeKind kind;
};
// These controllers carry no argument, so decoding accepts them only with the value 0.
constexpr ModeController kFixedModes[] = {
    {120, MIDIPacket::ChannelModeKind::allSoundOff},
    {121, MIDIPacket::ChannelModeKind::resetAllControllers},
    {123, MIDIPacket::ChannelModeKind::allNotesOff},
    {124, MIDIPacket::ChannelModeKind::omniModeOff},
    {125, MIDIPacket::ChannelModeKind::omniModeOn},
    {127, MIDIPacket::ChannelModeKind::polyModeOn},
};

// Expects a controller from 120 to 127; message() sends lower ones to ControlChange. A value that
// does not fit its controller gives Unknown rather than a guess.
MIDIPacket::Message decodeChannelMode(uint8_t channel, uint8_t controller, uint8_t value) {
    using Kind = MIDIPacket::ChannelModeKind;
    // One controller stands for two kinds, told apart by the value: 0 is off, 127 is on, and
    // anything between is Unknown.
    if (controller == 122) {
        if (value == 0) {
            return MIDIPacket::ChannelMode{channel, {Kind::localControlOff, 0}};
        }
        if (value == 127) {
            return MIDIPacket::ChannelMode{channel, {Kind::localControlOn, 0}};
        }
        return MIDIPacket::Unknown{};
    }
    // The only mode whose value is kept, as it carries the channel count; 0 is passed on
    // unchanged.
    if (controller == 126) {
        return MIDIPacket::ChannelMode{channel, {Kind::monoModeOn, value}};
    }
    for (const ModeController& mode : kFixedModes) {
        if (mode.controller == controller) {
            if (value != 0) {
                return MIDIPacket::Unknown{};
            }
            return MIDIPacket::ChannelMode{channel, {mode.kind, 0}};
        }
    }
    return MIDIPacket::Unknown{};
}

// The bytes of a message (table of the encoder); SysEx goes as given.
std::vector<uint8_t> encode(const MIDIPacket::Message& message) {
    using P = MIDIPacket;
    // Here high is already a full status byte such as 0x90, unlike the four-bit status that
    // statusByte() shifts into place.
    auto channelStatus = [](uint8_t high, uint8_t channel) {
        return static_cast<uint8_t>(high | (channel & 0x0F));
    };
    // Data bytes must keep the top bit clear, or a receiver would read them as a status. Values
    // are masked rather than refused, so 200 becomes 72.
    auto seven = [](unsigned value) { return static_cast<uint8_t>(value & 0x7F); };
    return std::visit(
        [&](const auto& m) -> std::vector<uint8_t> {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, P::NoteOff>) {
                return {channelStatus(0x80, m.channel), seven(m.key), seven(m.velocity)};
            } else if constexpr (std::is_same_v<T, P::NoteOn>) {
                return {channelStatus(0x90, m.channel), seven(m.key), seven(m.velocity)};
            } else if constexpr (std::is_same_v<T, P::PolyphonicKeyPressure>) {
                return {channelStatus(0xA0, m.channel), seven(m.key), seven(m.pressure)};
            } else if constexpr (std::is_same_v<T, P::ControlChange>) {
                return {channelStatus(0xB0, m.channel), seven(m.controller), seven(m.value)};
            } else if constexpr (std::is_same_v<T, P::ChannelMode>) {
                using Kind = P::ChannelModeKind;
                // The switch replaces these defaults where a kind needs it; only localControlOn
                // and monoModeOn set a value other than 0.
                uint8_t controller = 120;
                uint8_t value = 0;
                switch (m.type.kind) {
                    case Kind::allSoundOff:
                        controller = 120;
                        break;
                    case Kind::resetAllControllers:
                        controller = 121;
                        break;
                    case Kind::localControlOff:
                        controller = 122;
                        break;
                    case Kind::localControlOn:
                        controller = 122;
                        value = 127;
                        break;
                    case Kind::allNotesOff:
                        controller = 123;
                        break;
                    case Kind::omniModeOff:
                        controller = 124;
                        break;
                    case Kind::omniModeOn:
                        controller = 125;
                        break;
                    case Kind::monoModeOn:
                        controller = 126;
                        value = m.type.channels;
                        break;
                    case Kind::polyModeOn:
                        controller = 127;
                        break;
                }
                return {channelStatus(0xB0, m.channel), controller, seven(value)};
            } else if constexpr (std::is_same_v<T, P::ProgramChange>) {
                return {channelStatus(0xC0, m.channel), seven(m.number)};
            } else if constexpr (std::is_same_v<T, P::ChannelPressure>) {
                return {channelStatus(0xD0, m.channel), seven(m.pressure)};
            } else if constexpr (std::is_same_v<T, P::PitchBendChange>) {
                // The low seven bits go first. The centre value 8192 gives data bytes 0 and 64,
                // and bits above the fourteenth are dropped.
                return {channelStatus(0xE0, m.channel), seven(m.value), seven(m.value >> 7)};
            } else if constexpr (std::is_same_v<T, P::SystemCommon>) {
                return std::visit(
                    [&](const auto& c) -> std::vector<uint8_t> {
                        using C = std::decay_t<decltype(c)>;
                        if constexpr (std::is_same_v<C, P::SystemExclusive>) {
                            // The bytes are neither masked nor checked for framing, so the caller
                            // supplies the leading 0xF0 and the ending 0xF7.
                            return c.bytes;
                        } else if constexpr (std::is_same_v<C, P::MidiTimeCodeQuarterFrame>) {
                            // Type 3 with values 5 gives the data byte 0x35. Masking with 0x70
                            // limits the type to three bits and keeps the top bit clear.
                            return {0xF1, static_cast<uint8_t>(((c.type << 4) & 0x70) |
                                                               (c.values & 0x0F))};
                        } else if constexpr (std::is_same_v<C, P::SongPositionPointer>) {
                            return {0xF2, seven(c.value), seven(c.value >> 7)};
                        } else if constexpr (std::is_same_v<C, P::SongSelect>) {
                            return {0xF3, seven(c.song)};
                        } else {
                            return {0xF6};
                        }
                    },
                    m.type);
            } else if constexpr (std::is_same_v<T, P::SystemRealTime>) {
                using R = P::SystemRealTimeType;
                switch (m.type) {
                    case R::timingClock:
                        return {0xF8};
                    case R::start:
                        return {0xFA};
                    case R::continue_:
                        return {0xFB};
                    case R::stop:
                        return {0xFC};
                    case R::activeSensing:
                        return {0xFE};
                    case R::reset:
                        return {0xFF};
                }
                return {};
            } else {
                // An Unknown message has no bytes, so fromMessage() turns it into a packet of
                // length 0.
                return {};
            }
        },
        message);
}

}  // namespace

// An empty clock restores the platform's host time.
void setHostClock(HostClock clock) {
    std::lock_guard<std::mutex> guard(clockLock());
    installedClock() = std::move(clock);
}

MIDITimeStamp hostTime() {
    HostClock clock;
    {
        // The clock is copied under the lock and called outside it, so a slow clock does not block
        // other threads and a clock may call setHostClock() without deadlock.
        std::lock_guard<std::mutex> guard(clockLock());
        clock = installedClock();
    }
    return clock ? clock() : MIDIGetCurrentHostTime();
}

// The delay is in seconds and becomes nanoseconds, added directly to the host time, so an
// installed clock has to count nanoseconds. A delay of 0.5 adds 500000000.
std::optional<MIDITimeStamp> timeStampAfter(double delay) {
    const double product = delay * kNanosecondsPerSecond;
    // Refuses NaN, infinities and a finite delay whose product overflows. Less than one nanosecond
    // in the past still counts as now, while -1 nanosecond or earlier gives none.
    if (!std::isfinite(product) || !(product > -1.0) || product >= kTwoTo64) {
        return std::nullopt;
    }
    // Truncation toward zero: a product between -1 and 0 adds nothing.
    const auto added = product > 0 ? static_cast<MIDITimeStamp>(product) : MIDITimeStamp{0};
    const MIDITimeStamp now = hostTime();
    // Compared by subtraction, because now + added could wrap past UINT64_MAX and turn a far
    // future time into an early one.
    if (added > UINT64_MAX - now) {
        return std::nullopt;
    }
    return now + added;
}

MIDIPacket::MIDIPacket(const ::MIDIPacket& record) {
    record_.timeStamp = record.timeStamp;
    record_.length = record.length;
    // The copy is capped at the size of record_.data, while length above keeps the platform's
    // figure, so length can exceed the bytes held here.
    std::memcpy(record_.data, MIDIPacketBytes(&record),
                std::min<std::size_t>(record.length, kMIDIPacketDataSize));
}

std::optional<MIDIPacket> MIDIPacket::make(double delay) {
    const auto stamp = timeStampAfter(delay);
    if (!stamp) {
        return std::nullopt;
    }
    MIDIPacket packet;
    packet.record_.timeStamp = *stamp;
    return packet;
}

// For messages without data bytes. Neither this overload nor the next two check that the byte
// count suits the status.
std::optional<MIDIPacket> MIDIPacket::make(uint8_t status, uint8_t channel, double delay) {
    return fromData({statusByte(status, channel)}, delay);
}

// Data bytes are cut to seven bits, so 130 becomes 2 and cannot be taken for a status byte.
std::optional<MIDIPacket> MIDIPacket::make(uint8_t status, uint8_t channel, uint8_t data1,
                                           double delay) {
    return fromData({statusByte(status, channel), static_cast<uint8_t>(data1 & 0x7F)}, delay);
}

std::optional<MIDIPacket> MIDIPacket::make(uint8_t status, uint8_t channel, uint8_t data1,
                                           uint8_t data2, double delay) {
    return fromData({statusByte(status, channel), static_cast<uint8_t>(data1 & 0x7F),
                     static_cast<uint8_t>(data2 & 0x7F)},
                    delay);
}

std::optional<MIDIPacket> MIDIPacket::fromData(const std::vector<uint8_t>& bytes, double delay) {
    // Tested before the clock is read, and before the size is narrowed to 16 bits below.
    if (bytes.size() > kMIDIPacketDataSize) {
        return std::nullopt;
    }
    auto packet = make(delay);
    if (!packet) {
        return std::nullopt;
    }
    packet->record_.length = static_cast<uint16_t>(bytes.size());
    // Skipped for an empty vector, whose data() may be null, which memcpy must not receive even
    // for zero bytes.
    if (!bytes.empty()) {
        std::memcpy(packet->record_.data, bytes.data(), bytes.size());
    }
    return packet;
}

// The bytes of a SysEx message must fit in one packet, or the size limit of fromData() gives none.
// Longer ones can go through MIDIDestination::sendSysex().
std::optional<MIDIPacket> MIDIPacket::fromMessage(const Message& message, double delay) {
    return fromData(encode(message), delay);
}

// Replaces only the upper four bits, leaving the channel alone: status 8 turns 0x93 into 0x83.
void MIDIPacket::setStatus(uint8_t status) {
    record_.data[0] = static_cast<uint8_t>((status << 4) | (record_.data[0] & 0x0F));
}

void MIDIPacket::setChannel(uint8_t channel) {
    record_.data[0] = static_cast<uint8_t>((record_.data[0] & 0xF0) | (channel & 0x0F));
}

// The old top bit is kept and only the seven value bits change. setData2() does the same one byte
// further on.
void MIDIPacket::setData1(uint8_t value) {
    record_.data[1] = static_cast<uint8_t>((record_.data[1] & 0x80) | (value & 0x7F));
}

void MIDIPacket::setData2(uint8_t value) {
    record_.data[2] = static_cast<uint8_t>((record_.data[2] & 0x80) | (value & 0x7F));
}

// The end is found from the last nonzero byte, not from the stored length. The bytes 0x90, 0x3C,
// 0x00 come back as 0x90, 0x3C, and an all-zero buffer gives an empty vector.
std::vector<uint8_t> MIDIPacket::data() const {
    std::size_t end = kMIDIPacketDataSize;
    while (end > 0 && record_.data[end - 1] == 0) {
        --end;
    }
    return std::vector<uint8_t>(record_.data, record_.data + end);
}

bool MIDIPacket::setData(const std::vector<uint8_t>& bytes) {
    if (bytes.size() > kMIDIPacketDataSize) {
        return false;
    }
    // Cleared first, or the tail of a longer earlier message would remain and show up in data().
    // An oversized input is refused before this, leaving the packet as it was.
    std::memset(record_.data, 0, sizeof record_.data);
    if (!bytes.empty()) {
        std::memcpy(record_.data, bytes.data(), bytes.size());
    }
    return true;
}

// Decodes only the message at the start of the buffer, without consulting the length; further
// messages in the same packet are not reported.
MIDIPacket::Message MIDIPacket::message() const {
    const uint8_t s = record_.data[0];
    const uint8_t ch = s & 0x0F;
    const uint8_t d1 = record_.data[1] & 0x7F;
    const uint8_t d2 = record_.data[2] & 0x7F;
    // A first byte below 0x80 is data, not a status. This also covers a zeroed buffer, and running
    // status is not resolved.
    if (s < 0x80) {
        return Unknown{};
    }
    switch (s >> 4) {
        case 0x8:
            return NoteOff{ch, d1, d2};
        case 0x9:
            return NoteOn{ch, d1, d2};
        case 0xA:
            return PolyphonicKeyPressure{ch, d1, d2};
        case 0xB:
            // Controllers from 120 upward share the status 0xB with ordinary ones but are channel
            // mode messages.
            if (d1 < 120) {
                return ControlChange{ch, d1, d2};
            }
            return decodeChannelMode(ch, d1, d2);
        case 0xC:
            return ProgramChange{ch, d1};
        case 0xD:
            return ChannelPressure{ch, d1};
        case 0xE:
            // Undoes the split made by encode(): data bytes 0 and 64 give 64 * 128 + 0 = 8192.
            return PitchBendChange{ch, static_cast<uint16_t>((d2 << 7) | d1)};
        default:
            break;
    }
    switch (s) {
        case 0xF0:
            // data() drops trailing zeros, which cannot shorten a message that ends in 0xF7.
            return SystemCommon{SystemExclusive{data()}};
        case 0xF1:
            // Splits one data byte into two fields: 0x35 gives type 3 and values 5. The mask 7
            // leaves out the top bit.
            return SystemCommon{
                MidiTimeCodeQuarterFrame{static_cast<uint8_t>((record_.data[1] >> 4) & 7),
                                         static_cast<uint8_t>(record_.data[1] & 0x0F)}};
        case 0xF2:
            return SystemCommon{SongPositionPointer{static_cast<uint16_t>((d2 << 7) | d1)}};
        case 0xF3:
            return SystemCommon{SongSelect{d1}};
        case 0xF6:
            return SystemCommon{TuneRequest{}};
        case 0xF8:
            return SystemRealTime{SystemRealTimeType::timingClock};
        case 0xFA:
            return SystemRealTime{SystemRealTimeType::start};
        case 0xFB:
            return SystemRealTime{SystemRealTimeType::continue_};
        case 0xFC:
            return SystemRealTime{SystemRealTimeType::stop};
        case 0xFE:
            return SystemRealTime{SystemRealTimeType::activeSensing};
        case 0xFF:
            return SystemRealTime{SystemRealTimeType::reset};
        default:
            return Unknown{};
    }
}

// The whole buffer is compared, so packets with the same length still differ if bytes beyond that
// length differ.
bool MIDIPacket::operator==(const MIDIPacket& other) const {
    return record_.timeStamp == other.record_.timeStamp && record_.length == other.record_.length &&
           std::memcmp(record_.data, other.record_.data, sizeof record_.data) == 0;
}

// Builds a list of exactly one packet inside storage_, so the pointer handed out by list() is
// valid only while this object lives.
MIDIPacketList::MIDIPacketList(const MIDIPacket& packet) {
    auto* list = reinterpret_cast<::MIDIPacketList*>(storage_);
    ::MIDIPacket* first = MIDIPacketListInit(list);
    // A packet copied from a platform record can state more bytes than its buffer holds; the cap
    // keeps the read below within that buffer.
    const uint16_t length = std::min<uint16_t>(packet.length(), kMIDIPacketDataSize);
    MIDIPacketListAdd(list, sizeof storage_, first, packet.timeStamp(), length,
                      packet.record().data);
}

std::vector<MIDIPacket> MIDIPacketList::packets(const ::MIDIPacketList* list,
                                                std::size_t listBytes) {
    std::vector<MIDIPacket> out;
    // numPackets may be read only once the list header is known to fit.
    if (list == nullptr || listBytes < kMIDIPacketListHeaderSize) {
        return out;
    }
    const auto* start = reinterpret_cast<const uint8_t*>(list);
    // Each packet takes at least its header, so the list's size bounds the count as well.
    const std::size_t room = (listBytes - kMIDIPacketListHeaderSize) / kMIDIPacketHeaderSize;
    out.reserve(std::min<std::size_t>(list->numPackets, room));
    const ::MIDIPacket* packet = &list->packet[0];
    for (uint32_t i = 0; i < list->numPackets; ++i) {
        // Packets vary in size, so the distance from the list's start is measured again for each
        // one.
        const auto offset =
            static_cast<std::size_t>(reinterpret_cast<const uint8_t*>(packet) - start);
        // The header test comes first, because packet->length may be read only when the header
        // lies within listBytes. A list that claims three packets but ends inside the second gives
        // just the first.
        if (offset + kMIDIPacketHeaderSize > listBytes ||
            offset + kMIDIPacketHeaderSize + packet->length > listBytes) {
            break;
        }
        out.emplace_back(*packet);
        // May point past the end of the list, which does no harm because nothing is read from it
        // before the next bounds test.
        packet = MIDIPacketNext(packet);
    }
    return out;
}

}  // namespace zq::midi
