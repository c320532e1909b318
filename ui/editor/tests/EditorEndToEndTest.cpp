#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AmpAssetSelectorViewController.h"
#include "AppDataModel.h"
#include "AssetCategory.h"
#include "EditorTestSupport.h"
#include "EditorViewController.h"
#include "EventInjector.h"
#include "KnobGraphSlotEditorViewController.h"
#include "Layer.h"
#include "ParamValueServer.h"
#include "PositionIndicatorButton.h"
#include "QorSimulator.h"
#include "Screenshot.h"
#include "SimulatedBridge.h"
#include "Storyboard.h"
#include "SwitchView.h"
#include "ZqTime.h"
#include "TestPaths.h"

// The editor page over the real bridge, engine and device library against the simulated
// vezurozer of each family: the page fills with the device's preset, controls moved on screen
// reach the device, values changed on the device reach the screen, and the connection greys and
// restores the volume.

namespace {

using Model = QorSimulator::Model;
using DeviceValue = QorSimulator::DeviceValue;
using Frame = QorSimulator::Frame;
using Page = EditorViewController;

// The editor channel's parameter write: {block, parameter, value type, value bits}.
constexpr uint32_t kSetParamCommand = 10;

uint32_t word(const std::vector<uint8_t>& payload, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4 && offset + i < payload.size(); ++i) value |= uint32_t{payload[offset + i]} << (8 * i);
    return value;
}

class EditorEndToEndTest : public EditorScreenTest {
protected:
    void SetUp() override {
        EditorScreenTest::SetUp();
        copyAllImages();
        buildCatalog(std::filesystem::path(RESOURCES_FOLDER) / "AssetDefs.plist");
        window->setFrame({0, 0, 1000, 548}, true);
    }

    void TearDown() override {
        if (page) {
            page->unregisterFromParamValueServer();
            page->viewPointer()->removeFromSuperview();
            page->removeFromParentViewController();
            page.reset();
        }
        rig.reset();
        if (replacedRegistry) ParamValueServer::replaceSharedInstance(previousRegistry);
        pump();
        drainGlobalQueue();
        EditorScreenTest::TearDown();
    }

    // Plugs the family's vezurozer, makes the bridge as the screens' registry's delegate, waits
    // for the connect's sync and its command's return and builds the page as the main container
    // does then.
    void connect(Model model) {
        rig = std::make_unique<SimulatedBridge>(SimulatedBridge::Setup{model, true});
        previousRegistry = ParamValueServer::replaceSharedInstance(rig->registry());
        replacedRegistry = true;
        ASSERT_TRUE(rig->startConnected()) << rig->screens().describe();
        // The connect command has returned: the engine has finished attaching the device.
        ASSERT_TRUE(rig->waitForConnectCommands(1));
        page = std::dynamic_pointer_cast<Page>(kit::Storyboard::named("Editor")->instantiateInitialController());
        ASSERT_TRUE(page);
        host->view()->setWantsLayer(true);
        host->view()->layer()->setBackgroundColor(model == Model::Qor30ZrAcoustic ? kit::Color::rgb255(141, 106, 73)
                                                                                 : kit::Color::rgb255(248, 227, 199));
        host->addChildViewController(page);
        page->viewPointer()->setFrame({0, 0, 1000, 548});
        host->view()->addSubview(page->viewPointer());
        pump();
        advance(0.5);
    }

    // Pumps the main queue until the condition holds, for a bounded time under the time scale.
    bool eventually(const std::function<bool()>& condition) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::nanoseconds(ZqScaledNanoseconds(ScreenLog::kWaitMs));
        for (;;) {
            pump();
            if (condition()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // The value of the last parameter write the device received for the parameter, if any.
    std::optional<DeviceValue> written(const std::string& param) {
        std::optional<DeviceValue> value;
        const uint32_t symbol = rig->sim().symbolIndex(param);
        for (const Frame& frame : rig->sim().frames(QorSimulator::kEditorChannel, Frame::Direction::FromHost))
            if (frame.type == kSetParamCommand && word(frame.payload, 4) == symbol)
                value = DeviceValue{word(frame.payload, 8), word(frame.payload, 12)};
        return value;
    }

    void click(const kit::View& view) {
        clickCentre(view);
        pump();
    }

    // The grid's knobs as "engine ID:name" pairs, and the asset's knob-type parameters the same
    // way: a grid that follows its model shows exactly these.
    static std::vector<std::string> shown(const KnobAssetParamEditorViewController& grid) {
        std::vector<std::string> knobs;
        for (const auto& knob : grid.knobs()) {
            const auto defs = knob->paramDefs();
            knobs.push_back((defs.empty() ? std::string("unbound") : defs.front().paramID) + ":" +
                            knob->paramName.lock()->stringValue());
        }
        return knobs;
    }
    static std::vector<std::string> knobParams(const std::string& asset) {
        std::vector<std::string> params;
        if (const auto* list = AppDataModel::sharedInstance().assetParamsForAssetEngineID(asset))
            for (const auto& param : *list)
                if (param->controlTypeIdentifier < 4) params.push_back(param->engineID + ":" + param->displayName);
        return params;
    }

    // Every knob of the grid that a user can turn, sent once over the real bridge to the engine:
    // the "group/parameter" of those the engine refuses (a parameter its model does not have).
    static std::vector<std::string> refusedKnobs(const KnobAssetParamEditorViewController& grid) {
        std::vector<std::string> refused;
        for (const auto& knob : grid.knobs()) {
            if (!knob->interactsWithEngine || !knob->isEnabled) continue;
            const auto def = knob->paramDefs().at(0);
            if (ParamValueServer::sharedInstance()->setParamValue(def.groupID, def.paramID,
                                                                  FloatParamValue{knob->currentValue.load()}) != 0)
                refused.push_back(def.groupID + "/" + def.paramID);
        }
        return refused;
    }

    // The model the slot's group holds, set over the real bridge; then the grid must show the
    // model's knobs, each of which the engine takes.
    void expectGridFollows(const std::string& group, const std::string& asset,
                           const KnobAssetParamEditorViewController& grid) {
        SCOPED_TRACE(group + " " + asset);
        ASSERT_EQ(ParamValueServer::sharedInstance()->setParamValue(group, "graphSlot_AssetEngineID",
                                                                    StringParamValue{asset}),
                  0);
        EXPECT_TRUE(eventually([&] { return shown(grid) == knobParams(asset); }))
            << ::testing::PrintToString(shown(grid)) << " for " << ::testing::PrintToString(knobParams(asset));
        EXPECT_EQ(refusedKnobs(grid), std::vector<std::string>{});
    }

    // Every model the page offers for every slot, and the fixed grids: no knob shown stands for a
    // parameter its model lacks, and no drag prints a failed send.
    void expectEveryModelsKnobsReachTheEngine(const std::vector<std::string_view>& amps) {
        captureStandardOutput();
        for (const std::string_view amp : amps)
            expectGridFollows("QorGroupAmp", std::string(amp), *page->ampAssetParamEditorViewController);
        for (const auto* editor : {&page->compressorEditor, &page->gateEditor, &page->modulationEffectEditor,
                                   &page->echoEditor, &page->reverbEditor}) {
            if (!*editor || !(*editor)->knobEditor) continue;
            const auto& slot = **editor;
            const std::string group = slot.configurationData->groupID;
            if (const AssetCategory* category = slot.assetCategory; category && category->assets) {
                for (const auto& asset : *category->assets) expectGridFollows(group, asset->engineID, *slot.knobEditor);
            } else {
                EXPECT_EQ(refusedKnobs(*slot.knobEditor), std::vector<std::string>{}) << group;
            }
        }
        for (const auto* grid : {&page->micAssetParamEditorViewController, &page->volumeAssetParamEditorViewController,
                                 &page->volumeQorZrAssetParamEditorViewController})
            if (*grid) {
                EXPECT_EQ(refusedKnobs(**grid), std::vector<std::string>{});
            }
        pump();
        // What was captured goes out again: a failure's own report is among it.
        const std::string output = capturedStandardOutput();
        std::fputs(output.c_str(), stdout);
        EXPECT_EQ(output.find("failed to set paramValue"), std::string::npos);
    }

    void screenshot(const std::string& name) {
#if !defined(__SANITIZE_THREAD__)
        kit::saveScreenshot(*window, name);
#else
        (void)name;
#endif
    }

    std::unique_ptr<SimulatedBridge> rig;
    std::shared_ptr<Page> page;
    std::shared_ptr<ParamValueServer> previousRegistry;
    bool replacedRegistry = false;
};

TEST_F(EditorEndToEndTest, TheStandardPageShowsTheDevicesPresetAndTravelsBothWays) {
    connect(Model::Qor30ZrWireless);
    ASSERT_TRUE(page);
    QorSimulator& sim = rig->sim();
    EXPECT_FALSE(page->isConfiguredForQorAcoustic());
    EXPECT_EQ(page->children().size(), 10u);

    // The device edits "Amber Crunch": the special type of the classic bank, gain 0.65.
    ASSERT_EQ(sim.asset("Amp"), "Qor10X_Brown1");
    const auto& selector = *page->ampAssetSelectorViewController;
    EXPECT_EQ(selector.knob->currentPositionIndex, 4);
    EXPECT_EQ(selector.switchView->currentPositionIndex, AmpAssetSelectorViewController::classicAssetSwitchIndex);
    EXPECT_EQ(selector.knobPositionIndicatorButtons.at(4)->indicatorImage.lock()->image(),
              selector.currentTypeLEDOnImageRed);
    const auto& amp = *page->ampAssetParamEditorViewController;
    std::vector<std::string> names, params;
    for (const auto& knob : amp.knobs()) {
        names.push_back(knob->paramName.lock()->stringValue());
        params.push_back(knob->paramDefs().at(0).paramID);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Gain", "Bass", "Middle", "Treble", "Volume"}));
    EXPECT_EQ(params, names);
    const auto gain = amp.knobs().front();
    EXPECT_EQ(gain->currentValue.load(), 0.65f);
    EXPECT_EQ(gain->paramValueLabel.lock()->stringValue(), "65");
    screenshot("standard-connected");

    // A drag on the gain knob reaches the device once the engine has sent its edit.
    {
        kit::EventInjector input(*window);
        const auto image = gain->knobImageView.lock();
        const kit::Point start = centreOf(*image);
        input.mouseDown(start);
        input.drag({start.x, start.y + 10});
        input.drag({start.x, start.y + 20});
        input.mouseUp({start.x, start.y + 20});
        pump();
    }
    const float dragged = gain->currentValue.load();
    EXPECT_GT(dragged, 0.65f);
    const DeviceValue sent = DeviceValue::ofFloat(dragged);
    EXPECT_TRUE(eventually([&] { return written("Gain") == sent && sim.param("Amp", "Gain") == sent; }))
        << "the device's last gain write: " << (written("Gain") ? written("Gain")->asFloat() : -1.0f);

    // A knob turned on the device moves that knob and its label once the main queue runs.
    const auto bass = amp.knobs().at(1);
    ASSERT_NE(bass->currentValue.load(), 0.3f);
    ASSERT_TRUE(sim.turnKnobOnDevice("Amp", "Bass", DeviceValue::ofFloat(0.3f)));
    EXPECT_TRUE(eventually([&] { return bass->paramValueLabel.lock()->stringValue() == "30"; }))
        << "the bass label shows " << bass->paramValueLabel.lock()->stringValue();
    EXPECT_EQ(bass->currentValue.load(), 0.3f);

    // The reverb's switch moved off reaches the device as the reverb's enabled state.
    ASSERT_EQ(page->reverbEditor->switchView->currentPositionIndex, 1) << "the preset's reverb is on";
    click(*page->reverbEditor->switchView->thumb.lock());
    EXPECT_TRUE(eventually([&] { return written("FX4Enable") == DeviceValue::ofBool(false); }));

    // Unplugged, the volume grid greys; plugged again and connected, it comes back.
    const auto& volume = *page->volumeQorZrAssetParamEditorViewController;
    const auto volumeShows = [&](bool enabled) {
        bool all = volume.isEnabled == enabled;
        for (const auto& knob : volume.knobs()) all = all && knob->isEnabled == enabled;
        return all;
    };
    ASSERT_TRUE(volumeShows(true));
    sim.unplug();
    EXPECT_TRUE(eventually([&] { return volumeShows(false); }));
    advance(0.5);
    screenshot("standard-disconnected");
    sim.plug();
    EXPECT_TRUE(eventually([&] { return volumeShows(true); }));
    EXPECT_TRUE(rig->waitForConnectCommands(2));
    EXPECT_EQ(rig->connectStatuses(), (std::vector<int64_t>{0, 0}));
}

TEST_F(EditorEndToEndTest, TheAcousticPageSendsTheHighPassSwitchAndTheImagerType) {
    connect(Model::Qor30ZrAcoustic);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->isConfiguredForQorAcoustic());
    EXPECT_EQ(page->children().size(), 10u);
    ASSERT_TRUE(page->micAssetParamEditorViewController);
    const auto& mic = page->micAssetParamEditorViewController->knobs();
    ASSERT_FALSE(mic.empty());
    EXPECT_EQ(mic.front()->paramDefs().at(0).paramID, "MicRevMix");
    EXPECT_EQ(mic.front()->currentValue.load(), 0.2f) << "the device's mic values reach the page";
    ASSERT_TRUE(page->highPassController);
    EXPECT_FALSE(page->cabinetAssetSelectorViewController);
    // The device edits "Nylon Evening": the fourth acoustic type.
    ASSERT_EQ(rig->sim().asset("Amp"), "Qor10_Aco_Nylon1LE");
    const auto& selector = *page->ampAssetSelectorViewController;
    EXPECT_EQ(selector.knob->currentPositionIndex, 3);
    screenshot("acoustic-connected");

    // The preset's high-pass filter is off: on, then off again, each as an integer.
    const auto& highPass = *page->highPassController->switchView();
    ASSERT_EQ(highPass.currentPositionIndex, 0);
    for (const int32_t value : {1, 0}) {
        click(*highPass.thumb.lock());
        EXPECT_TRUE(eventually([&] { return written("MicHPFEnable") == DeviceValue::ofInt(value); })) << value;
    }

    click(*selector.switchPositionIndicatorButtons.at(AmpAssetSelectorViewController::wideSwitchIndex));
    EXPECT_TRUE(eventually([&] { return written("StereoImagerType") == DeviceValue::ofInt(1); }));
}

// Each model the page offers, in each slot of both families, set over the real bridge: its grid
// shows exactly the model's knobs, and the engine takes every one of them. (A rename alone left
// the flat amps' grid with a Body or Gain knob that the engine refused at every drag step, and
// the standard page's acoustic amps with a knob named Body that sent Gain.)
TEST_F(EditorEndToEndTest, EveryStandardModelShowsOnlyKnobsItsModelHas) {
    connect(Model::Qor30ZrWireless);
    ASSERT_TRUE(page);
    std::vector<std::string_view> amps;
    for (const auto* bank : {&AmpAssetSelectorViewController::modernAssets, &AmpAssetSelectorViewController::boutiqueAssets,
                             &AmpAssetSelectorViewController::classicAssets})
        amps.insert(amps.end(), bank->begin(), bank->end());
    expectEveryModelsKnobsReachTheEngine(amps);
}

TEST_F(EditorEndToEndTest, EveryAcousticModelShowsOnlyKnobsItsModelHas) {
    connect(Model::Qor30ZrAcoustic);
    ASSERT_TRUE(page);
    const auto& acoustic = AmpAssetSelectorViewController::acousticAssets;
    expectEveryModelsKnobsReachTheEngine({acoustic.begin(), acoustic.end()});
}

// The FLAT lamp of the acoustic page, clicked as a user does: the grid becomes the flat amp's
// four knobs, a drag on one reaches the device and prints no failure; a preset loaded from a
// file with the flat amp (as a cloud tone brings one) shows the same grid.
TEST_F(EditorEndToEndTest, TheAcousticFlatAmpShowsItsOwnKnobs) {
    connect(Model::Qor30ZrAcoustic);
    ASSERT_TRUE(page);
    const auto& selector = *page->ampAssetSelectorViewController;
    const auto& amp = *page->ampAssetParamEditorViewController;
    ASSERT_EQ(shown(amp).front(), "Body:Body");
    captureStandardOutput();
    click(*selector.knobPositionIndicatorButtons.at(4));
    ASSERT_TRUE(eventually([&] { return rig->sim().asset("Amp") == "Qor10_Flat_A"; }));
    ASSERT_TRUE(eventually([&] { return shown(amp) == knobParams("Qor10_Flat_A"); })) << ::testing::PrintToString(shown(amp));
    EXPECT_EQ(shown(amp), (std::vector<std::string>{"Bass:Bass", "Middle:Middle", "Treble:Treble", "Volume:Volume"}));
    advance(0.5);
    screenshot("acoustic-flat");
    const auto bass = amp.knobs().front();
    {
        kit::EventInjector input(*window);
        const kit::Point start = centreOf(*bass->knobImageView.lock());
        input.mouseDown(start);
        for (int step = 1; step <= 5; ++step) input.drag({start.x, start.y - 10.0 * step});
        input.mouseUp({start.x, start.y - 50});
        pump();
    }
    const DeviceValue sent = DeviceValue::ofFloat(bass->currentValue.load());
    EXPECT_TRUE(eventually([&] { return rig->sim().param("Amp", "Bass") == sent; }));
    const std::string output = capturedStandardOutput();
    std::fputs(output.c_str(), stdout);
    EXPECT_EQ(output.find("failed to set paramValue"), std::string::npos);

    // Back to a microphone type, then a preset file holding the flat amp.
    click(*selector.knobPositionIndicatorButtons.at(0));
    ASSERT_TRUE(eventually([&] { return shown(amp) == knobParams("Qor10_Aco_Condenser1LE"); }));
    const auto setter = ParamValueServer::sharedInstance()->paramValueSetDelegate();
    ASSERT_TRUE(setter);
    ASSERT_EQ(setter->setStringValue((std::filesystem::path(RESOURCES_FOLDER) / "1. Piezo guitar.qorazqp").string(),
                                     "deviceCommand", "loadPresetFromPath", false),
              0);
    EXPECT_TRUE(eventually([&] { return shown(amp) == knobParams("Qor10_Flat_A"); })) << ::testing::PrintToString(shown(amp));
}

}  // namespace
