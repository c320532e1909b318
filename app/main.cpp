// The composition root: the one program that links the kit's Qt backend, the screen libraries and
// the demonstration vezurozer, and hands them to the application shell.
#include <memory>

#include "Bundle.h"
#include "DemoCloud.h"
#include "DemoVezurozer.h"
#include "EditorScenes.h"
#include "LibrarianScenes.h"
#include "MidiLearnScenes.h"
#include "QorDozoreApplication.h"
#include "QtBackend.h"
#include "ToolbarScenes.h"

namespace {

QorSimulator::Model simulatedModel(AppOptions::DemoModel model) {
    switch (model) {
        case AppOptions::DemoModel::qor10: return QorSimulator::Model::Qor10Zr;
        case AppOptions::DemoModel::qor10Wireless: return QorSimulator::Model::Qor10ZrWireless;
        case AppOptions::DemoModel::acoustic: return QorSimulator::Model::Qor30ZrAcoustic;
        case AppOptions::DemoModel::qor30Wireless: break;
    }
    return QorSimulator::Model::Qor30ZrWireless;
}

}  // namespace

int main(int argc, char** argv) {
    AppComposition composition;
    composition.installBackend = [](int& count, char** arguments) {
        kit::qt::install(count, arguments,
                         {"Qor Dozore", "qordozore", {Bundle::main().resourcePath() + "/images/AppIcon.png"}});
    };
    composition.uninstallBackend = [] { kit::qt::uninstall(); };
    composition.sceneRegistrations = {midilearn::registerScenes, editor::registerScenes, librarian::registerScenes,
                                      toolbar::registerScenes};
    composition.makeLibrarianPanel = librarian::makeLibrarianPanel;
    composition.plugDemo = [](AppOptions::DemoModel model, const std::shared_ptr<VirtualMidiService>& service) {
        auto demo = std::make_shared<DemoVezurozer>(service, simulatedModel(model), Bundle::main().resourcePath());
        // The firmware that comes with the application: a demonstration starts without the update
        // prompt, whose modal alert would hold the quit (the force-update item still runs the update).
        demo->simulator().setFirmwareVersionText("1.4.4.0.a");
        return std::static_pointer_cast<void>(demo);
    };
    composition.startDemoCloud = [] { return std::static_pointer_cast<void>(DemoCloud::forApplication()); };
    return QorDozoreApplication::main(argc, argv, composition);
}
