/*
 * Runs the update engine end to end: engine, SPSI device, message layer and loopback transport,
 * with a simulated device answering at the far end. A test first shapes the simulated device, then
 * calls InitSession, and only then selects images or updates, since the engine takes the device's
 * answers at that point. Results are judged from both sides, by what the engine returns or throws
 * and by the command numbers, chunks and words the simulated device recorded. Update folds return
 * values and exceptions into one Outcome, while OverridingDevice stands in where an operation
 * itself has to fail without a command being sent.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Checksum.h"
#include "LoopbackSIService.h"
#include "SimulatedImageDevice.h"
#include "UpdateEngine.h"
#include "UpdateSpsiDevice.h"
#include "ZqSIMsgLayer.h"

using namespace ZqUUE;
using zqtest::LoopbackSIService;
using zqtest::SimImage;
using zqtest::SimulatedImageDevice;

namespace {

// The transfer engine over the SPSI device and the simulated device on a loopback transport.
struct Rig {
    // Members are built in this order and destroyed in reverse: the layer holds on to the
    // transport, and the device uses both the layer and the session. Reordering them would leave a
    // destructor working with an object that is already gone.
    LoopbackSIService transport;
    ZqSIMsgLayer layer{transport};
    SimulatedImageDevice sim;
    SIHandle session = kNoHandle;
    std::unique_ptr<UpdateSpsiDevice> device;
    UpdateEngine engine;  // last: its destructor still closes the session through the device

    // The session is created in the body before the device, because the device is constructed with
    // the handle, which is kNoHandle until then.
    Rig() {
        layer.CreateSession(session, 0x10, 0x20, 3);
        device = std::make_unique<UpdateSpsiDevice>(layer, session);
        sim.AttachSpsi(transport);
    }
    // Commands the device received after the session was opened.
    std::vector<uint32_t> CommandsSince(size_t from) const {
        // The min keeps the start inside the log, so a position past the end yields an empty list
        // instead of an invalid iterator.
        return {sim.commandLog.begin() + long(std::min(from, sim.commandLog.size())), sim.commandLog.end()};
    }
};

struct TestImage {
    ImageInfo info;
    std::vector<uint8_t> data;
};

// The data is a repeatable pseudo-random sequence seeded from the ID, so a lost, repeated or
// shifted chunk shows up when the received words are compared. Bits 16 to 23 of each state are
// taken; for ID 0 the state goes from 1 to 1103527590 and the first byte is 198. The unsigned
// arithmetic wraps by definition.
TestImage MakeImage(uint32_t id, uint32_t wordSize, uint32_t words, uint32_t version = 1) {
    TestImage image;
    image.info.imageId = id;
    image.info.version = version;
    image.info.wordSize = wordSize;
    image.info.wordCount = words;
    image.data.resize(size_t(wordSize) * words);
    uint32_t v = id * 977 + 1;
    for (uint8_t& b : image.data) b = uint8_t((v = v * 1103515245u + 12345u) >> 16);
    return image;
}

// The count is raised before it is compared, so the first check is number 1 and the default 0
// cancels nothing. Just one check answers true; the engine has to act on that answer, as the next
// check would say false again.
struct Recorder : IProgress {
    std::vector<std::string> events;
    int cancelAtCheck = 0;  // the check (from 1) that answers true
    int checks = 0;
    void OnProgress(uint32_t done, uint32_t total, bool indeterminate) override {
        events.push_back("progress " + std::to_string(done) + "/" + std::to_string(total) + (indeterminate ? " ?" : ""));
    }
    void OnStatusText(const char* text) override { events.push_back(std::string("text ") + text); }
    bool IsCancelled() override { return ++checks == cancelAtCheck; }
    void SetStage(uint32_t, uint32_t) override {}
};

// largestTransfer is in bytes: 512 allows 128 words of 4 bytes, which is why many expectations
// below are built on chunks of 128.
UpdateOptions Options(uint32_t largestTransfer = 512) {
    UpdateOptions options;
    options.largestTransfer = largestTransfer;
    return options;
}

// The result of DoUpdate, or the code (and device status) of what it threw.
struct Outcome {
    UUEResult code = 0;
    int32_t deviceStatus = 0;
    std::string message;
};

// A returned code and a thrown one end up in the same field, so a test that must tell them apart
// has to call the engine itself. The device status is filled in only for a DeviceException and
// stays 0 otherwise. The stream reads from the image's own buffer, so its length is what the
// engine can read, whatever wordCount claims.
Outcome Update(UpdateEngine& engine, const TestImage& image, const UpdateOptions& options, IProgress* progress) {
    MemoryInStream in(image.data.data(), image.data.size());
    try {
        return {engine.DoUpdate(image.info, &in, options, progress), 0, ""};
    } catch (const DeviceException& e) {
        return {e.code(), e.deviceStatus(), e.what()};
    } catch (const UpdateException& e) {
        return {e.code(), 0, e.what()};
    }
}

// Forwards to a real device; chosen operations answer a fixed result instead.
class OverridingDevice : public IDevQueryInterface, public IDevUpdateInterface_V1 {
public:
    explicit OverridingDevice(UpdateSpsiDevice& real) : real_(real) {}
    // Zero, the default, means forward to the real device. Any other value is returned at once, so
    // no command reaches the simulated device and its log stays shorter.
    UUEResult getDeviceInfo = 0, negotiate = 0;

    UUEResult QueryDevice(DeviceQueryInfo& info) override { return real_.QueryDevice(info); }
    // Answers with itself and not with the real device's interface; otherwise the engine would go
    // around the overrides.
    IDevUpdateInterface_V1* QueryInterface(uint32_t) override { return this; }
    const char* DeviceResultToString(int32_t r) override { return real_.DeviceResultToString(r); }
    UUEResult BeginSession(int32_t& s) override { return real_.BeginSession(s); }
    UUEResult GetDeviceInfo(DeviceInfo& info) override {
        return getDeviceInfo ? getDeviceInfo : real_.GetDeviceInfo(info);
    }
    UUEResult GetImageInfo(uint32_t i, DevImageInfo& info) override { return real_.GetImageInfo(i, info); }
    UUEResult NegotiateUpdate(const UpdateRequest& r, UpdateConstraints& c) override {
        return negotiate ? negotiate : real_.NegotiateUpdate(r, c);
    }
    UUEResult StartUpdate(int32_t& s) override { return real_.StartUpdate(s); }
    UUEResult SendChunk(const ChunkInfo& c, int32_t& s, uint32_t& n) override { return real_.SendChunk(c, s, n); }
    UUEResult AbortUpdate(int32_t& s) override { return real_.AbortUpdate(s); }
    UUEResult EndUpdate(int32_t& s) override { return real_.EndUpdate(s); }
    UUEResult CloseSession(uint8_t m, int32_t& s, CloseResult& r) override { return real_.CloseSession(m, s, r); }
    UUEResult SendWord(uint32_t a, int32_t& s) override { return real_.SendWord(a, s); }
    UUEResult ReadChunk(uint32_t a, uint32_t b, ChunkInfo& c) override { return real_.ReadChunk(a, b, c); }

private:
    UpdateSpsiDevice& real_;
};

}  // namespace

// The first sum adds the words and the second adds the first sum after each word. For bytes 1, 2,
// 3 the first runs 1, 3, 6 and the second 1, 4, 10. The expected values of the wider words assume
// a little-endian host.
TEST(UpdateEngineTest, checksumSumsWordsInHostOrderModulo2To32) {
    struct Case {
        uint32_t wordSize;
        std::vector<uint8_t> bytes;
        uint32_t first, second;
    };
    const Case cases[] = {
        {1, {1, 2, 3}, 6, 10},
        {2, {0x01, 0x02, 0x03, 0x04}, 0x0604, 0x0201 + 0x0604},
        {4, {0x01, 0x02, 0x03, 0x04}, 0x04030201, 0x04030201},
        {4, {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0}, 1, 0},  // first wraps to 1, second to 0
        {1, {}, 0, 0},
    };
    for (const Case& c : cases) {
        ChunkChecksum sums;
        // The last argument counts words, not bytes: four bytes of word size 2 are passed as 2.
        DoChecksum(sums, c.bytes.data(), c.wordSize, uint32_t(c.bytes.size() / c.wordSize));
        EXPECT_EQ(sums.first, c.first) << "word size " << c.wordSize;
        EXPECT_EQ(sums.second, c.second) << "word size " << c.wordSize;
    }
}

// A chunk is the smallest of the device's maximum, the largest transfer divided by the word size,
// and the words left. A wish from the device can shrink the next chunk but not enlarge it.
TEST(UpdateEngineTest, chunkSizesFollowTheDeviceAndTheLargestTransfer) {
    struct Case {
        const char* name;
        uint32_t wordSize, maxChunk, largest, words;
        std::deque<uint32_t> wishes;
        std::vector<uint32_t> chunks;
    };
    // With 4-byte words 512 bytes make 128 words, so 300 words go as 128, 128 and 44. A wish holds
    // for one chunk: 16 gives 128, 16, then 128 again and the last 28. In the third case only 6
    // words remain after 128 + 16, so the second wish is cut to 6.
    const Case cases[] = {
        {"512 bytes of 4-byte words", 4, 256, 512, 300, {}, {128, 128, 44}},
        {"a wish of 16, then none", 4, 256, 512, 300, {16}, {128, 16, 128, 28}},
        {"wishes of 16 to the end", 4, 256, 512, 150, {16, 16, 16}, {128, 16, 6}},
        {"the device's maximum is smaller", 4, 50, 512, 120, {}, {50, 50, 20}},
        {"1-byte words", 1, 1000, 512, 600, {}, {512, 88}},
        {"a wish above the chunk is cut", 2, 256, 512, 600, {1000}, {256, 256, 88}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.sim.images = {SimImage{0, 1, 1, 2, c.wordSize, 0}};
        rig.sim.maxChunkSize = c.maxChunk;
        rig.sim.nextChunkWishes = c.wishes;
        const TestImage image = MakeImage(0, c.wordSize, c.words, 2);
        ASSERT_EQ(rig.engine.InitSession(rig.device.get()), kUUEOk);
        EXPECT_EQ(Update(rig.engine, image, Options(c.largest), nullptr).code, kUUEOk);
        EXPECT_EQ(rig.sim.chunkSizes, c.chunks);
        // One status per chunk, each 0, also proves that the number of recorded answers matches
        // the number of chunks.
        EXPECT_EQ(rig.sim.chunkStatuses, std::vector<int32_t>(c.chunks.size(), 0));  // indexes and sums
        EXPECT_EQ(rig.sim.receivedWords[0], image.data);
    }
}

// Images that are missing or corrupted on the device come first in the order of its table,
// whatever the candidates' order and version; the others follow under the version rule and the
// options.
TEST(UpdateEngineTest, selectionPutsMissingImagesFirstAndHonoursTheOptions) {
    // Device records by index: 0 ordinary v4, 1 not present v9, 2 protected, 3 user data,
    // 4 flagged v2, 5 corrupted v9.
    const std::vector<SimImage> records = {
        {0, 1, 4, 2, 4, 0}, {1, 4, 9, 2, 4, 0}, {2, 3, 1, 2, 4, 0},
        {3, 1, 1, 7, 4, 0}, {4, 1, 2, 2, 4, 1}, {5, 5, 9, 2, 4, 0},
    };
    auto candidate = [](uint32_t id, uint32_t version) {
        ImageInfo info;
        info.imageId = id;
        info.version = version;
        return info;
    };
    struct Case {
        const char* name;
        std::vector<ImageInfo> candidates;
        UpdateOptions options;
        std::vector<uint32_t> selected;  // as "id.version"
        UUEResult result;
    };
    UpdateOptions force, userAndFlagged;
    force.force = 1;
    userAndFlagged.includeUserData = 1;
    userAndFlagged.allowFlaggedImages = 1;
    const std::vector<ImageInfo> all = {candidate(5, 1), candidate(0, 3), candidate(1, 1), candidate(2, 5),
                                        candidate(3, 5), candidate(4, 5)};
    // The candidates start with ID 5, yet 101 precedes 501 because the device's table decides.
    // Candidate 0 of version 3 loses to the device's version 4, but version 4 against 4 is
    // selected, so an equal version is written again. Force lifts the version rule alone: images 3
    // and 4 still need their own options.
    const Case cases[] = {
        {"missing first in index order; older, protected, user data and flagged skipped", all, {}, {101, 501}, 0},
        {"force writes the older image, never the protected one", all, force, {101, 501, 3}, 0},
        {"user data and flagged images with their options", all, userAndFlagged, {101, 501, 305, 405}, 0},
        {"an unknown ID answers 1 and is not written", {candidate(9, 1), candidate(0, 4)}, {}, {4}, 1},
        {"only the first candidate of a missing image goes first", {candidate(1, 1), candidate(1, 2)}, {}, {101}, 0},
        {"nothing left after the missing images", {candidate(1, 1)}, {}, {101}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.sim.images = records;
        ASSERT_EQ(rig.engine.InitSession(rig.device.get()), kUUEOk);
        // The list starts with an entry that no case expects. It would appear as 707, so the
        // comparison also shows that SelectImages replaces the list instead of appending to it.
        std::vector<ImageInfo> selected = {candidate(7, 7)};
        EXPECT_EQ(rig.engine.SelectImages(c.candidates, selected, c.options), c.result);
        std::vector<uint32_t> got;
        for (const ImageInfo& info : selected) got.push_back(info.imageId * 100 + info.version);
        EXPECT_EQ(got, c.selected);
    }
}

// The log shows the order of InitSession: 1 queries the device, 3 reads the device information, 2
// begins the session and 4 reads one image record. Each failure must end the log before the later
// steps.
TEST(UpdateEngineTest, sessionChecksTheDeviceBeforeReadingItsTable) {
    {
        Rig rig;  // one answer with bad widths is asked again
        rig.sim.badQueryReplies = 1;
        rig.sim.images = {SimImage{0}};
        EXPECT_EQ(rig.engine.InitSession(rig.device.get()), kUUEOk);
        EXPECT_EQ(rig.sim.commandLog, (std::vector<uint32_t>{1, 1, 3, 2, 4}));
    }
    {
        Rig rig;  // but only once
        rig.sim.badQueryReplies = 2;
        EXPECT_EQ(rig.engine.InitSession(rig.device.get()), kUUEBadArgument);
        EXPECT_EQ(rig.sim.commandLog, (std::vector<uint32_t>{1, 1}));
    }
    {
        // An unsupported interface version is final: one query is logged, unlike the bad widths
        // above, which earn a second one.
        Rig rig;
        rig.sim.interfaceVersion = 2;
        EXPECT_EQ(rig.engine.InitSession(rig.device.get()), kUUEBadArgument);
        EXPECT_EQ(rig.sim.commandLog, (std::vector<uint32_t>{1}));
    }
    {
        Rig rig;
        OverridingDevice device(*rig.device);
        device.getDeviceInfo = kUUENoReply;
        EXPECT_EQ(rig.engine.InitSession(&device), kUUENoReply);
        EXPECT_EQ(rig.sim.commandLog, (std::vector<uint32_t>{1}));
        // The session is ended by hand because device is destroyed before rig. The engine's
        // destructor would otherwise close the session through an object that no longer exists.
        rig.engine.EndSession();
    }
    {
        Rig rig;  // an image count over the bound: no session, no image query
        rig.sim.smallWidth = 2;
        rig.sim.imageCount = UpdateEngine::kMaxDeviceImages + 1;
        EXPECT_EQ(rig.engine.InitSession(rig.device.get()), kUUEBadArgument);
        // The count is refused after command 3, before the session is begun with 2.
        EXPECT_EQ(rig.sim.commandLog, (std::vector<uint32_t>{1, 3}));
    }
    {
        Rig rig;
        // A nonzero status answered to BeginSession is thrown as a DeviceException, whereas the
        // failures above are returned as codes.
        rig.sim.scriptedStatus[2] = -7;
        try {
            rig.engine.InitSession(rig.device.get());
            ADD_FAILURE() << "no exception";
        } catch (const DeviceException& e) {
            EXPECT_EQ(e.deviceStatus(), -7);
            EXPECT_EQ(e.code(), kUUEDeviceStatus);
        }
    }
}

// The first two cases fail on the image's description, the next three on a status from the device,
// and the last two on a stream that is too short.
TEST(UpdateEngineTest, doUpdateFailures) {
    struct Case {
        const char* name;
        TestImage image;
        uint32_t scriptedCommand;
        int32_t scriptedStatus;
        size_t dataBytes;  // bytes of the image the stream holds
        Outcome expected;
    };
    const TestImage good = MakeImage(0, 4, 200);
    // A scripted command of 0 means none. The good image has 200 words, sent as 128 and 72. With
    // 130 * 4 bytes the second read finds 8 of its 288 bytes and reports a count mismatch; with
    // 128 * 4 bytes it finds nothing at all and reports an error.
    const Case cases[] = {
        {"unknown image ID", MakeImage(9, 4, 10), 0, 0, SIZE_MAX, {kUUEFailed, 0, "Invalid image ID in update archive"}},
        {"word size differs", MakeImage(0, 2, 10), 0, 0, SIZE_MAX, {kUUEFailed, 0, "Image word size mismatch"}},
        {"status at start", good, 6, -3, SIZE_MAX, {kUUEDeviceStatus, -3, "StartUpdate failed"}},
        {"status at a chunk", good, 7, -4, SIZE_MAX, {kUUEDeviceStatus, -4, "SendChunk failed"}},
        {"status at the end", good, 9, -5, SIZE_MAX, {kUUEDeviceStatus, -5, "EndUpdate failed"}},
        {"stream ends inside a chunk", good, 0, 0, 130 * 4, {kUUEFailed, 0, "Stream read failed (count mismatch)"}},
        {"stream ends at a chunk", good, 0, 0, 128 * 4, {kUUEFailed, 0, "Stream read failed (error)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.sim.images = {SimImage{0, 1, 1, 2, 4, 0}};
        if (c.scriptedCommand) rig.sim.scriptedStatus[c.scriptedCommand] = c.scriptedStatus;
        ASSERT_EQ(rig.engine.InitSession(rig.device.get()), kUUEOk);
        TestImage image = c.image;
        // min turns SIZE_MAX into the full length, so only the last two cases shorten the data.
        // The image's word count stays as it was, which makes the stream run dry.
        image.data.resize(std::min(image.data.size(), c.dataBytes));
        const Outcome got = Update(rig.engine, image, Options(), nullptr);
        EXPECT_EQ(got.code, c.expected.code);
        EXPECT_EQ(got.deviceStatus, c.expected.deviceStatus);
        EXPECT_EQ(got.message, c.expected.message);
    }
    Rig rig;
    rig.sim.images = {SimImage{0, 1, 1, 2, 4, 0}};
    OverridingDevice device(*rig.device);
    // The override fails the operation itself rather than answering a device status, and the code
    // comes through unchanged.
    device.negotiate = kUUENoReply;
    ASSERT_EQ(rig.engine.InitSession(&device), kUUEOk);
    EXPECT_EQ(Update(rig.engine, good, Options(), nullptr).code, kUUENoReply);
    rig.engine.EndSession();
}

TEST(UpdateEngineTest, cancellingStopsAtEachCheck) {
    struct Case {
        int check;
        std::vector<uint32_t> commands;  // sent after the session opened
    };
    // 256 words make two chunks of 128, which gives four checks: before command 5, before command
    // 6 and after each 7. Command 8, which aborts an update, is absent from every list, so
    // cancelling sends nothing further.
    const Case cases[] = {
        {1, {}},            // before negotiating
        {2, {5}},           // before starting
        {3, {5, 6, 7}},     // after the first chunk
        {4, {5, 6, 7, 7}},  // after the last chunk: no EndUpdate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.check);
        Rig rig;
        rig.sim.images = {SimImage{0, 1, 1, 2, 4, 0}};
        ASSERT_EQ(rig.engine.InitSession(rig.device.get()), kUUEOk);
        // The size is taken after InitSession so that the session's own commands do not count.
        const size_t opened = rig.sim.commandLog.size();
        Recorder progress;
        progress.cancelAtCheck = c.check;
        EXPECT_EQ(Update(rig.engine, MakeImage(0, 4, 256), Options(), &progress).code, kUUECancelled);
        EXPECT_EQ(rig.CommandsSince(opened), c.commands);
    }
}

TEST(UpdateEngineTest, progressAndStatusTextsInOrder) {
    Rig rig;
    rig.sim.images = {SimImage{0, 1, 1, 2, 4, 0}};
    ASSERT_EQ(rig.engine.InitSession(rig.device.get()), kUUEOk);
    Recorder progress;
    EXPECT_EQ(Update(rig.engine, MakeImage(0, 4, 200), Options(), &progress).code, kUUEOk);
    // The question mark marks indeterminate progress, used before and after the transfer. In the
    // constraints text 256 is the device's maximum in words and 128 the chunk in use. Progress
    // counts words, 128 and then 200, and the sending text appears before the first chunk and
    // again after the last.
    EXPECT_EQ(progress.events, (std::vector<std::string>{
                                   "progress 0/1 ?",
                                   "text Preparing update",
                                   "text Negotiating update",
                                   "text Starting update",
                                   "text constraints.maxChunkSize 256, 128\n",
                                   "text Sending update, 200 words\n",
                                   "progress 0/200",
                                   "progress 128/200",
                                   "progress 200/200",
                                   "text Sending update, 200 words\n",
                                   "progress 0/1 ?",
                                   "text Ending update",
                               }));
}

TEST(UpdateEngineTest, endSessionClosesUnlessCancelled) {
    {
        Rig rig;
        rig.sim.images = {SimImage{0}};
        ASSERT_EQ(rig.engine.InitSession(rig.device.get()), kUUEOk);
        EXPECT_EQ(rig.engine.EndSession(), kUUEOk);
        // Command 10 closes the session on the device.
        EXPECT_EQ(rig.sim.commandLog.back(), 10u);
        EXPECT_EQ(rig.engine.EndSession(), kUUEFailed);  // no session left
        std::vector<ImageInfo> selected;
        EXPECT_EQ(rig.engine.SelectImages({}, selected, {}), kUUENoSession);
    }
    {
        Rig rig;
        rig.sim.images = {SimImage{0, 1, 1, 2, 4, 0}};
        ASSERT_EQ(rig.engine.InitSession(rig.device.get()), kUUEOk);
        const size_t opened = rig.sim.commandLog.size();
        // Cancelling before the update starts is remembered: DoUpdate does not clear the request,
        // so it stops without sending a command, and EndSession then leaves out command 10.
        rig.engine.Cancel();
        EXPECT_EQ(Update(rig.engine, MakeImage(0, 4, 8), Options(), nullptr).code, kUUECancelled);
        rig.engine.EndSession();
        EXPECT_EQ(rig.CommandsSince(opened), std::vector<uint32_t>{});
    }
}

TEST(UpdateEngineTest, cancelFromAnotherThreadEndsTheTransfer) {
    Rig rig;
    rig.sim.images = {SimImage{0, 1, 1, 2, 4, 0}};
    ASSERT_EQ(rig.engine.InitSession(rig.device.get()), kUUEOk);
    // Forty chunks give the cancel request a fair chance to arrive in the middle of the transfer.
    const TestImage image = MakeImage(0, 4, 128 * 40);
    Outcome outcome;
    std::thread worker([&] { outcome = Update(rig.engine, image, Options(), nullptr); });
    rig.engine.Cancel();
    // The join has to come before outcome and the command log are read, because the worker writes
    // both.
    worker.join();
    // Cancelled at whichever check came next, or finished first.
    EXPECT_TRUE(outcome.code == kUUECancelled || outcome.code == kUUEOk) << std::hex << outcome.code;
    const size_t before = rig.sim.commandLog.size();
    rig.engine.EndSession();
    // The log must not grow even if the transfer finished first, because the cancel request still
    // keeps EndSession from sending a close.
    EXPECT_EQ(rig.sim.commandLog.size(), before);
}
