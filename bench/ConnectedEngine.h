/*
 * Brings up an engine against a simulated device, for benchmarks that need a live connection.
 * EngineRig opens the device, registers its watcher with the engine, connects over two ports and
 * then polls until the watcher has seen a successful connect report. Any step that fails leaves
 * the rig not ready, so callers check ready() before using the engine.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "EditorLibrarian.h"
#include "IDevicePort.h"
#include "IZeDorNotificationDelegate.h"
#include "SimulatedVezurozer.h"
#include "ZqDeviceLibMode.h"
#include "ZqString.h"
#include "ZqVariant.h"

// Counts "ZeDor_Connect" reports with status 0.
class ConnectWatcher : public IZeDorNotificationDelegate {
public:
    int32_t handleZeDorNotification(const ZqString* name, const ZqVariant* payload,
                                    void*) override {
        if (name != nullptr && *name == ZqString("ZeDor_Connect") && payload != nullptr &&
            payload->toInt32() == 0) {
            connected.store(true);
        }
        return 0;
    }
    // Atomic because the report may arrive on another thread while the rig's constructor polls the
    // flag.
    std::atomic<bool> connected{false};
};

// The shared engine connected to the simulated vezurozer as the bridge connects it. The
// application-support folder points into the device's temporary folder, so the engine's files
// stay there.
class EngineRig {
public:
    explicit EngineRig(const char* tag = "engine-bench") : device_(tag) {
        std::filesystem::create_directories(device_.folder() / "support");
        ::setenv("XDG_DATA_HOME", (device_.folder() / "support").c_str(), 1);
        if (!device_.opened()) {
            return;
        }
        engine_ = static_cast<EditorLibrarian*>(GetZqEditorLibrarian(2, false));
        // Registered before ConnectDevice, so a report sent during the connection is not missed.
        engine_->SetNotificationDelegate(&watcher_, nullptr);
        engine_->Initialize(ZqString(device_.folder().string().c_str()));
        const uint32_t options[2] = {0, 0};
        IDevicePort* const ports[2] = {device_.port(kEditorMode), device_.port(kLibrarianMode)};
        if (engine_->ConnectDevice(ZqString(""), sim().midiDeviceId(), sim().editorVersion(),
                                   options, ports, 2) != 1) {
            return;
        }
        // Waits at most about 10 seconds (2,000 polls of 5 ms) and stops as soon as the report is
        // in.
        for (int i = 0; i < 2000 && !watcher_.connected.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ready_ = watcher_.connected.load() && engine_->IsConnected();
    }
    // Runs before the members are destroyed, so the watcher and the device's ports outlive the
    // engine. The pointer is null if the device did not open, and deleting null does nothing.
    ~EngineRig() { delete engine_; }
    // The rig owns the engine through a raw pointer; a copy would delete it twice.
    EngineRig(const EngineRig&) = delete;
    EngineRig& operator=(const EngineRig&) = delete;

    bool ready() const { return ready_; }
    EditorLibrarian* engine() { return engine_; }
    QorSimulator& sim() { return device_.sim(); }
    SimulatedVezurozer& device() { return device_; }
    // The temporary folder of the device's resources.
    const std::filesystem::path& folder() const { return device_.folder(); }

private:
    SimulatedVezurozer device_;
    ConnectWatcher watcher_;
    EditorLibrarian* engine_ = nullptr;
    bool ready_ = false;
};
