#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "APIV3EngineIntegrator.h"
#include "ConnectedIntegrator.h"
#include "FakeCloudAssetManager.h"
#include "FakeStepsUpdateEngine.h"
#include "ZqVariant.h"

// The engine of a vezurozer's slots with answers per request besides: a read answers the result and
// value given for its key
// ("GetPresetProperty name", "GetParamValue QorSystemParamWirelessMode", "GetGroupParamValue
// global tempo", "GetParamModel 7"), and -3 with no value for a key without one. The last value
// written to each engine parameter is kept, and a hook may answer every parameter read instead.
class ReadingEngine : public SlotEngine {
public:
    void answer(const std::string& key, int32_t result, const ZqVariant& value = ZqVariant()) {
        std::lock_guard<std::mutex> guard(answerMutex_);
        answers_[key] = Answer{result, value};
    }
    void onParamRead(std::function<ZqVariant(const std::string& key)> hook) {
        std::lock_guard<std::mutex> guard(answerMutex_);
        paramHook_ = std::move(hook);
    }
    // Raises the engine's disconnect notification when told to disconnect, on a thread other
    // than the caller's, as the engine does.
    bool notifyOnDisconnect = false;

    // The last value written to an engine parameter; null when none was.
    ZqVariant written(const std::string& key) {
        std::lock_guard<std::mutex> guard(answerMutex_);
        auto found = written_.find(key);
        return found == written_.end() ? ZqVariant() : found->second;
    }

    using FakeEditorLibrarian::SetParamValue;
    int32_t SetParamValue(const ZqVariant& key, const ZqVariant& value) override {
        FakeEditorLibrarian::SetParamValue(key, value);
        std::lock_guard<std::mutex> guard(answerMutex_);
        written_[text(key)] = value;
        return 0;
    }
    int32_t GetPresetProperty(const ZqVariant& key, ZqVariant* out) override {
        FakeEditorLibrarian::GetPresetProperty(key, out);
        return give("GetPresetProperty " + text(key), *out);
    }
    int32_t GetParamValue(const ZqVariant& key, ZqVariant& out) override {
        FakeEditorLibrarian::GetParamValue(key, out);
        std::function<ZqVariant(const std::string&)> hook;
        {
            std::lock_guard<std::mutex> guard(answerMutex_);
            hook = paramHook_;
        }
        if (hook) {
            out = hook(text(key));
            return 0;
        }
        return give("GetParamValue " + text(key), out);
    }
    int32_t GetGroupParamValue(const ZqString* dev, const ZqVariant& group, const ZqVariant& key,
                               ZqVariant& out) override {
        FakeEditorLibrarian::GetGroupParamValue(dev, group, key, out);
        return give("GetGroupParamValue " + text(group) + " " + text(key), out);
    }
    int32_t GetParamModel(const ZqVariant& model, ZqVariant& out) override {
        FakeEditorLibrarian::GetParamModel(model, out);
        return give("GetParamModel " + text(model), out);
    }
    int32_t DisconnectDevice() override {
        const int32_t result = FakeEditorLibrarian::DisconnectDevice();
        if (notifyOnDisconnect) {
            notify("ZeDor_Disconnect", ZqVariant(kVarDictionary), true);
        }
        return result;
    }

    static std::string text(const ZqVariant& value) {
        const ZqString t(value, false);
        return std::string(t.text(), t.length());
    }

private:
    struct Answer {
        int32_t result;
        ZqVariant value;
    };
    int32_t give(const std::string& key, ZqVariant& out) {
        std::lock_guard<std::mutex> guard(answerMutex_);
        auto found = answers_.find(key);
        if (found == answers_.end()) {
            return kNotSupported;
        }
        out = found->second.value;
        return found->second.result;
    }

    std::mutex answerMutex_;
    std::map<std::string, Answer> answers_;
    std::map<std::string, ZqVariant> written_;
    std::function<ZqVariant(const std::string&)> paramHook_;
};

// An integrator over the reading engine and the family answers, started with one vezurozer
// (device 1, 0x240002, "Qor 30Zr Wireless", on transport 5) and connected to it, and, unless
// asked otherwise, a cloud client; the steps update engine is there to be put in.
class ReadingIntegratorTest : public ::testing::Test {
protected:
    // Status written before each read, so that a read that keeps it shows.
    static constexpr int32_t kKept = 99;

    ReadingIntegratorTest() {
        services.engine = [this] { return &engine; };
        services.createDeviceLib = [this]() -> IZqDeviceLib* { return &lib; };
        services.deviceLib = [this]() -> IZqDeviceLib* { return &lib; };
        services.utilities = [this](QPAEngineClientBridge* eventDelegate) {
            return std::make_shared<StubFamily>(eventDelegate, &family);
        };
        services.cloudAssetManager =
            [this](ICloudAssetManagerNotificationDelegate* notified,
                   EngineIntegratorInterface* owner,
                   const CloudAssetManagerSettings&) -> std::shared_ptr<ICloudAssetManager> {
            if (!withCloud) {
                return nullptr;
            }
            cloud = std::make_shared<FakeCloudAssetManager>(notified, owner);
            return cloud;
        };
        ZqVariant info(kVarDictionary);
        info["DeviceMidiId"] = uint32_t{0x240002};
        info["TransportType"] = uint32_t{5};
        info["DeviceFirmwareVersion"] = uint32_t{0x01030100};
        info["DeviceFirmwareVersionString"] = "1.3.1";
        info["DeviceOfficialName"] = "Qor 30Zr Wireless";
        lib.setDevice(1, info, ZqVariant(), &editorPort, &librarianPort);
    }

    // A new integrator: integrated, started and connected unless without an engine.
    APIV3EngineIntegrator& make(bool integrated = true, bool cloudClient = true) {
        withCloud = cloudClient;
        cloud.reset();
        integrator = std::make_unique<APIV3EngineIntegrator>(&delegate, services);
        if (integrated) {
            integrator->integrate("/res", "", "1.0");
            integrator->start();
            engine.script("ConnectDevice", 0);
            integrator->connectEngineInterfaceToActiveDevice();
        }
        delegate.clear();
        engine.clearCalls();
        return *integrator;
    }
    static std::string slotURL(int slot) {
        return "zqdevice://0x00240002:/preset/0/" + std::to_string(slot);
    }
    // One component of the vezurozer as the device library describes it.
    static ZqVariant component(const char* uniqueID, uint32_t midiID, const char* version,
                               uint32_t versionWord) {
        ZqVariant item(kVarDictionary);
        item["DeviceUniqueIdString"] = uniqueID;
        item["DeviceMidiId"] = midiID;
        item["DeviceFirmwareVersionString"] = version;
        item["DeviceFirmwareVersion"] = versionWord;
        return item;
    }
    // The wireless receiver and the transmitter plugged into it (0x250001, "TX-77", "2.0.4"),
    // receiver first.
    static ZqVariant receiverAndTransmitter(const char* receiverID, uint32_t versionWord) {
        ZqVariant list(kVarArray);
        list.array()->append(component(receiverID, 0x240002, "1.3.1", 0x01030100));
        list.array()->append(component("TX-77", 0x250001, "2.0.4", versionWord));
        return list;
    }
    void setComponents(const ZqVariant& components) {
        ZqVariant info;
        lib.GetDeviceInfo(1, info);
        lib.setDevice(1, info, components, &editorPort, &librarianPort);
    }
    std::shared_ptr<FakeStepsUpdateEngine> addStepsEngine() {
        auto steps = std::make_shared<FakeStepsUpdateEngine>(integrator.get());
        integrator->setStepsUpdateEngine(steps);
        return steps;
    }
    // The engine's calls since the last look, and forgotten.
    std::vector<std::string> takeEngineCalls() {
        std::vector<std::string> calls = engine.calls();
        engine.clearCalls();
        return calls;
    }
    std::vector<std::string> pushed() const {
        std::vector<std::string> out;
        for (const auto& push : delegate.pushes()) {
            out.push_back(push.groupID + "/" + push.paramID + "=" + push.value);
        }
        return out;
    }

    FamilyAnswers family;
    ReadingEngine engine;
    zqtest::FakeDeviceLib lib;
    RecordingEventDelegate delegate;
    InertPort editorPort;
    InertPort librarianPort;
    BridgeServices services;
    bool withCloud = true;
    std::shared_ptr<FakeCloudAssetManager> cloud;
    std::unique_ptr<APIV3EngineIntegrator> integrator;
};
