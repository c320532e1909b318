#include "ApplicationComposition.h"

#include "Bundle.h"
#include "DemoVezurozer.h"
#include "EditorScenes.h"
#include "LibrarianScenes.h"
#include "MidiLearnScenes.h"
#include "ToolbarScenes.h"

AppComposition applicationComposition() {
    AppComposition composition;
    composition.sceneRegistrations = {midilearn::registerScenes, editor::registerScenes, librarian::registerScenes,
                                      toolbar::registerScenes};
    composition.makeLibrarianPanel = librarian::makeLibrarianPanel;
    composition.plugDemo = [](AppOptions::DemoModel model, const std::shared_ptr<VirtualMidiService>& service) {
        return std::shared_ptr<void>(
            plugDemonstrationVezurozer(demonstrationModel(model), service, Bundle::main().resourcePath()));
    };
    return composition;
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
