// The USB control-port update engine (update/engines/usb/ZqRavoltUsbControlPortUpdateEngine.h):
// a whole update of a one-image archive, started on its own thread as the program starts it,
// against a control endpoint that plays a device. The device answers every command as a sound
// device does (widths 1, 4 and 1, one image, chunks of up to 256 words, statuses 0), except the
// answers the fuzzer changes: the input is a list of edits, each the number of an answer, a kind
// (no answer at all, the answer cut short, one byte changed, raw bytes instead, bytes more after
// it) and its bytes.
//
// Properties: the update is reported started, then once complete or failed as its result says;
// every chunk written is numbered from 0 and carries the image's words at the offset the earlier
// chunks reached, never past the image's end nor more than the largest transfer; once a session
// began (the begin's status read whole and not negative), the last command written closes it,
// and nothing is written after the close; with no answer changed the update succeeds with
// result 0 and the chunks carry exactly the image.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../update/engines/testing/FirmwareImageBuilder.h"
#include "FuzzSupport.h"
#include "IDevicePort.h"
#include "ImageArchive.h"
#include "UpdateEngineListener.h"
#include "ZqDeviceLibResult.h"
#include "ZqRavoltUsbControlPortUpdateEngine.h"
#include "ZqThreadPool.h"
#include "ZqUsbControlEndpointItf.h"

namespace {

using zqtest::Bytes;

constexpr uint32_t kDeviceId = 0x00ABCDEF;
constexpr uint32_t kWords = 300;

struct Edit {
    uint8_t kind = 0;
    uint8_t argument = 0;
    Bytes bytes;
};

void put(Bytes& out, uint32_t value, uint32_t wire) {
    for (uint32_t k = 0; k < wire; ++k) out.push_back(uint8_t(k < 4 ? value >> (8 * k) : 0));
}

uint32_t get(const Bytes& in, size_t at, uint32_t wire) {
    uint32_t value = 0;
    for (uint32_t k = 0; k < wire && k < 4; ++k) value |= uint32_t(in[at + k]) << (8 * k);
    return value;
}

// The device: answers each whole request at the host's first read after it.
class FuzzEndpoint : public ZqUsbControlEndpointItf {
public:
    explicit FuzzEndpoint(std::map<uint32_t, Edit> edits) : edits_(std::move(edits)) {}

    std::vector<Bytes> requests;  // every request as written
    std::vector<Bytes> replies;   // what the host read whole after each request
    uint32_t countWidth = 4;     // the widths the host was last told, whole and valid

    int32_t Open() override { return 0; }
    int32_t Close() override { return 0; }
    int32_t NoOp1() override { return 0; }
    int32_t NoOp2() override { return 0; }
    uint16_t GetVendorId() override { return 0x1209; }
    uint16_t GetProductId() override { return 0x0D0E; }
    int32_t ResetDevice() override { return 0; }
    int32_t SetTransport(const DeviceTransportDescriptor*) override { return 0; }

    int32_t ControlTransfer(uint8_t, uint32_t, uint32_t direction, uint32_t, uint16_t, uint16_t,
                            uint8_t* data, uint32_t& length) override {
        if (direction == kZqUsbHostToDevice) {
            if (!gathering_) {
                requests.emplace_back();
                replies.emplace_back();
            }
            gathering_ = true;
            requests.back().insert(requests.back().end(), data, data + length);
            return 0;
        }
        if (gathering_) {
            gathering_ = false;
            answer(requests.back());
        }
        const uint32_t wanted = length;
        length = 0;
        while (length < wanted && !reply_.empty()) {
            data[length++] = reply_.front();
            reply_.pop_front();
        }
        if (length < wanted) return kZqUsbNoDeviceOrTransferFailed;
        if (!replies.empty()) replies.back().insert(replies.back().end(), data, data + length);
        return 0;
    }

private:
    void answer(const Bytes& request) {
        const uint8_t command = request.size() >= 4 ? request[3] : 0;
        Bytes reply;
        switch (command) {
            case 1: reply = {1, 1, 4, 1}; break;
            case 3: reply = {1}; put(reply, 0, 4); put(reply, 0, 4); break;
            case 4: reply = {1}; put(reply, 1, 4); reply.insert(reply.end(), {2, 4, 0, 0}); put(reply, 0, 4); break;
            case 5: reply = {1}; put(reply, 256, 4); put(reply, 0, 4); break;
            case 7: put(reply, 0, 4); reply.push_back(0); break;
            case 10: put(reply, 0, 4); reply.insert(reply.end(), {0, 0}); break;
            default: put(reply, 0, 4); break;
        }
        const auto edit = edits_.find(answers_++);
        if (edit != edits_.end()) {
            const Edit& e = edit->second;
            switch (e.kind % 5) {
                case 0: reply.clear(); break;
                case 1: reply.resize(std::min<size_t>(reply.size(), e.argument)); break;
                case 2:
                    if (!reply.empty()) reply[e.argument % reply.size()] ^= e.bytes.empty() || e.bytes[0] == 0 ? 0xFF : e.bytes[0];
                    break;
                case 3: reply = e.bytes; break;
                default: reply.insert(reply.end(), e.bytes.begin(), e.bytes.end()); break;
            }
        }
        if (command == 1 && reply.size() >= 4) {
            const auto valid = [](uint8_t w) { return w >= 1 && w <= 4; };
            if (valid(reply[1]) && valid(reply[2]) && valid(reply[3])) countWidth = reply[2];
        }
        reply_.insert(reply_.end(), reply.begin(), reply.end());
    }

    std::map<uint32_t, Edit> edits_;
    uint32_t answers_ = 0;
    bool gathering_ = false;
    std::deque<uint8_t> reply_;
};

class Port : public IDevicePort {
public:
    explicit Port(void* transport) : transport_(transport) {}
    int32_t Open() override { return 0; }
    int32_t Close() override { return 0; }
    int32_t Read(uint8_t*, uint32_t) override { return 0; }
    int32_t ReadExact(uint8_t*, uint32_t) override { return 0; }
    int32_t Write(const uint8_t*, uint32_t length) override { return int32_t(length); }
    uint32_t GetMode() override { return 0; }
    int32_t Control() override { return 0; }
    void* GetTransport() override { return transport_; }
    int32_t AddObserver(IDevicePortObserver*) override { return 0; }
    int32_t RemoveObserver(IDevicePortObserver*) override { return 0; }
    int32_t NotifyObservers(const ZqString&, const ZqVariant&) override { return 0; }
    uint32_t GetPortTag() override { return 0; }

private:
    void* transport_;
};

struct Listener : UpdateEngineListener {
    std::mutex mutex;
    std::vector<uint32_t> statuses;
    void OnUpdateStatus(uint32_t status, uint32_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        statuses.push_back(status);
    }
    void OnUpdateProgress(float) override {}
    int32_t GetUpdateImage(const DataInfo*, uint8_t*&, uint32_t&) override { return 0; }
};

// An engine that hands out its result; the wait comes before this class goes.
struct ProbeEngine : ZqRavoltUsbControlPortUpdateEngine {
    explicit ProbeEngine(int32_t& out) : ZqRavoltUsbControlPortUpdateEngine(kDeviceId), result(out) {}
    ~ProbeEngine() override {
        ZqThreadPool::instance()->waitForThread(updateThreadId_, 0xFFFFFFFFu);
        updateThreadId_ = 0;
    }
    int32_t RunUpdate() override { return result = ZqRavoltUsbControlPortUpdateEngine::RunUpdate(); }
    int32_t& result;
};

struct TheImage {
    Bytes words = zqtest::patternBytes(kWords * 4, 3);
    Bytes file;
    TheImage() {
        ZqUUE::ImageArchive archive;
        auto node = std::make_unique<ZqUUE::ImageArchive::Node>();
        auto image = std::make_unique<ZqUUE::ImageArchive::Image>();
        image->info.imageId = 0;
        image->info.version = 3;
        image->info.thirdWord = 0x30;
        image->info.wordSize = 4;
        image->info.wordCount = kWords;
        image->data = words;
        node->images.push_back(std::move(image));
        archive.nodes.push_back(std::move(node));
        ZqUUE::PlatformMemoryOutStream out;
        archive.Write(out);
        const Bytes bigEndian = out.bytes();
        file = zqtest::form({zqtest::chunk("HEAD", zqtest::headData(kDeviceId, 1, uint32_t(bigEndian.size()))),
                             zqtest::chunk("dinf", zqtest::dinfData(1, 0x01000000, 0, uint32_t(bigEndian.size()))),
                             zqtest::chunk("data", zqtest::deflate(bigEndian))});
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    static const TheImage image;
    zqfuzz::ByteReader input(data, size);
    std::map<uint32_t, Edit> edits;
    while (!input.atEnd() && edits.size() < 16) {
        const uint8_t answer = input.byte();
        Edit edit;
        edit.kind = input.byte();
        edit.argument = input.byte();
        if (edit.kind % 5 >= 2) edit.bytes = input.bytes(edit.kind % 5 == 2 ? 1 : edit.argument);
        edits[answer] = std::move(edit);
    }
    const bool expected = edits.empty();

    FuzzEndpoint endpoint(edits);
    Port port(&endpoint);
    Listener listener;
    int32_t result = 12345;
    {
        auto engine = std::make_unique<ProbeEngine>(result);
        engine->SetListener(&listener);
        ZQ_FUZZ_CHECK(engine->Start(&port, image.file.data(), uint32_t(image.file.size())) == 0, "the engine did not start");
    }  // the destructor waits for the update

    ZQ_FUZZ_CHECK(listener.statuses.size() == 2 && listener.statuses[0] == kUpdateStarted &&
                      listener.statuses[1] == (result < 0 ? kUpdateFailed : kUpdateComplete),
                  "the update was not reported started and then once as its result " + std::to_string(result));

    Bytes sent;
    uint32_t nextIndex = 0;
    bool began = false;
    size_t closes = 0;
    for (size_t i = 0; i < endpoint.requests.size(); ++i) {
        const Bytes& request = endpoint.requests[i];
        ZQ_FUZZ_CHECK(request.size() >= 4 && request[0] == 0xAA && request[1] == 0 && request[2] == 0,
                      "request " + std::to_string(i) + " has no header");
        const uint8_t command = request[3];
        ZQ_FUZZ_CHECK(closes == 0, "command " + std::to_string(command) + " was written after the close");
        // A session begins when the device's answer to the begin was read whole with a status
        // that is not negative.
        const Bytes& reply = endpoint.replies[i];
        began = began || (command == 2 && reply.size() >= 4 && int32_t(get(reply, 0, 4)) >= 0);
        closes += command == 10;
        if (command != 7) continue;
        const uint32_t w = endpoint.countWidth;
        ZQ_FUZZ_CHECK(request.size() >= 4 + 4 * w, "a chunk request is cut short");
        const uint32_t index = get(request, 4, w);
        const uint32_t count = get(request, 4 + 3 * w, w);
        const Bytes words(request.begin() + 4 + 4 * w, request.end());
        ZQ_FUZZ_CHECK(index == nextIndex, "chunk " + std::to_string(index) + " came as chunk " + std::to_string(nextIndex));
        ZQ_FUZZ_CHECK(words.size() == size_t(count) * 4 && count > 0 &&
                          words.size() <= ZqRavoltUsbControlPortUpdateEngine::kLargestTransfer,
                      "chunk " + std::to_string(index) + " of " + std::to_string(count) + " words carries " +
                          std::to_string(words.size()) + " bytes");
        ZQ_FUZZ_CHECK(sent.size() + words.size() <= image.words.size(), "a chunk goes past the image's end");
        ZQ_FUZZ_CHECK(std::equal(words.begin(), words.end(), image.words.begin() + long(sent.size())),
                      "chunk " + std::to_string(index) + " is not the image's words at its offset");
        sent.insert(sent.end(), words.begin(), words.end());
        ++nextIndex;
    }
    if (began) {
        ZQ_FUZZ_CHECK(endpoint.requests.back()[3] == 10, "a session began and was not closed last");
    }
    if (expected) {
        ZQ_FUZZ_CHECK(result == 0, "an update with every answer the expected one ended " + std::to_string(result));
        ZQ_FUZZ_CHECK(sent == image.words, "the chunks of a sound update are not the image");
    }
    return 0;
}
