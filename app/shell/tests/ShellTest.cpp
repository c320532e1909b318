/*
 * Drives the application shell inside the test process: a fixture registers the scenes and
 * installs a shared application with its delegate and main menu, then the tests send keys, clicks
 * and menu actions and check where they land. Outcomes are largely compared as ordered lists of
 * strings, filled by a recording view, by a hook on engine writes and by a replaced backup
 * function on the delegate. Tests that need a window call showMainWindow first, because the window
 * controller and the recording view are null until then.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AboutWindowController.h"
#include "AppDelegate.h"
#include "AppShellScenes.h"
#include "AppSupportScenes.h"
#include "Button.h"
#include "EventInjector.h"
#include "EventRoutingApplication.h"
#include "FieldEditor.h"
#include "FrameStore.h"
#include "MainWindowController.h"
#include "Menu.h"
#include "Pasteboard.h"
#include "MidiControlManager.h"
#include "Nib.h"
#include "PlatformUtils.h"
#include "PreferenceWindowController.h"
#include "ScreenHarness.h"
#include "ScrollerStyle.h"
#include "TextField.h"
#include "UiRegistry.h"
#include "ViewController.h"
#include "Window.h"

namespace {

// The row names and comments in the tests write this modifier as Ctrl.
constexpr kit::ModifierFlags command = kit::EventModifierFlags::command;
constexpr kit::ModifierFlags shift = kit::EventModifierFlags::shift;

// A view that records the actions it performs (only those it is told to take) and the keys that
// reach it.
class RecordingResponder : public kit::View {
public:
    using View::View;
    // Exact action names, trailing colon included, that the view takes; a test changes the list
    // between inputs to decide which shortcuts stop here.
    std::vector<std::string> handles;
    std::vector<std::string> log;
    bool acceptsFirstResponder() const override { return true; }
    // Returning true marks the action as taken. Anything not listed gets the base class's answer,
    // so an untaken shortcut can still arrive as a key: with an empty list, Ctrl+X ends up in the
    // log as "key x" instead of "cut:".
    bool performAction(std::string_view action, kit::Object* sender) override {
        for (const auto& handled : handles) {
            if (action == handled) {
                log.push_back(std::string(action));
                return true;
            }
        }
        return View::performAction(action, sender);
    }
    // An event without characters leaves just the prefix with its trailing space, which is what
    // the row for Ctrl with no characters expects.
    void keyDown(const kit::Event& event) override { log.push_back("key " + event.characters()); }
    void mouseDown(const kit::Event&) override { log.push_back("click"); }
};

// The main window's content: answers "toggleLibrarian:" when told to.
class RecordingContent : public kit::ViewController {
public:
    // When false, the action falls through to the base class and the count stays where it was.
    bool answersLibrarian = true;
    int librarianToggles = 0;
    bool performAction(std::string_view action, kit::Object* sender) override {
        if (answersLibrarian && action == "toggleLibrarian:") {
            ++librarianToggles;
            return true;
        }
        return ViewController::performAction(action, sender);
    }
};

class ShellTest : public ScreenHarness {
protected:
    // The scenes are registered ahead of the nib load and of any window controller, and the
    // application is made the shared one before the delegate is built.
    ShellTest() {
        appsupport::registerScenes(kit::UiRegistry::shared());
        appshell::registerScenes(kit::UiRegistry::shared());
        application = kit::make<EventRoutingApplication>();
        kit::Application::setShared(application);
        delegate = kit::make<AppDelegate>();
        // Logs first and then performs the actual backup, so a test can check the backup's place
        // among the engine writes and also its effect on disk.
        delegate->backUpMidiAssignments = [this] {
            log.push_back("backUpAssignmentsToDisk");
            midiManager().backUpAssignmentsToDisk();
        };
        application->setDelegate(delegate);
        const auto menu = kit::Nib::loadTopLevelObjects("MainMenu", nullptr);
        // The cast gives null if the first top-level object is not a menu, so the tests that walk
        // the menu assert it before using it.
        application->setMainMenu(std::dynamic_pointer_cast<kit::Menu>(menu->front()));
        // Turns each engine write into one line: operation, group, parameter, value and an
        // optional onDevice mark. Strings are quoted so that an empty one still shows as "",
        // numbers are written as integers, and a value that is neither shows as ?. Setting
        // currentDeviceIndex in systemState to -1 gives "setIntegerValue systemState
        // currentDeviceIndex -1".
        bridge().setWriteHook([this](const FakeEngineBridge::Call& call) {
            std::string value = "?";
            if (const auto text = call.value.stringValue()) {
                value = "\"" + *text + "\"";
            } else if (call.value.isNumber()) {
                value = std::to_string(call.value.integerValue());
            }
            log.push_back(call.operation + " " + call.groupID + " " + call.paramID + " " + value +
                          (call.onDevice ? " onDevice" : ""));
        });
    }
    // The hook captures this fixture and appends to its log, so it is taken off before the members
    // are destroyed.
    ~ShellTest() override { bridge().setWriteHook({}); }

    // Each call replaces the controller and the recording view with new ones, so pointers taken
    // from an earlier window must not be reused. A failed assertion in here leaves only this
    // helper; the calling test carries on.
    void showMainWindow(std::shared_ptr<kit::ViewController> content = nullptr) {
        mainWindowController = kit::make<MainWindowController>();
        kit::Window* main = mainWindowController->window();
        ASSERT_TRUE(main);
        // The content controller goes in before contentView() is read below, so the recording view
        // joins the content that will be shown.
        if (content) main->setContentViewController(content);
        // Covers x 10 to 110 and y 10 to 40, so the tests' clicks at (20, 20) hit it, while the
        // text fields they add at y 60 stay clear of it.
        responder = kit::make<RecordingResponder>(kit::Rect{10, 10, 100, 30});
        main->contentView()->addSubview(responder);
        mainWindowController->showWindow(nullptr);
        main->makeFirstResponder(responder.get());
        pump();
    }

    // Engine writes and the backup share this list in the order they happen; it is separate from
    // the responder's own log.
    std::vector<std::string> log;
    std::shared_ptr<EventRoutingApplication> application;
    std::shared_ptr<AppDelegate> delegate;
    std::shared_ptr<MainWindowController> mainWindowController;
    std::shared_ptr<RecordingResponder> responder;
};

TEST_F(ShellTest, EditingShortcutsGoToTheFirstResponderFirst) {
    struct Row {
        std::string name;
        std::vector<std::string> handles;
        std::function<void(kit::EventInjector&)> input;
        std::vector<std::string> log;
    };
    const auto key = [](std::string characters, kit::ModifierFlags flags) {
        return [characters, flags](kit::EventInjector& in) {
            // An empty string has no character to look a key code up from, so code 0 is sent with
            // it.
            in.keyDown(characters.empty() ? 0 : kit::EventInjector::keyCodeOf(characters[0]), characters, flags);
        };
    };
    // The copy row accepts cut: as well, which shows that the key picks the action and not the
    // order of the list. With Shift the character arrives as a capital Z and still has to give
    // undo:.
    const std::vector<Row> rows = {
        {"Ctrl+X taken", {"cut:"}, key("x", command), {"cut:"}},
        {"Ctrl+X that nobody takes goes on", {}, key("x", command), {"key x"}},
        {"Ctrl+C", {"copy:", "cut:"}, key("c", command), {"copy:"}},
        {"Ctrl+V", {"paste:"}, key("v", command), {"paste:"}},
        {"Ctrl+A", {"selectAll:"}, key("a", command), {"selectAll:"}},
        {"Ctrl+Shift+Z is undo", {"undo:"}, key("Z", command | shift), {"undo:"}},
        {"a without Ctrl", {"selectAll:"}, key("a", 0), {"key a"}},
        {"Ctrl with no characters", {"cut:"}, key("", command), {"key "}},
        {"Ctrl+B", {"cut:"}, key("b", command), {"key b"}},
        {"a click", {"cut:"}, [](kit::EventInjector& in) { in.click({20, 20}); }, {"click"}},
    };
    showMainWindow();
    kit::EventInjector input(*mainWindowController->window());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        responder->handles = row.handles;
        responder->log.clear();
        // Focus is set again for each row, so that one row's input cannot decide where the next
        // row's goes.
        mainWindowController->window()->makeFirstResponder(responder.get());
        row.input(input);
        pump();
        EXPECT_EQ(responder->log, row.log);
    }

    // A field being edited: the field editor selects all.
    auto field = kit::make<kit::TextField>("preset name");
    field->setFrame({10, 60, 200, 22});
    mainWindowController->window()->contentView()->addSubview(field);
    mainWindowController->window()->makeFirstResponder(field.get());
    kit::FieldEditor* editor = mainWindowController->window()->fieldEditor();
    ASSERT_TRUE(editor->isEditing());
    // Starts from an empty selection at position 3, so the range from 0 over 11 characters can
    // only come from the shortcut. The unchanged text afterwards shows that the a was not typed
    // into the field.
    editor->setSelectedRange(3, 0);
    input.keyDown(kit::EventInjector::keyCodeOf('a'), "a", command);
    EXPECT_EQ(editor->selectionStart(), 0u);
    EXPECT_EQ(editor->selectionLength(), std::string("preset name").size());
    EXPECT_EQ(field->stringValue(), "preset name");
}

// The Edit menu's items are enabled only where a responder acts on them: the field editor of a
// field being edited. After a click on a view that is no text field (a knob's drag), Undo and the
// rest are disabled; in a field each item follows what it would act on (Undo a change made,
// Paste the text the cut put on the pasteboard).
TEST_F(ShellTest, EditingItemsAreEnabledOnlyWhereTheyAct) {
    // The pasteboard is shared, and text left on it by earlier work would turn the Paste digit to
    // 1 in the states below.
    kit::Pasteboard::general().clearContents();
    showMainWindow();
    kit::Window& window = *mainWindowController->window();
    kit::EventInjector input(window);
    const kit::Menu* menu = application->mainMenu();
    ASSERT_TRUE(menu);
    // Builds one digit per item of the Edit menu, asking each item afresh on every call: "01101"
    // means Cut, Copy and Select All are enabled. Without an Edit menu the result is empty and
    // matches no expected state.
    const auto states = [&] {
        std::string enabled;
        for (const auto& holder : menu->items())
            if (holder->submenu() && holder->submenu()->title() == "Edit")
                for (const auto& item : holder->submenu()->items())
                    if (!item->isSeparatorItem()) enabled += item->isEnabled() ? '1' : '0';
        return enabled;  // Undo, Cut, Copy, Paste, Select All
    };
    EXPECT_EQ(states(), "00000") << "nothing is edited at the start";
    input.click({20, 20});
    EXPECT_EQ(states(), "00000");
    // Ctrl+Z with nothing to undo goes on as a key to the view.
    responder->log.clear();
    input.keyDown(kit::EventInjector::keyCodeOf('z'), "z", command);
    EXPECT_EQ(responder->log, (std::vector<std::string>{"key z"}));

    auto field = kit::make<kit::TextField>("preset name");
    field->setFrame({10, 60, 200, 22});
    window.contentView()->addSubview(field);
    // The field spans x 10 to 210 and y 60 to 82, so this click lands inside it at mid-height.
    input.click({100, 71});
    kit::FieldEditor* editor = window.fieldEditor();
    ASSERT_TRUE(editor->isEditing());
    EXPECT_EQ(states(), "01101") << "the click selects the field's text; nothing to undo or paste yet";
    input.keyDown(kit::EventInjector::keyCodeOf('x'), "x", command);
    EXPECT_EQ(field->stringValue(), "");
    EXPECT_EQ(states(), "10010") << "no selection, no text";
    input.type("Lead");
    // The typed text gives Select All something to act on, but nothing is selected, so Cut and
    // Copy stay off.
    EXPECT_EQ(states(), "10011");
    // A label that can be selected but not edited offers only what reads it.
    field->setEditable(false);
    input.keyDown(kit::EventInjector::keyCodeOf('a'), "a", command);
    // Undo and Paste go off although a change was made and the pasteboard still holds the cut
    // text: the field no longer takes edits.
    EXPECT_EQ(states(), "00101");
    window.makeFirstResponder(responder.get());
    input.click({20, 20});
    EXPECT_EQ(states(), "00000");
}

TEST_F(ShellTest, QuitLeavesTheDeviceTearsTheEngineDownAndWritesTheAssignments) {
    // The order matters: the device index is reset before the engine is torn down, and the
    // assignments are backed up last.
    const std::vector<std::string> withBridge = {
        "setIntegerValue systemState currentDeviceIndex -1",
        "setStringValue systemState tearDownEngine \"\"",
        "backUpAssignmentsToDisk",
    };
    struct Row {
        std::string name;
        bool bridgeAttached;
        std::function<void()> quit;
        std::vector<std::string> log;
    };
    // The lambdas read mainWindowController when they run, so each one acts on the window its own
    // row has just shown.
    const std::vector<Row> rows = {
        {"the Quit item", true, [this] { application->sendAction("terminate:", nullptr, nullptr); },
         withBridge},
        {"Ctrl+Q", true,
         [this] {
             kit::EventInjector(*mainWindowController->window()).keyDown(kit::EventInjector::keyCodeOf('q'), "q", command);
         },
         withBridge},
        {"closing the main window with the About window open", true,
         [this] {
             application->sendAction("about:", nullptr, nullptr);
             ASSERT_TRUE(delegate->aboutWindowController->window()->isVisible());
             mainWindowController->window()->closeButton()->performClick();
         },
         withBridge},
        {"without a bridge", false, [this] { application->terminate(nullptr); },
         {"backUpAssignmentsToDisk"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The bridge is not attached again within the loop, so a row without it has to come after
        // the rows that expect engine writes.
        if (!row.bridgeAttached) bridge().detach();
        // A file of an earlier run that no quit before an assignment file was chosen may touch.
        const std::filesystem::path folder = midiManager().midiAssignmentFilesDirectory();
        std::filesystem::create_directories(folder);
        ASSERT_FALSE(folder.empty());
        {
            std::ofstream earlier(folder / "MIDIAssignments.json");
            earlier << "{\"earlier\": 1}";
        }
        ASSERT_TRUE(std::filesystem::is_regular_file(folder / "MIDIAssignments.json"));
        // Cleared before the window is shown, so the exact comparison below also fails if merely
        // showing the window writes to the engine.
        log.clear();
        showMainWindow();
        row.quit();
        pump();
        EXPECT_EQ(log, row.log);
        // Closing the main window closed the About window too.
        EXPECT_FALSE(delegate->aboutWindowController->isWindowLoaded() &&
                     delegate->aboutWindowController->window()->isVisible());
        // Hides this row's window whatever the quit did with it, before the next row makes
        // another.
        mainWindowController->window()->orderOut();
        // The log shows that the backup was called, yet the file has to keep its earlier content
        // byte for byte.
        std::ifstream kept(folder / "MIDIAssignments.json");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "{\"earlier\": 1}");
    }
}

TEST_F(ShellTest, MenuActionsReachTheDelegate) {
    auto content = kit::make<RecordingContent>();
    showMainWindow(content);
    kit::EventInjector input(*mainWindowController->window());

    // Preferences before the screens are built: nothing; afterwards the window comes front, key.
    input.keyDown(kit::EventInjector::keyCodeOf(','), ",", command);
    // Only the main window exists: the shortcut has no preference controller to show yet.
    EXPECT_EQ(kit::Application::windows().size(), 1u);
    delegate->preferenceWindowController = kit::make<PreferenceWindowController>();
    input.keyDown(kit::EventInjector::keyCodeOf(','), ",", command);
    kit::Window* preferences = delegate->preferenceWindowController->window();
    ASSERT_TRUE(preferences);
    EXPECT_TRUE(preferences->isVisible());
    EXPECT_TRUE(preferences->isKeyWindow());

    EXPECT_TRUE(application->sendAction("about:", nullptr, nullptr));
    EXPECT_TRUE(delegate->aboutWindowController->window()->isVisible());

    const std::size_t windows = kit::Application::windows().size();
    // The action counts as handled, yet it opens no window and, as the empty log shows, writes
    // nothing to the engine.
    EXPECT_TRUE(application->sendAction("firmwareUpdate:", nullptr, nullptr));
    EXPECT_EQ(kit::Application::windows().size(), windows);
    EXPECT_TRUE(log.empty());

    // The injector is bound to the main window, so the shortcut goes there and reaches the content
    // controller even though Preferences became key above.
    input.keyDown(kit::EventInjector::keyCodeOf('l'), "l", command);
    EXPECT_EQ(content->librarianToggles, 1);
    content->answersLibrarian = false;
    input.keyDown(kit::EventInjector::keyCodeOf('l'), "l", command);
    EXPECT_EQ(content->librarianToggles, 1);

    const kit::Menu* menu = application->mainMenu();
    ASSERT_TRUE(menu);
    std::vector<std::string> actions;
    for (const auto& holder : menu->items())
        for (const auto& item : holder->submenu()->items())
            if (!item->isSeparatorItem()) actions.push_back(item->action());
    // Order and spelling are compared exactly, and the last two names carry no trailing colon.
    // firmwareUpdate: is absent although sending it above succeeds, so it is reachable only by
    // sending the action, not from this menu.
    EXPECT_EQ(actions, (std::vector<std::string>{"about:", "preference:", "terminate:", "undo:", "cut:", "copy:",
                                                 "paste:", "selectAll:", "toggleLibrarian:",
                                                 "midiAssignModeMenuItemClicked", "bTLEMIDIDeviceMenuItemClicked"}));
}

TEST_F(ShellTest, LaunchMakesTheSupportFolderQuietly) {
    const std::filesystem::path folder = AppDelegate::applicationDocumentsDirectory() / "Qor Dozore";
    EXPECT_EQ(AppDelegate::applicationDocumentsDirectory().filename(), "Corvalt");
    // Capturing starts before the first launch, so the check for silence at the end covers the
    // three launches together.
    captureStandardOutput();
    delegate->applicationDidFinishLaunching(*application);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_FALSE(installOverlayScrollerStyle());  // installed already, once per process
    delegate->applicationDidFinishLaunching(*application);
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    // remove deletes a directory only when it is empty and throws otherwise, so this also requires
    // that the launches put nothing into the folder.
    std::filesystem::remove(folder);
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // next launch, which must neither replace it nor print anything.
    std::ofstream(folder) << "in the way";
    delegate->applicationDidFinishLaunching(*application);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder));
    EXPECT_EQ(capturedStandardOutput(), "");
    EXPECT_TRUE(debugLines().empty());
}

TEST_F(ShellTest, MainWindowKeepsItsPlaceButNotItsSize) {
    struct Row {
        std::string name;
        std::optional<std::string> saved;
        kit::Point origin;
    };
    // Saved text reads x, y, width, height, with y counted up from the bottom. Centring the 1000
    // by 548 window on 1920 by 1080 gives (1920 - 1000) / 2 = 460 and (1080 - 548) / 2 = 266. A
    // place partly off the screen is clamped: x 1500 becomes 1920 - 1000 = 920, and y 900 becomes
    // 1080 - 548 = 532. A place wholly off the screen is centred instead.
    const std::vector<Row> rows = {
        {"nothing saved: centred", std::nullopt, {460, 266}},
        {"a saved place", "100 200 500 400", {100, 200}},
        {"a place on a display that is gone: centred", "5000 3000 500 400", {460, 266}},
        {"a place half off the right edge: moved left onto the screen", "1500 200 1000 548", {920, 200}},
        {"a place half below the bottom edge: moved up onto the screen", "100 -300 1000 548", {100, 0}},
        {"a place half off the left and top edges: moved onto the screen", "-400 900 1000 548", {0, 1080 - 548}},
        {"a saved place that cannot be read: centred", "100 two 500 400", {460, 266}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new store for each row, set before the window is made; otherwise the position written
        // near the end of the previous row would be restored here.
        kit::FrameStore::setShared(std::make_shared<kit::MemoryFrameStore>());
        if (row.saved) kit::FrameStore::shared().write("NSWindow Frame Main Application Window", *row.saved);
        showMainWindow();
        kit::Window* main = mainWindowController->window();
        // The size is the same for every row, so a saved 500 by 400 contributes only its origin.
        EXPECT_EQ(main->frame(), (kit::Rect{row.origin.x, row.origin.y, 1000, 548}));
        EXPECT_FALSE(main->isResizable());
        EXPECT_EQ(main->frameAutosaveName(), "Main Application Window");
        EXPECT_EQ(mainWindowController->windowFrameAutosaveName(), "Main Application Window");
        // A move has to reach the store at once, together with the window's actual size and not
        // the one saved earlier.
        main->setFrameOrigin({50, 60});
        EXPECT_EQ(kit::FrameStore::shared().read("NSWindow Frame Main Application Window"), "50 60 1000 548");
        EXPECT_EQ(main->backgroundColor(), kit::Color::rgb255(47, 34, 25));
        EXPECT_TRUE(main->titlebarAppearsTransparent());
        EXPECT_EQ(main->appearanceName(), "NSAppearanceNameVibrantDark");
        EXPECT_TRUE(main->acceptsMouseMovedEvents());
        main->orderOut();
    }
}

}  // namespace
