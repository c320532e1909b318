/*
 * Ties the application's life cycle and menu actions to the shared services and the auxiliary
 * windows. Launch prepares the scrollers and the support folder, and a quit first releases the
 * engine through the parameter registry and later backs up the MIDI assignments. Menu actions
 * arrive by name in performAction, which picks the matching method or passes the name to the base
 * responder.
 */
#include "AppDelegate.h"

#include "AboutWindowController.h"
#include "MidiControlManager.h"
#include "ParamValueServer.h"
#include "PlatformUtils.h"
#include "PreferenceWindowController.h"
#include "ScrollerStyle.h"
#include "ViewController.h"
#include "Window.h"

// The lambda fetches the shared manager only when the backup runs, so making the delegate does not
// touch it.
AppDelegate::AppDelegate()
    : aboutWindowController(kit::make<AboutWindowController>()),
      backUpMidiAssignments([] { MidiControlManager::shared().backUpAssignmentsToDisk(); }) {}

AppDelegate::~AppDelegate() = default;

std::filesystem::path AppDelegate::applicationDocumentsDirectory() {
    return PlatformUtils::applicationDocumentsDirectory();
}

void AppDelegate::applicationDidFinishLaunching(kit::Application&) {
    installOverlayScrollerStyle();
    // The folder may already be there, or something may stand in its way: either is ignored.
    (void)PlatformUtils::createAppSupportFolder(supportFolderName);
}

kit::TerminateReply AppDelegate::applicationShouldTerminate(kit::Application&) {
    const auto registry = ParamValueServer::sharedInstance();
    // Without a bridge the registry answers 7 and nothing else happens.
    registry->setParamValue("systemState", "currentDeviceIndex", IntegerParamValue{-1});
    if (const auto bridge = registry->paramValueSetDelegate()) {
        // Goes straight to the bridge, not through the registry, and after the device index is set
        // to -1, so the engine still exists when it is told to leave its device.
        bridge->setStringValue("", "systemState", "tearDownEngine", false);
    }
    return kit::TerminateReply::terminateNow;
}

void AppDelegate::applicationWillTerminate(kit::Application&) {
    // The function can be replaced, and calling an empty std::function would throw.
    if (backUpMidiAssignments) backUpMidiAssignments();
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed(kit::Application&) {
    return true;
}

void AppDelegate::about(kit::Object*) {
    if (kit::Window* window = aboutWindowController->window()) window->orderFront();
}

void AppDelegate::preference(kit::Object*) {
    // The menu can ask before the main container has made the controller; the request is then
    // ignored.
    if (!preferenceWindowController) return;
    if (kit::Window* window = preferenceWindowController->window()) window->makeKeyAndOrderFront();
}

void AppDelegate::firmwareUpdate(kit::Object*) {}

void AppDelegate::toggleLibrarian(kit::Object* sender) {
    kit::Window* main = kit::Application::shared().mainWindow();
    kit::ViewController* content = main ? main->contentViewController() : nullptr;
    // The answer is dropped, so a controller that does not know the action simply leaves the menu
    // item without effect.
    if (content) content->performAction("toggleLibrarian:", sender);
}

void AppDelegate::closeAuxiliaryWindows() {
    // The casts give both pointers the common base type that the braced list needs.
    for (kit::WindowController* controller :
         {static_cast<kit::WindowController*>(aboutWindowController.get()),
          static_cast<kit::WindowController*>(preferenceWindowController.get())}) {
        // A window that was never opened is skipped, so closing does not load it first.
        if (controller && controller->isWindowLoaded()) controller->close();
    }
}

bool AppDelegate::performAction(std::string_view action, kit::Object* sender) {
    if (action == "about:") {
        about(sender);
    } else if (action == "preference:") {
        preference(sender);
    } else if (action == "firmwareUpdate:") {
        firmwareUpdate(sender);
    } else if (action == "toggleLibrarian:") {
        toggleLibrarian(sender);
    } else {
        return Responder::performAction(action, sender);
    }
    // True means the name was recognised, not that something happened: "firmwareUpdate:" also ends
    // here.
    return true;
}
