#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ParamValueInterposer.h"

// The tests' one stand-in for the engine bridge: a set and a get delegate that record every
// message they receive, with the calling thread, and answer scripted values. Writes answer one
// scripted status. A read answers the value scripted for its (group ID, parameter ID) pair, else
// the default answer, converted to the read's type; none when that value is null or of another
// kind. A hook, when given, runs inside every write after it is recorded and before it answers,
// so a test can hold a write open or watch what runs meanwhile.
class FakeEngineBridge : public ParamValueSetInterposerDelegate,
                         public ParamValueGetInterposerDelegate {
public:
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
    // The answer of every read without an answer of its own.
    void setReadAnswer(PlatformValue answer);
    // The answer of the reads of one pair; a null value takes the answer away again.
    void setReadAnswer(const std::string& groupID, const std::string& paramID,
                       PlatformValue answer);
    void setWriteHook(WriteHook hook);

    std::vector<Call> calls() const;
    // The writes only (operations beginning with "set"), in order.
    std::vector<Call> writes() const;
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

    mutable std::mutex mutex_;
    int64_t status_ = 0;
    PlatformValue answer_;
    std::map<std::pair<std::string, std::string>, PlatformValue> answers_;
    WriteHook hook_;
    std::vector<Call> calls_;
};
