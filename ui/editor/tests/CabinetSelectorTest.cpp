/*
 * Drives one cabinet selector against a fake engine bridge and checks what it shows, prints and
 * answers. The fixture stores the engine's read answers first. A helper then builds the selector
 * from its scene and puts it in the host view, and the tests push values as the engine would or
 * call the selector's set directly. After a push they settle the queued work and advance the clock
 * before looking at pictures, labels, alpha or the catalogue popover. A test ends by unregistering
 * the selector that the helper made.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "AmpAssetSelectorViewController.h"
#include "AppSpecificUtils.h"
#include "CabinetAssetSelectorViewController.h"
#include "EditorTestSupport.h"
#include "EventInjector.h"
#include "MidiControlManager.h"
#include "Popover.h"
#include "RenderedImage.h"
#include "Screenshot.h"
#include "TestPaths.h"

namespace {

using Selector = CabinetAssetSelectorViewController;
using SelectorRef = std::shared_ptr<Selector>;
using Amp = AmpAssetSelectorViewController;
using kit::Color;

// These names key the read answers, the pushes and the expected catalogue IDs. The printed lines
// expected further down spell the same names out in full, so a change here must be made there too.
const char* const kCabGroup = "QorGroupCab";
const char* const kCabParam = "speakerSimulatorAsset";
const char* const kAmpGroup = "QorGroupAmp";
const char* const kAmpParam = "graphSlot_AssetEngineID";

// The nine amp models without a cabinet, written out here to check the selector's own set.
const std::vector<std::string> kCabinetless{
    "Qor30_JKBass2",   "Qor10_Aco_Dynamic1", "Qor10_Flat_V",         "Qor10_Bass_Mesk", "Qor10_Aco_Tube1",
    "Qor10_Flat_B",    "Qor10_Bass_Classic", "Qor10_Aco_Condenser1", "Qor10_Flat"};

// The cabinet selector over the shipped catalogue and pictures, in a window of 300 x 240 on a
// page-coloured host view.
class CabinetSelectorTest : public EditorScreenTest {
protected:
    // The read answers have to be stored before a selector is built: the first test finds the
    // device ID, the American4x12 picture and its label without pushing anything.
    void SetUp() override {
        EditorScreenTest::SetUp();
        copyAllImages();
        buildCatalog(std::filesystem::path(RESOURCES_FOLDER) / "AssetDefs.plist");
        bridge().setReadAnswer("systemState", "lastConnectedDeviceID", PlatformValue::integer(0x240002));
        bridge().setReadAnswer(kAmpGroup, kAmpParam, PlatformValue::string("Qor10C_Deluxe"));
        bridge().setReadAnswer(kCabGroup, kCabParam, PlatformValue::string("American4x12"));
        host->view()->setWantsLayer(true);
        // The rendering test compares a pixel with this same colour to tell a blanked selector
        // from a drawn one.
        host->view()->layer()->setBackgroundColor(kPage);
    }

    // The global queue is emptied before the base fixture is taken down, so that work still
    // waiting there does not run against a half-dismantled screen.
    void TearDown() override {
        drainGlobalQueue();
        EditorScreenTest::TearDown();
    }

    // Returns a selector that is already in the window and past its first updates. The caller
    // should unregister it at the end of the test.
    SelectorRef makeSelector() {
        auto selector = std::dynamic_pointer_cast<Selector>(
            kit::UiRegistry::shared().instantiateScene("Editor", "CabinetAssetSelectorViewController"));
        EXPECT_TRUE(selector);
        selector->viewPointer()->setFrame({20, 20, 100, 120});
        host->addChildViewController(selector);
        host->view()->addSubview(selector->viewPointer());
        settle();
        advance(0.5);
        return selector;
    }

    // Demands status 0, so it suits values whose push is accepted. Cases that expect another
    // status, such as 5 or 9, call the selector's set directly. The settle and the half second let
    // exact alpha values of 0.0 or 1.0 be compared afterwards.
    void engineSets(const std::string& group, const std::string& param, const ParamValue& value) {
        EXPECT_EQ(bridge().push(group, param, value), 0);
        settle();
        advance(0.5);
    }

    // Clicks the middle of the cabinet button in window coordinates, so the selector must be shown
    // and its button enabled. The ASSERT leaves this helper alone on failure; the calling test
    // goes on.
    void openCatalogue(const Selector& selector) {
        advance(1);
        const auto button = selector.cabinetButton.lock();
        const kit::Rect frame = button->convertRectToView(button->bounds(), nullptr);
        kit::EventInjector(*window).click({frame.midX(), frame.midY()});
        settle();
        ASSERT_TRUE(catalogueIsOpen(selector));
    }

    // A catalogue without a popover counts as closed.
    static bool catalogueIsOpen(const Selector& selector) {
        const auto* popover = selector.assetCatalogViewController->popover();
        return popover && popover->isShown();
    }

    // A missing image gives an empty name, so a comparison fails with a message instead of
    // dereferencing null.
    static std::string pictureName(const Selector& selector) {
        const auto image = selector.cabinetImageView.lock()->image();
        return image ? image->name() : "";
    }

    // All three conditions count, because a blanked selector is transparent and disabled but not
    // hidden: isHidden alone could not tell the two states apart. Alpha is compared exactly, so
    // running animations must have ended.
    static bool isShown(Selector& selector) {
        return selector.view()->alpha() == 1.0 && selector.cabinetButton.lock()->isEnabled() &&
               !selector.view()->isHidden();
    }

    static inline const Color kPage = Color::rgb255(60, 44, 32);
};

TEST_F(CabinetSelectorTest, LoadsWithItsCatalogueLauncherAndRegistrations) {
    auto selector = makeSelector();
    // Comes from the read answer stored in SetUp; nothing has been pushed yet.
    EXPECT_EQ(selector->lastConnectedDeviceID, 0x240002);
    ASSERT_TRUE(selector->assetCatalogViewController && selector->assignViewLauncher);
    EXPECT_EQ(selector->assetCatalogViewController->customParamID, kCabParam);
    EXPECT_TRUE(selector->assetCatalogViewController->disableChildAnimationSystem);
    // The catalogue already points at the cabinet that the engine reported, not just at the group.
    EXPECT_EQ(selector->assetCatalogViewController->iDs(),
              (AssetCatalogViewController::AssetIDs{kCabGroup, "American4x12"}));
    const auto& launcher = *selector->assignViewLauncher;
    EXPECT_EQ(launcher.mode, MidiAssignViewMode::assignModeSlotAsset);
    ASSERT_TRUE(launcher.dataAssignModeSlotAsset);
    EXPECT_EQ(launcher.dataAssignModeSlotAsset->groupID, kCabGroup);
    EXPECT_EQ(launcher.dataAssignModeSlotAsset->paramID, kCabParam);
    EXPECT_EQ(launcher.dataAssignModeSlotAsset->assetCategoryEngineID, "cabinetsCategory");
    EXPECT_EQ(launcher.dataAssignModeSlotAsset->targetTitle, "Cabinet Type");
    // The launcher's reference is locked before use, and it must lead back to this very selector.
    EXPECT_EQ(launcher.controllerForPresenting.lock(), selector);
    const auto container = selector->cabinetAssetMidiAssignViewLauncherContainer.lock();
    EXPECT_TRUE(container->isHidden());
    EXPECT_EQ(container->alpha(), 0.0);
    EXPECT_EQ(pictureName(*selector), "American4x12Cab");
    EXPECT_EQ(selector->cabinetAssetLabel.lock()->stringValue(), "American 4x12");
    EXPECT_EQ(selector->cabinetTitle.lock()->stringValue(), "CABINET");

    // The catalogue opens to the right of the picture.
    openCatalogue(*selector);
    auto& catalogue = *selector->assetCatalogViewController;
    EXPECT_EQ(catalogue.preferredContentSize(), (kit::Size{400, 385}));
    EXPECT_EQ(catalogue.popover()->preferredEdge(), kit::RectEdge::maxX);
    EXPECT_EQ(catalogue.popover()->behavior(), kit::PopoverBehavior::transient);
    EXPECT_EQ(catalogue.popover()->presentingViewController(), selector.get());
    EXPECT_EQ(catalogue.view()->layer()->backgroundColor(), AppSpecificUtils::panelBackgroundColor());
    EXPECT_EQ(window->firstResponder(), selector.get());

    // Tear-down leaves no pair of the selector or its launcher.
    EXPECT_EQ(registrations(*selector), 6);
    // The six registrations match the six pairs that SetAnswersEveryPairWithItsStatusAndLine finds
    // supported: three of systemState, the amp, the cabinet and midiAssignModeActive. This one
    // call must also clear the launcher's registrations, which are counted separately below.
    selector->unregisterFromParamValueServer();
    EXPECT_EQ(registrations(*selector), 0);
    EXPECT_EQ(registrations(*selector->assignViewLauncher), 0);

    // Made before the engine: the device ID is -1.
    bridge().detach();
    // This selector is not added to the host view, so the check covers what instantiation alone
    // sets up.
    auto early = std::dynamic_pointer_cast<Selector>(
        kit::UiRegistry::shared().instantiateScene("Editor", "CabinetAssetSelectorViewController"));
    EXPECT_EQ(early->lastConnectedDeviceID, -1);
}

TEST_F(CabinetSelectorTest, AmpsWithoutACabinetBlankTheSelectorAndCloseItsCatalogue) {
    std::vector<std::string> fromTables;
    // Three tables times three knob positions give the nine names. Both lists are sorted before
    // the comparison because the tables yield them in another order than the written-out list.
    for (const auto* table : {&Amp::modernAssets, &Amp::boutiqueAssets, &Amp::classicAssets})
        for (const int64_t position : {Amp::bassKnobPosition, Amp::acousticKnobPosition, Amp::flatKnobPosition})
            fromTables.emplace_back((*table)[static_cast<size_t>(position)]);
    std::sort(fromTables.begin(), fromTables.end());
    auto expected = kCabinetless;
    std::sort(expected.begin(), expected.end());
    // Stops the test on a mismatch, since the loop below relies on the written-out list being the
    // right one.
    ASSERT_EQ(fromTables, expected);

    auto selector = makeSelector();
    // Each pass starts from a shown selector with its catalogue open. The switch to
    // Qor30_ModernClean at the end of a pass enables the button again, and the next pass needs
    // that to open the catalogue with a click.
    for (const std::string& amp : kCabinetless) {
        SCOPED_TRACE(amp);
        openCatalogue(*selector);
        engineSets(kAmpGroup, kAmpParam, StringParamValue{amp});
        EXPECT_EQ(selector->view()->alpha(), 0.0);
        EXPECT_FALSE(selector->cabinetButton.lock()->isEnabled());
        EXPECT_FALSE(selector->view()->isHidden()) << "it keeps its place";
        EXPECT_FALSE(catalogueIsOpen(*selector));
        engineSets(kAmpGroup, kAmpParam, StringParamValue{"Qor30_ModernClean"});
        EXPECT_TRUE(isShown(*selector));
        // The cabinet was not pushed again, so blanking must have kept the earlier picture and
        // label.
        EXPECT_EQ(pictureName(*selector), "American4x12Cab");
        EXPECT_EQ(selector->cabinetAssetLabel.lock()->stringValue(), "American 4x12");
    }
    // These amps must bring the selector back. The whole acoustic table is among them, although
    // the acoustic knob position in the three other tables holds amps without a cabinet.
    std::vector<std::string> shown{"", "Qor10C_Deluxe", "Qor30_Stealth"};
    shown.insert(shown.end(), Amp::acousticAssets.begin(), Amp::acousticAssets.end());
    for (const std::string& amp : shown) {
        SCOPED_TRACE(amp);
        // Blanks the selector before every amp. Without this step a selector still shown from the
        // previous pass would satisfy the check.
        engineSets(kAmpGroup, kAmpParam, StringParamValue{"Qor10_Flat"});
        engineSets(kAmpGroup, kAmpParam, StringParamValue{amp});
        EXPECT_TRUE(isShown(*selector));
    }
    selector->unregisterFromParamValueServer();
}

TEST_F(CabinetSelectorTest, CabinetsShowTheirPictureAndNameAndUnknownOnesOnlyMoveTheCatalogue) {
    auto selector = makeSelector();
    // One engine value feeds three places: Taloran2x12 gives the picture Taloran2x12Cab, the label
    // "Taloran 2x12" and the catalogue's asset ID.
    engineSets(kCabGroup, kCabParam, StringParamValue{"Taloran2x12"});
    EXPECT_EQ(pictureName(*selector), "Taloran2x12Cab");
    // The name alone would not prove that the picture was really found, so a placeholder is ruled
    // out as well.
    EXPECT_FALSE(selector->cabinetImageView.lock()->image()->isPlaceholder());
    EXPECT_EQ(selector->cabinetAssetLabel.lock()->stringValue(), "Taloran 2x12");
    EXPECT_EQ(selector->assetCatalogViewController->iDs(), (AssetCatalogViewController::AssetIDs{kCabGroup, "Taloran2x12"}));

    // The push of an unknown cabinet still answers 0. Picture and label stay on the Taloran while
    // the catalogue takes the new ID.
    engineSets(kCabGroup, kCabParam, StringParamValue{"Imaginary3x15"});
    EXPECT_EQ(pictureName(*selector), "Taloran2x12Cab");
    EXPECT_EQ(selector->cabinetAssetLabel.lock()->stringValue(), "Taloran 2x12");
    EXPECT_EQ(selector->assetCatalogViewController->iDs(), (AssetCatalogViewController::AssetIDs{kCabGroup, "Imaginary3x15"}));
    selector->unregisterFromParamValueServer();
}

// Calls set directly to see the selector's own status and printed line. A wrong type answers 0 for
// the tuner, amp and cabinet but 5 for the MIDI assign mode; an unsupported pair answers 9.
TEST_F(CabinetSelectorTest, SetAnswersEveryPairWithItsStatusAndLine) {
    auto selector = makeSelector();
    const std::string wrongType = "!!!CabinetAssetSelectorViewController.set received incorrect param type for group ID: ";
    // The line is stored without its newline, and an empty one means that nothing may be printed.
    struct Row {
        std::string group, param;
        ParamValue value;
        int64_t status;
        std::string line;
    };
    // The rows run in order on one selector, so later rows see what earlier ones left. Mods4x12 is
    // the last valid cabinet and is what the label must show after the loop.
    const std::vector<Row> rows{
        {"systemState", "engineInterfaceConnectedToDevice", IntegerParamValue{4}, 0, ""},
        {"systemState", "presetDidChange", StringParamValue{"x"}, 0, ""},
        {"systemState", "tunerModeActiveState", BoolParamValue{false}, 0, ""},
        {"systemState", "tunerModeActiveState", IntegerParamValue{1}, 0,
         "!!!CabinetAssetSelectorViewController.set value type is not expected type Bool!!!"},
        {kAmpGroup, kAmpParam, StringParamValue{"Qor10C_Mini"}, 0, ""},
        {kAmpGroup, kAmpParam, IntegerParamValue{1}, 0, wrongType + "QorGroupAmp and paramID: graphSlot_AssetEngineID!!!"},
        {kCabGroup, kCabParam, StringParamValue{"Mods4x12"}, 0, ""},
        {kCabGroup, kCabParam, FloatParamValue{1}, 0, wrongType + "QorGroupCab and paramID: speakerSimulatorAsset!!!"},
        {"appSideExclusive", "midiAssignModeActive", BoolParamValue{false}, 0, ""},
        {"appSideExclusive", "midiAssignModeActive", IntegerParamValue{1}, 5,
         "!!!CabinetAssetSelectorViewController.set: value type is not expected type Bool!!!"},
        {kCabGroup, "SpkSimType", IntegerParamValue{3}, 9,
         "!!!CabinetAssetSelectorViewController.set received unsupported group ID: QorGroupCab and/or paramID: "
         "SpkSimType!!!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.group + " " + row.param);
        captureStandardOutput();
        // Here set takes the parameter before the group, the reverse of push. Both are strings, so
        // swapping them would compile and end in the unsupported answer.
        EXPECT_EQ(selector->set(row.param, row.group, row.value, false), row.status);
        // Settling comes before the captured text is read, so lines printed by queued work are
        // compared too.
        settle();
        EXPECT_EQ(capturedStandardOutput(), row.line.empty() ? "" : row.line + "\n");
    }
    // The Float sent after Mods4x12 was refused without touching the label, and the Integer 1 for
    // the assign mode did not reveal the launcher.
    EXPECT_EQ(selector->cabinetAssetLabel.lock()->stringValue(), "Mods 4x12");
    EXPECT_TRUE(selector->cabinetAssetMidiAssignViewLauncherContainer.lock()->isHidden());
    selector->unregisterFromParamValueServer();
}

TEST_F(CabinetSelectorTest, TheTunerClosesTheCatalogueAndTheLauncherFollowsMidiAssignMode) {
    auto selector = makeSelector();
    openCatalogue(*selector);
    // The arrival of a tuner value must not close the catalogue; it takes the value true.
    engineSets("systemState", "tunerModeActiveState", BoolParamValue{false});
    EXPECT_TRUE(catalogueIsOpen(*selector));
    engineSets("systemState", "tunerModeActiveState", BoolParamValue{true});
    EXPECT_FALSE(catalogueIsOpen(*selector));

    // A refresh finds the tuner on and closes it too.
    bridge().setReadAnswer("systemState", "tunerModeActiveState", PlatformValue::boolean(true));
    // Changing the stored answer reaches nobody by itself, so the catalogue can still be opened.
    // The preset change below makes the selector read the tuner state again.
    openCatalogue(*selector);
    engineSets("systemState", "presetDidChange", BoolParamValue{true});
    EXPECT_FALSE(catalogueIsOpen(*selector));

    const auto container = selector->cabinetAssetMidiAssignViewLauncherContainer.lock();
    engineSets("appSideExclusive", "midiAssignModeActive", BoolParamValue{true});
    EXPECT_FALSE(container->isHidden());
    EXPECT_EQ(container->alpha(), 1.0);
    // An Integer 0 must not be taken for false: it is refused with 5 and the launcher stays
    // visible.
    EXPECT_EQ(selector->set("midiAssignModeActive", "appSideExclusive", IntegerParamValue{0}, false), 5);
    settle();
    EXPECT_FALSE(container->isHidden());
    engineSets("appSideExclusive", "midiAssignModeActive", BoolParamValue{false});
    EXPECT_TRUE(container->isHidden());
    // The manager's flag is changed without a push. The connection message that follows makes the
    // selector refresh and pick the flag up, and afterwards the flag is put back by hand.
    midiManager().isInMidiAssignmentMode = true;
    engineSets("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{true});
    EXPECT_FALSE(container->isHidden());
    midiManager().isInMidiAssignmentMode = false;
    selector->unregisterFromParamValueServer();
}

// Sends 40 rounds of three messages from workers while the main thread keeps handling queued work.
// Two of the four amps have no cabinet, so the selector keeps changing between blank and shown.
TEST_F(CabinetSelectorTest, EngineValuesFromAWorker) {
    auto selector = makeSelector();
    const std::vector<std::string> amps{"Qor10_Flat", "Qor10C_Deluxe", "Qor30_JKBass2", "Qor10_Lead"};
    const std::vector<std::string> cabinets{"British2x12", "Boutique1x12", "BypassCabinet", "Vintage4x12"};
    std::vector<std::future<int64_t>> pushed;
    for (int i = 0; i < 40; ++i) {
        pushed.push_back(bridge().pushFromWorker(kAmpGroup, kAmpParam, StringParamValue{amps[i % 4]}));
        pushed.push_back(bridge().pushFromWorker(kCabGroup, kCabParam, StringParamValue{cabinets[i % 4]}));
        pushed.push_back(bridge().pushFromWorker("systemState", "presetDidChange", BoolParamValue{true}));
        // Runs queued work between the rounds, so that updates and further pushes overlap instead
        // of all updates waiting for the end.
        pump();
    }
    for (auto& status : pushed) EXPECT_EQ(status.get(), 0);
    // What the rounds leave on screen is not checked, as it may depend on timing. New read answers
    // and one last refresh give an end state that does not.
    bridge().setReadAnswer(kCabGroup, kCabParam, PlatformValue::string("Vintage4x12"));
    bridge().setReadAnswer(kAmpGroup, kAmpParam, PlatformValue::string("Qor10_Lead"));
    engineSets("systemState", "presetDidChange", BoolParamValue{true});
    EXPECT_TRUE(isShown(*selector));
    EXPECT_EQ(selector->cabinetAssetLabel.lock()->stringValue(), "Vintage 4x12");
    selector->unregisterFromParamValueServer();
}

TEST_F(CabinetSelectorTest, ABlankedSelectorShowsThePageAndScreenshots) {
    SKIP_RENDERING_UNDER_TSAN();
    auto selector = makeSelector();
    const double height = window->contentView()->frame().height();
    const auto picture = selector->cabinetImageView.lock();
    const kit::Rect frame = picture->convertRectToView(picture->bounds(), nullptr);
    // On the cabinet's outline, drawn in every cabinet's picture a sixth of the way in.
    const int x = static_cast<int>(frame.minX() + frame.width() * 0.16);
    // Window coordinates count upwards from the bottom and the rendered picture counts rows from
    // the top, hence the flip: with a height of 240, a middle at 100 becomes row 140.
    const int y = static_cast<int>(height - frame.midY());
    // Shows first that the probed point is covered by the picture. Otherwise finding the page
    // colour there later would prove nothing.
    EXPECT_FALSE(kit::renderWindow(*window).isNear(x, y, kPage));
    for (const char* cabinet : {"British4x12", "Taloran2x12", "California1x12", "BypassCabinet"}) {
        engineSets(kCabGroup, kCabParam, StringParamValue{cabinet});
        kit::saveScreenshot(*window, std::string("cabinet-") + cabinet);
    }
    engineSets(kAmpGroup, kAmpParam, StringParamValue{"Qor10_Bass_Mesk"});
    EXPECT_TRUE(kit::renderWindow(*window).isNear(x, y, kPage));
    // An amp with a cabinet has to come back first, because the blanked selector's button is
    // disabled and could not open the catalogue.
    engineSets(kAmpGroup, kAmpParam, StringParamValue{"Qor10C_Deluxe"});
    openCatalogue(*selector);
    advance(0.5);
    // The popover has a window of its own, so the screenshot is taken from that one.
    kit::saveScreenshot(*selector->assetCatalogViewController->popover()->window(), "cabinet-catalogue");
    selector->unregisterFromParamValueServer();
}

}  // namespace
