#include "LibrarianDeviceController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestWaits.h"
#include "ReceiveThread.h"
#include "ScopedTimeScale.h"
#include "StrictFakePort.h"
#include "Watchdog.h"
#include "ZqEngineResult.h"

namespace {

using Receiver = ReceiveThread<LibrarianDeviceController>;

struct Channel {
    // A tenth of the fixed waits, the replies awaited twenty times their length: the fake port
    // has every reply there at once, and a machine loaded enough to keep the receiving thread
    // from running for the whole wait is no time-out (the time-out tests set their own scale).
    Channel() : Channel(0.1, 20.0) {}
    // Every wait at the scale, the replies' included (the time-out tests).
    explicit Channel(double scale) : Channel(scale, scale) {}
    Channel(double scale, double replyScale) : timeScale(scale, replyScale) {
        controller.init(&port, LibrarianDeviceController::kTransferTokenCount);
        controller.setObjectTransferTimes(10000, 300);
        controller.setPauseFunction(&Channel::recordPause, this);
    }
    ~Channel() { stop(); }
    void start() { receiver = std::make_unique<Receiver>(controller); }
    void stop() {
        port.closePort();
        receiver.reset();
    }
    static void recordPause(uint32_t ms, void* context) {
        auto* self = static_cast<Channel*>(context);
        std::lock_guard<std::mutex> guard(self->pauseMutex);
        self->pauses.push_back({ms, self->port.writes().size()});
    }
    std::vector<std::pair<uint32_t, size_t>> takenPauses() {
        std::lock_guard<std::mutex> guard(pauseMutex);
        return pauses;
    }

    zqtest::ScopedTimeScale timeScale;
    StrictFakePort port;
    LibrarianDeviceController controller;
    std::unique_ptr<Receiver> receiver;
    std::mutex pauseMutex;
    std::vector<std::pair<uint32_t, size_t>> pauses;  // (ms, writes made before the pause)
};

Bytes numbered(size_t count, uint8_t first) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(first + i);
    }
    return bytes;
}

std::string text(const char* bytes, size_t count) { return std::string(bytes, bytes + count); }

// A descriptor as the device reports it: its size, a name at offset 8, three size factors.
Bytes descriptor(const std::string& name, uint32_t a, uint32_t b, uint32_t c) {
    return B().w(68).w(0).text(name, false).zeros(32 - name.size()).w(a).w(b).w(c).zeros(16);
}

struct CommandRow {
    const char* name;
    std::function<int32_t(LibrarianDeviceController&, std::string&)> run;
    std::vector<Bytes> writes;   // every port write, in order
    std::optional<Bytes> reply;  // payload of the type-1 reply, status included where it has one
    int32_t result;
    std::string outputs;
};

TEST(LibrarianDeviceControllerTest, commandsWriteTheirFramesAndReadTheirReplies) {
    const Bytes object = numbered(100, 1);
    const Bytes impulse = B().w(0x04030201).w(0x08070605);
    const Bytes desc = descriptor("Room", 2, 3, 1024);
    const std::vector<CommandRow> rows = {
        {"getVersion has no status",
         [](auto& c, auto& o) { uint32_t v = 1; int32_t r = c.getVersion(&v); o = std::to_string(v); return r; },
         {B().w(1).w(0)}, B().w(0x00010002), 0, "65538"},
        {"getSymbolTableSize",
         [](auto& c, auto& o) { uint32_t v = 1; int32_t r = c.getSymbolTableSize(&v); o = std::to_string(v); return r; },
         {B().w(2).w(0)}, B().w(300), 0, "300"},
        {"readSymbolTable",
         [](auto& c, auto& o) { uint8_t image[4] = {}; uint64_t n = 0; int32_t r = c.readSymbolTable(image, 4, &n);
             o = text(reinterpret_cast<char*>(image), 4) + "/" + std::to_string(n); return r; },
         {B().w(3).w(0)}, B().text("SYMT", false), 0, "SYMT/4"},
        {"verifySymbolTable sends nothing",
         [](auto& c, auto&) { const uint8_t image[4] = {1, 2, 3, 4}; return c.verifySymbolTable(image, 4); },
         {}, std::nullopt, 0, ""},
        {"verifySymbolTableChecksum refused",
         [](auto& c, auto&) { return c.verifySymbolTableChecksum(0x1234); },
         {B().w(4).w(4).w(0x1234)}, B().w(0xFFFFFFFF), -1, ""},
        {"getPresetCount",
         [](auto& c, auto& o) { uint32_t v = 1; int32_t r = c.getPresetCount(&v); o = std::to_string(v); return r; },
         {B().w(5).w(0)}, B().w(5), 0, "5"},
        {"getPresetCount without output",
         [](auto& c, auto&) { return c.getPresetCount(nullptr); }, {}, std::nullopt, -3, ""},
        {"getObjectName with its NUL",
         [](auto& c, auto& o) { char name[64]; std::memset(name, '#', 64); int32_t r = c.getObjectName(2, name, 64); o = text(name, 7); return r; },
         {B().w(6).w(4).w(2)}, B().w(0).w(6).text("Clean", true), 0, std::string("Clean\0#", 7)},
        {"getObjectName of 64 bytes into 63",
         [](auto& c, auto& o) { char name[63]; std::memset(name, '#', 63); int32_t r = c.getObjectName(2, name, 63); o = text(name, 3); return r; },
         {B().w(6).w(4).w(2)}, B().w(0).w(64).text(std::string(63, 'x'), true), -19, "###"},
        {"getObjectName longer than its reply",
         [](auto& c, auto& o) { char name[64]; std::memset(name, '#', 64); int32_t r = c.getObjectName(2, name, 64); o = text(name, 3); return r; },
         {B().w(6).w(4).w(2)}, B().w(0).w(12).text("Lead", true), -1, "###"},
        {"getObjectName refused",
         [](auto& c, auto&) { char name[64]; return c.getObjectName(9, name, 64); },
         {B().w(6).w(4).w(9)}, B().w(0xFFFFFFFE).w(0), -1, ""},
        {"getImpulseResponseName",
         [](auto& c, auto& o) { char name[32] = {}; int32_t r = c.getImpulseResponseName(1, name, 32); o = name; return r; },
         {B().w(23).w(4).w(1)}, B().w(0).w(5).text("Hall", true), 0, "Hall"},
        {"getImpulseResponseNameFromInfo",
         [](auto& c, auto& o) { char name[40] = {}; int32_t r = c.getImpulseResponseNameFromInfo(1, name, 40); o = name; return r; },
         {B().w(18).w(4).w(1)}, B().w(0).raw(desc), 0, "Room"},
        {"getImpulseResponseNameFromInfo into less than 32",
         [](auto& c, auto&) { char name[31]; return c.getImpulseResponseNameFromInfo(1, name, 31); },
         {}, std::nullopt, -19, ""},
        {"readPresetWord",
         [](auto& c, auto& o) { uint32_t v = 0; int32_t r = c.readPresetWord(3, &v, 0); o = std::to_string(v); return r; },
         {B().w(9).w(4).w(3)}, B().w(0).w(44), 0, "44"},
        {"readPresetWord with flag bit 0",
         [](auto& c, auto& o) { uint32_t v = 0; int32_t r = c.readPresetWord(3, &v, 1); o = std::to_string(v); return r; },
         {B().w(19).w(4).w(3)}, B().w(0).w(45), 0, "45"},
        {"getToneId",
         [](auto& c, auto& o) { uint64_t v = 0; int32_t r = c.getToneId(0, &v); o = std::to_string(v); return r; },
         {B().w(7).w(4).w(0)}, B().w(0).w(0x00000002).w(0x00000001), 0, "4294967298"},
        {"getChangeStamp",
         [](auto& c, auto& o) { uint32_t v = 0; int32_t r = c.getChangeStamp(4, &v); o = std::to_string(v); return r; },
         {B().w(8).w(4).w(4)}, B().w(0).w(17), 0, "17"},
        {"moveObject sends the destination first",
         [](auto& c, auto&) { return c.moveObject(3, 1); },
         {B().w(10).w(8).w(3).w(1)}, B().w(0), 0, ""},
        {"getObjectSize",
         [](auto& c, auto& o) { uint64_t v = 0; int32_t r = c.getObjectSize(2, &v); o = std::to_string(v); return r; },
         {B().w(11).w(4).w(2)}, B().w(0).w(100), 0, "100"},
        {"readObject of the current object",
         [&object](auto& c, auto& o) {
             uint8_t image[4096] = {}; uint64_t size = 0;
             int32_t r = c.readObject(0xFFFFFFFF, image, sizeof image, &size);
             o = std::to_string(size) + (Bytes(image + 12, image + 112) == object ? " same" : " differs"); return r; },
         {B().w(12).w(4).w(0xFFFFFFFF)}, B().w(0).w(0).w(1).w(0).raw(object), 0, "112 same"},
        {"writeObject: record in one write with the header, then the bytes",
         [&object](auto& c, auto&) { return c.writeObject(4, object.data(), 100); },
         {B().w(13).w(120).w(4).w(112).w(0).w(1).w(0), object}, B().w(0), 0, ""},
        {"writeObject without bytes",
         [](auto& c, auto&) { return c.writeObject(4, nullptr, 100); }, {}, std::nullopt, -3, ""},
        {"writeImpulseResponse reverses the words",
         [&impulse, &desc](auto& c, auto&) { return c.writeImpulseResponse(2, impulse.data(), 8, desc.data(), true); },
         {B().w(17).w(88).w(2).w(80).raw(desc).w(2048), B().w(0x08070605).w(0x04030201)}, B().w(0), 0, ""},
        {"writeImpulseResponse as it stands",
         [&impulse, &desc](auto& c, auto&) { return c.writeImpulseResponse(2, impulse.data(), 8, desc.data(), false); },
         {B().w(17).w(88).w(2).w(80).raw(desc).w(2048), impulse}, B().w(0), 0, ""},
        {"sendNameText",
         [](auto& c, auto&) { return c.sendNameText("Hello", 5); },
         {B().w(22).w(10).w(4), B().text("Hello", true)}, B().w(0), 0, ""},
        {"renameImpulseResponse",
         [](auto& c, auto&) { return c.renameImpulseResponse("Hello", 5, 3); },
         {B().w(24).w(14).w(3).w(6), B().text("Hello", true)}, B().w(0), 0, ""},
        {"getImpulseResponseSize multiplies the three words",
         [](auto& c, auto& o) { uint64_t v = 0; int32_t r = c.getImpulseResponseSize(&v, 1); o = std::to_string(v); return r; },
         {B().w(18).w(4).w(1)}, B().w(0).raw(desc), 0, "6144"},
        {"readImpulseResponse",
         [&desc](auto& c, auto& o) {
             std::vector<uint8_t> data(8192); uint8_t got[68]; uint64_t size = 0;
             int32_t r = c.readImpulseResponse(0, data.data(), &size, got);
             o = std::to_string(size) + "/" + std::to_string(data[8191]) + (Bytes(got, got + 68) == desc ? "/same" : "/differs"); return r; },
         {B().w(16).w(4).w(0)}, B().w(0).raw(desc).zeros(8191).raw({7}), 0, "8192/7/same"},
        {"readImpulseResponseChunk",
         [](auto& c, auto& o) { uint8_t chunk[128] = {}; int32_t r = c.readImpulseResponseChunk(0, 5, chunk); o = std::to_string(chunk[127]); return r; },
         {B().w(25).w(12).w(0).w(64).w(5)}, B().w(0).raw(numbered(128, 0)), 0, "127"},
        {"getImpulseResponseInfo",
         [&desc](auto& c, auto& o) { uint8_t got[68]; int32_t r = c.getImpulseResponseInfo(got, 2); o = Bytes(got, got + 68) == desc ? "same" : "differs"; return r; },
         {B().w(18).w(4).w(2)}, B().w(0).raw(desc), 0, "same"},
        {"selectPreset refused",
         [](auto& c, auto&) { return c.selectPreset(3); },
         {B().w(14).w(4).w(3)}, B().w(0xFFFFFFFF), -1, ""},
        {"getObjectInfo",
         [](auto& c, auto& o) {
             uint64_t tone = 0; uint32_t stamp = 0, size = 0; char name[16] = {};
             int32_t r = c.getObjectInfo(1, &tone, &stamp, &size, name, 16);
             o = std::to_string(tone) + "/" + std::to_string(stamp) + "/" + std::to_string(size) + "/" + name; return r; },
         {B().w(15).w(4).w(1)}, B().w(0).zeros(16).w(9).w(0).w(3).w(200).w(4).text("Amp", true), 0, "9/3/200/Amp"},
        {"getObjectInfo with a name longer than its reply",
         [](auto& c, auto& o) {
             uint64_t tone = 0; uint32_t stamp = 0, size = 0; char name[16] = {};
             int32_t r = c.getObjectInfo(1, &tone, &stamp, &size, name, 16);
             o = name; return r; },
         {B().w(15).w(4).w(1)}, B().w(0).zeros(16).w(9).w(0).w(3).w(200).w(9).text("Amp", true), -1, ""},
    };
    for (const CommandRow& row : rows) {
        SCOPED_TRACE(row.name);
        Channel channel;
        if (row.reply) {
            channel.port.replyInOrder({*row.reply});
        }
        channel.start();
        std::string outputs;
        EXPECT_EQ(row.run(channel.controller, outputs), row.result);
        EXPECT_EQ(outputs, row.outputs);
        EXPECT_EQ(channel.port.writes(), row.writes);
        EXPECT_EQ(channel.controller.pendingCount(), 0u);
    }
}

TEST(LibrarianDeviceControllerTest, smallFramesLeaveInOneWrite) {
    // 504 payload bytes and the header fill the send buffer; one more byte takes two writes.
    for (uint32_t payload : {504u, 505u}) {
        SCOPED_TRACE(payload);
        Channel channel;
        const Bytes bytes(payload, 0x11);
        ASSERT_EQ(channel.controller.send(30, bytes.data(), payload, payload, nullptr, nullptr,
                                          0, nullptr),
                  0);
        const auto writes = channel.port.writes();
        if (payload == 504) {
            ASSERT_EQ(writes.size(), 1u);
            EXPECT_EQ(writes[0].size(), 512u);
        } else {
            ASSERT_EQ(writes.size(), 2u);
            EXPECT_EQ(writes[0], B().w(30).w(505).bytes());
            EXPECT_EQ(writes[1], bytes);
        }
        EXPECT_EQ(channel.port.written(), B().w(30).w(payload).raw(bytes).bytes());
    }
}

TEST(LibrarianDeviceControllerTest, repliesThatDoNotFitOrDoNotBelong) {
    struct Row {
        const char* name;
        bool status;
        uint64_t capacity;
        Bytes payload;        // reply payload
        uint32_t type;        // reply message type
        int32_t statusAfter;  // what the waiter's status word reads
        int32_t receiveResult;
        size_t left;          // bytes the channel leaves unread
    };
    const std::vector<Row> rows = {
        {"status and buffer filled", true, 4, B().w(7).w(9), 1, 7, 0, 0},
        {"longer than capacity plus 4: not read", true, 4, B().w(7).w(9).w(1), 1, -1, -19, 12},
        {"neither status nor buffer: consumed", false, 0, Bytes(300, 3), 1, 0, 0, 0},
        {"type 0 with a payload is drained", true, 4, Bytes(13, 1), 0, 0, 0, 0},
        {"type 2", true, 4, B().w(1), 2, 0, -4, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Channel channel;
        int32_t status = 0;
        uint8_t reply[4] = {};
        LibrarianXferToken* token = nullptr;
        ASSERT_EQ(channel.controller.send(40, nullptr, 0, 0, row.status ? &status : nullptr,
                                          row.capacity != 0 ? reply : nullptr, row.capacity,
                                          &token),
                  0);
        channel.port.deliverFrame(row.type, row.payload);
        channel.start();
        ASSERT_TRUE(channel.receiver->waitForResults(1));
        EXPECT_EQ(channel.receiver->results().front(), row.receiveResult);
        if (row.type == 1) {
            ASSERT_TRUE(token->semaphore.wait(kZqWaitForever));
            EXPECT_EQ(status, row.statusAfter);
        } else {
            EXPECT_EQ(channel.controller.pendingCount(), 1u);
        }
        // A type-0 drain stops at its own end: a frame after it is still read whole.
        if (row.type == 0) {
            channel.port.deliverFrame(1, B().w(5).w(6));
            ASSERT_TRUE(token->semaphore.wait(kZqWaitForever));
            EXPECT_EQ(status, 5);
            EXPECT_EQ(Bytes(reply, reply + 4), B().w(6).bytes());
        }
        if (row.receiveResult < 0) {
            channel.receiver->join();
        } else {
            ASSERT_TRUE(channel.receiver->waitForResults(row.type == 0 ? 2 : 1));
        }
        EXPECT_EQ(channel.port.waitingBytes(), row.left);
    }
}

TEST(LibrarianDeviceControllerTest, aReleasedWaiterReadsMinusSixAndFails) {
    Channel channel;
    channel.start();
    int32_t status = 0;
    LibrarianXferToken* token = nullptr;
    ASSERT_EQ(channel.controller.send(14, nullptr, 0, 0, &status, nullptr, 0, &token), 0);
    channel.controller.failPendingTransfers();
    ASSERT_TRUE(token->semaphore.wait(0));
    EXPECT_EQ(status, kZqChannelReleased);
    // An operation released this way returns -1.
    std::atomic<int32_t> result{1};
    std::thread waiter([&] { result = channel.controller.moveObject(3, 1); });
    ASSERT_TRUE(channel.port.waitForFrames(2));
    channel.controller.failPendingTransfers();
    waiter.join();
    EXPECT_EQ(result.load(), kZqChannelFailed);
}

// The name reads of a busy device's first sync: the first read times out and is tried again,
// and the device answers the first read while the second try waits to go out. The second try is
// held until the late reply has been read and dropped in its place: the second try and the next
// slot each get their own name, and the receive thread goes on.
TEST(LibrarianDeviceControllerTest, aLateNameIsDroppedInItsPlaceAndTheNextReadsGetTheirOwn) {
    // The replies awaited for twice their length: the late reply has that long to be read.
    Channel channel(0.1, 2.0);
    const auto named = [](const std::string& name) {
        return B().w(0).w(static_cast<uint32_t>(name.size() + 1)).text(name, true).bytes();
    };
    auto frames = std::make_shared<std::atomic<int>>(0);
    channel.port.setResponder([frames, named](StrictFakePort& port, const StrictFakePort::Frame& frame) {
        uint32_t slot = 0;
        std::memcpy(&slot, frame.payload.data(), 4);
        // The first read is answered late, by the test.
        if (++*frames > 1) port.deliverFrame(1, named(*frames == 2 ? "second try" : "slot " + std::to_string(slot)));
    });
    channel.start();
    char name[64] = {};
    EXPECT_EQ(channel.controller.getObjectName(0, name, sizeof name), kZqChannelTimedOut);
    std::atomic<int32_t> retried{1};
    std::thread retry([&] { retried = channel.controller.getObjectName(0, name, sizeof name); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(channel.port.frames().size(), 1u) << "the second try went out before the late reply";
    channel.port.deliverFrame(1, named("first try"));
    retry.join();
    ASSERT_EQ(retried.load(), 0);
    EXPECT_STREQ(name, "second try");
    ASSERT_EQ(channel.controller.getObjectName(1, name, sizeof name), 0);
    EXPECT_STREQ(name, "slot 1");
    EXPECT_EQ(channel.controller.pendingCount(), 0u);
    for (const int32_t result : channel.receiver->results())
        EXPECT_TRUE(result == 0 || result == kZqPortStrictReadTimedOut) << result;
}

// The device pauses after a reply's status for longer than the strict port waits, and the rest
// comes later: it is dropped in its place, the command written meanwhile waits for it and gets
// its own reply. The same for a message of type 0 cut in its middle.
TEST(LibrarianDeviceControllerTest, theRestOfAFrameThatStalledIsDroppedInItsPlaceWhenItComes) {
    Channel channel(0.1, 0.5);
    channel.start();
    std::atomic<int32_t> broken{1};
    uint64_t size = 9;
    std::thread caller([&] { broken = channel.controller.getObjectSize(3, &size); });
    ASSERT_TRUE(channel.port.waitForFrames(1));
    const Bytes reply = B().w(1).w(8).w(0).w(1);
    channel.port.deliver(Bytes(reply.begin(), reply.begin() + 12));
    caller.join();
    EXPECT_EQ(broken.load(), kZqChannelFailed);
    EXPECT_EQ(channel.controller.restOwed(), 4u);

    channel.port.replyInOrder({B().w(5), B().w(6)});
    std::atomic<int32_t> counted{1};
    uint32_t count = 0;
    std::thread next([&] { counted = channel.controller.getPresetCount(&count); });
    ASSERT_TRUE(eventually([&] { return channel.controller.sendersAwaitingRest() == 1; }));
    EXPECT_EQ(channel.port.frames().size(), 1u) << "written before the rest came";
    channel.port.deliver(Bytes(reply.begin() + 12, reply.end()));
    next.join();
    EXPECT_EQ(counted.load(), 0);
    EXPECT_EQ(count, 5u);

    // This rest, taken for a header, would end the channel (type 4).
    const Bytes nothing = B().w(0).w(12).w(1).w(4).w(7);
    channel.port.deliver(Bytes(nothing.begin(), nothing.begin() + 12));
    ASSERT_TRUE(eventually([&] { return channel.controller.restOwed() != 0; }));
    EXPECT_EQ(channel.controller.restOwed(), 8u);
    channel.port.deliver(Bytes(nothing.begin() + 12, nothing.end()));
    ASSERT_TRUE(eventually([&] { return channel.controller.restOwed() == 0; }));
    EXPECT_EQ(channel.controller.getPresetCount(&count), 0);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(channel.controller.pendingCount(), 0u);
    for (const int32_t result : channel.receiver->results())
        EXPECT_TRUE(result == 0 || result == kZqPortStrictReadTimedOut) << result;
}

TEST(LibrarianDeviceControllerTest, theWritePauseFollowsAReplyAndNeverATimeOut) {
    const Bytes object(10, 1);
    {
        // Whatever the status, after the reply and before the result.
        Channel channel;
        channel.port.replyInOrder({B().w(0xFFFFFFFF)});
        channel.start();
        EXPECT_EQ(channel.controller.writeObject(0, object.data(), 10), kZqChannelFailed);
        const auto pauses = channel.takenPauses();
        ASSERT_EQ(pauses.size(), 1u);
        EXPECT_EQ(pauses[0].first, 300u);
        EXPECT_EQ(pauses[0].second, 2u);
    }
    {
        Channel channel(0.001);
        channel.start();
        EXPECT_EQ(channel.controller.writeObject(0, object.data(), 10), kZqChannelTimedOut);
        EXPECT_TRUE(channel.takenPauses().empty());
    }
}

TEST(LibrarianDeviceControllerTest, writesThatFailLeaveNoTokenBehind) {
    const Bytes object(10, 1);
    // The frame, or the object after it.
    for (size_t failing : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE(failing);
        Channel channel;
        channel.port.failWritesFrom(failing, kZqMidiSendFailed);
        EXPECT_EQ(channel.controller.writeObject(0, object.data(), 10), kZqMidiSendFailed);
        EXPECT_EQ(channel.controller.pendingCount(), 0u);
        EXPECT_TRUE(channel.takenPauses().empty());
        channel.port.deliverFrame(1, B().w(0));
        channel.start();
        channel.receiver->join();
        EXPECT_EQ(channel.receiver->results().back(), kZqChannelFailed);
    }
}

TEST(LibrarianDeviceControllerTest, namesLongerThanTheirCommandAllowsAreNotSent) {
    Channel channel;
    const std::string long65(65, 'n');
    const std::string long33(33, 'n');
    EXPECT_EQ(channel.controller.sendNameText(long65.c_str(), 65), kZqChannelNoRoom);
    EXPECT_EQ(channel.controller.renameImpulseResponse(long33.c_str(), 33, 0), kZqChannelNoRoom);
    // A device that claims a name longer than the command's largest never makes the channel copy
    // past what it read.
    channel.port.replyInOrder({B().w(0).w(200).text("Hall", true)});
    channel.start();
    std::vector<char> name(512, '#');
    EXPECT_EQ(channel.controller.getImpulseResponseName(0, name.data(), 512), kZqChannelNoRoom);
    EXPECT_EQ(name[0], '#');
    EXPECT_TRUE(channel.port.writes().size() == 1u);
}

TEST(LibrarianDeviceControllerTest, concurrentSendersEachGetTheirOwnReply) {
    runWithWatchdog("concurrent librarian senders", [] {
        Channel channel(1.0);
        channel.port.setResponder([](StrictFakePort& port, const StrictFakePort::Frame& frame) {
            uint32_t slot = 0;
            std::memcpy(&slot, frame.payload.data(), 4);
            port.deliverFrame(1, B().w(0).w(slot + 1000));
        });
        channel.start();
        std::atomic<int> wrong{0};
        std::vector<std::thread> senders;
        for (int t = 0; t < 4; ++t) {
            senders.emplace_back([&, t] {
                for (uint32_t i = 0; i < 50; ++i) {
                    const uint32_t slot = static_cast<uint32_t>(t) * 100 + i;
                    uint64_t size = 0;
                    if (channel.controller.getObjectSize(slot, &size) != 0 || size != slot + 1000) {
                        wrong += 1;
                    }
                }
            });
        }
        for (std::thread& sender : senders) {
            sender.join();
        }
        EXPECT_EQ(wrong.load(), 0);
    });
}

}  // namespace
