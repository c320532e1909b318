/*
 * Checks the wire format of the update device byte by byte against a stream held in memory. Each
 * test queues the reply bytes first, makes the call, then compares the bytes sent, the returned
 * values and what is left of the reply. The field helpers are tested alone across member and wire
 * widths, then whole commands with announced and default widths, and finally how each operation
 * reacts to a missing stream or a failing transfer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "UpdateDevice.h"
#include "UpdateDevice_TypeIO.h"

using namespace ZqUUE;

namespace {

// A byte stream with scripted replies and failures, recording what was written.
class ScriptedStream : public ZqIoStreamItf {
public:
    std::vector<uint8_t> sent;
    std::deque<uint8_t> reply;
    int failWrite = 0, failTell = 0, failRead = 0;  // the code the operation answers when set
    int32_t Read(uint8_t* buffer, uint32_t length) override {
        // A reply that is too short fails as a whole and gives up no bytes, so whatever was queued
        // stays there after a truncated read.
        if (failRead || reply.size() < length) return failRead ? failRead : -9108;
        for (uint32_t i = 0; i < length; ++i) {
            buffer[i] = reply.front();
            reply.pop_front();
        }
        return 0;
    }
    int32_t Write(const uint8_t* bytes, uint32_t length) override {
        if (failWrite) return failWrite;
        sent.insert(sent.end(), bytes, bytes + length);
        return 0;
    }
    int32_t Seek(int64_t, uint32_t) override { return -3; }
    int32_t Tell(uint32_t) override { return failTell; }
};

}  // namespace

TEST(UpdateDeviceTest, typedFieldsTravelLittleEndianBackToBack) {
    struct Case {
        uint32_t member, wire;
        std::vector<uint8_t> bytes;  // of the two elements 0x..44 and 0x..88
        uint32_t first, second;      // read back
    };
    const Case cases[] = {
        {1, 1, {0x44, 0x88}, 0x44, 0x88},
        {1, 2, {0x44, 0, 0x88, 0}, 0x44, 0x88},
        {1, 3, {0x44, 0, 0, 0x88, 0, 0}, 0x44, 0x88},
        {1, 4, {0x44, 0, 0, 0, 0x88, 0, 0, 0}, 0x44, 0x88},
        {2, 1, {0x44, 0x88}, 0x44, 0x88},
        {2, 2, {0x44, 0x33, 0x88, 0x77}, 0x3344, 0x7788},
        {2, 3, {0x44, 0x33, 0, 0x88, 0x77, 0}, 0x3344, 0x7788},
        {2, 4, {0x44, 0x33, 0, 0, 0x88, 0x77, 0, 0}, 0x3344, 0x7788},
        {4, 1, {0x44, 0x88}, 0x44, 0x88},
        {4, 2, {0x44, 0x33, 0x88, 0x77}, 0x3344, 0x7788},
        {4, 3, {0x44, 0x33, 0x22, 0x88, 0x77, 0x66}, 0x223344, 0x667788},
        {4, 4, {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}, 0x11223344, 0x55667788},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "member " << c.member << " wire " << c.wire);
        const uint32_t values[2] = {0x11223344, 0x55667788};
        uint8_t members[8] = {};
        // Packs the low bytes of each value at the member size, which relies on a little-endian
        // host. For member size 2, 0x11223344 is stored as 44 33; at wire width 3 it then goes out
        // as 44 33 00.
        for (int i = 0; i < 2; ++i) std::memcpy(members + i * c.member, &values[i], c.member);
        ScriptedStream stream;
        // Success is answered with the number of elements, not bytes, and this holds for reading
        // too.
        EXPECT_EQ(WriteAs(stream, members, c.member, c.wire, 2), 2);
        EXPECT_EQ(stream.sent, c.bytes);

        stream.reply.assign(c.bytes.begin(), c.bytes.end());
        uint8_t back[8];
        // The filler exposes high bytes that are left unwritten: a 4-byte member read from one
        // wire byte must give 0x44, not 0xEEEEEE44.
        std::memset(back, 0xEE, sizeof back);
        EXPECT_EQ(ReadAs(stream, back, c.member, c.wire, 2), 2);
        uint32_t first = 0, second = 0;
        std::memcpy(&first, back, c.member);
        std::memcpy(&second, back + c.member, c.member);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
        // Reading has to consume exactly the bytes that writing produced, or the next field would
        // start in the wrong place.
        EXPECT_TRUE(stream.reply.empty());
    }
    ScriptedStream failing;
    failing.failWrite = -9108;
    const uint32_t value = 1;
    EXPECT_EQ(WriteAs(failing, &value, 4, 2, 1), -9108);
    uint32_t read = 0;
    EXPECT_EQ(ReadAs(failing, &read, 4, 2, 1), -9108);  // nothing to read
}

TEST(UpdateDeviceTest, requestsAreHeaderCommandAndPackedFields) {
    ScriptedStream stream;
    UpdateDevice device(&stream);
    // From here on both counts and small fields take two bytes, which the expected bytes of the
    // chunk below depend on.
    stream.reply = {1, 1, 2, 2};  // version 1, widths 1, 2, 2
    DeviceQueryInfo query;
    ASSERT_EQ(device.QueryDevice(query), kUUEOk);
    EXPECT_EQ(stream.sent, (std::vector<uint8_t>{0xAA, 0, 0, 1}));

    stream.sent.clear();
    // The status keeps its fixed four bytes, F0 FF FF FF or -16, while the next size follows in
    // two.
    stream.reply = {0xF0, 0xFF, 0xFF, 0xFF, 0x20, 0x00};
    const uint8_t words[3] = {7, 8, 9};
    int32_t status = 0;
    uint32_t next = 0;
    ASSERT_EQ(device.SendChunk({5, 0x0102, 0x0304, {words, 1, 3}}, status, next), kUUEOk);
    // After the header and command 7 come index 5, the sums 0x0102 and 0x0304 and the count 3,
    // each in two bytes with the low one first. The three data bytes follow at their own element
    // size, without padding.
    EXPECT_EQ(stream.sent, (std::vector<uint8_t>{0xAA, 0, 0, 7, 5, 0, 0x02, 0x01, 0x04, 0x03, 3, 0, 7, 8, 9}));
    EXPECT_EQ(status, -16);
    EXPECT_EQ(next, 0x20u);  // the next size travels at the small width

    // Widths outside 1 to 4 are refused and the ones in use kept.
    stream.reply = {1, 1, 5, 1};
    EXPECT_EQ(device.QueryDevice(query), kUUEBadArgument);
    EXPECT_EQ(device.widths().countWidth, 2u);
}

TEST(UpdateDeviceTest, negotiationDecisionAndTimeouts) {
    struct Case {
        std::vector<uint8_t> reply;
        UUEResult result;
        uint32_t maxChunk;
    };
    // No QueryDevice call is made, so the default widths apply: one byte for small fields and four
    // for counts. In the first reply BC 02 00 00 is 0x02BC, which is 700.
    const Case cases[] = {
        // decision 1, maximum 0x40 [4], one entry: key 2, kind 1, value 700 [4]
        {{1, 0x40, 0, 0, 0, 1, 0, 0, 0, 2, 1, 0xBC, 0x02, 0, 0}, kUUEOk, 0x40},
        {{0, 9, 9, 9, 9}, kUUECancelled, 0},
        {{7}, kUUEFailed, 0},
        {{0, 9}, kUUETransferFailed, 0},  // the word after a refusal is cut short
    };
    for (const Case& c : cases) {
        ScriptedStream stream;
        UpdateDevice device(&stream);
        stream.reply.assign(c.reply.begin(), c.reply.end());
        UpdateConstraints constraints;
        EXPECT_EQ(device.NegotiateUpdate({}, constraints), c.result);
        EXPECT_EQ(constraints.maxChunkSize, c.maxChunk);
        // The truncated case is left out because its single 9 stays queued: the stream refuses a
        // 4-byte read without taking anything.
        if (c.result != kUUETransferFailed) {
            EXPECT_TRUE(stream.reply.empty());  // nothing left unread
        }
        if (c.result == kUUEOk) {
            // Key 2 stands for the chunk command, so the value is filed under its number, 7, and
            // not under the key.
            EXPECT_EQ(device.timeouts(), (std::map<uint32_t, uint32_t>{{7, 700}}));
        }
    }
}

TEST(UpdateDeviceTest, missingStreamAndFailedTransfers) {
    DeviceQueryInfo query;
    DeviceInfo info;
    DevImageInfo image;
    UpdateConstraints constraints;
    ChunkInfo chunk;
    CloseResult closed;
    int32_t status = 0;
    uint32_t next = 0;
    // The results are captured by reference and shared by all runs; only the returned code is
    // checked, so leftovers from an earlier operation do not matter.
    const std::vector<std::function<UUEResult(UpdateDevice&)>> operations = {
        [&](UpdateDevice& d) { return d.QueryDevice(query); },
        [&](UpdateDevice& d) { return d.BeginSession(status); },
        [&](UpdateDevice& d) { return d.GetDeviceInfo(info); },
        [&](UpdateDevice& d) { return d.GetImageInfo(0, image); },
        [&](UpdateDevice& d) { return d.NegotiateUpdate({}, constraints); },
        [&](UpdateDevice& d) { return d.StartUpdate(status); },
        [&](UpdateDevice& d) { return d.SendChunk({}, status, next); },
        [&](UpdateDevice& d) { return d.AbortUpdate(status); },
        [&](UpdateDevice& d) { return d.EndUpdate(status); },
        [&](UpdateDevice& d) { return d.CloseSession(1, status, closed); },
        [&](UpdateDevice& d) { return d.SendWord(1, status); },
        [&](UpdateDevice& d) { return d.ReadChunk(1, 2, chunk); },
    };
    for (size_t i = 0; i < operations.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "operation " << i);
        UpdateDevice none(nullptr);
        // Without a stream each operation has to answer before it builds a command, which would
        // dereference the pointer.
        EXPECT_EQ(operations[i](none), kUUENoStream);
        for (int failure = 0; failure < 3; ++failure) {
            ScriptedStream stream;
            (failure == 0 ? stream.failWrite : failure == 1 ? stream.failTell : stream.failRead) = -9108;
            // With a full reply waiting, a failed write or end of request has to be noticed by
            // itself; it cannot be hidden by a read that runs dry.
            stream.reply.assign(64, 1);  // enough for any reply with the default widths
            UpdateDevice device(&stream);
            EXPECT_EQ(operations[i](device), kUUETransferFailed) << "failure " << failure;
        }
    }
}
