/*
 * Runs the MIDI file dump engine against a scripted port and checks each message it sends, the
 * statuses it reports and its final result code. ScriptedPort turns every header or data packet
 * into queued answers, which the engine's receive thread picks up through ReadSysEx while its
 * update thread sends. Listener collects statuses and lets a test wait for the end, and TestEngine
 * keeps the result code beyond the engine's life. Most tests go through runUpdate, which allocates
 * buffers, sets the listener, starts, waits for the last status and destroys the engine before it
 * looks at the records. A table of handshake cases covers how the engine reacts to ACK, NAK, WAIT,
 * CANCEL, silence and answers for another device.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "FirmwareImageBuilder.h"
#include "ScopedTimeScale.h"
#include "ZqMidiFileDumpUpdateEngine.h"
#include "ZqUpdateEngineResult.h"

namespace {

using zqtest::Bytes;

constexpr uint8_t kWait = 0x7C;
constexpr uint8_t kCancel = 0x7D;
constexpr uint8_t kNak = 0x7E;
constexpr uint8_t kAck = 0x7F;
constexpr uint8_t kUnknown = 0x70;

// One answer of the scripted device. packet -1 answers with the packet number just received;
// otherId sends it for device 0x240001.
struct Answer {
    uint8_t opcode;
    int packet = -1;
    bool otherId = false;
};

// A port that answers each header and data packet at once from a script, and records
// everything the engine sends. Safe between the engine's two threads and the test.
class ScriptedPort : public IZqSysExMessagePort {
public:
    // Answers to the header, and to the nth sending (0-based) of each data packet; a packet
    // without an entry gets the default answers.
    std::vector<Answer> header;
    // Keyed by packet number and sending: {1, 0} is the first sending of packet 1, and {1, 1} is
    // its first repeat.
    std::map<std::pair<int, int>, std::vector<Answer>> packets;
    std::vector<Answer> defaultPacket = {{kAck}};

    int32_t SendSysEx(const uint8_t* bytes, uint32_t length) override {
        std::lock_guard<std::mutex> guard(mutex_);
        // Recorded before the failure check, so an attempt that fails still shows up in sent().
        sent_.emplace_back(bytes, bytes + length);
        if (failSends_) {
            return -9413;
        }
        // The packet number sits at index 7, so anything shorter cannot be answered.
        if (length < 8) {
            return 0;
        }
        if (bytes[6] == 0x01) {
            queue(header, 0);
        } else if (bytes[6] == 0x02) {
            const int packet = bytes[7];
            // Sendings are counted by the number on the wire. After 128 packets the number 0 comes
            // round again and counts as a second sending of packet 0.
            const int nth = packetSends_[packet]++;
            const auto found = packets.find({packet, nth});
            // With no script at all, every sending gets the default answers, which is what lets a
            // dump of 129 packets wrap its numbers and still be acknowledged. Once any packet is
            // scripted, an unscripted first sending gets the default but an unscripted repeat gets
            // silence. In nakThenSilence, for instance, {1, 0} answers NAK and the repeat {1, 1}
            // finds no entry, so nothing is queued.
            queue(found != packets.end() ? found->second
                                         : (packets.empty() || nth == 0 ? defaultPacket
                                                                        : std::vector<Answer>{}),
                  packet);
        }
        return 0;
    }

    int32_t ReadSysEx(uint8_t* buffer, uint32_t size) override {
        std::lock_guard<std::mutex> guard(mutex_);
        ++reads_;
        if (failReads_ && !sent_.empty()) {
            return -9413;
        }
        // 0 means that no message is waiting. It is not an error, and the engine goes on polling.
        if (inbox_.empty()) {
            return 0;
        }
        const Bytes message = std::move(inbox_.front());
        inbox_.pop_front();
        std::copy_n(message.begin(), std::min<size_t>(size, message.size()), buffer);
        // Returns the full message length even where the buffer was too small and only its first
        // bytes were copied.
        return static_cast<int32_t>(message.size());
    }

    // Returns a copy made under the lock, so a test can examine it while the engine is still
    // sending.
    std::vector<Bytes> sent() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return sent_;
    }
    long reads() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return reads_;
    }
    void failSends() {
        std::lock_guard<std::mutex> guard(mutex_);
        failSends_ = true;
    }
    // Reads fail once the engine has sent its first message.
    void failReads() {
        std::lock_guard<std::mutex> guard(mutex_);
        failReads_ = true;
    }

private:
    // Called by SendSysEx with mutex_ already held. It must not lock again, since std::mutex is
    // not recursive.
    void queue(const std::vector<Answer>& answers, int packet) {
        for (const Answer& answer : answers) {
            const uint8_t number = static_cast<uint8_t>(answer.packet < 0 ? packet : answer.packet);
            // A reply is 9 bytes: the device id byte at index 5, the opcode at 6 and the packet
            // number at 7. otherId changes only the id byte.
            inbox_.push_back({0xF0, 0x00, 0x01, 0x0C, 0x24,
                              static_cast<uint8_t>(answer.otherId ? 0x01 : 0x00), answer.opcode,
                              number, 0xF7});
        }
    }

    mutable std::mutex mutex_;
    std::vector<Bytes> sent_;
    std::deque<Bytes> inbox_;
    std::map<int, int> packetSends_;
    long reads_ = 0;
    bool failSends_ = false;
    bool failReads_ = false;
};

class Listener : public UpdateEngineListener {
public:
    void OnUpdateStatus(uint32_t status, uint32_t) override {
        std::lock_guard<std::mutex> guard(mutex_);
        statuses_.push_back(status);
        changed_.notify_all();
    }
    void OnUpdateProgress(float fraction) override {
        std::lock_guard<std::mutex> guard(mutex_);
        progress_.push_back(fraction);
    }
    // The image buffer belongs to the engine's side and comes from new[], so a replacement has to
    // free the old one with delete[] and be allocated the same way. A negative imageAnswer refuses
    // the update.
    int32_t GetUpdateImage(const DataInfo* info, uint8_t*& image, uint32_t& size) override {
        asked = info != nullptr;
        if (replacement) {
            delete[] image;
            image = new uint8_t[replacement->size()];
            std::copy(replacement->begin(), replacement->end(), image);
            size = static_cast<uint32_t>(replacement->size());
        }
        return imageAnswer;
    }

    // Waits (real time) for the last status, 5 or 6.
    uint32_t waitForEnd() {
        std::unique_lock<std::mutex> guard(mutex_);
        // The time limit keeps a stuck engine from blocking here for good; the status returned is
        // then the last one seen, or 0 if there was none. The predicate looks at the stored
        // statuses, so an end reported before the call is not missed.
        changed_.wait_for(guard, std::chrono::seconds(20), [this] {
            return !statuses_.empty() && (statuses_.back() == kUpdateFailed ||
                                          statuses_.back() == kUpdateComplete);
        });
        return statuses_.empty() ? 0 : statuses_.back();
    }
    std::vector<uint32_t> statuses() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return statuses_;
    }
    std::vector<float> progress() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return progress_;
    }

    // imageAnswer and replacement are read without a lock on an engine thread, so set them before
    // Start. asked is atomic because it goes the other way, from engine to test.
    int32_t imageAnswer = 0;
    std::unique_ptr<Bytes> replacement;
    std::atomic<bool> asked{false};

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<uint32_t> statuses_;
    std::vector<float> progress_;
};

// The engine with its internal steps reachable, its update result kept, and thread starts that
// can be made to fail.
class TestEngine : public ZqMidiFileDumpUpdateEngine {
public:
    using ZqMidiFileDumpUpdateEngine::SendFileDumpHeader;
    using ZqMidiFileDumpUpdateEngine::ZqMidiFileDumpUpdateEngine;
    // The threads must end here and not in the base destructor: by then the members of this class
    // are gone, and a virtual call would reach the base RunUpdate in place of the one below.
    ~TestEngine() override { StopThreads(); }

    int32_t RunUpdate() override {
        const int32_t value = ZqMidiFileDumpUpdateEngine::RunUpdate();
        *result = value;
        return value;
    }
    bool StartThread(ZqThreadPool::ThreadProc procedure, uint32_t* threadId) override {
        // Start launches the receive thread first and the update thread second, so 0 makes the
        // former fail and 1 the latter. The default of -1 matches no start.
        if (threadStarts++ == failThreadStart) {
            return false;
        }
        return ZqMidiFileDumpUpdateEngine::StartThread(procedure, threadId);
    }

    // Outlives the engine, so that a test reads it after the destructor joined the threads.
    std::shared_ptr<std::atomic<int32_t>> result = std::make_shared<std::atomic<int32_t>>(1);
    int failThreadStart = -1;
    int threadStarts = 0;
};

// The messages of one kind (the opcode byte) among those sent.
std::vector<Bytes> ofKind(const std::vector<Bytes>& sent, uint8_t opcode) {
    std::vector<Bytes> out;
    for (const Bytes& message : sent) {
        if (message.size() > 6 && message[6] == opcode) {
            out.push_back(message);
        }
    }
    return out;
}

// The image bytes that the data packets carry, decoded independently of the engine.
Bytes decodePackets(const std::vector<Bytes>& sent) {
    Bytes image;
    for (const Bytes& packet : ofKind(sent, 0x02)) {
        // The count byte holds the payload length less one, so 0x1F stands for 32 bytes, or four
        // groups carrying 28 image bytes.
        const size_t count = packet[8] + 1u;
        for (size_t group = 9; group < 9 + count; group += 8) {
            // Each group starts with a byte that holds the top bits of the up to 7 bytes after it,
            // the first of them in bit 6. 0x49 has bits 6, 3 and 0 set, which gives bit 7 back to
            // the first, fourth and seventh bytes. The last group may be short, hence the second
            // limit in the inner loop.
            const uint8_t high = packet[group];
            for (size_t index = 1; index < 8 && group + index < 9 + count; ++index) {
                image.push_back(static_cast<uint8_t>(packet[group + index] |
                                                     (((high >> (7 - index)) & 1) << 7)));
            }
        }
    }
    return image;
}

struct DumpRun {
    int32_t result;
    std::vector<Bytes> sent;
    std::vector<uint32_t> statuses;
    std::vector<float> progress;
};

// The image must stay alive until this returns, because the engine's threads work from it.
DumpRun runUpdate(ScriptedPort& port, const Bytes& image, Listener& listener,
              uint32_t deviceId = 0x240000, uint32_t mask = 0xFFFFFF00, uint32_t packetSize = 32,
              const char* name = "Marlok V.bin") {
    auto engine = std::make_unique<TestEngine>(deviceId, mask, packetSize, name);
    engine->AllocateBuffers();
    engine->SetListener(&listener);
    EXPECT_EQ(engine->Start(&port, image.data(), static_cast<uint32_t>(image.size())), 0);
    // Takes its own share of the result before the engine goes. The value is loaded only after the
    // reset has joined the threads, so it is final.
    const std::shared_ptr<std::atomic<int32_t>> result = engine->result;
    listener.waitForEnd();
    engine.reset();  // waits for both threads
    return {result->load(), port.sent(), listener.statuses(), listener.progress()};
}

class FileDumpTest : public testing::Test {
protected:
    // 2000, 3000 and 10000 ms become 200, 300 and 1000 ms: only a device that stays silent
    // waits for them, and an answer that comes is picked up well within them even on a busy
    // machine.
    zqtest::ScopedTimeScale scale_{0.1};
};

// Sets bit 7 on every third byte, so that the packing of top bits is exercised: index 3 gives
// 0x83, while index 4 stays 0x04.
Bytes highBitPattern(size_t count) {
    Bytes data(count);
    for (size_t index = 0; index < count; ++index) {
        data[index] = static_cast<uint8_t>(index % 3 == 0 ? (index | 0x80) : index);
    }
    return data;
}

TEST_F(FileDumpTest, encodesHeaderPacketsAndEndAsTheTableSays) {
    const Bytes data = highBitPattern(64);
    ScriptedPort port;
    port.header = {{kAck, 0}};
    Listener listener;
    const DumpRun run = runUpdate(port, zqtest::validImage(data), listener);

    // A packet size of 32 carries 28 image bytes, so 64 bytes make packets of 28, 28 and 8. With
    // the header and the end message that is 5.
    ASSERT_EQ(run.sent.size(), 5u);
    const Bytes header = {0xF0, 0x00, 0x01, 0x0C, 0x24, 0x00, 0x01, 'B', 'I', 'N', ' ', 0x40,
                          0x00, 0x00, 0x00, 'M',  'a',  'r',  'l',  'o',  'k',  ' ',  'V', '.',
                          'b',  'i',  'n',  0xF7};
    EXPECT_EQ(run.sent[0], header);
    // The byte before 0xF7 is the XOR of the payload alone, without opcode, packet number or
    // count. Here the data bytes 0x00 to 0x1B cancel out, leaving 0x49 ^ 0x12 ^ 0x24 ^ 0x49 =
    // 0x36.
    const Bytes first = {0xF0, 0x00, 0x01, 0x0C, 0x24, 0x00, 0x02, 0x00, 0x1F,
                         0x49, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                         0x12, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
                         0x24, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14,
                         0x49, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B,
                         0x36, 0xF7};
    EXPECT_EQ(run.sent[1], first);
    EXPECT_EQ(run.sent[2][7], 1);
    // 8 bytes left: a group of 7 and a group of 1, whose high-bit byte 0x40 is counted in the
    // count byte and the checksum.
    const Bytes last = {0xF0, 0x00, 0x01, 0x0C, 0x24, 0x00, 0x02, 0x02, 0x09, 0x24, 0x38,
                        0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x40, 0x3F, 0x64, 0xF7};
    EXPECT_EQ(run.sent[3], last);
    EXPECT_EQ(run.sent[4], (Bytes{0xF0, 0x00, 0x01, 0x0C, 0x24, 0x00, 0x7B, 0x00, 0xF7}));
    EXPECT_EQ(run.statuses, (std::vector<uint32_t>{kUpdateStarted, kUpdateComplete}));
    EXPECT_EQ(run.progress.front(), 0.0f);
    EXPECT_EQ(run.progress.back(), 1.0f);
}

TEST_F(FileDumpTest, wrapsPacketNumbersAndCarries112BytesPerPacketAt128) {
    // 128 full packets of 28 bytes and one of 5 make 129, just enough to take the 7-bit packet
    // number past 127.
    const Bytes data = zqtest::patternBytes(128 * 28 + 5);
    ScriptedPort port;
    port.header = {{kAck}};
    Listener listener;
    DumpRun run = runUpdate(port, zqtest::validImage(data), listener);
    std::vector<Bytes> packets = ofKind(run.sent, 0x02);
    ASSERT_EQ(packets.size(), 129u);
    EXPECT_EQ(packets[127][7], 127);
    EXPECT_EQ(packets[128][7], 0) << "wraps to 0";
    EXPECT_EQ(ofKind(run.sent, 0x7B).at(0)[7], 0) << "EOF carries 0";
    EXPECT_EQ(decodePackets(run.sent), data);

    ScriptedPort wide;
    wide.header = {{kAck}};
    Listener wideListener;
    run = runUpdate(wide, zqtest::validImage(data), wideListener, 0x240000, 0xFFFFFF00, 128);
    packets = ofKind(run.sent, 0x02);
    ASSERT_EQ(packets.size(), 33u);  // 3589 bytes at 112 per packet
    // The 11 bytes around the payload are the 9 up to and including the count byte, then the
    // checksum and 0xF7.
    EXPECT_EQ(packets[0].size(), 11u + 128u);
    EXPECT_EQ(decodePackets(run.sent), data);
    EXPECT_EQ(run.statuses.back(), kUpdateComplete);
}

TEST_F(FileDumpTest, boundsImageSizeAndName) {
    {
        ScriptedPort port;
        Listener listener;
        const DumpRun run = runUpdate(port, zqtest::validImage(zqtest::patternBytes(63)), listener);
        EXPECT_TRUE(run.sent.empty()) << "63 bytes are refused before the header";
        EXPECT_EQ(run.statuses.back(), kUpdateFailed);
    }
    {
        ScriptedPort port;
        Listener listener;
        // The name has to be shorter than the packet size, so 32 characters are the first length
        // refused at 32.
        const DumpRun run = runUpdate(port, zqtest::validImage(zqtest::patternBytes(64)), listener,
                                  0x240000, 0xFFFFFF00, 32, std::string(32, 'n').c_str());
        EXPECT_TRUE(run.sent.empty()) << "a name as long as the packet size";
    }
    ScriptedPort port;
    TestEngine engine(0x240000, 0xFFFFFF00, 32, "x");
    EXPECT_EQ(engine.SendFileDumpHeader("x", 64), kZqUpdateDeviceRefused) << "no buffer yet";
    engine.AllocateBuffers();
    // Start stores the port; a size of 0 is refused after that.
    EXPECT_EQ(engine.Start(&port, nullptr, 0), kZqUpdateBadArgument);
    EXPECT_EQ(engine.Start(nullptr, reinterpret_cast<const uint8_t*>("x"), 1),
              kZqUpdateBadArgument);
    EXPECT_EQ(engine.Start(&port, reinterpret_cast<const uint8_t*>("x"), 0),
              kZqUpdateBadArgument);
    // The size travels as four 7-bit groups, lowest first. 2^27 - 1 fills three groups with 0x7F
    // and leaves 6 bits, 0x3F, for the fourth. One more is refused, although four groups could
    // hold 28 bits.
    EXPECT_EQ(engine.SendFileDumpHeader("x", (1u << 27) - 1), 0);
    EXPECT_EQ(port.sent().back(),
              (Bytes{0xF0, 0x00, 0x01, 0x0C, 0x24, 0x00, 0x01, 'B', 'I', 'N', ' ', 0x7F, 0x7F,
                     0x7F, 0x3F, 'x', 0xF7}))
        << "bits 21 to 26 in the last group";
    EXPECT_EQ(engine.SendFileDumpHeader("x", 1u << 27), kZqUpdateBadArgument);
    EXPECT_EQ(engine.SendFileDumpHeader("x", 63), kZqUpdateBadArgument);
    // 0 is empty, 20 is no multiple of the 8-byte group, and 136 is a multiple but too large: its
    // count byte would be 135, while a SysEx data byte ends at 127. 128 still fits, as 127.
    for (const uint32_t packetSize : {0u, 20u, 136u}) {
        TestEngine odd(0x240000, 0xFFFFFF00, packetSize, "x");
        EXPECT_EQ(odd.Start(&port, reinterpret_cast<const uint8_t*>("x"), 1),
                  kZqUpdateBadArgument)
            << packetSize;
    }
}

struct HandshakeCase {
    const char* name;
    std::vector<Answer> header;
    std::map<std::pair<int, int>, std::vector<Answer>> packets;  // by (packet, sending)
    std::vector<Answer> defaultPacket;
    int32_t result;
    // Whether the engine itself sends a CANCEL to the device, as opposed to receiving one.
    bool cancelSent;
    // Rows that resend after a NAK run at a larger scale: the engine waits only 50 ms for the
    // answer to a resent packet, which must cover the receive thread's pick-up even under a
    // sanitizer.
    double scale = 0.1;
};

// Has to stay above kHandshakes: the table copies it during start-up, and objects in one source
// file are initialised in the order they are defined.
const std::vector<Answer> kSilence;

// The answer to the header picks the mode. Silence, or an answer for another device id, lets the
// engine send everything without waiting for ACKs to succeed; an ACK makes later silence an error.
// A WAIT followed by silence fails even for the header. The number in an answer must match on the
// first sending, but after a NAK an ACK with any number is accepted, as the row with 9 shows. The
// third NAK for one packet ends the update, so a packet goes out at most three times.
const HandshakeCase kHandshakes[] = {
    // The header.
    {"headerSilentOpenLoop", kSilence, {}, kSilence, 0, false},
    {"headerOtherIdOpenLoop", {{kAck, 0, true}}, {}, kSilence, 0, false},
    {"headerWaitThenAck", {{kWait}, {kAck}}, {}, {{kAck}}, 0, false},
    {"headerWaitThenSilence", {{kWait}}, {}, {{kAck}}, kZqUpdateFailed, true},
    {"headerWaitThenNak", {{kWait}, {kNak}}, {}, {{kAck}}, kZqUpdateDeviceRefused, true},
    {"headerCancel", {{kCancel}}, {}, {{kAck}}, kZqUpdateDeviceRefused, true},
    {"headerUnknownOpcode", {{kUnknown}}, {}, {{kAck}}, kZqUpdateDeviceRefused, true},
    // The data packets, in handshake mode; packet 1 misbehaves.
    {"ackEveryPacket", {{kAck}}, {}, {{kAck}}, 0, false},
    {"ackForAnotherPacket", {{kAck}}, {{{1, 0}, {{kAck, 2}}}}, {{kAck}}, kZqUpdateOtherPacket,
     true},
    {"nakForAnotherPacket", {{kAck}}, {{{1, 0}, {{kNak, 0}}}}, {{kAck}}, kZqUpdateOtherPacket,
     true},
    {"nakThenAck", {{kAck}}, {{{1, 0}, {{kNak}}}, {{1, 1}, {{kAck}}}}, {{kAck}}, 0, false, 0.5},
    {"nakThenAckOfAnyNumber", {{kAck}}, {{{1, 0}, {{kNak}}}, {{1, 1}, {{kAck, 9}}}}, {{kAck}}, 0,
     false, 0.5},
    {"nakNakAck", {{kAck}}, {{{1, 0}, {{kNak}}}, {{1, 1}, {{kNak}}}, {{1, 2}, {{kAck}}}},
     {{kAck}}, 0, false, 0.5},
    {"nakThreeTimes", {{kAck}}, {{{1, 0}, {{kNak}}}, {{1, 1}, {{kNak}}}, {{1, 2}, {{kNak}}}},
     {{kAck}}, kZqUpdateDeviceRefused, true, 0.5},
    {"nakThenSilence", {{kAck}}, {{{1, 0}, {{kNak}}}}, {{kAck}}, kZqUpdateDeviceRefused, true,
     0.5},
    {"waitThenAck", {{kAck}}, {{{1, 0}, {{kWait}, {kAck}}}}, {{kAck}}, 0, false},
    {"waitThenSilence", {{kAck}}, {{{1, 0}, {{kWait}}}}, {{kAck}}, kZqUpdateNoAnswer, true},
    {"waitThenCancel", {{kAck}}, {{{1, 0}, {{kWait}, {kCancel}}}}, {{kAck}},
     kZqUpdateDeviceRefused, true},
    {"silenceInHandshakeMode", {{kAck}}, {{{1, 0}, kSilence}}, {{kAck}}, kZqUpdateNoAnswer, true},
    {"otherIdInHandshakeMode", {{kAck}}, {{{1, 0}, {{kAck, -1, true}}}}, {{kAck}},
     kZqUpdateNoAnswer, true},
    {"cancelFromTheDevice", {{kAck}}, {{{1, 0}, {{kCancel}}}}, {{kAck}}, kZqUpdateDeviceRefused,
     true},
    {"unknownOpcode", {{kAck}}, {{{1, 0}, {{kUnknown}}}}, {{kAck}}, kZqUpdateDeviceRefused, true},
};

class HandshakeTest : public FileDumpTest, public testing::WithParamInterface<HandshakeCase> {};

TEST_P(HandshakeTest, endsAsTheHandshakeTableSays) {
    const HandshakeCase& test = GetParam();
    // Takes the place of the fixture's 0.1 for this row, and has to be in force before the engine
    // starts to wait.
    const zqtest::ScopedTimeScale rowScale(test.scale);
    ScriptedPort port;
    port.header = test.header;
    port.packets = test.packets;
    port.defaultPacket = test.defaultPacket;
    Listener listener;
    // 100 bytes make four packets, 0 to 3, so the misbehaving packet 1 has neighbours on both
    // sides.
    const Bytes data = zqtest::patternBytes(100);
    const DumpRun run = runUpdate(port, zqtest::validImage(data), listener);
    EXPECT_EQ(run.result, test.result);
    // These are messages from the engine only: the port's scripted answers go to its inbox and
    // never into sent().
    const std::vector<Bytes> cancels = ofKind(run.sent, 0x7D);
    EXPECT_EQ(cancels.size(), test.cancelSent ? 1u : 0u);
    if (!cancels.empty()) {
        EXPECT_EQ(cancels[0], (Bytes{0xF0, 0x00, 0x01, 0x0C, 0x24, 0x00, 0x7D, 0x00, 0xF7}));
    }
    EXPECT_EQ(run.statuses, (std::vector<uint32_t>{kUpdateStarted, test.result < 0
                                                                       ? kUpdateFailed
                                                                       : kUpdateComplete}));
    EXPECT_EQ(ofKind(run.sent, 0x7B).size(), test.result < 0 ? 0u : 1u);
    if (test.result == 0) {
        // A resent packet is decoded once per sending, so the total can exceed the image: one NAK
        // on packet 1 gives 100 + 28 = 128 bytes. That is why the contents are not compared here.
        EXPECT_GE(decodePackets(run.sent).size(), data.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HandshakeTest, testing::ValuesIn(kHandshakes),
                         [](const testing::TestParamInfo<HandshakeCase>& param) {
                             // googletest builds the test name from this, so each row's name must
                             // be unique and hold only letters and digits.
                             return std::string(param.param.name);
                         });

TEST_F(FileDumpTest, checksTheImageAgainstTheDeviceAndTheListener) {
    const Bytes data = zqtest::patternBytes(200);
    struct Case {
        const char* name;
        Bytes image;
        uint32_t deviceId;
        uint32_t mask;
        int32_t imageAnswer;
        // Both ids become 0x240000 under 0xFFFFFF00, so familyMask sends; with all bits compared,
        // 0x240003 differs and nothing goes out. An image must bring exactly one record here, and
        // it must bring data: reading an image without it can succeed with a null buffer, so the
        // engine has to refuse that case itself.
        bool sends;
    } cases[] = {
        {"familyMask", zqtest::validImage(data, 0x240000), 0x240003, 0xFFFFFF00, 0, true},
        {"exactMask", zqtest::validImage(data, 0x240000), 0x240003, 0xFFFFFFFF, 0, false},
        {"twoRecords",
         zqtest::form({zqtest::chunk("HEAD", zqtest::headData(0x240000, 0, 200)),
                       zqtest::chunk("dinf", zqtest::dinfData(1, 1, 0, 200)),
                       zqtest::chunk("dinf", zqtest::dinfData(2, 1, 0, 200)),
                       zqtest::chunk("data", data)}),
         0x240000, 0xFFFFFF00, 0, false},
        {"noData",
         zqtest::form({zqtest::chunk("HEAD", zqtest::headData(0x240000, 0, 200)),
                       zqtest::chunk("dinf", zqtest::dinfData(1, 1, 0, 200))}),
         0x240000, 0xFFFFFF00, 0, false},
        {"listenerRefuses", zqtest::validImage(data), 0x240000, 0xFFFFFF00, -7, false},
    };
    for (const Case& test : cases) {
        ScriptedPort port;
        port.header = {{kAck}};
        Listener listener;
        listener.imageAnswer = test.imageAnswer;
        const DumpRun run = runUpdate(port, test.image, listener, test.deviceId, test.mask);
        EXPECT_EQ(!run.sent.empty(), test.sends) << test.name;
        EXPECT_EQ(run.statuses.back(), test.sends ? kUpdateComplete : kUpdateFailed) << test.name;
        if (test.sends) {
            EXPECT_EQ(decodePackets(run.sent), data) << test.name;
        }
    }
}

TEST_F(FileDumpTest, sendsTheImageTheListenerPutInPlace) {
    ScriptedPort port;
    port.header = {{kAck}};
    Listener listener;
    // 90 bytes against the image's 300, so a header or packet still based on the original would
    // show at once.
    listener.replacement = std::make_unique<Bytes>(zqtest::patternBytes(90, 5));
    const DumpRun run = runUpdate(port, zqtest::validImage(zqtest::patternBytes(300)), listener);
    EXPECT_TRUE(listener.asked);
    EXPECT_EQ(decodePackets(run.sent), *listener.replacement);
    // Index 11 is the lowest 7-bit group of the size; 90 is below 128 and fits in it whole.
    EXPECT_EQ(run.sent[0][11], 90) << "the header announces the replacement's size";
}

TEST_F(FileDumpTest, aFailedSendEndsTheUpdateWithTheSendCode) {
    ScriptedPort port;
    port.failSends();
    Listener listener;
    auto engine = std::make_unique<TestEngine>(0x240000, 0xFFFFFF00, 32, "x");
    engine->AllocateBuffers();
    engine->SetListener(&listener);
    const Bytes image = zqtest::validImage(zqtest::patternBytes(100));
    ASSERT_EQ(engine->Start(&port, image.data(), static_cast<uint32_t>(image.size())), 0);
    EXPECT_EQ(listener.waitForEnd(), kUpdateFailed);
    engine.reset();
    EXPECT_EQ(port.sent().size(), 1u) << "the header only, no CANCEL after a failed write";
}

// A port that can no longer be read counts as a CANCEL from the device: the receive thread
// ends and the header is refused.
TEST_F(FileDumpTest, aFailedReadEndsTheReceiveThreadAsACancel) {
    ScriptedPort port;
    // Sending still works in this test, which is why the CANCEL after the header can be seen among
    // the sent messages.
    port.failReads();
    Listener listener;
    const DumpRun run = runUpdate(port, zqtest::validImage(zqtest::patternBytes(100)), listener);
    EXPECT_EQ(run.result, kZqUpdateDeviceRefused);
    const long reads = port.reads();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(port.reads(), reads) << "no read after the failing one";
    ASSERT_EQ(run.sent.size(), 2u);
    EXPECT_EQ(run.sent[1][6], 0x7D) << "the header is followed by a CANCEL";
}

TEST_F(FileDumpTest, cancelWhileWaitingEndsWithStoppedAndSendsNoCancel) {
    // A scale of 1 here: the engine waits its real 3000 ms for an answer that never comes,
    // and Cancel must end that wait at once.
    zqtest::ScopedTimeScale realTime(1.0);
    ScriptedPort port;
    // The ACK switches the engine to handshake mode. Without it, silence on packet 0 would not
    // count as an answer to wait for, and the update could run to its end.
    port.header = {{kAck}};
    port.packets = {{{0, 0}, kSilence}};
    Listener listener;
    auto engine = std::make_unique<TestEngine>(0x240000, 0xFFFFFF00, 32, "x");
    engine->AllocateBuffers();
    engine->SetListener(&listener);
    const Bytes image = zqtest::validImage(zqtest::patternBytes(100));
    ASSERT_EQ(engine->Start(&port, image.data(), static_cast<uint32_t>(image.size())), 0);
    // Waits until packet 0 is out, so that Cancel comes after the header exchange and meets the
    // engine at the unanswered packet.
    while (ofKind(port.sent(), 0x02).empty()) {
        std::this_thread::yield();
    }
    const std::shared_ptr<std::atomic<int32_t>> result = engine->result;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(engine->Cancel(), 0);
    EXPECT_EQ(listener.waitForEnd(), kUpdateFailed);
    // The limit lies well under the 3000 ms wait, so a wait that merely ran out would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2000));
    engine.reset();  // both threads ended: the destructor returns
    EXPECT_EQ(result->load(), kZqUpdateStopped);
    EXPECT_TRUE(ofKind(port.sent(), 0x7D).empty());
    const long reads = port.reads();
    EXPECT_EQ(port.reads(), reads) << "nothing polls the port any more";
}

TEST_F(FileDumpTest, theDestructorStopsAReceiveThreadLeftPolling) {
    ScriptedPort port;
    Listener listener;
    auto engine = std::make_unique<TestEngine>(0x240000, 0xFFFFFF00, 32, "x");
    engine->failThreadStart = 1;  // the update thread
    engine->AllocateBuffers();
    engine->SetListener(&listener);
    const Bytes image = zqtest::validImage(zqtest::patternBytes(100));
    EXPECT_EQ(engine->Start(&port, image.data(), static_cast<uint32_t>(image.size())),
              kZqUpdateFailed);
    const long early = port.reads();
    // Start has failed, yet the receive thread it launched first is still running. A rise in the
    // count proves that it polls before the destructor is asked to stop it.
    while (port.reads() == early) {
        std::this_thread::yield();
    }
    engine.reset();
    const long reads = port.reads();
    // Gives a thread that survived the destructor time to poll again and change the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(port.reads(), reads);
    // Not even kUpdateStarted is reported, as the update thread never ran.
    EXPECT_TRUE(listener.statuses().empty());

    TestEngine noReceiver(0x240000, 0xFFFFFF00, 32, "x");
    // Now the first start, the receive thread, is the one to fail, and Start reports the same
    // code.
    noReceiver.failThreadStart = 0;
    EXPECT_EQ(noReceiver.Start(&port, image.data(), static_cast<uint32_t>(image.size())),
              kZqUpdateFailed);
}

TEST(FileDumpNamesTest, namesTheOpcodes) {
    // The argument is a position in the list of names, not the opcode byte: the file dump header
    // travels as 0x01 but is named by 0. 6 is the last position with a name.
    EXPECT_STREQ(ZqMidiFileDumpUpdateEngine::OpcodeName(0), "kMKSysexOpcode_FileDumpHeader");
    EXPECT_STREQ(ZqMidiFileDumpUpdateEngine::OpcodeName(6), "kMKSysexOpcode_HandshakeEOF");
    EXPECT_STREQ(ZqMidiFileDumpUpdateEngine::OpcodeName(7), "Unknown");
}

}  // namespace
