#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IZqDeviceLib.h"
#include "ZqBuffer.h"
#include "ZqDeviceConstants.h"
#include "IZqDeviceLibNotificationDelegate.h"
#include "ZqString.h"
#include "ZqVariant.h"

namespace zqtest {

// A device library for the tests of its users: device IDs (listed in ascending order, as the real
// library lists them) with information and component dictionaries and two message ports per
// handle, a record of update starts and of ApplyToDevices calls with scripted results, a log of
// the open and close calls, OpenDevice posting "ActiveDevice" on the caller's thread as the real
// library does, notifications posted on the calling thread or a new one, and one fixed code for
// everything else. Safe from any thread.
class FakeDeviceLib : public IZqDeviceLib {
public:
    struct UpdateStart {
        uint32_t id;
        uint64_t imageSize;
        uint32_t option;
    };
    struct Apply {
        uint32_t id;
        void* argument;
    };

    int32_t otherCode = 0;
    int32_t startUpdateResult = 0;
    int32_t applyResult = 0;
    // Scripted answers of OpenDevice and CloseDevice; an open that succeeds posts "ActiveDevice".
    int32_t openResult = 0;
    int32_t closeResult = 0;

    // Lists a device with its information, components and the two ports (editor, librarian)
    // that GetDeviceMsgPort hands on (kinds 2 and 3).
    void setDevice(uint32_t id, const ZqVariant& info, const ZqVariant& components = ZqVariant(),
                   IDevicePort* editorPort = nullptr, IDevicePort* librarianPort = nullptr) {
        std::lock_guard<std::mutex> guard(mutex_);
        devices_[id] = Device{info, components, editorPort, librarianPort, {}};
    }
    // Component lists that a listed device's next GetDeviceComponentInfo calls answer, one a
    // call in order; the last one stays the device's components.
    void setComponentAnswers(uint32_t id, std::deque<ZqVariant> answers) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (auto found = devices_.find(id); found != devices_.end()) {
            found->second.componentAnswers = std::move(answers);
        }
    }
    void removeDevice(uint32_t id) {
        std::lock_guard<std::mutex> guard(mutex_);
        devices_.erase(id);
    }
    // The open and close calls in order: "OpenDevice 3", "CloseDevice 3", "CloseAllDevices",
    // "Initialize", "Terminate".
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }
    std::vector<UpdateStart> updateStarts() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return starts_;
    }
    std::vector<Apply> applies() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return applies_;
    }
    // Calls the delegate with a notification, on this thread or on a new thread joined here.
    void post(uint32_t id, const char* name, ZqVariant payload, bool onNewThread = false) {
        IZqDeviceLibNotificationDelegate* delegate;
        void* context;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            delegate = delegate_;
            context = context_;
        }
        if (!delegate) {
            return;
        }
        auto deliver = [&] {
            delegate->HandleDeviceLibNotification(id, ZqString(name), &payload, context);
        };
        if (onNewThread) {
            std::thread(deliver).join();
        } else {
            deliver();
        }
    }

    int32_t Initialize(void*, ZqDeviceFilter, bool) override {
        log("Initialize");
        return otherCode;
    }
    int32_t Terminate() override {
        log("Terminate");
        return otherCode;
    }
    void SetNotificationDelegate(IZqDeviceLibNotificationDelegate* delegate, void* context) override {
        std::lock_guard<std::mutex> guard(mutex_);
        delegate_ = delegate;
        context_ = context;
    }
    int32_t SuspendDeviceDetection() override { return otherCode; }
    int32_t ResumeDeviceDetection() override { return otherCode; }
    int32_t GetDeviceIDs(ZqArray<unsigned int>& ids) override {
        std::lock_guard<std::mutex> guard(mutex_);
        ids.removeAll();
        for (const auto& [id, device] : devices_) {
            ids.append(id);
        }
        return 0;
    }
    bool IsDeviceIDListed(uint32_t id) override {
        std::lock_guard<std::mutex> guard(mutex_);
        return devices_.count(id) != 0;
    }
    bool DeviceSupportsComponentUpdates(uint32_t) override { return false; }
    uint32_t GetDeviceState(uint32_t) override { return 0; }
    // An unknown device answers an empty dictionary, as a vanished device does.
    int32_t GetDeviceInfo(uint32_t id, ZqVariant& out) override {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = devices_.find(id);
        out = found == devices_.end() ? ZqVariant(kVarDictionary) : found->second.info;
        return found == devices_.end() ? -9002 : 0;
    }
    int32_t GetDeviceComponentInfo(uint32_t id, ZqVariant& out) override {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = devices_.find(id);
        if (found != devices_.end() && !found->second.componentAnswers.empty()) {
            found->second.components = found->second.componentAnswers.front();
            found->second.componentAnswers.pop_front();
        }
        out = found == devices_.end() ? ZqVariant() : found->second.components;
        return found == devices_.end() ? -9002 : 0;
    }
    int32_t GetDeviceDriverInfo(uint32_t, ZqVariant&) override { return otherCode; }
    bool IsDeviceReady(uint32_t id) override { return IsDeviceIDListed(id); }
    bool IsDeviceOpen(uint32_t) override { return false; }
    int32_t OpenDevice(uint32_t id) override {
        log("OpenDevice " + std::to_string(id));
        int32_t result;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            result = devices_.count(id) != 0 ? openResult : -9001;
        }
        if (result >= 0) {
            post(id, kActiveDevice, ZqVariant());
        }
        return result;
    }
    int32_t CloseDevice(uint32_t id) override {
        log("CloseDevice " + std::to_string(id));
        return closeResult;
    }
    int32_t CloseAllDevices() override {
        log("CloseAllDevices");
        return otherCode;
    }
    IDevicePort* GetDeviceMsgPort(uint32_t id, uint32_t mode) override {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = devices_.find(id);
        if (found == devices_.end()) {
            return nullptr;
        }
        return mode == 2 ? found->second.editorPort
                         : mode == 3 ? found->second.librarianPort : nullptr;
    }
    int32_t DeviceExtension(uint32_t, void*) override { return otherCode; }
    int32_t StartDeviceUpdate(uint32_t id, const ZqBuffer& image, void*, void*,
                              uint32_t option) override {
        uint64_t size = image.length();
        std::lock_guard<std::mutex> guard(mutex_);
        starts_.push_back(UpdateStart{id, size, option});
        return startUpdateResult;
    }
    int32_t CancelDeviceUpdate(uint32_t) override { return otherCode; }
    int32_t ApplyToDevices(uint32_t id, void* argument) override {
        std::lock_guard<std::mutex> guard(mutex_);
        applies_.push_back(Apply{id, argument});
        return applyResult;
    }
    int32_t PlatformOption() override { return otherCode; }
    bool IsRavoltDevice(uint32_t) override { return false; }
    bool IsRavolt75Device(uint32_t) override { return false; }
    bool IsRavolt150Device(uint32_t) override { return false; }
    bool IsRavoltFX100Device(uint32_t) override { return false; }
    bool IsRavoltTTDevice(uint32_t) override { return false; }
    bool IsRavolt30Device(uint32_t) override { return false; }
    bool IsGaldrunDevice(uint32_t) override { return false; }
    bool IsGaldrunFXDevice(uint32_t) override { return false; }
    bool IsGaldrun1500Device(uint32_t) override { return false; }
    uint32_t GetDeviceAuxFlag(uint32_t) override { return 0; }

private:
    struct Device {
        ZqVariant info;
        ZqVariant components;
        IDevicePort* editorPort;
        IDevicePort* librarianPort;
        std::deque<ZqVariant> componentAnswers;
    };
    void log(std::string call) {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    std::map<uint32_t, Device> devices_;
    std::vector<std::string> calls_;
    std::vector<UpdateStart> starts_;
    std::vector<Apply> applies_;
    IZqDeviceLibNotificationDelegate* delegate_ = nullptr;
    void* context_ = nullptr;
};

}  // namespace zqtest
