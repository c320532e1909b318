/*
 * Lets a test put the steps engine into a chosen state and read its run fields, and builds the
 * devices and steps text such a test feeds it. The setters write under the engine's device list
 * mutex. The device getters read the published snapshot, whereas the run getters read the members
 * directly and take no lock, so they suit moments when no queued job is changing the run. For that
 * reason the wait for queued events is made public as well.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "StepsUpdateEngine.h"

namespace zqtest {

// Helpers of the steps engine's run tests.
inline std::string str(const ZqString& value) { return std::string(value.text(), value.length()); }

inline std::vector<std::string> strs(const std::vector<ZqString>& values) {
    std::vector<std::string> out;
    for (const ZqString& value : values) {
        out.push_back(str(value));
    }
    return out;
}

// Opens the run state to the tests.
class RunEngine : public StepsUpdateEngine {
public:
    using StepsUpdateEngine::StepsUpdateEngine;
    using StepsUpdateEngine::waitForQueuedEvents;
    // Publishes while the mutex is still held, because current() and list() read the snapshot:
    // without the publish they would go on showing the former device.
    void setCurrent(const DeviceEntity& device) {
        std::lock_guard<ZqMutex> guard(deviceListMutex_);
        currentDevice_ = device;
        publish();
    }
    void setUsbTarget(bool usb) {
        std::lock_guard<ZqMutex> guard(deviceListMutex_);
        usbFirmwareTargetSelected_ = usb;
    }
    void setOverride(const char* text) {
        std::lock_guard<ZqMutex> guard(deviceListMutex_);
        enginePostActionOverride_ = text;
    }
    DeviceEntity current() { return snapshot()->currentDevice; }
    std::vector<DeviceEntity> list() { return snapshot()->deviceList; }
    uint32_t stepIndex() const { return currentStepIndex_; }
    std::string signal() const { return str(nextStepSignal_); }
    bool active() const { return updateProcessActive_; }
    bool isStopped() const { return stopped_; }
    uint32_t suspension() const { return suspensionState_; }
    std::string override_() const { return str(enginePostActionOverride_); }
    std::vector<std::string> stepNames() const {
        std::vector<std::string> names;
        for (const UpdateStep& step : steps_) {
            names.push_back(str(step.name));
        }
        return names;
    }
    std::vector<std::string> process() const { return strs(updateProcess_); }
    std::vector<std::string> accessoryProcess() const { return strs(accessoryUpdateProcess_); }
    std::string offlineSteps() const { return str(offlineStepsPath_); }
    std::string offlineImage() const { return str(offlineImagePath_); }
    // Every run field is back at its idle value.
    bool runCleared() const {
        return !updateProcessActive_ && steps_.empty() && updateProcess_.empty() &&
               accessoryUpdateProcess_.empty() && currentStepIndex_ == 0 &&
               nextStepSignal_.length() == 0 && suspensionState_ == 0 &&
               enginePostActionOverride_.length() == 0 && offlineStepsPath_.length() == 0 &&
               offlineImagePath_.length() == 0;
    }
};

// Runs each queued job at once on the posting thread.
inline StepsUpdateEngine::EventExecutor inlineExecutor() {
    return [](std::function<void()> job) { job(); };
}

// Handle 7 is what a start of this device is expected to carry, unless a test sets another.
inline DeviceEntity device(uint32_t productID, uint32_t state = kAutoDefined) {
    DeviceEntity entity;
    entity.deviceID = productID;
    entity.deviceHandle = 7;
    entity.identificationState = state;
    entity.deviceName = "Dev";
    return entity;
}

// The accessory has no handle of its own (0). It is reached through the host's handle 3, so the
// two numbers tell a test which road a start took.
inline DeviceEntity accessoryOf(uint32_t hostID, uint32_t accessoryID) {
    DeviceEntity entity = device(accessoryID);
    entity.deviceHandle = 0;
    entity.parentID = hostID;
    entity.parentDeviceHandle = 3;
    entity.deviceName = "Acc";
    return entity;
}

// One step named "s" (with the given members) in a one-name process.
inline std::string oneStep(const std::string& members) {
    // The members go in as raw JSON: "nextStepSignal":"w" becomes
    // {"updateData":{"s":{"nextStepSignal":"w"}},"updateProcess":["s"]}. An empty text gives a
    // step without members.
    return R"({"updateData":{"s":{)" + members + R"(}},"updateProcess":["s"]})";
}

}  // namespace zqtest
