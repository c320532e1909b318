/*
 * Builds a complete test rig around a simulated device and takes it down again. The constructor
 * replaces the time scale and data folder, installs the MIDI service, sets up the simulator and
 * registers two containers; start() then creates the bridge on the same registry. From there a
 * report of an available device makes the harness send the connect command, and signals for the
 * listed pairs land in the screen log. The destructor goes the other way: quit, bridge, engine,
 * simulator, service, then the saved settings and the temporary folder.
 */
#include "SimulatedBridge.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "APIV3Engine.h"
#include "Bundle.h"
#include "BridgeServices.h"
#include "DemoVezurozer.h"
#include "EditorLibrarian.h"
#include "FakeCloudAssetManager.h"
#include "IZqDeviceLib.h"
#include "MidiService.h"
#include "ParamValueServer.h"
#include "PresetDeviceData.h"
#include "VirtualMidiService.h"
#include "ZqBuffer.h"
#include "ZqTime.h"
#include "ZqVariant.h"
#include "TestPaths.h"

namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first float parameter (value type 1, not one of the "@" switches) of the model in the
// model definitions file; empty when the model is not there.
std::string firstFloatParameter(const std::filesystem::path& models, const std::string& model) {
    const std::string text = readFile(models);
    ZqBuffer buffer;
    buffer.append(text.data(), text.size());
    ZqVariant list;
    // A file that does not parse gives an empty name, while a file that cannot be opened has
    // already thrown in readFile.
    if (!ZqVariant::fromJSON(buffer, list)) {
        return {};
    }
    for (uint32_t i = 0; i < list.count(); ++i) {
        const ZqVariant& definition = list[i];
        if (ZqString(definition.get("symbolicID"), false).text() != model) {
            continue;
        }
        ZqVariant params = definition.get("params");
        for (uint32_t p = 0; p < params.count(); ++p) {
            const std::string name = ZqString(params[p].get("symbolicID"), false).text();
            if (params[p].get("valueType").toInt32() == 1 && !name.empty() && name[0] != '@') {
                return name;
            }
        }
    }
    return {};
}

}  // namespace

// Plays the main container's part for "activeDeviceAvailable": the connect command, sent from a
// thread of its own through the registry's set delegate, its status kept.
class ConnectHarness : public ParamValueContainerDelegate {
public:
    explicit ConnectHarness(std::weak_ptr<ParamValueServer> registry)
        : registry_(std::move(registry)) {}
    // A std::thread destroyed while joinable ends the process, so the commands are joined before
    // the fields go.
    ~ConnectHarness() override { join(); }

    void updateValuesFromEngine() override {}
    int64_t set(const std::string& paramID, const std::string& groupID, const ParamValue&,
                bool) override {
        // The value is ignored: while the harness is on, each report for the pair sends one
        // command, so a replug that reports the device again gives a second one.
        if (groupID != "systemState" || paramID != "activeDeviceAvailable") {
            return 9;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        if (!enabled_) {
            return 0;
        }
        // Running the command here would hold up the thread that reports the device, and it would
        // run with mutex_ held, so a further report arriving meanwhile would block.
        threads_.emplace_back([this] {
            // Stays -1 when the registry or its set delegate is already gone, so a waiter still
            // gets a result for this command.
            int64_t status = -1;
            if (const std::shared_ptr<ParamValueServer> registry = registry_.lock()) {
                if (const auto delegate = registry->paramValueSetDelegate()) {
                    status = delegate->setStringValue("", "deviceCommand",
                                                      "connectEngineInterfaceToActiveDevice",
                                                      false);
                }
            }
            {
                std::lock_guard<std::mutex> done(mutex_);
                statuses_.push_back(status);
            }
            done_.notify_all();
        });
        return 0;
    }
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override {
        return {{"systemState", "activeDeviceAvailable"}};
    }

    void setEnabled(bool on) {
        std::lock_guard<std::mutex> guard(mutex_);
        enabled_ = on;
    }
    std::vector<int64_t> statuses() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return statuses_;
    }
    bool waitFor(std::size_t count) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return done_.wait_for(lock,
                              std::chrono::nanoseconds(ZqScaledNanoseconds(ScreenLog::kWaitMs)),
                              [&] { return statuses_.size() >= count; });
    }
    // Waits for every command sent so far.
    void join() {
        // The threads are moved out first and joined without the lock, since each needs mutex_ to
        // store its status; joining under it would deadlock.
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            threads.swap(threads_);
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }

private:
    const std::string uuid_ = "connect-harness";
    const std::weak_ptr<ParamValueServer> registry_;
    mutable std::mutex mutex_;
    mutable std::condition_variable done_;
    bool enabled_ = true;
    std::vector<std::thread> threads_;
    std::vector<int64_t> statuses_;
};

const std::vector<std::string>& SimulatedBridge::slotNames() {
    static const std::vector<std::string> names = {"Glass Clean", "Edge Crunch", "Night Lead",
                                                   "Wide Ambient", "Low Room"};
    return names;
}

std::vector<ParamValueContainerDelegate::ParamDef> SimulatedBridge::screenPairs(
    const std::string& knobParam) {
    std::vector<ParamValueContainerDelegate::ParamDef> pairs;
    for (const char* param :
         {"activeDeviceAvailable", "engineProgress", "deviceSyncStarted", "deviceSyncCompleted",
          "deviceOfflineSyncCompleted", "syncingDevicePresets", "firmwareUpdateStarted",
          "firmwareUpdateFailed", "firmwareUpdateCompleted", "tunerModeActiveState",
          "engineInterfaceConnectedToDevice", "firmwareUpdateWirelessTransmitterUpdateCompleted",
          "retrievingDeviceAccessoryInfo", "deviceAccessoryInfoRetrieved",
          "deviceConnectionStateText", "currentPresetDirtyState", "presetListChanged",
          "presetWillChange", "presetDidChange", "preUpdateDeviceDisconnectCompleted"}) {
        pairs.push_back({"systemState", param});
    }
    pairs.push_back({"QorGroupAmp", knobParam});
    pairs.push_back({"QorGroupCab", "speakerSimulatorAsset"});
    return pairs;
}

SimulatedBridge::SimulatedBridge(double timeScale)
    : SimulatedBridge(Setup{QorSimulator::Model::Qor30ZrWireless, false, timeScale}) {}

SimulatedBridge::SimulatedBridge(const Setup& setup) {
    folder_ = std::filesystem::temp_directory_path() /
              ("zq-bridge-" + std::to_string(::getpid()) + "-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(folder_ / "resources");
    std::filesystem::create_directories(folder_ / "data");
    resourceFolder_ = (folder_ / "resources").string();
    supportFolder_ = (folder_ / "data" / "Taloran" / "Qor Dozore").string();

    previousTimeScale_ = ZqTimeScale();
    ZqSetTimeScale(setup.timeScale);
    // The text is copied because setenv may invalidate the pointer getenv returned. An unset
    // variable leaves previousDataHome_ empty, which tells the destructor to unset it again.
    if (const char* home = std::getenv("XDG_DATA_HOME")) {
        previousDataHome_ = home;
    }
    ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);

    previousResourcePath_ = Bundle::main().resourcePath();
    service_ = VirtualMidiService::installNew();
    std::filesystem::path models;
    if (setup.shippedFamily) {
        // The shipped models and default presets; the device gives the symbol table.
        for (const char* name : {"QorFamily.models", "default_preset.json", "default_preset_acoustic.json"}) {
            std::filesystem::copy_file(std::filesystem::path(ZQ_SHIPPED_RESOURCES) / name,
                                       folder_ / "resources" / name);
        }
        demo_ = std::make_unique<DemoVezurozer>(service_, setup.model, resourceFolder_);
        // Points into demo_, which owns this simulator; sim_ stays null, and the destructor uses
        // that to tell the two setups apart.
        simulator_ = &demo_->simulator();
        models = folder_ / "resources" / "QorFamily.models";
    } else {
        sim_ = std::make_unique<QorSimulator>(service_, setup.model);
        simulator_ = sim_.get();
        // Must run before the knob lookup below: it fills the resource folder and gives the
        // simulator its current preset.
        plugFixtureSimulator();
        models = folder_ / "resources" / "qor-amps.models";
    }

    std::filesystem::copy_file(std::filesystem::path(ZQ_SHIPPED_RESOURCES) / "AssetDefs.plist",
                               folder_ / "resources" / "AssetDefs.plist");
    knobParam_ = firstFloatParameter(models, simulator_->asset(ampBlock_));

    registry_ = std::make_shared<ParamValueServer>();
    screens_ = std::make_shared<ScreenLog>("screens", screenPairs(knobParam_));
    // Registered before start(), so the log is in place when the bridge is created and can record
    // its first signals.
    registry_->registerContainer(screens_);
    harness_ = std::make_shared<ConnectHarness>(registry_);
    registry_->registerContainer(harness_);
}

// Every slot of the fixture simulator holds the default preset under a name of its own; it edits
// slot kCurrentSlot.
void SimulatedBridge::plugFixtureSimulator() {
    // The engine's resources and the shipped catalogue beside them.
    if (!simulator_->writeResourceFolder(resourceFolder_)) {
        throw std::runtime_error("cannot write the resource folder " + resourceFolder_);
    }
    // Every slot holds the default preset under a name of its own. Presets convert with the
    // model definitions and family of an engine: one of its own, gone before the bridge starts.
    const std::string preset = readFile(folder_ / "resources" / "default_preset.json");
    auto* converter = static_cast<EditorLibrarian*>(
        GetZqEditorLibrarian(IZqEditorLibrarian::kInterfaceVersion, false));
    converter->Initialize(ZqString(resourceFolder_.c_str()));
    std::vector<std::vector<uint8_t>> slots;
    for (const std::string& name : slotNames()) {
        slots.push_back(presetDeviceData(simulator_->midiDeviceId(), simulator_->editorVersion(),
                                         simulator_->symbolTableImage(), preset, name));
    }
    // The converter is deleted before the results are checked, so the exception below cannot leave
    // it behind.
    delete converter;
    for (unsigned slot = 0; slot < slots.size(); ++slot) {
        if (slots[slot].empty()) {
            throw std::runtime_error("the default preset does not convert");
        }
        simulator_->setSlot(slot, {std::move(slots[slot]), slotNames()[slot], slot + 1});
    }
    simulator_->setSystemSetting(0, QorSimulator::DeviceValue::ofInt(kCurrentSlot));
    // Reads back slot 3, "Wide Ambient", so it must follow the loop that stores it. The setting
    // above and this preset must name the same slot.
    simulator_->setCurrent(simulator_->slot(kCurrentSlot));
    // A preset the host writes into a slot brings its name, as on a vezurozer.
    simulator_->setObjectNameReader(DemoVezurozer::presetNameReader());
    simulator_->answerCommandFrames();
    // Last, so the host cannot meet the device before its slots, settings and answers are ready.
    simulator_->plug();
}

SimulatedBridge::~SimulatedBridge() {
    // quit() sends its tear-down through the registry's set delegate, which releaseBridge()
    // clears, so it comes first. It is skipped when no bridge was made or the test has quit
    // already.
    if (bridge_ != nullptr && !quit_) {
        quit();
    }
    releaseBridge();
    if (sim_ != nullptr) {
        sim_->unplug();
    }
    sim_.reset();
    demo_.reset();
    simulator_ = nullptr;
    MidiService::install(nullptr);
    service_.reset();
    Bundle::main().setResourcePath(previousResourcePath_);
    if (previousDataHome_) {
        ::setenv("XDG_DATA_HOME", previousDataHome_->c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    // Restored after the tear-down, so waits on the way down still use the rig's scale.
    ZqSetTimeScale(previousTimeScale_);
    // The catalogue may still be reading its file from the folder.
    (void)catalogue_.theAppDataModel();
    // Failure to remove a file is reported through the code instead of an exception, which would
    // end the process if it left a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void SimulatedBridge::releaseBridge() {
    // Disabling comes before joining: a report that arrives after the flag is down starts no
    // thread, so none can be added once join() has taken the list.
    harness_->setEnabled(false);
    harness_->join();
    screens_->setUpdateReader(nullptr);
    if (registry_ != nullptr) {
        registry_->setParamValueSetDelegate(nullptr);
        registry_->setParamValueGetDelegate(nullptr);
    }
    bridge_.reset();
    cloud_.reset();
    if (!started_) {
        return;
    }
    // The process-wide engine and device library go with the rig, so the next one starts both
    // afresh.
    delete EditorLibrarian::shared();
    if (IZqDeviceLib* deviceLib = GetZqDeviceLib()) {
        DestroyZqDeviceLib(deviceLib);
    }
}

void SimulatedBridge::start() {
    BridgeServices services = BridgeServices::defaults();
    services.cloudAssetManager =
        [this](ICloudAssetManagerNotificationDelegate* receiver, EngineIntegratorInterface* owner,
               const CloudAssetManagerSettings&) -> std::shared_ptr<ICloudAssetManager> {
        cloud_ = std::make_shared<FakeCloudAssetManager>(receiver, owner);
        return cloud_;
    };
    services.stepsUpdateEngine = nullptr;
    // Set before create, so that releaseBridge() still deletes the engine and device library if
    // create throws.
    started_ = true;
    // The bundle's path points into the rig just while create runs and is put back right after;
    // the bridge also receives the folder as an argument.
    Bundle::main().setResourcePath(resourceFolder_);
    bridge_ = APIV3Engine::create(registry_, catalogue_, services, resourceFolder_,
                                  supportFolder_, "1.0");
    Bundle::main().setResourcePath(previousResourcePath_);
}

bool SimulatedBridge::startConnected() {
    start();
    const std::optional<std::size_t> synced =
        screens_->waitFor("systemState", "deviceSyncCompleted");
    // Searches from the sync's own position, so a dirty state logged earlier does not count: with
    // the sync at 12, entries 0 to 11 are ignored. A sync that never came skips this second wait.
    return synced &&
           screens_->waitFor("systemState", "currentPresetDirtyState", std::nullopt, *synced);
}

std::pair<int64_t, int64_t> SimulatedBridge::quit() {
    // Set first, so the destructor does not send the quit a second time.
    quit_ = true;
    const int64_t release =
        registry_->setParamValue("systemState", "currentDeviceIndex", IntegerParamValue{-1});
    // Stays -1 when no set delegate is there, telling a command that was never sent from one
    // answered with 0.
    int64_t tearDown = -1;
    if (const auto delegate = registry_->paramValueSetDelegate()) {
        tearDown = delegate->setStringValue("", "deviceCommand", "tearDownEngine", false);
    }
    return {release, tearDown};
}

void SimulatedBridge::setHarnessEnabled(bool on) {
    // Turning it off stops new commands; one already running finishes and adds its status.
    harness_->setEnabled(on);
}

std::vector<int64_t> SimulatedBridge::connectStatuses() const {
    return harness_->statuses();
}

bool SimulatedBridge::waitForConnectCommands(std::size_t count) const {
    // The count runs from the rig's creation: after a first connection, waiting for the command of
    // a replug takes 2. A count already reached returns at once.
    return harness_->waitFor(count);
}
