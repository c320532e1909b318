#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "AppHarness.h"
#include "AssetCatalogItemView.h"
#include "AssetCatalogViewController.h"
#include "Bundle.h"
#include "Button.h"
#include "EditorViewController.h"
#include "KnobGraphSlotEditorViewController.h"
#include "KnobView.h"
#include "Layer.h"
#include "MainContainerViewController.h"
#include "Popover.h"
#include "QorFactoryPresetLoader.h"
#include "QorPresetSelectorViewController.h"
#include "QorSimulator.h"
#include "QorToolBarViewController.h"
#include "SwitchView.h"
#include "TapTempoViewController.h"
#include "TempFolder.h"
#include "TextField.h"
#include "ZqBuffer.h"
#include "ZqVariant.h"
#include "TestPaths.h"

// The tone editor's roads over the whole application (see AppHarness): a model change, the echo's
// time of each preset, the tap button. Each reads what the user sees, what the vezurozer holds and
// what a saved preset file holds. One start per test.

namespace {

using Model = QorSimulator::Model;
using DeviceValue = QorSimulator::DeviceValue;
namespace fs = std::filesystem;

constexpr const char* kEcho = "QorGroupFX3EffectEcho";
constexpr const char* kReverb = "QorGroupFX4EffectReverb";
// The vezurozer keeps the preset's tempo as its global value 3.
constexpr uint32_t kTempoGlobal = 3;

fs::path home() { return std::getenv("HOME"); }

// A preset file as a variant; null when it does not read.
ZqVariant presetFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ZqBuffer bytes;
    bytes.append(text.data(), text.size());
    ZqVariant preset;
    if (!ZqVariant::fromJSON(bytes, preset, nullptr)) return ZqVariant();
    return preset;
}

const ZqVariant& toneGroup(const ZqVariant& preset, const char* group) { return preset.get("data").get("tone").get(group); }

// A device value as a number, whatever its type (the tap sends its milliseconds as an integer).
double number(const DeviceValue& value) {
    return value.type == DeviceValue::Float ? value.asFloat() : value.type == DeviceValue::Int ? value.asInt() : -1.0;
}

std::string text(const ZqVariant& value) {
    const ZqString* string = value.string();
    return string != nullptr && string->text() != nullptr ? std::string(string->text(), string->length()) : "";
}

class EditorRoads : public AppHarness {
protected:
    EditorViewController& page() {
        auto* editor = dynamic_cast<EditorViewController*>(container().editorViewController().get());
        EXPECT_NE(editor, nullptr);
        return *editor;
    }
    static bool switchedOn(const KnobGraphSlotEditorViewController& editor) {
        return editor.switchView && editor.switchView->currentPositionIndex == 1;
    }
    // The slot editor's catalogue opened, the tile of that name clicked.
    void pickModel(KnobGraphSlotEditorViewController& editor, const std::string& modelName) {
        click(*editor.catalogButton.lock());
        ASSERT_TRUE(waitUntil([&] { return editor.assetCatalogViewController && !editor.assetCatalogViewController->views().empty(); },
                              "the catalogue's tiles"));
        std::string names;
        for (const auto& view : editor.assetCatalogViewController->views()) {
            const auto tile = std::dynamic_pointer_cast<AssetCatalogItemView>(view);
            if (!tile) continue;
            const std::string name = tile->friendlyNameTextField.lock()->stringValue();
            if (name == modelName) {
                click(*tile);
                step(0.5);
                // The user clicks beside the catalogue, which closes it.
                kit::Popover::closeTransientPopoversOutside(&window());
                step(0.3);
                return;
            }
            names += " \"" + name + "\"";
        }
        FAIL() << "no tile " << modelName << " among" << names;
    }
    // The edit buffer written to a file through the toolbar's Load/Save menu; its content.
    ZqVariant saveToFile(const std::string& name) {
        const bool acoustic = device().midiDeviceId() == 0x240003;
        const fs::path file = home() / "Tones" / (name + (acoustic ? ".qorazqp" : ".qorzqp"));
        fs::create_directories(file.parent_path());
        expectMenu().choose("Save current preset...");
        expectPanel(kit::PanelKind::save).choose({file.string()});
        click(*toolbar()->loadSaveButton.lock());
        EXPECT_TRUE(waitUntil([&] { return fs::exists(file) && fs::file_size(file) > 0; }, "the saved file"));
        EXPECT_TRUE(waitUntil([&] { return !overlayMessages().empty() && overlayMessages().back().empty(); },
                              "the save's message faded"));
        return presetFile(file);
    }
    // A factory preset loaded from the grid (Ctrl+P), its button's title answered.
    std::string loadFactoryPreset(size_t index) {
        const auto previous = toolbar()->factoryPresetLoader;
        // Ctrl held, P pressed and let go, Ctrl let go.
        constexpr std::uint16_t commandKey = 55;
        const std::uint16_t code = kit::EventInjector::keyCodeOf('p');
        kit::EventInjector input = injector();
        input.flagsChanged(commandKey, kit::EventModifierFlags::command);
        input.keyDown(code, "p", kit::EventModifierFlags::command);
        input.keyUp(code, "p", kit::EventModifierFlags::command);
        input.flagsChanged(commandKey, 0);
        EXPECT_TRUE(waitUntil([&] { return toolbar()->factoryPresetLoader != nullptr && toolbar()->factoryPresetLoader != previous; },
                              "the factory grid"));
        const auto loader = toolbar()->factoryPresetLoader;
        if (!loader || loader->presetNames.size() <= index) return "";
        const std::string title = loader->presetNames[index];
        const auto button = loader->buttons[index].lock();
        kit::EventInjector(*button->window()).click(centreOf(*button));
        EXPECT_TRUE(waitUntil([&] { return presetName() == title; }, "the factory preset " + title)) << presetName();
        // The user clicks beside the grid, which closes it.
        kit::Popover::closeTransientPopoversOutside(&window());
        step(0.3);
        return title;
    }
    // What the knob's label shows for a value: the percentage of its range, cut to an integer.
    static std::string labelFor(const KnobView& knob, float value) {
        const double share = (value - knob.minimumEngineValue) / (knob.maximumEngineValue - knob.minimumEngineValue);
        return std::to_string(static_cast<int>(share * 100.0 + 1e-9));
    }
    // Tap, then tap again `seconds` later on the kit's clock.
    void tapTwice(double seconds) {
        const auto button = page().tapTempoViewController->tapButton.lock();
        ASSERT_TRUE(button);
        step(2.5);  // the taps before have gone out of the two-second window
        click(*button);
        // The page truncates the interval to whole milliseconds, and the clock's readings in
        // seconds, times 1000, can leave an exact half second a hair short of 500 ms; the second
        // tap comes a microsecond after the beat, so that it is the beat that is sent.
        advance(seconds + 1e-6);
        click(*button);
    }

    // Changes the models of the echo and the reverb (each switched on first): both switches stay on,
    // on the screen, in the edit buffer's file and on the vezurozer.
    void modelChangesKeepTheSwitches(const std::string& echoModel, const std::string& echoAsset,
                                      const std::string& reverbModel, const std::string& reverbAsset) {
        auto& echo = *page().echoEditor;
        auto& reverb = *page().reverbEditor;
        for (const auto& [editor, enable] : {std::pair{&echo, "FX3Enable"}, std::pair{&reverb, "FX4Enable"}}) {
            if (switchedOn(*editor)) continue;
            click(*editor->switchView->thumb.lock());
            ASSERT_TRUE(waitUntil([&] { return device().param("GuitarProc", enable) == DeviceValue::ofBool(true); },
                                  std::string(enable) + " on the vezurozer"));
        }
        if (!echoModel.empty()) {
            pickModel(echo, echoModel);
            ASSERT_TRUE(waitUntil([&] { return device().asset("FX3") == echoAsset; }, "the echo's new model"))
                << device().asset("FX3");
        }
        pickModel(reverb, reverbModel);
        ASSERT_TRUE(waitUntil([&] { return device().asset("FX4") == reverbAsset; }, "the reverb's new model"))
            << device().asset("FX4");
        step(0.5);

        EXPECT_TRUE(switchedOn(reverb));
        EXPECT_TRUE(switchedOn(echo));
        EXPECT_EQ(device().param("GuitarProc", "FX4Enable"), DeviceValue::ofBool(true));
        EXPECT_EQ(device().param("GuitarProc", "FX3Enable"), DeviceValue::ofBool(true));
        const ZqVariant saved = saveToFile("Models changed");
        EXPECT_EQ(text(toneGroup(saved, kReverb).get("@asset")), reverbAsset);
        if (!echoAsset.empty()) {
            EXPECT_EQ(text(toneGroup(saved, kEcho).get("@asset")), echoAsset);
        }
        EXPECT_TRUE(toneGroup(saved, kReverb).get("@enabled").toBool());
        EXPECT_TRUE(toneGroup(saved, kEcho).get("@enabled").toBool());
    }
};

// Standard family: the echo switched on, then Digital to Echo; the reverb Room to Plate. The
// switches stay on and the file holds them on.
TEST_F(EditorRoads, aModelChangeKeepsTheSectionsSwitch) {
    start();
    ASSERT_TRUE(waitForFilledEditor());
    modelChangesKeepTheSwitches("Worn Echo", "QorFX_Echo", "Plate Reverb", "QorFX_PlateReverb");
    screenshot("model-change-keeps-the-switch");
}

// Acoustic family: the acoustic hall changed to the plate keeps the reverb on.
TEST_F(EditorRoads, anAcousticModelChangeKeepsTheSectionsSwitch) {
    Options options;
    options.model = Model::Qor30ZrAcoustic;
    start(options);
    ASSERT_TRUE(waitForFilledEditor());
    modelChangesKeepTheSwitches("", "", "Acoustic Plate", "QorFX_AcousticPlate");
}

// A factory preset whose amplifier the model definitions keep from the vezurozer: its press says
// so in an alert with the engine's reason, naming the file, the model and the rule, and the editor
// keeps its preset.
TEST_F(EditorRoads, aFactoryPresetTheEngineRefusesSaysWhy) {
    const zqtest::TempFolder folder;
    const fs::path resources = folder.path() / "resources";
    fs::copy(ZQ_SHIPPED_RESOURCES, resources, fs::copy_options::recursive);
    const fs::path models = resources / "QorFamily.models";
    std::string text = zqtest::TempFolder::read(models);
    const std::string amplifier = "\"symbolicID\": \"Qor10_Bass_Mesk\"";
    ASSERT_NE(text.find(amplifier), std::string::npos);
    text.replace(text.find(amplifier), amplifier.size(), amplifier + ", \"exclude_devices\": [2359298]");
    std::ofstream(models, std::ios::trunc | std::ios::binary) << text;
    Bundle::main().setResourcePath(resources.string());

    start();
    ASSERT_TRUE(waitForFilledEditor());
    constexpr std::uint16_t commandKey = 55;
    const std::uint16_t code = kit::EventInjector::keyCodeOf('p');
    kit::EventInjector input = injector();
    input.flagsChanged(commandKey, kit::EventModifierFlags::command);
    input.keyDown(code, "p", kit::EventModifierFlags::command);
    input.keyUp(code, "p", kit::EventModifierFlags::command);
    input.flagsChanged(commandKey, 0);
    ASSERT_TRUE(waitUntil([&] { return toolbar()->factoryPresetLoader != nullptr; }, "the factory grid"));
    const auto loader = toolbar()->factoryPresetLoader;
    constexpr size_t kRockPickingBass = 37;
    ASSERT_EQ(loader->presetNames.at(kRockPickingBass), "38. Rock Picking Bass");
    auto& alert = expectAlert("Load Failure");
    const auto button = loader->buttons[kRockPickingBass].lock();
    kit::EventInjector(*button->window()).click(centreOf(*button));
    ASSERT_TRUE(waitUntil([&] { return alert.matched(); }, "the load's failure"));
    EXPECT_EQ(alert.shown().informativeText,
              "The factory preset \"38. Rock Picking Bass\" cannot be loaded: " +
                  (resources / "38. Rock Picking Bass.qorzqp").string() +
                  " names the model \"Qor10_Bass_Mesk\" in its group \"QorGroupAmp\", which " + models.string() +
                  " (the model definitions) excludes from the device 0x240002 (2359298) by its \"exclude_devices\". "
                  "Nothing was loaded.");
    step(0.3);
    EXPECT_NE(presetName(), "38. Rock Picking Bass");
    kit::Popover::closeTransientPopoversOutside(&window());
}

// Factory presets with echoes of 380, 460, 120 (the worn echo) and 545 ms: the Time knob holds each
// preset's time and its label the share of the range; the first drag starts from there.
TEST_F(EditorRoads, theTimeKnobShowsEachPresetsTime) {
    start();
    ASSERT_TRUE(waitForFilledEditor());
    for (size_t index : {4u, 13u, 17u, 31u}) {
        const std::string title = loadFactoryPreset(index);
        SCOPED_TRACE(title);
        const ZqVariant file = presetFile(fs::path(ZQ_SHIPPED_RESOURCES) / (title + ".qorzqp"));
        const float time = static_cast<float>(toneGroup(file, kEcho).get("DelayTime").toInt32());
        ASSERT_GT(time, 0.0f);
        const auto knob = this->knob(kEcho, "DelayTime");
        ASSERT_TRUE(knob);
        EXPECT_TRUE(waitUntil([&] { return knob->currentValue.load() == time; }, "the preset's time on the knob"))
            << knob->currentValue.load();
        // The label follows the value when the knob next draws.
        const std::string label = labelFor(*knob, time);
        EXPECT_TRUE(waitUntil([&] { return knob->paramValueLabel.lock()->stringValue() == label; },
                              "the Time knob's label"))
            << knob->paramValueLabel.lock()->stringValue() << " against " << label;
    }

    // A short drag up moves the time on from the preset's, not from the bottom of the range.
    const auto knob = this->knob(kEcho, "DelayTime");
    const float before = knob->currentValue.load();
    kit::EventInjector input = injector();
    const kit::Point start = centreOf(*knob->knobImageView.lock());
    input.mouseDown(start);
    input.drag({start.x, start.y + 10});
    input.mouseUp({start.x, start.y + 10});
    const float range = knob->maximumEngineValue - knob->minimumEngineValue;
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto sent = device().param("FX3", "DelayTime");
            return sent && sent->asInt() > before && sent->asInt() < before + 0.1f * range;
        },
        "the dragged time on the vezurozer"))
        << (device().param("FX3", "DelayTime") ? device().param("FX3", "DelayTime")->asInt() : -1);
}

// Two taps half a second apart: the vezurozer's tempo becomes 500 ms, its echo follows, and so do
// the Time knob and a saved file; taps 0.3 s apart then give 300 ms.
TEST_F(EditorRoads, aTapSetsTheTempoInMillisecondsAndTheTimeKnobFollows) {
    start();
    ASSERT_TRUE(waitForFilledEditor());
    const auto knob = this->knob(kEcho, "DelayTime");
    ASSERT_TRUE(knob);
    for (const auto& [seconds, milliseconds] : std::vector<std::pair<double, int>>{{0.5, 500}, {0.3, 300}}) {
        SCOPED_TRACE(milliseconds);
        tapTwice(seconds);
        EXPECT_TRUE(waitUntil([&] { return number(device().globalValue(kTempoGlobal)) == milliseconds; },
                              "the tempo on the vezurozer"))
            << number(device().globalValue(kTempoGlobal));
        EXPECT_TRUE(waitUntil([&] { return knob->currentValue.load() == static_cast<float>(milliseconds); },
                              "the Time knob at the tapped beat"))
            << knob->currentValue.load();
        // The label follows the value when the knob next draws.
        const std::string label = labelFor(*knob, static_cast<float>(milliseconds));
        EXPECT_TRUE(waitUntil([&] { return knob->paramValueLabel.lock()->stringValue() == label; },
                              "the Time knob's label"))
            << knob->paramValueLabel.lock()->stringValue() << " against " << label;
        EXPECT_EQ(device().param("FX3", "DelayTime"), DeviceValue::ofInt(milliseconds));
    }
    const ZqVariant saved = saveToFile("Tapped");
    EXPECT_EQ(toneGroup(saved, "global").get("QorPresetParamTempo").floatValue(), 300.0f);
    EXPECT_EQ(toneGroup(saved, kEcho).get("DelayTime").toInt32(), 300);
}

}  // namespace

// Frames as the user sees them, from the start through preset changes, one after another and in
// quick succession: every frame the program paints shows the editor's knobs in their settled
// places. (Each change rebuilt the sections' knob grids and slid the new knobs in from the left
// edge, so for a fifth of a second the knobs lay piled up and their names ran together; the
// start's first filled frame was the same.) Each frame is checked as the painter draws it, from
// the knobs' presentation frames; the first frame after each rebuild is also rendered through the
// view kit as the program paints it.
class EditorFrames : public EditorRoads {
protected:
    // What a frame would show wrong: a knob away from its settled place, or two knobs of one grid
    // over each other. Empty when the frame is settled.
    std::vector<std::string> unsettledKnobs() {
        std::vector<std::string> faults;
        const auto shown = knobs();
        const auto name = [](const KnobView& knob) {
            const auto label = knob.paramName.lock();
            return label ? "\"" + label->stringValue() + "\"" : std::string("a knob");
        };
        for (const auto& knob : shown) {
            if (knob->isHiddenOrHasHiddenAncestor()) continue;
            const kit::Rect settled = knob->frame();
            const kit::Rect painted = knob->presentationFrame();
            if (std::abs(settled.minX() - painted.minX()) > 0.5 || std::abs(settled.minY() - painted.minY()) > 0.5 ||
                std::abs(settled.width() - painted.width()) > 0.5)
                faults.push_back(name(*knob) + " painted at x " + std::to_string(painted.minX()) + ", settled at x " +
                                 std::to_string(settled.minX()));
            for (const auto& other : shown) {
                if (other.get() <= knob.get() || other->superview() != knob->superview() ||
                    other->isHiddenOrHasHiddenAncestor())
                    continue;
                const kit::Rect a = knob->presentationFrame();
                const kit::Rect b = other->presentationFrame();
                const double overlap = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
                const double height = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
                if (overlap > 0.5 && height > 0.5)
                    faults.push_back(name(*knob) + " and " + name(*other) + " painted over each other");
            }
        }
        return faults;
    }

    // Runs frames until `done` holds, checking each one; the first frame after each rebuild of the
    // knobs is saved as `name` and a number.
    void everyFrameSettledUntil(const std::function<bool()>& done, const std::string& what, const std::string& name,
                                bool newKnobsAtOnce = true) {
        std::vector<KnobView*>& previous = knobsSeen_;
        int rebuilds = 0;
        std::vector<std::string> faults;
        ASSERT_TRUE(waitUntil(
            [&] {
                std::vector<KnobView*> now;
                for (const auto& knob : knobs()) now.push_back(knob.get());
                if (now != previous && !now.empty()) {
                    // The program's loop runs the work queued so far before it paints: the first
                    // frame that shows new knobs shows them as the work left them.
                    while (mainQueue().runPending() > 0) {
                    }
                    for (const auto& knob : knobs()) {
                        if (!newKnobsAtOnce || std::find(previous.begin(), previous.end(), knob.get()) != previous.end() ||
                            knob->isHiddenOrHasHiddenAncestor())
                            continue;
                        for (const std::string& fault : onItsWay(*knob))
                            if (faults.size() < 10) faults.push_back(fault);
                    }
                    previous.clear();
                    for (const auto& knob : knobs()) previous.push_back(knob.get());
                    if (rebuilds++ < 4) screenshot(name + "-" + std::to_string(rebuilds));
                }
                for (const std::string& fault : unsettledKnobs())
                    if (faults.size() < 10) faults.push_back(fault);
                return done();
            },
            what));
        EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    }

    // What a knob would show on its way somewhere: turning or fading. A knob built for this
    // frame has nowhere to come from: it shows the engine's value and the grid's look at once.
    static std::vector<std::string> onItsWay(const KnobView& knob) {
        std::vector<std::string> faults;
        const auto label = knob.paramName.lock();
        const std::string name = label ? "\"" + label->stringValue() + "\"" : std::string("a knob");
        const auto image = knob.knobImageView.lock();
        if (const kit::Layer* layer = image ? image->layer() : nullptr;
            layer && std::abs(layer->presentationRotation() - layer->affineTransform().rotationRadians()) > 1e-6)
            faults.push_back("new " + name + " turning");
        for (const auto& part : {std::weak_ptr<kit::View>(knob.knobImageView), std::weak_ptr<kit::View>(knob.paramName),
                                 std::weak_ptr<kit::View>(knob.paramValueLabel)})
            if (const auto held = part.lock(); held && held->presentationAlpha() != held->alpha())
                faults.push_back("new " + name + " fading");
        return faults;
    }

    // The knobs of the frame before, to tell the new ones.
    std::vector<KnobView*> knobsSeen_;

    void clickSlot(size_t index) {
        const auto selector = toolbar()->devicePresetSelector;
        ASSERT_TRUE(selector);
        const auto button = selector->presetButtons[index].lock();
        ASSERT_TRUE(button);
        click(*button);
    }

    // Every knob or switch thumb of the window on its way somewhere in the frame painted now.
    std::vector<std::string> controlsOnTheirWay() {
        std::vector<std::string> faults;
        std::function<void(const std::shared_ptr<kit::View>&)> visit = [&](const std::shared_ptr<kit::View>& view) {
            if (!view || view->isHidden()) return;
            if (const auto knob = std::dynamic_pointer_cast<KnobView>(view))
                for (std::string fault : onItsWay(*knob)) faults.push_back(fault.substr(4));  // without "new "
            if (const auto slide = std::dynamic_pointer_cast<SwitchView>(view))
                if (const auto thumb = slide->thumb.lock(); thumb && thumb->presentationFrame() != thumb->frame())
                    faults.push_back("a switch's thumb sliding");
            for (const auto& subview : view->subviews()) visit(subview);
        };
        if (kit::View* content = window().contentView())
            for (const auto& subview : content->subviews()) visit(subview);
        return faults;
    }

    void presetChangesPaintOnlySettledFrames() {
        everyFrameSettledUntil(
            [&] {
                return QorDozoreApplication::screensReady(*started().mainWindowController) && !knobs().empty() &&
                       !overlayMessages().empty() && overlayMessages().back().empty();
            },
            "the editor uncovered", "start", false);
        // The first frames of the filled editor show the vezurozer's state as it is: the state
        // the connection brought replaces the offline one the sync's overlay hid, with nothing
        // turning, fading or sliding from it. (The program's loop runs the queued work before
        // each paint; so does this check.)
        std::vector<std::string> uncovered;
        double waited = 0;
        everyFrameSettledUntil(
            [&] {
                while (mainQueue().runPending() > 0) {
                }
                if (waited == 0) screenshot("first-filled-frame");
                for (const std::string& fault : controlsOnTheirWay())
                    if (uncovered.size() < 12) uncovered.push_back(fault);
                return (waited += 0.01) > 0.5;
            },
            "half a second after the start", "after-start", false);
        EXPECT_EQ(uncovered, std::vector<std::string>{});
        // One change, then three in quick succession (two frames apart), then back.
        clickSlot(2);
        everyFrameSettledUntil([&] { return device().currentIndex() == 2 && presetName() == device().current().name; },
                               "slot 3 shown", "slot-3");
        waited = 0;
        everyFrameSettledUntil([&] { return (waited += 0.01) > 0.5; }, "slot 3 settled", "slot-3-settled");
        for (size_t index : {3u, 4u, 0u}) {
            clickSlot(index);
            int frames = 0;
            everyFrameSettledUntil([&] { return ++frames == 2; }, "two frames", "quick-" + std::to_string(index + 1));
        }
        everyFrameSettledUntil([&] { return device().currentIndex() == 0 && presetName() == device().current().name; },
                               "slot 1 shown", "quick");
        waited = 0;
        everyFrameSettledUntil([&] { return (waited += 0.01) > 0.5; }, "slot 1 settled", "quick-settled");
        EXPECT_TRUE(unsettledKnobs().empty());
    }
};

TEST_F(EditorFrames, presetChangesPaintOnlySettledFrames) {
    start();
    presetChangesPaintOnlySettledFrames();
}

TEST_F(EditorFrames, acousticPresetChangesPaintOnlySettledFrames) {
    Options options;
    options.model = Model::Qor30ZrAcoustic;
    start(options);
    presetChangesPaintOnlySettledFrames();
}
