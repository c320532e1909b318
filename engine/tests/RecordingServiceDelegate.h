/*
 * Turns every callback of the editor service's delegate interface shown here into one uniform text
 * record, so a test can compare what arrived and in which order. The overrides format their
 * arguments and hand them to a single private function, which stores the record under the mutex
 * and wakes waiters. The test side waits for a number of records and then reads a copy.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EditorServiceDelegate.h"
#include "ZqString.h"
#include "ZqVariant.h"

// An edit buffer's stand-in that records every device change the editor service hands on: the
// operation, its arguments as text, the value's variant type and the thread.
class RecordingServiceDelegate : public EditorServiceDelegate {
public:
    struct Call {
        std::string operation;
        std::string arguments;
        int valueType = -1;  // ZqVariantType of the value, -1 without one
        std::thread::id thread;
    };

    void devicePresetChanged(int32_t presetIndex, bool saved) override {
        record("devicePresetChanged", std::to_string(presetIndex) + "," + (saved ? "true" : "false"),
               nullptr);
    }
    void assetChanged(const char* asset, const char* block) override {
        record("assetChanged", std::string(asset) + "," + block, nullptr);
    }
    // The value's text follows an equals sign: param "a", block "b" and a value reading 5 are kept
    // as "a,b=5".
    void paramChanged(const char* param, const char* block, const ZqVariant* value) override {
        record("paramChanged", std::string(param) + "," + block, value);
    }
    void globalParamChanged(uint32_t globalIndex, const ZqVariant* value) override {
        record("globalParamChanged", std::to_string(globalIndex), value);
    }
    void systemSettingChanged(uint32_t settingIndex, const ZqVariant* value) override {
        record("systemSettingChanged", std::to_string(settingIndex), value);
    }

    std::vector<Call> calls() {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }
    // Counts from construction on, as nothing here removes records, so count must include earlier
    // calls. False means the limit passed first.
    bool waitForCalls(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return calls_.size() >= count; });
    }

private:
    void record(const char* operation, std::string arguments, const ZqVariant* value) {
        // Built before the lock is taken, and on the calling thread, whose id it has to carry.
        Call call{operation, std::move(arguments), -1, std::this_thread::get_id()};
        // A null value adds no equals sign and leaves the type at -1.
        if (value != nullptr) {
            call.arguments += "=" + std::string(ZqString(*value, false).text());
            call.valueType = static_cast<int>(value->type());
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            calls_.push_back(std::move(call));
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
};
