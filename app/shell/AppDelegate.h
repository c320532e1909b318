#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "Application.h"
#include "Responder.h"

class AboutWindowController;
class PreferenceWindowController;

// The application delegate: at launch the scroller rule and the support folder; at a quit the
// engine leaves its device and is torn down, and at the end the MIDI assignments are written;
// the About and Preferences windows, brought front from the menu. It ends the responder chain,
// so the menu's actions reach it wherever the focus is. Main thread.
class AppDelegate : public kit::Responder, public kit::ApplicationDelegate {
public:
    // The folder the launch creates below the application's support folder.
    static constexpr const char* supportFolderName = "Qor Dozore";

    AppDelegate();
    ~AppDelegate() override;

    // Made by the main container when it builds its screens; none until then.
    std::shared_ptr<PreferenceWindowController> preferenceWindowController;
    // Made with the delegate; its window loads on first use.
    std::shared_ptr<AboutWindowController> aboutWindowController;
    // The one way to the MIDI control manager's backup (the shared manager's by default), so that
    // a test can record it.
    std::function<void()> backUpMidiAssignments;

    // The application's support folder ("Corvalt" in the user's application-support folder).
    static std::filesystem::path applicationDocumentsDirectory();

    void applicationDidFinishLaunching(kit::Application& application) override;
    // The engine leaves its device, then a bridge tears it down; the quit always goes on.
    kit::TerminateReply applicationShouldTerminate(kit::Application& application) override;
    void applicationWillTerminate(kit::Application& application) override;
    bool applicationShouldTerminateAfterLastWindowClosed(kit::Application& application) override;

    void about(kit::Object* sender);
    void preference(kit::Object* sender);
    // A menu action that does nothing.
    void firmwareUpdate(kit::Object* sender);
    // Handed to the main window's content controller, which may or may not answer it.
    void toggleLibrarian(kit::Object* sender);
    // Closes the About and Preferences windows (the main window is closing).
    void closeAuxiliaryWindows();

    bool performAction(std::string_view action, kit::Object* sender) override;
};
