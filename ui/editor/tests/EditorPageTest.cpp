#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "EditorTestSupport.h"
#include "EditorViewController.h"
#include "LayoutConstraint.h"
#include "MidiControlManager.h"
#include "Popover.h"
#include "Storyboard.h"

namespace {

using Page = EditorViewController;
using PageRef = std::shared_ptr<Page>;
using kit::Color;

constexpr int64_t kAcousticID = 0x240003;
constexpr int64_t kElectricID = 0x240002;
const char* const kAmpGroup = "QorGroupAmp";
const char* const kAsset = "graphSlot_AssetEngineID";

// Records the values dispatched to one pair.
class RecordingContainer : public ParamValueContainerDelegate {
public:
    void updateValuesFromEngine() override {}
    void didUpdateValuesFromEngine() override {}
    int64_t set(const std::string&, const std::string&, const ParamValue& value, bool) override {
        std::lock_guard lock(mutex_);
        values_.push_back(value);
        return 0;
    }
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override { return {{"appSideExclusive", "midiAssignModeActive"}}; }
    std::vector<ParamValue> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    const std::string uuid_ = "RECORDING-CONTAINER";
    mutable std::mutex mutex_;
    std::vector<ParamValue> values_;
};

// The page from the storyboard's initial scene in a window of 1000 x 484 (the main window's
// editor area) with a window height constraint, over the shipped catalogue and pictures.
class EditorPageTest : public EditorScreenTest {
protected:
    void SetUp() override {
        EditorScreenTest::SetUp();
        copyAllImages();
        buildCatalog(std::filesystem::path(RESOURCES_FOLDER) / "AssetDefs.plist");
        window->setFrame({0, 0, 1000, 484}, true);
        heightConstraint = kit::LayoutConstraint::make(host->viewPointer(), kit::LayoutAttribute::height, 484);
    }

    void TearDown() override {
        drainGlobalQueue();
        EditorScreenTest::TearDown();
    }

    // The engine's answers for a family: connected or not, with the amp model given.
    void engineAnswers(bool connected, int64_t currentID, int64_t lastID, std::optional<std::string> amp = "Qor10_Lead") {
        bridge().setReadAnswer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(connected));
        bridge().setReadAnswer("systemState", "currentDeviceID", PlatformValue::integer(currentID));
        bridge().setReadAnswer("systemState", "lastConnectedDeviceID", PlatformValue::integer(lastID));
        bridge().setReadAnswer(kAmpGroup, kAsset, amp ? PlatformValue::string(*amp) : PlatformValue());
    }

    void standardEngine() { engineAnswers(true, kElectricID, kElectricID); }
    void acousticEngine() { engineAnswers(true, kAcousticID, kAcousticID, "Qor10_Aco_Tube1LE"); }

    // A page of the family, the engine connected to a vezurozer of it.
    PageRef makePage(bool acoustic) {
        if (acoustic)
            acousticEngine();
        else
            standardEngine();
        return makePage();
    }

    PageRef makePage() {
        const auto storyboard = kit::Storyboard::named("Editor");
        EXPECT_TRUE(storyboard);
        auto page = std::dynamic_pointer_cast<Page>(storyboard->instantiateInitialController());
        EXPECT_TRUE(page);
        if (!page) return nullptr;
        page->setWindowHeightConstraint(heightConstraint);
        host->addChildViewController(page);
        page->viewPointer()->setFrame({0, 0, 1000, 484});
        host->view()->addSubview(page->viewPointer());
        settle();
        advance(0.5);
        return page;
    }

    void engineSets(const std::string& group, const std::string& param, const ParamValue& value) {
        EXPECT_EQ(bridge().push(group, param, value), 0);
        settle();
        advance(0.5);
    }

    // Every module property, by name, with whether it holds a module.
    static std::vector<std::pair<std::string, bool>> modules(const Page& page) {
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

    static std::vector<std::string> present(const Page& page) {
        std::vector<std::string> result;
        for (const auto& [name, exists] : modules(page))
            if (exists) result.push_back(name);
        return result;
    }

    // Every container the page and its modules put in the registry.
    static std::vector<const ParamValueContainerDelegate*> containers(const Page& page) {
        std::vector<const ParamValueContainerDelegate*> result{&page};
        const auto add = [&](const auto* container) {
            if (container) result.push_back(container);
        };
        const auto addGrid = [&](const std::shared_ptr<KnobAssetParamEditorViewController>& grid) {
            if (grid)
                for (const auto& knob : grid->knobs()) add(knob.get());
        };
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
        for (const auto* grid : {&page.ampAssetParamEditorViewController, &page.micAssetParamEditorViewController,
                                 &page.volumeAssetParamEditorViewController,
                                 &page.volumeQorZrAssetParamEditorViewController})
            addGrid(*grid);
        for (const auto* editor : {&page.compressorEditor, &page.gateEditor, &page.modulationEffectEditor,
                                   &page.echoEditor, &page.reverbEditor}) {
            if (!*editor) continue;
            add(editor->get());
            add((*editor)->midiAssignViewLauncherAsset.get());
            add((*editor)->midiAssignViewLauncherSwitch.get());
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
        ASSERT_FALSE(grid.knobs().empty());
        for (const auto& knob : grid.knobs()) {
            EXPECT_EQ(knob->isEnabled, enabled);
            EXPECT_DOUBLE_EQ(knob->knobImageView.lock()->alpha(), enabled ? 1.0 : 0.4);
            EXPECT_DOUBLE_EQ(knob->paramValueLabel.lock()->alpha(), enabled ? 1.0 : 0.2);
        }
    }

    static std::vector<std::string> knobNames(const KnobAssetParamEditorViewController& grid) {
        std::vector<std::string> names;
        for (const auto& knob : grid.knobs()) names.push_back(knob->paramName.lock()->stringValue());
        return names;
    }

    std::shared_ptr<kit::LayoutConstraint> heightConstraint;
};

// ---- the family ----

TEST_F(EditorPageTest, TheFamilyIsDetectedOnceAndDecidesCaptionsHeightConfigurationAndModules) {
    struct Row {
        const char* name;
        bool getter, connected;
        int64_t currentID, lastID;
        bool acoustic;
    };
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
        engineAnswers(row.connected, row.currentID, row.lastID);
        if (!row.getter) bridge().detach();
        heightConstraint->setConstant(484);
        auto page = makePage();
        EXPECT_EQ(page->isConfiguredForQorAcoustic(), row.acoustic);
        EXPECT_TRUE(page->view()->wantsLayer());
        EXPECT_EQ(present(*page), row.acoustic ? acousticModules : standardModules);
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
            EXPECT_EQ(page->makeSeparatorLine()->layer()->backgroundColor(), Color::rgb255(245, 188, 134));
        } else {
            EXPECT_EQ(page->editorLayoutMode, Page::EditorLayoutMode::fullLandscapeDesktopOrTabletNormal);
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
        page->unregisterFromParamValueServer();
        page->viewPointer()->removeFromSuperview();
        page->removeFromParentViewController();
        if (!row.getter) bridge().attach(registry());
    }
}

TEST_F(EditorPageTest, TheFactoryConfiguresEachModuleOfTheFamily) {
    acousticEngine();
    auto acoustic = makePage();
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
    bridge().clear();
    highPass.switchView()->setPositionIndex(0);
    acoustic->highPassController->indexChanged(1, highPass.switchView()->childID);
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
    EXPECT_FALSE(standard->knobAssetParamEditorConfiguration(static_cast<KnobGridKind>(7)));
    EXPECT_FALSE(standard->knobAssetParamEditorConfiguration(static_cast<KnobGridKind>(0)));

    // Laid out again: the old modules leave, nothing is doubled.
    standard->unregisterFromParamValueServer();
    const auto oldReverb = standard->reverbEditor;
    standard->separatorLines.push_back(standard->makeSeparatorLine());
    standard->view()->addSubview(standard->separatorLines.back());
    standard->layoutStandardEditor();
    standard->layoutStandardEditor();
    EXPECT_NE(standard->reverbEditor, oldReverb);
    EXPECT_EQ(standard->children().size(), 10u);
    EXPECT_EQ(standard->view()->subviews().size(), 10u);
    EXPECT_TRUE(standard->separatorLines.empty());
    standard->unregisterFromParamValueServer();

    // On a page that holds no module only the lines go.
    Page empty;
    empty.separatorLines.push_back(empty.makeSeparatorLine());
    empty.removeAllModules();
    EXPECT_TRUE(empty.separatorLines.empty());
}

TEST_F(EditorPageTest, ACatalogueWithoutTheEchoCategoryLeavesOnlyTheEchoEditorOut) {
    std::ifstream in(std::filesystem::path(RESOURCES_FOLDER) / "AssetDefs.plist");
    std::stringstream text;
    text << in.rdbuf();
    std::string plist = text.str();
    const std::string id = "<string>echoCategory</string>";
    ASSERT_NE(plist.find(id), std::string::npos);
    plist.replace(plist.find(id), id.size(), "<string>someOtherCategory</string>");
    const auto path = folder().path() / "noecho.plist";
    std::ofstream(path) << plist;
    buildCatalog(path);
    standardEngine();
    auto page = makePage();
    EXPECT_FALSE(page->echoEditor);
    EXPECT_EQ(page->children().size(), 9u);
    EXPECT_TRUE(page->reverbEditor && page->modulationEffectEditor && page->tapTempoViewController);
    page->unregisterFromParamValueServer();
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
    const std::string firstParam = ampKnobs.front()->paramDefs().at(0).paramID;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.group + " " + row.param);
        bridge().clear();
        captureStandardOutput();
        EXPECT_EQ(page->set(row.param, row.group, row.value, false), row.status);
        // The knob refresh runs at once, on the calling thread.
        bool knobRead = false;
        for (const auto& call : bridge().calls())
            knobRead = knobRead || (call.groupID == kAmpGroup && call.paramID == firstParam);
        EXPECT_EQ(knobRead, row.refreshes);
        settle();
        const std::string output = capturedStandardOutput();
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
        const auto names = knobNames(amp);
        for (const auto& knob : amp.knobs()) knob->paramName.lock()->setStringValue("renamed");

        bridge().setReadAnswer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(false));
        engineSets("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{false});
        expectGridLook(*volume, false);
        // The standard page re-reads the amp names first; the acoustic one leaves them.
        EXPECT_EQ(knobNames(amp), acoustic ? std::vector<std::string>(names.size(), "renamed") : names);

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
    for (const auto& knob : amp.knobs()) knob->paramName.lock()->setStringValue("renamed");
    engineSets(kAmpGroup, kAsset, StringParamValue{"Qor10_Lead"});
    EXPECT_EQ(knobNames(amp), names);
    EXPECT_EQ(amp.currentAsset(), "Qor10_Lead") << "renamed, never rebuilt";
    captureStandardOutput();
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
    registry()->registerContainerWithoutSync(recorder);
    const auto openCatalogue = [&](kit::ViewController& owner, AssetCatalogViewController& catalogue) {
        owner.presentViewControllerAsPopover(catalogue.sharedSelf<AssetCatalogViewController>(), {0, 0, 10, 10},
                                             *owner.view(), kit::RectEdge::minX, kit::PopoverBehavior::transient);
    };
    const auto openAll = [&] {
        openCatalogue(*page->reverbEditor, *page->reverbEditor->assetCatalogViewController);
        openCatalogue(*page->cabinetAssetSelectorViewController,
                      *page->cabinetAssetSelectorViewController->assetCatalogViewController);
        openCatalogue(*page->echoEditor, *page->echoEditor->assetCatalogViewController);
        page->gateEditor->midiAssignViewLauncherSwitch->presentMidiAssignView();
        settle();
        ASSERT_EQ(kit::Popover::shownPopovers().size(), 4u);
    };
    const auto enterAssignMode = [&] {
        midiManager().isInMidiAssignmentMode = true;
        midiManager().setLastMidiControllerReceived(MidiControllerAddress{1, 7});
        midiManager().setLastMidiProgramChangeReceived(MidiProgramChangeAddress{1, 3});
    };
    openAll();
    enterAssignMode();
    bridge().clear();
    engineSets("systemState", "tunerModeActiveState", BoolParamValue{false});
    EXPECT_EQ(kit::Popover::shownPopovers().size(), 4u);
    EXPECT_TRUE(midiManager().isInMidiAssignmentMode);
    EXPECT_TRUE(recorder->values().empty());

    engineSets("systemState", "tunerModeActiveState", BoolParamValue{true});
    EXPECT_TRUE(kit::Popover::shownPopovers().empty());
    EXPECT_FALSE(midiManager().isInMidiAssignmentMode);
    EXPECT_FALSE(midiManager().lastMidiControllerReceived());
    EXPECT_FALSE(midiManager().lastMidiProgramChangeReceived());
    ASSERT_EQ(recorder->values().size(), 1u);
    EXPECT_EQ(recorder->values()[0], ParamValue{BoolParamValue{false}});
    EXPECT_TRUE(bridge().writes().empty()) << "the flag never reaches the engine";

    // A refresh that finds the tuner on does the same; a non-Bool tuner value prints the line.
    openAll();
    enterAssignMode();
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
        const auto all = containers(*page);
        EXPECT_GT(all.size(), 25u);
        captureStandardOutput();
        page->unregisterFromParamValueServer();
        const std::string output = capturedStandardOutput();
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
    std::vector<std::future<int64_t>> pushed;
    for (int i = 0; i < 30; ++i) {
        pushed.push_back(bridge().pushFromWorker("systemState", "presetDidChange", BoolParamValue{true}));
        pushed.push_back(
            bridge().pushFromWorker("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{i % 3 != 0}));
        pushed.push_back(bridge().pushFromWorker(kAmpGroup, kAsset, StringParamValue{amps[i % 4]}));
        midiManager().isInMidiAssignmentMode = i % 2 == 0;
        registry()->dispatchParamValue("appSideExclusive", "midiAssignModeActive", BoolParamValue{i % 2 == 0}, false);
        pump();
    }
    for (auto& status : pushed) EXPECT_EQ(status.get(), 0);
    midiManager().isInMidiAssignmentMode = false;
    engineSets("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{true});
    expectGridLook(*page->volumeQorZrAssetParamEditorViewController, true);
    page->unregisterFromParamValueServer();
}

}  // namespace
