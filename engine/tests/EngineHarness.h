#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "DeviceSpecificEditorLibUtils.h"
#include "EditorLibrarian.h"
#include "EditorLibrarianPreset.h"
#include "EngineFixture.h"
#include "EngineTestWaits.h"
#include "QorConnection.h"
#include "RecordingNotificationDelegate.h"
#include "TempFolder.h"
#include "ZqBuffer.h"
#include "ZqEditorNotifications.h"
#include "ZqTestBuffers.h"

// The bridge's place: an engine that is the shared one, initialised from the simulator's
// resource folder, with a recording delegate; the device-connection file's folder exists.
class Harness {
public:
    // The engine takes the utilities over; null gives it RecordingUtilities.
    explicit Harness(QorSimulator::Model model = QorSimulator::Model::Qor30ZrWireless,
                     DeviceSpecificEditorLibUtils* utilities = nullptr)
        : c(model) {
        setDeviceConnectionFile(nullptr);
        std::filesystem::create_directories(connectionFile().parent_path());
        engine = new EditorLibrarian(utilities != nullptr ? utilities : new RecordingUtilities());
        EditorLibrarianTestAccess::makeShared(engine);
        engine->SetNotificationDelegate(&delegate, &context);
        EXPECT_EQ(engine->Initialize(ZqString(c.folder.path().string().c_str())), 0);
    }
    ~Harness() {
        delete engine;
        setDeviceConnectionFile(nullptr);
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    int32_t connect(uint32_t editorOptions = 0) {
        const uint32_t options[2] = {editorOptions, 0};
        IDevicePort* const ports[2] = {c.editorPort, c.librarianPort};
        return engine->ConnectDevice(ZqString(""), c.midiDeviceId(), c.sim->editorVersion(),
                                     options, ports, 2);
    }
    // Connects and waits for "ZeDor_Connect"; true when it reported 0.
    bool connected(uint32_t editorOptions = 0) {
        if (connect(editorOptions) != 1 || !delegate.waitFor(kZeDor_Connect)) {
            return false;
        }
        return delegate.reports(kZeDor_Connect).back().payload.toInt32() == 0;
    }
    // Waits until a disconnection has released both services.
    bool released() {
        return eventually([this] {
            return engine->editorService() == nullptr && engine->librarianService() == nullptr;
        });
    }
    // Plugs the simulator in again, waits until the device center has it and opens it.
    bool replug() {
        c.sim->plug();
        uint32_t id = 0;
        const bool found = eventually([&] {
            ZqArray<unsigned int> ids(8, 8);
            c.devices->GetDeviceIDs(ids);
            for (uint32_t i = 0; i < ids.count(); ++i) {
                if (c.devices->GetDeviceState(ids[i]) != 0 || c.devices->OpenDevice(ids[i]) == 0) {
                    id = ids[i];
                    return true;
                }
            }
            return false;
        });
        if (!found) {
            return false;
        }
        c.devices->OpenDevice(id);
        c.deviceId = id;
        c.editorPort = c.devices->GetDeviceMsgPort(id, kEditorMode);
        c.librarianPort = c.devices->GetDeviceMsgPort(id, kLibrarianMode);
        return c.editorPort != nullptr && c.librarianPort != nullptr;
    }
    // Fills every slot of the simulator with the electric default preset named "Slot i" (tone
    // identity i + 1) and makes slot 0 the device's current preset.
    void fillSlots() {
        const std::string text =
            zqtest::TempFolder::read(c.folder.path() / "default_preset.json");
        for (uint32_t i = 0; i < c.sim->slotCount(); ++i) {
            c.sim->setSlot(i, namedPreset(text, "Slot " + std::to_string(i), i + 1));
        }
        c.sim->setCurrent(c.sim->slot(0));
    }
    // A slot holding preset file text with another name, as the device stores it.
    QorSimulator::Slot namedPreset(const std::string& text, const std::string& name,
                                   uint64_t toneId) {
        return {c.presetStream(text, c.sim->editorVersion(), name), name, toneId};
    }
    std::vector<QorSimulator::Frame> sent(unsigned channel) {
        return c.sim->frames(channel, QorSimulator::Frame::Direction::FromHost);
    }
    void refuse(unsigned channel, uint32_t command,
                QorSimulator::Faults::ReplyFault::Kind kind =
                    QorSimulator::Faults::ReplyFault::Kind::NegativeStatus) {
        QorSimulator::Faults faults = c.sim->faults();
        faults.replyFaults.push_back({channel, command, kind});
        c.sim->setFaults(faults);
    }
    static std::filesystem::path connectionFile() {
        return QorEditorLibUtils().getDeviceConnectionFilePath().text();
    }

    QorConnection c;
    RecordingNotificationDelegate delegate;
    int context = 0;
    EditorLibrarian* engine = nullptr;
};
