#include "AboutWindowController.h"

#include <string>

#include "Application.h"
#include "Bundle.h"
#include "ImageView.h"
#include "TextField.h"
#include "Window.h"
#include "Workspace.h"

AboutWindowController::AboutWindowController() : WindowController(std::string(nibName)) {}

void AboutWindowController::windowDidLoad() {
    WindowController::windowDidLoad();
    kit::Window* shown = window();
    shown->setTitle("About Qor Dozore");
    shown->setStyleMask(shown->styleMask() & ~kit::WindowStyleMask::resizable);
    if (auto name = appNameTextField.lock()) name->setStringValue("Qor Dozore");
    if (auto image = imageView.lock()) image->setImage(kit::Application::shared().applicationIconImage());
    const Bundle& bundle = Bundle::main();
    if (auto version = versionTextField.lock())
        version->setStringValue(bundle.infoValue("CFBundleShortVersionString").value_or(""));
    if (auto notice = copyrightTextField.lock())
        notice->setStringValue(bundle.infoValue("NSHumanReadableCopyright").value_or(""));
    shown->center();
}

void AboutWindowController::displayLegalInformation(kit::Object*) {
    if (const auto page = Bundle::main().pathForResource("LegalNotices", "html")) kit::Workspace::shared().openFile(*page);
}

bool AboutWindowController::performAction(std::string_view action, kit::Object* sender) {
    if (action == "displayLegalInformation:") {
        displayLegalInformation(sender);
        return true;
    }
    return WindowController::performAction(action, sender);
}
