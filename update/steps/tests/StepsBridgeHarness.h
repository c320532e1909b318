#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "IStepsCloudClient.h"
#include "IZqDeviceLib.h"
#include "IZqDeviceLibNotificationDelegate.h"
#include "RecordingIntegrator.h"
#include "RunEngine.h"
#include "ZqThreadPool.h"
#include "ZqVariant.h"

namespace zqtest {

// Plays the engine bridge's part around the steps update engine: the integrator that records
// every push, and the device library's notification delegate. Switched on, it creates the engine
// over the real device library, lists the devices and selects the vezurozer; while the engine
// exists it hands over every device notification, and switched off it stops handing them over
// before it deletes the engine. The test's own thread is the user: it waits for the pages and
// answers them through answer(), never from inside a push.
class StepsBridgeHarness : public RecordingIntegrator, public IZqDeviceLibNotificationDelegate {
public:
    // A device notification as it passed: the device, the name, and the registry's ID of the
    // posting thread (0 for a thread the registry did not start).
    struct Notice {
        uint32_t device = 0;
        std::string name;
        uint32_t poolThread = 0;
    };

    static constexpr const char* kState = "stepsSystemState";
    static constexpr const char* kResponse = "engineUpdateProcessClientResponse";

    StepsBridgeHarness(IStepsCloudClient& cloud, std::string resourceFolder)
        : cloud_(cloud), resourceFolder_(std::move(resourceFolder)) {
        onPush = [this](const Push&) {
            std::lock_guard<std::mutex> guard(waitMutex_);
            changed_.notify_all();
        };
    }
    ~StepsBridgeHarness() override { switchOff(); }

    void attach(IZqDeviceLib& lib) { lib_ = &lib; }

    // "stepsUpdaterSystemActive" true: a new engine lists the device library's devices and
    // takes the vezurozer as its target. The selection's status.
    int32_t switchOn() {
        auto engine = std::make_unique<RunEngine>(this, &cloud_, lib_, resourceFolder_.c_str());
        RunEngine* created = engine.get();
        {
            std::lock_guard<std::mutex> guard(engineMutex_);
            engine_ = std::move(engine);
        }
        created->addDeviceLibDevices();
        return selectVezurozer();
    }
    // "stepsUpdaterSystemActive" false: no notification reaches the engine any more, then it goes.
    void switchOff() {
        std::unique_ptr<RunEngine> engine;
        {
            std::lock_guard<std::mutex> guard(engineMutex_);
            engine = std::move(engine_);
        }
        engine.reset();
    }
    RunEngine& engine() { return *engine_; }

    // The vezurozer's entry of the engine's list (the first of the four models).
    std::optional<DeviceEntity> vezurozerEntry() {
        for (const DeviceEntity& entry : engine_->list()) {
            if ((entry.deviceID & ~3u) == 0x240000u) {
                return entry;
            }
        }
        return std::nullopt;
    }
    // Selects the vezurozer by its index in the engine's list; 3 when it is not listed.
    int32_t selectVezurozer() {
        const std::vector<DeviceEntity> list = engine_->list();
        for (size_t index = 0; index < list.size(); ++index) {
            if ((list[index].deviceID & ~3u) == 0x240000u) {
                return engine_->setIntegerValue(kState, "currentDeviceIndex",
                                                static_cast<int32_t>(index));
            }
        }
        return 3;
    }
    // The user asks for the update, and answers a page.
    int32_t updateDeviceFirmware() {
        return engine_->setStringValue(kState, "updateDeviceFirmware", "");
    }
    int32_t answer(const std::string& response) {
        return engine_->setStringValue(
            kResponse, ("engineUpdateProcessClientResponse_" + response).c_str(), "");
    }

    // Waits (real time, bounded) until the parameter has been pushed count times.
    bool waitForPush(const std::string& param, size_t count = 1) {
        return waitUntil([&] { return pushesOf(param).size() >= count; });
    }
    // Waits until the notification has passed count times.
    bool waitForNotice(const std::string& name, size_t count = 1) {
        return waitUntil([&] { return noticeCount(name) >= count; });
    }
    std::vector<Notice> notices() const {
        std::lock_guard<std::mutex> guard(waitMutex_);
        return notices_;
    }
    size_t noticeCount(const std::string& name) const {
        size_t count = 0;
        for (const Notice& notice : notices()) {
            count += notice.name == name ? 1 : 0;
        }
        return count;
    }

    // Waits (real time, bounded) until the condition holds; every push and notification wakes
    // the wait, and a short slice covers a wake-up that came while the condition was read.
    // What happened, for a failure's message: the notifications in order, then the engine's
    // log texts in order.
    std::string trace() const {
        std::string out = "\nnotifications:";
        std::string last;
        for (const Notice& notice : notices()) {
            const std::string entry = notice.name + "(" + std::to_string(notice.device) + ")";
            if (entry != last) {
                out += " " + entry;  // repeats (the progress reports) shown once
            }
            last = entry;
        }
        out += "\nengine log:";
        for (const std::string& text : reports()) {
            out += "\n  " + text;
        }
        return out;
    }

    template <typename Condition>
    bool waitUntil(Condition condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::unique_lock<std::mutex> lock(waitMutex_);
            changed_.wait_for(lock, std::chrono::milliseconds(5));
        }
        return true;
    }

    void HandleDeviceLibNotification(uint32_t deviceId, const ZqString& name, ZqVariant* payload,
                                     void*) override {
        {
            std::lock_guard<std::mutex> guard(engineMutex_);
            if (engine_) {
                engine_->handleDeviceLibNotification(deviceId, name,
                                                     payload ? *payload : ZqVariant());
            }
        }
        // Recorded once handed over: a test that has seen it and waits for the engine's queue
        // waits for its job too.
        std::lock_guard<std::mutex> guard(waitMutex_);
        notices_.push_back({deviceId, name.text(), ZqThreadPool::instance()->currentThreadId()});
        changed_.notify_all();
    }

private:
    IStepsCloudClient& cloud_;
    std::string resourceFolder_;
    IZqDeviceLib* lib_ = nullptr;

    // Guards the engine pointer against the posting threads; the user's thread alone creates and
    // deletes the engine and calls into it.
    std::mutex engineMutex_;
    std::unique_ptr<RunEngine> engine_;

    mutable std::mutex waitMutex_;
    std::condition_variable changed_;
    std::vector<Notice> notices_;
};

}  // namespace zqtest
