/*
 * Checks how SysExRing turns MIDI bytes that arrive in arbitrary pieces into whole SysEx messages,
 * F0 to F7. The tests append bytes and then take messages until a length of 0 says that no
 * complete one is waiting. Between them they cover reassembly, buffers that are too short,
 * overflow, the dropping of old messages and reset.
 */
#include <gtest/gtest.h>

#include <vector>

#include "SysExRing.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends pieces in turn and returns every complete message then waiting, in order.
std::vector<Bytes> messagesAfter(SysExRing& ring, const std::vector<Bytes>& pieces) {
    for (const Bytes& piece : pieces) {
        ring.append(piece.data(), static_cast<uint32_t>(piece.size()));
    }
    std::vector<Bytes> messages;
    // As large as the ring, so no message can be cut. The loop below relies on it: takeMessage
    // returns the whole length even when it copied less, and that length is used as the end of the
    // range.
    Bytes buffer(ring.size());
    while (uint32_t length =
               ring.takeMessage(buffer.data(), static_cast<uint32_t>(buffer.size()))) {
        messages.emplace_back(buffer.begin(), buffer.begin() + length);
    }
    return messages;
}

struct ReassemblyCase {
    const char* name;
    std::vector<Bytes> pieces;
    std::vector<Bytes> messages;
};

// An empty message list means that nothing may come out. In the channel status case 0x90 abandons
// the open message, so the 0x02 and 0xF7 after it belong to no message and are skipped too.
const ReassemblyCase kReassemblyCases[] = {
    {"one piece", {{0xF0, 0x01, 0x02, 0xF7}}, {{0xF0, 0x01, 0x02, 0xF7}}},
    {"split over pieces", {{0xF0, 0x01, 0x02}, {0x03, 0xF7}}, {{0xF0, 0x01, 0x02, 0x03, 0xF7}}},
    {"second F0 restarts", {{0xF0, 0x01, 0xF0, 0x02, 0xF7}}, {{0xF0, 0x02, 0xF7}}},
    {"channel status drops the message", {{0xF0, 0x01, 0x90, 0x02, 0xF7}}, {}},
    {"stray data and F7 ignored", {{0x05, 0xF7, 0xF0, 0x06, 0xF7, 0x07}}, {{0xF0, 0x06, 0xF7}}},
    {"two messages in one piece",
     {{0xF0, 0x01, 0xF7, 0xF0, 0x02, 0xF7}},
     {{0xF0, 0x01, 0xF7}, {0xF0, 0x02, 0xF7}}},
};

TEST(SysExRing, reassemblesCompleteMessagesOnly) {
    for (const ReassemblyCase& c : kReassemblyCases) {
        SCOPED_TRACE(c.name);
        SysExRing ring(64);
        EXPECT_EQ(messagesAfter(ring, c.pieces), c.messages);
    }
}

TEST(SysExRing, unfinishedMessageIsNotReadUntilItsEnd) {
    SysExRing ring(64);
    const Bytes head = {0xF0, 0x01, 0x02};
    ring.append(head.data(), 3);
    uint8_t buffer[16];
    // Three bytes are stored but no F7 has come, so the answer is the same 0 as for an empty ring.
    // The tail then completes the message at 3 + 2 = 5 bytes.
    EXPECT_EQ(ring.takeMessage(buffer, sizeof buffer), 0u);
    const Bytes tail = {0x03, 0xF7};
    ring.append(tail.data(), 2);
    EXPECT_EQ(ring.takeMessage(buffer, sizeof buffer), 5u);
    EXPECT_EQ(ring.takeMessage(buffer, sizeof buffer), 0u);
}

TEST(SysExRing, shortBufferGetsTheHeadAndTheWholeLength) {
    SysExRing ring(64);
    const Bytes bytes = {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 0xF7, 0xF0, 9, 0xF7};
    ring.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
    uint8_t buffer[4] = {};
    // Four bytes are copied but the result is the full 10. The six bytes that did not fit are
    // consumed as well, since the next call starts at the second message.
    EXPECT_EQ(ring.takeMessage(buffer, sizeof buffer), 10u);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0xF0, 1, 2, 3}));
    uint8_t next[8] = {};
    EXPECT_EQ(ring.takeMessage(next, sizeof next), 3u);
    EXPECT_EQ(Bytes(next, next + 3), (Bytes{0xF0, 9, 0xF7}));
}

TEST(SysExRing, messageLongerThanTheRingOverflowsAndEmptiesIt) {
    SysExRing ring(65536);
    const Bytes first = {0xF0, 0x11, 0xF7};
    ring.append(first.data(), 3);
    Bytes huge(65536, 0x22);
    huge[0] = 0xF0;
    // The F0 opens a message of 65536 bytes with no end, one more than the ring can hold. The
    // append fails, and the complete three-byte message stored before it is lost too.
    EXPECT_FALSE(ring.append(huge.data(), static_cast<uint32_t>(huge.size())));
    uint8_t buffer[8];
    EXPECT_EQ(ring.takeMessage(buffer, sizeof buffer), 0u);
    EXPECT_EQ(ring.unreadBytes(), 0u);

    // The longest message that fits is one byte shorter than the ring, and it stays readable.
    Bytes longest(65535, 0x33);
    longest.front() = 0xF0;
    longest.back() = 0xF7;
    EXPECT_TRUE(ring.append(longest.data(), static_cast<uint32_t>(longest.size())));
    // With a null buffer and no capacity nothing is copied, and the result still gives the length.
    EXPECT_EQ(ring.takeMessage(nullptr, 0), 65535u);
}

TEST(SysExRing, fullRingDropsOldestUnreadMessagesWhole) {
    // A ring of 16 bytes with 5-byte messages written without reading: every message read
    // afterwards is whole, the newest is there, and the read position never lands mid-message.
    SysExRing ring(16);
    // Twenty messages of 5 bytes and six of 4 bytes (after n = 2, 5, 8, 11, 14 and 17) push 124
    // bytes through 16, so the ring wraps and drops repeatedly.
    for (uint8_t n = 0; n < 20; ++n) {
        const Bytes message = {0xF0, n, n, n, 0xF7};
        ring.append(message.data(), 5);
        if (n % 3 == 2) {
            // An unfinished message across the wrap must survive the drops as well.
            const Bytes head = {0xF0, 0x70};
            ring.append(head.data(), 2);
            const Bytes tail = {0x71, 0xF7};
            ring.append(tail.data(), 2);
        }
    }
    // No pieces to append: this only drains what the ring kept.
    std::vector<Bytes> messages = messagesAfter(ring, {});
    ASSERT_FALSE(messages.empty());
    for (const Bytes& m : messages) {
        // The shortest message written above is F0 70 71 F7, four bytes; anything shorter would be
        // a fragment.
        ASSERT_GE(m.size(), 4u);
        EXPECT_EQ(m.front(), 0xF0);
        EXPECT_EQ(m.back(), 0xF7);
    }
    EXPECT_EQ(messages.back(), (Bytes{0xF0, 19, 19, 19, 0xF7}));
    EXPECT_GT(ring.droppedMessages(), 0u);
}

TEST(SysExRing, resetForgetsEverything) {
    SysExRing ring(32);
    const Bytes bytes = {0xF0, 0x01, 0xF7, 0xF0, 0x02};
    ring.append(bytes.data(), 5);
    ring.reset();
    // Would finish the open F0 02 if reset had kept it. An empty result shows that both the
    // complete message and the unfinished one are gone.
    const Bytes tail = {0x03, 0xF7};
    EXPECT_EQ(messagesAfter(ring, {tail}), std::vector<Bytes>{});
}

}  // namespace
