/*
 * Tests the generic update engine without a device: throttled progress reports, suspend and
 * resume, status names, and reading firmware images built in memory. openImage and readImage each
 * run one engine call on a fresh engine and pass back its result code, buffer and size, so the
 * image tests differ only in the bytes and headers they feed in. OpenImageFile takes its
 * compression and sizes from the caller's header, whereas ReadImageFile fills in a header and
 * records from the image itself. RecordingListener stores what the engine reports, under a lock
 * because Suspend reports from a second thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "FirmwareImageBuilder.h"
#include "ZqDevLibIFFReader.h"
#include "ZqGenericUpdateEngine.h"
#include "ZqUpdateEngineResult.h"

namespace {

using zqtest::Bytes;
using zqtest::chunk;
using zqtest::chunkClaiming;
using zqtest::dinfData;
using zqtest::form;
using zqtest::headData;

class RecordingListener : public UpdateEngineListener {
public:
    void OnUpdateStatus(uint32_t status, uint32_t detail) override {
        std::lock_guard<std::mutex> guard(mutex_);
        statuses.emplace_back(status, detail);
        // Raised after the entry is stored, so a thread that sees a non-zero count knows the
        // status is already in the vector. It is atomic so that a test can poll it without the
        // private mutex.
        statusCount.fetch_add(1);
    }
    void OnUpdateProgress(float fraction) override {
        std::lock_guard<std::mutex> guard(mutex_);
        progress.push_back(fraction);
    }
    int32_t GetUpdateImage(const DataInfo*, uint8_t*&, uint32_t&) override { return 0; }

    std::vector<std::pair<uint32_t, uint32_t>> statuses;
    std::vector<float> progress;
    std::atomic<int> statusCount{0};

private:
    std::mutex mutex_;
};

TEST(ZqGenericUpdateEngineTest, reportsOnlyRisesOfMoreThanAThousandth) {
    ZqGenericUpdateEngine engine(0x240000, 0xFFFFFF00);
    engine.ReportProgress(0.3f);  // no listener: nothing, and nothing remembered
    RecordingListener listener;
    engine.SetListener(&listener);
    // The comparison is with the last reported value, not the last one passed in. 0.0005 is
    // dropped because it rises only 0.0005 above 0.0, 0.002 passes, 0.4 is a fall, and the second
    // 0.5 equals the value already reported. The first 0.0 gets through, which it could not if the
    // earlier 0.3 had been remembered.
    for (const float fraction : {0.0f, 0.0005f, 0.002f, 0.5f, 0.4f, 0.5f, 0.502f}) {
        engine.ReportProgress(fraction);
    }
    EXPECT_EQ(listener.progress, (std::vector<float>{0.0f, 0.002f, 0.5f, 0.502f}));
}

TEST(ZqGenericUpdateEngineTest, suspendsUntilResumedOnlyWithAListener) {
    ZqGenericUpdateEngine engine(0x240000, 0xFFFFFF00);
    EXPECT_FALSE(engine.Suspend(9)) << "no listener: returns at once";

    RecordingListener listener;
    engine.SetListener(&listener);
    std::atomic<bool> resumed{false};
    // Suspend blocks its caller, so it runs on its own thread while the test thread plays the part
    // that resumes it.
    std::thread update([&] { resumed = engine.Suspend(7); });
    while (listener.statusCount.load() == 0) {
        std::this_thread::yield();
    }
    // A Resume that comes right after the report is not lost.
    engine.Resume();
    // The join must come before the checks: it makes the plain read of listener.statuses below
    // free of a race with the reporting thread.
    update.join();
    EXPECT_TRUE(resumed);
    EXPECT_EQ(listener.statuses,
              (std::vector<std::pair<uint32_t, uint32_t>>{{kUpdateSuspended, 7}}));
}

TEST(ZqGenericUpdateEngineTest, namesTheStatusesAndUnknownOutsideTheRange) {
    EXPECT_STREQ(ZqGenericUpdateEngine::StatusName(0), "kUpdateUnknown");
    EXPECT_STREQ(ZqGenericUpdateEngine::StatusName(1), "kUpdateStarted");
    // 2 is a gap inside the range and gets the same name as 0 and as 7, which lies past the end.
    EXPECT_STREQ(ZqGenericUpdateEngine::StatusName(2), "kUpdateUnknown");
    EXPECT_STREQ(ZqGenericUpdateEngine::StatusName(3), "kUpdateCancelled");
    EXPECT_STREQ(ZqGenericUpdateEngine::StatusName(4), "kUpdateSuspended");
    EXPECT_STREQ(ZqGenericUpdateEngine::StatusName(5), "kUpdateFailed");
    EXPECT_STREQ(ZqGenericUpdateEngine::StatusName(6), "kUpdateComplete");
    EXPECT_STREQ(ZqGenericUpdateEngine::StatusName(7), "kUpdateUnknown");
    ZqGenericUpdateEngine engine(1, 1);
    EXPECT_EQ(engine.Cancel(), kZqUpdateNotSupported);
    EXPECT_EQ(ZqGenericUpdateEngine::UpdateThreadProc(nullptr), kZqUpdateFailed);
    EXPECT_EQ(ZqGenericUpdateEngine::UpdateThreadProc(&engine), kZqUpdateNotSupported);
}

struct Extracted {
    int32_t result;
    std::unique_ptr<uint8_t[]> data;
    uint32_t size;
};

Extracted openImage(const Bytes& image, const ImageHeader& header) {
    ZqGenericUpdateEngine engine(0x240000, 0xFFFFFF00);
    // The impossible pointer and the size of 99 show whether the engine sets both outputs even
    // when it fails. A call that left them alone would fail the null and zero checks, and the
    // unique_ptr would try to free address 1.
    uint8_t* data = reinterpret_cast<uint8_t*>(1);
    uint32_t size = 99;
    const int32_t result =
        engine.OpenImageFile(image.data(), static_cast<uint32_t>(image.size()), header, data, size);
    // The caller owns the buffer from here on, and it is freed with delete[].
    return {result, std::unique_ptr<uint8_t[]>(data), size};
}

Extracted readImage(const Bytes& image, ImageHeader& header, ZqArray<DataInfo>& records) {
    ZqGenericUpdateEngine engine(0x240000, 0xFFFFFF00);
    uint8_t* data = reinterpret_cast<uint8_t*>(1);
    uint32_t size = 99;
    const int32_t result = engine.ReadImageFile(image.data(), static_cast<uint32_t>(image.size()),
                                                header, records, data, size);
    return {result, std::unique_ptr<uint8_t[]>(data), size};
}

ImageHeader headerOf(uint32_t compression, uint32_t inflatedSize) {
    ImageHeader header{};
    header.targetDeviceId = 0x240000;
    header.compression = compression;
    header.inflatedSize = inflatedSize;
    return header;
}

// Compression word 2 is "compressed" to OpenImageFile and "stored" to ReadImageFile.
TEST(ZqGenericUpdateEngineTest, inflatesForAnyCompressionOnlyWhenOpening) {
    const Bytes plain = zqtest::patternBytes(3000);
    const Bytes packed = zqtest::deflate(plain);
    const Bytes image = form({chunk("HEAD", headData(0x240000, 2, 3000)),
                              chunk("dinf", dinfData(1, 2, 0, 3000)), chunk("data", packed)});

    const Extracted opened = openImage(image, headerOf(2, 3000));
    ASSERT_EQ(opened.result, 0);
    EXPECT_EQ(Bytes(opened.data.get(), opened.data.get() + opened.size), plain);

    ImageHeader header{};
    ZqArray<DataInfo> records(8, 8);
    const Extracted read = readImage(image, header, records);
    ASSERT_EQ(read.result, 0);
    EXPECT_EQ(header.compression, 2u);
    EXPECT_EQ(records.count(), 1u);
    EXPECT_EQ(Bytes(read.data.get(), read.data.get() + read.size), packed);

    const Bytes zlibImage = zqtest::validImage(plain);
    const Extracted inflated = readImage(zlibImage, header, records);
    ASSERT_EQ(inflated.result, 0);
    EXPECT_EQ(Bytes(inflated.data.get(), inflated.data.get() + inflated.size), plain);
}

TEST(ZqGenericUpdateEngineTest, readImageFileHandsOutNoDataWhenAnotherChunkFollows) {
    const Bytes image = form({chunk("HEAD", headData(0x240000, 0, 4)),
                              chunk("dinf", dinfData(1, 2, 0, 4)), chunk("note", {1, 2, 3, 4})});
    ImageHeader header{};
    ZqArray<DataInfo> records(8, 8);
    const Extracted read = readImage(image, header, records);
    EXPECT_EQ(read.result, 0);
    // Success does not imply data: with a chunk other than "data" after the record, the result is
    // 0 but the pointer is null. Callers must test the pointer as well as the result. The record
    // read before it is still kept.
    EXPECT_EQ(read.data, nullptr);
    EXPECT_EQ(read.size, 0u);
    EXPECT_EQ(records.count(), 1u);
}

// Sizes from the image are checked before anything is allocated: a chunk that claims more than
// the form or the image holds, an inflated size above the cap, and an inflation that falls one
// byte short.
TEST(ZqGenericUpdateEngineTest, refusesBadSizesAndHandsOutNothing) {
    const Bytes plain = zqtest::patternBytes(500);
    const Bytes packed = zqtest::deflate(plain);
    const Bytes head = chunk("HEAD", headData(0x240000, 1, 500));
    const Bytes dinf = chunk("dinf", dinfData(1, 2, 0, 500));

    struct Case {
        const char* name;
        Bytes image;
        ImageHeader header;
        int32_t result;
    } cases[] = {
        {"oneByteShort", form({head, dinf, chunk("data", packed)}), headerOf(1, 501),
         kZqUpdateBadSize},
        {"overCap", form({head, dinf, chunk("data", packed)}),
         headerOf(1, ZqGenericUpdateEngine::kMaxInflatedSize + 1), kZqUpdateBadSize},
        {"chunkPastForm", form({head, dinf, chunkClaiming("data", 0xFFFFFFF0u, packed)}),
         headerOf(0, 0), kZqUpdatePastContainerEnd},
        {"chunkPastImage",
         form({head, dinf, chunkClaiming("data", 0x10000000u, packed)}, "ZqFF", "FORM",
              0x20000000),
         headerOf(0, 0), ZqDevLibIFFReader::kShortRead},
        {"notInflatable", form({head, dinf, chunk("data", plain)}), headerOf(1, 500),
         kZqUpdateBadSize},
    };
    for (const Case& test : cases) {
        const Extracted opened = openImage(test.image, test.header);
        EXPECT_EQ(opened.result, test.result) << test.name;
        EXPECT_EQ(opened.data, nullptr) << test.name;
        EXPECT_EQ(opened.size, 0u) << test.name;
    }
}

}  // namespace
