#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EngineIntegratorInterface.h"
#include "FakeCalls.h"
#include "IStepsUpdateEngine.h"
#include "ZqString.h"
#include "ZqVariant.h"

// The steps update engine for the bridge's tests: every call is logged as "Name(arg, ...)",
// results and statuses come from a script keyed by operation (default 9, the engine's "not a key
// it handles"), values are neutral unless scripted, and the engine calls the integrator back on
// the calling thread or a new one. Safe from any thread.
class FakeStepsUpdateEngine : public IStepsUpdateEngine {
public:
    explicit FakeStepsUpdateEngine(EngineIntegratorInterface* integrator)
        : integrator_(integrator) {}

    // The key must match the method name exactly: script("setBoolValue", 0) makes later
    // setBoolValue calls return 0. For a getter the same number arrives through its status
    // argument. Scripting a name again replaces the earlier number.
    void script(const std::string& operation, int32_t result) {
        std::lock_guard<std::mutex> guard(mutex_);
        results_[operation] = result;
    }
    // Only the key "getFloatValue" is ever looked up in this map.
    void scriptFloat(const std::string& operation, float value) {
        std::lock_guard<std::mutex> guard(mutex_);
        floats_[operation] = value;
    }
    // The value a read answers; lists are array variants.
    void scriptValue(const std::string& operation, const ZqVariant& value) {
        std::lock_guard<std::mutex> guard(mutex_);
        values_[operation] = value;
    }
    // Returns a copy made under the lock, so a test can walk it while other threads keep logging.
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }
    // The mutex is not held here, so the callback may call back into this engine without
    // deadlocking. The integrator pointer must not be null.
    void callIntegrator(const std::function<void(EngineIntegratorInterface&)>& call,
                        bool onNewThread = false) {
        if (onNewThread) {
            // Joining at once keeps the by-reference captures valid and makes the call synchronous
            // in both modes. The caller must not hold a lock the callback needs, and an exception
            // escaping on the new thread ends the process instead of reaching the test.
            std::thread([&] { call(*integrator_); }).join();
        } else {
            call(*integrator_);
        }
    }

    void addDeviceLibDevices() override { record("addDeviceLibDevices", {}); }
    int32_t refreshUpdateAvailability() override {
        record("refreshUpdateAvailability", {});
        return result("refreshUpdateAvailability");
    }
    void handleDeviceLibNotification(uint32_t deviceID, const ZqString& name,
                                     const ZqVariant& payload) override {
        record("handleDeviceLibNotification",
               {std::to_string(deviceID), text(name), text(ZqString(payload, false))});
    }
    int32_t setBoolValue(const ZqString& group, const ZqString& key, bool value) override {
        record("setBoolValue", {text(group), text(key), value ? "true" : "false"});
        return result("setBoolValue");
    }
    int32_t setFloatValue(const ZqString& group, const ZqString& key, float value) override {
        // std::to_string writes six decimals, so 0.5 is logged as "0.500000".
        record("setFloatValue", {text(group), text(key), std::to_string(value)});
        return result("setFloatValue");
    }
    int32_t setIntegerValue(const ZqString& group, const ZqString& key, int32_t value) override {
        record("setIntegerValue", {text(group), text(key), std::to_string(value)});
        return result("setIntegerValue");
    }
    int32_t setStringValue(const ZqString& group, const ZqString& key,
                           const ZqString& value) override {
        record("setStringValue", {text(group), text(key), text(value)});
        return result("setStringValue");
    }
    int32_t doOfflineFirmwareUpdate(const ZqString& imagePath,
                                    const ZqString& stepsPath) override {
        record("doOfflineFirmwareUpdate", {text(imagePath), text(stepsPath)});
        return result("doOfflineFirmwareUpdate");
    }
    int32_t setDeviceEntity(int64_t index, uint32_t currentProductID, uint32_t newProductID,
                            const ZqString& friendlyName) override {
        record("setDeviceEntity", {std::to_string(index), std::to_string(currentProductID),
                                   std::to_string(newProductID), text(friendlyName)});
        return result("setDeviceEntity");
    }
    bool getBoolValue(const ZqString& group, const ZqString& key, int32_t& status) override {
        return read("getBoolValue", group, key, status).toBool();
    }
    int32_t getIntegerValue(const ZqString& group, const ZqString& key,
                            int32_t& status) override {
        const ZqVariant value = read("getIntegerValue", group, key, status);
        // A pointer variant answers -1 without being converted.
        return value.type() == kVarPointer ? -1 : value.toInt32();
    }
    float getFloatValue(const ZqString& group, const ZqString& key, int32_t& status) override {
        // Called for the log entry and the status; the returned variant is dropped because floats
        // have their own map. It has released the mutex by the time the next line locks it.
        read("getFloatValue", group, key, status);
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = floats_.find("getFloatValue");
        return found == floats_.end() ? -1.0f : found->second;
    }
    ZqString getStringValue(const ZqString& group, const ZqString& key,
                            int32_t& status) override {
        return ZqString(read("getStringValue", group, key, status), false);
    }
    std::vector<ZqString> getStringArrayValue(const ZqString& group, const ZqString& key,
                                              int32_t& status) override {
        ZqVariant value = read("getStringArrayValue", group, key, status);
        std::vector<ZqString> list;
        // The type test sits in the loop condition, so a value that is not an array gives an empty
        // list.
        for (uint32_t index = 0; value.type() == kVarArray && index < value.count(); ++index) {
            list.emplace_back(value[index], false);
        }
        return list;
    }
    std::vector<int32_t> getIntArrayValue(const ZqString& group, const ZqString& key,
                                          int32_t& status) override {
        ZqVariant value = read("getIntArrayValue", group, key, status);
        std::vector<int32_t> list;
        for (uint32_t index = 0; value.type() == kVarArray && index < value.count(); ++index) {
            list.push_back(value[index].toInt32());
        }
        return list;
    }

private:
    static std::string text(const ZqString& value) {
        // An empty value is replaced by "" so that text() is not consulted for it. Passing the
        // length keeps any embedded null characters.
        return std::string(value.length() == 0 ? "" : value.text(), value.length());
    }
    void record(const char* name, std::initializer_list<std::string> args) {
        // Formatting happens before locking, so the mutex covers only the append.
        std::string call = fakecalls::format(name, args);
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.push_back(std::move(call));
    }
    int32_t result(const std::string& name) const {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = results_.find(name);
        return found == results_.end() ? 9 : found->second;
    }
    // Group and key are logged but play no part in the lookup: getBoolValue for two different keys
    // gives the same scripted answer.
    ZqVariant read(const char* name, const ZqString& group, const ZqString& key,
                   int32_t& status) {
        // record() and result() each lock the non-recursive mutex, so both must finish before the
        // guard below is taken.
        record(name, {text(group), text(key)});
        status = result(name);
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = values_.find(name);
        return found == values_.end() ? ZqVariant() : found->second;
    }

    // Not owned; it must outlive any callIntegrator() call.
    EngineIntegratorInterface* integrator_;
    // Mutable so that the const members calls() and result() can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, int32_t> results_;
    std::map<std::string, ZqVariant> values_;
    std::map<std::string, float> floats_;
    // Kept in the order calls were recorded and never cleared, so entries accumulate for the life
    // of the object.
    std::vector<std::string> calls_;
};
