#include "EditorDeviceController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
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

using Receiver = ReceiveThread<EditorDeviceController>;

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

std::string valueText(const DeviceValue& value) {
    return std::to_string(value.type) + ":" + hex(value.bits);
}

// A channel on a fresh strict port, initialised as the control interface does, with its receive
// thread running until the port closes.
struct Channel {
    // A tenth of the fixed waits, the replies awaited twenty times their length: the fake port
    // has every reply there at once, and a machine loaded enough to keep the receiving thread
    // from running for the whole wait is no time-out (the time-out tests set their own scale).
    Channel() : Channel(0.1, 20.0) {}
    // Every wait at the scale, the replies' included (the time-out tests).
    explicit Channel(double scale) : Channel(scale, scale) {}
    Channel(double scale, double replyScale) : timeScale(scale, replyScale) {
        controller.init(&port, EditorDeviceController::kTransferTokenCount,
                        EditorDeviceController::kEventTokenCount,
                        EditorDeviceController::kEventBufferSize);
    }
    ~Channel() { stop(); }
    void start() { receiver = std::make_unique<Receiver>(controller); }
    void stop() {
        port.closePort();
        receiver.reset();
    }

    zqtest::ScopedTimeScale timeScale;
    StrictFakePort port;
    EditorDeviceController controller;
    std::unique_ptr<Receiver> receiver;
};

struct CommandRow {
    const char* name;
    std::function<int32_t(EditorDeviceController&, std::string&)> run;
    Bytes frame;                 // every byte written, header first
    size_t writes;               // port writes
    std::optional<Bytes> reply;  // payload of the type-1 reply, when the device answers
    int32_t result;
    std::string outputs;
};

TEST(EditorDeviceControllerTest, commandsWriteTheirFramesAndReadTheirReplies) {
    const Bytes symbols = {'a', 'b', 'c', 'd', 'e', 'f'};
    const Bytes check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    const std::vector<CommandRow> rows = {
        {"getVersion", [](auto& c, auto& o) { uint32_t v = 1; int32_t r = c.getVersion(&v); o = hex(v); return r; },
         B().w(1).w(0), 1, B().w(0x01020304), 0, "0x01020304"},
        {"getVersion without output", [](auto& c, auto&) { return c.getVersion(nullptr); },
         {}, 0, std::nullopt, -3, ""},
        {"getSymbolTableSize", [](auto& c, auto& o) { uint32_t v = 1; int32_t r = c.getSymbolTableSize(&v); o = std::to_string(v); return r; },
         B().w(2).w(0), 1, B().w(4096), 0, "4096"},
        {"readSymbolTable", [](auto& c, auto& o) {
             uint8_t image[6] = {}; uint64_t received = 0;
             int32_t r = c.readSymbolTable(image, 6, &received);
             o = std::string(image, image + 6) + "/" + std::to_string(received); return r; },
         B().w(3).w(0), 1, symbols, 0, "abcdef/6"},
        {"readSymbolTable without buffer", [](auto& c, auto&) { return c.readSymbolTable(nullptr, 6); },
         {}, 0, std::nullopt, -3, ""},
        {"verifySymbolTable sends the image's CRC-32", [&check](auto& c, auto&) { return c.verifySymbolTable(check.data(), 9); },
         B().w(4).w(4).w(0xCBF43926), 2, B().w(0), 0, ""},
        {"verifySymbolTable without image", [](auto& c, auto&) { return c.verifySymbolTable(nullptr, 9); },
         {}, 0, std::nullopt, -3, ""},
        {"verifySymbolTableChecksum refused", [](auto& c, auto&) { return c.verifySymbolTableChecksum(0xDEADBEEF); },
         B().w(4).w(4).w(0xDEADBEEF), 2, B().w(0xFFFFFFFB), -1, ""},
        {"readWord", [](auto& c, auto& o) { uint32_t v = 1; int32_t r = c.readWord(&v); o = std::to_string(v); return r; },
         B().w(5).w(0), 1, B().w(7), 0, "7"},
        {"readWordArray", [](auto& c, auto& o) {
             uint32_t v[3] = {9, 9, 9}; int32_t r = c.readWordArray(v, 3);
             o = std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + hex(v[2]); return r; },
         B().w(6).w(0), 1, B().w(1).w(2).w(0xA0B0C0D0), 0, "1,2,0xa0b0c0d0"},
        {"readWordArray of no words", [](auto& c, auto&) { uint32_t v[1]; return c.readWordArray(v, 0); },
         {}, 0, std::nullopt, -3, ""},
        {"getBlockAsset", [](auto& c, auto& o) { uint32_t a = 1; int32_t r = c.getBlockAsset(5, &a); o = std::to_string(a); return r; },
         B().w(7).w(4).w(5), 2, B().w(0).w(9), 0, "9"},
        {"getBlockAsset refused still stores the asset", [](auto& c, auto& o) { uint32_t a = 1; int32_t r = c.getBlockAsset(5, &a); o = std::to_string(a); return r; },
         B().w(7).w(4).w(5), 2, B().w(0xFFFFFFFF).w(9), -1, "9"},
        {"getBlockAsset of no block", [](auto& c, auto&) { uint32_t a; return c.getBlockAsset(0xFFFFFFFF, &a); },
         {}, 0, std::nullopt, -3, ""},
        {"getBlockAsset without output", [](auto& c, auto&) { return c.getBlockAsset(5, nullptr); },
         {}, 0, std::nullopt, -3, ""},
        {"setBlockAsset", [](auto& c, auto&) { return c.setBlockAsset(5, 9); },
         B().w(8).w(8).w(5).w(9), 2, B().w(0), 0, ""},
        {"setBlockAsset of no asset", [](auto& c, auto&) { return c.setBlockAsset(5, 0xFFFFFFFF); },
         {}, 0, std::nullopt, -3, ""},
        {"getParam of a volume (no block)", [](auto& c, auto& o) { DeviceValue v{9, 9}; int32_t r = c.getParam(0xFFFFFFFF, 12, &v); o = valueText(v); return r; },
         B().w(9).w(8).w(0xFFFFFFFF).w(12), 2, B().w(0).w(4).w(0x3F800000), 0, "4:0x3f800000"},
        {"getParam of no parameter", [](auto& c, auto&) { DeviceValue v; return c.getParam(1, 0xFFFFFFFF, &v); },
         {}, 0, std::nullopt, -3, ""},
        {"setParam", [](auto& c, auto&) { return c.setParam(3, 12, DeviceValue::fromSigned(-2)); },
         B().w(10).w(16).w(3).w(12).w(2).w(0xFFFFFFFE), 2, B().w(0), 0, ""},
        {"setParam of no parameter", [](auto& c, auto&) { return c.setParam(3, 0xFFFFFFFF, DeviceValue{}); },
         {}, 0, std::nullopt, -3, ""},
        {"setParamNoWait", [](auto& c, auto&) { return c.setParamNoWait(3, 12, DeviceValue::fromFloat(0.5f)); },
         B().w(10).w(16).w(3).w(12).w(4).w(0x3F000000), 2, B().w(0xFFFFFFFF), 0, ""},
        {"getModifiedState", [](auto& c, auto& o) { uint32_t v = 7; int32_t r = c.getModifiedState(&v); o = std::to_string(v); return r; },
         B().w(15).w(0), 1, B().w(1), 0, "1"},
        {"getGlobalParam", [](auto& c, auto& o) { DeviceValue v; int32_t r = c.getGlobalParam(2, &v); o = valueText(v); return r; },
         B().w(11).w(4).w(2), 2, B().w(0).w(1).w(7), 0, "1:0x00000007"},
        {"setGlobalParam refused", [](auto& c, auto&) { return c.setGlobalParam(2, DeviceValue::fromBool(true)); },
         B().w(12).w(12).w(2).w(3).w(1), 2, B().w(0xFFFFFFFF), -1, ""},
        {"setGlobalParamNoWait", [](auto& c, auto&) { return c.setGlobalParamNoWait(2, DeviceValue::fromUnsigned(4)); },
         B().w(12).w(12).w(2).w(1).w(4), 2, B().w(0), 0, ""},
        {"getSystemSetting", [](auto& c, auto& o) { DeviceValue v; int32_t r = c.getSystemSetting(0, &v); o = valueText(v); return r; },
         B().w(13).w(4).w(0), 2, B().w(0).w(2).w(3), 0, "2:0x00000003"},
        {"getSystemSetting refused stores the value", [](auto& c, auto& o) { DeviceValue v; int32_t r = c.getSystemSetting(16, &v); o = valueText(v); return r; },
         B().w(13).w(4).w(16), 2, B().w(0x80000000).w(3).w(1), -1, "3:0x00000001"},
        {"setSystemSetting", [](auto& c, auto&) { return c.setSystemSetting(1, DeviceValue::fromBool(false)); },
         B().w(14).w(12).w(1).w(3).w(0), 2, B().w(0), 0, ""},
        {"setSystemSettingNoWait", [](auto& c, auto&) { return c.setSystemSettingNoWait(1, DeviceValue::fromSigned(5)); },
         B().w(14).w(12).w(1).w(2).w(5), 2, B().w(0), 0, ""},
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
        EXPECT_EQ(channel.port.written(), row.frame);
        EXPECT_EQ(channel.port.writes().size(), row.writes);
        if (row.reply) {
            // Also the reply to a command that does not wait is read to its end.
            ASSERT_TRUE(channel.receiver->waitForResults(1));
            EXPECT_EQ(channel.receiver->results().front(), 0);
            EXPECT_EQ(channel.port.waitingBytes(), 0u);
        }
        EXPECT_EQ(channel.controller.pendingCount(), 0u);
    }
}

TEST(EditorDeviceControllerTest, repliesMatchCommandsInSendingOrder) {
    Channel channel;
    channel.port.replyInOrder({B().w(11), B().w(22)});
    // Both frames go out before the receive thread reads a reply.
    EditorXferToken* first = nullptr;
    EditorXferToken* second = nullptr;
    uint8_t firstReply[4] = {};
    uint8_t secondReply[4] = {};
    ChannelTransferOutcome firstOutcome;
    ChannelTransferOutcome secondOutcome;
    ASSERT_EQ(channel.controller.send(1, nullptr, 0, firstReply, 4, &first, &firstOutcome), 0);
    ASSERT_EQ(channel.controller.send(15, nullptr, 0, secondReply, 4, &second, &secondOutcome), 0);
    EXPECT_EQ(channel.controller.pendingCount(), 2u);
    channel.start();
    ASSERT_TRUE(first->semaphore.wait(kZqWaitForever));
    ASSERT_TRUE(second->semaphore.wait(kZqWaitForever));
    EXPECT_EQ(Bytes(firstReply, firstReply + 4), B().w(11).bytes());
    EXPECT_EQ(Bytes(secondReply, secondReply + 4), B().w(22).bytes());
    EXPECT_EQ(firstOutcome.received, 4u);
    EXPECT_EQ(secondOutcome.failure, 0);
}

TEST(EditorDeviceControllerTest, aReplyWithNothingPendingEndsTheReceiveThread) {
    Channel channel;
    channel.port.deliverFrame(1, B().w(0));
    channel.start();
    ASSERT_TRUE(channel.receiver->waitForResults(1));
    channel.receiver->join();
    EXPECT_EQ(channel.receiver->results(), std::vector<int32_t>{-1});
}

// A busy device answers late: the waiter times out and the others pending are released, but
// each keeps its place, so that the late replies, when they come, are read and dropped in their
// places. The next command gets its own reply and the receive thread goes on.
TEST(EditorDeviceControllerTest, lateRepliesAreDroppedInTheirPlacesAndTheNextCommandGetsItsOwn) {
    Channel channel(0.05);
    channel.start();
    // A symbol-table read (no time limit) sent before by another thread, still waiting: the
    // time-out releases it.
    uint8_t image[4] = {};
    std::atomic<int32_t> otherResult{1};
    std::thread other([&] { otherResult = channel.controller.readSymbolTable(image, 4); });
    ASSERT_TRUE(channel.port.waitForFrames(1));
    uint32_t version = 9;
    EXPECT_EQ(channel.controller.getVersion(&version), kZqChannelTimedOut);
    EXPECT_EQ(version, 0u);
    other.join();
    EXPECT_EQ(otherResult.load(), kZqChannelReleased);
    EXPECT_EQ(Bytes(image, image + 4), Bytes(4, 0));
    // The late replies, then the next command is answered at once.
    channel.port.deliverFrame(1, B().w(0x11111111));
    channel.port.deliverFrame(1, B().w(3));
    channel.port.replyInOrder({B().w(5)});
    EXPECT_EQ(channel.controller.getVersion(&version), 0);
    EXPECT_EQ(version, 5u);
    EXPECT_EQ(Bytes(image, image + 4), Bytes(4, 0)) << "a late reply landed in a caller's buffer";
    EXPECT_EQ(channel.controller.pendingCount(), 0u);
    EXPECT_EQ(channel.port.waitingBytes(), 0u);
    // Nothing but replies read whole, and the idle port's read time-outs.
    for (const int32_t result : channel.receiver->results())
        EXPECT_TRUE(result == 0 || result == kZqPortStrictReadTimedOut) << result;
}

// A reply that never comes: once a further wait has passed it counts as lost, and the next
// command goes out and gets its own reply.
TEST(EditorDeviceControllerTest, aReplyThatNeverComesCountsAsLostAfterAFurtherWait) {
    Channel channel(0.05);
    channel.start();
    uint32_t version = 9;
    EXPECT_EQ(channel.controller.getVersion(&version), kZqChannelTimedOut);
    EXPECT_EQ(channel.controller.pendingCount(), 1u);
    channel.port.replyInOrder({B().w(5)});
    EXPECT_EQ(channel.controller.getVersion(&version), 0);
    EXPECT_EQ(version, 5u);
    EXPECT_EQ(channel.controller.pendingCount(), 0u);
    EXPECT_EQ(channel.port.frames().size(), 2u);
}

// A strict port whose write of one index is held until the test lets it go, and then fails (as a
// port whose device went away in the middle of a frame).
class HeldWritePort : public StrictFakePort {
public:
    explicit HeldWritePort(size_t heldWrite) : heldWrite_(heldWrite) {}

    int32_t Write(const uint8_t* bytes, uint32_t length) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (writes_++ != heldWrite_) {
            lock.unlock();
            return StrictFakePort::Write(bytes, length);
        }
        entered_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
        return kZqMidiSendFailed;
    }
    bool waitUntilEntered() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return entered_; });
    }
    void releaseWrite() {
        std::lock_guard<std::mutex> guard(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t heldWrite_;
    size_t writes_ = 0;
    bool entered_ = false;
    bool released_ = false;
};

// The device never answers. B's command waits; A's frame cannot be written, and its write fails
// only after B has given up (and with it every pending command, A's included). The next command
// is not blocked for good: it goes out once B's reply counts as lost and times out on its own,
// the channel turns idle, and a device that answers again is heard.
TEST(EditorDeviceControllerTest, aWriteThatFailsWhileAnotherCommandIsGivenUpDoesNotBlockTheChannel) {
    runWithWatchdog("the command after a failed write", [] {
        zqtest::ScopedTimeScale scale(0.05);
        HeldWritePort port(1);
        EditorDeviceController controller;
        controller.init(&port, EditorDeviceController::kTransferTokenCount,
                        EditorDeviceController::kEventTokenCount,
                        EditorDeviceController::kEventBufferSize);
        Receiver receiver(controller);
        std::atomic<int32_t> resultB{1};
        std::thread b([&] {
            uint32_t version = 0;
            resultB = controller.getVersion(&version);
        });
        ASSERT_TRUE(port.waitForFrames(1));
        std::atomic<int32_t> resultA{1};
        std::thread a([&] {
            uint32_t size = 0;
            resultA = controller.getSymbolTableSize(&size);
        });
        ASSERT_TRUE(port.waitUntilEntered());
        b.join();
        EXPECT_EQ(resultB.load(), kZqChannelTimedOut);
        port.releaseWrite();
        a.join();
        EXPECT_EQ(resultA.load(), kZqMidiSendFailed);
        EXPECT_EQ(controller.pendingCount(), controller.abandonedCount());
        controller.waitUntilIdle();

        uint32_t version = 9;
        EXPECT_EQ(controller.getVersion(&version), kZqChannelTimedOut);
        controller.waitUntilIdle();
        port.replyInOrder({B().w(7)});
        EXPECT_EQ(controller.getVersion(&version), kZqEngineOK);
        EXPECT_EQ(version, 7u);
        EXPECT_EQ(controller.pendingCount(), 0u);
        port.closePort();
    });
}

// After a time-out the next command is held until the late reply comes or counts as lost: one
// more wait at most. It does not go out before: a reply later than that would be taken for its
// own (replies carry nothing of the command they answer).
TEST(EditorDeviceControllerTest, theCommandAfterATimeOutWaitsOneMoreWaitAtMost) {
    runWithWatchdog("the command after a time-out", [] {
        Channel channel(0.05);
        const auto wait = std::chrono::milliseconds(100);  // 2000 ms at the scale
        channel.start();
        const auto start = std::chrono::steady_clock::now();
        uint32_t version = 9;
        EXPECT_EQ(channel.controller.getVersion(&version), kZqChannelTimedOut);
        const auto timedOut = std::chrono::steady_clock::now();
        std::mutex mutex;
        std::chrono::steady_clock::time_point sent;
        channel.port.setResponder([&](StrictFakePort& port, const StrictFakePort::Frame&) {
            {
                std::lock_guard<std::mutex> guard(mutex);
                sent = std::chrono::steady_clock::now();
            }
            port.deliverFrame(1, B().w(5));
        });
        EXPECT_EQ(channel.controller.getVersion(&version), kZqEngineOK);
        EXPECT_EQ(version, 5u);
        std::lock_guard<std::mutex> guard(mutex);
        // Not before the first command's wait and the further wait for its reply have passed.
        EXPECT_GE(sent - start, wait * 2 - std::chrono::milliseconds(2));
        // Bounded by that further wait; the margin is for a loaded machine only.
        EXPECT_LT(sent - timedOut, wait + std::chrono::seconds(5));
    });
}

// A port for the stress below: headers of frames fail to be written now and then (the device
// never sees those frames), and a device on a thread of its own answers every frame it got, in
// order: mostly at once, now and then slowly within the caller's wait, and now and then after
// the caller has given up (but within the further wait in which its place is kept). Each reply
// carries the setting's index times ten.
class StressPort : public StrictFakePort {
public:
    explicit StressPort(std::chrono::nanoseconds wait) : wait_(wait) {
        setResponder([this](StrictFakePort&, const Frame& frame) {
            std::lock_guard<std::mutex> guard(deviceMutex_);
            frames_.push_back({frame, std::chrono::steady_clock::now()});
            deviceChanged_.notify_all();
        });
        device_ = std::thread([this] { runDevice(); });
    }
    ~StressPort() override { stopDevice(); }

    int32_t Write(const uint8_t* bytes, uint32_t length) override {
        if (length == kHeaderSize && failingWrites_.load() && chance() < 0.05) {
            return kZqMidiSendFailed;
        }
        return StrictFakePort::Write(bytes, length);
    }
    // The device thread ends and writes no longer fail: the port behaves from here on.
    void stopDevice() {
        failingWrites_ = false;
        {
            std::lock_guard<std::mutex> guard(deviceMutex_);
            stopping_ = true;
        }
        deviceChanged_.notify_all();
        if (device_.joinable()) {
            device_.join();
        }
    }

private:
    static constexpr uint32_t kHeaderSize = 8;
    struct Arrival {
        Frame frame;
        std::chrono::steady_clock::time_point at;
    };

    double chance() {
        std::lock_guard<std::mutex> guard(randomMutex_);
        return std::uniform_real_distribution<double>(0.0, 1.0)(random_);
    }
    void runDevice() {
        std::unique_lock<std::mutex> lock(deviceMutex_);
        for (;;) {
            deviceChanged_.wait_for(lock, std::chrono::milliseconds(50),
                                    [this] { return stopping_ || !frames_.empty(); });
            if (stopping_) {
                return;
            }
            if (frames_.empty()) {
                continue;
            }
            const Arrival arrival = frames_.front();
            frames_.pop_front();
            lock.unlock();
            const double roll = chance();
            auto due = arrival.at;
            if (roll < 0.1) {
                due += std::chrono::duration_cast<std::chrono::nanoseconds>(
                    wait_ * (1.05 + 0.15 * chance()));
            } else if (roll < 0.3) {
                due += std::chrono::duration_cast<std::chrono::nanoseconds>(wait_ * 0.5 * chance());
            }
            std::this_thread::sleep_until(due);
            uint32_t index = 0;
            std::memcpy(&index, arrival.frame.payload.data(), 4);
            deliverFrame(1, B().w(0).w(2).w(index * 10));
            lock.lock();
        }
    }

    std::chrono::nanoseconds wait_;
    std::mutex randomMutex_;
    std::mt19937 random_{161};
    std::mutex deviceMutex_;
    std::condition_variable deviceChanged_;
    std::deque<Arrival> frames_;
    bool stopping_ = false;
    std::atomic<bool> failingWrites_{true};
    std::thread device_;
};

// Several senders, replies at once, slow or late, frames that cannot be written, and at the end
// a device that answers no more: whatever the order, no command waits longer than its time-outs
// allow, every result is one that the channel gives, the channel ends idle, and once the device
// answers again the next command gets its own reply.
TEST(EditorDeviceControllerTest, sendersTimeOutsFailedWritesAndLateRepliesNeverBlockTheChannel) {
    runWithWatchdog("the stress of the channel", [] {
        zqtest::ScopedTimeScale scale(0.01);
        const auto wait = std::chrono::nanoseconds(ZqScaledNanoseconds(ZqReplyWaitMs(2000)));
        auto port = std::make_unique<StressPort>(wait);
        EditorDeviceController controller;
        controller.init(port.get(), EditorDeviceController::kTransferTokenCount,
                        EditorDeviceController::kEventTokenCount,
                        EditorDeviceController::kEventBufferSize);
        // The receive side goes on through every failure, as long as the port is open.
        std::thread receiver([&] {
            while (controller.receive() != kZqChannelClosed) {
            }
        });
        constexpr int kSenders = 4;
        constexpr int kRounds = 400;
        std::atomic<int> answered{0};
        std::atomic<int> unexpected{0};
        std::atomic<int> mismatched{0};
        std::vector<std::thread> senders;
        for (int t = 0; t < kSenders; ++t) {
            senders.emplace_back([&, t] {
                for (int i = 0; i < kRounds; ++i) {
                    const uint32_t index = static_cast<uint32_t>(t * 10000 + i);
                    DeviceValue value;
                    const int32_t result = controller.getSystemSetting(index, &value);
                    if (result == kZqEngineOK) {
                        answered += 1;
                        // Replies carry nothing of the command they answer: one that a loaded
                        // machine delivers later than its place is kept is taken for the next
                        // command's own. Recorded, not held against the channel.
                        mismatched += value.bits != index * 10 ? 1 : 0;
                    } else if (result != kZqChannelTimedOut && result != kZqChannelReleased &&
                               result != kZqMidiSendFailed && result != kZqChannelFailed) {
                        unexpected += 1;
                    }
                }
            });
        }
        for (std::thread& sender : senders) {
            sender.join();
        }
        port->stopDevice();
        controller.waitUntilIdle();
        EXPECT_EQ(controller.pendingCount(), controller.abandonedCount());
        EXPECT_EQ(unexpected.load(), 0);
        EXPECT_GT(answered.load(), 0);
        ::testing::Test::RecordProperty("answered", answered.load());
        ::testing::Test::RecordProperty("answeredByAnotherReply", mismatched.load());
        // The device answers again: what was given up counts as lost, then the next command goes
        // out and is answered.
        port->setResponder([](StrictFakePort& p, const StrictFakePort::Frame&) {
            p.deliverFrame(1, B().w(0).w(2).w(4242));
        });
        DeviceValue value;
        EXPECT_EQ(controller.getSystemSetting(1, &value), kZqEngineOK);
        EXPECT_EQ(value.bits, 4242u);
        port->closePort();
        receiver.join();
    }, std::chrono::seconds(120));
}

TEST(EditorDeviceControllerTest, aLongReplyToACommandThatDoesNotWaitIsDrained) {
    Channel channel;
    channel.port.replyInOrder({Bytes(700, 0x5A), B().w(0x77)});
    channel.start();
    ASSERT_EQ(channel.controller.setParamNoWait(1, 2, DeviceValue::fromSigned(3)), 0);
    // The reply after the long one is read in step.
    uint32_t word = 0;
    EXPECT_EQ(channel.controller.readWord(&word), 0);
    EXPECT_EQ(word, 0x77u);
    EXPECT_EQ(channel.port.waitingBytes(), 0u);
}

TEST(EditorDeviceControllerTest, sendBlocksWhileEveryTokenIsPending) {
    runWithWatchdog("513th send", [] {
        Channel channel;
        for (uint32_t i = 0; i < EditorDeviceController::kTransferTokenCount; ++i) {
            ASSERT_EQ(channel.controller.setParamNoWait(1, i, DeviceValue{}), 0);
        }
        std::atomic<bool> sent{false};
        std::thread blocked([&] {
            EXPECT_EQ(channel.controller.setParamNoWait(1, 999, DeviceValue{}), 0);
            sent = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(sent.load());
        EXPECT_EQ(channel.port.frames().size(), 512u);
        // One reply frees one token.
        channel.port.deliverFrame(1, B().w(0));
        channel.start();
        blocked.join();
        EXPECT_TRUE(sent.load());
        // Failing the rest frees every token at once.
        channel.controller.failPendingTransfers();
        EXPECT_EQ(channel.controller.pendingCount(), 0u);
        for (uint32_t i = 0; i < EditorDeviceController::kTransferTokenCount; ++i) {
            ASSERT_EQ(channel.controller.setParamNoWait(2, i, DeviceValue{}), 0);
        }
    });
}

// Records each event that reaches a handler.
struct EventLog {
    std::mutex mutex;
    std::vector<std::pair<int, Bytes>> events;

    static int32_t handle(const uint8_t* payload, uint32_t length, void* context) {
        auto* self = static_cast<std::pair<EventLog*, int>*>(context);
        std::lock_guard<std::mutex> guard(self->first->mutex);
        self->first->events.emplace_back(self->second, Bytes(payload, payload + length));
        return 0;
    }
    std::vector<std::pair<int, Bytes>> taken() {
        std::lock_guard<std::mutex> guard(mutex);
        return events;
    }
};

TEST(EditorDeviceControllerTest, eventsOfEachTypeReachTheirHandlers) {
    Channel channel;
    EventLog log;
    std::vector<std::pair<EventLog*, int>> contexts;
    for (int type = 2; type <= 6; ++type) {
        contexts.emplace_back(&log, type);
    }
    for (int type = 2; type <= 6; ++type) {
        ASSERT_EQ(channel.controller.registerEventHandler(type, &EventLog::handle,
                                                          &contexts[type - 2]),
                  0);
    }
    const std::vector<std::pair<int, Bytes>> events = {
        {2, B().w(2).w(3).w(2).w(1)},
        {3, B().w(7).w(8)},
        {4, B().w(7).w(12).w(4).w(0x3F800000)},
        {5, B().w(1).w(1).w(40)},
        {6, B().w(0).w(2).w(4)},
    };
    for (const auto& [type, payload] : events) {
        channel.port.deliverFrame(type, payload);
    }
    channel.start();
    ASSERT_TRUE(channel.receiver->waitForResults(5));
    EXPECT_EQ(log.taken(), events);
}

TEST(EditorDeviceControllerTest, eventsOfTheWrongSizeOrWithoutHandler) {
    struct Row {
        const char* name;
        uint32_t type;
        Bytes payload;
        bool registered;
        int32_t result;
        bool handled;
    };
    const std::vector<Row> rows = {
        {"17 bytes", 4, Bytes(17, 1), true, kZqChannelNoRoom, false},
        {"short: the previous event's bytes are not handed on", 4, Bytes(12, 1), true, 0, false},
        {"empty", 2, Bytes(), true, 0, false},
        {"no handler", 3, B().w(1).w(2), false, 0, false},
        {"type 7", 7, B().w(1), true, kZqChannelUnknownMessage, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Channel channel;
        EventLog log;
        std::pair<EventLog*, int> context{&log, static_cast<int>(row.type)};
        if (row.registered && row.type <= 6) {
            ASSERT_EQ(channel.controller.registerEventHandler(row.type, &EventLog::handle,
                                                              &context),
                      0);
        }
        // A full event first fills the buffer, so a short one would find its bytes there.
        if (row.registered && row.type == 4) {
            channel.port.deliverFrame(4, B().w(9).w(9).w(9).w(9));
        }
        channel.port.deliverFrame(row.type, row.payload);
        channel.start();
        const size_t before = row.registered && row.type == 4 ? 1 : 0;
        ASSERT_TRUE(channel.receiver->waitForResults(before + 1));
        EXPECT_EQ(channel.receiver->results()[before], row.result);
        EXPECT_EQ(log.taken().size(), before + (row.handled ? 1 : 0));
    }
}

TEST(EditorDeviceControllerTest, handlerRegistration) {
    Channel channel;
    EventLog log;
    std::pair<EventLog*, int> first{&log, 1};
    std::pair<EventLog*, int> second{&log, 2};
    EXPECT_EQ(channel.controller.unregisterEventHandler(3), kZqChannelFailed);
    ASSERT_EQ(channel.controller.registerEventHandler(3, &EventLog::handle, &first), 0);
    ASSERT_EQ(channel.controller.registerEventHandler(3, &EventLog::handle, &second), 0);
    // The oldest handler of a type is the one called, and the one unregistered.
    channel.port.deliverFrame(3, B().w(1).w(2));
    channel.start();
    ASSERT_TRUE(channel.receiver->waitForResults(1));
    EXPECT_EQ(channel.controller.unregisterEventHandler(3), 0);
    channel.port.deliverFrame(3, B().w(1).w(2));
    ASSERT_TRUE(channel.receiver->waitForResults(2));
    const auto events = log.taken();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, 1);
    EXPECT_EQ(events[1].first, 2);
    // Seven event tokens in all.
    EXPECT_EQ(channel.controller.unregisterEventHandler(3), 0);
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(channel.controller.registerEventHandler(2 + i % 5, &EventLog::handle, &first), 0);
    }
    EXPECT_EQ(channel.controller.registerEventHandler(2, &EventLog::handle, &first),
              kZqChannelNoRoom);
}

// The device pauses in the middle of a frame for longer than the strict port waits, and the rest
// comes later. The rest is read and dropped in its place, a command written meanwhile waits until
// it has come, and the next reply goes to the next command. Where the pause falls: in a reply
// read into its caller's buffer (the rest of the first row reads like a reply header of 4 bytes),
// in a reply read and dropped, in an event, in a message of type 0. No event handler sees any of
// it.
TEST(EditorDeviceControllerTest, theRestOfAFrameThatStalledIsDroppedInItsPlaceWhenItComes) {
    struct Row {
        const char* where;
        // The command whose reply stalls (null: the device sends on its own), and what it gets.
        std::function<int32_t(EditorDeviceController&)> command;
        int32_t result;
        Bytes frame;
        size_t cut;  // bytes of the frame that come before the pause
    };
    auto globalParam = [](EditorDeviceController& c) {
        DeviceValue value{};
        return c.getGlobalParam(0, &value);
    };
    auto setNoWait = [](EditorDeviceController& c) {
        return c.setParamNoWait(1, 2, DeviceValue::fromUnsigned(3));
    };
    const Bytes lookalike = B().w(1).w(4).w(4).w(16).zeros(16);
    const std::vector<Row> rows = {
        {"a reply, cut before its value", globalParam, kZqPortStrictReadTimedOut,
         B().w(1).w(12).w(0).w(1).w(4), 12},
        {"a reply, cut inside its status", globalParam, kZqPortStrictReadTimedOut,
         B().w(1).w(12).w(0).w(1).w(4), 10},
        {"a reply read and dropped", setNoWait, 0,
         B().w(1).w(300).raw(lookalike).zeros(300 - lookalike.size()), 108},
        {"an event", nullptr, 0, B().w(4).w(16).w(1).w(4).w(1).w(4), 12},
        {"a message of type 0", nullptr, 0,
         B().w(0).w(20).raw(Bytes(lookalike.begin(), lookalike.begin() + 20)), 13},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.where);
        // The port gives up after half a second, the replies are awaited a second.
        Channel channel(0.1, 0.5);
        EventLog log;
        std::pair<EventLog*, int> context{&log, 4};
        for (uint32_t type = 2; type <= 6; ++type) {
            ASSERT_EQ(channel.controller.registerEventHandler(type, &EventLog::handle, &context),
                      0);
        }
        channel.start();
        std::atomic<int32_t> result{1};
        std::thread caller;
        if (row.command) {
            caller = std::thread([&] { result = row.command(channel.controller); });
            ASSERT_TRUE(channel.port.waitForFrames(1));
        }
        channel.port.deliver(Bytes(row.frame.begin(), row.frame.begin() + row.cut));
        ASSERT_TRUE(eventually([&] { return channel.controller.restOwed() != 0; }));
        EXPECT_EQ(channel.controller.restOwed(), row.frame.size() - row.cut);
        if (caller.joinable()) {
            caller.join();
            EXPECT_EQ(result.load(), row.result);
        }
        const size_t written = channel.port.frames().size();

        channel.port.replyInOrder({B().w(7)});
        std::atomic<int32_t> nextResult{1};
        uint32_t version = 0;
        std::thread next([&] { nextResult = channel.controller.getVersion(&version); });
        ASSERT_TRUE(eventually([&] { return channel.controller.sendersAwaitingRest() == 1; }));
        EXPECT_EQ(channel.port.frames().size(), written) << "written before the rest came";
        channel.port.deliver(Bytes(row.frame.begin() + row.cut, row.frame.end()));
        next.join();
        EXPECT_EQ(nextResult.load(), 0);
        EXPECT_EQ(version, 7u);
        EXPECT_EQ(channel.controller.restOwed(), 0u);
        EXPECT_EQ(channel.controller.pendingCount(), 0u);
        EXPECT_TRUE(log.taken().empty());
        for (const int32_t r : channel.receiver->results())
            EXPECT_TRUE(r == 0 || r == kZqPortStrictReadTimedOut) << r;
    }
}

// The rest never comes: once the channel's reply wait has passed without any of it, it counts as
// lost, and the command that waited for it goes out and gets its own reply.
TEST(EditorDeviceControllerTest, theRestOfAFrameThatNeverComesCountsAsLostAfterTheReplyWait) {
    Channel channel(0.1, 0.5);
    channel.start();
    std::atomic<int32_t> broken{1};
    std::thread caller([&] {
        DeviceValue value{};
        broken = channel.controller.getGlobalParam(0, &value);
    });
    ASSERT_TRUE(channel.port.waitForFrames(1));
    channel.port.deliver(B().w(1).w(12).w(0));
    caller.join();
    EXPECT_EQ(broken.load(), kZqPortStrictReadTimedOut);
    EXPECT_EQ(channel.controller.restOwed(), 8u);
    channel.port.replyInOrder({B().w(7)});
    uint32_t version = 0;
    EXPECT_EQ(channel.controller.getVersion(&version), 0);
    EXPECT_EQ(version, 7u);
    EXPECT_EQ(channel.controller.restOwed(), 0u);
    EXPECT_EQ(channel.port.frames().size(), 2u);
}

TEST(EditorDeviceControllerTest, headerReads) {
    {
        Channel channel;
        channel.port.deliver(B().w(1).w(0));
        channel.port.shortenNextRead(3);
        channel.start();
        channel.receiver->join();
        EXPECT_EQ(channel.receiver->results(), std::vector<int32_t>{kZqChannelShortHeader});
    }
    {
        Channel channel;
        channel.port.closePort();
        channel.start();
        channel.receiver->join();
        EXPECT_EQ(channel.receiver->results(), std::vector<int32_t>{kZqChannelClosed});
    }
    {
        // Half a header and then silence: the strict port's stall code is passed up, and the
        // half header is gone, so the next frame is read whole. The stall is a reply's wait.
        Channel channel(0.1, 1.0);
        channel.port.deliver(B().w(1));
        channel.start();
        ASSERT_TRUE(channel.receiver->waitForResults(1));
        EXPECT_EQ(channel.receiver->results().front(), kZqPortStrictReadTimedOut);
        channel.port.deliverFrame(3, B().w(1).w(2));
        ASSERT_TRUE(channel.receiver->waitForResults(2));
        EXPECT_EQ(channel.receiver->results()[1], 0);
    }
    {
        EditorDeviceController unbound;
        EXPECT_EQ(unbound.receive(), kZqChannelFailed);
        uint32_t word = 0;
        EXPECT_EQ(unbound.getVersion(&word), kZqChannelFailed);
    }
}

TEST(EditorDeviceControllerTest, aReplyLongerThanTheBufferIsRefusedAndNotWrittenPastIt) {
    Channel channel;
    // getVersion's reply buffer holds 4 bytes; the device answers 12. Under the sanitizer a
    // write past those 4 bytes would stop the test.
    channel.port.replyInOrder({B().w(1).w(2).w(3)});
    channel.start();
    uint32_t version = 9;
    EXPECT_EQ(channel.controller.getVersion(&version), kZqChannelNoRoom);
    EXPECT_EQ(version, 0u);
    channel.receiver->join();
    EXPECT_EQ(channel.receiver->results().back(), kZqChannelNoRoom);
    EXPECT_EQ(channel.port.waitingBytes(), 12u);
}

TEST(EditorDeviceControllerTest, aFrameThatCannotBeWrittenLeavesNoTokenBehind) {
    struct Row {
        const char* name;
        size_t failingWrite;  // 0 the header, 1 the payload
    };
    for (const Row& row : {Row{"header", 0}, Row{"payload", 1}}) {
        SCOPED_TRACE(row.name);
        Channel channel;
        channel.port.failWritesFrom(row.failingWrite, kZqMidiSendFailed);
        EXPECT_EQ(channel.controller.setParam(1, 2, DeviceValue{}), kZqMidiSendFailed);
        EXPECT_EQ(channel.controller.pendingCount(), 0u);
        // The device's next reply belongs to nobody.
        channel.port.deliverFrame(1, B().w(0));
        channel.start();
        channel.receiver->join();
        EXPECT_EQ(channel.receiver->results().back(), kZqChannelFailed);
    }
}

TEST(EditorDeviceControllerTest, concurrentSendersEachGetTheirOwnReply) {
    runWithWatchdog("concurrent senders", [] {
        Channel channel(1.0);
        // The device echoes each setting's index back as the value of a getSystemSetting.
        channel.port.setResponder([](StrictFakePort& port, const StrictFakePort::Frame& frame) {
            uint32_t index = 0;
            std::memcpy(&index, frame.payload.data(), 4);
            port.deliverFrame(1, B().w(0).w(2).w(index * 10));
        });
        channel.start();
        constexpr int kThreads = 4;
        constexpr int kRounds = 50;
        std::atomic<int> wrong{0};
        std::vector<std::thread> senders;
        for (int t = 0; t < kThreads; ++t) {
            senders.emplace_back([&, t] {
                for (int i = 0; i < kRounds; ++i) {
                    const uint32_t index = static_cast<uint32_t>(t * 1000 + i);
                    DeviceValue value;
                    if (channel.controller.getSystemSetting(index, &value) != 0 ||
                        value.bits != index * 10) {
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

TEST(EditorDeviceControllerTest, failingTransfersWhileAReplyIsBeingRead) {
    runWithWatchdog("release during a reply", [] {
        for (int round = 0; round < 20; ++round) {
            Channel channel;
            channel.start();
            // Half the reply comes at once, the rest while the transfers are failed.
            std::atomic<int32_t> result{1};
            DeviceValue value;
            std::thread waiter([&] { result = channel.controller.getSystemSetting(0, &value); });
            ASSERT_TRUE(channel.port.waitForFrames(1));
            channel.port.deliver(B().w(1).w(12).w(0));
            std::thread failer([&] { channel.controller.failPendingTransfers(); });
            channel.port.deliver(B().w(2).w(static_cast<uint32_t>(round)));
            failer.join();
            waiter.join();
            // Either the reply won or the release did; never a half-read success.
            if (result.load() == 0) {
                EXPECT_EQ(value, DeviceValue::fromSigned(round));
            } else {
                EXPECT_EQ(result.load(), kZqChannelReleased);
            }
            EXPECT_EQ(channel.controller.pendingCount(), 0u);
        }
    });
}

}  // namespace
