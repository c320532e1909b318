#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DeviceDataContext.h"
#include "EditorFirmwareService.h"
#include "EditorLibrarianPreset.h"
#include "EngineTestWaits.h"
#include "IDevicePort.h"
#include "LibrarianFirmwareService.h"
#include "PresetDeviceData.h"
#include "QorEditorLibUtils.h"
#include "QorSimulator.h"
#include "RecordingObserver.h"
#include "ScopedTimeScale.h"
#include "SymbolTable.h"
#include "TempFolder.h"
#include "VirtualMidiService.h"
#include "ZqBuffer.h"
#include "ZqDeviceLibMode.h"
#include "ZqEngineReach.h"
#include "ZqMIDIDeviceCenter.h"
#include "ZqQorDevice.h"
#include "ZqServiceNotifications.h"
#include "ZqVariant.h"
#include "ZqTime.h"
#include "ZqZeDorNotificationCenter.h"

// A simulated vezurozer found by the device library, opened, and reached through its real
// strict client ports (editor and librarian), with the engine's reach filled with a real
// notification center and the family's utilities. Resources (symbol table, models, default
// presets) are written into a temporary folder; the symbol-table cache lives beside them.
class QorConnection {
public:
    explicit QorConnection(QorSimulator::Model model = QorSimulator::Model::Qor30ZrWireless,
                           const std::vector<QorSimulator::Slot>& slots = {})
        : timeScale_(0.2, 1.0), service_(VirtualMidiService::installNew()) {
        ZqEngineReach::set(&center, &utilities);
        for (const char* name : {kService_HandshakeComplete, kService_Aborting, kService_Closing}) {
            center.addObserver(&observer, name, nullptr);
        }
        sim = QorSimulator::plugWithSlots(service_, model, slots);
        sim->setFirmwareVersionText("1.3.1.0.j");
        sim->writeResourceFolder(folder.path().string());
        ZqMIDIDeviceCenter::SetQorDeviceFactory(&ZqQorDevice::Create);
        devices = std::make_unique<ZqMIDIDeviceCenter>();
        devices->Initialize(nullptr, &vezurozersOnly, true);
        // A bound against hangs only: a loaded machine can be slow.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (deviceId == 0 && std::chrono::steady_clock::now() < deadline) {
            ZqArray<unsigned int> ids(8, 8);
            devices->GetDeviceIDs(ids);
            if (ids.count() != 0 && devices->GetDeviceState(ids[0]) != 0) {
                deviceId = ids[0];
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        EXPECT_NE(deviceId, 0u) << "the simulated vezurozer was not found";
        if (deviceId != 0) {
            EXPECT_EQ(devices->OpenDevice(deviceId), 0);
            editorPort = devices->GetDeviceMsgPort(deviceId, kEditorMode);
            librarianPort = devices->GetDeviceMsgPort(deviceId, kLibrarianMode);
        }
        EXPECT_NE(editorPort, nullptr);
        EXPECT_NE(librarianPort, nullptr);
        // The vezurozer's replies are waited for as long as a user's machine does, here as in
        // the identification above: a wait for a reply ends as the reply comes, and a loaded
        // machine's late reply is no time-out. A test of an unanswered command makes its own
        // wait fail fast (zqtest::ScopedTimeScale with the time scale alone).
    }
    ~QorConnection() {
        devices.reset();
        ZqMIDIDeviceCenter::SetQorDeviceFactory(nullptr);
        sim.reset();
        MidiService::install(nullptr);
        service_.reset();
        ZqEngineReach::set(nullptr, nullptr);
        for (const char* name : {kService_HandshakeComplete, kService_Aborting, kService_Closing}) {
            center.removeObserver(&observer, name, nullptr);
        }
    }
    QorConnection(const QorConnection&) = delete;
    QorConnection& operator=(const QorConnection&) = delete;

    uint32_t midiDeviceId() const { return sim->midiDeviceId(); }
    // Where the services look for the resource table and keep the cache.
    std::string resourceTablePath() const {
        return folder.file(
            utilities.getSymbolTableFileName(midiDeviceId(), sim->editorVersion()).text());
    }
    std::string cacheTablePath() const {
        return folder.file(utilities.getSymbolTableCacheKey(midiDeviceId()).text());
    }
    // A service over this device's editor or librarian port, with the resource table and the
    // cache of this connection; not started.
    std::unique_ptr<EditorFirmwareService> makeEditorService(uint32_t firmware, uint32_t options) {
        return std::make_unique<EditorFirmwareService>(
            ZqString(resourceTablePath().c_str()), ZqString(cacheTablePath().c_str()),
            midiDeviceId(), firmware, options, editorPort);
    }
    std::unique_ptr<LibrarianFirmwareService> makeLibrarianService(uint32_t firmware,
                                                                   uint32_t options) {
        return std::make_unique<LibrarianFirmwareService>(
            ZqString(resourceTablePath().c_str()), ZqString(cacheTablePath().c_str()),
            midiDeviceId(), firmware, options, librarianPort);
    }
    // The device state stream of preset file text over the simulator's symbol table, for the
    // given device version.
    std::vector<uint8_t> presetStream(const std::string& text, uint32_t deviceVersion = 0,
                                      const std::string& name = std::string()) {
        std::vector<uint8_t> stream =
            presetDeviceData(midiDeviceId(), deviceVersion, sim->symbolTableImage(), text, name);
        EXPECT_FALSE(stream.empty()) << "the preset text did not convert";
        return stream;
    }
    // Waits (real time, bounded) until the observer has seen count deliveries of the name.
    bool waitForNotification(const std::string& name, size_t count = 1,
                             std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (notifications(name).size() >= count) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    std::vector<RecordingObserver::Delivery> notifications(const std::string& name) {
        std::vector<RecordingObserver::Delivery> found;
        for (const auto& delivery : observer.deliveries()) {
            if (delivery.name == name) {
                found.push_back(delivery);
            }
        }
        return found;
    }

    ZqZeDorNotificationCenter center;
    QorEditorLibUtils utilities;
    RecordingObserver observer;
    zqtest::TempFolder folder;
    std::unique_ptr<QorSimulator> sim;
    std::unique_ptr<ZqMIDIDeviceCenter> devices;
    uint32_t deviceId = 0;
    IDevicePort* editorPort = nullptr;
    IDevicePort* librarianPort = nullptr;

private:
    // The engine bridge's filter: the four vezurozer models.
    static bool vezurozersOnly(ZqVariant* info) {
        return info != nullptr && info->dictionary() != nullptr &&
               (info->get("DeviceMidiId").toUInt32() & ~3u) == 0x240000u;
    }

    zqtest::ScopedTimeScale timeScale_;
    std::shared_ptr<VirtualMidiService> service_;
};
