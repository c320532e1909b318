#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppHarness.h"
#include "Application.h"
#include "Button.h"
#include "ControllerSimulator.h"
#include "Event.h"
#include "FieldEditor.h"
#include "Image.h"
#include "KnobView.h"
#include "Menu.h"
#include "MidiControlManager.h"
#include "Pasteboard.h"
#include "QorToolBarViewController.h"
#include "TextField.h"
#include "Window.h"
#include "WindowHosting.h"

// The main menu as a user meets it in the whole application (see AppHarness): what its items
// show, and that they say what they would do now. One start per test.

namespace {

constexpr kit::ModifierFlags kCommand = kit::EventModifierFlags::command;
constexpr std::uint16_t kCommandKey = 55;
constexpr std::uint16_t kZKey = 6;
constexpr std::uint16_t kAKey = 0;
constexpr std::uint16_t kEscape = 53;

class MenuRoads : public AppHarness {
protected:
    void startFilled() {
        start();
        ASSERT_TRUE(waitForFilledEditor());
    }
    // The item of the main menu's submenu `menu` with that title; the submenu is brought up to
    // date first, as the menu bar does when the user opens it.
    kit::MenuItem* item(const std::string& menu, const std::string& title) {
        kit::Menu* main = kit::Application::shared().mainMenu();
        if (main == nullptr) return nullptr;
        kit::MenuItem* holder = main->itemWithTitle(menu);
        if (holder == nullptr || !holder->submenu()) return nullptr;
        holder->submenu()->update();
        return holder->submenu()->itemWithTitle(title);
    }
    // Which of Undo, Cut, Copy, Paste and Select All the Edit menu offers now, as "UXCPA" with
    // "-" for a disabled one.
    std::string editItems() {
        std::string shown;
        const std::pair<const char*, char> items[] = {
            {"Undo", 'U'}, {"Cut", 'X'}, {"Copy", 'C'}, {"Paste", 'P'}, {"Select All", 'A'}};
        for (const auto& [title, letter] : items) {
            kit::MenuItem* found = item("Edit", title);
            shown += found != nullptr && found->isEnabled() ? letter : '-';
        }
        return shown;
    }
    std::string midiImage() {
        const auto button = toolbar()->midiButton.lock();
        return button && button->image() ? button->image()->name() : "";
    }
    // Whether the first amp knob shows its MIDI assign launcher.
    bool launcherShown() {
        for (const auto& knob : knobs()) {
            const auto pairs = knob->paramDefs();
            if (pairs.empty() || pairs.front().groupID != "QorGroupAmp") continue;
            const auto container = knob->midiAssignViewLauncherContainer.lock();
            return container && !container->isHidden();
        }
        return false;
    }
};

// Edit menu right after the name field opens: nothing to undo and an empty pasteboard, so only
// Select All is on. Text on the pasteboard turns Paste on when the menu opens, without a key in
// between; a selection turns Cut and Copy on; a typed letter turns Undo on, and undoing it turns
// Undo off again. Outside the edit every item is off.
TEST_F(MenuRoads, editItemsAreOnOnlyWhereTheyWouldAct) {
    startFilled();
    kit::Pasteboard::general().clearContents();
    EXPECT_EQ(editItems(), "-----") << "nothing is edited";

    const auto field = toolbar()->presetNameTextField.lock();
    ASSERT_TRUE(field);
    click(*field);
    pump();
    ASSERT_NE(window().fieldEditor()->field(), nullptr);
    EXPECT_EQ(editItems(), "----A") << "the caret in the name, nothing typed, nothing to paste";

    kit::Pasteboard::general().setString("Lead");
    EXPECT_EQ(editItems(), "---PA") << "text on the pasteboard";
    kit::Pasteboard::general().setString("");
    EXPECT_EQ(editItems(), "----A") << "an empty text pastes nothing";

    kit::EventInjector input = injector();
    input.flagsChanged(kCommandKey, kCommand);
    input.keyDown(kAKey, "a", kCommand);
    input.flagsChanged(kCommandKey, 0);
    pump();
    EXPECT_EQ(editItems(), "-XC-A") << "the name selected";

    input.type("x");
    pump();
    EXPECT_EQ(editItems(), "U---A") << "a letter typed: something to undo, no selection";
    input.flagsChanged(kCommandKey, kCommand);
    input.keyDown(kZKey, "z", kCommand);
    input.flagsChanged(kCommandKey, 0);
    pump();
    EXPECT_EQ(editItems(), "-XC-A") << "undone: the name back and selected, nothing more to undo";

    input.keyDown(kEscape, "\x1B");
    pump();
    EXPECT_EQ(window().fieldEditor()->field(), nullptr);
    kit::Pasteboard::general().setString("Lead");
    EXPECT_EQ(editItems(), "-----") << "the edit ended";
}

// Each Edit item chosen on the menu bar (with the pointer, and with the opened menu's own Down and
// Return keys) does what its key does in the name field, through the real line edit and the
// desktop clipboard: the same text, selection and clipboard after each row, run once per way from
// "Lead Tone" with "Lead" selected. A menu item that is disabled where its key would act fails
// the row. "Copy, Paste" starts from an empty clipboard: Paste must be on after Copy; "Cut,
// Paste" gives the cut text back.
TEST_F(MenuRoads, editItemsOnTheMenuBarDoWhatTheirKeysDo) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer does not instrument Qt";
#else
    startFilled();
    struct HostsClosed {
        ~HostsClosed() { kit::closeWindowHosts(); }
    } hostsClosed;
    ASSERT_TRUE(kit::syncWindowHosts(window()));
    const auto field = toolbar()->presetNameTextField.lock();
    ASSERT_TRUE(field);
    ASSERT_TRUE(waitUntil([&] { return field->stringValue() == device().current().name; }, "the preset's name shown"));
    const std::string original = field->stringValue();
    ASSERT_NE(original, "Lead Tone");

    struct Outcome {
        std::string text;
        std::size_t selectionStart = 0;
        std::size_t selectionLength = 0;
        std::optional<std::string> clipboard;
        bool operator==(const Outcome&) const = default;
    };
    const auto describe = [](const Outcome& o) {
        return "\"" + o.text + "\" selected at " + std::to_string(o.selectionStart) + "+" +
               std::to_string(o.selectionLength) + ", clipboard " + (o.clipboard ? "\"" + *o.clipboard + "\"" : "empty");
    };
    const std::pair<const char*, const char*> keys[] = {
        {"Undo", "Ctrl+Z"}, {"Cut", "Ctrl+X"}, {"Copy", "Ctrl+C"}, {"Paste", "Ctrl+V"}, {"Select All", "Ctrl+A"}};
    const auto keyOf = [&](const std::string& item) {
        for (const auto& [title, key] : keys)
            if (item == title) return std::string(key);
        return std::string();
    };
    enum class Way { key, menuByPointer, menuByKeys };
    // One run: the name field edited to "Lead Tone" with "Lead" selected and `clipboard` on the
    // desktop, then the steps one way; the edit is cancelled after.
    const auto run = [&](const std::vector<std::string>& steps, const std::string& clipboard, Way way) {
        Outcome seen;
        click(*field);
        pump();
        kit::FieldEditor* editor = window().fieldEditor();
        if (editor->field() != field.get()) {
            ADD_FAILURE() << "the name field is not edited";
            return seen;
        }
        editor->setSelectedRange(0, editor->string().size());
        editor->insertText("Lead Tone");
        editor->setSelectedRange(0, 4);
        kit::setDesktopClipboardText(clipboard);
        kit::syncWindowHosts(window());
        for (const std::string& step : steps) {
            if (way == Way::key) {
                kit::pressKeysInHost(window(), keyOf(step));
            } else {
                EXPECT_TRUE(kit::chooseFromMenuBar(window(), "Edit", step, way == Way::menuByKeys))
                    << step << " is not on in the Edit menu";
            }
            pump();
        }
        seen = {editor->string(), editor->selectionStart(), editor->selectionLength(), kit::desktopClipboardText()};
        injector().keyDown(kEscape, "\x1B");
        pump();
        EXPECT_EQ(window().fieldEditor()->field(), nullptr);
        EXPECT_EQ(field->stringValue(), original) << "Escape gave the name back";
        return seen;
    };
    struct Row {
        std::vector<std::string> steps;
        std::string clipboard;
        Outcome expected;
    };
    const std::vector<Row> rows = {
        {{"Undo"}, "Clip", {original, 0, original.size(), "Clip"}},
        {{"Cut"}, "Clip", {" Tone", 0, 0, "Lead"}},
        {{"Copy"}, "Clip", {"Lead Tone", 0, 4, "Lead"}},
        {{"Paste"}, "Clip", {"Clip Tone", 4, 0, "Clip"}},
        {{"Select All"}, "Clip", {"Lead Tone", 0, 9, "Clip"}},
        {{"Copy", "Paste"}, "", {"Lead Tone", 0, 4, "Lead"}},
        {{"Cut", "Paste"}, "Clip", {"Lead Tone", 4, 0, "Lead"}},
    };
    for (const Row& row : rows) {
        std::string name;
        for (const auto& step : row.steps) name += (name.empty() ? "" : ", ") + step;
        SCOPED_TRACE(name);
        const Outcome byKey = run(row.steps, row.clipboard, Way::key);
        EXPECT_EQ(byKey, row.expected) << "by the keys: " << describe(byKey) << "; expected " << describe(row.expected);
        const Outcome byPointer = run(row.steps, row.clipboard, Way::menuByPointer);
        EXPECT_EQ(byPointer, byKey) << "the menu by the pointer: " << describe(byPointer) << "; the keys: " << describe(byKey);
        const Outcome byMenuKeys = run(row.steps, row.clipboard, Way::menuByKeys);
        EXPECT_EQ(byMenuKeys, byKey) << "the menu by its keys: " << describe(byMenuKeys) << "; the keys: " << describe(byKey);
    }
#endif
}

// MIDI assign mode is one state: entered from the menu, the toolbar's button lights and pulses
// and the menu item is ticked; the button then leaves it (unlit, unticked). Entered from the
// button, the menu item is ticked, and the menu item leaves it with the button unlit.
TEST_F(MenuRoads, midiAssignModeShowsAlikeOnTheMenuAndTheButton) {
    startFilled();
    MidiControlManager& manager = MidiControlManager::shared();
    kit::MenuItem* assign = item("MIDI", "MIDI Assign Mode");
    ASSERT_NE(assign, nullptr);
    EXPECT_EQ(assign->state(), 0);
    EXPECT_EQ(midiImage(), "ButtonMIDIOff");

    kit::Menu::performActionOf(*assign);
    step(0.5);
    EXPECT_TRUE(manager.isInMidiAssignmentMode.load());
    EXPECT_EQ(midiImage(), "ButtonMIDIOn");
    EXPECT_TRUE(toolbar()->midiButtonIsPulsing);
    EXPECT_EQ(assign->state(), 1);
    EXPECT_TRUE(launcherShown());
    screenshot("assign-mode-from-the-menu");

    click(*toolbar()->midiButton.lock());
    step(0.5);
    EXPECT_FALSE(manager.isInMidiAssignmentMode.load());
    EXPECT_EQ(midiImage(), "ButtonMIDIOff");
    EXPECT_FALSE(toolbar()->midiButtonIsPulsing);
    EXPECT_EQ(assign->state(), 0);
    EXPECT_FALSE(launcherShown());

    // The button takes the mode only with a controller to learn from.
    ControllerSimulator controllers(midiService());
    controllers.plug("Pedal Board");
    ASSERT_TRUE(waitUntil([&] { return manager.isListeningToBTLEMidiPort.load(); }, "the controller at the manager"));
    click(*toolbar()->midiButton.lock());
    step(0.5);
    EXPECT_TRUE(manager.isInMidiAssignmentMode.load());
    EXPECT_EQ(midiImage(), "ButtonMIDIOn");
    EXPECT_EQ(assign->state(), 1);

    kit::Menu::performActionOf(*assign);
    step(0.5);
    EXPECT_FALSE(manager.isInMidiAssignmentMode.load());
    EXPECT_EQ(midiImage(), "ButtonMIDIOff");
    EXPECT_FALSE(toolbar()->midiButtonIsPulsing);
    EXPECT_EQ(assign->state(), 0);
    EXPECT_FALSE(launcherShown());
}

}  // namespace
