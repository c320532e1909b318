// The editor page's module factory and the module-creation steps of its two layout routines.

#include "AmpAssetSelectorConfiguration.h"
#include "AppSpecificUtils.h"
#include "AssetCategoryLookup.h"
#include "EditorViewController.h"
#include "EditorSupport.h"
#include "EngineInterfaceUtils.h"
#include "LayoutConstraint.h"
#include "Layer.h"
#include "PlatformUtils.h"
#include "Storyboard.h"

namespace {

using Self = EditorViewController;
using Attr = kit::LayoutAttribute;

// Used for the amp knob grid when the engine gives no asset ID for the amp slot.
const char* const kDefaultAmpAsset = "Qor10C_Deluxe";

// The echo editor and the TAP cell in its header row: 70 points in from the editor's right edge
// on the standard page, from its left edge on the acoustic page.
constexpr double kEchoWidth = 405;
constexpr double kTapWidth = 53;
constexpr double kTapHeight = 23;
constexpr double kTapInset = 70;

}  // namespace

// Replaces the property only once the new controller exists. On failure the property keeps
// whatever it held, possibly the module of an earlier layout, so callers must go by the returned
// bool and not by whether the pointer is null.
template <class T>
bool Self::instantiateModule(const std::string& sceneName, std::shared_ptr<T>& property) {
    const auto storyboard = kit::Storyboard::named("Editor");
    if (!storyboard) return false;
    auto module = storyboard->instantiateController<T>(sceneName);
    if (!module) return false;
    property = std::move(module);
    return true;
}

// Returns the module's view only while it sits directly on this page. Properties keep their
// modules after removeAllModules, so a non-null pointer does not prove that the module belongs to
// the current layout; the superview does. Testing isViewLoaded first avoids loading a view merely
// to ask about it.
template <class T>
std::shared_ptr<kit::View> Self::placedView(const std::shared_ptr<T>& module) {
    if (!module || !module->isViewLoaded()) return nullptr;
    auto moduleView = module->viewPointer();
    return moduleView->superview() == view() ? moduleView : nullptr;
}

// Sets first's attribute equal to second's plus the constant, so a negative constant on a right or
// bottom edge moves inwards: right with -20 ends 20 points before the page's right edge. Each
// constraint is also recorded, because removeAllModules takes off exactly the recorded ones; a
// constraint added to the page by another route would survive a layout change.
void Self::pin(const std::shared_ptr<kit::View>& first, Attr attribute, const std::shared_ptr<kit::View>& second,
               Attr secondAttribute, double constant) {
    auto constraint = kit::LayoutConstraint::make(first, attribute, second, secondAttribute, 1.0, constant);
    view()->addConstraint(constraint);
    placementConstraints_.push_back(std::move(constraint));
}

// The one-sided form for widths and heights, recorded in the same list for the same removal.
void Self::pinConstant(const std::shared_ptr<kit::View>& target, Attr attribute, double constant) {
    auto constraint = kit::LayoutConstraint::make(target, attribute, constant);
    view()->addConstraint(constraint);
    placementConstraints_.push_back(std::move(constraint));
}

void Self::reportMissingAnchor(const char* routine, const char* anchor, const std::string& what) {
    editorsupport::report(std::string("!!!EditorViewController.") + routine + ": missing anchor " + anchor + ", " +
                          what + " not placed!!!");
}

// The module parameter is a reference to the property, not a copy. Callers pass the create call
// and the property in one argument list, whose evaluation order is not fixed; through the
// reference this body still sees the instance that the create call stored.
template <class T>
void Self::placeModule(const char* routine, bool created, const char* name, const std::shared_ptr<T>& module,
                       const Placement& placement, const std::optional<Anchor>& anchor) {
    // Both tests count: after a failed creation the property may still hold an older module, which
    // must not be placed again.
    if (!created || !module) return;
    // No anchor at all means the page itself is the reference. An anchor whose view is null means
    // the module it depends on was not placed, so this one is reported and left out rather than
    // pinned to something else.
    if (anchor && !anchor->view) {
        reportMissingAnchor(routine, anchor->name, name);
        return;
    }
    const auto page = viewPointer();
    const auto& horizontalAnchor = anchor ? anchor->view : page;
    const auto& verticalAnchor = anchor ? anchor->view : page;
    addChildViewController(module);
    // Taking the view pointer loads the view if necessary, so any configuration the module needs
    // at load time must have been given to it before this call.
    auto moduleView = module->viewPointer();
    // Otherwise the constraints derived from the autoresizing mask would conflict with the ones
    // pinned below.
    moduleView->setTranslatesAutoresizingMaskIntoConstraints(false);
    page->addSubview(moduleView);
    // One horizontal and one vertical edge plus a fixed size determine the frame completely. With
    // right -20, top 57, width 140 and height 95, the view spans from 160 to 20 points before the
    // page's right edge and from 57 to 152 down.
    pin(moduleView, placement.horizontal, horizontalAnchor, placement.anchorHorizontal, placement.x);
    pin(moduleView, placement.vertical, verticalAnchor, placement.anchorVertical, placement.y);
    pinConstant(moduleView, Attr::width, placement.width);
    pinConstant(moduleView, Attr::height, placement.height);
    // Knob grids read their engine values once they are on the page. The test is made at compile
    // time, so the other module types need no knobs() method.
    if constexpr (std::is_same_v<T, KnobAssetParamEditorViewController>)
        for (const auto& knob : module->knobs()) knob->updateValuesFromEngine();
}

// The line joins the page before constrain runs, because a constraint needs both of its views
// under the view that holds it. The callback finishes before this returns, which lets callers
// capture their locals by reference. Keeping the line in separatorLines is what allows
// removeAllModules to find it.
std::shared_ptr<kit::View> Self::addSeparatorLine(const std::function<void(const std::shared_ptr<kit::View>&)>& constrain) {
    auto line = makeSeparatorLine();
    separatorLines.push_back(line);
    line->setTranslatesAutoresizingMaskIntoConstraints(false);
    view()->addSubview(line);
    constrain(line);
    return line;
}

// Centres the caption over its grid, with its top 26 points down the page. The caption views are
// members reused by both layouts, so they are only added here and taken off in removeAllModules. A
// false result tells the caller that the caption is not on the page and that no line may be pinned
// to it.
bool Self::placeCaption(const char* routine, const char* name, const std::shared_ptr<kit::TextField>& caption,
                        const char* gridName, const std::shared_ptr<kit::View>& grid) {
    if (!grid) {
        reportMissingAnchor(routine, gridName, name);
        return false;
    }
    caption->setTranslatesAutoresizingMaskIntoConstraints(false);
    view()->addSubview(caption);
    pin(caption, Attr::top, viewPointer(), Attr::top, 26);
    pin(caption, Attr::centerX, grid, Attr::centerX);
    return true;
}

// Uses the same attribute on the module and on the page, so the offset is measured between like
// edges: left to left, bottom to bottom, centre to centre.
Self::Placement Self::onPage(Attr horizontal, double x, Attr vertical, double y, double width, double height) {
    return {horizontal, horizontal, x, vertical, vertical, y, width, height};
}

// ---- the layout routines ----

void Self::layoutStandardEditor() {
    const char* const routine = "layoutStandardEditor";
    // Has to come first: it clears the recorded constraints, lines and captions, which the calls
    // below start to fill again.
    removeAllModules();
    // Set before the modules are created, because createAmpAssetSelector chooses its configuration
    // partly by this mode.
    editorLayoutMode = EditorLayoutMode::fullLandscapeDesktopOrTabletNormal;
    placeModule(routine, createAmpAssetSelector(), "ampAssetSelectorViewController", ampAssetSelectorViewController,
                onPage(Attr::left, 10, Attr::top, 18, 249, 152));
    placeModule(routine, createVolumeQorZrAssetParamEditor(), "volumeQorZrAssetParamEditorViewController",
                volumeQorZrAssetParamEditorViewController, onPage(Attr::right, -20, Attr::top, 57, 140, 95));
    // Measured from the page's right edge, this spans 266 to 166 points, and the volume grid above
    // spans 160 to 20, which leaves 6 points between them whatever the page width.
    placeModule(routine, createCabinetAssetSelector(), "cabinetAssetSelectorViewController",
                cabinetAssetSelectorViewController, onPage(Attr::right, -166, Attr::top, 40, 100, 120));
    placeModule(routine, createAmpAssetParamEditor(), "ampAssetParamEditorViewController",
                ampAssetParamEditorViewController, onPage(Attr::left, 263, Attr::top, 57, 388, 95));
    placeModule(routine, createCompressorEditor(), "compressorEditor", compressorEditor,
                onPage(Attr::left, 22, Attr::top, 195, 211, 119));
    placeModule(routine, createGateEditor(), "gateEditor", gateEditor, onPage(Attr::left, 257, Attr::top, 195, 211, 119));
    placeModule(routine, createModulationEffectEditor(), "modulationEffectEditor", modulationEffectEditor,
                onPage(Attr::right, -15, Attr::centerY, 5, 400, 119));
    placeModule(routine, createEchoEditor(), "echoEditor", echoEditor, onPage(Attr::left, 29, Attr::bottom, -28, kEchoWidth, 119));
    // The echo editor must already be placed, since placedView is evaluated for this call. Its
    // right edge is 70 points inside the editor's, so the cell covers 282 to 335 of the 405
    // points. With its centre 10 points below the editor's top and a height of 23, it reaches from
    // 1.5 points above that top to 21.5 below.
    placeModule(routine, createTapTempoViewController(), "tapTempoViewController", tapTempoViewController,
                {Attr::right, Attr::right, -kTapInset, Attr::centerY, Attr::top, 10, kTapWidth, kTapHeight},
                Anchor{"echoEditor", placedView(echoEditor)});
    placeModule(routine, createReverbEditor(), "reverbEditor", reverbEditor,
                onPage(Attr::right, -15, Attr::bottom, -28, 410, 119));
    // Runs after the modules because it looks up the placed grids to hang captions and lines on.
    addStandardEditorCaptionsAndLines();
}

void Self::addStandardEditorCaptionsAndLines() {
    const char* const routine = "addStandardEditorCaptionsAndLines";
    const auto page = viewPointer();
    // These views serve both as anchors and as the test of whether the grids made it onto the
    // page.
    const auto ampGrid = placedView(ampAssetParamEditorViewController);
    const auto volumeGrid = placedView(volumeQorZrAssetParamEditorViewController);
    const bool tone = placeCaption(routine, "toneLabel", toneLabel, "ampAssetParamEditorViewController", ampGrid);
    const bool volume =
        placeCaption(routine, "volumeLabel", volumeLabel, "volumeQorZrAssetParamEditorViewController", volumeGrid);
    const std::shared_ptr<kit::View> volumeCaption = volumeLabel;

    // Beside the volume caption: 5 points of gap on its left, 3 on its right.
    if (volume) {
        // Neither of these two lines has a fixed width. Each is held at both ends, by the grid's
        // edge and by the caption, so it adapts when the caption's width changes.
        addSeparatorLine([&](const auto& line) {
            pin(line, Attr::left, volumeGrid, Attr::left);
            pin(line, Attr::right, volumeCaption, Attr::left, -5);
            pin(line, Attr::centerY, volumeCaption, Attr::centerY);
            pinConstant(line, Attr::height, 1);
        });
        addSeparatorLine([&](const auto& line) {
            pin(line, Attr::left, volumeCaption, Attr::right, 3);
            pin(line, Attr::right, volumeGrid, Attr::right);
            pin(line, Attr::centerY, volumeCaption, Attr::centerY);
            pinConstant(line, Attr::height, 1);
        });
    } else {
        reportMissingAnchor(routine, "volumeQorZrAssetParamEditorViewController", "lines 1 and 2");
    }
    // Beside the tone caption, at a fixed height.
    if (tone) {
        // One line starts at each end of the grid. The grid is 388 wide and the lines take 172
        // each, which leaves 44 points in the middle for the caption.
        for (const Attr edge : {Attr::left, Attr::right})
            addSeparatorLine([&](const auto& line) {
                pin(line, edge, ampGrid, edge);
                pin(line, Attr::top, page, Attr::top, 31);
                pinConstant(line, Attr::width, 172);
                pinConstant(line, Attr::height, 1);
            });
    } else {
        reportMissingAnchor(routine, "ampAssetParamEditorViewController", "lines 3 and 4");
    }
    // These two run the full page width between the rows: the amp selector ends at 18 + 152 = 170,
    // the compressor and gate span 195 to 314, and the lines lie at 176 and 335.
    for (const double top : {176.0, 335.0})
        addSeparatorLine([&](const auto& line) {
            pin(line, Attr::left, page, Attr::left);
            pin(line, Attr::right, page, Attr::right);
            pin(line, Attr::top, page, Attr::top, top);
            pinConstant(line, Attr::height, 1);
        });
    // The corner is taken whole: a lambda may not capture a structured binding before clang 16.
    for (const auto& corner : {std::pair{246.0, 187.0}, std::pair{487.0, 187.0}, std::pair{469.0, 350.0}})
        addSeparatorLine([&](const auto& line) {
            // Vertical dividers within the rows. The first, at 246, falls between the compressor,
            // which ends at 22 + 211 = 233, and the gate, which begins at 257. Starting at 187
            // with a height of 139, it ends at 326 and so touches neither horizontal line.
            pin(line, Attr::left, page, Attr::left, corner.first);
            pin(line, Attr::top, page, Attr::top, corner.second);
            pinConstant(line, Attr::width, 1);
            pinConstant(line, Attr::height, 139);
        });
}

// Follows the same sequence as the standard layout, but with a microphone grid and high-pass
// switch in the top row and without the gate and cabinet modules. Changes to shared modules such
// as the echo editor usually have to be considered in both routines.
void Self::layoutAcousticEditor() {
    const char* const routine = "layoutAcousticEditor";
    removeAllModules();
    // As in the standard routine, the mode must be in place before the amp selector is created.
    editorLayoutMode = EditorLayoutMode::acousticHorizontalVolumeInTopRowLayout;
    placeModule(routine, createAmpAssetSelector(), "ampAssetSelectorViewController", ampAssetSelectorViewController,
                onPage(Attr::left, 5, Attr::top, 18, 192, 152));
    placeModule(routine, createAmpAssetParamEditor(), "ampAssetParamEditorViewController",
                ampAssetParamEditorViewController, onPage(Attr::left, 202, Attr::top, 57, 280, 95));
    placeModule(routine, createMicAssetParamEditor(), "micAssetParamEditorViewController",
                micAssetParamEditorViewController, onPage(Attr::left, 488, Attr::top, 57, 280, 95));
    // Sits above the right end of the microphone grid, so that grid must be placed first. The
    // grid's top is at 57; the switch's bottom is 12 points higher, at 45, and with a height of 22
    // its top is at 23. Horizontally it covers 666 to 768.
    placeModule(routine, createHighPassController(), "highPassController", highPassController,
                {Attr::right, Attr::right, 0, Attr::bottom, Attr::top, -12, 102, 22},
                Anchor{"micAssetParamEditorViewController", placedView(micAssetParamEditorViewController)});
    placeModule(routine, createVolumeAssetParamEditor(), "volumeAssetParamEditorViewController",
                volumeAssetParamEditorViewController, onPage(Attr::right, -5, Attr::top, 57, 140, 95));
    placeModule(routine, createCompressorEditor(), "compressorEditor", compressorEditor,
                onPage(Attr::left, 35, Attr::top, 195, 250, 119));
    placeModule(routine, createModulationEffectEditor(), "modulationEffectEditor", modulationEffectEditor,
                onPage(Attr::right, -15, Attr::centerY, 5, 550, 119));
    placeModule(routine, createEchoEditor(), "echoEditor", echoEditor, onPage(Attr::left, 29, Attr::bottom, -28, kEchoWidth, 119));
    // Here the cell is measured from the editor's left edge: the editor starts at 29, so the cell
    // covers 99 to 152 on the page. The echo editor has to be placed beforehand.
    placeModule(routine, createTapTempoViewController(), "tapTempoViewController", tapTempoViewController,
                {Attr::left, Attr::left, kTapInset, Attr::centerY, Attr::top, 10, kTapWidth, kTapHeight},
                Anchor{"echoEditor", placedView(echoEditor)});
    placeModule(routine, createReverbEditor(), "reverbEditor", reverbEditor,
                onPage(Attr::right, -15, Attr::bottom, -28, 410, 119));

    // The structural lines A to F.
    const auto page = viewPointer();
    std::shared_ptr<kit::View> lineA;
    for (const double top : {176.0, 335.0}) {
        auto line = addSeparatorLine([&](const auto& made) {
            pin(made, Attr::left, page, Attr::left);
            pin(made, Attr::right, page, Attr::right);
            pin(made, Attr::top, page, Attr::top, top);
            pinConstant(made, Attr::height, 1);
        });
        // Keeps the first line made, the one at 176, because the vertical dividers below are
        // pinned to it. Reversing the two heights would move those dividers down with it.
        if (!lineA) lineA = line;
    }
    for (const double left : {485.0, 772.0})
        addSeparatorLine([&](const auto& line) {
            // These hang upwards from the first horizontal line: the bottom is at 176 - 10 = 166
            // and, at 135 high, the top is at 31. The one at 485 runs between the amp grid, which
            // ends at 482, and the microphone grid, which starts at 488; the one at 772 follows
            // that grid's end at 768.
            pin(line, Attr::left, page, Attr::left, left);
            pin(line, Attr::bottom, lineA, Attr::top, -10);
            pinConstant(line, Attr::width, 1);
            pinConstant(line, Attr::height, 135);
        });
    for (const auto& corner : {std::pair{320.0, 187.0}, std::pair{469.0, 350.0}})
        addSeparatorLine([&](const auto& line) {
            // The divider at 320 stands to the right of the compressor, which ends at 35 + 250 =
            // 285. The one at 469 stands to the right of the echo editor, which ends at 29 + 405 =
            // 434.
            pin(line, Attr::left, page, Attr::left, corner.first);
            pin(line, Attr::top, page, Attr::top, corner.second);
            pinConstant(line, Attr::width, 1);
            pinConstant(line, Attr::height, 139);
        });

    // Each caption over its grid with a line on either side, 5 points from grid and caption; the
    // mic caption's right line ends before the high-pass switch.
    struct Caption {
        const char* name;
        std::shared_ptr<kit::TextField> label;
        const char* gridName;
        std::shared_ptr<kit::View> grid;
    };
    // Looked up after placement, so it is null when the switch was not put on the page in this
    // pass, even if the property still holds one from before.
    const auto highPass = placedView(highPassController);
    const Caption captions[] = {
        {"toneLabel", toneLabel, "ampAssetParamEditorViewController", placedView(ampAssetParamEditorViewController)},
        {"micLabel", micLabel, "micAssetParamEditorViewController", placedView(micAssetParamEditorViewController)},
        {"volumeLabel", volumeLabel, "volumeAssetParamEditorViewController",
         placedView(volumeAssetParamEditorViewController)}};
    for (const Caption& caption : captions) {
        // A missing grid costs only its own caption and lines; the loop carries on with the
        // others.
        if (!placeCaption(routine, caption.name, caption.label, caption.gridName, caption.grid)) continue;
        const std::shared_ptr<kit::View> label = caption.label;
        addSeparatorLine([&](const auto& line) {
            pin(line, Attr::left, caption.grid, Attr::left, 5);
            pin(line, Attr::right, label, Attr::left, -5);
            pin(line, Attr::centerY, label, Attr::centerY);
            pinConstant(line, Attr::height, 1);
        });
        // Recognised by the label object itself, so the display name in the table can change
        // without affecting the layout.
        const bool mic = caption.label == micLabel;
        // The caption and its left line stay; only the right line, which would end at the switch,
        // is left out.
        if (mic && !highPass) {
            reportMissingAnchor(routine, "highPassController", "micLabel's right line");
            continue;
        }
        // For the microphone caption the line stops 5 points before the switch, at 666 - 5 = 661.
        // For the other captions it runs to 5 points inside the grid's right edge.
        addSeparatorLine([&](const auto& line) {
            pin(line, Attr::left, label, Attr::right, 5);
            if (mic)
                pin(line, Attr::right, highPass, Attr::left, -5);
            else
                pin(line, Attr::right, caption.grid, Attr::right, -5);
            pin(line, Attr::centerY, label, Attr::centerY);
            pinConstant(line, Attr::height, 1);
        });
    }
}

// ---- removal and lines ----

void Self::removeAllModules() {
    // The constraints go before their views and before the list is cleared, since the list is how
    // they are found. If the page has not been loaded there is nothing to take off, and asking for
    // the view would load it.
    if (isViewLoaded()) view()->removeConstraints(placementConstraints_);
    placementConstraints_.clear();
    for (const auto& line : separatorLines) line->removeFromSuperview();
    separatorLines.clear();
    // The three captions must exist by the time this runs, as they are used without a null test,
    // unlike the modules below.
    for (const auto* label : {&toneLabel, &micLabel, &volumeLabel}) (*label)->removeFromSuperview();

    // Popovers are closed while the views they were opened from are still on the page.
    if (cabinetAssetSelectorViewController && cabinetAssetSelectorViewController->assetCatalogViewController)
        cabinetAssetSelectorViewController->assetCatalogViewController->dismissController(this);
    for (const auto* editor : {&modulationEffectEditor, &echoEditor, &reverbEditor})
        if (*editor) (*editor)->dismissPopovers();
    // A new module has to be listed here, or it would stay on the page after the layout changes.
    // The list holds shared pointers and the properties are not reset, so removed modules live on
    // until a later create call replaces them.
    const std::shared_ptr<kit::ViewController> modules[] = {
        ampAssetSelectorViewController,       ampAssetParamEditorViewController,
        micAssetParamEditorViewController,    volumeAssetParamEditorViewController,
        volumeQorZrAssetParamEditorViewController, highPassController,
        cabinetAssetSelectorViewController,   tapTempoViewController,
        compressorEditor,                     gateEditor,
        modulationEffectEditor,               echoEditor,
        reverbEditor};
    for (const auto& module : modules) {
        if (!module) continue;
        module->removeFromParentViewController();
        // An unloaded view cannot be on the page, and calling view() would load it just to remove
        // it.
        if (module->isViewLoaded()) module->view()->removeFromSuperview();
    }
}

// The colour is chosen when the line is made and not updated afterwards, so a change between
// acoustic and standard configuration shows only once the lines are rebuilt by a layout routine.
std::shared_ptr<kit::View> Self::makeSeparatorLine() const {
    auto line = kit::make<kit::View>();
    line->setWantsLayer(true);
    line->layer()->setBackgroundColor(isConfiguredForQorAcoustic_ ? kit::Color::rgb255(245, 188, 134)
                                                                  : kit::Color::rgb255(135, 109, 73));
    return line;
}

// ---- knob grids ----

std::optional<KnobGridConfiguration> Self::knobAssetParamEditorConfiguration(KnobGridKind kind) const {
    // Only the width depends on the kind; the remaining fields come from the page's current knob
    // settings or are constant. A kind without a case yields no record, and the create methods
    // then return false without making a module.
    double width = 0;
    switch (kind) {
        case KnobGridKind::assetParams: width = 398.0; break;
        case KnobGridKind::compressor:
        case KnobGridKind::gate: width = currentKnobAssetParamEditorWidthCompressorAndGate; break;
        case KnobGridKind::modulationEffect: width = currentKnobAssetParamEditorWidthModEffect; break;
        case KnobGridKind::echo: width = currentKnobAssetParamEditorWidthEcho; break;
        case KnobGridKind::reverb: width = 410.0; break;
        default: return std::nullopt;
    }
    KnobGridConfiguration record;
    record.knobXIBName = currentKnobXIBName;
    record.knobWidth = currentKnobWidth;
    record.knobHeight = currentKnobHeight;
    record.availableWidth = width;
    record.availableHeight = currentKnobAssetParamEditorHeight1RowKnobs;
    record.topPadding = 0.0;
    record.multiRowLayoutType = MultiRowLayoutType::bottomWeighted;
    record.childID = "";
    return record;
}

// The record is obtained before the scene is instantiated, so a kind without one leaves the
// property untouched. The grid receives its configuration and group first and is synced to the
// asset last, when both are in place.
bool Self::createKnobGrid(const std::string& groupID, const std::string& assetEngineID,
                          std::shared_ptr<KnobAssetParamEditorViewController>& property) {
    auto record = knobAssetParamEditorConfiguration(KnobGridKind::assetParams);
    if (!record || !instantiateModule("KnobAssetParamEditorViewController", property)) return false;
    property->uIConfigurationData = std::move(*record);
    property->groupID = groupID;
    property->syncToAsset(assetEngineID);
    return true;
}

// The amp grid follows the model the engine currently reports for its slot, whereas the microphone
// and volume grids below pass fixed asset IDs.
bool Self::createAmpAssetParamEditor() {
    return createKnobGrid("QorGroupAmp",
                          EngineInterfaceUtils::graphSlotAssetEngineID("QorGroupAmp").value_or(kDefaultAmpAsset),
                          ampAssetParamEditorViewController);
}

bool Self::createMicAssetParamEditor() { return createKnobGrid("QorGroupMic", "MIC", micAssetParamEditorViewController); }

bool Self::createVolumeAssetParamEditor() {
    return createKnobGrid("QorGroupVolume", "masterVolumeControls", volumeAssetParamEditorViewController);
}

bool Self::createVolumeQorZrAssetParamEditor() {
    return createKnobGrid("QorZrGroupVolume", "masterVolumeControlsQor2", volumeQorZrAssetParamEditorViewController);
}

// ---- selectors, switch and tap tempo ----

bool Self::createAmpAssetSelector() {
    // The acoustic record holds for every mode but the vertical one, which the page never enters.
    const bool acoustic = isConfiguredForQorAcoustic_ &&
                          editorLayoutMode != EditorLayoutMode::acousticVerticalDualColumnLayout;
    AmpAssetSelectorModule module = ampAssetSelectorModule(acoustic ? AmpSelectorFamily::acoustic
                                                                    : AmpSelectorFamily::standard);
    // The scene name is used before the configuration is moved out of the same record into the new
    // controller.
    if (!instantiateModule(module.sceneName, ampAssetSelectorViewController)) return false;
    ampAssetSelectorViewController->configurationData = std::move(module.configuration);
    // A view that is already loaded is configured at once. Otherwise the flag marks the
    // configuration as pending, and the data must stay on the controller until its view loads
    // during placement.
    if (ampAssetSelectorViewController->isViewLoaded())
        ampAssetSelectorViewController->processConfigurationData();
    else
        ampAssetSelectorViewController->isWaitingForConfiguration = true;
    return true;
}

bool Self::createHighPassController() {
    const char* const group = "QorGroupMic";
    const char* const param = "MicHPFEnable";
    std::shared_ptr<MidiAssignViewLauncher> launcher;
    // The launcher is optional: if there is no nib name or the nib gives another type, the pointer
    // stays null and the switch is still created without it.
    if (const auto nib = AppSpecificUtils::midiAssignLauncherNibName(group, param)) {
        launcher = std::dynamic_pointer_cast<MidiAssignViewLauncher>(PlatformUtils::loadViewFromNib(*nib));
        if (launcher) {
            launcher->dataAssignModeDeviceSpecific = MidiAssignDeviceSpecificTarget{group, param, "Highpass Enable"};
            launcher->mode = MidiAssignViewMode::assignModeDeviceSpecific;
        }
    }
    if (!instantiateModule("HighpassFilterEnableViewController", highPassController)) return false;
    SwitchViewControllerData data;
    data.groupID = group;
    data.paramID = param;
    data.isBoolParam = false;
    data.switchViewXIBName = "SwitchViewHorizontalAcoustic";
    data.midiAssignViewLauncher = launcher;
    data.positionData = currentKnobGraphSlotEditorSwitchThumbPositionData;
    // The data is handed over in one call after every field is filled, and the move leaves the
    // local record unusable afterwards.
    highPassController->setData(std::move(data));
    return true;
}

// The scene name is a setting of the page, so the cabinet selector can come from a different scene
// without a change here; tap tempo below works the same way.
bool Self::createCabinetAssetSelector() {
    return instantiateModule(currentCabinetAssetSelectorSceneName, cabinetAssetSelectorViewController);
}

bool Self::createTapTempoViewController() {
    return instantiateModule(currentTapTempoSceneName, tapTempoViewController);
}

// ---- slot editors ----

bool Self::createSlotEditor(std::shared_ptr<KnobGraphSlotEditorViewController>& property, const std::string& sceneName,
                            KnobGraphSlotEditorConfiguration configuration) {
    // The last step of both slot editor builders. The configuration is stored before the view
    // check, so it is there both for immediate processing and for a view that loads later.
    if (!instantiateModule(sceneName, property)) return false;
    property->configurationData = std::move(configuration);
    if (property->isViewLoaded())
        property->processConfigurationData();
    else
        property->isWaitingForConfiguration = true;
    return true;
}

// For slots with one fixed effect: neither an asset category nor catalogue data is set, and the
// editor comes from the scene without a selector.
bool Self::createNoSelectorSlotEditor(KnobGridKind kind, const std::string& editorTitle, const std::string& groupID,
                                      std::shared_ptr<KnobGraphSlotEditorViewController>& property) {
    auto record = knobAssetParamEditorConfiguration(kind);
    if (!record) return false;
    KnobGraphSlotEditorConfiguration configuration;
    configuration.editorTitle = editorTitle;
    configuration.groupID = groupID;
    configuration.switchViewXIBName = currentKnobGraphSlotEditorSwitchXIBName;
    configuration.switchThumbPositionData = currentKnobGraphSlotEditorSwitchThumbPositionData;
    configuration.knobEditorConfigurationData = std::move(*record);
    return createSlotEditor(property, currentKnobGraphSlotEditorNoSelectorSceneName, std::move(configuration));
}

bool Self::createSelectorSlotEditor(KnobGridKind kind, const std::string& editorTitle, const std::string& groupID,
                                    const std::string& categoryID,
                                    std::shared_ptr<KnobGraphSlotEditorViewController>& property) {
    auto record = knobAssetParamEditorConfiguration(kind);
    if (!record) return false;
    // The category is resolved before any controller is made, so an unknown ID returns false and
    // leaves the property as it was. The configuration stores the plain pointer without owning the
    // category, so the catalogue must outlive the editor.
    const AssetCategory* category = assetCategoryWithID(categoryID);
    if (!category) return false;
    KnobGraphSlotEditorConfiguration configuration;
    configuration.editorTitle = editorTitle;
    configuration.groupID = groupID;
    configuration.assetCategory = category;
    configuration.switchViewXIBName = currentKnobGraphSlotEditorSwitchXIBName;
    configuration.switchThumbPositionData = currentKnobGraphSlotEditorSwitchThumbPositionData;
    configuration.assetCatalogData = AssetCatalogData{"Editor", "AssetCatalogViewController"};
    configuration.knobEditorConfigurationData = std::move(*record);
    return createSlotEditor(property, currentKnobGraphSlotEditorSceneName, std::move(configuration));
}

bool Self::createCompressorEditor() {
    return createNoSelectorSlotEditor(KnobGridKind::compressor, "COMPRESSOR", "QorGroupFX1Compressor",
                                      compressorEditor);
}

// Called from the standard layout only; the acoustic page has no gate.
bool Self::createGateEditor() {
    return createNoSelectorSlotEditor(KnobGridKind::gate, "GATE", "QorGroupGate", gateEditor);
}

// Both variants control the same engine group. The acoustic one offers a fixed chorus, while the
// standard one lets the user choose from the effect category.
bool Self::createModulationEffectEditor() {
    if (isConfiguredForQorAcoustic_)
        return createNoSelectorSlotEditor(KnobGridKind::modulationEffect, "CHORUS", "QorGroupFX2Effect",
                                          modulationEffectEditor);
    return createSelectorSlotEditor(KnobGridKind::modulationEffect, "EFFECT", "QorGroupFX2Effect", "effectCategory",
                                    modulationEffectEditor);
}

bool Self::createEchoEditor() {
    // The result is kept rather than returned at once, because the header cell has to be added to
    // the stored configuration. It is tested first, since after a failure the property may be null
    // or hold an older editor.
    const bool made =
        isConfiguredForQorAcoustic_
            ? createNoSelectorSlotEditor(KnobGridKind::echo, "DELAY", "QorGroupFX3EffectEcho", echoEditor)
            : createSelectorSlotEditor(KnobGridKind::echo, "ECHO", "QorGroupFX3EffectEcho", "echoCategory", echoEditor);
    // The header is laid out around the TAP cell when its view loads, which placing it does.
    if (made && echoEditor->configurationData)
        echoEditor->configurationData->headerCellKeptClear = KnobGraphSlotEditorConfiguration::HeaderCell{
            // The offset is counted from the editor's left edge in both cases. The acoustic page
            // uses 70 directly; the standard page places the cell from the right, so it becomes
            // 405 - 70 - 53 = 282. Both must agree with the placement in the layout routines, or
            // the header would keep the wrong stretch clear.
            isConfiguredForQorAcoustic_ ? kTapInset : kEchoWidth - kTapInset - kTapWidth, kTapWidth};
    return made;
}

// Reverb has a selector on both pages; only the category it chooses from differs. If that category
// is not in the catalogue, no editor is created.
bool Self::createReverbEditor() {
    return createSelectorSlotEditor(KnobGridKind::reverb, "REVERB", "QorGroupFX4EffectReverb",
                                    isConfiguredForQorAcoustic_ ? "reverbAcousticCategory" : "reverbCategory",
                                    reverbEditor);
}
