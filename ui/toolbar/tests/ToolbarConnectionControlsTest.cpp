// The toolbar's connection icons and their pulses on the virtual clock, the MIDI assign button and
// menu item, and the Bluetooth LE MIDI pairing window.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "Image.h"
#include "MidiControlManager.h"
#include "RenderedImage.h"
#include "RenderingSkip.h"
#include "Screenshot.h"
#include "ToolbarTestSupport.h"
#include "WindowController.h"

namespace {

using Ops = std::vector<std::string>;

std::string imageOf(const std::weak_ptr<kit::ImageView>& view) {
    const auto shown = view.lock()->image();
    return shown ? shown->name() : "";
}

std::string imageOf(const std::weak_ptr<kit::Button>& button) {
    const auto shown = button.lock()->image();
    return shown ? shown->name() : "";
}

// Hears what is dispatched for "appSideExclusive"/"midiAssignModeActive".
struct AssignModeListener : ParamValueContainerDelegate {
    std::vector<bool> heard;
    void updateValuesFromEngine() override {}
    int64_t set(const std::string&, const std::string&, const ParamValue& value, bool) override {
        if (const auto* flag = std::get_if<BoolParamValue>(&value)) heard.push_back(flag->value);
        return 0;
    }
    const std::string& uuid() const override { return id; }
    std::vector<ParamDef> paramDefs() const override { return {{"appSideExclusive", "midiAssignModeActive"}}; }
    std::string id = "assign-mode-listener";
};

class ConnectionControls : public ToolbarScreenTest {
protected:
    void connect(bool connected, std::optional<int64_t> transport = 1) {
        answer("systemState", "deviceConnectionTransportType",
               transport ? PlatformValue::integer(*transport) : PlatformValue());
        answer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(connected));
        pushFromEngine("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{connected});
    }
    // Moves the clock on in 50 ms steps, so each animation that a completion starts begins on
    // time (one advance runs what falls due, then the clock stands at its end).
    void advanceInSteps(double seconds) {
        for (long step = 0; step < std::lround(seconds / 0.05); ++step) advance(0.05);
    }
    // Counts the pulse cycles that start while the clock moves on by `seconds`, in 50 ms steps:
    // each cycle takes the view's alpha from 1.0 down to 0.4 at once.
    int cyclesStartedDuring(kit::View& view, double seconds) {
        int started = 0;
        double before = view.alpha();
        for (int step = 0; step < std::lround(seconds / 0.05); ++step) {
            advance(0.05);
            if (before == 1.0 && view.alpha() == 0.4) ++started;
            before = view.alpha();
        }
        return started;
    }
};

// ---- connection icons ----

TEST_F(ConnectionControls, IconsFollowTheConnectionAndTransport) {
    struct Row {
        int64_t model;
        bool connected;
        std::optional<int64_t> transport;
        std::string ble, usb;
        bool usbShown, bleShown;
        bool pulsing;
    };
    const Row rows[] = {
        {standardModel, true, 1, "IconConnectionBLE_off", "IconConnectionUSB_on", true, false, false},
        {standardModel, true, 3, "IconConnectionBLE_on", "IconConnectionUSB_off", false, false, false},
        // An unreadable transport (5) counts as USB.
        {standardModel, true, std::nullopt, "IconConnectionBLE_off", "IconConnectionUSB_on", true, false, false},
        {standardModel, false, 1, "IconConnectionBLE_on", "IconConnectionUSB_on", true, true, true},
        {acousticModel, true, 0, "IconConnectionBLE_offAcoustic", "IconConnectionUSB_onAcoustic", true, false, false},
        {acousticModel, true, 3, "IconConnectionBLE_onAcoustic", "IconConnectionUSB_offAcoustic", false, false, false},
        {acousticModel, false, 3, "IconConnectionBLE_onAcoustic", "IconConnectionUSB_onAcoustic", true, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.model) + " " + std::to_string(row.connected) + " " +
                     std::to_string(row.transport.value_or(-1)));
        auto bar = showToolbar(row.model);
        bar->connectionIconBLE.lock()->setHidden(true);
        bar->connectionIconUSB.lock()->setHidden(true);
        connect(row.connected, row.transport);
        EXPECT_EQ(imageOf(bar->connectionIconBLE), row.ble);
        EXPECT_EQ(imageOf(bar->connectionIconUSB), row.usb);
        EXPECT_EQ(!bar->connectionIconUSB.lock()->isHidden(), row.usbShown);
        EXPECT_EQ(!bar->connectionIconBLE.lock()->isHidden(), row.bleShown);
        EXPECT_EQ(bar->bLEIconIsPulsing, row.pulsing);
        EXPECT_EQ(bar->uSBIconIsPulsing, row.pulsing);
        removeToolbar(bar);
    }
}

TEST_F(ConnectionControls, EveryImageTheToolbarNamesIsAPictureOfOurOwn) {
    copyToolbarImages();
    for (const char* name : toolbarImages) {
        const auto image = kit::Image::named(name);
        EXPECT_FALSE(image->isPlaceholder()) << name;
        EXPECT_GT(image->size().width, 0) << name;
    }
}

// ---- pulses ----

TEST_F(ConnectionControls, PulseHalvesTakeTheirDurationAndCyclesRepeatFromCompletions) {
    enum class Pulse { bluetoothIcon, usbIcon, midiButton };
    struct Row {
        Pulse pulse;
        double half;
        int cyclesIn9_9Seconds;
    };
    const Row rows[] = {{Pulse::bluetoothIcon, 0.7, 8}, {Pulse::usbIcon, 0.75, 7}, {Pulse::midiButton, 1.0, 5}};
    midiManager().isListeningToBTLEMidiPort = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.half);
        auto bar = showToolbar();
        std::shared_ptr<kit::View> view;
        switch (row.pulse) {
        case Pulse::bluetoothIcon: view = bar->connectionIconBLE.lock(); break;
        case Pulse::usbIcon: view = bar->connectionIconUSB.lock(); break;
        case Pulse::midiButton: view = bar->midiButton.lock(); break;
        }
        if (row.pulse == Pulse::midiButton)
            bar->midiButton.lock()->performClick();
        else
            connect(false);
        // The cycle starts at full opacity and sinks to 0.4 over one half, then rises again.
        EXPECT_EQ(view->presentationAlpha(), 1.0);
        EXPECT_EQ(view->alpha(), 0.4);
        advance(row.half / 2);
        EXPECT_GT(view->presentationAlpha(), 0.4);
        EXPECT_LT(view->presentationAlpha(), 1.0);
        advance(row.half / 2);
        EXPECT_NEAR(view->presentationAlpha(), 0.4, 1e-6);
        EXPECT_EQ(view->alpha(), 1.0);
        advance(row.half);
        EXPECT_NEAR(view->presentationAlpha(), 1.0, 1e-6);
        // The next cycle has begun; over 9.9 s of the clock the cycles follow one another
        // (the first two already counted).
        EXPECT_EQ(view->alpha(), 0.4);
        EXPECT_EQ(2 + cyclesStartedDuring(*view, 9.9 - 2 * row.half), row.cyclesIn9_9Seconds);
        if (row.pulse == Pulse::midiButton) bar->midiButton.lock()->performClick();
        removeToolbar(bar);
        advance(3);
    }
}

TEST_F(ConnectionControls, AClearedFlagEndsTheCycleAtFullOpacity) {
    auto bar = showToolbar();
    auto ble = bar->connectionIconBLE.lock();
    connect(false);
    advance(0.3);
    // Connected mid-cycle: the images change at once, the cycle finishes, no other follows.
    connect(true, 1);
    EXPECT_EQ(imageOf(bar->connectionIconBLE), "IconConnectionBLE_off");
    EXPECT_FALSE(bar->bLEIconIsPulsing);
    advanceInSteps(1.2);
    EXPECT_EQ(ble->alpha(), 1.0);
    EXPECT_NEAR(ble->presentationAlpha(), 1.0, 1e-6);
    EXPECT_EQ(cyclesStartedDuring(*ble, 4.0), 0);
    EXPECT_EQ(ble->alpha(), 1.0);
}

TEST_F(ConnectionControls, ADisconnectWhileAPulseStopsRestartsOnePulse) {
    auto bar = showToolbar();
    auto ble = bar->connectionIconBLE.lock();
    connect(false);
    advance(0.9);
    connect(true, 1);
    advance(0.1);
    // The first cycle would end at 1.4 s; at 1.0 s the connection goes again.
    connect(false);
    EXPECT_EQ(imageOf(bar->connectionIconBLE), "IconConnectionBLE_on");
    EXPECT_TRUE(bar->bLEIconIsPulsing);
    EXPECT_EQ(ble->presentationAlpha(), 1.0);
    // One cycle every 1.4 s from the restart: the old cycle's end starts nothing of its own.
    for (int half = 1; half <= 4; ++half) {
        advance(0.7);
        EXPECT_NEAR(ble->presentationAlpha(), half % 2 == 1 ? 0.4 : 1.0, 1e-6) << half;
    }
}

// ---- MIDI assign mode ----

TEST_F(ConnectionControls, MidiButtonSwitchesAssignMode) {
    struct Row {
        const char* name;
        bool modeOn;
        bool bluetoothInput;
        std::optional<long> answer;  // the "No MIDI Controller" question
        std::vector<bool> dispatched;
        bool modeAfter;
        std::string image;
        bool pulsing;
        bool pairingWindow;
    };
    const Row rows[] = {
        {"on: leaves", true, true, std::nullopt, {false}, false, "ButtonMIDIOff", false, false},
        {"on without input: leaves", true, false, std::nullopt, {false}, false, "ButtonMIDIOff", false, false},
        {"off with input: enters", false, true, std::nullopt, {true}, true, "ButtonMIDIOn", true, false},
        {"off without input, No", false, false, 1000, {}, false, "ButtonMIDIOff", false, false},
        {"off without input, Yes", false, false, 1001, {}, false, "ButtonMIDIOff", false, true},
    };
    const MidiControllerAddress controller{1, 20};
    const MidiProgramChangeAddress program{2, 5};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto bar = showToolbar();
        auto listener = std::make_shared<AssignModeListener>();
        registry()->registerContainerWithoutSync(listener);
        MidiControlManager& manager = midiManager();
        manager.isInMidiAssignmentMode = row.modeOn;
        manager.isListeningToBTLEMidiPort = row.bluetoothInput;
        manager.setLastMidiControllerReceived(controller);
        manager.setLastMidiProgramChangeReceived(program);
        if (row.modeOn) {
            bar->midiButton.lock()->setImage(kit::Image::named("ButtonMIDIOn"));
            bar->midiButtonIsPulsing = true;
        }
        kit::AlertExpectation* question = nullptr;
        if (row.answer) question = &expectAlert("No MIDI Controller").answer(*row.answer);
        bar->midiButton.lock()->performClick();
        settle();
        if (question) {
            ASSERT_TRUE(question->matched());
            EXPECT_EQ(question->shown().informativeText,
                      "To enter MIDI assign mode, you must first select a Bluetooth LE MIDI device for input. Would "
                      "you like to select one now?");
            EXPECT_EQ(question->shown().buttons, (Ops{"No", "Yes"}));
        }
        verifyExpectations();
        EXPECT_EQ(listener->heard, row.dispatched);
        EXPECT_EQ(manager.isInMidiAssignmentMode, row.modeAfter);
        // Leaving the mode forgets the last messages; entering or asking keeps them.
        const bool left = row.modeOn;
        EXPECT_EQ(manager.lastMidiControllerReceived(), left ? std::nullopt : std::optional(controller));
        EXPECT_EQ(manager.lastMidiProgramChangeReceived(), left ? std::nullopt : std::optional(program));
        EXPECT_EQ(bar->midiButtonIsPulsing, row.pulsing);
        EXPECT_EQ(imageOf(bar->midiButton), row.image);
        EXPECT_EQ(bar->bluetoothController->window()->isVisible(), row.pairingWindow);
        EXPECT_EQ(mainWindow->firstResponder(), bar.get());
        bar->bluetoothController->close();
        registry()->unregisterContainer(*listener);
        manager.isInMidiAssignmentMode = false;
        removeToolbar(bar);
    }
}

// The menu item and the button change one mode and show it alike: the item turns it on without
// asking for a Bluetooth LE input, and the button then lights and pulses as if it had been
// pressed; going off through the item stops the pulse.
TEST_F(ConnectionControls, AssignModeMenuItemFlipsTheModeAndTheButtonShowsIt) {
    auto bar = showToolbar(acousticModel);
    auto listener = std::make_shared<AssignModeListener>();
    registry()->registerContainerWithoutSync(listener);
    MidiControlManager& manager = midiManager();
    manager.setLastMidiControllerReceived(MidiControllerAddress{1, 7});
    bar->midiButton.lock()->setImage(kit::Image::named("ButtonMIDIOffAcoustic"));

    // On, without a Bluetooth LE input.
    EXPECT_TRUE(bar->tryToPerform("midiAssignModeMenuItemClicked", nullptr));
    settle();
    EXPECT_TRUE(manager.isInMidiAssignmentMode);
    EXPECT_EQ(listener->heard, (std::vector<bool>{true}));
    EXPECT_EQ(imageOf(bar->midiButton), "ButtonMIDIOn");
    EXPECT_TRUE(bar->midiButtonIsPulsing);
    EXPECT_TRUE(manager.lastMidiControllerReceived().has_value());

    // Off: the dispatched false reaches the toolbar, which stops the pulse.
    EXPECT_TRUE(bar->tryToPerform("midiAssignModeMenuItemClicked", nullptr));
    settle();
    EXPECT_FALSE(manager.isInMidiAssignmentMode);
    EXPECT_EQ(listener->heard, (std::vector<bool>{true, false}));
    EXPECT_FALSE(manager.lastMidiControllerReceived().has_value());
    EXPECT_FALSE(bar->midiButtonIsPulsing);
    EXPECT_EQ(imageOf(bar->midiButton), "ButtonMIDIOffAcoustic");
    registry()->unregisterContainer(*listener);
}

// ---- the pairing window ----

TEST_F(ConnectionControls, PairingWindowComesFrontAndIsMadeAnewAfterClosing) {
    auto bar = showToolbar();
    const auto first = bar->bluetoothController;
    ASSERT_TRUE(first);
    bar->bluetoothConnectionsButton.lock()->performClick();
    EXPECT_EQ(mainWindow->firstResponder(), bar.get());
    const auto shown = bar->bluetoothController;
    ASSERT_TRUE(shown->window()->isVisible());
    EXPECT_NE(shown, first) << "a window never shown is shown by a fresh controller";

    // Visible: ordered front, the same controller.
    mainWindow->makeKeyAndOrderFront();
    EXPECT_TRUE(bar->tryToPerform("bTLEMIDIDeviceMenuItemClicked", nullptr));
    EXPECT_EQ(bar->bluetoothController, shown);
    EXPECT_TRUE(shown->window()->isVisible());

    bar->closeTransientWindows();
    EXPECT_FALSE(shown->window()->isVisible());
    bar->bluetoothConnectionsButton.lock()->performClick();
    EXPECT_NE(bar->bluetoothController, shown);
    EXPECT_TRUE(bar->bluetoothController->window()->isVisible());
    bar->bluetoothController->close();

    // A controller without a window: a line, nothing else.
    bar->bluetoothControllerMaker = [] { return kit::make<kit::WindowController>("NoSuchPairingWindow"); };
    bar->bluetoothController = kit::make<kit::WindowController>("NoSuchPairingWindow");
    const auto windowless = bar->bluetoothController;
    captureStandardOutput();
    bar->showBluetoothMIDIWindow();
    EXPECT_EQ(capturedStandardOutput(),
              "!!!QorToolbar.showBluetoothMIDIWindow: the Bluetooth LE MIDI window controller has no window!!!\n");
    EXPECT_EQ(bar->bluetoothController, windowless);
}

// ---- pictures ----

TEST_F(ConnectionControls, Screenshots) {
    SKIP_RENDERING_UNDER_TSAN();
    copyToolbarImages();
    auto bar = showToolbar();
    answer("systemState", "deviceConnectionStateText", PlatformValue::string("Qor 30 connected over USB"));
    pushFromEngine("systemState", "deviceConnectionStateText", StringParamValue{"Qor 30 connected over USB"});
    connect(true, 1);
    advanceInSteps(2);
    // The brightest pixel of the USB icon's picture, fully covered by the drawn symbol; the
    // rendered picture's rows run from the top.
    const auto usb = bar->connectionIconUSB.lock();
    const kit::Rect icon = usb->convertRectToView(usb->bounds(), nullptr);
    const double windowHeight = mainWindow->frame().size.height;
    const kit::RenderedImage connected = kit::renderWindow(*mainWindow);
    int x = 0, y = 0;
    for (int column = int(icon.minX()); column < int(icon.maxX()); ++column)
        for (int row = int(windowHeight - icon.maxY()); row < int(windowHeight - icon.minY()); ++row)
            if (connected.pixel(column, row).red > connected.pixel(x, y).red) {
                x = column;
                y = row;
            }
    const kit::Color full = connected.pixel(x, y);
    kit::saveScreenshot(*mainWindow, "usb_connected");

    connect(false);
    advance(0.35);
    const kit::Color pulsing = kit::renderWindow(*mainWindow).pixel(x, y);
    kit::saveScreenshot(*mainWindow, "disconnected_pulse");
    // Over the toolbar's dark brown, the icon drawn at an alpha between 0.4 and 1.0.
    const kit::Color background = kit::Color::rgb255(47, 34, 25);
    const double fullRed = full.red - background.red;
    ASSERT_GT(fullRed, 0.5) << "the icon's pixel is lighter than the toolbar";
    const double shownAlpha = (pulsing.red - background.red) / fullRed;
    EXPECT_GT(shownAlpha, 0.45);
    EXPECT_LT(shownAlpha, 0.95);
}

}  // namespace
