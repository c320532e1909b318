/*
 * Stands in for the receiver of the bridge's pushes and keeps them in order of arrival. The typed
 * setters turn their values into text and meet in record, which appends the push and reads the
 * scripted status under one mutex. Pushes may therefore arrive on one thread while a test reads,
 * clears or scripts on another.
 */
#pragma once

#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QPAEngineClientBridge.h"

// The screens' end of the engine-to-screens direction for the bridge's tests: every push is kept
// with its operation, IDs, value as text, onDevice and thread, and answered with a scripted
// status (0 unless set).
class RecordingEventDelegate : public QPAEngineClientBridge {
public:
    struct Push {
        std::string operation;
        std::string groupID;
        std::string paramID;
        std::string value;
        bool onDevice;
        // Taken inside the pushing call, so a test can tell whether a push came on its own thread
        // or on another.
        std::thread::id thread;
    };

    void setStatus(int64_t status) {
        std::lock_guard<std::mutex> guard(mutex_);
        status_ = status;
    }
    // Drops the pushes only; a status set earlier stays in force.
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        pushes_.clear();
    }
    // Hands out a copy, so a test can walk it while further pushes arrive.
    std::vector<Push> pushes() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return pushes_;
    }

    int64_t setFloatValue(const std::string& groupID, const std::string& paramID, float value,
                          bool onDevice) override {
        // A stream writes at most six significant digits and no trailing zeros: 0.5F becomes
        // "0.5", where std::to_string would give "0.500000".
        std::ostringstream text;
        text << value;
        return record("float", groupID, paramID, text.str(), onDevice);
    }
    int64_t setIntegerValue(const std::string& groupID, const std::string& paramID,
                            int32_t value, bool onDevice) override {
        return record("integer", groupID, paramID, std::to_string(value), onDevice);
    }
    int64_t setBoolValue(const std::string& groupID, const std::string& paramID, bool value,
                         bool onDevice) override {
        return record("bool", groupID, paramID, value ? "true" : "false", onDevice);
    }
    int64_t setStringValue(const std::string& groupID, const std::string& paramID,
                           const std::string& value, bool onDevice) override {
        return record("string", groupID, paramID, value, onDevice);
    }
    int64_t setStringArrayValue(const std::string& groupID, const std::string& paramID,
                                const std::vector<std::string>& value, bool onDevice) override {
        std::string text;
        for (const std::string& item : value) {
            // {"a", "b"} becomes "a|b", and an empty list becomes empty text.
            text += (text.empty() ? "" : "|") + item;
        }
        return record("stringArray", groupID, paramID, text, onDevice);
    }

private:
    int64_t record(const char* operation, const std::string& groupID, const std::string& paramID,
                   std::string value, bool onDevice) {
        std::lock_guard<std::mutex> guard(mutex_);
        pushes_.push_back(
            Push{operation, groupID, paramID, std::move(value), onDevice, std::this_thread::get_id()});
        return status_;
    }

    mutable std::mutex mutex_;
    int64_t status_ = 0;
    std::vector<Push> pushes_;
};
