/*
 * Checks the SPSI device class at the level of bytes and waits: how requests are laid out, how
 * field widths and timeouts learned from the device are applied, and what happens to odd or absent
 * replies. Calls run through the message layer onto a loopback transport, which keeps the sent
 * frames and the wait times for inspection. A simulated device usually answers; two tests leave it
 * out, one to script a reply and one to have none. Widths start from defaults and change with
 * QueryDevice, whereas timeouts change with NegotiateUpdate and fall back with BeginSession.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LoopbackSIService.h"
#include "ScopedTimeScale.h"
#include "SimulatedImageDevice.h"
#include "UpdateSpsiDevice.h"
#include "ZqSIMsgLayer.h"

using namespace ZqUUE;
using zqtest::LoopbackSIService;
using zqtest::SIFrame;
using zqtest::SimulatedImageDevice;

namespace {

// The address of the sender is the first payload byte, so requests begin with kHost and replies
// with kDevice.
constexpr uint8_t kHost = 0x10, kDevice = 0x20, kChannel = 3;

// The layer refers to the transport and the device to the layer, so the declaration order is also
// the order of construction. The device waits for the constructor body because it needs the handle
// that CreateSession sets.
struct Fixture {
    LoopbackSIService transport;
    ZqSIMsgLayer layer{transport};
    SimulatedImageDevice sim;
    SIHandle session = kNoHandle;
    std::unique_ptr<UpdateSpsiDevice> device;
    Fixture() {
        layer.CreateSession(session, kHost, kDevice, kChannel);
        device = std::make_unique<UpdateSpsiDevice>(layer, session);
        sim.AttachSpsi(transport);
    }
    // Returns a copy of the latest payload, so later commands do not alter it. At least one
    // request must have been sent, as back() on an empty list is undefined.
    std::vector<uint8_t> LastRequest() { return transport.Sent().back().payload; }
    uint32_t LastWait() { return transport.WaitTimeouts().back(); }
};

}  // namespace

TEST(UpdateSpsiDeviceTest, fieldCodecWritesLowBytesOrZeroExtends) {
    struct Case {
        uint32_t memberSize, wire, value;
        std::vector<uint8_t> bytes;
        uint32_t readBack;
    };
    // The columns are the size of the member, the bytes on the wire, the value, the expected bytes
    // and the value read back. Low bytes go first, so 0x11223344 on two bytes becomes 44 33 and
    // returns as 0x3344: the high half is lost without an error.
    const Case cases[] = {
        {1, 1, 0xAB, {0xAB}, 0xAB},
        {1, 2, 0xAB, {0xAB, 0}, 0xAB},
        {1, 3, 0xAB, {0xAB, 0, 0}, 0xAB},
        {1, 4, 0xAB, {0xAB, 0, 0, 0}, 0xAB},
        {4, 1, 0x11223344, {0x44}, 0x44},
        {4, 2, 0x11223344, {0x44, 0x33}, 0x3344},
        {4, 3, 0x11223344, {0x44, 0x33, 0x22}, 0x223344},
        {4, 4, 0x11223344, {0x44, 0x33, 0x22, 0x11}, 0x11223344},
    };
    for (const Case& c : cases) {
        ZqSIObjs::Message message;
        WriteSpsiField(message, c.value, c.memberSize, c.wire);
        EXPECT_EQ(std::vector<uint8_t>(message.data(), message.data() + message.length()), c.bytes)
            << "member " << c.memberSize << " wire " << c.wire;
        EXPECT_EQ(ReadSpsiField(message, c.memberSize, c.wire), c.readBack)
            << "member " << c.memberSize << " wire " << c.wire;
    }
    // A 1-byte member read from a wider field keeps only the low byte.
    ZqSIObjs::Message wide;
    WriteSpsiField(wide, 0x1234, 4, 4);
    EXPECT_EQ(ReadSpsiField(wide, 1, 4), 0x34u);
}

TEST(UpdateSpsiDeviceTest, requestLayoutsFollowTheAnnouncedWidths) {
    Fixture fx;
    fx.sim.images = {{1, 1, 1, 2, 4, 0}, {2, 1, 1, 2, 4, 0}, {3, 1, 1, 2, 4, 0}};
    DevImageInfo info;
    // No query has been made yet, so the default width of 1 applies and the index 2 sits right
    // behind the command byte 4.
    fx.device->GetImageInfo(2, info);
    EXPECT_EQ(fx.LastRequest(), (std::vector<uint8_t>{kHost, 0, 0, 0, 4, 2, 0, 0}));

    UpdateRequest request;
    request.imageId = 9;
    request.flags = 0x11;
    request.wordCount = 0x22;
    request.fifthWord = 0x33;
    request.sixthWord = 0x44;
    UpdateConstraints constraints;
    fx.device->NegotiateUpdate(request, constraints);
    // The second byte counts the requests, here 1. The command 5 and the one-byte ID 9 are padded
    // up to offset 8, where the four-byte fields begin, and eight zero bytes bring the frame to
    // 32.
    EXPECT_EQ(fx.LastRequest(), (std::vector<uint8_t>{kHost, 1, 0, 0, 5, 9, 0, 0, 0x11, 0, 0, 0, 0x22, 0, 0, 0,
                                                       0x33, 0, 0, 0, 0x44, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    fx.sim.smallWidth = 2;
    DeviceQueryInfo query;
    // Only the query makes the device class take over the new width; setting it on the simulated
    // device changes nothing by itself.
    ASSERT_EQ(fx.device->QueryDevice(query), kUUEOk);
    EXPECT_EQ(fx.device->widths().smallWidth, 2u);
    fx.device->GetImageInfo(2, info);
    // The two-byte index has to start at an even offset, so a zero follows the command byte and
    // the index occupies offsets 6 and 7. The counter is 3 because the query used 2.
    EXPECT_EQ(fx.LastRequest(), (std::vector<uint8_t>{kHost, 3, 0, 0, 4, 0, 2, 0}));
}

TEST(UpdateSpsiDeviceTest, queryWithInvalidWidthsKeepsTheWidths) {
    // 0 and 5 lie just outside the usable widths of 1 to 4. The caller still sees the announced
    // value in query, but neither width is adopted, not even the valid one from the same reply.
    for (uint32_t bad : {0u, 5u}) {
        Fixture fx;
        fx.sim.countWidth = bad;
        DeviceQueryInfo query;
        EXPECT_EQ(fx.device->QueryDevice(query), kUUEBadArgument) << bad;
        EXPECT_EQ(query.countWidth, bad);
        EXPECT_EQ(fx.device->widths().countWidth, 4u);
        EXPECT_EQ(fx.device->widths().smallWidth, 1u);
    }
}

TEST(UpdateSpsiDeviceTest, negotiatedTimeoutsApplyUntilTheNextSession) {
    Fixture fx;
    fx.sim.images = {{0, 1, 1, 2, 1, 0}};
    // Each entry is a key, a kind and a time. Keys 1, 2 and 3 belong to StartUpdate, SendChunk and
    // EndUpdate, and only kind 1 takes effect.
    fx.sim.timeouts = {{1, 1, 100}, {2, 0, 200}, {3, 1, 300}, {7, 1, 400}};
    int32_t status = 0;
    uint32_t next = 0;
    UpdateConstraints constraints;
    // Sends the three commands in the order of an update and records the wait of each right after
    // it, since LastWait sees only the latest one.
    auto run = [&] {
        std::vector<uint32_t> waits;
        fx.device->StartUpdate(status);
        waits.push_back(fx.LastWait());
        const uint8_t word = 1;
        fx.device->SendChunk({0, 1, 1, {&word, 1, 1}}, status, next);
        waits.push_back(fx.LastWait());
        fx.device->EndUpdate(status);
        waits.push_back(fx.LastWait());
        return waits;
    };
    fx.device->BeginSession(status);
    fx.device->NegotiateUpdate({}, constraints);
    EXPECT_EQ(fx.LastWait(), 5000u);
    // Key 2 carries kind 0, so the chunk keeps the default; key 7 names no command.
    EXPECT_EQ(run(), (std::vector<uint32_t>{100, 5000, 300}));

    // A new negotiation changes only the commands it names: SendChunk gets 200 while the earlier
    // 100 and 300 stay.
    fx.sim.timeouts = {{2, 1, 200}};
    fx.device->NegotiateUpdate({}, constraints);
    EXPECT_EQ(run(), (std::vector<uint32_t>{100, 200, 300}));

    // Beginning a session discards all the negotiated times, so the three commands return to 5000.
    fx.device->BeginSession(status);
    EXPECT_EQ(run(), (std::vector<uint32_t>{5000, 5000, 5000}));
}

TEST(UpdateSpsiDeviceTest, replyCountsAboveTheLimitAreCut) {
    LoopbackSIService transport;
    ZqSIMsgLayer layer(transport);
    SIHandle session = kNoHandle;
    layer.CreateSession(session, kHost, kDevice, kChannel);
    transport.SetResponder([](const SIFrame& request) {
        // The counter in the second byte is echoed from the request so that the reply belongs to
        // it. 70000 is 0x00011170, sent low byte first as 70 11 01 00.
        SIFrame reply;
        // Maximum chunk size 64, then a map that announces 70000 entries and carries none.
        reply.payload = {kDevice, request.payload[1], 0, 0, 64, 0, 0, 0, 0x70, 0x11, 0x01, 0x00};
        // The 3 equals the 12 payload bytes in four-byte words, as the 2 does for the 8 bytes of
        // the late reply in the next test.
        reply.header = {kHost, kChannel, 3, 0};
        return std::vector<SIFrame>{reply};
    });
    UpdateSpsiDevice device(layer, session);
    UpdateConstraints constraints;
    ASSERT_EQ(device.NegotiateUpdate({}, constraints), kUUEOk);
    EXPECT_EQ(constraints.maxChunkSize, 64u);
    // The count is limited to 65535, and the missing entries do not make the call fail, so the
    // size of the list says nothing about how many entries arrived.
    EXPECT_EQ(constraints.timeouts.size(), 65535u);
}

TEST(UpdateSpsiDeviceTest, unansweredCommandThrowsTheTransportCode) {
    // No responder is set, so StartUpdate can end only by running out of time; the scale keeps
    // that wait short.
    zqtest::ScopedTimeScale fast(0.001);
    LoopbackSIService transport;
    ZqSIMsgLayer layer(transport);
    SIHandle session = kNoHandle;
    layer.CreateSession(session, kHost, kDevice, kChannel);
    UpdateSpsiDevice device(layer, session);
    int32_t status = 0;
    try {
        device.StartUpdate(status);
        ADD_FAILURE() << "nothing thrown";
    } catch (const UpdateException& e) {
        EXPECT_EQ(e.code(), LoopbackSIService::kTimeout);
    }
    // The transaction went away with the command: a late reply finds no filter to call.
    SIFrame late;
    // The counter 0 is that of the first request, so this frame would have matched the command
    // that has just timed out.
    late.payload = {kDevice, 0, 0, 0, 0, 0, 0, 0};
    late.header = {kHost, kChannel, 2, 0};
    transport.Inject(late);
    transport.WaitIdle();
    // One inner list stands for the one injected frame, and it is empty because no filter was
    // asked.
    EXPECT_EQ(transport.FilterAnswers(), std::vector<std::vector<int32_t>>{{}});
}

TEST(UpdateSpsiDeviceTest, everyCommandAgainstTheSimulatedDevice) {
    struct Widths {
        uint32_t count, small;
    };
    // The pairs cover widths that differ from each other and the odd width 3, so a field read with
    // the wrong width or offset would spoil the values below.
    for (Widths w : {Widths{4, 1}, Widths{2, 2}, Widths{3, 3}, Widths{2, 4}}) {
        SCOPED_TRACE("count width " + std::to_string(w.count) + ", small width " + std::to_string(w.small));
        Fixture fx;
        fx.sim.countWidth = w.count;
        fx.sim.smallWidth = w.small;
        fx.sim.maxChunkSize = 100;
        fx.sim.images = {{0, 1, 0x01020304, 2, 2, 0}, {1, 4, 7, 7, 1, 1}};
        fx.sim.nextChunkWishes = {2};
        fx.sim.scriptedStatus[9] = -5;
        UpdateSpsiDevice& device = *fx.device;

        EXPECT_STREQ(device.DeviceResultToString(-5), "unknown DeviceResult");
        EXPECT_EQ(device.QueryInterface(7), static_cast<IDevUpdateInterface_V1*>(&device));
        DeviceQueryInfo query;
        ASSERT_EQ(device.QueryDevice(query), kUUEOk);
        EXPECT_EQ(query.interfaceVersion, 1u);
        EXPECT_EQ(device.widths().countWidth, w.count);

        // Starting from 1 makes sure that the 0 checked afterwards was written by the call.
        int32_t status = 1;
        EXPECT_EQ(device.BeginSession(status), kUUEOk);
        EXPECT_EQ(status, 0);
        DeviceInfo info;
        device.GetDeviceInfo(info);
        EXPECT_EQ(info.imageCount, 2u);
        DevImageInfo image;
        // Image 1 is read first and the same struct is then reused for image 0, so values left
        // over from the first call would be noticed.
        device.GetImageInfo(1, image);
        EXPECT_EQ(image.status, 4u);
        EXPECT_EQ(image.version, 7u);
        EXPECT_EQ(image.type, 7u);
        EXPECT_EQ(image.wordSize, 1u);
        EXPECT_EQ(image.selectionFlag, 1);
        device.GetImageInfo(0, image);
        EXPECT_EQ(image.version, 0x01020304u);
        EXPECT_EQ(image.wordSize, 2u);

        UpdateConstraints constraints;
        UpdateRequest request;
        request.imageId = 0;
        request.wordCount = 3;
        device.NegotiateUpdate(request, constraints);
        EXPECT_EQ(constraints.maxChunkSize, 100u);
        device.StartUpdate(status);
        EXPECT_EQ(status, 0);

        // Words 0x0102 and 0x0304: sums 0x0406 and 0x0508. A bad chunk index and a bad sum are
        // the device's statuses, not failures of the operation.
        const uint16_t words[] = {0x0102, 0x0304, 0x0005};
        // Starts at 9 to show that each reply overwrites it: the wish of 2 arrives with the first
        // chunk and the next reply brings 0.
        uint32_t next = 9;
        EXPECT_EQ(device.SendChunk({0, 0x0406, 0x0508, {words, 2, 2}}, status, next), kUUEOk);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(next, 2u);
        device.SendChunk({5, 5, 5, {words + 2, 2, 1}}, status, next);
        EXPECT_EQ(status, zqtest::kSimBadChunkIndex);
        EXPECT_EQ(next, 0u);
        // The index is right this time, but the second sum should be 5. A refused chunk does not
        // move the device on, so index 1 is accepted on the following try.
        device.SendChunk({1, 5, 6, {words + 2, 2, 1}}, status, next);
        EXPECT_EQ(status, zqtest::kSimBadChecksum);
        device.SendChunk({1, 5, 5, {words + 2, 2, 1}}, status, next);
        EXPECT_EQ(status, 0);
        // Three words in little-endian bytes. The word 5 was sent three times and appears once, so
        // the refused chunks left nothing behind.
        const std::vector<uint8_t> expected = {0x02, 0x01, 0x04, 0x03, 0x05, 0x00};
        EXPECT_EQ(fx.sim.receivedWords[0], expected);

        EXPECT_EQ(device.EndUpdate(status), kUUEOk);
        EXPECT_EQ(status, -5);
        device.AbortUpdate(status);
        EXPECT_EQ(status, 0);
        device.SendWord(3, status);
        ChunkInfo read;
        device.ReadChunk(6, 0, read);
        EXPECT_EQ(read.chunkIndex, 6u);
        CloseResult closed;
        device.CloseSession(1, status, closed);
        EXPECT_EQ(status, 0);
        // The numbers do not follow the order of the calls: EndUpdate is 9, AbortUpdate 8,
        // SendWord 11, ReadChunk 12 and CloseSession 10. The four sevens include the two refused
        // chunks.
        EXPECT_EQ(fx.sim.commandLog,
                  (std::vector<uint32_t>{1, 2, 3, 4, 4, 5, 6, 7, 7, 7, 7, 9, 8, 11, 12, 10}));
    }
}
