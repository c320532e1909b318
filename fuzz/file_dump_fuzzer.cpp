// The SysEx file dump engine's handling of the device's answers (update/engines/
// ZqMidiFileDumpUpdateEngine.h): a whole update of a small image against a port that answers
// each header and data packet the engine sends from the fuzzer's bytes (ACK, NAK, WAIT, CANCEL,
// other opcodes, other packet numbers, other device IDs, silence, messages cut short).
//
// Input: the script of answers; or, after a first byte 0xFD, the engine's packet size (a byte),
// the image name's length (a byte) and the image's data size (u16, up to 8000; 400 when an
// awaited answer is missing), then the script.
//
// Properties: every update ends, reported complete or failed, and the engine can be deleted; an
// update reported complete sent the end message and no CANCEL, and its data packets (resends
// left out) carry exactly the image's bytes with a correct checksum; a failed one sends no end
// message. Against a model of the protocol's messages: a packet size that is 0, no multiple of 8
// or above 128 is refused at the start; a name not shorter than the packet size or data under 64
// bytes fail the update before anything is sent; else the header is exactly the model's ("BIN ",
// the size in four 7-bit groups, low first, the name), every data packet is the model's packet
// of its place (groups of seven bytes after their high bits, count, checksum) or the previous
// one again, and the CANCEL and EOF messages are the model's. For a script whose every answer
// comes and is single (run with the answer waits at full length, so that a loaded machine's late
// answer is not taken for silence), the model of the handshake says the whole exchange: the
// messages sent in order and whether the update completes (ACK of the header or an answer of
// another device, open loop, WAIT to be followed up, NAK, CANCEL or another opcode refused; a
// packet's ACK of its number, in open loop an answer of another device, a NAK of its number
// resent at most twice until an ACK), and the progress reported (0 first, then after each
// packet taken the share of the data sent, when more than a thousandth above the last report).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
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
// a second answer at once; bit 6 the answer cut after its opcode; bit 7 the answer 40,000
// bytes long, as a port's 64 KiB ring may hand one out).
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
            if ((control & 0x80) != 0) {
                // A SysEx message as long as a port's ring may hold, past 16 bits' sign.
                answer.resize(40000, 0);
            }
            pending_.push_back(std::move(answer));
            queued_.notify_all();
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
    // The reader sleeps until an answer is queued or it is woken, at most 1 ms at a time.
    bool WaitForSysEx(uint32_t, const std::atomic<bool>* stop) override {
        std::unique_lock<std::mutex> guard(lock_);
        queued_.wait_for(guard, std::chrono::milliseconds(1), [&] {
            return !pending_.empty() || woken_ || (stop != nullptr && stop->load());
        });
        woken_ = false;
        return !pending_.empty();
    }
    void WakeReaders() override {
        std::lock_guard<std::mutex> guard(lock_);
        woken_ = true;
        queued_.notify_all();
    }
    std::vector<Bytes> sent() {
        std::lock_guard<std::mutex> guard(lock_);
        return sent_;
    }

private:
    zqfuzz::ByteReader& script_;
    std::mutex lock_;
    std::condition_variable queued_;
    bool woken_ = false;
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
    void OnUpdateProgress(float fraction) override {
        std::lock_guard<std::mutex> guard(lock_);
        progress_.push_back(fraction);
    }
    std::vector<float> progress() {
        std::lock_guard<std::mutex> guard(lock_);
        return progress_;
    }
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
    std::vector<float> progress_;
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

constexpr size_t kSilentDataLimit = 400;
constexpr uint8_t kDumpWait = 0x7C;
constexpr uint8_t kDumpNak = 0x7E;
constexpr uint8_t kDumpAck = 0x7F;

// The engine's configuration.
struct DumpConfig {
    uint32_t packetSize = 32;
    std::string name = "Qor.bin";
    Bytes payload;
};

Bytes dumpPrefix(uint8_t opcode) {
    return {0xF0, 0x00, 0x01, 0x0C, 0x24, 0x00, opcode};
}

Bytes dumpHandshake(uint8_t opcode) {
    Bytes message = dumpPrefix(opcode);
    message.insert(message.end(), {0x00, 0xF7});
    return message;
}

// The header: "BIN ", the data size in four 7-bit groups from the lowest, the name.
Bytes dumpHeader(const DumpConfig& config) {
    Bytes message = dumpPrefix(kHeader);
    message.insert(message.end(), {'B', 'I', 'N', ' '});
    const auto size = static_cast<uint32_t>(config.payload.size());
    for (int group = 0; group < 4; ++group) {
        message.push_back(static_cast<uint8_t>((size >> (7 * group)) & 0x7F));
    }
    message.insert(message.end(), config.name.begin(), config.name.end());
    message.push_back(0xF7);
    return message;
}

// The data packets in order: each takes groups of up to seven bytes, each group after a byte of
// its high bits (the first byte's at bit 6), until the packet size is reached; then the count
// less one, the XOR of the encoded bytes and F7.
std::vector<Bytes> dumpPackets(const DumpConfig& config) {
    std::vector<Bytes> packets;
    size_t offset = 0;
    while (offset < config.payload.size()) {
        Bytes encoded;
        while (encoded.size() < config.packetSize && offset < config.payload.size()) {
            const size_t group = std::min<size_t>(7, config.payload.size() - offset);
            uint8_t high = 0;
            Bytes low;
            for (size_t index = 0; index < group; ++index) {
                const uint8_t byte = config.payload[offset + index];
                high |= static_cast<uint8_t>((byte >> 7) << (6 - index));
                low.push_back(byte & 0x7F);
            }
            encoded.push_back(high);
            encoded.insert(encoded.end(), low.begin(), low.end());
            offset += group;
        }
        Bytes message = dumpPrefix(kData);
        message.push_back(static_cast<uint8_t>(packets.size() & 0x7F));
        message.push_back(static_cast<uint8_t>(encoded.size() - 1));
        uint8_t checksum = 0;
        for (const uint8_t byte : encoded) {
            checksum ^= byte;
        }
        message.insert(message.end(), encoded.begin(), encoded.end());
        message.push_back(checksum);
        message.push_back(0xF7);
        packets.push_back(std::move(message));
    }
    return packets;
}

// One answer of the script as the port gives it: none, or its opcode and packet number, whether
// it names another device, and whether a second answer comes with it.
struct DumpAnswer {
    bool none = true;
    uint8_t opcode = 0;
    uint8_t number = 0;
    bool otherDevice = false;
    bool doubled = false;
};

DumpAnswer nextDumpAnswer(zqfuzz::ByteReader& script, uint8_t packet) {
    DumpAnswer answer;
    const uint8_t control = script.byte();
    if (control == 0xFF || script.atEnd()) {
        return answer;
    }
    answer.none = false;
    answer.number = (control & 0x08) != 0 ? script.byte() & 0x7F : packet;
    if ((control & 0x40) != 0) {
        answer.number = 0;  // cut after its opcode: the engine's cleared buffer reads 0
    }
    answer.opcode = kAnswers[control % 5];
    answer.otherDevice = (control & 0x10) != 0;
    answer.doubled = (control & 0x20) != 0;
    return answer;
}

// The whole exchange as the handshake goes, for a script whose every answer the engine waits
// for comes, single: the messages sent and whether the update completes. Nothing when an answer
// the engine waits for is missing or doubled (a time-out or a race decides those).
struct DumpExchange {
    std::vector<Bytes> sent;
    bool complete = false;
    // The progress reported: 0 first, then after each packet taken the share of the data sent
    // when it is more than a thousandth above the last one reported.
    std::vector<float> progress{0.0f};

    void packetTaken(size_t sentBytes, size_t size) {
        const float fraction = static_cast<float>(sentBytes) / static_cast<float>(size);
        if (static_cast<double>(fraction) - static_cast<double>(progress.back()) > 0.001) {
            progress.push_back(fraction);
        }
    }
};

std::optional<DumpExchange> dumpExchangeOf(const DumpConfig& config, zqfuzz::ByteReader script) {
    DumpExchange exchange;
    const std::vector<Bytes> packets = dumpPackets(config);
    const auto refuse = [&exchange]() {
        exchange.sent.push_back(dumpHandshake(kCancel));
        return std::optional<DumpExchange>(exchange);
    };
    exchange.sent.push_back(dumpHeader(config));
    DumpAnswer answer = nextDumpAnswer(script, 0);
    if (answer.none || answer.doubled || (!answer.otherDevice && answer.opcode == kDumpWait)) {
        return std::nullopt;
    }
    bool openLoop = answer.otherDevice;
    if (!answer.otherDevice && answer.opcode != kDumpAck) {
        return refuse();
    }
    const size_t perPacket = (config.packetSize + 7) / 8 * 7;
    for (size_t index = 0; index < packets.size(); ++index) {
        if (index > 0) {
            exchange.packetTaken(std::min(index * perPacket, config.payload.size()),
                                 config.payload.size());
        }
        const auto number = static_cast<uint8_t>(index & 0x7F);
        exchange.sent.push_back(packets[index]);
        answer = nextDumpAnswer(script, number);
        if (answer.none || answer.doubled || (!answer.otherDevice && answer.opcode == kDumpWait)) {
            return std::nullopt;
        }
        if (answer.otherDevice) {
            if (!openLoop) {
                return refuse();
            }
            continue;
        }
        if (answer.opcode == kDumpAck && answer.number == number) {
            continue;
        }
        if (answer.opcode != kDumpNak || answer.number != number) {
            return refuse();
        }
        bool acknowledged = false;
        for (int resend = 0; resend < 2 && !acknowledged; ++resend) {
            exchange.sent.push_back(packets[index]);
            const DumpAnswer again = nextDumpAnswer(script, number);
            if (again.none || again.doubled) {
                return std::nullopt;
            }
            const uint8_t state = again.otherDevice ? 0 : again.opcode;
            if (state == kDumpAck) {
                acknowledged = true;
            } else if (state != kDumpNak || resend == 1) {
                return refuse();
            }
        }
    }
    if (!packets.empty()) {
        exchange.packetTaken(config.payload.size(), config.payload.size());
    }
    exchange.sent.push_back(dumpHandshake(kEof));
    exchange.complete = true;
    return exchange;
}

// Every message is the model's: the header first, each data packet the next of the model's or
// the previous one again, CANCEL and EOF as they are. The count of packets taken in `taken`.
bool dumpMessagesAreTheModels(const DumpConfig& config, const std::vector<Bytes>& sent, size_t& taken,
                          std::string& why) {
    const std::vector<Bytes> packets = dumpPackets(config);
    taken = 0;
    for (size_t index = 0; index < sent.size(); ++index) {
        const Bytes& message = sent[index];
        if (index == 0) {
            if (message != dumpHeader(config)) {
                why = "the header is not the model's";
                return false;
            }
            continue;
        }
        if (message == dumpHandshake(kCancel) || message == dumpHandshake(kEof)) {
            continue;
        }
        if (taken > 0 && message == packets[taken - 1]) {
            continue;
        }
        if (taken < packets.size() && message == packets[taken]) {
            ++taken;
            continue;
        }
        why = "message " + std::to_string(index) + " is neither the model's packet " +
              std::to_string(taken) + ", the one before, CANCEL nor EOF";
        return false;
    }
    return true;
}

// The engine's waits (2 s for a header's answer, 3 s for a packet's, 10 s after a WAIT) at a
// thousandth of their length: every answer the port gives is queued before the engine starts
// waiting for it, so only silence waits the whole time.
// A script whose every awaited answer comes runs with the answer waits at full length: they end
// when the answer does, and a late one on a loaded machine is not taken for silence.
class ShortWaits {
public:
    explicit ShortWaits(bool fullAnswerWaits)
        : previous_(ZqTimeScale()), previousReply_(ZqReplyTimeScale()) {
        ZqSetTimeScale(0.001);
        ZqSetReplyTimeScale(fullAnswerWaits ? 1.0 : -1.0);
    }
    ~ShortWaits() {
        ZqSetTimeScale(previous_);
        ZqSetReplyTimeScale(previousReply_ == previous_ ? -1.0 : previousReply_);
    }
    ShortWaits(const ShortWaits&) = delete;
    ShortWaits& operator=(const ShortWaits&) = delete;

private:
    double previous_;
    double previousReply_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    zqfuzz::ByteReader script(data, size);
    DumpConfig config;
    if (size > 0 && data[0] == 0xFD) {
        script.byte();
        config.packetSize = script.byte();
        config.name.assign(script.byte(), 'n');
        for (size_t index = 0; index < config.name.size(); ++index) {
            config.name[index] = static_cast<char>('a' + index % 26);
        }
        config.payload.resize(script.u16() % 8001);
    } else {
        config.payload.resize(100);
    }
    for (size_t index = 0; index < config.payload.size(); ++index) {
        config.payload[index] = static_cast<uint8_t>(index * 37 + (index % 3 == 0 ? 0x80 : 0));
    }
    const bool packetSizeTaken =
        config.packetSize != 0 && config.packetSize % 8 == 0 && config.packetSize <= 128;
    const bool imageTaken = config.name.size() < config.packetSize && config.payload.size() >= 64;
    std::optional<DumpExchange> exchange =
        packetSizeTaken && imageTaken ? dumpExchangeOf(config, script) : std::nullopt;
    if (!exchange && config.payload.size() > kSilentDataLimit) {
        // An update that waits out silence waits for every packet in open loop: its data is
        // kept short (each unanswered packet costs the engine's packet wait).
        config.payload.resize(kSilentDataLimit);
        exchange = packetSizeTaken && imageTaken ? dumpExchangeOf(config, script) : std::nullopt;
    }
    const ShortWaits shortWaits(exchange.has_value());

    const Bytes image = imageOf(config.payload);
    ScriptedPort port(script);
    Listener listener;
    auto engine = std::make_unique<ZqMidiFileDumpUpdateEngine>(0x240000, 0xFFFFFF00,
                                                               config.packetSize,
                                                               config.name.c_str());
    engine->AllocateBuffers();
    engine->SetListener(&listener);
    const int32_t started = engine->Start(&port, image.data(), static_cast<uint32_t>(image.size()));
    ZQ_FUZZ_CHECK((started == 0) == packetSizeTaken,
                  "the update with packets of " + std::to_string(config.packetSize) +
                      " bytes started with " + std::to_string(started));
    if (started != 0) {
        return 0;
    }
    const uint32_t final = listener.waitForEnd(std::chrono::seconds(60));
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
        ZQ_FUZZ_CHECK(delivered == config.payload, "a complete update delivered " +
                                                       std::to_string(delivered.size()) +
                                                       " bytes other than the image's");
    } else if (final == kUpdateFailed) {
        ZQ_FUZZ_CHECK(!endSent, "a failed update sent EOF");
    }
    if (!imageTaken) {
        ZQ_FUZZ_CHECK(final == kUpdateFailed && sent.empty(),
                      "an image of " + std::to_string(config.payload.size()) +
                          " bytes named with " + std::to_string(config.name.size()) +
                          " bytes was not refused before sending");
        return 0;
    }
    size_t taken = 0;
    std::string why;
    ZQ_FUZZ_CHECK(dumpMessagesAreTheModels(config, sent, taken, why), why);
    if (final == kUpdateComplete) {
        ZQ_FUZZ_CHECK(taken == dumpPackets(config).size() && !sent.empty() &&
                          sent.back() == dumpHandshake(kEof),
                      "a complete update sent " + std::to_string(taken) + " packets of " +
                          std::to_string(dumpPackets(config).size()) + " or did not end with EOF");
    }
    if (exchange) {
        ZQ_FUZZ_CHECK((final == kUpdateComplete) == exchange->complete,
                      std::string("the update ") +
                          (final == kUpdateComplete ? "completed" : "failed") +
                          " where the model of the handshake " +
                          (exchange->complete ? "completes" : "fails"));
        ZQ_FUZZ_CHECK(sent == exchange->sent,
                      "the engine sent " + std::to_string(sent.size()) +
                          " messages other than the model's " +
                          std::to_string(exchange->sent.size()));
        const std::vector<float> progress = listener.progress();
        size_t step = 0;
        while (step < progress.size() && step < exchange->progress.size() &&
               progress[step] == exchange->progress[step]) {
            ++step;
        }
        ZQ_FUZZ_CHECK(progress == exchange->progress,
                      "the engine's progress report " + std::to_string(step) + " of " +
                          std::to_string(progress.size()) + " is not the model's (" +
                          std::to_string(exchange->progress.size()) + " reports)");
    }
    return 0;
}
