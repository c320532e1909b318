#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AcceptanceDelegate.h"
#include "Alert.h"
#include "BlastShieldDelegate.h"
#include "Color.h"
#include "MainContainerEnvironment.h"
#include "ParamValueContainerDelegate.h"
#include "PresetManagementDelegate.h"
#include "ViewController.h"
#include "Window.h"

class AcceptanceViewController;
class EditorPage;
class ToolbarPage;
namespace kit {
class ImageView;
class LayoutConstraint;
class MenuItem;
class ProgressIndicator;
class TextField;
class Timer;
}  // namespace kit

// The content of the one main window: the toolbar above the tone editor, the librarian panel at
// the right, two progress overlays and the agreement page over everything. It gates the
// application on the licence agreement, starts the engine, follows the engine's system-state
// values (device availability, synchronisation, firmware updates, tuner mode, the wireless
// transmitter) with its overlays and alerts, and builds the editor and the toolbar once the engine
// has synchronised. It is the overlay of the toolbar, the librarian and the MIDI control manager
// and the toolbar's preset-file handler.
//
// Threads: `set` runs on the engine's thread with the registry's lock held; it compares the pair,
// checks the value's type and posts to the main queue, nothing else. Everything else runs on the
// main thread. The connect and load commands run on the environment's background queue.
class MainContainerViewController : public kit::ViewController,
                                    public ParamValueContainerDelegate,
                                    public BlastShieldDelegate,
                                    public AcceptanceDelegate,
                                    public PresetManagementDelegate,
                                    public kit::WindowDelegate {
public:
    // The storyboard whose initial scene the container is.
    static constexpr const char* storyboardName = "Main";
    // The fifteen "systemState" pairs the container observes, in the order it registers them.
    static std::vector<ParamValueContainerDelegate::ParamDef> systemStateParamDefs();
    static constexpr const char* sceneIdentifier = "MainContainerViewController";
    // The application's MIDI menu: actions the toolbar answers.
    static constexpr const char* midiAssignModeAction = "midiAssignModeMenuItemClicked";
    static constexpr const char* bluetoothMIDIDevicesAction = "bTLEMIDIDeviceMenuItemClicked";
    static bool isToolbarMenuAction(std::string_view action) {
        return action == midiAssignModeAction || action == bluetoothMIDIDevicesAction;
    }

    // The window's layout: the content width the editor's layouts are made for, the toolbar's
    // height and the first height of the window (the standard editor asks for it again).
    static constexpr double contentWidth = 1000.0;
    static constexpr double toolbarHeight = 64.0;
    static constexpr double initialHeight = 548.0;
    // The librarian's animation and the window's minimum size beside the panel.
    static constexpr double librarianAnimationDuration = 0.21;
    static constexpr double minimumEditorWidth = 320.0;
    static constexpr double minimumContentHeight = 392.0;
    // The web address of the licence agreement; empty, so the bundled page "eulapage" shows.
    static constexpr const char* eulaWebAddress = "";
    static constexpr const char* eulaResourcePage = "eulapage";

    // Overlay timing.
    static constexpr double countdownTick = 0.01;
    static constexpr double syncingPresetsCountdown = 1.5;
    static constexpr double fadeOutDelay = 1.0;
    static constexpr double fadeOutDuration = 1.0;

    static constexpr int64_t acousticDeviceID = 0x240003;

    explicit MainContainerViewController(MainContainerEnvironment environment = {});
    explicit MainContainerViewController(kit::FromInterfaceFile, MainContainerEnvironment environment = {});
    ~MainContainerViewController() override;

    const std::string acousticMidiAssignmentsFileName = "QorAcousticMIDIAssignments.json";
    const std::string nonAcousticMidiAssignmentsFileName = "MIDIAssignments.json";

    // Outlets, made with the view.
    std::weak_ptr<kit::View> librarianContainerView;
    std::shared_ptr<kit::LayoutConstraint> librarianContainerWidthConstraint;
    std::weak_ptr<kit::View> editorToolBarContainerView;
    std::weak_ptr<kit::View> editorContainerView;
    std::shared_ptr<kit::LayoutConstraint> windowHeightConstraint;
    std::shared_ptr<kit::View> eulaViewContainer;
    std::shared_ptr<kit::View> progressiveBlastShield;
    std::shared_ptr<kit::ProgressIndicator> progressIndicator;
    std::shared_ptr<kit::TextField> progressLabel;
    std::shared_ptr<kit::View> staticBlastShield;
    std::shared_ptr<kit::ProgressIndicator> staticProgressIndicator;
    std::shared_ptr<kit::TextField> staticProgressLabel;
    std::weak_ptr<kit::TextField> countdownLabel;
    std::shared_ptr<kit::ImageView> heroShotProgressive;
    std::shared_ptr<kit::ImageView> heroShotStatic;

    // State (main thread).
    const std::string& currentMidiAssignmentsFileName() const { return currentMidiAssignmentsFileName_; }
    bool uIWasCreated() const { return uIWasCreated_; }
    int64_t lastConnectedDeviceID() const { return lastConnectedDeviceID_; }
    // Whether a vezurozer has become available since the container was made.
    bool deviceBecameAvailableOnce() const { return deviceBecameAvailableOnce_; }
    const std::shared_ptr<kit::ViewController>& editorViewController() const { return editorViewController_; }
    const std::shared_ptr<kit::ViewController>& toolbarViewController() const { return toolbarViewController_; }
    const std::shared_ptr<AcceptanceViewController>& w40TEulaViewController() const { return w40TEulaViewController_; }
    const std::shared_ptr<kit::ViewController>& librarianViewController() const { return librarianViewController_; }
    bool isLibrarianVisible() const { return librarianVisible_; }
    // Called on the main thread after each change of what tells whether the screens are ready
    // (the screens built, an overlay hidden, a vezurozer available); --quit-when-ready listens.
    void setScreensChangedHandler(std::function<void()> handler) { screensChanged_ = std::move(handler); }
    double countdownInterval() const { return countdownInterval_; }
    const std::shared_ptr<kit::Timer>& countdownTimer() const { return countdownTimer_; }
    double lastTimeStamp() const { return lastTimeStamp_; }
    bool tunerModeBlastShieldIsShowing() const { return tunerModeBlastShieldIsShowing_; }
    bool isInEngineProgressiveMode() const { return isInEngineProgressiveMode_.load(); }
    // How many times the registry brought the container up to date (it registers before the
    // engine exists, so once, when the bridge attaches). Any thread.
    int engineSyncCount() const { return engineSyncCount_.load(); }

    // Positions in paramDefs.
    static constexpr int activeDeviceAvailableParamIndex = 0;
    static constexpr int engineProgressParamIndex = 1;
    static constexpr int deviceSyncStartedParamIndex = 2;
    static constexpr int deviceSyncCompletedParamIndex = 3;
    static constexpr int deviceOfflineSyncCompletedParamIndex = 4;
    static constexpr int syncingDevicePresetsParamIndex = 5;
    static constexpr int firmwareUpdateStartedParamIndex = 6;
    static constexpr int firmwareUpdateFailedParamIndex = 7;
    static constexpr int firmwareUpdateCompletedParamIndex = 8;
    static constexpr int tunerModeActiveStateParamIndex = 9;
    static constexpr int engineInterfaceConnectedToDeviceParamIndex = 10;
    static constexpr int wirelessTransmitterFirmwareUpdateCompletedParamIndex = 11;
    static constexpr int retrievingDeviceAccessoryInfoParamIndex = 12;
    static constexpr int deviceAccessoryInfoRetrievedParamIndex = 13;
    static constexpr int engineConnectionRefusedParamIndex = 14;

    // ---- layout, start and building ----
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear() override;
    void didAccept() override;
    void didDecline() override;
    void startEngine();
    void applyAcousticAppearance();
    void applyStandardAppearance();
    void selectMidiAssignmentsFile();
    void createUserInterface();
    void setLibrarianVisible(bool visible);
    void deviceBecameAvailable(int64_t deviceID);
    // The engine refused a connection (it cannot make the edit buffer from its default preset),
    // for the reason given. Before the screens were first built the start cannot go on: the
    // overlay says so and the environment ends the start. Later (a vezurozer plugged in whose
    // models the resources refuse) the engine goes on offline and a sheet gives the reason.
    void engineConnectionRefused(const std::string& reason);
    // Whether the start was ended by a refused connection.
    bool startRefused() const { return startRefused_; }
    void windowWillClose(kit::Window& window) override;
    void mouseDown(const kit::Event& event) override;
    // "toggleLibrarian:" (the View menu's Show Librarian) shows or hides the librarian. The
    // editor's arrangement is made for its full width, so the window grows by the panel's width
    // while the panel shows, as far as the screen's visible area allows: it moves left to stay on
    // it, and where the area is narrower than the editor and the panel the window takes the area's
    // width and the editor gives way. Once the panel has gone the window takes back its earlier
    // width, and its earlier place unless the user moved it meanwhile. The MIDI menu's actions go
    // on to the toolbar (none before it is made).
    bool performAction(std::string_view action, kit::Object* sender) override;

    // ---- the registry ----
    void updateValuesFromEngine() override;
    void didUpdateValuesFromEngine() override {}
    int64_t set(const std::string& paramID, const std::string& groupID, const ParamValue& value,
                bool onDevice) override;
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override { return paramDefs_; }

    // ---- the overlays ----
    void showBlastShield(const std::string& message, bool progressive) override;
    void showCountdownBlastShield(const std::string& message, double countdownInterval) override;
    void hideBlastShield() override;
    void fadeOutBlastShield(const std::string& message) override;
    void updateTimeRemaining();
    void fadeOutTimerMethod();

    // ---- preset files ----
    void savePresetToFile() override;
    // The "Load Tone" panel, then the chosen file's check (a file that can never be loaded is
    // refused with its cause), then the question about unsaved changes, then the engine's load.
    void loadPresetFromFile() override;

private:
    void screensChanged() {
        if (screensChanged_) screensChanged_();
    }
    // The action of one system-state value, on the main queue.
    void handleSystemState(int index, const ParamValue& value);
    void applyAppearance(kit::Color background, kit::Color text, const char* heroImage);
    kit::Color modelBackgroundColor() const;
    // Removes the editor or the toolbar: unregistration, then out of the controller and view
    // trees.
    void removeEditor();
    void removeToolbar();
    void sendConnectCommand();
    void titleLibrarianMenuItem(kit::Object* sender);
    // Every show and hide of the overlays starts here: the countdown and the fade-out of an
    // earlier request stop, and the overlay is opaque again.
    void cancelOverlayTimers();
    void showSheetAlert(const std::string& title, const std::string& text,
                        kit::AlertStyle style = kit::AlertStyle::warning);
    static void showModalAlert(const std::string& title, const std::string& text);

    MainContainerEnvironment environment_;
    std::string currentMidiAssignmentsFileName_;
    bool uIWasCreated_ = false;
    bool screensBuiltOnce_ = false;
    bool startRefused_ = false;
    int64_t lastConnectedDeviceID_ = 0;
    bool deviceBecameAvailableOnce_ = false;
    std::shared_ptr<kit::ViewController> editorViewController_;
    std::shared_ptr<EditorPage> editorPage_;
    std::shared_ptr<kit::ViewController> toolbarViewController_;
    std::shared_ptr<ToolbarPage> toolbarPage_;
    std::shared_ptr<AcceptanceViewController> w40TEulaViewController_;
    std::shared_ptr<kit::ViewController> librarianViewController_;
    bool librarianVisible_ = false;
    // Where the window stood before the toggle made room for the panel, and where that put it;
    // hiding the panel gives the room back. None while the window has not been grown.
    struct LibrarianRoom {
        kit::Rect before;
        kit::Rect grown;
    };
    std::optional<LibrarianRoom> librarianRoom_;

    double countdownInterval_ = 0.0;
    std::shared_ptr<kit::Timer> countdownTimer_;
    double lastTimeStamp_ = 0.0;
    // The pause before a fade-out, and the number of the overlay's latest show or hide: a fade
    // that began before it leaves the overlay alone when it ends.
    std::shared_ptr<kit::Timer> fadeOutTimer_;
    uint64_t overlayRequest_ = 0;
    bool tunerModeBlastShieldIsShowing_ = false;
    // Read by `set` on the engine's thread.
    std::atomic<bool> isInEngineProgressiveMode_{false};
    std::atomic<int> engineSyncCount_{0};

    std::function<void()> screensChanged_;

    const std::string uuid_;
    const std::vector<ParamDef> paramDefs_;
};
