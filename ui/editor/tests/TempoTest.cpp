/*
 * Checks two ways of setting the tempo, a tap button and an editor with a text field, together
 * with the formatter that filters typed text. Taps are placed by moving the test clock with
 * advance and clicking, and their result is read from the writes the fake bridge records: the tap
 * button sends whole milliseconds as integers, the editor beats per minute as floats. Engine
 * values come the other way through push or setReadAnswer and reach the screen after pump. The
 * bridge keeps its record until clear, so tests clear it before the action they measure.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Application.h"
#include "ControllerSimulator.h"
#include "EditorTestSupport.h"
#include "EngineInterfaceParamIDs.h"
#include "EventInjector.h"
#include "MidiControlManager.h"
#include "MidiPlatform.h"
#include "QorDeviceSpecificMidiProcessor.h"
#include "Screenshot.h"
#include "TapTempoViewController.h"
#include "TempoFormatter.h"
#include "TempoViewController.h"

namespace {

using IDs = EngineInterfaceParamIDs;

constexpr std::uint16_t kReturnKey = 36;
constexpr std::uint16_t kEscapeKey = 53;

// The tempo writes since the last clear, as "operation value".
std::vector<std::string> tempoWrites(const FakeEngineBridge& bridge) {
    std::vector<std::string> writes;
    for (const auto& call : bridge.writes()) {
        EXPECT_EQ(call.groupID + " " + call.paramID, "systemState tempo");
        // Three fixed decimals make floats comparable as text: a gap of 0.3 s reads "setFloatValue
        // 200.000" whatever its last binary digits. Other operations are read as integers.
        if (call.operation == "setFloatValue") {
            char text[32];
            std::snprintf(text, sizeof text, "%.3f", call.value.doubleValue());
            writes.push_back(call.operation + " " + text);
        } else {
            writes.push_back(call.operation + " " + std::to_string(call.value.integerValue()));
        }
    }
    return writes;
}

// ---- the tap button ----

class TapTempoTest : public EditorScreenTest {
protected:
    // Places and shows the view before returning, so the outlets can be locked by the caller.
    // Either scene name must yield the same controller class.
    std::shared_ptr<TapTempoViewController> makeController(const char* scene = "TapTempoViewController") {
        auto controller = std::dynamic_pointer_cast<TapTempoViewController>(
            kit::UiRegistry::shared().instantiateScene("Editor", scene));
        EXPECT_TRUE(controller);
        auto root = controller->viewPointer();
        root->setFrame({40, 60, root->frame().size.width, root->frame().size.height});
        host->view()->addSubview(root);
        settle();
        return controller;
    }
    // Clicks the button without mouse events, so the gap between two taps is just the time
    // advanced between them.
    void tap(TapTempoViewController& controller) { controller.tapButton.lock()->performClick(); }
};

// The interval is cut to whole milliseconds and held within 110 to 1000: 480.9 gives 480, 80 gives
// 110 and 1500 gives 1000. From 2000 ms on nothing is sent, while 1999.6 still counts and is held
// to 1000.
TEST_F(TapTempoTest, TapsSendTheIntervalInMilliseconds) {
    auto controller = makeController();
    ASSERT_TRUE(controller->tapButton.lock() && controller->midiAssignLauncherContainer.lock());
    ASSERT_TRUE(controller->midiAssignViewLauncher);
    struct Row {
        double gapMilliseconds;
        std::vector<std::string> sent;
    };
    // The first gap is measured from the construction.
    const std::vector<Row> rows{
        {1999.6, {"setIntegerValue 1000"}}, {80, {"setIntegerValue 110"}}, {480.9, {"setIntegerValue 480"}},
        {500, {"setIntegerValue 500"}},     {2000, {}},                   {2600, {}},
        {1500, {"setIntegerValue 1000"}},
    };
    // Each tap starts the next measure even when it sends nothing: the last tap is measured from
    // the silent one 1500 ms before it, not from the last one that sent. The order of the rows
    // therefore matters.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.gapMilliseconds);
        advance(row.gapMilliseconds / 1000.0);
        bridge().clear();
        tap(*controller);
        EXPECT_EQ(tempoWrites(bridge()), row.sent);
    }
    EXPECT_EQ(window->firstResponder(), controller.get()) << "a tap ends an edit elsewhere";

    // Unregistered, nothing reaches it any more.
    controller->unregisterFromParamValueServer();
    EXPECT_FALSE(controller->midiAssignViewLauncher->isRegistered());
    // A registered controller would flash on this value, so full alpha after pump shows that it no
    // longer arrives.
    registry()->dispatchParamValue(IDs::appSideExclusive(), IDs::tapTempoPressMidiTriggered(), IntegerParamValue{0},
                                   false);
    pump();
    EXPECT_EQ(controller->tapButton.lock()->alpha(), 1.0);
}

TEST_F(TapTempoTest, FlashesAndTheLauncher) {
    auto controller = makeController("TapTempoViewControllerAcoustic");
    auto button = controller->tapButton.lock();
    auto container = controller->midiAssignLauncherContainer.lock();
    EXPECT_TRUE(container->isHidden());

    // The type of the value does not matter for this trigger: a string is accepted with status 0,
    // and its arrival alone starts the flash.
    EXPECT_EQ(controller->set(IDs::tapTempoPressMidiTriggered(), IDs::appSideExclusive(), StringParamValue{"any"}, false),
              0);
    EXPECT_EQ(button->alpha(), 1.0) << "posted to the main queue";
    pump();
    EXPECT_EQ(button->alpha(), 0.4);
    advance(0.05);
    // alpha already holds the target 0.4 while the presentation value is still on its way down
    // from 1.0. The flash lasts 0.1 s, so this is its middle.
    EXPECT_GT(button->presentationAlpha(), 0.4);
    EXPECT_LT(button->presentationAlpha(), 1.0);
    advance(0.05);
    EXPECT_EQ(button->alpha(), 1.0) << "back at once when the flash ends";

    struct Row {
        const char* name;
        ParamValue value;
        int64_t status;
        std::string line;
        bool shown;
    };
    // The rows build on each other: the Int is refused and leaves the launcher as the first row
    // left it, which is why it still counts as shown there.
    const std::vector<Row> rows{
        {"learn mode on", BoolParamValue{true}, 0, "", true},
        {"an Int", IntegerParamValue{0}, 5, "!!!TapTempoViewController.set: value type is not expected type Bool!!!\n",
         true},
        {"learn mode off", BoolParamValue{false}, 0, "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        captureStandardOutput();
        EXPECT_EQ(controller->set(IDs::midiAssignModeActive(), IDs::appSideExclusive(), row.value, false), row.status);
        EXPECT_EQ(capturedStandardOutput(), row.line);
        pump();
        advance(0.3);
        EXPECT_EQ(container->isHidden(), !row.shown);
        EXPECT_EQ(container->presentationAlpha(), row.shown ? 1.0 : 0.0);
    }
    // The tempo pair is one the controller accepts, so it answers 0 instead of an error status.
    EXPECT_EQ(controller->set("tempo", "systemState", IntegerParamValue{1}, false), 0);

    // In learn mode when it loads, the launcher fades in, set up for the tap target.
    midiManager().isInMidiAssignmentMode = true;
    // No learn-mode value is sent to this controller, so it has to find the mode by itself while
    // loading. That is why the flag is raised before it is made.
    auto learning = makeController();
    advance(0.3);
    EXPECT_FALSE(learning->midiAssignLauncherContainer.lock()->isHidden());
    EXPECT_EQ(learning->midiAssignLauncherContainer.lock()->presentationAlpha(), 1.0);
    const auto& launcher = *learning->midiAssignViewLauncher;
    EXPECT_EQ(launcher.mode, MidiAssignViewMode::assignModeDeviceSpecific);
    ASSERT_TRUE(launcher.dataAssignModeDeviceSpecific);
    EXPECT_EQ(launcher.dataAssignModeDeviceSpecific->targetTitle, "Tap Tempo");
    EXPECT_EQ(launcher.controllerForPresenting.lock(), learning);
}

// Follows a press the whole way: control change from the simulated pedal, manager, processor,
// tempo write and then the flash. Two presses 0.5 s apart send 500, as two clicks would.
TEST_F(TapTempoTest, ALearnedControllerTapFlashesTheButton) {
    auto controller = makeController();
    auto button = controller->tapButton.lock();
    // A controller on the virtual MIDI system, learned as tap button; the manager hands its
    // values to the device-specific processor on the MIDI threads.
    ControllerSimulator pedals(shared().midiService());
    MidiControlManager& manager = midiManager();
    captureStandardOutput();  // no vezurozer model is known: the processor says so
    auto processor = QorDeviceSpecificMidiProcessor::create(registry(), {}, mainQueue(), clock());
    settle();
    capturedStandardOutput();
    manager.setDeviceSpecificMidiProcessorDelegate(processor);
    const auto pedal = pedals.plug("Pedal");
    MIDIRunLoopRunOnce();
    // The numbers 64 and 0 must match those that press sends below, and the pair must be the
    // tempo's, or the presses would not count as taps.
    manager.assignDeviceSpecific(64, 0, "systemState", "tempo");
    // The message travels over MIDI threads, so press waits for them before returning. A failing
    // ASSERT_TRUE leaves only the lambda, not the test, and it compiles here because the lambda
    // returns nothing.
    const auto press = [&] {
        pedals.sendControlChange(pedal, 0, 64, 127);
        ASSERT_TRUE(pedals.waitUntilIdle());
        manager.concurrentMidiQueue().sync([] {});
    };
    advance(3);
    bridge().clear();
    press();
    pump();
    EXPECT_EQ(button->alpha(), 1.0) << "the first press only starts the measure";
    advance(0.5);
    press();
    // The write is checked before pump and the flash after it: sending does not wait for the main
    // queue, flashing does.
    EXPECT_EQ(tempoWrites(bridge()), std::vector<std::string>{"setIntegerValue 500"});
    pump();
    EXPECT_EQ(button->alpha(), 0.4);
    advance(0.1);
    EXPECT_EQ(button->alpha(), 1.0);
    // The processor is made for this test alone, so it is taken out of the manager and the
    // registry before the test ends.
    manager.setDeviceSpecificMidiProcessorDelegate(nullptr);
    registry()->unregisterContainer(*processor);
}

// ---- the tempo editor ----

class TempoEditorTest : public EditorScreenTest {
protected:
    // The separator is set before the view is first asked for, so the notation is in place by the
    // time the field shows a tempo.
    std::shared_ptr<TempoViewController> makeEditor(const std::string& separator = ".") {
        auto editor = kit::make<TempoViewController>();
        editor->numberFormatter->setDecimalSeparator(separator);
        auto root = editor->viewPointer();
        root->setFrame({40, 60, 140, 30});
        host->view()->addSubview(root);
        settle();
        return editor;
    }
    std::shared_ptr<kit::TextField> field(const TempoViewController& editor) { return editor.tempoTextField.lock(); }
    // Selecting the old text first makes the typed characters replace it. The edit is left open,
    // so the caller chooses how to commit it.
    void type(const TempoViewController& editor, const std::string& text) {
        window->makeFirstResponder(field(editor).get());
        kit::Application::shared().sendAction("selectAll:", nullptr, nullptr);
        kit::EventInjector(*window).type(text);
    }
};

// The tempo is 60 divided by the gap in seconds: 0.5 gives 120, and 0.1 gives 600, far above the
// 240 that typed text is held to. A gap of 0 has no tempo and sends nothing, and the tap 0.3 s
// after it gives 200.
TEST_F(TempoEditorTest, TapsSendBeatsPerMinuteWithoutLimits) {
    bridge().setReadAnswer("systemState", "tempo", PlatformValue::real(98.3));
    auto editor = makeEditor();
    EXPECT_EQ(field(*editor)->stringValue(), "98.3") << "the engine's tempo, one decimal";
    auto button = editor->tapTempoButton;
    EXPECT_EQ(button->attributedTitle().font, kit::Font::boldSystem(13));
    EXPECT_EQ(button->attributedTitle().color, kit::Color::white());
    struct Row {
        double gapSeconds;
        std::vector<std::string> sent;
    };
    const std::vector<Row> rows{{2.5, {}},
                                {0.5, {"setFloatValue 120.000"}},
                                {0.1, {"setFloatValue 600.000"}},
                                {0.0, {}},
                                {0.3, {"setFloatValue 200.000"}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.gapSeconds);
        advance(row.gapSeconds);
        bridge().clear();
        button->performClick();
        EXPECT_EQ(tempoWrites(bridge()), row.sent);
    }
    EXPECT_EQ(field(*editor)->stringValue(), "98.3") << "the field waits for the engine";
    EXPECT_EQ(bridge().push("systemState", "tempo", FloatParamValue{200.0f}), 0);
    pump();
    // Engine values keep their one decimal even when it is zero, whereas a typed tempo is shown
    // without it, as "30" or "240".
    EXPECT_EQ(field(*editor)->stringValue(), "200.0");
    EXPECT_FALSE(editor->shouldSendTempoValueToEngine);
}

// Typed tempos are held to 30 to 240 and brought to three decimals. The rows are written with a
// point, which is exchanged for the separator before typing; the field must answer in that
// notation while the engine gets the same number.
TEST_F(TempoEditorTest, TypedTempoIsClampedAndWrittenInTheUsersNotation) {
    struct Row {
        std::string typed;
        std::string point, comma;  // the field afterwards under each separator
        float sent;
    };
    const std::vector<Row> rows{
        {"20", "30", "30", 30.0f},
        {"300", "240", "240", 240.0f},
        {"120.5", "120.5", "120,5", 120.5f},
        {"120.1234", "120.123", "120,123", 120.123f},
    };
    for (const std::string separator : {".", ","}) {
        auto editor = makeEditor(separator);
        for (const auto& row : rows) {
            // The same text is committed twice, first by Return and then by leaving the field. A
            // write is expected both times, although the tempo has not changed in between.
            for (const bool byReturn : {true, false}) {
                SCOPED_TRACE(separator + " " + row.typed + (byReturn ? " Return" : " end of editing"));
                std::string typed = row.typed;
                if (const auto dot = typed.find('.'); dot != std::string::npos) typed.replace(dot, 1, separator);
                bridge().clear();
                type(*editor, typed);
                if (byReturn)
                    kit::EventInjector(*window).keyDown(kReturnKey, "\r");
                else
                    window->makeFirstResponder(nullptr);
                const std::string shown = separator == "." ? row.point : row.comma;
                EXPECT_EQ(field(*editor)->stringValue(), shown);
                const auto writes = bridge().writes();
                ASSERT_FALSE(writes.empty());
                // More than one write per commit is allowed, so each is checked instead of their
                // number. The value is read as a double, hence the cast back to float before
                // comparing.
                for (const auto& write : writes) {
                    EXPECT_EQ(write.operation, "setFloatValue");
                    EXPECT_EQ(static_cast<float>(write.value.doubleValue()), row.sent);
                }
                EXPECT_FALSE(field(*editor)->isBeingEdited());
            }
        }
        // The editor's view was added last, so it is the back one. View and registration both go,
        // so that the first editor does not linger while the next separator is tested.
        host->view()->subviews().back()->removeFromSuperview();
        registry()->unregisterContainer(*editor);
    }
}

TEST_F(TempoEditorTest, CommandsEnginePushesAndRefusals) {
    auto editor = makeEditor();
    auto text = field(*editor);
    kit::EventInjector input(*window);

    // Return in an empty field and Escape are left to the field.
    type(*editor, "1");
    kit::Application::shared().sendAction("selectAll:", nullptr, nullptr);
    // Deletes the selected "1", so the field is empty but still being edited when Return arrives.
    input.keyDown(51, "\x7f");
    EXPECT_EQ(text->stringValue(), "");
    // false means the editor did not take the command, and the field handles it itself.
    EXPECT_FALSE(editor->control(*text, "insertNewline:"));
    EXPECT_FALSE(editor->control(*text, "cancelOperation:"));
    bridge().clear();
    input.keyDown(kReturnKey, "\r");
    EXPECT_TRUE(bridge().writes().empty());

    // An engine push during an edit replaces the text; the commit shows it and sends nothing.
    type(*editor, "90");
    EXPECT_TRUE(editor->shouldSendTempoValueToEngine);
    // get waits until the worker has made the push, and pump then applies it on the main queue.
    // Without both, the flag could still be up at the next check.
    bridge().pushFromWorker("systemState", "tempo", FloatParamValue{100.0f}).get();
    pump();
    EXPECT_FALSE(editor->shouldSendTempoValueToEngine);
    // The typed 90 is gone by now, so Return commits the engine's own 100, which the engine does
    // not need to be told.
    bridge().clear();
    input.keyDown(kReturnKey, "\r");
    EXPECT_EQ(text->stringValue(), "100");
    EXPECT_EQ(std::get<FloatParamValue>(editor->value).value, 100.0f);
    EXPECT_TRUE(bridge().writes().empty());

    // A refused send prints its line and lowers the flag.
    bridge().setStatus(3);
    type(*editor, "95");
    captureStandardOutput();
    input.keyDown(kReturnKey, "\r");
    EXPECT_EQ(capturedStandardOutput(),
              "!!!TempoViewController failed to set paramValue on engine for groupID systemState and paramID tempo!!!\n");
    EXPECT_FALSE(editor->shouldSendTempoValueToEngine);
    // The bridge records a write even when it refuses it, so one entry means the editor tried once
    // and did not repeat it.
    EXPECT_EQ(bridge().writes().size(), 1u);
    bridge().setStatus(0);

    // Values of another type, pushed or read at a preset change.
    captureStandardOutput();
    bridge().push("systemState", "tempo", IntegerParamValue{120});
    pump();
    EXPECT_EQ(capturedStandardOutput(),
              "!!!TempoViewController value type is not expected type Float. Skipping slider value set!!!\n");
    // The Int was reported and skipped, so the field keeps the 95 of the refused commit. The
    // preset change that follows replaces it with what is read from the engine.
    EXPECT_EQ(text->stringValue(), "95");
    bridge().setReadAnswer("systemState", "tempo", PlatformValue::real(133.0));
    EXPECT_EQ(bridge().push("systemState", "presetDidChange", BoolParamValue{true}), 0);
    pump();
    EXPECT_EQ(text->stringValue(), "133.0");
    editor->value = StringParamValue{"fast"};
    captureStandardOutput();
    // With a string put straight into value, the refresh meets its own type check, whose line
    // differs from the one for a pushed value.
    editor->refreshTempoField();
    EXPECT_EQ(capturedStandardOutput(),
              "!!!TempoViewController value type is not expected type Float. Cannot set tempo!!!\n");
}

TEST_F(TapTempoTest, TempoPictures) {
    SKIP_RENDERING_UNDER_TSAN();
    auto controller = makeController();
    auto editor = kit::make<TempoViewController>();
    auto root = editor->viewPointer();
    root->setFrame({120, 60, 140, 30});
    host->view()->addSubview(root);
    bridge().push("systemState", "tempo", FloatParamValue{121.5f});
    controller->flashTapButton();
    // Stops in the middle of the 0.1 s flash, so the picture shows the button partly faded.
    advance(0.05);
    kit::saveScreenshot(*window, "tap-mid-flash-and-tempo-editor");
    registry()->unregisterContainer(*editor);
}

TEST(TempoFormatterTest, DigitsAndOneSeparator) {
    struct Row {
        std::string separator, partial;
        bool valid;
        std::optional<std::string> replacement;  // none: the old text stays
    };
    // The first separator is kept and a later one dropped, with the digits staying: 1.2.3 becomes
    // 1.23, and 1,2.3 under a comma becomes 1,23. A point is also taken under a comma, as 120.5
    // shows, while a comma under a point is refused.
    const std::vector<Row> rows{
        {".", "", true, std::nullopt},        {".", ".", false, std::nullopt},     {".", "12a", false, std::nullopt},
        {".", "1.2.3", false, "1.23"},        {".", "120.5", false, "120.5"},      {".", "1,5", false, std::nullopt},
        {",", "120,5", false, "120,5"},       {",", "1,2.3", false, "1,23"},       {",", ",", false, std::nullopt},
        {",", "120.5", false, "120.5"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("\"" + row.partial + "\" under " + row.separator);
        TempoFormatter formatter(row.separator);
        // A marker that must survive when the formatter has nothing to offer; rows without a
        // replacement compare against it.
        std::string replacement = "old";
        EXPECT_EQ(formatter.isPartialStringValid(row.partial, &replacement, nullptr), row.valid);
        EXPECT_EQ(replacement, row.replacement.value_or("old"));
    }
    TempoFormatter formatter;
    EXPECT_EQ(formatter.stringForObjectValue(std::string("12")), "12");
    // Text passes through unchanged but a number yields no string, so a tempo has to be turned
    // into text before it gets here.
    EXPECT_EQ(formatter.stringForObjectValue(12.0), std::nullopt);
}

}  // namespace
