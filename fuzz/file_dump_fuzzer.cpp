// The SysEx file dump engine's handling of the device's answers (update/engines/
// ZqMidiFileDumpUpdateEngine.h): a whole update of a small image against a port that answers
// each header and data packet the engine sends from the fuzzer's bytes (ACK, NAK, WAIT, CANCEL,
// other opcodes, other packet numbers, other device IDs, silence, messages cut short).
//
// Properties: every update ends, reported complete or failed, and the engine can be deleted; an
// update reported complete sent the end message and no CANCEL, and its data packets (resends
// left out) carry exactly the image's bytes with a correct checksum; a failed one sends no end
// message.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "IZqSysExMessagePort.h"
#include "UpdateEngineListener.h"
#include "ZqGenericUpdateEngine.h"
#include "ZqMidiFileDumpUpdateEngine.h"
#include "ZqTime.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kHeader = 0x01;
constexpr uint8_t kData = 0x02;
constexpr uint8_t kEof = 0x7B;
constexpr uint8_t kCancel = 0x7D;
constexpr uint8_t kAnswers[] = {0x7C, 0x7D, 0x7E, 0x7F, 0x05};

// Answers each header and data packet with the next answer of the script: a control byte (its
// low bits choose WAIT, CANCEL, NAK, ACK or another opcode, 0xFF none at all; bit 3 a raw
// packet number from the next byte instead of the packet's own; bit 4 another device ID; bit 5
// a second answer at once; bit 6 the answer cut after its opcode).
class ScriptedPort : public IZqSysExMessagePort {
public:
    explicit ScriptedPort(zqfuzz::ByteReader& script) : script_(script) {}

    int32_t SendSysEx(const uint8_t* bytes, uint32_t length) override {
        std::lock_guard<std::mutex> guard(lock_);
        sent_.emplace_back(bytes, bytes + length);
        if (length < 8 || (bytes[6] != kHeader && bytes[6] != kData)) {
            return 0;
        }
        const uint8_t packet = bytes[6] == kData ? bytes[7] : 0;
        for (int answers = 0; answers < 2; ++answers) {
            const uint8_t control = script_.byte();
            if (control == 0xFF || script_.atEnd()) {
                break;
            }
            const uint8_t number = (control & 0x08) != 0 ? script_.byte() & 0x7F : packet;
            Bytes answer = {0xF0, 0x00, 0x01, 0x0C, 0x24,
                            static_cast<uint8_t>((control & 0x10) != 0 ? 0x33 : 0x00),
                            kAnswers[control % 5], number, 0xF7};
            if ((control & 0x40) != 0) {
                answer.resize(7);
            }
            pending_.push_back(std::move(answer));
            if ((control & 0x20) == 0) {
                break;
            }
        }
        return 0;
    }
    int32_t ReadSysEx(uint8_t* buffer, uint32_t bufferSize) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (pending_.empty()) {
            return 0;
        }
        const Bytes answer = std::move(pending_.front());
        pending_.pop_front();
        std::copy_n(answer.begin(), std::min<size_t>(answer.size(), bufferSize), buffer);
        return static_cast<int32_t>(answer.size());
    }
    std::vector<Bytes> sent() {
        std::lock_guard<std::mutex> guard(lock_);
        return sent_;
    }

private:
    zqfuzz::ByteReader& script_;
    std::mutex lock_;
    std::deque<Bytes> pending_;
    std::vector<Bytes> sent_;
};

class Listener : public UpdateEngineListener {
public:
    void OnUpdateStatus(uint32_t status, uint32_t) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (status == kUpdateComplete ||
            status == kUpdateFailed) {
            final_ = status;
            ended_.notify_all();
        }
    }
    void OnUpdateProgress(float) override {}
    int32_t GetUpdateImage(const DataInfo*, uint8_t*&, uint32_t&) override { return 0; }

    // The final status, or 0 when none came within the time.
    uint32_t waitForEnd(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> guard(lock_);
        ended_.wait_for(guard, limit, [this] { return final_ != 0; });
        return final_;
    }

private:
    std::mutex lock_;
    std::condition_variable ended_;
    uint32_t final_ = 0;
};

void appendWord(Bytes& out, uint32_t word) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(word >> shift));
    }
}

void appendChunk(Bytes& out, const char* id, const Bytes& data) {
    out.insert(out.end(), id, id + 4);
    appendWord(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

// A stored FORM/ZqFF image for the vezurozer carrying data.
Bytes imageOf(const Bytes& data) {
    Bytes head;
    appendWord(head, 1);
    appendWord(head, 2);
    appendWord(head, 0x240000);
    appendWord(head, 0);
    appendWord(head, static_cast<uint32_t>(data.size()));
    head.resize(52, 0);
    Bytes info;
    for (const uint32_t word : {0u, 1u, 0u, static_cast<uint32_t>(data.size())}) {
        appendWord(info, word);
    }
    Bytes body = {'Z', 'q', 'F', 'F'};
    appendChunk(body, "HEAD", head);
    appendChunk(body, "dinf", info);
    appendChunk(body, "data", data);
    Bytes image = {'F', 'O', 'R', 'M'};
    appendWord(image, static_cast<uint32_t>(body.size()));
    image.insert(image.end(), body.begin(), body.end());
    return image;
}

// The image bytes the data packets carry, resends (the same number again) left out; false when
// a checksum is wrong.
bool decodePackets(const std::vector<Bytes>& sent, Bytes& image) {
    int previous = -1;
    for (const Bytes& packet : sent) {
        if (packet.size() < 11 || packet[6] != kData) {
            continue;
        }
        if (packet[7] == previous) {
            continue;
        }
        previous = packet[7];
        const size_t count = packet[8] + 1u;
        if (packet.size() != 11 + count) {
            return false;
        }
        uint8_t checksum = 0;
        for (size_t index = 9; index < 9 + count; ++index) {
            checksum ^= packet[index];
        }
        if (checksum != packet[9 + count]) {
            return false;
        }
        for (size_t group = 9; group < 9 + count; group += 8) {
            const uint8_t high = packet[group];
            for (size_t index = 1; index < 8 && group + index < 9 + count; ++index) {
                image.push_back(static_cast<uint8_t>(packet[group + index] |
                                                     (((high >> (7 - index)) & 1) << 7)));
            }
        }
    }
    return true;
}

// The engine's waits (2 s for a header's answer, 3 s for a packet's, 10 s after a WAIT) at a
// thousandth of their length: every answer the port gives is queued before the engine starts
// waiting for it, so only silence waits the whole time.
class ShortWaits {
public:
    ShortWaits() : previous_(ZqTimeScale()) { ZqSetTimeScale(0.001); }
    ~ShortWaits() { ZqSetTimeScale(previous_); }
    ShortWaits(const ShortWaits&) = delete;
    ShortWaits& operator=(const ShortWaits&) = delete;

private:
    double previous_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    const ShortWaits shortWaits;
    Bytes payload(100);
    for (size_t index = 0; index < payload.size(); ++index) {
        payload[index] = static_cast<uint8_t>(index * 37 + (index % 3 == 0 ? 0x80 : 0));
    }
    const Bytes image = imageOf(payload);
    zqfuzz::ByteReader script(data, size);
    ScriptedPort port(script);
    Listener listener;
    auto engine = std::make_unique<ZqMidiFileDumpUpdateEngine>(0x240000, 0xFFFFFF00, 32, "Qor.bin");
    engine->AllocateBuffers();
    engine->SetListener(&listener);
    const int32_t started = engine->Start(&port, image.data(), static_cast<uint32_t>(image.size()));
    ZQ_FUZZ_CHECK(started == 0, "the update did not start: " + std::to_string(started));
    if (started != 0) {
        return 0;
    }
    const uint32_t final = listener.waitForEnd(std::chrono::seconds(30));
    ZQ_FUZZ_CHECK(final != 0, "the update did not end");
    if (final == 0) {
        engine->Cancel();
    }
    engine.reset();  // waits for both threads

    const std::vector<Bytes> sent = port.sent();
    bool endSent = false;
    bool cancelSent = false;
    for (const Bytes& message : sent) {
        endSent = endSent || (message.size() > 6 && message[6] == kEof);
        cancelSent = cancelSent || (message.size() > 6 && message[6] == kCancel);
    }
    if (final == kUpdateComplete) {
        ZQ_FUZZ_CHECK(endSent && !cancelSent, "a complete update did not end with EOF alone");
        Bytes delivered;
        ZQ_FUZZ_CHECK(decodePackets(sent, delivered), "a data packet's checksum is wrong");
        ZQ_FUZZ_CHECK(delivered == payload, "a complete update delivered " +
                                                std::to_string(delivered.size()) +
                                                " bytes other than the image's");
    } else if (final == kUpdateFailed) {
        ZQ_FUZZ_CHECK(!endSent, "a failed update sent EOF");
    }
    return 0;
}
