/*
 * Checks the conversion between raw MIDI bytes and typed messages, and what surrounds it: the bit
 * fields of a packet, its time stamp, the walk over a platform packet list, and a note as a pair
 * of packets. Packets come from fromData, fromMessage or make, which answer an empty optional when
 * the bytes do not fit or the delay cannot be used. The stamp is the host time plus the delay, so
 * tests that look at exact stamps first replace the global host clock by a fixed one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "MIDINote.h"
#include "MIDIPacket.h"

namespace {

using zq::midi::MIDINote;
using zq::midi::MIDIPacket;
using zq::midi::MIDIPacketList;
using P = MIDIPacket;
using Bytes = std::vector<uint8_t>;

// A fixed host clock for the duration of a test.
class FixedClock {
public:
    // The clock is global, so the replacement reaches all code that stamps packets for as long as
    // this object lives.
    explicit FixedClock(MIDITimeStamp now) {
        zq::midi::setHostClock([now] { return now; });
    }
    // Goes back to the real clock, not to a fixed clock that was set before. Where two of these
    // overlap, the one destroyed first already ends the fixed time.
    ~FixedClock() { zq::midi::setHostClock(nullptr); }
};

// A refused packet is recorded as a failure, and an empty packet is returned so that the calling
// test can still run on.
MIDIPacket packetOf(const Bytes& bytes) {
    auto packet = MIDIPacket::fromData(bytes, 0);
    EXPECT_TRUE(packet.has_value());
    return packet.value_or(MIDIPacket{});
}

P::Message common(P::SystemCommonType type) {
    return P::SystemCommon{std::move(type)};
}
P::Message realTime(P::SystemRealTimeType type) {
    return P::SystemRealTime{type};
}
// The channel count matters for monoModeOn alone, so the other kinds leave it at 0.
P::Message mode(uint8_t channel, P::ChannelModeKind kind, uint8_t channels = 0) {
    return P::ChannelMode{channel, {kind, channels}};
}

TEST(MIDIPacketMessage, DecodesTheFirstMessageOfAPacket) {
    using K = P::ChannelModeKind;
    using R = P::SystemRealTimeType;
    struct Case {
        Bytes bytes;
        P::Message expected;
    };
    // Data bytes lose bit 7: 200 is 0xC8 and gives 72, and 0xF5 after 0xF1 gives the nibbles 7 and
    // 5. Two-byte values carry the low seven bits first: 0x01, 0x02 is 1 + 2 * 128 = 0x101, and
    // 0x00, 0x40 is 64 * 128 = 8192. Controllers 120 to 127 are mode messages and count only with
    // the values listed; controller 122, for one, takes 0 or 127 and nothing between.
    const Case cases[] = {
        {{0x90, 60, 0}, P::NoteOn{0, 60, 0}},  // velocity 0 stays a note-on
        {{0x81, 60, 64}, P::NoteOff{1, 60, 64}},
        {{0xA2, 0xC0, 0xFF}, P::PolyphonicKeyPressure{2, 0x40, 0x7F}},
        {{0xB3, 7, 100}, P::ControlChange{3, 7, 100}},
        {{0xB3, 119, 1}, P::ControlChange{3, 119, 1}},
        {{0xB3, 120, 0}, mode(3, K::allSoundOff)},
        {{0xB3, 120, 1}, P::Unknown{}},
        {{0xB3, 121, 0}, mode(3, K::resetAllControllers)},
        {{0xB3, 121, 127}, P::Unknown{}},
        {{0xB3, 122, 0}, mode(3, K::localControlOff)},
        {{0xB3, 122, 127}, mode(3, K::localControlOn)},
        {{0xB3, 122, 64}, P::Unknown{}},
        {{0xB3, 123, 0}, mode(3, K::allNotesOff)},
        {{0xB3, 123, 5}, P::Unknown{}},
        {{0xB3, 124, 0}, mode(3, K::omniModeOff)},
        {{0xB3, 125, 0}, mode(3, K::omniModeOn)},
        {{0xB3, 125, 9}, P::Unknown{}},
        {{0xB3, 126, 4}, mode(3, K::monoModeOn, 4)},
        {{0xB3, 126, 0}, mode(3, K::monoModeOn, 0)},
        {{0xB3, 127, 0}, mode(3, K::polyModeOn)},
        {{0xB3, 127, 1}, P::Unknown{}},
        {{0xC4, 200}, P::ProgramChange{4, 72}},
        {{0xD5, 33}, P::ChannelPressure{5, 33}},
        {{0xE5, 0x7F, 0x7F}, P::PitchBendChange{5, 16383}},
        {{0xE0, 0x00, 0x40}, P::PitchBendChange{0, 8192}},
        {{0xF0, 0x7D, 0x01, 0xF7}, common(P::SystemExclusive{{0xF0, 0x7D, 0x01, 0xF7}})},
        {{0xF1, 0x35}, common(P::MidiTimeCodeQuarterFrame{3, 5})},
        {{0xF1, 0xF5}, common(P::MidiTimeCodeQuarterFrame{7, 5})},
        {{0xF2, 0x01, 0x02}, common(P::SongPositionPointer{0x101})},
        {{0xF3, 9}, common(P::SongSelect{9})},
        {{0xF6}, common(P::TuneRequest{})},
        {{0xF8}, realTime(R::timingClock)},
        {{0xFA}, realTime(R::start)},
        {{0xFB}, realTime(R::continue_)},
        {{0xFC}, realTime(R::stop)},
        {{0xFE}, realTime(R::activeSensing)},
        {{0xFF}, realTime(R::reset)},
        {{0xF4}, P::Unknown{}},
        {{0xF5}, P::Unknown{}},
        {{0xF7}, P::Unknown{}},
        {{0xF9}, P::Unknown{}},
        {{0xFD}, P::Unknown{}},
        {{0x40, 0x7F}, P::Unknown{}},  // a data byte first: running status is not followed
        {{}, P::Unknown{}},
    };
    for (const Case& c : cases) {
        // The loop checks many rows on one line, so the trace puts the row's bytes into the
        // failure.
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_TRUE(packetOf(c.bytes).message() == c.expected);
    }
}

TEST(MIDIPacketMessage, ReadsOnlyTheFirstThreeBytesAndIgnoresLength) {
    // The decoder looks at data[0..2] whatever the length says, and at the first message only.
    MIDIPacket shortened = packetOf({0x92, 0x40, 0x50, 0x80, 0x40, 0x00});
    EXPECT_TRUE((shortened.message() == P::Message{P::NoteOn{2, 0x40, 0x50}}));
    auto onlyStatus = MIDIPacket::fromData({0x92}, 0);
    ASSERT_TRUE(onlyStatus);
    // Replaces the bytes but not the length, which makes a packet whose length disagrees with its
    // content; the decoder still finds the complete note-on.
    ASSERT_TRUE(onlyStatus->setData({0x92, 0x40, 0x50}));  // length stays 1
    EXPECT_EQ(onlyStatus->length(), 1);
    EXPECT_TRUE((onlyStatus->message() == P::Message{P::NoteOn{2, 0x40, 0x50}}));
}

TEST(MIDIPacketMessage, EncodesEveryCaseAndDecodesItBack) {
    using K = P::ChannelModeKind;
    using R = P::SystemRealTimeType;
    struct Case {
        P::Message message;
        Bytes bytes;
    };
    // The reverse of the decoding table: 0x101 splits into 0x101 & 0x7F = 1 and 0x101 >> 7 = 2,
    // and bend 8192 into 0x00 and 0x40. A channel keeps its low nibble, so 0x12 is sent as 2.
    // Unknown has no bytes and gives an empty packet, which is not a refusal.
    const Case cases[] = {
        {P::NoteOff{1, 60, 64}, {0x81, 60, 64}},
        {P::NoteOn{0x12, 60, 0}, {0x92, 60, 0}},
        {P::PolyphonicKeyPressure{2, 10, 20}, {0xA2, 10, 20}},
        {P::ControlChange{3, 7, 100}, {0xB3, 7, 100}},
        {mode(3, K::allSoundOff), {0xB3, 120, 0}},
        {mode(3, K::resetAllControllers), {0xB3, 121, 0}},
        {mode(3, K::localControlOff), {0xB3, 122, 0}},
        {mode(3, K::localControlOn), {0xB3, 122, 127}},
        {mode(3, K::allNotesOff), {0xB3, 123, 0}},
        {mode(3, K::omniModeOff), {0xB3, 124, 0}},
        {mode(3, K::omniModeOn), {0xB3, 125, 0}},
        {mode(3, K::monoModeOn, 4), {0xB3, 126, 4}},
        {mode(3, K::polyModeOn), {0xB3, 127, 0}},
        {P::ProgramChange{2, 72}, {0xC2, 0x48}},
        {P::ChannelPressure{5, 33}, {0xD5, 33}},
        {P::PitchBendChange{5, 8192}, {0xE5, 0x00, 0x40}},
        {P::PitchBendChange{5, 16383}, {0xE5, 0x7F, 0x7F}},
        {common(P::SystemExclusive{{0xF0, 0x7D, 0x01, 0xF7}}), {0xF0, 0x7D, 0x01, 0xF7}},
        {common(P::MidiTimeCodeQuarterFrame{3, 5}), {0xF1, 0x35}},
        {common(P::SongPositionPointer{0x101}), {0xF2, 0x01, 0x02}},
        {common(P::SongSelect{9}), {0xF3, 9}},
        {common(P::TuneRequest{}), {0xF6}},
        {realTime(R::timingClock), {0xF8}},
        {realTime(R::start), {0xFA}},
        {realTime(R::continue_), {0xFB}},
        {realTime(R::stop), {0xFC}},
        {realTime(R::activeSensing), {0xFE}},
        {realTime(R::reset), {0xFF}},
        {P::Unknown{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        auto packet = MIDIPacket::fromMessage(c.message, 0);
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->length(), c.bytes.size());
        // Reads the record directly, because data() drops trailing zeros and would hide the
        // velocity 0 of 0x92, 60, 0.
        EXPECT_EQ(Bytes(packet->record().data, packet->record().data + packet->length()), c.bytes);
        // Everything past the length has to be zero, since data() and the decoder both look beyond
        // it and would pick up leftovers.
        EXPECT_TRUE(std::all_of(packet->record().data + packet->length(),
                                packet->record().data + zq::midi::kMIDIPacketDataSize,
                                [](uint8_t b) { return b == 0; }));
        // The channel nibble of 0x12 is 2 on the way back.
        P::Message expected = c.message;
        // Only this alternative has a row with a channel above 15, so only here does the decoded
        // message differ from the one encoded.
        if (auto* on = std::get_if<P::NoteOn>(&expected)) {
            on->channel &= 0x0F;
        }
        EXPECT_TRUE(packet->message() == expected);
    }
    // Masked to 7 bits on the way out: program 200 is 72.
    auto program = MIDIPacket::fromMessage(P::ProgramChange{2, 200}, 0);
    ASSERT_TRUE(program);
    EXPECT_EQ(program->data(), (Bytes{0xC2, 0x48}));
}

TEST(MIDIPacketMessage, RealTimeCasesCompareByCaseAlone) {
    EXPECT_TRUE(realTime(P::SystemRealTimeType::stop) == realTime(P::SystemRealTimeType::stop));
    EXPECT_FALSE(realTime(P::SystemRealTimeType::stop) == realTime(P::SystemRealTimeType::start));
    EXPECT_FALSE((P::Message{P::NoteOn{0, 60, 0}} == P::Message{P::NoteOff{0, 60, 0}}));
    // The channel count is ignored for a kind that does not use it, 0 against 9 here, but makes a
    // difference for monoModeOn.
    EXPECT_TRUE(mode(1, P::ChannelModeKind::allSoundOff, 0) ==
                mode(1, P::ChannelModeKind::allSoundOff, 9));
    EXPECT_FALSE(mode(1, P::ChannelModeKind::monoModeOn, 0) ==
                 mode(1, P::ChannelModeKind::monoModeOn, 9));
}

TEST(MIDIPacketFields, AccessorsReplaceTheirBitsAndKeepTheOthers) {
    MIDIPacket packet = packetOf({0x90, 0xC0, 0x85});
    // 0x13 keeps its low nibble 3, which replaces the low nibble of 0x90 and leaves the status
    // nibble alone.
    packet.setChannel(0x13);
    EXPECT_EQ(packet.record().data[0], 0x93);
    packet.setStatus(0x1B);  // only the low nibble of the status reaches the byte
    EXPECT_EQ(packet.record().data[0], 0xB3);
    EXPECT_EQ(packet.status(), 0xB);
    EXPECT_EQ(packet.channel(), 3);
    // The second byte was 0xC0. Its bit 7 stays and the low seven bits become 5, which gives 0x85,
    // while the getter masks bit 7 away again.
    packet.setData1(0x05);
    EXPECT_EQ(packet.record().data[1], 0x85);  // bit 7 kept
    EXPECT_EQ(packet.data1(), 0x05);
    packet.setData2(0xFF);
    EXPECT_EQ(packet.record().data[2], 0xFF);
    EXPECT_EQ(packet.data2(), 0x7F);
    EXPECT_EQ(packet.length(), 3);

    // The arguments are masked like those of the setters: 0x12 becomes channel 2, 0xFF becomes
    // 0x7F, and 0x80 becomes 0.
    auto built = MIDIPacket::make(0x9, 0x12, 0xFF, 0x80, 0);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->data(), (Bytes{0x92, 0x7F}));  // the zero third byte drops out of data
    EXPECT_EQ(built->length(), 3);
    auto one = MIDIPacket::make(0xC, 1, 0);
    auto two = MIDIPacket::make(0xC, 1, 0x85, 0);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->data(), Bytes{0xC1});
    EXPECT_EQ(two->data(), (Bytes{0xC1, 0x05}));
    auto empty = MIDIPacket::make(0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->length(), 0);
    EXPECT_TRUE(empty->data().empty());
}

TEST(MIDIPacketFields, DataDropsTrailingZerosAndKeepsBytesPastLength) {
    // The end of data() is the last byte that is not zero, so a real trailing data byte 0 is lost
    // too. Code that needs the exact bytes has to go by length().
    EXPECT_EQ(packetOf({0x90, 0x40, 0x00}).data(), (Bytes{0x90, 0x40}));
    EXPECT_TRUE(packetOf({0x00, 0x00}).data().empty());

    // SysEx with further bytes past its length: the decoder includes them.
    MIDIPacket sysex = packetOf({0xF0, 0x7D, 0x01, 0xF7});
    Bytes longer = {0xF0, 0x7D, 0x01, 0xF7, 0x11, 0x22};
    ASSERT_TRUE(sysex.setData(longer));
    // setData left the length at 4, while data() and the decoder go by the content and see six
    // bytes.
    EXPECT_EQ(sysex.length(), 4);
    EXPECT_EQ(sysex.data(), longer);
    EXPECT_TRUE(sysex.message() == common(P::SystemExclusive{longer}));

    // 256 bytes fit, 257 do not and change nothing.
    Bytes full(256, 0x11);
    ASSERT_TRUE(sysex.setData(full));
    EXPECT_EQ(sysex.data(), full);
    EXPECT_FALSE(sysex.setData(Bytes(257, 0x22)));
    EXPECT_EQ(sysex.data(), full);
}

TEST(MIDIPacketFields, RefusedPreconditionsGiveNoPacket) {
    // A small fixed time, so that the refusals in the loop come from the delay alone and not from
    // the sum.
    FixedClock clock(1000);
    EXPECT_FALSE(MIDIPacket::fromData(Bytes(257, 0x01), 0));
    EXPECT_TRUE(MIDIPacket::fromData(Bytes(256, 0x01), 0));
    EXPECT_FALSE(MIDIPacket::fromMessage(common(P::SystemExclusive{Bytes(300, 0x01)}), 0));
    const double inf = std::numeric_limits<double>::infinity();
    // In nanoseconds, -1e-9 is the first whole step below zero, and 18446744073.709551616 is 2^64,
    // one more than a 64-bit stamp can hold. NaN has to be refused explicitly or by a comparison
    // that it fails.
    for (double delay : {inf, -inf, std::numeric_limits<double>::quiet_NaN(), -1e-9, -1.0,
                         18446744073.709551616, 1e300}) {
        SCOPED_TRACE(delay);
        EXPECT_FALSE(MIDIPacket::make(delay));
        EXPECT_FALSE(MIDIPacket::make(0x9, 0, 60, 100, delay));
    }
    // Just above -1 ns truncates to no delay at all.
    auto early = MIDIPacket::make(-0.9e-9);
    ASSERT_TRUE(early);
    EXPECT_EQ(early->timeStamp(), 1000u);
    // The sum with the host time must not overflow.
    FixedClock late(UINT64_MAX - 10);
    // The host time is 10 below the largest 64-bit value: a delay of 10 ns lands exactly on that
    // value, and 11 ns would wrap round to 0.
    EXPECT_TRUE(MIDIPacket::make(10e-9));
    EXPECT_FALSE(MIDIPacket::make(11e-9));
}

TEST(MIDIPacketFields, StampsAreTheHostTimePlusTheDelay) {
    FixedClock clock(5'000'000'000);
    auto now = MIDIPacket::make(0);
    auto later = MIDIPacket::make(1.5);
    // Both must exist before they are read. With the fixed time of 5 s, a delay of 1.5 s adds
    // 1,500,000,000 ns.
    ASSERT_TRUE(now && later);
    EXPECT_EQ(now->timeStamp(), 5'000'000'000u);
    EXPECT_EQ(later->timeStamp(), 6'500'000'000u);
    zq::midi::setHostClock(nullptr);
    // The real clock cannot be predicted, so the stamp is held between one reading before the
    // packet and one after it.
    const MIDITimeStamp before = MIDIGetCurrentHostTime();
    auto real = MIDIPacket::make(0);
    ASSERT_TRUE(real);
    EXPECT_GE(real->timeStamp(), before);
    EXPECT_LE(real->timeStamp(), MIDIGetCurrentHostTime());
}

// A raw packet list of packets with the given bytes, in storage of listBytes bytes.
struct RawList {
    // Aligned because the bytes are used as a platform list through a cast, and zeroed so that
    // nothing undefined follows the last packet.
    alignas(8) uint8_t storage[1024] = {};
    std::size_t bytes = 0;
    ::MIDIPacketList* list() { return reinterpret_cast<::MIDIPacketList*>(storage); }
    // Appends the packets one after another, all with stamp 7. They have to fit into the storage
    // together with their headers.
    explicit RawList(const std::vector<Bytes>& packets) {
        ::MIDIPacket* packet = MIDIPacketListInit(list());
        for (const Bytes& data : packets) {
            packet = MIDIPacketListAdd(list(), sizeof storage, packet, 7, data.size(), data.data());
        }
        // The list ends with the last data byte of the last packet, without padding. With no
        // packets this would count the header of a packet that is not there, so the empty case
        // sets the size itself.
        const uint8_t* end = MIDIPacketBytes(packet) + packet->length;
        bytes = static_cast<std::size_t>(end - storage);
    }
};

TEST(MIDIPacketListWalk, WalksEveryPacketInOrderAndNoFurtherThanTheList) {
    RawList three({{0x90, 0x40, 0x7F}, {0xC1, 0x05}, {0xF8}});
    auto packets = MIDIPacketList::packets(three.list(), three.bytes);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].data(), (Bytes{0x90, 0x40, 0x7F}));
    EXPECT_EQ(packets[1].length(), 2);
    EXPECT_EQ(packets[1].data(), (Bytes{0xC1, 0x05}));
    EXPECT_EQ(packets[2].length(), 1);
    EXPECT_EQ(packets[2].timeStamp(), 7u);

    RawList none({});
    none.bytes = kMIDIPacketListHeaderSize;
    EXPECT_TRUE(MIDIPacketList::packets(none.list(), none.bytes).empty());

    // The last packet says it is longer than the list: the walk ends before it.
    RawList overrun({{0x90, 0x40, 0x7F}, {0xC1, 0x05}});
    // MIDIPacketNext answers a pointer to const here, and the cast is needed to spoil the length.
    // 200 bytes from the second packet reach well past the size handed to the walk.
    const_cast<::MIDIPacket*>(MIDIPacketNext(&overrun.list()->packet[0]))->length = 200;
    auto whole = MIDIPacketList::packets(overrun.list(), overrun.bytes);
    ASSERT_EQ(whole.size(), 1u);
    // A count past the packets that are there ends the same way.
    three.list()->numPackets = 9;
    EXPECT_EQ(MIDIPacketList::packets(three.list(), three.bytes).size(), 3u);
}

TEST(MIDIPacketListWalk, AOnePacketListCarriesThePacket) {
    MIDIPacket packet = packetOf({0xB0, 7, 100});
    MIDIPacketList list(packet);
    // The size goes with the pointer because the walk trusts it, not the packet count, as its
    // limit.
    auto back = MIDIPacketList::packets(list.list(), list.size());
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(back[0] == packet);
}

TEST(MIDINoteTest, ANoteIsANoteOnThenANoteOff) {
    FixedClock clock(0);
    // The duration is negative: 1.0 and 1.0 - 0.5 = 0.5 are the two instants, and the earlier one
    // becomes the note-on. The order of the packets therefore stays on, then off.
    MIDINote note(0x12, 60, 100, 1.0, -0.5);
    EXPECT_DOUBLE_EQ(note.onTime(), 0.5);
    EXPECT_DOUBLE_EQ(note.offTime(), 1.0);
    auto packets = note.packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].data(), (Bytes{0x92, 60, 100}));
    EXPECT_EQ(packets[0].timeStamp(), 500'000'000u);
    // The note-off repeats the key and the velocity of the note-on, and its channel 0x12 is cut to
    // 2 in the same way.
    EXPECT_EQ(packets[1].data(), (Bytes{0x82, 60, 100}));
    EXPECT_EQ(packets[1].timeStamp(), 1'000'000'000u);

    // Values past a byte give no packets; 255 narrows and masks.
    EXPECT_TRUE(MIDINote(0, 256, 100, 0, 1).packets().empty());
    EXPECT_TRUE(MIDINote(-1, 60, 100, 0, 1).packets().empty());
    EXPECT_TRUE(MIDINote(0, 60, 100, -2, 1).packets().empty());  // an instant in the past
    // 255 still fits a byte, so it is masked rather than refused: the channel becomes 15 and the
    // key and velocity 127. Start and duration 0 are allowed as well.
    auto masked = MIDINote(255, 255, 255, 0, 0).packets();
    ASSERT_EQ(masked.size(), 2u);
    EXPECT_EQ(masked[0].data(), (Bytes{0x9F, 0x7F, 0x7F}));
}

}  // namespace
