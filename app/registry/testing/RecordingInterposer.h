/*
 * One object takes both the set and the get side of the parameter interface, so a test can script
 * a status and an answer, run the code under test and then inspect the calls. Writes and reads
 * enter the same log, which lets a test check their order relative to each other. The log only
 * grows, so a test that needs an empty one makes a new object.
 */
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ParamValueInterposer.h"

// A set and get delegate for tests standing where the engine bridge stands: records every write
// (the value as a platform value) and answers every write with one scripted status; every read
// answers the one scripted platform value converted to the read's type, or none when the
// scripted value is null or of another kind.
class RecordingInterposer : public ParamValueSetInterposerDelegate,
                            public ParamValueGetInterposerDelegate {
public:
    // One logged call, either a write or a read; the operation tells them apart.
    struct Call {
        // The name of the interface method that was called, such as "setBoolValue" or
        // "getFloatValueForGroupID".
        std::string operation;
        std::string groupID;
        std::string paramID;
        // What a write carried, wrapped by the setter; left at its default for a read.
        PlatformValue value;
        // The flag as the writer passed it; false for every read, which has no such argument.
        bool onDevice = false;
    };

    // Applies to writes from now on, of every type and pair, until it is set again.
    void setStatus(int64_t status);
    void setReadAnswer(PlatformValue answer);
    // A snapshot in call order; calls made later do not show up in it.
    std::vector<Call> calls() const;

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
    // The common end of all setters: logs the write, then returns the scripted status.
    int64_t record(const char* operation, PlatformValue value, const std::string& groupID,
                   const std::string& paramID, bool onDevice);
    // The common start of all getters: logs the read, then returns the scripted value unconverted.
    PlatformValue answer(const char* operation, const std::string& groupID,
                         const std::string& paramID);

    // Guards the three fields below; mutable so that the const calls() can lock it.
    mutable std::mutex mutex_;
    // Writes answer 0 until a test scripts another status.
    int64_t status_ = 0;
    PlatformValue answer_;
    std::vector<Call> calls_;
};
