#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "AcceptanceViewController.h"
#include "AppDelegate.h"
#include "AppHarness.h"
#include "Application.h"
#include "Button.h"
#include "CloudAccountController.h"
#include "Color.h"
#include "ControllerSimulator.h"
#include "DemoCloud.h"
#include "DemoVezurozer.h"
#include "InternetAccessChecker.h"
#include "DraggableImageView.h"
#include "Event.h"
#include "KnobView.h"
#include "LibrarianTabView.h"
#include "LibrarianViewController.h"
#include "Layer.h"
#include "MainContainerViewController.h"
#include "MainWindowController.h"
#include "MidiAssignView.h"
#include "MidiAssignViewLauncher.h"
#include "MidiControlManager.h"
#include "ParamValueServer.h"
#include "Popover.h"
#include "QorSimulator.h"
#include "QorToolBarViewController.h"
#include "ScreenLog.h"
#include "TextField.h"
#include "UserDefaults.h"
#include "View.h"
#include "ViewController.h"
#include "VirtualMidiService.h"
#include "Window.h"
#include "ZqDeviceConstants.h"
#include "ZqThreadPool.h"

// The application as a user gets it, in-process and offscreen, against the demonstration
// vezurozer on the virtual MIDI system (see AppHarness). One start per test.

namespace {

using Model = QorSimulator::Model;
using DeviceValue = QorSimulator::DeviceValue;

// The editor channel's parameter write: {block, parameter, value type, value bits}.
constexpr uint32_t setParamCommand = 10;
const kit::Color dirtyNameColour = kit::Color::rgb255(240, 101, 83);

uint32_t word(const std::vector<uint8_t>& payload, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4 && offset + i < payload.size(); ++i) value |= uint32_t{payload[offset + i]} << (8 * i);
    return value;
}

std::filesystem::path home() { return std::getenv("HOME"); }

std::filesystem::path assignmentFolder() { return home() / "Documents" / "Taloran" / "Qor Dozore" / "MIDIAssignments"; }

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The engine's and the device library's threads still running (every one is started through
// the thread registry, whose numbers are never reused).
std::size_t nativeThreads() {
    std::size_t running = 0;
    for (uint32_t id = 1; id < 10000; ++id) running += ZqThreadPool::instance()->isRunning(id) ? 1 : 0;
    return running;
}

std::string upperCased(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string officialName(Model model) {
    switch (model) {
        case Model::Qor10Zr: return kDeviceName_Qor_10Zr;
        case Model::Qor10ZrWireless: return kDeviceName_Qor_10Zr_Wireless;
        case Model::Qor30ZrWireless: return kDeviceName_Qor_30Zr_Wireless;
        case Model::Qor30ZrAcoustic: return kDeviceName_Qor_30Zr_Acoustic;
    }
    return {};
}

class WholeApplicationTest : public AppHarness {
protected:
    // The value of the last parameter write the device received for the amp's parameter.
    std::optional<DeviceValue> written(const std::string& param) {
        std::optional<DeviceValue> value;
        const uint32_t symbol = device().symbolIndex(param);
        for (const auto& frame : device().frames(QorSimulator::kEditorChannel, QorSimulator::Frame::Direction::FromHost))
            if (frame.type == setParamCommand && word(frame.payload, 4) == symbol)
                value = DeviceValue{word(frame.payload, 8), word(frame.payload, 12)};
        return value;
    }

    // The first knob bound to the amp, the one the roads turn.
    std::shared_ptr<KnobView> ampKnob() {
        for (const auto& knob : knobs()) {
            const auto pairs = knob->paramDefs();
            if (!pairs.empty() && pairs.front().groupID == "QorGroupAmp") return knob;
        }
        return nullptr;
    }

    // Drags the knob's image upwards by `points` (a turn up) in steps of 10.
    void drag(const KnobView& knob, double points) {
        kit::EventInjector input = injector();
        const kit::Point start = centreOf(*knob.knobImageView.lock());
        input.mouseDown(start);
        for (double moved = 10; moved <= std::abs(points); moved += 10)
            input.drag({start.x, start.y + (points > 0 ? moved : -moved)});
        input.mouseUp({start.x, start.y + points});
    }

    kit::Color nameColour() { return toolbar()->presetNameTextField.lock()->textColor(); }

    // Every amp knob holds the device's value of its parameter, and its label the percentage.
    void expectAmpKnobsShowTheDevice() {
        int checked = 0;
        for (const auto& knob : knobs()) {
            const auto pairs = knob->paramDefs();
            if (pairs.empty()) continue;
            const auto& pair = pairs.front();
            if (pair.groupID != "QorGroupAmp") continue;
            const auto value = device().param("Amp", pair.paramID);
            ASSERT_TRUE(value.has_value()) << pair.paramID;
            EXPECT_FLOAT_EQ(knob->currentValue.load(), value->asFloat()) << pair.paramID;
            const std::string label = knob->paramValueLabel.lock()->stringValue();
            EXPECT_NEAR(std::stod(label), value->asFloat() * 100.0, 1.0) << pair.paramID << " shows " << label;
            ++checked;
        }
        EXPECT_GT(checked, 0) << "no knob is bound to the amp";
    }
};

// The agreement accepted beforehand: the overlays in order, then the device's preset in the
// editor and its name and connection in the toolbar.
TEST_F(WholeApplicationTest, theEditorFillsWithTheDevicesPreset) {
    // The first preset name's reply is held until the sync's overlay and its countdown have been
    // seen: however late a loaded machine gives the main thread a pass, the overlay is there to
    // be seen, and the names sync goes on only then.
    Options options;
    QorSimulator::Faults::ReplyFault held;
    held.channel = QorSimulator::kLibrarianChannel;
    held.command = 6;  // the librarian channel's preset-name read
    held.kind = QorSimulator::Faults::ReplyFault::Kind::Hold;
    held.times = 1;
    options.replyFaults.push_back(held);
    start(options);
    EXPECT_TRUE(waitUntil(
        [&] {
            return !overlayMessages().empty() && overlayMessages().back() == "Syncing Device Presets..." &&
                   !countdownTexts().empty();
        },
        "the presets sync's overlay and its countdown"));
    device().releaseHeldReplies();
    ASSERT_TRUE(waitForFilledEditor());
    step(0.1);

    // "Syncing to device..." (the handshake) may come and go between two passes of the queue.
    const std::vector<std::string>& overlays = overlayMessages();
    ASSERT_GE(overlays.size(), 3u) << describe();
    EXPECT_EQ(overlays.front(), "Creating Qor Engine...") << describe();
    EXPECT_EQ(overlays.back(), "") << describe();
    EXPECT_EQ(overlays.at(overlays.size() - 2), "Syncing Device Presets...") << describe();
    for (const std::string& message : overlays)
        EXPECT_TRUE(message == "Creating Qor Engine..." || message == "Syncing to device..." ||
                    message == "Syncing Device Presets..." || message.empty())
            << "unexpected overlay \"" << message << "\"";

    MainContainerViewController& main = container();
    ASSERT_NE(main.editorViewController(), nullptr);
    EXPECT_EQ(main.editorViewController()->view()->superview(), main.editorContainerView.lock().get());
    EXPECT_EQ(window().contentView()->frame().size.height, MainContainerViewController::initialHeight);

    const auto& preset = DemoVezurozer::presets(Model::Qor30ZrWireless).at(DemoVezurozer::currentSlot);
    EXPECT_EQ(presetName(), preset.name);
    EXPECT_EQ(connectionLabel(), upperCased("Connected to " + officialName(Model::Qor30ZrWireless)));
    expectAmpKnobsShowTheDevice();
    // The effect modules' knob grids slide into their places first.
    step(3.0);
    screenshot("editor-filled");
}

// A first start: the agreement page covers the window and nothing of the engine runs (no MIDI
// client), until Accept starts it and the same filled editor follows.
TEST_F(WholeApplicationTest, onAFirstStartTheAgreementComesFirstAndAcceptStartsTheEngine) {
    Options options;
    options.agreementAccepted = false;
    start(options);
    step(0.5);
    MainContainerViewController& main = container();
    const auto agreement = main.w40TEulaViewController();
    ASSERT_NE(agreement, nullptr);
    EXPECT_FALSE(main.eulaViewContainer->isHiddenOrHasHiddenAncestor());
    EXPECT_EQ(main.eulaViewContainer->frame(), window().contentView()->bounds());
    EXPECT_EQ(main.view()->subviews().back(), main.eulaViewContainer) << "the page lies over everything";
    EXPECT_EQ(midiService()->createdClientCount(), 0);
    EXPECT_EQ(ParamValueServer::sharedInstance()->paramValueSetDelegate(), nullptr);

    click(*agreement->acceptButton.lock());
    ASSERT_TRUE(waitForFilledEditor());
    EXPECT_TRUE(main.eulaViewContainer->isHidden());
    EXPECT_TRUE(UserDefaults::standard().boolForKey("EulaAccepted"));
    const std::string name = DemoVezurozer::presets(Model::Qor30ZrWireless).at(DemoVezurozer::currentSlot).name;
    EXPECT_TRUE(waitUntil([&] { return presetName() == name; }, "the device's preset name")) << presetName();
    expectAmpKnobsShowTheDevice();
}

// Decline: the application quits through its own steps with no bridge, and the assignments an
// earlier run left stay as they were.
TEST_F(WholeApplicationTest, declineQuitsWithoutAnEngineAndLeavesEarlierAssignmentsAlone) {
    std::filesystem::create_directories(assignmentFolder());
    const std::string earlier = R"({"QorGroupAmp":{"Gain":{"ccNumber":7,"channelNumber":0}}})";
    std::ofstream(assignmentFolder() / "MIDIAssignments.json") << earlier;
    Options options;
    options.agreementAccepted = false;
    start(options);
    const auto agreement = container().w40TEulaViewController();
    ASSERT_NE(agreement, nullptr);

    step(0.5);
    EXPECT_EQ(midiService()->createdClientCount(), 0);
    ASSERT_TRUE(runUntilQuit([&] { click(*agreement->declineButton.lock()); }));
    EXPECT_EQ(ParamValueServer::sharedInstance()->paramValueSetDelegate(), nullptr);
    EXPECT_FALSE(UserDefaults::standard().boolForKey("EulaAccepted"));
    EXPECT_EQ(fileBytes(assignmentFolder() / "MIDIAssignments.json"), earlier);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(assignmentFolder()))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"MIDIAssignments.json"});
}

// A knob dragged on screen reaches the device and marks the preset edited; the same knob turned
// on the device shows the device's value.
TEST_F(WholeApplicationTest, aKnobTravelsBothWays) {
    start();
    ASSERT_TRUE(waitForFilledEditor());
    const auto knob = ampKnob();
    ASSERT_NE(knob, nullptr);
    const std::string param = knob->paramDefs().front().paramID;
    const float before = knob->currentValue.load();
    EXPECT_NE(nameColour(), dirtyNameColour);

    drag(*knob, 40);
    const float dragged = knob->currentValue.load();
    EXPECT_GT(dragged, before);
    EXPECT_TRUE(waitUntil([&] { return written(param) == DeviceValue::ofFloat(dragged); }, "the dragged value on the device"));
    EXPECT_TRUE(waitUntil([&] { return nameColour() == dirtyNameColour; }, "the edited name's colour"));

    ASSERT_TRUE(device().turnKnobOnDevice("Amp", param, DeviceValue::ofFloat(0.3f)));
    EXPECT_TRUE(waitUntil([&] { return knob->currentValue.load() == 0.3f; }, "the device's value on the knob"));
    EXPECT_TRUE(waitUntil([&] { return knob->paramValueLabel.lock()->stringValue() == "30"; }, "the label"));
}

// "Save current preset..." writes the file the save panel names and fades its message; after a
// change, "Load preset..." (the unsaved changes discarded) brings the saved value back.
TEST_F(WholeApplicationTest, aSavedPresetFileLoadsBackItsValue) {
    start();
    ASSERT_TRUE(waitForFilledEditor());
    const auto knob = ampKnob();
    ASSERT_NE(knob, nullptr);
    const std::string param = knob->paramDefs().front().paramID;
    const float saved = knob->currentValue.load();
    const std::filesystem::path file = home() / "Tones" / "Saved Crunch.qorzqp";
    std::filesystem::create_directories(file.parent_path());

    expectMenu().choose("Save current preset...");
    expectPanel(kit::PanelKind::save).choose({file.string()});
    click(*toolbar()->loadSaveButton.lock());
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(file); }, "the saved file"));
    EXPECT_GT(std::filesystem::file_size(file), 0u);
    EXPECT_TRUE(waitUntil([&] { return overlayMessages().back() == "Preset Save Succeeded"; }, "the save's message"));
    EXPECT_TRUE(waitUntil([&] { return overlayMessages().back().empty(); }, "the message faded"));

    drag(*knob, 40);
    ASSERT_NE(knob->currentValue.load(), saved);
    ASSERT_TRUE(waitUntil([&] { return written(param) == DeviceValue::ofFloat(knob->currentValue.load()); },
                          "the change on the device"));
    ASSERT_TRUE(waitUntil([&] { return nameColour() == dirtyNameColour; }, "the edited name's colour"));

    expectMenu().choose("Load preset...");
    expectAlert("Unsaved Changes").answer(1001);
    expectPanel(kit::PanelKind::open).choose({file.string()});
    click(*toolbar()->loadSaveButton.lock());
    EXPECT_TRUE(waitUntil([&] { return knob->currentValue.load() == saved; }, "the saved value on the knob"));
}

// Unplugged, the toolbar says so and the editor stays; plugged again, a new sync fills the same
// editor.
TEST_F(WholeApplicationTest, unplugKeepsTheEditorAndReplugSyncsIntoIt) {
    start();
    ASSERT_TRUE(waitForFilledEditor());
    const auto editor = container().editorViewController();
    const auto bar = container().toolbarViewController();
    const std::size_t syncs = systemState().sequence({"deviceSyncCompleted"}).size();

    unplug();
    EXPECT_TRUE(waitUntil([&] { return connectionLabel() == "NO DEVICE CONNECTION"; }, "the no-connection text"));
    EXPECT_EQ(container().editorViewController(), editor);
    EXPECT_TRUE(container().uIWasCreated());

    plug(Model::Qor30ZrWireless);
    EXPECT_TRUE(waitUntil([&] { return systemState().sequence({"deviceSyncCompleted"}).size() > syncs; },
                          "a new sync"));
    ASSERT_TRUE(waitForFilledEditor());
    EXPECT_EQ(container().editorViewController(), editor);
    EXPECT_EQ(container().toolbarViewController(), bar);
    EXPECT_EQ(connectionLabel(), upperCased("Connected to " + officialName(Model::Qor30ZrWireless)));
    expectAmpKnobsShowTheDevice();
}

// An acoustic vezurozer in place of the standard one: the screens are made again for it, the old
// toolbar hears nothing more, the acoustic assignments are chosen and the acoustic look shows.
TEST_F(WholeApplicationTest, aFamilySwitchRebuildsTheScreensForTheAcousticModel) {
    Options options;
    options.laterModels = {Model::Qor30ZrAcoustic};
    start(options);
    ASSERT_TRUE(waitForFilledEditor());
    const auto editor = container().editorViewController();
    const std::weak_ptr<kit::ViewController> oldBar = container().toolbarViewController();
    auto* oldToolbar = toolbar();
    const std::string oldName = presetName();

    unplug();
    ASSERT_TRUE(waitUntil([&] { return connectionLabel() == "NO DEVICE CONNECTION"; }, "the no-connection text"));
    plug(Model::Qor30ZrAcoustic);
    ASSERT_TRUE(waitUntil([&] { return container().editorViewController() != editor; }, "a new editor"));
    ASSERT_TRUE(waitForFilledEditor());
    step(3.0);

    EXPECT_NE(container().toolbarViewController(), oldBar.lock());
    EXPECT_TRUE(toolbar()->isConnectedToQorAcoustic);
    if (const auto old = oldBar.lock()) {
        // Whatever still holds the old toolbar: it shows none of the new device's values.
        EXPECT_EQ(oldToolbar->presetNameTextField.lock()->stringValue(), oldName);
    }
    EXPECT_EQ(container().currentMidiAssignmentsFileName(), "QorAcousticMIDIAssignments.json");
    EXPECT_EQ(presetName(), DemoVezurozer::presets(Model::Qor30ZrAcoustic).at(DemoVezurozer::currentSlot).name);
    EXPECT_EQ(connectionLabel(), upperCased("Connected to " + officialName(Model::Qor30ZrAcoustic)));
    EXPECT_EQ(container().view()->layer()->backgroundColor(), std::optional<kit::Color>(kit::Color::rgb255(141, 106, 73)));
    expectAmpKnobsShowTheDevice();
    screenshot("editor-acoustic");
}

// A controller plugged after the start reaches the MIDI control manager through the main
// thread's wake-up alone; a binding learned for an amp knob moves the knob and the device, and
// the quit (Ctrl+Q) writes it with the window's place and the agreement, leaving no engine thread.
TEST_F(WholeApplicationTest, aLearnedControllerMovesTheKnobAndOutlivesTheQuit) {
    start();
    ASSERT_TRUE(waitForFilledEditor());
    MidiControlManager& manager = MidiControlManager::shared();
    ControllerSimulator controllers(midiService());
    const ControllerSimulator::Device pedal = controllers.plug("Pedal Board");
    ASSERT_TRUE(waitUntil([&] { return manager.isListeningToBTLEMidiPort.load(); }, "the controller at the manager"));

    // Assign mode: the MIDI button takes it without asking for a controller.
    click(*toolbar()->midiButton.lock());
    step(0.5);
    ASSERT_TRUE(manager.isInMidiAssignmentMode.load());
    const auto knob = ampKnob();
    ASSERT_NE(knob, nullptr);
    const std::string param = knob->paramDefs().front().paramID;
    ASSERT_NE(knob->midiAssignViewLauncher, nullptr);
    step(1.0);
    click(*knob->midiAssignViewLauncher);
    step(0.5);
    ASSERT_EQ(kit::Popover::shownPopovers().size(), 1u);
    std::shared_ptr<MidiAssignView> popover;
    {
        std::vector<std::shared_ptr<kit::View>> views{kit::Popover::shownPopovers().front()->contentViewController()->viewPointer()};
        while (!views.empty() && !popover) {
            const auto view = views.back();
            views.pop_back();
            popover = std::dynamic_pointer_cast<MidiAssignView>(view);
            for (const auto& subview : view->subviews()) views.push_back(subview);
        }
    }
    ASSERT_NE(popover, nullptr);

    ASSERT_EQ(controllers.sendControlChange(pedal, 0, 7, 64), noErr);
    EXPECT_TRUE(waitUntil([&] { return popover->lastReceivedLabel.lock()->stringValue() == "ch: 1 cc: 7"; },
                          "the controller in the popover"))
        << popover->lastReceivedLabel.lock()->stringValue();
    click(*popover->assignButton.lock());
    EXPECT_TRUE(waitUntil([&] { return knob->midiAssignViewLauncher->assignLabel.lock()->stringValue() == "cc: 7"; },
                          "the binding on the launcher"));

    // The popover closes after the assignment (a press while it shows would only close it).
    EXPECT_TRUE(waitUntil([] { return kit::Popover::shownPopovers().empty(); }, "the popover to close"));
    click(*toolbar()->midiButton.lock());
    step(0.5);
    ASSERT_FALSE(manager.isInMidiAssignmentMode.load());
    ASSERT_EQ(controllers.sendControlChange(pedal, 0, 7, 127), noErr);
    EXPECT_TRUE(waitUntil([&] { return knob->currentValue.load() == 1.0f; }, "the controller's value on the knob"));
    EXPECT_TRUE(waitUntil([&] { return device().param("Amp", param) == DeviceValue::ofFloat(1.0f); },
                          "the controller's value on the device"));

    const std::size_t nativeThreadsConnected = nativeThreads();
    EXPECT_GT(nativeThreadsConnected, 1u);

    // The quit, from the keyboard, inside the application's own loop: the assignments are
    // written once the engine is torn down.
    std::vector<std::string> quitSteps;
    const auto backUp = started().delegate->backUpMidiAssignments;
    started().delegate->backUpMidiAssignments = [&quitSteps, backUp] {
        quitSteps.push_back(nativeThreads() <= 1 ? "assignments after the tear-down" : "assignments before it");
        backUp();
    };
    const auto origin = window().frame().origin;
    ASSERT_TRUE(runUntilQuit([this] {
        injector().keyDown(kit::EventInjector::keyCodeOf('q'), "q", kit::EventModifierFlags::command);
    }));
    EXPECT_EQ(quitSteps, std::vector<std::string>{"assignments after the tear-down"});
    // The device library's threads and the engine's device services end with the tear-down; the
    // engine's own event thread stays for the process (the tear-down leaves the engine object).
    EXPECT_TRUE(waitUntil([] { return nativeThreads() <= 1; }, "the native threads to end"))
        << nativeThreads() << " native threads left, " << nativeThreadsConnected << " while connected";

    UserDefaults defaults(UserDefaults::standardPath());
    EXPECT_TRUE(defaults.boolForKey("EulaAccepted"));
    const auto frame = defaults.stringForKey(std::string("NSWindow Frame ") + MainWindowController::frameAutosaveName);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->rfind(std::to_string(static_cast<int>(origin.x)), 0), 0u) << *frame;

    const std::string file = fileBytes(assignmentFolder() / "MIDIAssignments.json");
    EXPECT_NE(file.find(param), std::string::npos) << file;
    manager.loadAssignments("MIDIAssignments.json", false);
    const auto tables = manager.snapshotTables();
    bool found = false;
    for (const auto& [group, params] : tables.assetParam_byEngineID)
        for (const auto& [id, address] : params)
            found = found || (id == param && address == MidiControllerAddress{0, 7});
    EXPECT_TRUE(found) << file;
}

// The demonstration's cloud, as --demo starts it beside the vezurozer: the librarian's My Tones tab
// shows the login view once the reachability watch has spoken, and it accepts the demonstration
// account that the help names; the cloud client is then signed in and the panel names the user. (The family's
// cloud presets are switched off in the bridge, so My Tones lists no tones after the login.)
TEST_F(WholeApplicationTest, theDemonstrationCloudAcceptsTheDemonstrationAccount) {
    if (!RouteTableProbe().internetReachable()) GTEST_SKIP() << "this machine has no default route";
    const auto cloud = DemoCloud::forApplication();
    start();
    ASSERT_TRUE(waitForFilledEditor());
    container().setLibrarianVisible(true);
    step(6.0);  // the reachability watch's first word
    auto* panel = dynamic_cast<LibrarianViewController*>(container().librarianViewController().get());
    ASSERT_NE(panel, nullptr);
    const auto tabs = std::dynamic_pointer_cast<LibrarianTabView>(panel->tabView);
    ASSERT_NE(tabs, nullptr);
    click(*tabs->myTonesButton);
    std::shared_ptr<CloudAccountController> account;
    ASSERT_TRUE(waitUntil(
        [&] {
            account = std::dynamic_pointer_cast<CloudAccountController>(panel->cloudAccountController);
            return account && account->loginContainerView && !account->loginContainerView->isHiddenOrHasHiddenAncestor();
        },
        "the login view"));
    account->loginUserName->setStringValue(DemoCloud::userName);
    account->loginPassword->setStringValue(DemoCloud::password);
    click(*account->loginButton);
    const auto engine = [] { return ParamValueServer::sharedInstance()->paramValueGetDelegate(); };
    ASSERT_TRUE(waitUntil([&] { return engine()->getIntegerValueForGroupID("cloud", "loginStatus").value_or(0) == 1; },
                          "the login"));
    // The login's answer reaches the panel through the main queue after the status changes.
    EXPECT_TRUE(waitUntil(
        [&] {
            return panel->userNameLabel->stringValue() == DemoCloud::userName &&
                   container().staticBlastShield->isHidden();
        },
        "the user named and the login's overlay gone"))
        << panel->userNameLabel->stringValue();
    screenshot("demo-cloud-signed-in");
}

}  // namespace
