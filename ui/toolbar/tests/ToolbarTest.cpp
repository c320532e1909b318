// The toolbar: the routing of its twelve engine values, the name field, the dirty colour, the
// connection handling with the pending prompts, the transmitter routing, the System window, a
// family switch and pushes from engine threads.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EventInjector.h"
#include "Pasteboard.h"
#include "Image.h"
#include "Layer.h"
#include "RenderingSkip.h"
#include "Screen.h"
#include "Screenshot.h"
#include "ToolbarTestSupport.h"

namespace {

using Ops = std::vector<std::string>;

// The name field's text colours these tests expect. The dirty colour is the same for both models,
// while the clean colour depends on whether the toolbar shows the acoustic or the standard model.
const kit::Color kDirty = kit::Color::rgb255(240, 101, 83);
const kit::Color kCleanAcoustic = kit::Color::rgb255(245, 188, 134);
const kit::Color kCleanStandard = kit::Color::rgb255(248, 227, 199);

// Adds toolbar helpers to the screen fixture. The tests take their toolbar from showToolbar and
// feed it through answer, which sets what the engine replies when asked, and pushFromEngine, which
// delivers a changed value.
class Toolbar : public ToolbarScreenTest {
protected:
    // The controller holds the field weakly, so the helper locks it and returns a shared pointer
    // that keeps the field alive while a test uses it.
    std::shared_ptr<kit::TextField> nameField(QorToolBarViewController& bar) { return bar.presetNameTextField.lock(); }
    // The checks run from left to right: a toolbar that has not made its System window yet, or
    // whose controller has no window, counts as not visible instead of dereferencing null.
    bool systemWindowVisible(QorToolBarViewController& bar) {
        const auto system = bar.systemWindowController();
        return system && system->window() && system->window()->isVisible();
    }
    // The factory preset popover, shown from the toolbar (the edit buffer is clean: no question).
    void showFactoryPopover(QorToolBarViewController& bar) {
        bar.showFactoryPresetLoader();
        // Pumping lets the presentation take effect before a test looks at the popover.
        pump();
    }
};

// ---- scenes and set-up ----

TEST_F(Toolbar, ScenesGiveTheMainContainerAToolbarPageWithItsSlotButtons) {
    const auto storyboard = kit::Storyboard::named("QorToolbar");
    ASSERT_TRUE(storyboard);
    for (const char* identifier : {"QorToolbar", "QorToolbarAcoustic"}) {
        SCOPED_TRACE(identifier);
        const auto scene = storyboard->instantiateController(identifier);
        // A dynamic cast gives null when the type does not match, so the two checks require each
        // scene to be a ToolbarPage and a view controller at once.
        EXPECT_TRUE(std::dynamic_pointer_cast<ToolbarPage>(scene));
        EXPECT_TRUE(std::dynamic_pointer_cast<kit::ViewController>(scene));
    }
    EXPECT_TRUE(storyboard->instantiateController<QorPresetSelectorViewController>("DevicePresetSelector"));

    auto bar = showToolbar(acousticModel);
    // The acoustic model has its own icon names, background and label colour, so this part checks
    // that the model passed to showToolbar reaches the views.
    EXPECT_TRUE(bar->isConnectedToQorAcoustic);
    EXPECT_EQ(bar->uSBIconOnImageName, "IconConnectionUSB_onAcoustic");
    EXPECT_EQ(bar->bLEIconOffImageName, "IconConnectionBLE_offAcoustic");
    ASSERT_TRUE(bar->view()->layer());
    EXPECT_EQ(bar->view()->layer()->backgroundColor(), std::optional(kit::Color::rgb255(47, 34, 25)));
    EXPECT_EQ(bar->deviceConnectionStateLabel.lock()->textColor(), kit::Color::white());
    EXPECT_EQ(nameField(*bar)->tag(), 0);
    EXPECT_TRUE(nameField(*bar)->formatter());
    ASSERT_TRUE(bar->devicePresetSelector);
    // The slot buttons are a child controller: its view has to sit in the toolbar's container and
    // its parent has to be the toolbar itself.
    EXPECT_EQ(bar->devicePresetSelector->view()->superview(), bar->devicePresetSelectorContainer.lock().get());
    EXPECT_EQ(bar->devicePresetSelector->parent(), bar.get());
    EXPECT_FALSE(showToolbar(standardModel)->isConnectedToQorAcoustic);
}

// ---- routing ----

TEST_F(Toolbar, RoutesEveryPairToItsReactionAndAnswer) {
    // Has to come before any row that opens the System window, because showSystemWindow needs a
    // scene to make it from.
    registerSystemStandIn();
    auto bar = showToolbar();
    // Differs from the names pushed below. When "From Engine" appears in the field, the toolbar
    // must have asked the engine for it again.
    answer("meta", "currentPresetName", PlatformValue::string("From Engine"));
    answer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(true));
    // Past the transmitter's gate and outside the vezurozer's update window.
    answer("systemState", "currentDeviceFlashFirmwareVersion", PlatformValue::integer(0x1440061));

    // One push with its expected status, printed lines and logged operations. The rows share one
    // toolbar and run in order, so a row may rely on what an earlier one left: the tuner row with
    // a string value expects the window still open from the row before it.
    struct Row {
        std::string group;
        std::string param;
        ParamValue value;
        int64_t status;
        std::string lines;
        // Compared as a whole, so an extra operation or a different order fails the row as well.
        Ops ops;
        // Runs before the push, and checks the views after it.
        std::function<void()> before;
        // Either function may be nullptr, which makes it empty, and the loop then skips it.
        std::function<void()> after;
    };
    const std::string boolLine = "!!!QorToolbar.set value type is not expected type Bool!!!\n";
    // The preset selector receives the connection value too, so a value of the wrong type prints
    // two lines, the selector's first and the toolbar's second.
    const std::string selectorConnectionLine =
        "!!!QorPresetSelectorViewController.set: engineInterfaceConnectedToDevice value type is not expected type "
        "Bool!!!\n";
    const auto openSystem = [&] { bar->showSystemWindow(); pump(); };
    const auto systemClosed = [&] { EXPECT_FALSE(systemWindowVisible(*bar)); };
    const auto systemOpen = [&] { EXPECT_TRUE(systemWindowVisible(*bar)); };
    // The returned function outlives this call, so it takes its own copies of the toolbar pointer
    // and the name pointer.
    const auto named = [&](const char* name) { return [this, bar, name] { EXPECT_EQ(nameField(*bar)->stringValue(), name); }; };
    // Imitates a typed name that has not been sent, so a row can show whether a push clears it or
    // leaves it.
    const auto pending = [bar] { bar->shouldSendPresetNameToEngine = true; };
    // Puts the button into the pulsing state by hand, picture and flag together, so a row that
    // stops the pulse has to reset both.
    const auto midiPulsing = [bar] {
        bar->midiButton.lock()->setImage(kit::Image::named("ButtonMIDIOn"));
        bar->midiButtonIsPulsing = true;
    };
    const auto midiImage = [bar] { return bar->midiButton.lock()->image()->name(); };
    const auto midiStopped = [bar, midiImage] {
        EXPECT_FALSE(bar->midiButtonIsPulsing);
        EXPECT_EQ(midiImage(), "ButtonMIDIOff");
    };
    // Used for values that must not stop the pulse: true, and a value of the wrong type.
    const auto midiStillOn = [bar, midiImage] {
        EXPECT_TRUE(bar->midiButtonIsPulsing);
        EXPECT_EQ(midiImage(), "ButtonMIDIOn");
    };

    const Row rows[] = {
        {"meta", "currentPresetName", StringParamValue{"Clean"}, 0, "", {}, pending,
         [&, bar] { EXPECT_EQ(nameField(*bar)->stringValue(), "Clean"); EXPECT_FALSE(bar->shouldSendPresetNameToEngine); }},
        // A name of another type leaves the field and the pending flag alone.
        {"meta", "currentPresetName", IntegerParamValue{5}, 0,
         "!!!QorToolbar.set value type is not expected type String!!!\n", {}, pending,
         [&, bar] { EXPECT_EQ(nameField(*bar)->stringValue(), "Clean"); EXPECT_TRUE(bar->shouldSendPresetNameToEngine); }},
        {"systemState", "tunerModeActiveState", BoolParamValue{true}, 0, "", {}, openSystem, systemClosed},
        {"systemState", "tunerModeActiveState", BoolParamValue{false}, 0, "", {}, openSystem, systemOpen},
        {"systemState", "tunerModeActiveState", StringParamValue{"on"}, 0, boolLine, {}, nullptr, systemOpen},
        {"systemState", "engineInterfaceConnectedToDevice", BoolParamValue{true}, 0, "",
         {"performPostConnectionChecks", "checkWirelessTransmitter"}, nullptr,
         [bar] {
             // A connection stops the pulse of both icons.
             EXPECT_TRUE(bar->deviceIsConnected);
             EXPECT_FALSE(bar->uSBIconIsPulsing || bar->bLEIconIsPulsing);
         }},
        {"systemState", "engineInterfaceConnectedToDevice", BoolParamValue{false}, 0, "", {}, nullptr,
         [bar] {
             // Without a device, both the USB and the BLE icon pulse.
             EXPECT_FALSE(bar->deviceIsConnected);
             EXPECT_TRUE(bar->uSBIconIsPulsing && bar->bLEIconIsPulsing);
         }},
        {"systemState", "engineInterfaceConnectedToDevice", IntegerParamValue{1}, 0, selectorConnectionLine + boolLine,
         {}, nullptr, [bar] { EXPECT_FALSE(bar->deviceIsConnected); }},
        {"systemState", "deviceConnectionStateText", StringParamValue{"Qor 30 connected"}, 0, "", {}, nullptr,
         [bar] { EXPECT_EQ(bar->deviceConnectionStateLabel.lock()->stringValue(), "QOR 30 CONNECTED"); }},
        {"systemState", "deviceConnectionStateText", BoolParamValue{true}, 0,
         "!!!QorToolbar.set: received value type is not expected type String!!!\n", {}, nullptr,
         [bar] { EXPECT_EQ(bar->deviceConnectionStateLabel.lock()->stringValue(), "QOR 30 CONNECTED"); }},
        {"systemState", "currentPresetDirtyState", BoolParamValue{true}, 0, "", {}, nullptr,
         [&, bar] { EXPECT_EQ(nameField(*bar)->textColor(), kDirty); }},
        {"systemState", "presetDidChange", IntegerParamValue{0}, 0, "", {}, nullptr, named("From Engine")},
        {"systemState", "deviceSyncStarted", BoolParamValue{true}, 0, "", {}, nullptr, nullptr},
        {"systemState", "firmwareUpdateStarted", BoolParamValue{true}, 0, "", {}, openSystem, systemClosed},
        // The engine reports no disconnection while an update runs: the strip says the shut-down.
        {"systemState", "preUpdateDeviceDisconnectCompleted", StringParamValue{""}, 0, "", {}, nullptr,
         [bar] {
             EXPECT_EQ(bar->deviceConnectionStateLabel.lock()->stringValue(), "QOR AMP SHUT DOWN FOR ITS UPDATE");
             EXPECT_TRUE(bar->uSBIconIsPulsing && bar->bLEIconIsPulsing);
         }},
        {"appSideExclusive", "midiAssignModeAvailable", BoolParamValue{false}, 0, "", {}, midiPulsing, midiStopped},
        {"appSideExclusive", "midiAssignModeAvailable", BoolParamValue{true}, 0, "", {}, midiPulsing, midiStillOn},
        {"appSideExclusive", "midiAssignModeAvailable", StringParamValue{"no"}, 0,
         "!!!QorToolbar.set: received value type is not expected type Bool!!!\n", {}, midiPulsing, midiStillOn},
        {"appSideExclusive", "midiAssignModeActive", BoolParamValue{false}, 0, "", {}, midiPulsing, midiStopped},
        // A prompt shown less than a second ago: this one is only decided.
        {"systemState", "wirelessTransmitterNeedsUpdate", IntegerParamValue{1}, 0, "",
         {"showW40TUpdateNotification(critical: true)"}, [bar] { bar->canShowW40TUpdateNotification = false; }, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.group + "/" + row.param);
        // Runs before the log is cleared and the capture starts, so nothing the preparation logs
        // or prints is counted for the row.
        if (row.before) row.before();
        bar->clearOperationLog();
        captureStandardOutput();
        // The status is 0 even for a value of the wrong type: such a value is reported by a
        // printed line, not by the answer.
        EXPECT_EQ(pushFromEngine(row.group, row.param, row.value), row.status);
        EXPECT_EQ(capturedStandardOutput(), row.lines);
        EXPECT_EQ(bar->operationLog(), row.ops);
        if (row.after) row.after();
    }

    // Pairs the toolbar is not registered for reach it only when called directly: "presetDidChange"
    // matches under any group; anything else answers 9 and names both IDs.
    nameField(*bar)->setStringValue("");
    captureStandardOutput();
    // Note the argument order: set takes the parameter ID first and the group ID second, the
    // reverse of pushFromEngine.
    EXPECT_EQ(bar->set("presetDidChange", "meta", BoolParamValue{true}, false), 0);
    // deviceSyncStarted is accepted under the group "cloud" too: it answers 0 and adds nothing to
    // the captured lines.
    EXPECT_EQ(bar->set("deviceSyncStarted", "cloud", BoolParamValue{true}, false), 0);
    // The parameter is known but belongs to "meta", so the pair as a whole is refused and the
    // value "x" never reaches the field.
    EXPECT_EQ(bar->set("currentPresetName", "systemState", StringParamValue{"x"}, false), 9);
    settle();
    EXPECT_EQ(capturedStandardOutput(),
              "!!!QorToolbar.set received unsupported group ID: systemState and/or paramID: currentPresetName!!!\n");
    EXPECT_EQ(nameField(*bar)->stringValue(), "From Engine");
}

// ---- the name field ----

TEST_F(Toolbar, NameFieldSendsOnReturnAndRetriesARefusedName) {
    auto bar = showToolbar();
    auto field = nameField(*bar);
    kit::EventInjector input(*mainWindow);
    // Collects the names written to the engine, in order. A write whose value is not a string
    // becomes "?", so it shows up as a mismatch instead of dropping out.
    const auto nameWrites = [this] {
        std::vector<std::string> names;
        for (const auto& call : bridge().writes())
            if (call.groupID == "meta" && call.paramID == "currentPresetName") names.push_back(call.value.stringValue().value_or("?"));
        return names;
    };

    input.click(centreInWindow(*field));
    input.type("Lead");
    // Typing alone marks the name as pending; nothing has been sent at this point.
    EXPECT_TRUE(bar->shouldSendPresetNameToEngine);
    // Key code 36 is Return, which ends the edit and sends the name.
    input.keyDown(36, "\r");
    settle();
    EXPECT_EQ(nameWrites(), (std::vector<std::string>{"Lead"}));
    EXPECT_FALSE(bar->shouldSendPresetNameToEngine);
    // The window itself has the focus again, so the field is no longer being edited.
    EXPECT_EQ(mainWindow->firstResponder(), mainWindow.get());
    // The toolbar answers true for the Return command, which it handles itself, and false for Tab,
    // which it leaves alone.
    EXPECT_TRUE(bar->control(*field, "insertNewline:"));
    EXPECT_FALSE(bar->control(*field, "insertTab:"));

    // Refused (status 6): the flag stays and the line is printed, by the end of editing and by
    // Return alike; a click in the toolbar sends again.
    bridge().clear();
    // From here on the bridge answers 6 to a name write. It still records the attempt, so
    // nameWrites counts refused names too.
    bridge().setStatus("meta", "currentPresetName", 6);
    input.click(centreInWindow(*field));
    input.type("X");
    captureStandardOutput();
    input.keyDown(36, "\r");
    const std::string refused =
        "!!!QorToolbar.updateValuesFromEngine failed to set paramValue on engine for groupID meta and paramID "
        "currentPresetName!!!\n";
    // One press of Return makes two attempts, one by the command and one by the end of editing,
    // and each prints the line.
    EXPECT_EQ(capturedStandardOutput(), refused + refused);
    EXPECT_TRUE(bar->shouldSendPresetNameToEngine);
    // Read back from the field instead of assumed, since the text depends on what the click
    // selected before "X" was typed.
    const std::string edited = field->stringValue();
    bridge().setStatus("meta", "currentPresetName", 0);
    const kit::Point background = centreInWindow(*bar->view());
    // Aims 25 points away from the centre of the toolbar, so that the click lands on the
    // background and not on a control.
    input.click({background.x, background.y + 25});
    // Two refused attempts from Return and the accepted one from the click, all with the same
    // text.
    EXPECT_EQ(nameWrites(), (std::vector<std::string>{edited, edited, edited}));
    EXPECT_FALSE(bar->shouldSendPresetNameToEngine);

    // The main container's click elsewhere sends only a pending name.
    bar->sendPresetNameToEngine();
    // The flag is already clear, so the call sends nothing and the count stays at 3.
    EXPECT_EQ(nameWrites().size(), 3u);

    // A pushed name clears a pending edit.
    bar->shouldSendPresetNameToEngine = true;
    pushFromEngine("meta", "currentPresetName", StringParamValue{"Pushed"});
    EXPECT_FALSE(bar->shouldSendPresetNameToEngine);
    EXPECT_EQ(field->stringValue(), "Pushed");
}

// Escape ends the edit and puts back the name the engine gave; nothing is sent, and a click
// elsewhere afterwards does not make the typed text the name.
TEST_F(Toolbar, EscapeInTheNameFieldPutsTheNameBack) {
    auto bar = showToolbar();
    auto field = nameField(*bar);
    kit::EventInjector input(*mainWindow);
    // Gives the field a known engine name, the one Escape has to restore.
    pushFromEngine("meta", "currentPresetName", StringParamValue{"Clean Sparkle"});
    ASSERT_EQ(field->stringValue(), "Clean Sparkle");
    bridge().clear();

    input.click(centreInWindow(*field));
    input.type("Typed");
    // An assertion that stops the test: without a pending name, the checks after Escape would
    // prove nothing.
    ASSERT_TRUE(bar->shouldSendPresetNameToEngine);
    input.keyDown(53, "\x1b");  // Escape
    settle();
    EXPECT_EQ(field->stringValue(), "Clean Sparkle");
    EXPECT_FALSE(field->isBeingEdited());
    EXPECT_FALSE(bar->shouldSendPresetNameToEngine);
    const kit::Point background = centreInWindow(*bar->view());
    // A click on the background sends a pending name, as the Return test shows. No write after it
    // means that Escape really dropped the edit.
    input.click({background.x, background.y + 25});
    settle();
    EXPECT_EQ(field->stringValue(), "Clean Sparkle");
    EXPECT_TRUE(bridge().writes().empty());

    // After a refused name, Escape in a new edit gives up the pending name too: the engine's
    // name stands, and the Load/Save menu has nothing to retry.
    bridge().setStatus("meta", "currentPresetName", 6);
    // Makes a refused name first: "X" stays in the field and pending, though the engine still
    // holds "Clean Sparkle".
    input.click(centreInWindow(*field));
    input.type("X");
    // Captured and thrown away, to keep the expected refusal lines out of the test output.
    captureStandardOutput();
    input.keyDown(36, "\r");
    (void)capturedStandardOutput();
    ASSERT_TRUE(bar->shouldSendPresetNameToEngine);
    input.click(centreInWindow(*field));
    input.type("Y");
    input.keyDown(53, "\x1b");  // Escape
    settle();
    // Escape goes back to the name the engine gave, not to the refused text that stood in the
    // field when this second edit began.
    EXPECT_EQ(field->stringValue(), "Clean Sparkle");
    EXPECT_FALSE(bar->shouldSendPresetNameToEngine);
}

// The limit counts bytes, not characters: the accented letter would be the 63rd character, but it
// would bring the name to 64 bytes.
TEST_F(Toolbar, NameFieldRefusesMoreThan63BytesOfUtf8) {
    auto bar = showToolbar();
    auto field = nameField(*bar);
    kit::EventInjector input(*mainWindow);
    input.click(centreInWindow(*field));
    input.type(std::string(62, 'a'));
    input.type("\xC3\xA9");  // a two-byte character would make 64 bytes
    input.type("b");
    // The character that does not fit is refused whole and not cut in half. The 62 bytes stay, and
    // the one-byte "b" then fills the name to exactly 63.
    EXPECT_EQ(field->stringValue(), std::string(62, 'a') + "b");
}

// The rule of every preset-name field: pasted control characters and bytes that are not UTF-8 are
// refused, and a name pushed over the limit can be shortened but goes out only within it.
TEST_F(Toolbar, NameFieldKeepsToTheNameRule) {
    auto bar = showToolbar();
    auto field = nameField(*bar);
    kit::EventInjector input(*mainWindow);
    const auto nameWrites = [this] {
        std::vector<std::string> names;
        for (const auto& call : bridge().writes())
            if (call.groupID == "meta" && call.paramID == "currentPresetName") names.push_back(call.value.stringValue().value_or("?"));
        return names;
    };
    pushFromEngine("meta", "currentPresetName", StringParamValue{"Clean"});
    input.click(centreInWindow(*field));
    // A tab, a carriage return, the delete character and the byte 0xFF, which cannot occur in
    // valid UTF-8.
    for (const char* pasted : {"Lead\tTwo", "Lead\r", "Lead\x7f", "Lead \xFF"}) {
        kit::Pasteboard::general().setString(pasted);
        // Pasting goes to whatever has the focus, as a menu command would, so it takes the same
        // way into the field as a user's paste.
        mainWindow->firstResponder()->tryToPerform("paste:", nullptr);
        // Looks for the forbidden bytes alone, so it holds whether a paste is refused as a whole
        // or merely loses those bytes.
        EXPECT_EQ(field->stringValue().find_first_of("\t\r\x7f\xFF"), std::string::npos);
    }
    input.keyDown(36, "\r");
    settle();
    for (const std::string& sent : nameWrites()) EXPECT_EQ(sent.find_first_of("\t\r\x7f\xFF"), std::string::npos);

    bridge().clear();
    // Three bytes over the limit of 63. A name pushed by the engine is shown at full length; the
    // limit applies to editing and sending.
    const std::string stored(66, 's');
    pushFromEngine("meta", "currentPresetName", StringParamValue{stored});
    input.click(centreInWindow(*field));
    // Key code 124 is the right arrow. It drops the selection made by the click, so the next key
    // removes one character and not the whole name.
    input.keyDown(124, "\xEF\x9C\x83");  // the caret to the end
    input.keyDown(51, "\x7f");
    // 66 - 1 = 65 is still over the limit, yet the edit is accepted because it makes the name
    // shorter.
    EXPECT_EQ(field->stringValue(), std::string(65, 's'));
    captureStandardOutput();
    input.keyDown(36, "\r");
    settle();
    // At 65 bytes the name is refused before it reaches the engine, so not even a failed write is
    // recorded.
    EXPECT_TRUE(nameWrites().empty());
    EXPECT_NE(capturedStandardOutput().find("preset name refused"), std::string::npos);
    input.click(centreInWindow(*field));
    input.keyDown(124, "\xEF\x9C\x83");
    // Two more deletions, 65 - 2 = 63, bring the name exactly to the limit, and Return sends it.
    for (int i = 0; i < 2; ++i) input.keyDown(51, "\x7f");
    input.keyDown(36, "\r");
    settle();
    EXPECT_EQ(nameWrites(), (std::vector<std::string>{std::string(63, 's')}));
}

// ---- the dirty colour ----

TEST_F(Toolbar, DirtyColourFollowsTheValueAndTheModel) {
    // One model with one pushed value. A value that is not a Bool counts as clean, gives that
    // model's clean colour and prints a line.
    struct Row {
        int64_t model;
        ParamValue dirty;
        kit::Color colour;
        std::string lines;
    };
    const std::string notBool = "!!!QorToolbar.currentPresetIsDirty: self.dirtyStateValue type is not expected type Bool!!!\n";
    const Row rows[] = {
        {standardModel, BoolParamValue{true}, kDirty, ""},
        {acousticModel, BoolParamValue{true}, kDirty, ""},
        {acousticModel, BoolParamValue{false}, kCleanAcoustic, ""},
        {standardModel, BoolParamValue{false}, kCleanStandard, ""},
        {standardModel, IntegerParamValue{1}, kCleanStandard, notBool},
        {acousticModel, StringParamValue{"yes"}, kCleanAcoustic, notBool},
    };
    for (const Row& row : rows) {
        // The index tells which type the value holds, not its content, so rows for true and false
        // of one model share a trace.
        SCOPED_TRACE(std::to_string(row.model) + " " + std::to_string(row.dirty.index()));
        auto bar = showToolbar(row.model);
        captureStandardOutput();
        pushFromEngine("systemState", "currentPresetDirtyState", row.dirty);
        EXPECT_EQ(capturedStandardOutput(), row.lines);
        // The value is stored exactly as pushed, even when its type is wrong; the type is checked
        // when the colour is chosen.
        EXPECT_EQ(bar->dirtyStateValue(), row.dirty);
        EXPECT_EQ(nameField(*bar)->textColor(), row.colour);
        // Removed before the next row, so that an earlier toolbar cannot react to the next push
        // and add lines to its capture.
        removeToolbar(bar);
    }
}

// ---- connection ----

TEST_F(Toolbar, ConnectReadsTheNameAndRunsTheChecksDisconnectPulses) {
    auto bar = showToolbar();
    // The answers must be in place before the push, because the toolbar asks the engine for the
    // device name while it reacts to the connection.
    answer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(true));
    answer("systemState", "currentDeviceName", PlatformValue::string("Qor 30"));
    pushFromEngine("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{true});
    EXPECT_EQ(bar->connectedDeviceName, "Qor 30");
    const Ops ops = bar->operationLog();
    // Counts this one entry instead of comparing the whole log, since a connection also logs other
    // operations.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "performPostConnectionChecks"), 1);

    bar->clearOperationLog();
    // Set by hand so that the disconnection has something to reset.
    bar->postDeviceConnectionProcessingCompleted = true;
    answer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(false));
    pushFromEngine("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{false});
    // The name falls back to the word "device", so none of the old device's name remains after it
    // has gone.
    EXPECT_EQ(bar->connectedDeviceName, "device");
    EXPECT_FALSE(bar->postDeviceConnectionProcessingCompleted);
    EXPECT_TRUE(bar->operationLog().empty());
    EXPECT_TRUE(bar->uSBIconIsPulsing && bar->bLEIconIsPulsing);
}

// One reconnection shows at most one of the three prompts, in a fixed order: rescue, then
// non-critical update, then success. The flag of the prompt shown is cleared and the others wait
// for a later connection.
TEST_F(Toolbar, AReconnectShowsTheFirstPendingPromptAndClearsItsFlag) {
    struct Row {
        bool rescue, nonCritical, performed;
        std::string prompt;
        bool rescueAfter, nonCriticalAfter, performedAfter;
    };
    // In the first row all three flags are set: the rescue prompt wins, and the other two flags
    // are still true afterwards. In the second row the non-critical prompt is next, and the
    // success flag stays.
    const Row rows[] = {
        {true, true, true, "showW40TInformationErrorAlert", false, true, true},
        {false, true, true, "showW40TUpdateNotification(critical: false)", false, false, true},
        {false, false, true, "Success", false, false, false},
        {false, false, false, "", false, false, false},
    };
    auto bar = showToolbar();
    answer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(true));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.prompt);
        // All three flags are set afresh for each row, so the rows do not depend on each other
        // although they share a toolbar.
        bar->shouldPromptForW40TRescueUpdate = row.rescue;
        bar->shouldPromptForNonCriticalUpdate = row.nonCritical;
        bar->didPerformNonCriticalUpdate = row.performed;
        bar->clearOperationLog();
        // The alert has to be announced before the push, since it comes up while the push is
        // handled.
        if (row.prompt == "Success") expectAlert("Success");
        if (row.prompt == "showW40TInformationErrorAlert") expectAlert("Skylo W40 Transmitter Error").answer(1001);
        pushFromEngine("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{true});
        verifyExpectations();
        const Ops ops = bar->operationLog();
        // Checks both logged prompts in each row, so a prompt that should not appear is caught as
        // a count of 1 instead of 0.
        for (const char* prompt : {"showW40TInformationErrorAlert", "showW40TUpdateNotification(critical: false)"})
            EXPECT_EQ(std::count(ops.begin(), ops.end(), prompt), row.prompt == prompt ? 1 : 0) << prompt;
        EXPECT_EQ(bar->shouldPromptForW40TRescueUpdate, row.rescueAfter);
        EXPECT_EQ(bar->shouldPromptForNonCriticalUpdate, row.nonCriticalAfter);
        EXPECT_EQ(bar->didPerformNonCriticalUpdate, row.performedAfter);
    }
}

TEST_F(Toolbar, SuccessAlertTextNamesTheTransmitter) {
    auto bar = showToolbar();
    auto& success = expectAlert("Success");
    bar->showSuccessAlert("done");
    // Stops the test if no alert came up, because the lines below read what was shown.
    ASSERT_TRUE(success.matched());
    EXPECT_EQ(success.shown().informativeText, "done");
    EXPECT_EQ(success.shown().buttons, (std::vector<std::string>{"OK"}));
}

TEST_F(Toolbar, WithTheTunerOnAReconnectClosesTheSystemWindowAndThePopover) {
    registerSystemStandIn();
    auto bar = showToolbar();
    bar->showSystemWindow();
    showFactoryPopover(*bar);
    ASSERT_TRUE(systemWindowVisible(*bar));
    ASSERT_TRUE(bar->factoryPresetLoader->presentingViewController());
    // The tuner state is only answered, never pushed, so the toolbar must ask for it itself when
    // the connection comes in.
    answer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(true));
    answer("systemState", "tunerModeActiveState", PlatformValue::boolean(true));
    pushFromEngine("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{true});
    EXPECT_FALSE(systemWindowVisible(*bar));
    // No presenting controller means that the popover has been dismissed.
    EXPECT_FALSE(bar->factoryPresetLoader->presentingViewController());
}

// ---- the transmitter ----

TEST_F(Toolbar, TransmitterRoutingByModelVersionAndValue) {
    // One transmitter value for a model and firmware version. The version gate comes first, then
    // the type of the value, then the value: 0 resets the state, 1 asks for the critical prompt, 2
    // looks for a pending report, and 7 does nothing.
    struct Row {
        int64_t model;
        // Empty stands for an engine that gives no version; the value is then ignored, as it is
        // below the gate.
        std::optional<int64_t> version;
        ParamValue value;
        bool pendingRecord;
        bool alreadyTransmitted;
        Ops ops;
        // True when the row must put the update flags back to their starting state and drop the
        // cached record.
        bool reset;
        std::string lines;
    };
    // Any filled record will do here: the test looks only at whether it survives or is dropped.
    const WirelessTransmitterRecord cached{"R", "T", "1638659", "1.6", 0x1060000};
    const Ops none;
    // The gate differs by model. Standard ignores the value at 0x131006A and acts on it at
    // 0x131006B; acoustic ignores it at 0x1000065 and acts at 0x1000066. The last row shows the
    // order: below the gate, a string value is dropped without a printed line.
    const Row rows[] = {
        {standardModel, 0x131006A, IntegerParamValue{0}, false, true, none, false, ""},
        {standardModel, 0x131006B, IntegerParamValue{0}, false, true, none, true, ""},
        {standardModel, std::nullopt, IntegerParamValue{0}, false, true, none, false, ""},
        {acousticModel, 0x1000065, IntegerParamValue{1}, false, true, none, false, ""},
        {acousticModel, 0x1000066, IntegerParamValue{1}, false, true, {"showW40TUpdateNotification(critical: true)"}, false, ""},
        {acousticModel, 0x1000066, IntegerParamValue{0}, false, true, none, true, ""},
        {standardModel, 0x1400000, IntegerParamValue{2}, true, true, {"hasPendingW40TUpdateRecord", "sendW40TUpdateReport"}, false, ""},
        {standardModel, 0x1400000, IntegerParamValue{2}, false, false,
         {"hasPendingW40TUpdateRecord", "performManualW40TVersionCheck"}, false, ""},
        {standardModel, 0x1400000, IntegerParamValue{2}, false, true, {"hasPendingW40TUpdateRecord"}, false, ""},
        {standardModel, 0x1400000, IntegerParamValue{7}, false, true, none, false, ""},
        {standardModel, 0x1400000, StringParamValue{"2"}, false, true, none, false,
         "!!!QorToolbar.set: wirelessTransmitterNeedsUpdate value type is not expected type Integer!!!\n"},
        {standardModel, 0x131006A, StringParamValue{"2"}, false, true, none, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.model) + " " + std::to_string(row.version.value_or(-1)) + " " +
                     std::to_string(row.value.index()));
        auto bar = showToolbar(row.model);
        answer("systemState", "currentDeviceFlashFirmwareVersion",
               row.version ? PlatformValue::integer(*row.version) : PlatformValue());
        // Matters for the value 2: with a pending record the report is sent; without one, a manual
        // version check follows unless the update information was already transmitted.
        bar->pendingRecord = row.pendingRecord;
        // These flags start as the opposite of what a reset gives, so a reset is visible. Holding
        // back the notification also means that the critical prompt is logged without an alert
        // opening.
        bar->canShowW40TUpdateNotification = false;
        bar->canTransmitW40DataToServer = false;
        bar->didPerformManualW40TVersionCheck = true;
        bar->didTransmitUpdateInfoForLatestW40TUpdate = row.alreadyTransmitted;
        bar->setCachedWirelessAccessoryData(cached);
        captureStandardOutput();
        EXPECT_EQ(pushFromEngine("systemState", "wirelessTransmitterNeedsUpdate", row.value), 0);
        EXPECT_EQ(capturedStandardOutput(), row.lines);
        EXPECT_EQ(bar->operationLog(), row.ops);
        EXPECT_EQ(bar->canShowW40TUpdateNotification, row.reset);
        EXPECT_EQ(bar->canTransmitW40DataToServer, row.reset);
        // Starts as true and stays so unless the row resets it, hence the negation.
        EXPECT_EQ(bar->didPerformManualW40TVersionCheck, !row.reset);
        EXPECT_EQ(bar->didTransmitUpdateInfoForLatestW40TUpdate, row.reset ? false : row.alreadyTransmitted);
        EXPECT_EQ(bar->cachedWirelessAccessoryData(), row.reset ? std::nullopt : std::optional(cached));
        removeToolbar(bar);
    }
}

// ---- the System window ----

TEST_F(Toolbar, SystemButtonMakesTheWindowOnceAndShowsItAgain) {
    registerSystemStandIn();
    auto bar = showToolbar();
    bar->systemButton.lock()->performClick();
    pump();
    // Stops here if no window was made, since everything below uses it.
    ASSERT_EQ(systemWindowsMade, 1);
    const auto controller = bar->systemWindowController();
    ASSERT_TRUE(controller);
    kit::Window* window = controller->window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isKeyWindow());
    const kit::Rect screen = kit::Screen::main().frame();
    // The window is centred on the main screen: half its width, 381.5, and half its height, 77,
    // are taken from the middle point.
    EXPECT_EQ(window->frame(), (kit::Rect{screen.midX() - 763.0 / 2, screen.midY() - 154.0 / 2, 763, 154}));
    EXPECT_EQ(window->title(), "System");

    // Puts the main window in front, so the next click has to bring back the existing window and
    // not make another.
    mainWindow->makeKeyAndOrderFront();
    bar->systemButton.lock()->performClick();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(bar->systemWindowController(), controller);

    // Closing hides the window but does not discard it: the next click shows the same window
    // through the same controller.
    window->close();
    bar->systemButton.lock()->performClick();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(bar->systemWindowController(), controller);
    EXPECT_EQ(systemWindowsMade, 1);
}

TEST_F(Toolbar, WithoutASystemWindowControllerTheButtonDoesNothing) {
    // Registers a plain view controller as the initial scene. The toolbar finds no window
    // controller there and has to leave its own one empty. The cast gives the lambda the return
    // type the registry works with.
    kit::UiRegistry::shared().registerScene("System", "Other", [](kit::FromInterfaceFile) {
        return std::static_pointer_cast<kit::Object>(kit::make<kit::ViewController>());
    });
    kit::UiRegistry::shared().setInitialScene("System", "Other");
    auto bar = showToolbar();
    bar->systemButton.lock()->performClick();
    pump();
    EXPECT_FALSE(bar->systemWindowController());
}

// ---- family switch ----

TEST_F(Toolbar, AReplacedToolbarGoesQuiet) {
    registerSystemStandIn();
    // The test keeps its own pointer to the old toolbar, so its silence must come from the removal
    // and not from its destruction.
    auto old = showToolbar(standardModel);
    old->showSystemWindow();
    pump();
    removeToolbar(old);
    // Removing the toolbar also closes the System window it had opened.
    EXPECT_FALSE(systemWindowVisible(*old));
    auto fresh = showToolbar(acousticModel);
    // A marker text: a push that still reached the old toolbar would overwrite it.
    nameField(*old)->setStringValue("old");
    const auto oldLabel = old->devicePresetSelector->presetLabels[0].lock();
    const kit::Color oldColour = oldLabel->textColor();

    answer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(true));
    answer("systemState", "currentPresetData_sourceKey", PlatformValue::integer(0));
    // Together with the source key, this makes slot 0 the lit one in the new toolbar, while the
    // same label in the old toolbar must keep its colour.
    answer("systemState", "currentDevicePresetIndex", PlatformValue::integer(0));
    pushFromEngine("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{true});
    pushFromEngine("meta", "currentPresetName", StringParamValue{"new"});
    EXPECT_EQ(nameField(*old)->stringValue(), "old");
    // Shows that the push was delivered, so the unchanged old field is not merely the result of a
    // lost push.
    EXPECT_EQ(nameField(*fresh)->stringValue(), "new");
    EXPECT_EQ(oldLabel->textColor(), oldColour);
    EXPECT_EQ(fresh->devicePresetSelector->presetLabels[0].lock()->textColor(), fresh->devicePresetSelector->textColorOn);
    EXPECT_TRUE(old->operationLog().empty());

    // Only the new toolbar's monitors see a key: Ctrl+S saves once, through the new toolbar.
    const auto oldFiles = std::make_shared<RecordingMainContainer>();
    const auto freshFiles = std::make_shared<RecordingMainContainer>();
    old->setPresetManagementDelegate(oldFiles);
    fresh->setPresetManagementDelegate(freshFiles);
    kit::EventInjector keys(*mainWindow);
    // Key code 55 is the Command key. The modifier change is sent before the S key, in the order a
    // keyboard reports them.
    keys.flagsChanged(55, kit::EventModifierFlags::command);
    keys.keyDown(1, "s", kit::EventModifierFlags::command);
    EXPECT_TRUE(oldFiles->calls.empty());
    EXPECT_EQ(freshFiles->calls, (Ops{"savePresetToFile"}));
    // The old toolbar did not even notice the modifier key, so its monitor for modifier changes is
    // gone too.
    EXPECT_FALSE(old->cmdModifierIsHeld);
}

// ---- threads ----

TEST_F(Toolbar, PushesFromTwoEngineThreadsNeverWaitForTheMainThread) {
    registerSystemStandIn();
    auto bar = showToolbar();
    // Below the vezurozer's update window and the transmitter's gate: no prompt holds the main
    // thread here.
    answer("systemState", "currentDeviceFlashFirmwareVersion", PlatformValue::integer(0x1300060));
    const auto registry = this->registry();
    // Varies the values with the round so that states keep changing. Round 6, for example, pushes
    // connected and dirty as true, the tuner as off and the transmitter value as 0.
    const auto pushAll = [registry](int round) {
        registry->setStringValue("Name " + std::to_string(round), "meta", "currentPresetName", false);
        registry->setBoolValue(round % 2 == 0, "systemState", "engineInterfaceConnectedToDevice", false);
        registry->setBoolValue(round % 3 == 0, "systemState", "currentPresetDirtyState", false);
        registry->setIntegerValue(round, "systemState", "presetDidChange", false);
        registry->setStringValue("state", "systemState", "deviceConnectionStateText", false);
        registry->setBoolValue(false, "systemState", "firmwareUpdateStarted", false);
        registry->setBoolValue(round % 2 == 0, "appSideExclusive", "midiAssignModeAvailable", false);
        registry->setBoolValue(round % 2 == 1, "appSideExclusive", "midiAssignModeActive", false);
        registry->setBoolValue(true, "systemState", "deviceSyncStarted", false);
        registry->setBoolValue(round % 5 == 0, "systemState", "tunerModeActiveState", false);
        registry->setIntegerValue(round % 3, "systemState", "wirelessTransmitterNeedsUpdate", false);
    };
    // Runs two workers of 50 rounds each, with the main thread either idle or pumping its queue at
    // the same time.
    const auto runWorkers = [&](bool pumpMeanwhile) {
        std::atomic<int> finished{0};
        std::vector<std::thread> workers;
        for (int worker = 0; worker < 2; ++worker)
            workers.emplace_back([&, worker] {
                // Worker 0 uses the numbers 0 to 49 and worker 1 uses 100 to 149, so no two pushed
                // names are alike.
                for (int round = 0; round < 50; ++round) pushAll(worker * 100 + round);
                // Counted after the last round, so 2 means that both workers got through all their
                // pushes.
                ++finished;
            });
        // Without pumping, the workers must still finish: set never waits for the main thread.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (finished < 2 && std::chrono::steady_clock::now() < deadline) {
            if (pumpMeanwhile)
                pump();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(finished, 2) << "a push waited for the main thread";
        for (auto& worker : workers) worker.join();
        // Lets the work queued by the pushes finish before the next run or the final check.
        settle();
    };
    runWorkers(false);
    runWorkers(true);
    // Pushed after both workers have ended, so nothing can overtake it and the name in the field
    // is certain.
    registry->setStringValue("Last", "meta", "currentPresetName", false);
    settle();
    EXPECT_EQ(nameField(*bar)->stringValue(), "Last");
}

// ---- pictures ----

TEST_F(Toolbar, Screenshots) {
    SKIP_RENDERING_UNDER_TSAN();
    auto bar = showToolbar();
    // The toolbar is on screen before these answers exist, so the connection push below is what
    // makes it read them.
    answer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(true));
    answer("systemState", "currentPresetData_sourceKey", PlatformValue::integer(0));
    answer("systemState", "currentDevicePresetIndex", PlatformValue::integer(1));
    answer("meta", "currentPresetName", PlatformValue::string("Warm Crunch"));
    answer("systemState", "deviceConnectionStateText", PlatformValue::string("Qor 30 connected over USB"));
    answer("systemState", "currentPresetDirtyState", PlatformValue::boolean(true));
    pushFromEngine("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{true});
    // Slots count from 0, so index 1 is the second slot, as the picture's name says.
    EXPECT_EQ(bar->devicePresetSelector->presetLabels[1].lock()->textColor(), bar->devicePresetSelector->textColorOn);
    // This name was never pushed: the toolbar fetched it when the connection came in.
    EXPECT_EQ(nameField(*bar)->stringValue(), "Warm Crunch");
    kit::saveScreenshot(*mainWindow, "connected_dirty_slot2");

    answer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(false));
    pushFromEngine("systemState", "deviceConnectionStateText", StringParamValue{"No Device"});
    pushFromEngine("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{false});
    // Without a device the slot buttons are dimmed but stay on screen.
    EXPECT_EQ(bar->devicePresetSelector->view()->alpha(), 0.4);
    kit::saveScreenshot(*mainWindow, "disconnected");
}

}  // namespace
