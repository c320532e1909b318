/*
 * Checks the translation between MIDI bytes and sequencer events, and the cutting and pacing of
 * SysEx messages, without opening a sequencer. The codec tests pass bytes through an encoder and a
 * decoder and compare the events between them and the bytes that come out. The chunk tests join
 * the pieces again to show that nothing is lost or reordered. The pacing tests run on a clock that
 * jumps straight to each deadline, so transfers of seconds finish at once and their times can be
 * compared exactly.
 */
#if ZQ_HAVE_ALSA

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "AlsaSeqTranslation.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The mask keeps every data byte below 0x80, so none can pass for a status byte: index 1 gives 10,
// and index 18 gives 129, masked to 1. The length must be at least 1, as front() needs an element;
// a message of length 1 is the start byte alone.
std::vector<uint8_t> sysexMessage(std::size_t length) {
    std::vector<uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>((i * 7 + 3) & 0x7F);
    }
    bytes.front() = 0xF0;
    if (length > 1) {
        bytes.back() = 0xF7;
    }
    return bytes;
}

// Bytes in, events out, and each event back to bytes: what goes to the sequencer and what the
// receive thread hands to a connection.
TEST(AlsaSeqTranslationTest, bytesToEventsAndBackKeepEveryMessage) {
    // Types and output run in parallel, one entry for each event. Decoding writes the status byte
    // out in full, so the running-status row takes in 8 bytes and gives back 9. Its note-on with
    // velocity 0 stays a note-on and is not turned into a note-off.
    struct Case {
        std::string what;
        Bytes input;
        std::vector<snd_seq_event_type_t> types;
        std::vector<Bytes> output;  // one entry per event
    };
    const std::vector<Case> cases = {
        {"note on and off with running status",
         {0x90, 0x3C, 0x40, 0x3C, 0x00, 0x80, 0x3C, 0x10},
         {SND_SEQ_EVENT_NOTEON, SND_SEQ_EVENT_NOTEON, SND_SEQ_EVENT_NOTEOFF},
         {{0x90, 0x3C, 0x40}, {0x90, 0x3C, 0x00}, {0x80, 0x3C, 0x10}}},
        {"control and program change",
         {0xB3, 0x07, 0x64, 0xC3, 0x05},
         {SND_SEQ_EVENT_CONTROLLER, SND_SEQ_EVENT_PGMCHANGE},
         {{0xB3, 0x07, 0x64}, {0xC3, 0x05}}},
        {"pitch bend",
         {0xE0, 0x00, 0x40, 0xEF, 0x7F, 0x7F},
         {SND_SEQ_EVENT_PITCHBEND, SND_SEQ_EVENT_PITCHBEND},
         {{0xE0, 0x00, 0x40}, {0xEF, 0x7F, 0x7F}}},
        {"system common F1 F2 F3 F6",
         {0xF1, 0x25, 0xF2, 0x10, 0x20, 0xF3, 0x04, 0xF6},
         {SND_SEQ_EVENT_QFRAME, SND_SEQ_EVENT_SONGPOS, SND_SEQ_EVENT_SONGSEL,
          SND_SEQ_EVENT_TUNE_REQUEST},
         {{0xF1, 0x25}, {0xF2, 0x10, 0x20}, {0xF3, 0x04}, {0xF6}}},
        {"real-time F8 and FE",
         {0xF8, 0xFE},
         {SND_SEQ_EVENT_CLOCK, SND_SEQ_EVENT_SENSING},
         {{0xF8}, {0xFE}}},
        {"short SysEx in one event",
         {0xF0, 0x00, 0x01, 0x74, 0xF7},
         {SND_SEQ_EVENT_SYSEX},
         {{0xF0, 0x00, 0x01, 0x74, 0xF7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each direction has its own codec, and each row new ones, so running status kept by the
        // encoder cannot help the decoder or leak into the next row.
        AlsaMidiEventCodec encoder;
        AlsaMidiEventCodec decoder;
        ASSERT_TRUE(encoder.valid());
        std::vector<snd_seq_event_type_t> types;
        std::vector<Bytes> output;
        encoder.encode(c.input.data(), c.input.size(), [&](const snd_seq_event_t& event) {
            types.push_back(event.type);
            output.push_back(decoder.decode(event));
        });
        EXPECT_EQ(types, c.types);
        EXPECT_EQ(output, c.output);
    }
}

// A long SysEx arrives as several events with a real-time byte between two of them: each part
// decodes to its own bytes in order, the real-time byte on its own.
TEST(AlsaSeqTranslationTest, realTimeByteBetweenSysexEventsDecodesOnItsOwn) {
    // The first part has no end byte and the second no start byte, so the decoder must pass on
    // SysEx pieces as they are and not wait for a whole message.
    const Bytes first = {0xF0, 0x00, 0x01, 0x74, 0x10};
    const Bytes second = {0x11, 0x12, 0xF7};
    AlsaMidiEventCodec decoder;
    std::vector<Bytes> output;
    auto sysex = [&](const Bytes& bytes) {
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        // The event stores a pointer to the bytes and copies nothing, so the vector has to live
        // until the decode on the next line. The cast is needed because the event's pointer is not
        // const.
        snd_seq_ev_set_sysex(&event, bytes.size(), const_cast<uint8_t*>(bytes.data()));
        output.push_back(decoder.decode(event));
    };
    sysex(first);
    snd_seq_event_t clock;
    snd_seq_ev_clear(&clock);
    clock.type = SND_SEQ_EVENT_CLOCK;
    output.push_back(decoder.decode(clock));
    sysex(second);
    EXPECT_EQ(output, (std::vector<Bytes>{first, {0xF8}, second}));
}

TEST(AlsaSeqTranslationTest, sysexIsCutIntoBoundedChunksThatJoinToTheMessage) {
    // 255, 256 and 257 sit around the chunk bound, where a full chunk must not be followed by an
    // empty one and one byte more needs a second chunk.
    for (std::size_t length :
         {std::size_t{1}, std::size_t{2}, std::size_t{255}, std::size_t{256}, std::size_t{257},
          std::size_t{4096}, std::size_t{65536}, std::size_t{256 * 1024}}) {
        SCOPED_TRACE(length);
        // A 256 KiB stream is many messages back to back; the bound holds all the same.
        Bytes message;
        // 263 messages of 1000 bytes make 263000, which is cut to 262144. The last message keeps
        // only 144 bytes, so its final byte is set to the end byte again for the check on the
        // joined bytes.
        if (length == 256 * 1024) {
            while (message.size() < length) {
                Bytes part = sysexMessage(1000);
                message.insert(message.end(), part.begin(), part.end());
            }
            message.resize(length);
            message.back() = 0xF7;
        } else {
            message = sysexMessage(length);
        }
        auto chunks = AlsaSysexChunks(message.size());
        ASSERT_FALSE(chunks.empty());
        Bytes joined;
        for (const auto& [offset, size] : chunks) {
            EXPECT_GT(size, 0u);
            EXPECT_LE(size, kAlsaSysexChunkBytes);
            joined.insert(joined.end(), message.begin() + static_cast<std::ptrdiff_t>(offset),
                          message.begin() + static_cast<std::ptrdiff_t>(offset + size));
        }
        EXPECT_EQ(joined.front(), 0xF0);
        if (length > 1) {
            EXPECT_EQ(joined.back(), 0xF7);
        }
        EXPECT_EQ(joined, message);
    }
    // No bytes give no chunks at all, not one chunk of size 0.
    EXPECT_TRUE(AlsaSysexChunks(0).empty());
}

// A clock that moves only when it is waited on: a wait that succeeds sets the time to its
// deadline, so the time seen at a write is exactly when that chunk was due.
class FakeClock : public AlsaPacingClock {
public:
    std::chrono::nanoseconds now() override { return time; }
    bool waitUntil(std::chrono::nanoseconds deadline) override {
        waits.push_back(deadline);
        // cutAfter is the number of waits that succeed; the next one returns false and leaves the
        // time as it was. With -1 no wait is cut.
        if (cutAfter >= 0 && static_cast<int>(waits.size()) > cutAfter) {
            return false;
        }
        time = deadline;
        return true;
    }
    // Starting away from zero shows whether deadlines are counted from the start of the transfer
    // and not from the clock's origin.
    std::chrono::nanoseconds time{1'000'000};
    std::vector<std::chrono::nanoseconds> waits;
    int cutAfter = -1;
};

TEST(AlsaSeqTranslationTest, chunksArePacedAtTheDestinationsSysexSpeed) {
    using std::chrono::nanoseconds;
    // The last chunk is due once all bytes before it have had their time. 4096 bytes are 16
    // chunks, so 15 intervals pass; 300 bytes are 256 and 44, so the short second chunk still
    // waits a full 81.92 ms; 256 bytes are one chunk, which goes at once.
    struct Case {
        int32_t rate;
        std::size_t length;
        nanoseconds lastChunkAt;  // after the start
    };
    // 131072 B/s: 256 bytes every 1/512 s; 3125 B/s: 256 bytes every 81.92 ms.
    const std::vector<Case> cases = {
        {kAlsaMaxSysExSpeed, 4096, nanoseconds{15 * 1'953'125}},
        {kAlsaMaxSysExSpeed, 256 * 1024, nanoseconds{1023 * 1'953'125}},
        {3125, 1024, nanoseconds{3 * 81'920'000}},
        {3125, 300, nanoseconds{81'920'000}},
        {3125, 256, nanoseconds{0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " B/s, " + std::to_string(c.length) + " bytes");
        FakeClock clock;
        const nanoseconds start = clock.time;
        Bytes message = sysexMessage(c.length);
        std::vector<nanoseconds> handedAt;
        Bytes joined;
        OSStatus status = AlsaSendPacedSysex(message.data(), message.size(), c.rate, clock,
                                             [&](const uint8_t* data, std::size_t n) {
                                                 handedAt.push_back(clock.time - start);
                                                 joined.insert(joined.end(), data, data + n);
                                                 return noErr;
                                             });
        EXPECT_EQ(status, noErr);
        EXPECT_EQ(joined, message);
        // The division rounds up, so 300 bytes count as (300 + 255) / 256 = 2 writes.
        ASSERT_EQ(handedAt.size(), (c.length + kAlsaSysexChunkBytes - 1) / kAlsaSysexChunkBytes);
        EXPECT_EQ(handedAt.front(), nanoseconds{0});
        EXPECT_EQ(handedAt.back(), c.lastChunkAt);
        // Never faster than the rate: every chunk waits for the bytes before it.
        for (std::size_t i = 0; i < handedAt.size(); ++i) {
            EXPECT_GE(handedAt[i], AlsaSysexDueTime(i * kAlsaSysexChunkBytes, c.rate));
        }
    }
}

// Both halves send 1024 bytes, which is four chunks, and stop after two. The writer's own error
// must come back to the caller, and a cut wait must be reported as a failure too, since part of
// the message was not sent.
TEST(AlsaSeqTranslationTest, aFailedWriteOrCutWaitEndsTheTransferWithAFailure) {
    Bytes message = sysexMessage(1024);
    FakeClock clock;
    int writes = 0;
    EXPECT_EQ(AlsaSendPacedSysex(message.data(), message.size(), 3125, clock,
                                 [&](const uint8_t*, std::size_t) {
                                     // The second write fails, and the count staying at 2 shows
                                     // that the remaining chunks are neither sent nor retried.
                                     return ++writes == 2 ? kMIDIMessageSendErr : noErr;
                                 }),
              kMIDIMessageSendErr);
    EXPECT_EQ(writes, 2);

    FakeClock cut;
    // The first chunk goes without a wait, the one permitted wait lets the second go, and the wait
    // before the third is cut, which again leaves two writes.
    cut.cutAfter = 1;
    writes = 0;
    EXPECT_EQ(AlsaSendPacedSysex(message.data(), message.size(), 3125, cut,
                                 [&](const uint8_t*, std::size_t) {
                                     ++writes;
                                     return noErr;
                                 }),
              kMIDIMessageSendErr);
    EXPECT_EQ(writes, 2);
}

}  // namespace

#endif  // ZQ_HAVE_ALSA
