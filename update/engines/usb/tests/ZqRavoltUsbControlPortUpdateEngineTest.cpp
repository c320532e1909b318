/*
 * Runs firmware updates from an image built in memory to a simulated USB device, then checks what
 * the device received, what the listener was told and what the engine returned and printed.
 * TestArchive serialises an archive, MakeImage wraps it with its header and record chunks, and the
 * engine sends it through the port of a UsbRig. The update has a thread of its own, so the tests
 * destroy the engine, which waits for that thread, before they read any result. The last three
 * tests call single engine methods directly and never get an update going.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FirmwareImageBuilder.h"
#include "ImageArchive.h"
#include "UsbRig.h"
#include "ZqRavoltUsbControlPortUpdateEngine.h"
#include "ZqThreadPool.h"

using namespace ZqUUE;
using zqtest::Bytes;
using zqtest::SimImage;
using zqtest::UsbRig;

namespace {

// Both the engine's ID and the default target in ImageShape, so an image fits the engine unless a
// case changes its target.
constexpr uint32_t kDeviceId = 0x00ABCDEF;
constexpr uint32_t kArchiveOffset = 16;  // the archive follows some other bytes of the data

// Callbacks come from the update thread as well as the test thread, hence the lock around both
// vectors. The listener has to outlive the engine that holds a pointer to it.
struct Listener : UpdateEngineListener {
    std::mutex mutex;
    std::vector<uint32_t> statuses;
    std::vector<float> progress;
    void OnUpdateStatus(uint32_t status, uint32_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        statuses.push_back(status);
    }
    void OnUpdateProgress(float fraction) override {
        std::lock_guard<std::mutex> lock(mutex);
        progress.push_back(fraction);
    }
    int32_t GetUpdateImage(const DataInfo*, uint8_t*&, uint32_t&) override { return 0; }
};

// The node owns the image; the returned pointer is only borrowed. It stays valid when more images
// are added, because a growing vector moves the unique_ptrs and not the images they point to. Data
// length and word count agree: 300 words give 1200 bytes.
ImageArchive::Image* AddImage(ImageArchive::Node& node, uint32_t id, uint32_t version, uint32_t words) {
    auto image = std::make_unique<ImageArchive::Image>();
    image->info.imageId = id;
    image->info.version = version;
    image->info.thirdWord = 0x30 + id;
    image->info.wordSize = 4;
    image->info.wordCount = words;
    image->data = zqtest::patternBytes(size_t(words) * 4, id + 3);
    node.images.push_back(std::move(image));
    return node.images.back().get();
}

// One node: image 0 for an ordinary slot (older than the device's), image 1 for a protected
// slot, image 7 that names no device image.
struct TestArchive {
    ImageArchive archive;
    Bytes bigEndian;
    ImageArchive::Image* ordinary = nullptr;
    TestArchive() {
        auto node = std::make_unique<ImageArchive::Node>();
        // Moving the node into the archive below leaves this pointer good, as the image itself
        // stays where it is on the heap.
        ordinary = AddImage(*node, 0, 3, 300);
        AddImage(*node, 1, 9, 10);
        AddImage(*node, 7, 1, 4);
        archive.nodes.push_back(std::move(node));
        PlatformMemoryOutStream out;
        archive.Write(out);
        bigEndian = out.bytes();
    }
};

// The FORM/ZqFF image around the archive; the switches break one thing at a time.
struct ImageShape {
    // The cases in runUpdateResults fill these fields by position, so their order matters:
    // {kDeviceId, 1, 1} means one record that claims one byte too many.
    uint32_t target = kDeviceId;
    int records = 1;
    uint32_t recordLengthExtra = 0;
    bool withData = true;
};

Bytes MakeImage(const Bytes& archive, const ImageShape& shape = {}) {
    Bytes data = zqtest::patternBytes(kArchiveOffset, 99);
    data.insert(data.end(), archive.begin(), archive.end());
    // The size given to the header is that of the data before deflate, 16 leading bytes plus the
    // archive.
    std::vector<Bytes> chunks = {zqtest::chunk("HEAD", zqtest::headData(shape.target, 1, uint32_t(data.size())))};
    // With n archive bytes the data ends at 16 + n. An extra length of 1 makes the record end at
    // 17 + n, one byte past it.
    for (int i = 0; i < shape.records; ++i)
        chunks.push_back(zqtest::chunk(
            "dinf", zqtest::dinfData(1, 0x01000000, kArchiveOffset, uint32_t(archive.size()) + shape.recordLengthExtra)));
    if (shape.withData) chunks.push_back(zqtest::chunk("data", zqtest::deflate(data)));
    return zqtest::form(chunks);
}

void SetUpDevice(zqtest::SimulatedImageDevice& sim) {
    sim.images = {SimImage{0, 1, 5, 2, 4, 0}, SimImage{1, 3, 1, 2, 4, 0}};
}

struct Outcome {
    int32_t result = 0;
    std::vector<uint32_t> statuses;
    std::vector<float> progress;
    size_t transfers = 0;
    std::string output;
};

// An engine that hands out the result of its update.
struct ProbeEngine : ZqRavoltUsbControlPortUpdateEngine {
    // The engine keeps a reference to the caller's variable, which therefore has to live until the
    // engine is destroyed.
    ProbeEngine(uint32_t deviceId, int32_t& out) : ZqRavoltUsbControlPortUpdateEngine(deviceId), result(out) {}
    // The update calls this class's RunUpdate, so the wait comes before this class goes.
    ~ProbeEngine() override {
        ZqThreadPool::instance()->waitForThread(updateThreadId_, 0xFFFFFFFFu);
        // Clears the ID so that the base destructor, which runs next, does not find a thread that
        // was already waited for.
        updateThreadId_ = 0;
    }
    int32_t RunUpdate() override { return result = ZqRavoltUsbControlPortUpdateEngine::RunUpdate(); }
    int32_t& result;
};

// Starts an engine on the port and deletes it at once: the destructor waits for the update.
Outcome RunEngine(UsbRig& rig, const Bytes& image, IDevicePort* port) {
    Listener listener;
    Outcome run;
    // A value that no case expects, so a run in which RunUpdate was never reached cannot pass for
    // a real result.
    run.result = 12345;
    testing::internal::CaptureStdout();
    auto engine = std::make_unique<ProbeEngine>(kDeviceId, run.result);
    engine->SetListener(&listener);
    EXPECT_EQ(engine->Start(port, image.data(), uint32_t(image.size())), 0);
    // Everything below depends on this step: once the destructor has returned, the update thread
    // no longer writes the result, the vectors or the output, and they can be read without the
    // lock.
    engine.reset();
    run.output = testing::internal::GetCapturedStdout();
    run.statuses = listener.statuses;
    run.progress = listener.progress;
    run.transfers = rig.usb.requests().size();
    return run;
}

}  // namespace

TEST(ZqRavoltUsbControlPortUpdateEngineTest, writesTheArchiveThroughTheControlRequestStream) {
    UsbRig rig;
    SetUpDevice(rig.sim);
    TestArchive archive;
    const Bytes image = MakeImage(archive.bigEndian);
    Listener listener;
    testing::internal::CaptureStdout();
    auto engine = std::make_unique<ZqRavoltUsbControlPortUpdateEngine>(kDeviceId);
    engine->SetListener(&listener);
    ASSERT_EQ(engine->Start(&rig.port, image.data(), uint32_t(image.size())), 0);
    engine.reset();  // waits for the update thread

    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(output, "chunk[0] : type 1, version 0x1000000, offset 16, length " +
                          std::to_string(archive.bigEndian.size()) + "\n");
    // Only the ordinary image arrived, whole, though the device holds a newer one.
    ASSERT_EQ(rig.sim.receivedWords.size(), 1u);
    // The fatal size check before this line guards the index.
    EXPECT_EQ(rig.sim.receivedWords[0], archive.ordinary->data);
    // 300 words split into pieces of at most 128: 128 + 128 + 44.
    EXPECT_EQ(rig.sim.chunkSizes, (std::vector<uint32_t>{128, 128, 44}));
    EXPECT_EQ(rig.sim.commandLog.back(), 10u);
    ASSERT_FALSE(listener.progress.empty());
    // Progress may repeat a value but must not go back; the checks below fix its two ends at 0 and
    // 1.
    EXPECT_TRUE(std::is_sorted(listener.progress.begin(), listener.progress.end()));
    EXPECT_FLOAT_EQ(listener.progress.front(), 0.0f);
    EXPECT_FLOAT_EQ(listener.progress.back(), 1.0f);
    EXPECT_EQ(listener.statuses, (std::vector<uint32_t>{kUpdateStarted, kUpdateComplete}));
    // Every byte went as vendor request 0x68 of at most 64 bytes.
    for (const zqtest::FakeUsbRequest& request : rig.usb.requests()) {
        EXPECT_EQ(request.request, 0x68);
        EXPECT_LE(request.length, 64);
        // The mask drops the direction bit 0x80, so requests to and from the device both pass when
        // they are vendor requests addressed to the device.
        EXPECT_EQ(request.requestType & 0x7F, 0x40);
    }
    // No reply bytes are left over, so the engine has read each answer to its end.
    EXPECT_EQ(rig.sim.StreamReplyBytesPending(), 0u);
}

TEST(ZqRavoltUsbControlPortUpdateEngineTest, runUpdateResults) {
    TestArchive archive;
    struct Case {
        const char* name;
        ImageShape shape;
        uint32_t decision;
        bool noEndpoint;
        int32_t result;
        bool transfers;
        int lines;  // records printed
    };
    // The first four cases fail on the image alone, before any transfer. The record that runs past
    // the data is still printed, so its line count is 1 although the result is -1.
    const Case cases[] = {
        {"image for another device", {kDeviceId + 1}, 1, false, -1, false, 0},
        {"two records", {kDeviceId, 2}, 1, false, -1, false, 0},
        {"record beyond the data", {kDeviceId, 1, 1}, 1, false, -1, false, 1},
        {"no data", {kDeviceId, 1, 0, false}, 1, false, -1, false, 0},
        {"port without an endpoint", {}, 1, true, int32_t(kUUETransferFailed), false, 1},
        {"device refuses the update", {}, 0, false, int32_t(kUUECancelled), true, 1},
        {"device answers an unknown decision", {}, 7, false, int32_t(kUUEFailed), true, 1},
        {"archive with an unknown image", {}, 1, false, 1, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so the requests counted belong to this run alone.
        UsbRig rig;
        SetUpDevice(rig.sim);
        rig.sim.negotiationDecision = c.decision;
        zqtest::TestPort bare(nullptr);
        const Outcome run = RunEngine(rig, MakeImage(archive.bigEndian, c.shape), c.noEndpoint ? &bare : &rig.port);
        EXPECT_EQ(run.result, c.result);
        // Only a negative result counts as failure: the last case returns 1 and still has to
        // report kUpdateComplete.
        EXPECT_EQ(run.statuses,
                  (std::vector<uint32_t>{kUpdateStarted, c.result < 0 ? kUpdateFailed : kUpdateComplete}));
        EXPECT_EQ(run.transfers > 0, c.transfers);
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), c.lines);
    }
}

TEST(ZqRavoltUsbControlPortUpdateEngineTest, progressIsPlacedInItsStage) {
    Listener listener;
    ZqRavoltUsbControlPortUpdateEngine engine(kDeviceId);
    engine.SetListener(&listener);
    engine.OnProgress(1, 2, false);  // no stage yet: nothing
    engine.SetStage(1, 2);
    engine.OnProgress(0, 1, true);   // indeterminate: ignored
    // Stage 1 of 2 covers the upper half of the range: (1 + 50/100) / 2 = 0.75, and 100 of 100
    // gives (1 + 1) / 2 = 1.
    engine.OnProgress(50, 100, false);
    engine.OnProgress(100, 100, false);
    EXPECT_EQ(listener.progress, (std::vector<float>{0.75f, 1.0f}));
    EXPECT_FALSE(engine.IsCancelled());
    // No update was started here, so there is nothing to cancel.
    EXPECT_EQ(engine.Cancel(), -3);
}

TEST(ZqRavoltUsbControlPortUpdateEngineTest, startNeedsPortAndImage) {
    ZqRavoltUsbControlPortUpdateEngine engine(kDeviceId);
    zqtest::TestPort port(nullptr);
    const uint8_t byte = 0;
    // Each call spoils one argument and keeps the other two valid, so each check is tested by
    // itself.
    EXPECT_EQ(engine.Start(nullptr, &byte, 1), -4);
    EXPECT_EQ(engine.Start(&port, nullptr, 1), -4);
    EXPECT_EQ(engine.Start(&port, &byte, 0), -4);
}

TEST(ZqRavoltUsbControlPortUpdateEngineTest, archiveImageVersionByThirdWord) {
    ZqRavoltUsbControlPortUpdateEngine engine(kDeviceId);
    TestArchive archive;
    std::vector<ImageInfo> infos;
    for (const auto& image : archive.archive.nodes[0]->images) infos.push_back(image->info);
    uint32_t version = 0;
    // The lookup goes by thirdWord, which AddImage sets to 0x30 + id. So 0x31 finds image 1 with
    // version 9, and 0x99 matches none.
    EXPECT_EQ(engine.GetArchiveImageVersion(infos, 0x31, version), kUUEOk);
    EXPECT_EQ(version, 9u);
    EXPECT_EQ(engine.GetArchiveImageVersion(infos, 0x99, version), kUUEFailed);
}
