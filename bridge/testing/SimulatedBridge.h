#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AppDataModel.h"
#include "ParamValueContainerDelegate.h"
#include "QorSimulator.h"
#include "ScreenLog.h"

class APIV3Engine;
class ConnectHarness;
class DemoVezurozer;
class FakeCloudAssetManager;
class ParamValueServer;
class VirtualMidiService;

// The whole road from the screens to a vezurozer, for end-to-end tests and benchmarks: a
// simulated vezurozer (by default a Qor 30Zr Wireless, 0x240002) plugged into a new virtual MIDI
// service before anything starts, a resource folder for the engine and the catalogue, a real registry with a screen log,
// and the bridge made with the real engine and device library (a fake cloud client, no steps
// update engine). A harness plays the main container: each "activeDeviceAvailable" it sees is
// answered with the device command "connectEngineInterfaceToActiveDevice" from a thread of its
// own. The process-wide time scale, the data folder (XDG_DATA_HOME) and the main bundle's
// resource folder point into the rig while it lives.
//
// One rig at a time in a process: the engine and the device library are process-wide. The rig
// deletes both when it goes, so the next rig starts them afresh.
class SimulatedBridge {
public:
    // Short enough for the fixed waits of detection and start, long enough that the engine's
    // reply waits (2000 ms for an editor reply, 1000 ms for a slot name) outlast a loaded
    // machine under the thread sanitizer: at 0.1 a handshake reply missed its 200 ms there.
    static constexpr double kTimeScale = 0.5;
    // The fixture simulator's five slot names and the slot it is editing.
    static const std::vector<std::string>& slotNames();
    static constexpr uint32_t kCurrentSlot = 3;

    // The pairs of the screen log: the main container's fourteen "systemState" pairs, the
    // connection label, the dirty state, the list and preset-change signals, the amp knob and
    // the cabinet model.
    static std::vector<ParamValueContainerDelegate::ParamDef> screenPairs(
        const std::string& knobParam);

    // What the rig plugs. The fixture models give every slot the default preset under a name of
    // its own (slotNames()); the shipped family plugs the demonstration vezurozer of the model,
    // whose presets use the shipped models (those the catalogue knows) and whose symbol table the
    // engine fetches from the device.
    struct Setup {
        QorSimulator::Model model = QorSimulator::Model::Qor30ZrWireless;
        bool shippedFamily = false;
        double timeScale = kTimeScale;
    };

    // Plugs the simulator and prepares everything under the time scale (benchmarks keep 1.0);
    // the bridge is made by start().
    explicit SimulatedBridge(double timeScale = kTimeScale);
    explicit SimulatedBridge(const Setup& setup);
    ~SimulatedBridge();
    SimulatedBridge(const SimulatedBridge&) = delete;
    SimulatedBridge& operator=(const SimulatedBridge&) = delete;

    // Makes the bridge on this thread (the screens' creating thread).
    void start();
    // start(), then waits until the harness's connect has given "deviceSyncCompleted" and the
    // dirty state after it; false when the wait ran out.
    bool startConnected();

    // The application's quit: "currentDeviceIndex" -1 through the registry, then "tearDownEngine"
    // straight to the set delegate; both statuses.
    std::pair<int64_t, int64_t> quit();

    QorSimulator& sim() { return *simulator_; }
    VirtualMidiService& service() { return *service_; }
    const std::shared_ptr<ParamValueServer>& registry() const { return registry_; }
    ScreenLog& screens() { return *screens_; }
    APIV3Engine& bridge() { return *bridge_; }
    FakeCloudAssetManager* cloud() const { return cloud_.get(); }
    const std::string& resourceFolder() const { return resourceFolder_; }
    // The engine's data folder, which the bridge creates ("Taloran/Qor Dozore" of the data folder).
    const std::string& supportFolder() const { return supportFolder_; }
    // The amp knob under test: a float parameter of the simulator's current amp model, as the
    // fixture model definitions list it.
    const std::string& knobGroup() const { return knobGroup_; }
    const std::string& knobParam() const { return knobParam_; }
    const std::string& ampBlock() const { return ampBlock_; }

    // The harness: how many connect commands it has sent, their statuses once they returned,
    // and a wait until `count` of them have returned. Off, it sends nothing.
    void setHarnessEnabled(bool on);
    std::vector<int64_t> connectStatuses() const;
    bool waitForConnectCommands(std::size_t count) const;

private:
    void plugFixtureSimulator();
    void releaseBridge();

    std::filesystem::path folder_;
    std::string resourceFolder_;
    std::string supportFolder_;
    std::optional<std::string> previousDataHome_;
    std::string previousResourcePath_;
    double previousTimeScale_ = 1.0;
    std::shared_ptr<VirtualMidiService> service_;
    std::unique_ptr<QorSimulator> sim_;
    std::unique_ptr<DemoVezurozer> demo_;
    QorSimulator* simulator_ = nullptr;
    std::string ampBlock_ = "Amp";
    std::string knobGroup_ = "QorGroupAmp";
    std::string knobParam_;
    AppDataModel catalogue_;
    std::shared_ptr<ParamValueServer> registry_;
    std::shared_ptr<ScreenLog> screens_;
    std::shared_ptr<ConnectHarness> harness_;
    std::shared_ptr<FakeCloudAssetManager> cloud_;
    std::shared_ptr<APIV3Engine> bridge_;
    bool started_ = false;
    bool quit_ = false;
};
