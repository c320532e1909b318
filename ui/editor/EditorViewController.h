#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AmpAssetSelectorViewController.h"
#include "CabinetAssetSelectorViewController.h"
#include "EditorPage.h"
#include "KnobAssetParamEditorViewController.h"
#include "KnobGraphSlotEditorViewController.h"
#include "LayoutConstraint.h"
#include "ParamValueContainerDelegate.h"
#include "ParamValueServer.h"
#include "SwitchViewController.h"
#include "TapTempoViewController.h"
#include "TextField.h"
#include "ViewController.h"

// The kind of knob grid the module factory asks a configuration for (raw values 1 to 6).
enum class KnobGridKind : uint8_t {
    assetParams = 1,
    compressor = 2,
    gate = 3,
    modulationEffect = 4,
    echo = 5,
    reverb = 6,
};

// The tone editor page: the initial scene of the storyboard "Editor". It decides once, when its
// view loads, whether it serves the acoustic model or a standard one, creates one child
// controller per module of that family through its factory (EditorModules.cpp), and coordinates
// them: it follows the connection, preset changes, the tuner and the amp model, refreshes the amp
// (and acoustic microphone) knobs, enables or disables the master-volume grid, leaves MIDI-assign
// mode when the tuner comes on, and unregisters everything before the shell drops it.
//
// Threads: `set` runs on the thread that raised the engine value; it reads only fields fixed
// before the page registers (the family and the module pointers) and refreshes knobs through the
// grids' snapshots there; every other reaction is posted to the main queue. Everything else is
// main-thread work.
class EditorViewController : public kit::ViewController, public ParamValueContainerDelegate, public EditorPage {
public:
    enum class EditorLayoutMode {
        acousticVerticalDualColumnLayout,
        acousticHorizontalVolumeInTopRowLayout,
        acousticHorizontalVolumeInCenterRowLayout,
        acousticFullPortrait,
        fullLandscapeDesktopOrTabletNormal,
        fullLandscapeTabletLarge,
        fullPortraitTabletNormal,
        fullPortraitTabletLarge,
        multiPage,
        none,
    };
    enum class EditorSizeType { normal, large, compact };

    EditorViewController();
    explicit EditorViewController(kit::FromInterfaceFile);

    // Module configuration: the desktop constants of the standard and the acoustic models, and
    // the current members the factory reads, filled by viewDidLoad.
    static constexpr const char* knobGraphSlotEditorSceneNameDesktop = "KnobGraphSlotEditorViewController";
    static constexpr const char* knobGraphSlotEditorSceneNameDesktopAcoustic = "KnobGraphSlotEditorViewControllerAcoustic";
    static constexpr const char* knobGraphSlotEditorNoSelectorSceneNameDesktop =
        "KnobGraphSlotEditorViewControllerNoSelector";
    static constexpr const char* knobGraphSlotEditorNoSelectorSceneNameDesktopAcoustic =
        "KnobGraphSlotEditorViewControllerNoSelectorAcoustic";
    static constexpr const char* knobGraphSlotEditorSwitchXIBNameDesktop = "SwitchViewHorizontal";
    static constexpr const char* knobGraphSlotEditorSwitchXIBNameDesktopAcoustic = "SwitchViewHorizontalAcoustic";
    static constexpr const char* cabinetAssetSelectorSceneNameDesktop = "CabinetAssetSelectorViewController";
    static constexpr const char* tapTempoSceneNameDesktop = "TapTempoViewController";
    static constexpr const char* tapTempoSceneNameDesktopAcoustic = "TapTempoViewControllerAcoustic";
    static constexpr const char* knobXIBNameDesktop = "KnobView";
    static constexpr const char* knobXIBNameDesktopAcoustic = "KnobViewAcoustic";
    static constexpr double knobWidthDesktop = 72.0;
    static constexpr double knobHeightDesktop = 95.0;
    static constexpr double knobAssetParamEditorHeight1RowKnobsDesktop = 98.0;
    static constexpr double knobAssetParamEditorWidthCompressorAndGateDesktop = 211.0;
    static constexpr double knobAssetParamEditorWidthModEffectDesktop = 400.0;
    static constexpr double knobAssetParamEditorWidthEchoDesktop = 405.0;

    std::string currentKnobGraphSlotEditorSceneName;
    std::string currentKnobGraphSlotEditorNoSelectorSceneName;
    std::string currentKnobGraphSlotEditorSwitchXIBName;
    std::vector<SwitchPosition> currentKnobGraphSlotEditorSwitchThumbPositionData;
    std::string currentCabinetAssetSelectorSceneName;
    std::string currentTapTempoSceneName;
    std::string currentKnobXIBName;
    double currentKnobWidth = 0;
    double currentKnobHeight = 0;
    double currentKnobAssetParamEditorHeight1RowKnobs = 0;
    double currentKnobAssetParamEditorWidthCompressorAndGate = 0;
    double currentKnobAssetParamEditorWidthModEffect = 0;
    double currentKnobAssetParamEditorWidthEcho = 0;

    // The modules, each absent until its factory operation succeeds.
    std::shared_ptr<AmpAssetSelectorViewController> ampAssetSelectorViewController;
    std::shared_ptr<KnobGraphSlotEditorViewController> compressorEditor;
    std::shared_ptr<KnobGraphSlotEditorViewController> gateEditor;
    std::shared_ptr<KnobGraphSlotEditorViewController> modulationEffectEditor;
    std::shared_ptr<KnobGraphSlotEditorViewController> echoEditor;
    std::shared_ptr<KnobGraphSlotEditorViewController> reverbEditor;
    std::shared_ptr<KnobAssetParamEditorViewController> ampAssetParamEditorViewController;
    std::shared_ptr<KnobAssetParamEditorViewController> micAssetParamEditorViewController;
    std::shared_ptr<CabinetAssetSelectorViewController> cabinetAssetSelectorViewController;
    std::shared_ptr<TapTempoViewController> tapTempoViewController;
    std::shared_ptr<KnobAssetParamEditorViewController> volumeAssetParamEditorViewController;
    std::shared_ptr<KnobAssetParamEditorViewController> volumeQorZrAssetParamEditorViewController;
    std::vector<std::shared_ptr<kit::View>> separatorLines;
    std::shared_ptr<kit::TextField> toneLabel = kit::TextField::labelWithString("");
    std::shared_ptr<kit::TextField> micLabel = kit::TextField::labelWithString("");
    std::shared_ptr<kit::TextField> volumeLabel = kit::TextField::labelWithString("");
    std::shared_ptr<SwitchViewController> highPassController;
    std::shared_ptr<kit::LayoutConstraint> windowHeightConstraint;
    EditorLayoutMode editorLayoutMode = EditorLayoutMode::none;
    EditorSizeType editorSizeType = EditorSizeType::normal;

    static constexpr size_t engineInterfaceConnectedToDeviceParamIndex = 0;
    static constexpr size_t presetDidChangeParamIndex = 1;
    static constexpr size_t tunerModeActiveParamIndex = 2;
    static constexpr size_t ampAssetParamIndex = 3;

    // Fixed when the view loads, before the page registers.
    bool isConfiguredForQorAcoustic() const { return isConfiguredForQorAcoustic_; }
    bool isRegistered() const { return isRegistered_; }

    // ---- the layout routines (EditorModules.cpp): create the family's modules and place them,
    // their captions and separator lines with fixed constraints on the page's root view ----
    void layoutStandardEditor();
    void layoutAcousticEditor();
    void addStandardEditorCaptionsAndLines();

    // ---- the module factory (EditorModules.cpp) ----
    void removeAllModules();
    bool createAmpAssetSelector();
    bool createAmpAssetParamEditor();
    bool createMicAssetParamEditor();
    bool createVolumeAssetParamEditor();
    bool createVolumeQorZrAssetParamEditor();
    bool createHighPassController();
    bool createCabinetAssetSelector();
    bool createTapTempoViewController();
    bool createCompressorEditor();
    bool createGateEditor();
    bool createModulationEffectEditor();
    bool createEchoEditor();
    bool createReverbEditor();
    std::optional<KnobGridConfiguration> knobAssetParamEditorConfiguration(KnobGridKind kind) const;
    std::shared_ptr<kit::View> makeSeparatorLine() const;

    // ---- reactions, main thread ----
    void engineConnectionDidChange(bool connected);
    void ampAssetDidChange(const ParamValue& value);
    void tunerModeActiveStateDidChange(const ParamValue& value);
    void exitMidiAssignMode();

    // EditorPage
    void setWindowHeightConstraint(std::shared_ptr<kit::LayoutConstraint> constraint) override;
    void unregisterFromParamValueServer() override;

    // Makes the page's view; the scene sets it.
    std::function<void(EditorViewController&)> viewBuilder;

    // kit::ViewController
    void loadView() override;
    void viewDidLoad() override;

    // ParamValueContainerDelegate
    void updateValuesFromEngine() override;
    void didUpdateValuesFromEngine() override {}
    int64_t set(const std::string& paramID, const std::string& groupID, const ParamValue& value,
                bool onDevice) override;
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override;

private:
    // The scene `sceneName` of the storyboard "Editor" as a T into `property`; false, with the
    // property unchanged, when it is missing or of another class.
    template <class T>
    bool instantiateModule(const std::string& sceneName, std::shared_ptr<T>& property);
    bool createSlotEditor(std::shared_ptr<KnobGraphSlotEditorViewController>& property, const std::string& sceneName,
                          KnobGraphSlotEditorConfiguration configuration);
    bool createNoSelectorSlotEditor(KnobGridKind kind, const std::string& editorTitle, const std::string& groupID,
                                    std::shared_ptr<KnobGraphSlotEditorViewController>& property);
    bool createSelectorSlotEditor(KnobGridKind kind, const std::string& editorTitle, const std::string& groupID,
                                  const std::string& categoryID,
                                  std::shared_ptr<KnobGraphSlotEditorViewController>& property);
    bool createKnobGrid(const std::string& groupID, const std::string& assetEngineID,
                        std::shared_ptr<KnobAssetParamEditorViewController>& property);
    // Where a view goes: horizontal and vertical attributes equal to an anchor's attribute plus a
    // constant (the anchor is the page's root view unless named), and a fixed width and height.
    struct Placement {
        kit::LayoutAttribute horizontal;
        kit::LayoutAttribute anchorHorizontal;
        double x;
        kit::LayoutAttribute vertical;
        kit::LayoutAttribute anchorVertical;
        double y;
        double width;
        double height;
    };
    // A row of the placement tables: both edges against the page's same edges.
    static Placement onPage(kit::LayoutAttribute horizontal, double x, kit::LayoutAttribute vertical, double y,
                            double width, double height);
    // A named anchor view; absent when its module was not placed on the page.
    struct Anchor {
        const char* name;
        std::shared_ptr<kit::View> view;
    };
    // After a factory operation: when it created the module, adds it as a child with its view in
    // the page and its placement's four constraints (a knob grid's knobs then re-read the engine).
    // A module whose anchor is missing is not added and the routine says so in one line.
    template <class T>
    void placeModule(const char* routine, bool created, const char* name, const std::shared_ptr<T>& module,
                     const Placement& placement, const std::optional<Anchor>& anchor = std::nullopt);
    // The module's view when it is on the page, else null.
    template <class T>
    std::shared_ptr<kit::View> placedView(const std::shared_ptr<T>& module);
    // first.attribute = second.secondAttribute + constant, added to the page's root view and kept
    // for removal.
    void pin(const std::shared_ptr<kit::View>& first, kit::LayoutAttribute attribute,
             const std::shared_ptr<kit::View>& second, kit::LayoutAttribute secondAttribute, double constant = 0);
    void pinConstant(const std::shared_ptr<kit::View>& view, kit::LayoutAttribute attribute, double constant);
    // A caption added to the page, top 26 and centred on `grid`; false, with the line printed,
    // without the grid.
    bool placeCaption(const char* routine, const char* name, const std::shared_ptr<kit::TextField>& caption,
                      const char* gridName, const std::shared_ptr<kit::View>& grid);
    // A new separator line in `separatorLines`, added above everything on the page; `constrain`
    // adds its four constraints.
    std::shared_ptr<kit::View> addSeparatorLine(const std::function<void(const std::shared_ptr<kit::View>&)>& constrain);
    static void reportMissingAnchor(const char* routine, const char* anchor, const std::string& what);
    void fillCurrentConfiguration();
    void styleCaptions();

    // The volume grid of the family.
    const std::shared_ptr<KnobAssetParamEditorViewController>& volumeGrid() const;
    // Fades the grid's knobs to the look, or (not animated) puts them there at once, then
    // refreshes their values likewise when enabled.
    void setGridEnabled(const std::shared_ptr<KnobAssetParamEditorViewController>& grid, bool enabled,
                        bool animated = true);
    // The amp (and acoustic microphone) knobs re-read the engine, from a snapshot: any thread.
    // At once for the state a connection brings, which replaces what the page showed before it.
    void refreshAmpAndMicKnobs(bool atOnce = false) const;
    // Brings the amp grid to the amp model (renamed when its knobs already stand for the model's
    // parameters, else rebuilt) and refreshes its knobs. Main thread: called elsewhere, it goes
    // to the main queue.
    void followAmpAsset(const std::string& assetEngineID, bool atOnce = false);
    // The same for the amp model the engine holds now (a loaded preset may bring another).
    void followEngineAmpAsset();
    static void refreshKnobs(const std::shared_ptr<KnobAssetParamEditorViewController>& grid, bool atOnce = false);

    std::weak_ptr<ParamValueServer> paramValueServer_;
    // Every constraint the layout routines added to the root view, removed with the modules.
    std::vector<std::shared_ptr<kit::LayoutConstraint>> placementConstraints_;
    const std::string uuid_;
    bool isConfiguredForQorAcoustic_ = false;
    bool isRegistered_ = false;
};
