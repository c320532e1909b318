/*
 * Fills the About window after loading and answers its actions. The fixed name, the application
 * icon and the bundle's texts go into weakly held outlets, and an outlet that is gone is skipped.
 * Button clicks and Escape arrive as action strings in performAction; the legal notices go to the
 * desktop's opener, with a modal alert as the fallback.
 */
#include "AboutWindowController.h"

#include <string>

#include "Alert.h"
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
    // Clears one bit and keeps the rest: a window built titled, closable and resizable stays
    // titled and closable.
    shown->setStyleMask(shown->styleMask() & ~kit::WindowStyleMask::resizable);
    if (auto name = appNameTextField.lock()) name->setStringValue("Qor Dozore");
    if (auto image = imageView.lock()) image->setImage(kit::Application::shared().applicationIconImage());
    // A key missing from the bundle's information blanks its label.
    const Bundle& bundle = Bundle::main();
    if (auto version = versionTextField.lock())
        version->setStringValue(bundle.infoValue("CFBundleShortVersionString").value_or(""));
    if (auto notice = copyrightTextField.lock())
        notice->setStringValue(bundle.infoValue("NSHumanReadableCopyright").value_or(""));
    shown->center();
}

void AboutWindowController::displayLegalInformation(kit::Object*) {
    const auto page = Bundle::main().pathForResource("LegalNotices", "html");
    if (page && kit::Workspace::shared().openFile(*page)) return;
    // Without a desktop opener the button would do nothing at all: say where the notices are.
    auto alert = kit::make<kit::Alert>();
    alert->setMessageText("Legal Notices");
    alert->setInformativeText(page ? "No program on this system could open the legal notices. You can read them in the file " +
                                         *page + "."
                                   : "The legal notices are missing from this installation.");
    alert->addButton("OK");
    alert->runModal();
}

bool AboutWindowController::performAction(std::string_view action, kit::Object* sender) {
    // Must match the action string set on the button in buildAboutWindow, colon included.
    if (action == "displayLegalInformation:") {
        displayLegalInformation(sender);
        return true;
    }
    if (action == "cancelOperation:") {  // Escape
        close();
        return true;
    }
    return WindowController::performAction(action, sender);
}
