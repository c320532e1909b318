// The image-transfer engine (update/uue/UpdateEngine.h) through a whole update against a device
// whose every answer the fuzzer gives: the query, the device information and image table, the
// session's statuses, the negotiated chunk size, each chunk's status and the device's wish for
// the next chunk's size, the end and the close.
//
// Properties, against a model of the engine's rules over the answers given: a session opens
// exactly when the query and device information succeed with interface version 1 or below and at
// most 256 images, and then holds the table the device gave; the selection is the model's (images
// the device lacks first, then those wanted by version, protection, user data and flag rules, and
// 1 when a candidate names no device image); an image is written only with its word size equal to
// the device record's and 1, 2 or 4; its chunks, numbered from 0, carry exactly the image's words
// in order, each as many as the device wished (or the negotiated size, and never more than it or
// the largest transfer allows) with the two sums of its words; a failed result or a negative
// status ends the image with the layer's exception carrying that code or status, and nothing is
// sent after it; a whole image ends with the device's end, and the session closes once.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "IO_Stream.h"
#include "ImageArchive.h"
#include "UUEExceptions.h"
#include "UpdateDeviceInterface.h"
#include "UpdateEngine.h"

namespace {

using namespace ZqUUE;

struct SentChunk {
    ChunkInfo info;
    std::vector<uint8_t> bytes;
};

class FuzzDevice : public IDevQueryInterface, public IDevUpdateInterface_V1 {
public:
    explicit FuzzDevice(zqfuzz::ByteReader& reader) : reader_(reader) {}

    // What the device answered, for the model.
    uint32_t interfaceVersion = 0;
    UUEResult queryResult = kUUEFailed;
    uint32_t imageCount = 0;
    UUEResult infoResult = kUUEOk;
    std::vector<DevImageInfo> records;
    std::vector<UpdateRequest> negotiated;
    uint32_t maxChunkSize = 0;
    std::vector<uint32_t> wishes;
    std::vector<SentChunk> chunks;
    std::vector<std::string> calls;
    int32_t lastStatus = 0;
    UUEResult lastResult = kUUEOk;

    UUEResult QueryDevice(DeviceQueryInfo& info) override {
        calls.push_back("query");
        const UUEResult result = queryResult = answer();
        info.interfaceVersion = interfaceVersion = reader_.byte() % 3;
        return result;
    }
    IDevUpdateInterface_V1* QueryInterface(uint32_t) override { return this; }
    const char* DeviceResultToString(int32_t) override { return "fuzz"; }
    UUEResult BeginSession(int32_t& status) override {
        calls.push_back("begin");
        const UUEResult result = answer();
        status = statusOf();
        return result;
    }
    UUEResult GetDeviceInfo(DeviceInfo& info) override {
        calls.push_back("info");
        const UUEResult result = infoResult = answer();
        const uint8_t count = reader_.byte();
        // 0 to 7 images, or from 249 on 255 to 261: the limit of 256 and either side of it.
        info.imageCount = imageCount = count < 249 ? count % 8 : 255 + (count - 249);
        return result;
    }
    UUEResult GetImageInfo(uint32_t index, DevImageInfo& info) override {
        calls.push_back("image " + std::to_string(index));
        const UUEResult result = answer();
        const uint8_t shape = reader_.byte();
        info.status = (shape & 7) % 6;
        info.type = (shape >> 3) & 7;
        info.selectionFlag = (shape >> 6) & 1;
        info.version = reader_.byte();
        const uint8_t width = reader_.byte() % 5;
        info.wordSize = width == 0 ? 4 : width;
        records.push_back(info);
        return result;
    }
    UUEResult NegotiateUpdate(const UpdateRequest& request, UpdateConstraints& constraints) override {
        calls.push_back("negotiate");
        negotiated.push_back(request);
        const UUEResult result = answer();
        constraints.maxChunkSize = maxChunkSize = reader_.byte() % 20;
        return result;
    }
    UUEResult StartUpdate(int32_t& status) override {
        calls.push_back("start");
        const UUEResult result = answer();
        status = statusOf();
        return result;
    }
    UUEResult SendChunk(const ChunkInfo& chunk, int32_t& status, uint32_t& nextChunkSize) override {
        calls.push_back("chunk");
        SentChunk sent;
        sent.info = chunk;
        const auto* bytes = static_cast<const uint8_t*>(chunk.data.data);
        sent.bytes.assign(bytes, bytes + size_t{chunk.data.elementSize} * chunk.data.count);
        chunks.push_back(std::move(sent));
        const UUEResult result = answer();
        status = statusOf();
        nextChunkSize = reader_.byte() % 24;
        wishes.push_back(nextChunkSize);
        return result;
    }
    UUEResult AbortUpdate(int32_t& status) override {
        calls.push_back("abort");
        status = 0;
        return kUUEOk;
    }
    UUEResult EndUpdate(int32_t& status) override {
        calls.push_back("end");
        const UUEResult result = answer();
        status = statusOf();
        return result;
    }
    UUEResult CloseSession(uint8_t, int32_t& status, CloseResult&) override {
        calls.push_back("close");
        status = 0;
        return answer();
    }
    UUEResult SendWord(uint32_t, int32_t& status) override {
        status = 0;
        return kUUEOk;
    }
    UUEResult ReadChunk(uint32_t, uint32_t, ChunkInfo&) override { return kUUEOk; }

private:
    // One result in eight fails.
    UUEResult answer() {
        lastResult = reader_.byte() % 8 == 7 ? kUUETransferFailed : kUUEOk;
        return lastResult;
    }
    // One status in eight is negative.
    int32_t statusOf() {
        const uint8_t byte = reader_.byte();
        lastStatus = byte % 8 == 7 ? -static_cast<int32_t>(byte) : byte % 3;
        return lastStatus;
    }

    zqfuzz::ByteReader& reader_;
};

// The image's bytes: a pattern of its id and position.
std::vector<uint8_t> imageBytes(const ImageInfo& image) {
    std::vector<uint8_t> bytes(size_t{image.wordSize} * image.wordCount);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 31 + image.imageId * 7 + 1);
    }
    return bytes;
}

// The two sums of words in host order.
void sumsOf(const std::vector<uint8_t>& bytes, uint32_t wordSize, uint32_t& first,
            uint32_t& second) {
    first = second = 0;
    for (size_t at = 0; at + wordSize <= bytes.size(); at += wordSize) {
        uint32_t word = 0;
        if (wordSize == 1) {
            word = bytes[at];
        } else if (wordSize == 2) {
            uint16_t half = 0;
            std::memcpy(&half, bytes.data() + at, 2);
            word = half;
        } else {
            std::memcpy(&word, bytes.data() + at, 4);
        }
        first += word;
        second += first;
    }
}

bool wanted(const DevImageInfo& record, const ImageInfo& candidate, const UpdateOptions& options) {
    if (record.status == kImageStatus_ImageInUse_Protected) {
        return false;
    }
    if (record.type == kImageType_UserData) {
        return options.includeUserData != 0;
    }
    return (candidate.version >= record.version || options.force != 0) &&
           (record.selectionFlag == 0 || options.allowFlaggedImages != 0);
}

}  // namespace

// Input: the options byte and the largest transfer, the candidates (a count, then per candidate
// its id, version, word size and word count), then the device's answers in the order the engine
// asks for them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    zqfuzz::ByteReader reader(data, size);
    UpdateOptions options;
    const uint8_t flags = reader.byte();
    options.force = flags & 1;
    options.allowFlaggedImages = (flags >> 1) & 1;
    options.includeUserData = (flags >> 2) & 1;
    options.requestFlag = (flags >> 3) & 1;
    options.largestTransfer = reader.byte();
    std::vector<ImageInfo> candidates(reader.byte() % 5);
    for (ImageInfo& candidate : candidates) {
        candidate.imageId = reader.byte() % 10;
        candidate.version = reader.byte();
        const uint8_t width = reader.byte();
        candidate.wordSize = width % 5 == 0 ? 4 : width % 5;
        candidate.wordCount = width / 5 % 48;
        candidate.flags = width & 0x80 ? 2 : 0;
        candidate.fifthWord = candidate.imageId + 100;
        candidate.sixthWord = candidate.version + 200;
    }

    FuzzDevice device(reader);
    UpdateEngine engine;
    UUEResult opened = kUUEFailed;
    bool threw = false;
    try {
        opened = engine.InitSession(&device);
    } catch (const UpdateException&) {
        threw = true;
    }
    // The session's model: query (asked twice on a bad argument, never here), information, the
    // count's bound, then the session begun and the table read.
    const bool infoRead = device.calls.size() >= 2 && device.calls[1] == "info";
    const bool beganSession = std::find(device.calls.begin(), device.calls.end(), "begin") !=
                              device.calls.end();
    if (device.calls.empty() || device.calls[0] != "query") {
        ZQ_FUZZ_CHECK(false, "the session did not start with the query");
        return 0;
    }
    if (!infoRead) {
        ZQ_FUZZ_CHECK(opened != kUUEOk && !threw,
                      "a session opened without the device's information");
        ZQ_FUZZ_CHECK(device.queryResult != kUUEOk || device.interfaceVersion > 1,
                      "a device of interface version " + std::to_string(device.interfaceVersion) +
                          " was not asked for its information");
        engine.EndSession();
        return 0;
    }
    ZQ_FUZZ_CHECK(device.interfaceVersion <= 1, "an interface version above 1 was used");
    if (device.infoResult == kUUEOk && device.imageCount > UpdateEngine::kMaxDeviceImages) {
        ZQ_FUZZ_CHECK(!beganSession && opened == kUUEBadArgument,
                      "a device announcing " + std::to_string(device.imageCount) +
                          " images was asked on");
        engine.EndSession();
        return 0;
    }
    if (threw || opened != kUUEOk) {
        ZQ_FUZZ_CHECK(threw || device.lastResult != kUUEOk,
                      "a session failed without a failed answer");
        engine.EndSession();
        return 0;
    }
    ZQ_FUZZ_CHECK(device.records.size() == device.imageCount &&
                      engine.session()->images.size() == device.imageCount,
                  "the table holds " + std::to_string(engine.session()->images.size()) +
                      " images of " + std::to_string(device.imageCount));

    // The selection.
    std::vector<ImageInfo> selected;
    const UUEResult chosen = engine.SelectImages(candidates, selected, options);
    std::vector<ImageInfo> expected;
    std::vector<bool> taken(candidates.size(), false);
    for (uint32_t index = 0; index < device.records.size(); ++index) {
        const uint32_t status = device.records[index].status;
        if (status != kImageStatus_ImageNotPresent && status != kImageStatus_ImageCorrupted) {
            continue;
        }
        for (size_t c = 0; c < candidates.size(); ++c) {
            if (!taken[c] && candidates[c].imageId == index) {
                taken[c] = true;
                expected.push_back(candidates[c]);
                break;
            }
        }
    }
    bool unknown = false;
    bool anyLeft = false;
    for (size_t c = 0; c < candidates.size(); ++c) {
        if (taken[c]) {
            continue;
        }
        anyLeft = true;
        if (candidates[c].imageId >= device.records.size()) {
            unknown = true;
        } else if (wanted(device.records[candidates[c].imageId], candidates[c], options)) {
            expected.push_back(candidates[c]);
        }
    }
    ZQ_FUZZ_CHECK(chosen == (anyLeft && unknown ? kUUEUnknownImages : kUUEOk),
                  "the selection gave " + std::to_string(chosen));
    bool sameSelection = selected.size() == expected.size();
    for (size_t i = 0; sameSelection && i < selected.size(); ++i) {
        sameSelection = selected[i].imageId == expected[i].imageId &&
                        selected[i].version == expected[i].version &&
                        selected[i].wordCount == expected[i].wordCount;
    }
    ZQ_FUZZ_CHECK(sameSelection, "the selection is not the model's: " +
                                     std::to_string(selected.size()) + " images against " +
                                     std::to_string(expected.size()));

    // Each image written, as the callers do: the first failure ends the update.
    for (const ImageInfo& image : selected) {
        const std::vector<uint8_t> bytes = imageBytes(image);
        MemoryInStream stream(bytes.data(), bytes.size());
        const size_t chunksBefore = device.chunks.size();
        const size_t wishesBefore = device.wishes.size();
        const size_t negotiatedBefore = device.negotiated.size();
        const size_t callsBefore = device.calls.size();
        const DevImageInfo& record = device.records[image.imageId];
        bool failed = false;
        UUEResult code = kUUEOk;
        int32_t deviceStatus = 0;
        try {
            code = engine.DoUpdate(image, &stream, options, nullptr);
        } catch (const DeviceException& e) {
            failed = true;
            code = e.code();
            deviceStatus = e.deviceStatus();
        } catch (const UpdateException& e) {
            failed = true;
            code = e.code();
        }
        const std::string what = "image " + std::to_string(image.imageId);
        const bool widthOk = image.wordSize == record.wordSize &&
                             (image.wordSize == 1 || image.wordSize == 2 || image.wordSize == 4);
        if (!widthOk) {
            ZQ_FUZZ_CHECK(failed && device.calls.size() == callsBefore,
                          what + ": a word size of " + std::to_string(image.wordSize) +
                              " against the device's " + std::to_string(record.wordSize) +
                              " was not refused before sending");
            break;
        }
        ZQ_FUZZ_CHECK(device.negotiated.size() == negotiatedBefore + 1,
                      what + ": not negotiated once");
        if (device.negotiated.size() == negotiatedBefore + 1) {
            const UpdateRequest& request = device.negotiated.back();
            ZQ_FUZZ_CHECK(request.imageId == image.imageId &&
                              request.flags == (image.flags | (options.requestFlag ? 1u : 0u)) &&
                              request.wordCount == image.wordCount &&
                              request.fifthWord == image.fifthWord &&
                              request.sixthWord == image.sixthWord,
                          what + ": another request negotiated");
        }
        // The chunks the model expects from the answers given.
        const uint32_t wordSize = image.wordSize;
        const uint32_t limit = std::min(device.maxChunkSize, options.largestTransfer / wordSize);
        uint32_t remaining = image.wordCount;
        uint32_t wish = 0;
        size_t offset = 0;
        const size_t sent = device.chunks.size() - chunksBefore;
        for (size_t k = 0; k < sent; ++k) {
            const SentChunk& chunk = device.chunks[chunksBefore + k];
            const uint32_t words = std::min({wish != 0 ? wish : limit, remaining, limit});
            const std::string which = what + " chunk " + std::to_string(k);
            ZQ_FUZZ_CHECK(words != 0 && chunk.info.chunkIndex == k &&
                              chunk.info.data.elementSize == wordSize &&
                              chunk.info.data.count == words,
                          which + ": " + std::to_string(chunk.info.data.count) +
                              " words instead of " + std::to_string(words));
            if (chunk.info.data.count != words || words == 0) {
                break;
            }
            const std::vector<uint8_t> part(bytes.begin() + static_cast<long>(offset),
                                            bytes.begin() +
                                                static_cast<long>(offset + size_t{words} * wordSize));
            uint32_t first = 0;
            uint32_t second = 0;
            sumsOf(part, wordSize, first, second);
            ZQ_FUZZ_CHECK(chunk.bytes == part, which + ": other words");
            ZQ_FUZZ_CHECK(chunk.info.firstSum == first && chunk.info.secondSum == second,
                          which + ": other sums");
            offset += part.size();
            remaining -= words;
            wish = device.wishes[wishesBefore + k];
        }
        const bool ended = !device.calls.empty() && device.calls.back() == "end";
        if (!failed) {
            ZQ_FUZZ_CHECK(remaining == 0 && ended && code == kUUEOk,
                          what + ": reported written with " + std::to_string(remaining) +
                              " words left, result " + std::to_string(code));
            continue;
        }
        // A failure: a refused answer, a negative status, or a chunk size of 0.
        if (code == kUUEDeviceStatus) {
            ZQ_FUZZ_CHECK(deviceStatus < 0 && deviceStatus == device.lastStatus,
                          what + ": a device exception with status " +
                              std::to_string(deviceStatus));
        } else if (code == kUUETransferFailed) {
            ZQ_FUZZ_CHECK(device.lastResult == kUUETransferFailed,
                          what + ": a transfer failure the device did not give");
        } else {
            ZQ_FUZZ_CHECK(code == kUUEFailed && remaining != 0 &&
                              std::min({wish != 0 ? wish : limit, remaining, limit}) == 0,
                          what + ": failed with " + std::to_string(code) +
                              " though the chunk size allowed more");
        }
        break;
    }
    const size_t closesBefore = std::count(device.calls.begin(), device.calls.end(), "close");
    engine.EndSession();
    const size_t closes = std::count(device.calls.begin(), device.calls.end(), "close");
    ZQ_FUZZ_CHECK(closesBefore == 0 && closes == 1, "the session closed " +
                                                        std::to_string(closes) + " times");
    return 0;
}
