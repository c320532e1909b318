#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ParamValue.h"
#include "ParamValueInterposer.h"

class ParamValueServer;
namespace zq::dispatch {
class SerialQueue;
}

// The tests' one stand-in for the engine bridge: a set and a get delegate that record every
// message they receive, with the calling thread, and answer scripted values. Writes answer one
// scripted status. A read answers the value scripted for its (group ID, parameter ID) pair, else
// the default answer, converted to the read's type; none when that value is null or of another
// kind. A hook, when given, runs inside every write after it is recorded and before it answers,
// so a test can hold a write open or watch what runs meanwhile. Statuses may also be scripted
// per (group ID, parameter ID) pair, for every write of it or only its nth ("fail the 2nd
// import"), and a gate can hold the nth write of a pair until the test releases it (to look at
// the screen while a command runs).
//
// Attached to a registry, the bridge is its set and get delegate and pushes values the way the
// engine does, through the registry's engine-side setters, on the caller's thread or on the
// bridge's own worker thread (the engine's thread of a test). Detached, it is no delegate of the
// registry any more and its pushes reach nobody. Make it with std::make_shared.
class FakeEngineBridge : public ParamValueSetInterposerDelegate,
                         public ParamValueGetInterposerDelegate,
                         public std::enable_shared_from_this<FakeEngineBridge> {
public:
    FakeEngineBridge();
    ~FakeEngineBridge() override;
    FakeEngineBridge(const FakeEngineBridge&) = delete;
    FakeEngineBridge& operator=(const FakeEngineBridge&) = delete;

    // Becomes the registry's set and get delegate (the get delegate last, which brings the
    // containers waiting for the engine up to date) and the target of the pushes; the registry
    // is held weakly.
    void attach(const std::shared_ptr<ParamValueServer>& registry);
    // Stops being the delegate of the registry it was attached to (where it still is) and
    // forgets the registry.
    void detach();
    // A value from the engine, through the attached registry's setter of the value's type, on
    // the caller's thread: the registry's status; noReceiver when detached, outOfRange for an
    // integer beyond 32 bits.
    int64_t push(const std::string& groupID, const std::string& paramID, const ParamValue& value,
                 bool onDevice = true);
    // The same on the bridge's worker thread, in the order pushed; the future holds the status.
    std::future<int64_t> pushFromWorker(const std::string& groupID, const std::string& paramID,
                                        const ParamValue& value, bool onDevice = true);
    // The worker thread's ID (the worker starts on first use).
    std::thread::id workerThread();

    struct Call {
        std::string operation;
        std::string groupID;
        std::string paramID;
        PlatformValue value;
        bool onDevice = false;
        std::thread::id thread;
    };
    using WriteHook = std::function<void(const Call&)>;

    void setStatus(int64_t status);
    // The status of the writes of one pair: of every one (call 0) or only of its nth (1 is the
    // first since the bridge was made or cleared). The nth-call script wins over the pair's, the
    // pair's over the bridge's.
    void setStatus(const std::string& groupID, const std::string& paramID, int64_t status,
                   int64_t call = 0);

    // Holds one write inside the bridge, after it is recorded, until released. Any thread.
    class Gate {
    public:
        // Waits (real time, at most `limit`) until the held write has arrived.
        bool waitUntilReached(std::chrono::milliseconds limit = std::chrono::seconds(10));
        bool reached() const;
        void release();

    private:
        friend class FakeEngineBridge;
        // The writer's side: waits for the release (at most a minute, so a test that forgets
        // it fails instead of hanging).
        void pass();
        mutable std::mutex mutex_;
        std::condition_variable changed_;
        bool reached_ = false;
        bool released_ = false;
    };
    // Holds the nth write of a pair (1 is the first since the bridge was made or cleared).
    std::shared_ptr<Gate> holdWrite(const std::string& groupID, const std::string& paramID,
                                    int64_t call = 1);
    // The answer of every read without an answer of its own.
    void setReadAnswer(PlatformValue answer);
    // The answer of the reads of one pair; a null value takes the answer away again.
    void setReadAnswer(const std::string& groupID, const std::string& paramID,
                       PlatformValue answer);
    void setWriteHook(WriteHook hook);

    std::vector<Call> calls() const;
    // The writes only (operations beginning with "set"), in order.
    std::vector<Call> writes() const;
    // Forgets the calls and restarts the count of each pair's writes (scripts and gates stay).
    void clear();

    int64_t setBoolValue(bool value, const std::string& groupID, const std::string& paramID,
                         bool onDevice) override;
    int64_t setIntegerValue(int32_t value, const std::string& groupID, const std::string& paramID,
                            bool onDevice) override;
    int64_t setFloatValue(float value, const std::string& groupID, const std::string& paramID,
                          bool onDevice) override;
    int64_t setStringValue(const std::string& value, const std::string& groupID,
                           const std::string& paramID, bool onDevice) override;
    int64_t setStringArrayValue(const PlatformValue::Array& value, const std::string& groupID,
                                const std::string& paramID, bool onDevice) override;
    int64_t setDictionaryValue(const PlatformValue::Dictionary& value, const std::string& groupID,
                               const std::string& paramID, bool onDevice) override;

    std::optional<bool> getBoolValueForGroupID(const std::string& groupID,
                                               const std::string& paramID) override;
    std::optional<int32_t> getIntegerValueForGroupID(const std::string& groupID,
                                                     const std::string& paramID) override;
    std::optional<std::vector<int32_t>> getIntArrayValueForGroupID(
        const std::string& groupID, const std::string& paramID) override;
    std::optional<float> getFloatValueForGroupID(const std::string& groupID,
                                                 const std::string& paramID) override;
    std::optional<std::string> getStringValueForGroupID(const std::string& groupID,
                                                        const std::string& paramID) override;
    std::optional<std::vector<std::string>> getStringArrayValueForGroupID(
        const std::string& groupID, const std::string& paramID) override;
    std::optional<PlatformValue::Dictionary> getDictionaryValueForGroupID(
        const std::string& groupID, const std::string& paramID) override;

private:
    int64_t record(const char* operation, PlatformValue value, const std::string& groupID,
                   const std::string& paramID, bool onDevice);
    PlatformValue answer(const char* operation, const std::string& groupID,
                         const std::string& paramID);

    zq::dispatch::SerialQueue& worker();

    mutable std::mutex mutex_;
    std::weak_ptr<ParamValueServer> registry_;
    std::unique_ptr<zq::dispatch::SerialQueue> worker_;
    int64_t status_ = 0;
    PlatformValue answer_;
    std::map<std::pair<std::string, std::string>, PlatformValue> answers_;
    WriteHook hook_;
    std::vector<Call> calls_;
    using Pair = std::pair<std::string, std::string>;
    std::map<Pair, int64_t> writeCounts_;
    std::map<std::pair<Pair, int64_t>, int64_t> statuses_;
    std::map<std::pair<Pair, int64_t>, std::shared_ptr<Gate>> gates_;
};
