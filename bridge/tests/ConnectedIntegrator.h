#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "APIV3EngineIntegrator.h"
#include "DeviceSpecificEngineIntegratorUtils.h"
#include "FakeDeviceLib.h"
#include "FakeEditorLibrarian.h"
#include "InertPort.h"
#include "RecordingEventDelegate.h"
#include "ZqVariant.h"

// The engine with a vezurozer's slots behind it: object names and object information answered
// per address (and key), and reads that fail a set number of times (-1: always).
class SlotEngine : public FakeEditorLibrarian {
public:
    void setName(const std::string& url, const std::string& name) {
        std::lock_guard<std::mutex> guard(slotMutex_);
        names_[url] = name;
    }
    void setInfo(const std::string& url, const std::string& key, const ZqVariant& value) {
        std::lock_guard<std::mutex> guard(slotMutex_);
        infos_[url + " " + key] = value;
    }
    void failReads(const std::string& what, int times) {
        std::lock_guard<std::mutex> guard(slotMutex_);
        failures_[what] = times;
    }

    // Runs at the start of every name read.
    void onNameRead(std::function<void()> hook) {
        std::lock_guard<std::mutex> guard(slotMutex_);
        nameHook_ = std::move(hook);
    }

    int32_t GetObjectName(const ZqString& url, ZqString* out) override {
        FakeEditorLibrarian::GetObjectName(url, out);
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> guard(slotMutex_);
            hook = nameHook_;
        }
        if (hook) {
            hook();
        }
        std::lock_guard<std::mutex> guard(slotMutex_);
        if (fails(url.text())) {
            return -8101;
        }
        auto found = names_.find(url.text());
        *out = found != names_.end() ? found->second.c_str() : "";
        return 0;
    }
    int32_t GetObjectInfo(const ZqString& url, const ZqVariant& group, const ZqVariant& key,
                          ZqVariant* out) override {
        FakeEditorLibrarian::GetObjectInfo(url, group, key, out);
        const std::string what = std::string(url.text()) + " " + ZqString(key, false).text();
        std::lock_guard<std::mutex> guard(slotMutex_);
        if (fails(what)) {
            return -8101;
        }
        auto found = infos_.find(what);
        *out = found != infos_.end() ? found->second : ZqVariant();
        return 0;
    }

private:
    bool fails(const std::string& what) {
        auto found = failures_.find(what);
        if (found == failures_.end() || found->second == 0) {
            return false;
        }
        if (found->second > 0) {
            --found->second;
        }
        return true;
    }

    std::mutex slotMutex_;
    std::map<std::string, std::string> names_;
    std::map<std::string, ZqVariant> infos_;
    std::map<std::string, int> failures_;
    std::function<void()> nameHook_;
};

// The family constants with the answers of other families within reach.
struct FamilyAnswers {
    int32_t presetCount = 5;
    int32_t colorCount = 0;
    bool librarianDataDictionary = false;
    bool impulseResponses = false;
    int32_t impulseResponseCount = 0;
    int32_t impulseResponseRetries = 0;
    bool selectsByTransport = true;
    bool cloudFirmwareService = false;
    bool acceptsDevicePresetChange = true;
    bool tunerState = false;
    bool cachedFootswitchState = false;
};

class StubFamily : public DeviceSpecificEngineIntegratorUtils {
public:
    StubFamily(QPAEngineClientBridge* delegate, const FamilyAnswers* answers)
        : DeviceSpecificEngineIntegratorUtils(delegate), answers_(answers) {}

    bool selectsDeviceByTransport() const override { return answers_->selectsByTransport; }
    int32_t devicePresetCount(uint32_t) const override { return answers_->presetCount; }
    int32_t presetColorIndexCount(uint32_t) const override { return answers_->colorCount; }
    bool usesLibrarianDataDictionary() const override { return answers_->librarianDataDictionary; }
    bool supportsImpulseResponseList(uint32_t) const override { return answers_->impulseResponses; }
    int32_t impulseResponseCount(uint32_t) const override { return answers_->impulseResponseCount; }
    int32_t impulseResponseSyncRetryCount() const override {
        return answers_->impulseResponseRetries;
    }
    bool cloudFirmwareServiceEnabled() const override { return answers_->cloudFirmwareService; }
    bool hasTunerState(uint32_t) const override { return answers_->tunerState; }
    bool usesCachedFootswitchState(uint32_t) const override {
        return answers_->cachedFootswitchState;
    }
    bool acceptsDevicePresetChange() const override { return answers_->acceptsDevicePresetChange; }

private:
    const FamilyAnswers* answers_;
};

// The recording delegate with a look at the integrator when a string value arrives.
class ProbingDelegate : public RecordingEventDelegate {
public:
    int64_t setStringValue(const std::string& groupID, const std::string& paramID,
                           const std::string& value, bool onDevice) override {
        if (probe) {
            probe(paramID);
        }
        return RecordingEventDelegate::setStringValue(groupID, paramID, value, onDevice);
    }
    // Set before any push may arrive.
    std::function<void(const std::string& paramID)> probe;
};

// The device library with the answer to whether a device is open within reach (the fake's own
// is always no): a device that stays plugged after its connection failed.
class PluggedDeviceLib : public zqtest::FakeDeviceLib {
public:
    bool IsDeviceOpen(uint32_t) override { return deviceOpen.load(); }
    std::atomic<bool> deviceOpen{false};
};

// The vezurozer these tests connect to (device 1, over the platform MIDI transport).
inline ZqVariant connectedDeviceInfo() {
    ZqVariant info(kVarDictionary);
    info["DeviceMidiId"] = uint32_t{0x240002};
    info["TransportType"] = uint32_t{5};
    info["DeviceOfficialName"] = "Qor 30Zr Wireless";
    info["DeviceFirmwareVersion"] = uint32_t{0x01030100};
    return info;
}

// The engine of a connected vezurozer whose slots are named "Slot 0" to "Slot 4" and whose
// edit buffer holds the preset "Edited".
inline void scriptConnectedEngine(SlotEngine& engine) {
    for (int slot = 0; slot < 5; ++slot) {
        engine.setName("zqdevice://0x00240002:/preset/0/" + std::to_string(slot),
                       "Slot " + std::to_string(slot));
    }
    engine.script("IsConnected", 1);
    engine.script("GetPresetProperty", 0);
    engine.scriptOut("GetPresetProperty", ZqVariant("Edited"));
}

// The pushes as "group/param=value", with " (device)" when onDevice is set, in order.
inline std::vector<std::string> pushedValues(const RecordingEventDelegate& delegate) {
    std::vector<std::string> out;
    for (const auto& push : delegate.pushes()) {
        out.push_back(push.groupID + "/" + push.paramID + "=" + push.value +
                      (push.onDevice ? " (device)" : ""));
    }
    return out;
}

// The calls that begin with the prefix, in order.
inline std::vector<std::string> callsStartingWith(const std::vector<std::string>& calls,
                                                  const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& call : calls) {
        if (call.rfind(prefix, 0) == 0) {
            out.push_back(call);
        }
    }
    return out;
}

// An integrator started with one vezurozer (device 1, 0x240002, "Qor 30Zr Wireless") and
// connected to it online; the pushes and engine calls of getting there are cleared.
class ConnectedIntegratorTest : public ::testing::Test {
protected:
    static constexpr const char* kSlot2 = "zqdevice://0x00240002:/preset/0/2";

    ConnectedIntegratorTest() {
        services.engine = [this] { return &engine; };
        services.createDeviceLib = [this]() -> IZqDeviceLib* { return &lib; };
        services.deviceLib = [this]() -> IZqDeviceLib* { return &lib; };
        services.utilities = [this](QPAEngineClientBridge* eventDelegate) {
            return std::make_shared<StubFamily>(eventDelegate, &family);
        };
        lib.setDevice(1, connectedDeviceInfo(), ZqVariant(), &editorPort, &librarianPort);
        scriptConnectedEngine(engine);
        startConnected();
    }

    // Makes the integrator (again) from the services, starts it and connects it.
    void startConnected() {
        integrator.reset();
        integrator = std::make_unique<APIV3EngineIntegrator>(&delegate, services);
        integrator->integrate("/res", "", "1.0");
        integrator->start();
        integrator->connectEngineInterfaceToActiveDevice();
        delegate.clear();
        engine.clearCalls();
    }

    static std::string slotURL(int slot) {
        return "zqdevice://0x00240002:/preset/0/" + std::to_string(slot);
    }
    std::vector<std::string> pushed() const { return pushedValues(delegate); }
    std::vector<std::string> engineCalls(const std::string& prefix) const {
        return callsStartingWith(engine.calls(), prefix);
    }
    void notify(const char* name, const ZqVariant& payload = ZqVariant(kVarDictionary)) {
        engine.notify(name, payload);
    }

    FamilyAnswers family;
    SlotEngine engine;
    PluggedDeviceLib lib;
    ProbingDelegate delegate;
    InertPort editorPort;
    InertPort librarianPort;
    BridgeServices services;
    std::unique_ptr<APIV3EngineIntegrator> integrator;
};
