/*
 * Builds an EditorViewController page from the "Editor" storyboard in a test window and checks
 * which modules, captions and lines it makes, where they sit, what they draw and how they react to
 * engine values. The engine is played by the fixture's bridge: a test sets its read answers before
 * the page is made, because the page picks its family from them, and later pushes values through
 * the same bridge. EditorPageTest supplies window, catalogue and page, EditorLayoutTest lays the
 * page out at 1000 x 548, and EditorPictureTest adds slot answers and rendering. The placement
 * tests share two tables of expected boxes, measured from the page's top. A page is unregistered
 * before the next one is built, since both would share one registry and one host view.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "AmpAssetSelectorViewController.h"
#include "EditorTestSupport.h"
#include "EditorViewController.h"
#include "Layer.h"
#include "LayoutConstraint.h"
#include "MidiControlManager.h"
#include "Popover.h"
#include "RenderedImage.h"
#include "Screenshot.h"
#include "Storyboard.h"
#include "UiRegistry.h"
#include "TestPaths.h"

namespace {

using Page = EditorViewController;
using PageRef = std::shared_ptr<Page>;
using kit::Color;

// The two device ids that decide the family. The family test shows the rule: while connected the
// current id counts, while disconnected the last connected one, and without an engine the page is
// standard whatever the ids are.
constexpr int64_t kAcousticID = 0x240003;
constexpr int64_t kElectricID = 0x240002;
const char* const kAmpGroup = "QorGroupAmp";
// The parameter under which the amp and the effect slots report their model. The cabinet is the
// exception: its model is answered under "speakerSimulatorAsset".
const char* const kAsset = "graphSlot_AssetEngineID";

// Records the values dispatched to one pair.
class RecordingContainer : public ParamValueContainerDelegate {
public:
    // The sync callbacks stay empty, so values_ holds nothing but what arrives through set().
    void updateValuesFromEngine() override {}
    void didUpdateValuesFromEngine() override {}
    // Reports 0, the status the tests expect for an accepted value. The names are ignored because
    // paramDefs() asks for a single pair, and the lock lets a value arrive on one thread while
    // values() is read on another.
    int64_t set(const std::string&, const std::string&, const ParamValue& value, bool) override {
        std::lock_guard lock(mutex_);
        values_.push_back(value);
        return 0;
    }
    // Returns a reference, so the id has to be a member that lives as long as the container.
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override { return {{"appSideExclusive", "midiAssignModeActive"}}; }
    // Hands out a copy made under the lock, so a caller can index the result without holding the
    // mutex.
    std::vector<ParamValue> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    const std::string uuid_ = "RECORDING-CONTAINER";
    // Mutable because the const values() has to lock it.
    mutable std::mutex mutex_;
    std::vector<ParamValue> values_;
};

// The page from the storyboard's initial scene in a window of 1000 x 484 (the main window's
// editor area) with a window height constraint, over the shipped catalogue and pictures.
class EditorPageTest : public EditorScreenTest {
protected:
    // The base set-up runs first because window and host are used below. The catalogue has to be
    // in place before a page is made, as the modules are built from it; catalogWithout() builds
    // another one in a test before its first page.
    void SetUp() override {
        EditorScreenTest::SetUp();
        copyAllImages();
        buildCatalog(std::filesystem::path(RESOURCES_FOLDER) / "AssetDefs.plist");
        window->setFrame({0, 0, 1000, 484}, true);
        // Sits on the host's view, not on the page's, and is handed to the pages of a test one
        // after another. A standard page raises its constant from 484 to 548, and that change
        // stays for the next page unless the test sets it back.
        heightConstraint = kit::LayoutConstraint::make(host->viewPointer(), kit::LayoutAttribute::height, 484);
    }

    // Work still queued is finished while the fixture is alive; after the base tear-down it would
    // run against a window and registry that are being taken apart.
    void TearDown() override {
        drainGlobalQueue();
        EditorScreenTest::TearDown();
    }

    // The engine's answers for a family: connected or not, with the amp model given.
    void engineAnswers(bool connected, int64_t currentID, int64_t lastID, std::optional<std::string> amp = "Qor10_Lead") {
        // Sets answers and pushes nothing, so a page that already exists learns of a change only
        // when it reads again or is sent a value.
        bridge().setReadAnswer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(connected));
        bridge().setReadAnswer("systemState", "currentDeviceID", PlatformValue::integer(currentID));
        bridge().setReadAnswer("systemState", "lastConnectedDeviceID", PlatformValue::integer(lastID));
        // With no amp given the answer is an empty PlatformValue, which stands for an engine that
        // has no amp model to name.
        bridge().setReadAnswer(kAmpGroup, kAsset, amp ? PlatformValue::string(*amp) : PlatformValue());
    }

    // Current and last id agree in both helpers, so the family is the same whether the page looks
    // at one or the other. Tests that need the two to differ call engineAnswers() themselves.
    void standardEngine() { engineAnswers(true, kElectricID, kElectricID); }
    void acousticEngine() { engineAnswers(true, kAcousticID, kAcousticID, "Qor10_Aco_Tube1LE"); }

    // A page of the family, the engine connected to a vezurozer of it.
    PageRef makePage(bool acoustic) {
        // The answers must be set before makePage(), because the family is settled while the page
        // is built and is not changed by later answers.
        if (acoustic)
            acousticEngine();
        else
            standardEngine();
        return makePage();
    }

    // Builds the page under whatever answers are set at the moment. Tests call this form directly
    // when they need ids or an amp model that the two family helpers don't offer.
    PageRef makePage() {
        const auto storyboard = kit::Storyboard::named("Editor");
        // EXPECT and not ASSERT, since googletest's ASSERT macros return without a value and can't
        // be used in a function that returns a page. The caller checks the pointer it gets.
        EXPECT_TRUE(storyboard);
        auto page = std::dynamic_pointer_cast<Page>(storyboard->instantiateInitialController());
        EXPECT_TRUE(page);
        if (!page) return nullptr;
        // Given before the view is first asked for here, so that the constraint is at hand when
        // the page lays itself out and sets the height for its family.
        page->setWindowHeightConstraint(heightConstraint);
        host->addChildViewController(page);
        // The page starts at 484 high even when the standard family has raised the constraint to
        // 548. Tests that check frames resize it afterwards with resizePage().
        page->viewPointer()->setFrame({0, 0, 1000, 484});
        host->view()->addSubview(page->viewPointer());
        // Queued work runs first and then half a second of test time passes, so that the caller
        // sees the page at rest.
        settle();
        advance(0.5);
        return page;
    }

    // Sends a value the way the engine does and waits for its effects. A push doesn't stand in for
    // a read answer: where the page reads the value back, the test sets the answer too, as the
    // disconnection tests do before they push.
    void engineSets(const std::string& group, const std::string& param, const ParamValue& value) {
        EXPECT_EQ(bridge().push(group, param, value), 0);
        settle();
        advance(0.5);
    }

    // Every module property, by name, with whether it holds a module.
    static std::vector<std::pair<std::string, bool>> modules(const Page& page) {
        // The order here is the order of the result of present(), and the family test compares
        // whole vectors. A module added or moved here has to be added or moved in the expected
        // lists as well.
        return {{"ampAssetSelector", page.ampAssetSelectorViewController != nullptr},
                {"volumeQorZr", page.volumeQorZrAssetParamEditorViewController != nullptr},
                {"cabinet", page.cabinetAssetSelectorViewController != nullptr},
                {"ampGrid", page.ampAssetParamEditorViewController != nullptr},
                {"micGrid", page.micAssetParamEditorViewController != nullptr},
                {"highPass", page.highPassController != nullptr},
                {"volume", page.volumeAssetParamEditorViewController != nullptr},
                {"compressor", page.compressorEditor != nullptr},
                {"gate", page.gateEditor != nullptr},
                {"modulation", page.modulationEffectEditor != nullptr},
                {"echo", page.echoEditor != nullptr},
                {"tapTempo", page.tapTempoViewController != nullptr},
                {"reverb", page.reverbEditor != nullptr}};
    }

    // Keeps the order of modules(), so two pages with the same modules give equal vectors.
    static std::vector<std::string> present(const Page& page) {
        std::vector<std::string> result;
        for (const auto& [name, exists] : modules(page))
            if (exists) result.push_back(name);
        return result;
    }

    // Every container the page and its modules put in the registry.
    static std::vector<const ParamValueContainerDelegate*> containers(const Page& page) {
        // Starts with the page, which is a container itself. The pointers own nothing and are good
        // only as long as the page and its modules live, so the caller keeps the page while it
        // uses the list.
        std::vector<const ParamValueContainerDelegate*> result{&page};
        // Takes a pointer to whichever container type is passed and drops null, so launchers and
        // knobs can be added without a check at the call.
        const auto add = [&](const auto* container) {
            if (container) result.push_back(container);
        };
        // A grid adds its knobs and not itself. The pointer may be null, because a family has only
        // some of the grids.
        const auto addGrid = [&](const std::shared_ptr<KnobAssetParamEditorViewController>& grid) {
            if (grid)
                for (const auto& knob : grid->knobs()) add(knob.get());
        };
        // Besides itself the selector adds its two launchers and its knob, since each of them is a
        // container in its own right.
        if (const auto& selector = page.ampAssetSelectorViewController) {
            add(selector.get());
            add(selector->assignViewLauncherKnob.get());
            add(selector->assignViewLauncherSwitch.get());
            add(selector->knob.get());
        }
        if (const auto& cabinet = page.cabinetAssetSelectorViewController) {
            add(cabinet.get());
            add(cabinet->assignViewLauncher.get());
        }
        // The loop runs over addresses, because a braced list of the shared pointers themselves
        // would copy them. Grids the family lacks are null and are dropped by addGrid().
        for (const auto* grid : {&page.ampAssetParamEditorViewController, &page.micAssetParamEditorViewController,
                                 &page.volumeAssetParamEditorViewController,
                                 &page.volumeQorZrAssetParamEditorViewController})
            addGrid(*grid);
        // The variable points to a shared pointer, so it is dereferenced once to test for the
        // editor and once more to reach its members. On an acoustic page the gate is null and is
        // skipped.
        for (const auto* editor : {&page.compressorEditor, &page.gateEditor, &page.modulationEffectEditor,
                                   &page.echoEditor, &page.reverbEditor}) {
            if (!*editor) continue;
            add(editor->get());
            add((*editor)->midiAssignViewLauncherAsset.get());
            add((*editor)->midiAssignViewLauncherSwitch.get());
            // The slot editor's knobs sit in a grid of its own, which may be missing, so it is
            // checked before its knobs are added.
            if ((*editor)->knobEditor) addGrid((*editor)->knobEditor);
        }
        if (const auto& tap = page.tapTempoViewController) {
            add(tap.get());
            add(tap->midiAssignViewLauncher.get());
        }
        if (const auto& highPass = page.highPassController) {
            add(highPass.get());
            add(highPass->assignViewLauncher().get());
        }
        return result;
    }

    // Greyed: knob images at 0.4 and value labels at 0.2; else both at 1.
    static void expectGridLook(const KnobAssetParamEditorViewController& grid, bool enabled) {
        EXPECT_EQ(grid.isEnabled, enabled);
        // Without this an empty grid would pass, as the loop would check nothing. A failed ASSERT
        // leaves this helper only; the calling test goes on.
        ASSERT_FALSE(grid.knobs().empty());
        for (const auto& knob : grid.knobs()) {
            EXPECT_EQ(knob->isEnabled, enabled);
            EXPECT_DOUBLE_EQ(knob->knobImageView.lock()->alpha(), enabled ? 1.0 : 0.4);
            EXPECT_DOUBLE_EQ(knob->paramValueLabel.lock()->alpha(), enabled ? 1.0 : 0.2);
        }
    }

    // Reads the text on the labels and not the parameter definitions. That lets a test write
    // "renamed" into the labels and see whether the page has put the proper names back.
    static std::vector<std::string> knobNames(const KnobAssetParamEditorViewController& grid) {
        std::vector<std::string> names;
        for (const auto& knob : grid.knobs()) names.push_back(knob->paramName.lock()->stringValue());
        return names;
    }

    // The shipped catalogue with the given category ids renamed, so their editors are not made.
    void catalogWithout(const std::vector<std::string>& categories) {
        // Works on the text of the catalogue and must be called before the page is made. The
        // renamed category is still in the file, but no editor finds it under the id it looks for.
        std::ifstream in(std::filesystem::path(RESOURCES_FOLDER) / "AssetDefs.plist");
        std::stringstream text;
        text << in.rdbuf();
        std::string plist = text.str();
        for (const auto& category : categories) {
            // The id is matched together with its tags, so a longer id that merely contains the
            // category's name is not hit.
            const std::string id = "<string>" + category + "</string>";
            // Stops when the catalogue no longer has the category; otherwise the test would go on
            // with a complete catalogue.
            ASSERT_NE(plist.find(id), std::string::npos) << category;
            // Changes the first occurrence only: "echoCategory" becomes "goneechoCategory".
            plist.replace(plist.find(id), id.size(), "<string>gone" + category + "</string>");
        }
        const auto path = folder().path() / "partial.plist";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file. With a named stream buildCatalog() could read a file that is not fully written
        // yet.
        std::ofstream(path) << plist;
        buildCatalog(path);
    }

    // One constraint for the whole test; makePage() passes it to each page it builds.
    std::shared_ptr<kit::LayoutConstraint> heightConstraint;
};

// ---- the family ----

TEST_F(EditorPageTest, TheFamilyIsDetectedOnceAndDecidesCaptionsHeightConfigurationAndModules) {
    // With getter false the bridge is detached, so the page has nobody to ask and the ids of that
    // row must have no effect.
    struct Row {
        const char* name;
        bool getter, connected;
        int64_t currentID, lastID;
        bool acoustic;
    };
    // The ids are chosen so that reading the wrong one gives the wrong family. In the last row the
    // current id is electric and the last one acoustic; the engine is connected, so the page must
    // be standard. In the third row the engine is disconnected and the last id, acoustic, wins.
    const std::vector<Row> rows{
        {"no engine", false, false, kAcousticID, kAcousticID, false},
        {"connected acoustic", true, true, kAcousticID, kElectricID, true},
        {"disconnected, last acoustic", true, false, kElectricID, kAcousticID, true},
        {"connected standard, last acoustic", true, true, kElectricID, kAcousticID, false},
    };
    const std::vector<std::string> standardModules{"ampAssetSelector", "volumeQorZr", "cabinet", "ampGrid",
                                                   "compressor",       "gate",        "modulation", "echo",
                                                   "tapTempo",         "reverb"};
    const std::vector<std::string> acousticModules{"ampAssetSelector", "ampGrid", "micGrid",  "highPass", "volume",
                                                   "compressor",       "modulation", "echo", "tapTempo", "reverb"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The amp model is the default "Qor10_Lead" in every row, the acoustic ones included, so
        // the family can only come from the connection and the ids.
        engineAnswers(row.connected, row.currentID, row.lastID);
        if (!row.getter) bridge().detach();
        // Undoes what an earlier standard page did to the shared constraint. Otherwise an acoustic
        // row could find 548 and the check that it leaves the window alone would fail.
        heightConstraint->setConstant(484);
        auto page = makePage();
        EXPECT_EQ(page->isConfiguredForQorAcoustic(), row.acoustic);
        EXPECT_TRUE(page->view()->wantsLayer());
        EXPECT_EQ(present(*page), row.acoustic ? acousticModules : standardModules);
        // Both families come to ten children, though with different modules, so the count alone
        // doesn't tell them apart; the list of names above does.
        EXPECT_EQ(page->children().size(), 10u);
        for (const auto& child : page->children()) EXPECT_EQ(child->view()->superview(), page->view());
        if (row.acoustic) {
            EXPECT_EQ(page->editorLayoutMode, Page::EditorLayoutMode::acousticHorizontalVolumeInTopRowLayout);
            EXPECT_DOUBLE_EQ(heightConstraint->constant(), 484) << "the acoustic page leaves the window alone";
            EXPECT_EQ(page->toneLabel->stringValue(), "GUITAR");
            EXPECT_EQ(page->micLabel->stringValue(), "MIC");
            EXPECT_EQ(page->micLabel->textColor(), Color::rgb255(245, 188, 134));
            EXPECT_EQ(page->volumeLabel->textColor(), Color::rgb255(245, 188, 134));
            EXPECT_EQ(page->micLabel->font().pointSize, 9.0);
            EXPECT_EQ(page->currentKnobGraphSlotEditorSceneName, "KnobGraphSlotEditorViewControllerAcoustic");
            EXPECT_EQ(page->currentKnobGraphSlotEditorNoSelectorSceneName,
                      "KnobGraphSlotEditorViewControllerNoSelectorAcoustic");
            EXPECT_EQ(page->currentKnobGraphSlotEditorSwitchXIBName, "SwitchViewHorizontalAcoustic");
            EXPECT_EQ(page->currentTapTempoSceneName, "TapTempoViewControllerAcoustic");
            EXPECT_EQ(page->currentKnobXIBName, "KnobViewAcoustic");
            // makeSeparatorLine() only returns a new line. It does not add it to the page or to
            // separatorLines, so it can be called just to look at the family's colour.
            EXPECT_EQ(page->makeSeparatorLine()->layer()->backgroundColor(), Color::rgb255(245, 188, 134));
        } else {
            EXPECT_EQ(page->editorLayoutMode, Page::EditorLayoutMode::fullLandscapeDesktopOrTabletNormal);
            // A standard page makes the window 64 higher, 484 to 548, which is the height the
            // placement tables are written for.
            EXPECT_DOUBLE_EQ(heightConstraint->constant(), 548);
            EXPECT_EQ(page->toneLabel->stringValue(), "TONE");
            EXPECT_EQ(page->micLabel->stringValue(), "");
            EXPECT_EQ(page->toneLabel->textColor(), Color::rgb255(123, 97, 67));
            EXPECT_EQ(page->currentKnobGraphSlotEditorSceneName, "KnobGraphSlotEditorViewController");
            EXPECT_EQ(page->currentKnobGraphSlotEditorSwitchXIBName, "SwitchViewHorizontal");
            EXPECT_EQ(page->currentTapTempoSceneName, "TapTempoViewController");
            EXPECT_EQ(page->currentKnobXIBName, "KnobView");
            EXPECT_EQ(page->makeSeparatorLine()->layer()->backgroundColor(), Color::rgb255(135, 109, 73));
        }
        EXPECT_EQ(page->volumeLabel->stringValue(), "VOLUME");
        EXPECT_EQ(page->toneLabel->font().pointSize, 9.0);
        EXPECT_FALSE(page->toneLabel->isEditable());
        EXPECT_EQ(page->editorSizeType, Page::EditorSizeType::normal);
        EXPECT_EQ(page->currentCabinetAssetSelectorSceneName, "CabinetAssetSelectorViewController");
        EXPECT_EQ(page->currentKnobGraphSlotEditorSwitchThumbPositionData.size(), 2u);
        EXPECT_EQ(page->currentKnobWidth, 72.0);
        EXPECT_EQ(page->currentKnobAssetParamEditorWidthEcho, 405.0);
        // The page leaves the registry, then the view tree, then its parent, so the next row
        // starts with an empty host and no container of this page still takes values.
        page->unregisterFromParamValueServer();
        page->viewPointer()->removeFromSuperview();
        page->removeFromParentViewController();
        // Attached again only after the page is gone, so that the next row has a working engine.
        if (!row.getter) bridge().attach(registry());
    }
}

TEST_F(EditorPageTest, TheFactoryConfiguresEachModuleOfTheFamily) {
    acousticEngine();
    auto acoustic = makePage();
    // The acoustic chorus and delay show a fixed name and have no catalogue to choose from, while
    // the acoustic reverb has a category of its own and a catalogue.
    EXPECT_EQ(acoustic->modulationEffectEditor->processorName.lock()->stringValue(), "CHORUS");
    EXPECT_FALSE(acoustic->modulationEffectEditor->assetCatalogViewController);
    EXPECT_EQ(acoustic->echoEditor->processorName.lock()->stringValue(), "DELAY");
    EXPECT_FALSE(acoustic->echoEditor->assetCatalogViewController);
    EXPECT_EQ(acoustic->reverbEditor->assetCategory->categoryID, "reverbAcousticCategory");
    EXPECT_TRUE(acoustic->reverbEditor->assetCatalogViewController);
    EXPECT_EQ(acoustic->compressorEditor->configurationData->knobEditorConfigurationData.availableWidth, 211.0);
    EXPECT_EQ(acoustic->micAssetParamEditorViewController->groupID, "QorGroupMic");
    EXPECT_EQ(acoustic->micAssetParamEditorViewController->currentAsset(), "MIC");
    EXPECT_EQ(acoustic->volumeAssetParamEditorViewController->currentAsset(), "masterVolumeControls");
    EXPECT_TRUE(acoustic->ampAssetSelectorViewController->isConnectedToQorAcoustic());
    const auto& highPass = *acoustic->highPassController;
    const auto highPassPairs = highPass.paramDefs();
    EXPECT_NE(std::find_if(highPassPairs.begin(), highPassPairs.end(),
                           [](const auto& pair) { return pair.groupID == "QorGroupMic" && pair.paramID == "MicHPFEnable"; }),
              highPassPairs.end());
    ASSERT_TRUE(highPass.switchView());
    // Cleared so that the last write looked at below comes from the switch and not from building
    // the page.
    bridge().clear();
    // Puts the switch in a known position and then calls the page's handler directly with index 1,
    // as the switch would after a move. No pointer event is needed for that.
    highPass.switchView()->setPositionIndex(0);
    acoustic->highPassController->indexChanged(1, highPass.switchView()->childID);
    // Checked with ASSERT because back() on an empty list is undefined.
    ASSERT_FALSE(bridge().writes().empty());
    EXPECT_EQ(bridge().writes().back().operation, "setIntegerValue") << "the high-pass switch sends an integer";
    ASSERT_TRUE(highPass.assignViewLauncher());
    EXPECT_EQ(highPass.assignViewLauncher()->dataAssignModeDeviceSpecific->targetTitle, "Highpass Enable");
    acoustic->unregisterFromParamValueServer();
    acoustic->viewPointer()->removeFromSuperview();

    // A standard page without an amp model from the engine builds the amp grid for the classic
    // clean amp; its selector editors offer their categories.
    engineAnswers(true, kElectricID, kElectricID, std::nullopt);
    auto standard = makePage();
    // No amp model was answered for this page, so the grid must show its fallback, Qor10C_Deluxe.
    EXPECT_EQ(standard->ampAssetParamEditorViewController->currentAsset(), "Qor10C_Deluxe");
    EXPECT_EQ(standard->modulationEffectEditor->assetCategory->categoryID, "effectCategory");
    EXPECT_EQ(standard->echoEditor->assetCategory->categoryID, "echoCategory");
    EXPECT_EQ(standard->reverbEditor->assetCategory->categoryID, "reverbCategory");
    EXPECT_EQ(standard->volumeQorZrAssetParamEditorViewController->groupID, "QorZrGroupVolume");
    EXPECT_EQ(standard->modulationEffectEditor->configurationData->knobEditorConfigurationData.availableWidth, 400.0);
    EXPECT_EQ(standard->reverbEditor->configurationData->knobEditorConfigurationData.availableWidth, 410.0);
    const auto record = standard->knobAssetParamEditorConfiguration(KnobGridKind::assetParams);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->availableWidth, 398.0);
    EXPECT_EQ(record->availableHeight, 98.0);
    EXPECT_EQ(record->multiRowLayoutType, MultiRowLayoutType::bottomWeighted);
    // Numbers that have no configuration must give an empty result, not the record of some other
    // grid.
    EXPECT_FALSE(standard->knobAssetParamEditorConfiguration(static_cast<KnobGridKind>(7)));
    EXPECT_FALSE(standard->knobAssetParamEditorConfiguration(static_cast<KnobGridKind>(0)));

    // Laid out again: the old modules leave, nothing is doubled.
    standard->unregisterFromParamValueServer();
    // Holding the old editor keeps its memory in use, so the new one can't be created at the same
    // address and make the comparison below fail by chance.
    const auto oldReverb = standard->reverbEditor;
    // Puts a tenth line both in the list and on the page. If the new layout failed to remove old
    // lines from either place, the counts below would be too high.
    standard->separatorLines.push_back(standard->makeSeparatorLine());
    standard->view()->addSubview(standard->separatorLines.back());
    // Laid out twice, because a module, caption or line that is not taken away would show up once
    // more with each pass.
    standard->layoutStandardEditor();
    standard->layoutStandardEditor();
    EXPECT_NE(standard->reverbEditor, oldReverb);
    EXPECT_EQ(standard->children().size(), 10u);
    // Ten modules, the tone and volume captions and nine lines make 21. The microphone caption is
    // not counted, as a standard page doesn't place it.
    EXPECT_EQ(standard->view()->subviews().size(), 10u + 2 + 9) << "modules, captions and lines, none doubled";
    EXPECT_EQ(standard->separatorLines.size(), 9u);
    standard->unregisterFromParamValueServer();

    // On a page that holds no module only the lines go.
    Page empty;
    // This page is made without the storyboard and has neither modules nor a place in a window.
    // removeAllModules() must cope with the null modules and still clear the list of lines.
    empty.separatorLines.push_back(empty.makeSeparatorLine());
    empty.removeAllModules();
    EXPECT_TRUE(empty.separatorLines.empty());
}

TEST_F(EditorPageTest, ACatalogueWithoutTheEchoCategoryLeavesOnlyTheEchoEditorOut) {
    catalogWithout({"echoCategory"});
    standardEngine();
    // Capturing starts before the page is built, because the message is printed during the layout.
    captureStandardOutput();
    auto page = makePage();
    EXPECT_NE(capturedStandardOutput().find("!!!EditorViewController.layoutStandardEditor: missing anchor echoEditor, "
                                            "tapTempoViewController not placed!!!"),
              std::string::npos);
    EXPECT_FALSE(page->echoEditor);
    // Two fewer than the usual ten: the echo editor is not made, and the tap tempo controller,
    // though it exists, is neither added as a child nor put on the page.
    EXPECT_EQ(page->children().size(), 8u) << "the tap tempo button has no echo editor to sit on";
    EXPECT_TRUE(page->reverbEditor && page->modulationEffectEditor && page->tapTempoViewController);
    EXPECT_FALSE(page->tapTempoViewController->view()->superview());
    // No line of the standard page is anchored to the echo editor, so the count is the usual nine.
    EXPECT_EQ(page->separatorLines.size(), 9u);
    page->unregisterFromParamValueServer();
}

// ---- placement ----

// x, top, width, height of a view in top-down page terms (top = H - (y + height)).
using Box = std::array<double, 4>;

// Views measure y from the bottom, the tables from the top. In a page 548 high a view at y 28 with
// height 119 has its top at 548 - (28 + 119) = 401, as the echo editor's row says.
Box topDown(Page& page, const kit::View& view) {
    const kit::Rect frame = view.frame();
    return {frame.origin.x, page.view()->frame().size.height - (frame.origin.y + frame.size.height), frame.size.width,
            frame.size.height};
}

// The page resized and laid out again; only its constraints move the modules.
void resizePage(Page& page, double width, double height) {
    // The layout is forced at once, so a caller can read the new frames on its next line. The
    // window keeps its size; only the page's view changes.
    page.view()->setFrame({0, 0, width, height});
    page.view()->layoutSubtreeIfNeeded();
}

// One expected module. It is found through a function because the tables are written without a
// page and are used for one page after another; the function gives null when the page lacks the
// module. The frame is for a page of 1000 x 548.
struct ModuleRow {
    const char* name;
    std::function<std::shared_ptr<kit::ViewController>(const Page&)> module;
    Box frame;
};

// The numbers show what holds a module in place. The reverb ends at 575 + 410 = 985, 15 from the
// right edge, and at 401 + 119 = 520, 28 from the bottom. The modulation editor's centre is at
// 219.5 + 59.5 = 279, five below the page's middle, so it moves by half of a change in height.
std::vector<ModuleRow> standardRows() {
    return {
        {"ampAssetSelector", [](const Page& p) { return p.ampAssetSelectorViewController; }, {10, 18, 249, 152}},
        {"volumeQorZr", [](const Page& p) { return p.volumeQorZrAssetParamEditorViewController; }, {840, 57, 140, 95}},
        {"cabinet", [](const Page& p) { return p.cabinetAssetSelectorViewController; }, {734, 40, 100, 120}},
        {"ampGrid", [](const Page& p) { return p.ampAssetParamEditorViewController; }, {263, 57, 388, 95}},
        {"compressor", [](const Page& p) { return p.compressorEditor; }, {22, 195, 211, 119}},
        {"gate", [](const Page& p) { return p.gateEditor; }, {257, 195, 211, 119}},
        {"modulation", [](const Page& p) { return p.modulationEffectEditor; }, {585, 219.5, 400, 119}},
        {"echo", [](const Page& p) { return p.echoEditor; }, {29, 401, 405, 119}},
        {"tapTempo", [](const Page& p) { return p.tapTempoViewController; }, {311, 399.5, 53, 23}},
        {"reverb", [](const Page& p) { return p.reverbEditor; }, {575, 401, 410, 119}},
    };
}

// The high-pass switch ends at 666 + 102 = 768, the right edge of the microphone grid at 488 +
// 280, which is its anchor. The echo editor has the same box as on a standard page, but the tap
// tempo button sits elsewhere on it, at 99 instead of 311.
std::vector<ModuleRow> acousticRows() {
    return {
        {"ampAssetSelector", [](const Page& p) { return p.ampAssetSelectorViewController; }, {5, 18, 192, 152}},
        {"ampGrid", [](const Page& p) { return p.ampAssetParamEditorViewController; }, {202, 57, 280, 95}},
        {"micGrid", [](const Page& p) { return p.micAssetParamEditorViewController; }, {488, 57, 280, 95}},
        {"highPass", [](const Page& p) { return p.highPassController; }, {666, 23, 102, 22}},
        {"volume", [](const Page& p) { return p.volumeAssetParamEditorViewController; }, {855, 57, 140, 95}},
        {"compressor", [](const Page& p) { return p.compressorEditor; }, {35, 195, 250, 119}},
        {"modulation", [](const Page& p) { return p.modulationEffectEditor; }, {435, 219.5, 550, 119}},
        {"echo", [](const Page& p) { return p.echoEditor; }, {29, 401, 405, 119}},
        {"tapTempo", [](const Page& p) { return p.tapTempoViewController; }, {99, 399.5, 53, 23}},
        {"reverb", [](const Page& p) { return p.reverbEditor; }, {575, 401, 410, 119}},
    };
}

// The expected lines of a page of width W, from its placed captions (which take their size from
// the text measurer): structural lines first, then the caption lines in the order they are made.
std::vector<Box> expectedLines(Page& page, double W) {
    const auto caption = [&](const kit::TextField& label) { return topDown(page, label); };
    // Gives the top of a line one high whose middle is the caption's middle. A caption with top 26
    // and height 11 gives 26 + 5.5 - 0.5 = 31.
    const auto centred = [](const Box& label) { return label[1] + label[3] / 2 - 0.5; };
    if (!page.isConfiguredForQorAcoustic()) {
        const Box volume = caption(*page.volumeLabel);
        // The edges of the volume grid: 840 and 980 on a page 1000 wide. The left line runs from
        // the grid's edge to 5 before the caption and the right one starts 3 after it. For a
        // caption at 890 and 40 wide that is 840 to 885 and 933 to 980.
        const double gridLeft = W - 160, gridRight = W - 20;
        // The four caption lines come first and the five structural ones after them; a test that
        // expects no caption lines cuts off the first four. Lines three and four are fixed and
        // flank the tone caption: 172 + 44 + 172 = 388, the width of the amp grid.
        return {{gridLeft, centred(volume), volume[0] - 5 - gridLeft, 1},
                {volume[0] + volume[2] + 3, centred(volume), gridRight - (volume[0] + volume[2] + 3), 1},
                {263, 31, 172, 1},
                {479, 31, 172, 1},
                {0, 176, W, 1},
                {0, 335, W, 1},
                {246, 187, 1, 139},
                {487, 187, 1, 139},
                {469, 350, 1, 139}};
    }
    // The six structural lines come first here, unlike on the standard page, and the
    // missing-anchor test relies on that when it keeps the first six.
    std::vector<Box> lines{{0, 176, W, 1}, {0, 335, W, 1},      {485, 31, 1, 135},
                           {772, 31, 1, 135}, {320, 187, 1, 139}, {469, 350, 1, 139}};
    // Each caption is paired with the left and right edge its two lines have to respect. For the
    // microphone the right edge is 661 + 5 = 666, where the high-pass switch begins, and not the
    // grid's own end at 768; its right line therefore stops at 661.
    const std::pair<const kit::TextField*, std::pair<double, double>> captions[] = {
        {page.toneLabel.get(), {202, 482}}, {page.micLabel.get(), {488, 661 + 5}}, {page.volumeLabel.get(), {W - 145, W - 5}}};
    for (const auto& [label, grid] : captions) {
        const Box box = caption(*label);
        // Both lines keep 5 from the outer edge and 5 from the caption. A tone caption 40 wide,
        // centred on its grid at 342, starts at 322 and gives lines from 207 to 317 and from 367
        // to 477.
        lines.push_back({grid.first + 5, centred(box), box[0] - 5 - (grid.first + 5), 1});
        lines.push_back({box[0] + box[2] + 5, centred(box), grid.second - 5 - (box[0] + box[2] + 5), 1});
    }
    return lines;
}

// Frames agree to rounding: caption centres come out of the solver's sums of halves.
testing::AssertionResult sameBoxes(const std::vector<Box>& actual, const std::vector<Box>& expected) {
    // Different sizes settle the result at once, and the loop then doesn't run, so the shorter
    // list is never read past its end.
    bool same = actual.size() == expected.size();
    for (size_t i = 0; same && i < actual.size(); ++i)
        for (size_t k = 0; k < 4; ++k) same = same && std::abs(actual[i][k] - expected[i][k]) < 1e-9;
    if (same) return testing::AssertionSuccess();
    auto failure = testing::AssertionFailure() << "lines differ:";
    // Prints up to the longer of the two lists, so that a missing or surplus line can be seen as a
    // "want" without a "got" or the other way round.
    for (size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
        failure << "\n  #" << i;
        if (i < actual.size()) failure << " got " << testing::PrintToString(actual[i]);
        if (i < expected.size()) failure << " want " << testing::PrintToString(expected[i]);
    }
    return failure;
}

// Keeps the order in which the page made its lines. expectedLines() uses the same order, because
// sameBoxes() compares them index by index.
std::vector<Box> lineBoxes(Page& page) {
    std::vector<Box> boxes;
    for (const auto& line : page.separatorLines) boxes.push_back(topDown(page, *line));
    return boxes;
}

// A caption sits at top 26, centred on its grid, and is on the page.
void expectCaption(Page& page, const kit::TextField& label, const kit::View& grid) {
    EXPECT_EQ(label.superview(), page.view());
    // Both boxes are in the page's coordinates, which requires the caption and the grid to be
    // direct subviews of the page.
    const Box box = topDown(page, label);
    const Box gridBox = topDown(page, grid);
    EXPECT_EQ(box[1], 26);
    EXPECT_DOUBLE_EQ(box[0] + box[2] / 2, gridBox[0] + gridBox[2] / 2);
    // A caption whose text was never measured would have no width and could still be centred, so
    // the width is checked separately.
    EXPECT_GT(box[2], 0);
}

class EditorLayoutTest : public EditorPageTest {
protected:
    // A page of the family laid out in a 1000 x 548 page.
    PageRef laidOutPage(bool acoustic) {
        // Made at 484 high and then brought to 548, so the frames come from the constraints and
        // not from the size the page was built with. A null page is passed on for the caller's
        // ASSERT.
        auto page = makePage(acoustic);
        if (page) resizePage(*page, 1000, 548);
        return page;
    }

    // Takes the page out of the registry first, so that no value is sent to it while its view and
    // its parent link are being removed. Afterwards the host is empty for a page of the other
    // family.
    void release(const PageRef& page) {
        page->unregisterFromParamValueServer();
        page->viewPointer()->removeFromSuperview();
        page->removeFromParentViewController();
    }
};

TEST_F(EditorLayoutTest, EveryModuleCaptionAndLineSitsWhereItsTableSays) {
    for (const bool acoustic : {false, true}) {
        SCOPED_TRACE(acoustic ? "acoustic" : "standard");
        auto page = laidOutPage(acoustic);
        ASSERT_TRUE(page);
        for (const ModuleRow& row : acoustic ? acousticRows() : standardRows()) {
            SCOPED_TRACE(row.name);
            // A module that was made may still be unplaced, so the view's parent is checked
            // besides the pointer.
            const auto module = row.module(*page);
            ASSERT_TRUE(module);
            EXPECT_EQ(module->view()->superview(), page->view());
            // With the flag on, the view's old frame would be turned into constraints that compete
            // with those of the page.
            EXPECT_FALSE(module->view()->translatesAutoresizingMaskIntoConstraints());
            EXPECT_EQ(topDown(*page, *module->view()), row.frame);
        }
        EXPECT_EQ(page->children().size(), 10u);
        EXPECT_EQ(page->cabinetAssetSelectorViewController != nullptr, !acoustic);
        expectCaption(*page, *page->toneLabel, *page->ampAssetParamEditorViewController->view());
        if (acoustic) {
            expectCaption(*page, *page->micLabel, *page->micAssetParamEditorViewController->view());
            expectCaption(*page, *page->volumeLabel, *page->volumeAssetParamEditorViewController->view());
        } else {
            // A standard page has the microphone label but leaves it empty and off the page.
            EXPECT_FALSE(page->micLabel->superview());
            expectCaption(*page, *page->volumeLabel, *page->volumeQorZrAssetParamEditorViewController->view());
        }
        // The acoustic page has six structural lines and two for each of its three captions, which
        // makes twelve.
        EXPECT_EQ(page->separatorLines.size(), acoustic ? 12u : 9u);
        EXPECT_TRUE(sameBoxes(lineBoxes(*page), expectedLines(*page, 1000)));
        // Lines lie above everything placed before them, in the order they were made.
        const auto& subviews = page->view()->subviews();
        // The position of the first line in the subview list, where later entries are drawn above
        // earlier ones. Every module has to come before it.
        const auto firstLine = std::find(subviews.begin(), subviews.end(), page->separatorLines.front());
        ASSERT_NE(firstLine, subviews.end());
        for (const auto& line : page->separatorLines) {
            EXPECT_FALSE(line->translatesAutoresizingMaskIntoConstraints());
            // Compared with a newly made line, which carries the colour of the page's family.
            EXPECT_EQ(line->layer()->backgroundColor(), page->makeSeparatorLine()->layer()->backgroundColor());
        }
        for (const auto& module : page->children())
            EXPECT_LT(std::find(subviews.begin(), subviews.end(), module->viewPointer()), firstLine);
        release(page);
    }
}

TEST_F(EditorLayoutTest, TheAmpSelectorsControlsFitItsBox) {
    // The selector's view is as large as its box; every control, indicator and launcher of it
    // lies inside, so none is cut off or out of reach of the pointer.
    for (const bool acoustic : {false, true}) {
        SCOPED_TRACE(acoustic ? "acoustic" : "standard");
        auto page = laidOutPage(acoustic);
        ASSERT_TRUE(page);
        auto& selector = *page->ampAssetSelectorViewController;
        const kit::Rect box = selector.view()->bounds();
        // The launchers are held through weak pointers and are locked here. One that has gone
        // yields null and is reported by name in the loop below.
        std::vector<std::pair<std::string, std::shared_ptr<kit::View>>> parts{
            {"knob", selector.knob},
            {"switch", selector.switchView},
            {"knob launcher", selector.midiAssignViewLauncherContainerKnob.lock()},
            {"switch launcher", selector.midiAssignViewLauncherContainerSwitch.lock()}};
        for (const auto& indicator : selector.knobPositionIndicatorButtons)
            parts.push_back({"knob indicator", indicator});
        for (const auto& indicator : selector.switchPositionIndicatorButtons)
            parts.push_back({"switch indicator", indicator});
        // Checked so that an empty list of indicators doesn't pass unnoticed: twelve parts on the
        // acoustic selector, with five knob positions, and fifteen on the standard one, with
        // eight.
        EXPECT_EQ(parts.size(), acoustic ? 4u + 5 + 3 : 4u + 8 + 3);
        for (const auto& [name, view] : parts) {
            ASSERT_TRUE(view) << name;
            // The parts may lie in nested views, so their bounds are converted to the selector's
            // coordinates before they are compared. Touching the edge of the box still counts as
            // inside.
            const kit::Rect frame = view->convertRectToView(view->bounds(), selector.view());
            EXPECT_TRUE(frame.minX() >= box.minX() && frame.maxX() <= box.maxX() && frame.minY() >= box.minY() &&
                        frame.maxY() <= box.maxY())
                << name << " at " << frame.minX() << "," << frame.minY() << " " << frame.width() << "x"
                << frame.height() << " in " << box.width() << "x" << box.height();
        }
        release(page);
    }
}

TEST_F(EditorLayoutTest, WithoutAReverbEditorEveryCaptionAndLineStays) {
    // Both reverb categories are renamed in one go, because the same catalogue serves the two
    // families in the loop.
    catalogWithout({"reverbCategory", "reverbAcousticCategory"});
    for (const bool acoustic : {false, true}) {
        SCOPED_TRACE(acoustic ? "acoustic" : "standard");
        auto page = laidOutPage(acoustic);
        ASSERT_TRUE(page);
        EXPECT_FALSE(page->reverbEditor);
        // Only the reverb is missing from the ten. The lines and the echo editor beside it must be
        // where they are with a reverb, since nothing is anchored to it.
        EXPECT_EQ(page->children().size(), 9u);
        EXPECT_EQ(page->separatorLines.size(), acoustic ? 12u : 9u);
        EXPECT_TRUE(sameBoxes(lineBoxes(*page), expectedLines(*page, 1000)));
        EXPECT_EQ(page->volumeLabel->superview(), page->view());
        EXPECT_EQ(topDown(*page, *page->echoEditor->view()), (Box{29, 401, 405, 119}));
        release(page);
    }
}

TEST_F(EditorLayoutTest, ResizingMovesOnlyWhatTheConstraintsImply) {
    struct Resize {
        const char* name;
        double width, height;
        // Offsets from the 1000 x 548 table and not from the step before. With 40 more in height
        // the bottom row moves down 40 and the vertically centred modulation editor 20.
        double dx, dyBottom, dyCentre;  // right-anchored, bottom row, modulation editor
    };
    // Covers the modules of both families; a name the current family doesn't have simply matches
    // no row. The reverb is in both lists, as it hangs on the right edge and on the bottom.
    const std::vector<std::string> rightAnchored{"volumeQorZr", "volume", "cabinet", "modulation", "reverb"};
    const std::vector<std::string> bottomRow{"echo", "tapTempo", "reverb"};
    for (const bool acoustic : {false, true}) {
        auto page = laidOutPage(acoustic);
        ASSERT_TRUE(page);
        // The three sizes are applied to one page in turn. The last one returns to the start and
        // shows that no offset is left over from the steps before.
        for (const Resize& resize :
             {Resize{"100 wider", 1100, 548, 100, 0, 0}, Resize{"40 higher", 1000, 588, 0, 40, 20},
              Resize{"back", 1000, 548, 0, 0, 0}}) {
            SCOPED_TRACE(std::string(acoustic ? "acoustic, " : "standard, ") + resize.name);
            resizePage(*page, resize.width, resize.height);
            for (const ModuleRow& row : acoustic ? acousticRows() : standardRows()) {
                SCOPED_TRACE(row.name);
                Box expected = row.frame;
                const auto in = [&](const std::vector<std::string>& names) {
                    return std::find(names.begin(), names.end(), row.name) != names.end();
                };
                if (in(rightAnchored)) expected[0] += resize.dx;
                if (in(bottomRow)) expected[1] += resize.dyBottom;
                if (std::string(row.name) == "modulation") expected[1] += resize.dyCentre;
                EXPECT_EQ(topDown(*page, *row.module(*page)->view()), expected);
            }
            // The volume caption follows its grid; the tone caption stays.
            const auto& volumeGrid = acoustic ? page->volumeAssetParamEditorViewController
                                              : page->volumeQorZrAssetParamEditorViewController;
            expectCaption(*page, *page->volumeLabel, *volumeGrid->view());
            expectCaption(*page, *page->toneLabel, *page->ampAssetParamEditorViewController->view());
            // Only the width is passed on. The lines are anchored to the top and keep their length
            // when the page gets higher.
            EXPECT_TRUE(sameBoxes(lineBoxes(*page), expectedLines(*page, resize.width)));
        }
        release(page);
    }
}

TEST_F(EditorLayoutTest, AMissingAnchorLeavesItsViewOutWithALine) {
    // No knob grid can be made: the captions, their lines and the high-pass switch have nothing
    // to sit on; everything anchored to the page's edges is placed as usual. (The tap tempo
    // button without its echo editor: ACatalogueWithoutTheEchoCategoryLeavesOnlyTheEchoEditorOut.)
    kit::UiRegistry::shared().registerScene("Editor", "KnobAssetParamEditorViewController", [](kit::FromInterfaceFile) {
        return std::static_pointer_cast<kit::Object>(kit::make<kit::ViewController>());
    });
    const std::string standardLine = "!!!EditorViewController.addStandardEditorCaptionsAndLines: missing anchor ";
    const std::string acousticLine = "!!!EditorViewController.layoutAcousticEditor: missing anchor ";
    struct Case {
        bool acoustic;
        std::vector<std::string> lines;
        std::vector<std::string> placed;
    };
    // The placed names are in the order of the row tables, because the test collects them that way
    // and compares whole vectors. Standard loses its two grids, ten to eight; acoustic loses three
    // grids and the high-pass switch that hangs on one, ten to six.
    const std::vector<Case> cases{
        {false,
         {standardLine + "ampAssetParamEditorViewController, toneLabel not placed!!!",
          standardLine + "volumeQorZrAssetParamEditorViewController, volumeLabel not placed!!!",
          standardLine + "volumeQorZrAssetParamEditorViewController, lines 1 and 2 not placed!!!",
          standardLine + "ampAssetParamEditorViewController, lines 3 and 4 not placed!!!"},
         {"ampAssetSelector", "cabinet", "compressor", "gate", "modulation", "echo", "tapTempo", "reverb"}},
        {true,
         {acousticLine + "micAssetParamEditorViewController, highPassController not placed!!!",
          acousticLine + "ampAssetParamEditorViewController, toneLabel not placed!!!",
          acousticLine + "micAssetParamEditorViewController, micLabel not placed!!!",
          acousticLine + "volumeAssetParamEditorViewController, volumeLabel not placed!!!"},
         {"ampAssetSelector", "compressor", "modulation", "echo", "tapTempo", "reverb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.acoustic ? "acoustic" : "standard");
        // Capturing starts before the page is made, as the messages are printed while it is laid
        // out.
        captureStandardOutput();
        auto page = laidOutPage(c.acoustic);
        ASSERT_TRUE(page);
        const std::string output = capturedStandardOutput();
        for (const auto& line : c.lines) EXPECT_NE(output.find(line), std::string::npos) << line;
        std::vector<std::string> placed;
        for (const ModuleRow& row : c.acoustic ? acousticRows() : standardRows()) {
            const auto module = row.module(*page);
            // isViewLoaded() is asked before view(), so that the check doesn't itself load the
            // view of a module that was left out.
            if (!module || !module->isViewLoaded() || module->view()->superview() != page->view()) continue;
            placed.push_back(row.name);
            EXPECT_EQ(topDown(*page, *module->view()), row.frame) << row.name;
        }
        EXPECT_EQ(placed, c.placed);
        // Modules that were not placed must not remain as children either, so the two counts have
        // to agree.
        EXPECT_EQ(page->children().size(), c.placed.size());
        for (const auto* label : {&page->toneLabel, &page->micLabel, &page->volumeLabel})
            EXPECT_FALSE((*label)->superview());
        // Only the structural lines.
        std::vector<Box> structural = expectedLines(*page, 1000);
        // Removes the lines that belong to captions. On the standard page they are the first four
        // of nine; on the acoustic page they follow the six structural ones, so the list is cut
        // after six.
        if (!c.acoustic)
            structural.erase(structural.begin(), structural.begin() + 4);
        else
            structural.resize(6);
        EXPECT_TRUE(sameBoxes(lineBoxes(*page), structural));
        release(page);
    }
}

// ---- pictures ----

// The page's pictures in a window of the page's size over the main container's background of the
// family.
class EditorPictureTest : public EditorLayoutTest {
protected:
    // Laid out with the font the pictures are drawn in, as the application lays them out.
    void SetUp() override {
        EditorLayoutTest::SetUp();
#if !defined(__SANITIZE_THREAD__)
        // Has to run before a page is made, since the captions take their width from the measured
        // text. It is left out under ThreadSanitizer, where the picture tests skip themselves.
        kit::measureTextAsTheApplication();
#endif
    }

    // Painted behind the page by shownPage(). A pixel of this colour therefore tells a test that
    // the page draws nothing there.
    static Color containerColor(bool acoustic) {
        return acoustic ? Color::rgb255(141, 106, 73) : Color::rgb255(248, 227, 199);
    }

    // A connected page of the family in a 1000 x 548 window; every slot shows its model and is
    // on, every other value reads 0.5.
    PageRef shownPage(bool acoustic) {
        // The answer for reads that have none of their own; the named answers below and those of
        // engineAnswers() are more specific and win over it.
        bridge().setReadAnswer(PlatformValue::real(0.5));
        // The compressor and the gate have the same model in both families, the other three slots
        // differ. The gate is answered for the acoustic family as well, although that page has no
        // gate editor.
        const std::pair<const char*, const char*> slots[] = {
            {"QorGroupFX1Compressor", "QorFX_Compressor"},
            {"QorGroupGate", "noiseGate"},
            {"QorGroupFX2Effect", acoustic ? "QorFX_AcousticChorus" : "QorFX_Phaser"},
            {"QorGroupFX3EffectEcho", acoustic ? "QorFX_AcousticDelay" : "QorFX_Echo"},
            {"QorGroupFX4EffectReverb", acoustic ? "QorFX_AcousticHall" : "QorFX_HallReverb"}};
        for (const auto& [group, model] : slots) {
            bridge().setReadAnswer(group, kAsset, PlatformValue::string(model));
            bridge().setReadAnswer(group, "graphSlot_EnabledState", PlatformValue::boolean(true));
        }
        bridge().setReadAnswer("QorGroupCab", "speakerSimulatorAsset", PlatformValue::string("British4x12"));
        // The window gets the height the page will have, so that a picture of the window shows the
        // page in full and its rows match the tables.
        window->setFrame({0, 0, 1000, 548}, true);
        // The layer has to exist before its colour can be set.
        host->view()->setWantsLayer(true);
        host->view()->layer()->setBackgroundColor(containerColor(acoustic));
        // Comes after the slot answers, so the modules find their models when they first read
        // them. The connection, the ids and the amp are answered inside this call.
        auto page = laidOutPage(acoustic);
        settle();
        advance(0.5);
        return page;
    }

    // The first continuous knob of the amp grid.
    static std::shared_ptr<KnobView> continuousAmpKnob(const Page& page) {
        // A knob without step positions is continuous. Null means the grid has none, and the
        // callers check for that before they use the knob.
        for (const auto& knob : page.ampAssetParamEditorViewController->knobs())
            if (!knob->stepPositions) return knob;
        return nullptr;
    }
};

TEST_F(EditorPictureTest, LinesBackgroundAndArcsTakeTheFamilysColours) {
    SKIP_RENDERING_UNDER_TSAN();
    struct Family {
        bool acoustic;
        Color line, arc;
    };
    for (const Family& family : {Family{false, Color::rgb255(135, 109, 73), Color::rgb255(135, 109, 73)},
                                 Family{true, Color::rgb255(245, 188, 134), Color::rgb255(245, 188, 134)}}) {
        SCOPED_TRACE(family.acoustic ? "acoustic" : "standard");
        auto page = shownPage(family.acoustic);
        ASSERT_TRUE(page);
        const auto knob = continuousAmpKnob(*page);
        ASSERT_TRUE(knob);
        // At its maximum the knob draws its arc in full, so the point at 135 degrees checked below
        // is covered.
        engineSets(kAmpGroup, knob->paramDefs().at(0).paramID, FloatParamValue{knob->maximumEngineValue});
        const auto image = kit::renderWindow(*window);
        // One pixel per unit of layout: only then can the tables' coordinates be used as pixels.
        ASSERT_EQ(image.height, 548);
        // The full-width line at top 176, at both ends and in the middle, and the rows around it.
        for (const int x : {1, 500, 998}) {
            EXPECT_TRUE(image.isNear(x, 176, family.line)) << x;
            EXPECT_TRUE(image.isNear(x, 335, family.line)) << x;
        }
        // Two rows above the line the container must show through, which proves that the line is
        // thin and not the edge of a filled area.
        EXPECT_TRUE(image.isNear(500, 174, containerColor(family.acoustic)));
        // Between the middle band's modules and lines the page shows the container through.
        EXPECT_TRUE(image.isNear(540, 200, containerColor(family.acoustic)));
        // Free in both families. The point at 200 is above the modulation editor, whose top is at
        // 219.5; the one at 360 is below the line at 335 and between the echo editor, which ends
        // at 434, and the reverb, which starts at 575.
        EXPECT_TRUE(image.isNear(540, 360, containerColor(family.acoustic)));
        // 135 degrees lies 87 degrees into the arc, which starts at 222 and runs clockwise, so it
        // is well away from both ends.
        const auto [x, y] = arcPixel(*knob, *window, 135);
        EXPECT_TRUE(image.isNear(x, y, family.arc)) << x << "," << y;
        release(page);
    }
}

// The knob's pointer, its arc and its value agree: rendered as the application renders, the
// pointer's tip points where the arc ends, at 0, 50 and 100 per cent, and the value label shows
// the percentage in the knob's cell, on both families.
TEST_F(EditorPictureTest, TheKnobPointerEndsWhereTheArcEnds) {
    SKIP_RENDERING_UNDER_TSAN();
    const Color pointer = Color::rgb255(236, 214, 184);
    for (const bool acoustic : {false, true}) {
        SCOPED_TRACE(acoustic ? "acoustic" : "standard");
        auto page = shownPage(acoustic);
        ASSERT_TRUE(page);
        const auto knob = continuousAmpKnob(*page);
        ASSERT_TRUE(knob);
        const auto image = knob->knobImageView.lock();
        const auto value = knob->paramValueLabel.lock();
        for (const double percent : {0.0, 50.0, 100.0}) {
            SCOPED_TRACE(percent);
            // Turns the percentage into the knob's own range, as knobs have different limits. For
            // a range of 0 to 10, 50 per cent is sent as 5.
            const float engineValue = knob->minimumEngineValue + static_cast<float>(percent / 100) *
                                                                     (knob->maximumEngineValue - knob->minimumEngineValue);
            engineSets(kAmpGroup, knob->paramDefs().at(0).paramID, FloatParamValue{engineValue});
            const auto picture = kit::renderWindow(*window);
            // The image's centre and radius in the picture (top-left origin); the pointer is the
            // cream part of the dark disc, its tip the cream pixel farthest from the centre.
            const kit::Rect disc = image->convertRectToView(image->bounds(), nullptr);
            const double cx = disc.midX();
            // Window coordinates start at the bottom and picture rows at the top, so the centre's
            // height is turned round.
            const double cy = picture.height - disc.midY();
            // The search stops at 85 per cent of the half width, so a cream pixel at the rim or
            // outside the image can't be taken for the tip.
            const double radius = disc.width() / 2 * 0.85;
            double tipDistance = 0, tipAngle = 0;
            for (int y = static_cast<int>(cy - radius); y <= static_cast<int>(cy + radius); ++y) {
                for (int x = static_cast<int>(cx - radius); x <= static_cast<int>(cx + radius); ++x) {
                    // Measured to the middle of the pixel, hence the half. The sign of dy is
                    // reversed so that it grows upwards and the angle runs anticlockwise from the
                    // right, as the arc's angles do.
                    const double dx = x + 0.5 - cx, dy = cy - (y + 0.5);
                    const double distance = std::hypot(dx, dy);
                    if (distance > radius || !picture.isNear(x, y, pointer, 40)) continue;
                    if (distance > tipDistance) {
                        tipDistance = distance;
                        tipAngle = std::atan2(dy, dx) * 180 / std::numbers::pi;
                    }
                }
            }
            // With no cream pixel found the distance and the angle would both still be 0, and the
            // comparison below would be meaningless.
            ASSERT_GT(tipDistance, radius / 2) << "no pointer found";
            // The arc runs clockwise from 222 degrees over 268 degrees of the sweep.
            const double arcEnd = 222 - percent / 100 * 268;
            // atan2 gives angles from -180 to 180, while the arc starts at 222. At 0 per cent a
            // tip at -138 is 360 away from 222, and remainder() turns that into 0.
            const double apart = std::remainder(tipAngle - arcEnd, 360.0);
            EXPECT_LT(std::abs(apart), 8.0) << "tip at " << tipAngle << " degrees, arc ends at " << arcEnd;
            // Angles fall along the arc, so three degrees more than its end is a point inside the
            // drawn part, for instance -43 at 100 per cent. At 0 per cent there is no drawn arc to
            // look at and the point is not checked.
            const auto [x, y] = arcPixel(*knob, *window, arcEnd + (percent > 0 ? 3 : -3));
            if (percent > 0) {
                EXPECT_TRUE(picture.isNear(x, y, acoustic ? Color::rgb255(245, 188, 134) : Color::rgb255(135, 109, 73)))
                    << x << "," << y;
            }
            EXPECT_EQ(value->stringValue(), std::to_string(static_cast<int>(percent)));
            EXPECT_FALSE(value->isHiddenOrHasHiddenAncestor());
            // The part of the label that can be seen, in window coordinates, must equal its full
            // bounds; it would be smaller if a view above cut it off.
            const kit::Rect shown = value->convertRectToView(value->visibleRect(), nullptr);
            EXPECT_EQ(shown, value->convertRectToView(value->bounds(), nullptr)) << "the value label is clipped";
        }
        release(page);
    }
}

// The page gives the TAP button a cell of 53 x 23: the button fills it, and a click on its centre
// taps the tempo.
TEST_F(EditorPageTest, TheTapButtonFillsItsCellAndTakesClicks) {
    for (const bool acoustic : {false, true}) {
        SCOPED_TRACE(acoustic ? "acoustic" : "standard");
        auto page = makePage(acoustic);
        ASSERT_TRUE(page && page->tapTempoViewController);
        const auto button = page->tapTempoViewController->tapButton.lock();
        ASSERT_TRUE(button);
        const kit::View& cell = *page->tapTempoViewController->view();
        EXPECT_EQ(cell.frame().size, (kit::Size{53, 23}));
        // Compared in window coordinates, because the button and the cell are not measured in the
        // same view.
        EXPECT_EQ(button->convertRectToView(button->bounds(), nullptr), cell.convertRectToView(cell.bounds(), nullptr));
        // The first tap only starts the count (more than two seconds after the button was made).
        advance(2.5);
        // Forgets the writes made while the page was built, so that the list below comes from the
        // two clicks.
        bridge().clear();
        kit::EventInjector(*window).click(centreOf(*button));
        // The time between the two clicks is what gets measured: half a second has to come out as
        // 500.
        advance(0.5);
        kit::EventInjector(*window).click(centreOf(*button));
        settle();
        std::vector<std::string> taps;
        for (const auto& call : bridge().writes())
            if (call.paramID == "tempo") taps.push_back(call.operation + " " + std::to_string(call.value.integerValue()));
        // Exactly one write: the first click sends nothing and the second sends the interval.
        EXPECT_EQ(taps, (std::vector<std::string>{"setIntegerValue 500"}));
        page->unregisterFromParamValueServer();
        page->viewPointer()->removeFromSuperview();
        page->removeFromParentViewController();
    }
}

TEST_F(EditorPictureTest, ScreenshotsForReview) {
    SKIP_RENDERING_UNDER_TSAN();
    auto acoustic = shownPage(true);
    ASSERT_TRUE(acoustic);
    kit::saveScreenshot(*window, "acoustic-connected");
    release(acoustic);

    // Made after the acoustic page is released, because both use the same host and window.
    auto page = shownPage(false);
    ASSERT_TRUE(page);
    kit::saveScreenshot(*window, "standard-connected");
    // The answer is changed before the push, so that a page that reads the connection again finds
    // the same state as it was sent.
    bridge().setReadAnswer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(false));
    engineSets("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{false});
    kit::saveScreenshot(*window, "standard-disconnected");
    bridge().setReadAnswer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(true));
    engineSets("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{true});

    // The manager's flag and the value sent to the containers are separate and are set together,
    // here and when the mode ends. Otherwise the modules could be told one thing and read another.
    midiManager().isInMidiAssignmentMode = true;
    engineSets("appSideExclusive", "midiAssignModeActive", BoolParamValue{true});
    kit::saveScreenshot(*window, "standard-midi-assign");
    midiManager().isInMidiAssignmentMode = false;
    engineSets("appSideExclusive", "midiAssignModeActive", BoolParamValue{false});

    engineSets("QorGroupFX2Effect", "graphSlot_EnabledState", BoolParamValue{false});
    kit::saveScreenshot(*window, "standard-slot-off");
    // Switched on again so that the next picture differs only by the amp.
    engineSets("QorGroupFX2Effect", "graphSlot_EnabledState", BoolParamValue{true});

    // A bass amp has no cabinet: its selector shows the page through where the picture was.
    const auto picture = page->cabinetAssetSelectorViewController->cabinetImageView.lock();
    // The position is worked out while the picture is still shown, and the same pixel is looked at
    // before and after the change of amp.
    const kit::Rect frame = picture->convertRectToView(picture->bounds(), nullptr);
    const int x = static_cast<int>(frame.midX());
    const int y = static_cast<int>(548 - frame.midY());
    // Confirms that the cabinet's picture covers this pixel now. Without it the check at the end
    // would also pass for a pixel that was empty from the start.
    EXPECT_FALSE(kit::renderWindow(*window).isNear(x, y, containerColor(false)));
    bridge().setReadAnswer(kAmpGroup, kAsset, PlatformValue::string("Qor10_Bass_Classic"));
    engineSets(kAmpGroup, kAsset, StringParamValue{"Qor10_Bass_Classic"});
    kit::saveScreenshot(*window, "standard-bass-amp");
    EXPECT_TRUE(kit::renderWindow(*window).isNear(x, y, containerColor(false)));
    release(page);
}

// ---- values ----

TEST_F(EditorPageTest, SetRefreshesOrQueuesByItsTable) {
    standardEngine();
    auto page = makePage();
    struct Row {
        std::string group, param;
        ParamValue value;
        int64_t status;
        std::string line;
        bool refreshes;
    };
    // A connection value of the wrong type prints a line but still refreshes and returns 0. A pair
    // the page doesn't handle returns 9, prints another line and refreshes nothing. The text value
    // of presetDidChange shows that its type doesn't matter.
    const std::vector<Row> rows{
        {"systemState", "engineInterfaceConnectedToDevice", BoolParamValue{true}, 0, "", true},
        {"systemState", "engineInterfaceConnectedToDevice", IntegerParamValue{1}, 0,
         "!!!EditorViewController.set value type is not expected type Bool!!!", true},
        {"systemState", "presetDidChange", StringParamValue{"x"}, 0, "", true},
        {"systemState", "tunerModeActiveState", BoolParamValue{false}, 0, "", false},
        {kAmpGroup, kAsset, StringParamValue{"Qor10_Lead"}, 0, "", false},
        {kAmpGroup, kAsset, IntegerParamValue{3}, 0, "!!!EditorViewController.set value type is not expected type String!!!",
         false},
        {kAmpGroup, "Gain", FloatParamValue{0.5f}, 9,
         "!!!EditorViewController.set received unsupported group ID: QorGroupAmp and/or paramID: Gain!!!", false},
    };
    const auto& ampKnobs = page->ampAssetParamEditorViewController->knobs();
    ASSERT_FALSE(ampKnobs.empty());
    // Serves as a probe: when the page refreshes its knobs, the bridge sees a call for this
    // parameter.
    const std::string firstParam = ampKnobs.front()->paramDefs().at(0).paramID;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.group + " " + row.param);
        bridge().clear();
        captureStandardOutput();
        // Calls the page directly and not through the registry, so the status is the page's own.
        // set() takes the parameter before the group, the reverse of engineSets().
        EXPECT_EQ(page->set(row.param, row.group, row.value, false), row.status);
        // The knob refresh runs at once, on the calling thread.
        bool knobRead = false;
        // Looked at before settle(), so a refresh that was merely queued would not be counted.
        for (const auto& call : bridge().calls())
            knobRead = knobRead || (call.groupID == kAmpGroup && call.paramID == firstParam);
        EXPECT_EQ(knobRead, row.refreshes);
        // Lets queued work finish, so that lines printed by it are in the captured text.
        settle();
        const std::string output = capturedStandardOutput();
        // A row without a line must print none of the page's messages at all; other output is
        // allowed.
        if (row.line.empty())
            EXPECT_EQ(output.find("!!!EditorViewController"), std::string::npos) << output;
        else
            EXPECT_NE(output.find(row.line + "\n"), std::string::npos) << output;
    }
    page->unregisterFromParamValueServer();
}

TEST_F(EditorPageTest, TheConnectionGreysOrRestoresTheVolumeGridPerFamily) {
    for (const bool acoustic : {false, true}) {
        SCOPED_TRACE(acoustic ? "acoustic" : "standard");
        auto page = makePage(acoustic);
        const auto volume = acoustic ? page->volumeAssetParamEditorViewController
                                     : page->volumeQorZrAssetParamEditorViewController;
        ASSERT_TRUE(volume);
        expectGridLook(*volume, true);
        const auto& amp = *page->ampAssetParamEditorViewController;
        // The proper names are kept before the labels are overwritten. "renamed" then marks labels
        // the page has not touched since.
        const auto names = knobNames(amp);
        for (const auto& knob : amp.knobs()) knob->paramName.lock()->setStringValue("renamed");

        bridge().setReadAnswer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(false));
        engineSets("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{false});
        expectGridLook(*volume, false);
        // The standard page re-reads the amp names first; the acoustic one leaves them.
        EXPECT_EQ(knobNames(amp), acoustic ? std::vector<std::string>(names.size(), "renamed") : names);

        // Marked a second time, since the standard page has just restored its names. On
        // reconnection both families have to restore them.
        for (const auto& knob : amp.knobs()) knob->paramName.lock()->setStringValue("renamed");
        bridge().setReadAnswer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(true));
        engineSets("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{true});
        expectGridLook(*volume, true);
        EXPECT_EQ(knobNames(amp), names);

        // Without an amp model: the standard page only prints; the acoustic page still greys
        // the volume on a disconnection.
        bridge().setReadAnswer(kAmpGroup, kAsset, PlatformValue());
        captureStandardOutput();
        engineSets("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{false});
        const std::string output = capturedStandardOutput();
        if (acoustic) {
            expectGridLook(*volume, false);
            EXPECT_EQ(output.find("Should be able to get the asset engine ID"), std::string::npos);
        } else {
            // The standard page gives up before it reaches the volume grid, so the look from the
            // reconnection stays.
            expectGridLook(*volume, true);
            EXPECT_NE(output.find("Should be able to get the asset engine ID for slot QorGroupAmp\n"), std::string::npos);
        }
        page->unregisterFromParamValueServer();
        page->viewPointer()->removeFromSuperview();
    }
}

TEST_F(EditorPageTest, TheAmpModelRenamesTheAmpGrid) {
    standardEngine();
    auto page = makePage();
    const auto& amp = *page->ampAssetParamEditorViewController;
    const auto names = knobNames(amp);
    // Overwrites the labels, so that equal names afterwards prove that the page has written them
    // again.
    for (const auto& knob : amp.knobs()) knob->paramName.lock()->setStringValue("renamed");
    engineSets(kAmpGroup, kAsset, StringParamValue{"Qor10_Lead"});
    EXPECT_EQ(knobNames(amp), names);
    EXPECT_EQ(amp.currentAsset(), "Qor10_Lead") << "renamed, never rebuilt";
    captureStandardOutput();
    // Called directly with a value of the wrong type. The whole output is compared, so this must
    // print its line once and nothing else.
    page->ampAssetDidChange(BoolParamValue{true});
    EXPECT_EQ(capturedStandardOutput(), "!!!EditorViewController.set value type is not expected type String!!!\n");
    page->unregisterFromParamValueServer();

    // Before the grid exists nothing happens.
    Page bare;
    captureStandardOutput();
    bare.ampAssetDidChange(StringParamValue{"Qor10_Lead"});
    EXPECT_EQ(capturedStandardOutput(), "");
}

TEST_F(EditorPageTest, TheTunerEndsMidiAssignMode) {
    standardEngine();
    auto page = makePage();
    auto recorder = std::make_shared<RecordingContainer>();
    // Registered by hand and so not part of the page's own clean-up; the test has to take it out
    // again at its end.
    registry()->registerContainerWithoutSync(recorder);
    // Shows a catalogue from its owner's view as a popover. sharedSelf() supplies the shared
    // pointer that presenting needs, as the lambda has only a reference.
    const auto openCatalogue = [&](kit::ViewController& owner, AssetCatalogViewController& catalogue) {
        owner.presentViewControllerAsPopover(catalogue.sharedSelf<AssetCatalogViewController>(), {0, 0, 10, 10},
                                             *owner.view(), kit::RectEdge::minX, kit::PopoverBehavior::transient);
    };
    // Opens three catalogues and one MIDI assignment view, so that closing is tested for both
    // kinds of popover. The ASSERT on the four ends this lambda only, not the test.
    const auto openAll = [&] {
        openCatalogue(*page->reverbEditor, *page->reverbEditor->assetCatalogViewController);
        openCatalogue(*page->cabinetAssetSelectorViewController,
                      *page->cabinetAssetSelectorViewController->assetCatalogViewController);
        openCatalogue(*page->echoEditor, *page->echoEditor->assetCatalogViewController);
        page->gateEditor->midiAssignViewLauncherSwitch->presentMidiAssignView();
        settle();
        ASSERT_EQ(kit::Popover::shownPopovers().size(), 4u);
    };
    // Fills in both last received addresses as well, so that the checks for empty ones below show
    // a real change.
    const auto enterAssignMode = [&] {
        midiManager().isInMidiAssignmentMode = true;
        midiManager().setLastMidiControllerReceived(MidiControllerAddress{1, 7});
        midiManager().setLastMidiProgramChangeReceived(MidiProgramChangeAddress{1, 3});
    };
    openAll();
    enterAssignMode();
    bridge().clear();
    // A tuner that is off must leave everything alone: the popovers stay, the mode stays on and
    // nothing is dispatched.
    engineSets("systemState", "tunerModeActiveState", BoolParamValue{false});
    EXPECT_EQ(kit::Popover::shownPopovers().size(), 4u);
    EXPECT_TRUE(midiManager().isInMidiAssignmentMode);
    EXPECT_TRUE(recorder->values().empty());

    engineSets("systemState", "tunerModeActiveState", BoolParamValue{true});
    EXPECT_TRUE(kit::Popover::shownPopovers().empty());
    EXPECT_FALSE(midiManager().isInMidiAssignmentMode);
    EXPECT_FALSE(midiManager().lastMidiControllerReceived());
    EXPECT_FALSE(midiManager().lastMidiProgramChangeReceived());
    // One value and no more, although several things are ended at once. It is the flag being
    // switched off, sent to the containers that ask for it.
    ASSERT_EQ(recorder->values().size(), 1u);
    EXPECT_EQ(recorder->values()[0], ParamValue{BoolParamValue{false}});
    EXPECT_TRUE(bridge().writes().empty()) << "the flag never reaches the engine";

    // A refresh that finds the tuner on does the same; a non-Bool tuner value prints the line.
    openAll();
    enterAssignMode();
    // This time the state comes from a read answer; no tuner value is pushed. The page has to find
    // it while it refreshes.
    bridge().setReadAnswer("systemState", "tunerModeActiveState", PlatformValue::boolean(true));
    engineSets("systemState", "presetDidChange", BoolParamValue{true});
    page->updateValuesFromEngine();
    settle();
    EXPECT_TRUE(kit::Popover::shownPopovers().empty());
    EXPECT_FALSE(midiManager().isInMidiAssignmentMode);
    captureStandardOutput();
    page->tunerModeActiveStateDidChange(IntegerParamValue{1});
    EXPECT_EQ(capturedStandardOutput(), "!!!EditorViewController.set value type is not expected type Bool!!!\n");
    registry()->unregisterContainer(*recorder);
    page->unregisterFromParamValueServer();
}

// ---- tear-down ----

TEST_F(EditorPageTest, TearDownLeavesNothingOfThePageInTheRegistry) {
    for (const bool acoustic : {false, true}) {
        SCOPED_TRACE(acoustic ? "acoustic" : "standard");
        auto page = makePage(acoustic);
        // Collected before the page unregisters, so the list is that of a complete page. The page
        // is kept until the end of the round, as the pointers don't own their containers.
        const auto all = containers(*page);
        // A lower limit that fails if the list is nearly empty, in which case the loop below would
        // prove little.
        EXPECT_GT(all.size(), 25u);
        captureStandardOutput();
        page->unregisterFromParamValueServer();
        const std::string output = capturedStandardOutput();
        // Any "!!!" line counts as a failure here; one would appear if a container were taken out
        // a second time.
        EXPECT_EQ(output.find("!!!"), std::string::npos) << "every container leaves once: " << output;
        for (const auto* container : all) EXPECT_EQ(registrations(*container), 0) << container->uuid();
        page->viewPointer()->removeFromSuperview();
        page->removeFromParentViewController();
    }
}

// ---- threads ----

TEST_F(EditorPageTest, EngineValuesFromAWorkerWhileMidiAssignModeToggles) {
    standardEngine();
    auto page = makePage();
    const std::vector<std::string> amps{"Qor10_Lead", "Qor10C_Deluxe", "Qor30_Stealth", "Qor10_Modern"};
    // Holds the status of each push, three for each of the 30 rounds. They are collected and not
    // waited for in the loop, so the workers overlap with the main thread.
    std::vector<std::future<int64_t>> pushed;
    for (int i = 0; i < 30; ++i) {
        pushed.push_back(bridge().pushFromWorker("systemState", "presetDidChange", BoolParamValue{true}));
        // Disconnected in rounds 0, 3, 6 and so on, so that the volume grid is greyed and restored
        // while the other values arrive.
        pushed.push_back(
            bridge().pushFromWorker("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{i % 3 != 0}));
        // Goes through the four amp models in turn, which makes the page rename its amp grid over
        // and over during the refreshes.
        pushed.push_back(bridge().pushFromWorker(kAmpGroup, kAsset, StringParamValue{amps[i % 4]}));
        // The test's own thread switches the mode on in even rounds and off in odd ones while the
        // pushes are under way.
        midiManager().isInMidiAssignmentMode = i % 2 == 0;
        registry()->dispatchParamValue("appSideExclusive", "midiAssignModeActive", BoolParamValue{i % 2 == 0}, false);
        // Lets the main thread handle what the workers have queued so far, mixed with the
        // toggling, instead of leaving it all to the end.
        pump();
    }
    // get() waits for its worker, so after this loop no push is still running, and each one must
    // have been accepted.
    for (auto& status : pushed) EXPECT_EQ(status.get(), 0);
    midiManager().isInMidiAssignmentMode = false;
    // The order in which the workers' values took effect is not fixed, so the grid may be in
    // either state. A last push sets a known one before the look is checked.
    engineSets("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{true});
    expectGridLook(*page->volumeQorZrAssetParamEditorViewController, true);
    page->unregisterFromParamValueServer();
}

}  // namespace
