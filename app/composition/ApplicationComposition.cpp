#include "ApplicationComposition.h"

#include <atomic>

#include "APIV3Engine.h"
#include "APIV3EngineIntegrator.h"
#include "BridgeServices.h"
#include "Bundle.h"
#include "DemoCloud.h"
#include "DemoVezurozer.h"
#include "EditorScenes.h"
#include "LibrarianScenes.h"
#include "MidiLearnScenes.h"
#include "ToolbarScenes.h"
#include "VirtualMidiService.h"

namespace {

// Demonstration clouds made by startDemonstrationCloud that still live.
std::atomic<int> liveDemonstrationClouds{0};

// The cloud the demonstration started, counted while it lives.
struct CountedDemoCloud {
    explicit CountedDemoCloud(std::shared_ptr<DemoCloud> made) : cloud(std::move(made)) { ++liveDemonstrationClouds; }
    ~CountedDemoCloud() { --liveDemonstrationClouds; }
    CountedDemoCloud(const CountedDemoCloud&) = delete;
    CountedDemoCloud& operator=(const CountedDemoCloud&) = delete;
    std::shared_ptr<DemoCloud> cloud;
};

// The bridge's services with the cloud client keeping the user's cloud presets, the family's
// switch that the program ships off.
BridgeServices servicesWithCloudPresets() {
    BridgeServices services = BridgeServices::defaults();
    services.cloudAssetManager = [make = services.cloudAssetManager](ICloudAssetManagerNotificationDelegate* delegate,
                                                                     EngineIntegratorInterface* integrator,
                                                                     const CloudAssetManagerSettings& settings) {
        CloudAssetManagerSettings withPresets = settings;
        withPresets.secondOption = true;
        return make(delegate, integrator, withPresets);
    };
    return services;
}

}  // namespace

AppComposition applicationComposition() {
    AppComposition composition;
    composition.sceneRegistrations = {midilearn::registerScenes, editor::registerScenes, librarian::registerScenes,
                                      toolbar::registerScenes};
    composition.makeLibrarianPanel = librarian::makeLibrarianPanel;
    // The demonstration's model, plugged before its cloud starts, picks the cloud's tones.
    auto demoModel = std::make_shared<AppOptions::DemoModel>(AppOptions::DemoModel::qor30Wireless);
    composition.plugDemo = [demoModel](AppOptions::DemoModel model, const std::shared_ptr<VirtualMidiService>& service) {
        *demoModel = model;
        auto demo = plugDemonstrationVezurozer(demonstrationModel(model), service, Bundle::main().resourcePath());
        // The demonstration runs for as long as the application: its MIDI system and vezurozer keep
        // no copy of the messages they carry, which would grow with every change of preset.
        service->setKeepsSentMessages(false);
        demo->simulator().setKeepsLogs(false);
        return std::shared_ptr<void>(std::move(demo));
    };
    composition.startDemoCloud = [demoModel] { return startDemonstrationCloud(*demoModel); };
    composition.startEngine = [] {
        if (liveDemonstrationClouds.load() > 0) {
            (void)APIV3Engine::sharedInstance(servicesWithCloudPresets());
        } else {
            (void)APIV3Engine::sharedInstance();
        }
    };
    composition.checkEngineStart = [](const std::string& resourceFolder) {
        return APIV3EngineIntegrator::checkOfflineStart(ZqString(resourceFolder.c_str()));
    };
    return composition;
}

std::shared_ptr<void> startDemonstrationCloud(AppOptions::DemoModel model) {
    const DemoCloud::Family family =
        model == AppOptions::DemoModel::acoustic ? DemoCloud::Family::acoustic : DemoCloud::Family::standard;
    return std::make_shared<CountedDemoCloud>(DemoCloud::forApplication(family));
}

QorSimulator::Model demonstrationModel(AppOptions::DemoModel model) {
    switch (model) {
        case AppOptions::DemoModel::qor10: return QorSimulator::Model::Qor10Zr;
        case AppOptions::DemoModel::qor10Wireless: return QorSimulator::Model::Qor10ZrWireless;
        case AppOptions::DemoModel::acoustic: return QorSimulator::Model::Qor30ZrAcoustic;
        case AppOptions::DemoModel::qor30Wireless: break;
    }
    return QorSimulator::Model::Qor30ZrWireless;
}

std::unique_ptr<DemoVezurozer> plugDemonstrationVezurozer(QorSimulator::Model model,
                                                          const std::shared_ptr<VirtualMidiService>& service,
                                                          const std::string& resourceFolder) {
    auto demo = std::make_unique<DemoVezurozer>(service, model, resourceFolder);
    // The firmware that comes with the application: a demonstration starts without the update
    // prompt, whose modal alert would hold the quit (the force-update item still runs the update).
    demo->simulator().setFirmwareVersionText("1.4.4.0.a");
    return demo;
}
