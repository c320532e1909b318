/*
 * Follows a key press along its route: local event monitors first, then the key equivalents of the
 * main menu, and last the first responder's keyDown. The fixture puts a recording view into a key
 * window, so a press shows up either among its performed actions or among its keys. Menus are
 * installed through the shared Application, and EventInjector supplies the presses. The last test
 * turns to the window's close button, first with its built-in behaviour and then with a replaced
 * target and action.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application.h"
#include "Button.h"
#include "EventInjector.h"
#include "KitFixture.h"
#include "Menu.h"
#include "View.h"
#include "Window.h"

namespace kit {
namespace {

constexpr auto command = EventModifierFlags::command;
constexpr auto shift = EventModifierFlags::shift;
constexpr auto option = EventModifierFlags::option;

class Editor : public View {
public:
    std::vector<std::string> performed;
    std::vector<std::string> keys;
    bool acceptsFirstResponder() const override { return true; }
    // Refusing cut: leaves it unrecorded, so the test can watch Command+X come back to keyDown as
    // "x".
    bool performAction(std::string_view action, Object*) override {
        if (action == "cut:") {
            return false;  // nobody takes it
        }
        performed.emplace_back(action);
        return true;
    }
    void keyDown(const Event& event) override { keys.push_back(event.characters()); }
};

// Sits outside the window's views and accepts whatever action it is sent, so an entry here means
// the sender was pointed at it explicitly.
class Target : public Responder {
public:
    std::vector<std::string> performed;
    bool performAction(std::string_view action, Object*) override {
        performed.emplace_back(action);
        return true;
    }
};

class MainMenuTest : public KitFixture {
protected:
    // The members below are initialised before this body runs, so both exist here. The editor has
    // to be first responder, because untargeted actions and unclaimed keys are expected to end up
    // there.
    MainMenuTest() {
        window->contentView()->addSubview(editor);
        window->makeKeyAndOrderFront();
        window->makeFirstResponder(editor.get());
    }
    std::shared_ptr<Window> window = make<Window>(Rect{0, 0, 200, 100});
    std::shared_ptr<Editor> editor = make<Editor>();
};

TEST_F(MainMenuTest, keyEquivalentsOfTheMainMenuFireAndOthersFallThrough) {
    auto fileMenu = make<Menu>("File");
    fileMenu->addItem("Save", "savePreset:", "s");
    // The capital letter implies Shift: this item is expected for "S" with Command+Shift, while
    // "s" with Command alone picks Save.
    fileMenu->addItem("Save As...", "savePresetAs:", "S");
    // The modifiers have to match in full, so Command+E without Option falls through to the view.
    fileMenu->addItem("Export", "export:", "e")->setKeyEquivalentModifierMask(command | option);
    fileMenu->addItem("Hidden", "hidden:", "h")->setHidden(true);
    fileMenu->addItem("Disabled", "disabled:", "d")->setEnabled(false);
    fileMenu->addItem("Cut", "cut:", "x");
    auto targeted = fileMenu->addItem("About", "about:", "i");
    auto target = make<Target>();
    targeted->setTarget(target);
    auto bar = make<Menu>();
    bar->addItem("File", "")->setSubmenu(fileMenu);
    Application::shared().setMainMenu(bar);

    // A context menu's key equivalents are only shown.
    auto context = make<Menu>();
    // This menu is not attached to the bar, so Command+L has to arrive at the editor as an
    // ordinary key.
    context->addItem("Load", "loadPreset:", "l");

    struct Case {
        const char* name;
        std::uint16_t keyCode;
        const char* characters;
        ModifierFlags flags;
        const char* action;  // empty: the key reaches the view
    };
    const Case cases[] = {
        {"Command+S", 1, "s", command, "savePreset:"},
        {"Command+Shift+S", 1, "S", command | shift, "savePresetAs:"},
        {"Command+Option+E", 14, "e", command | option, "export:"},
        {"Command+E without Option", 14, "e", command, ""},
        {"plain s", 1, "s", 0, ""},
        {"a hidden item", 4, "h", command, ""},
        {"a disabled item", 2, "d", command, ""},
        {"an action nobody performs", 7, "x", command, ""},
        {"a context menu's key", 37, "l", command, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One editor serves the whole table, so the previous press must be wiped before the exact
        // comparisons below.
        editor->performed.clear();
        editor->keys.clear();
        EventInjector(*window).keyDown(c.keyCode, c.characters, c.flags);
        // A press lands in one list and leaves the other empty: Command+S gives performed
        // {"savePreset:"} and no keys, Command+E gives no action and keys {"e"}.
        if (*c.action != '\0') {
            EXPECT_EQ(editor->performed, (std::vector<std::string>{c.action}));
            EXPECT_TRUE(editor->keys.empty());
        } else {
            EXPECT_TRUE(editor->performed.empty());
            EXPECT_EQ(editor->keys, (std::vector<std::string>{c.characters}));
        }
    }
    // This item has its own target, so the action must bypass the first responder. The last table
    // case left the editor's action list empty, which the final check relies on.
    EventInjector(*window).keyDown(34, "i", command);
    EXPECT_EQ(target->performed, (std::vector<std::string>{"about:"}));
    EXPECT_TRUE(editor->performed.empty());
}

TEST_F(MainMenuTest, aMonitorSeesTheKeyBeforeTheMainMenu) {
    auto bar = make<Menu>();
    bar->addItem("Save", "savePreset:", "s");
    Application::shared().setMainMenu(bar);
    // Returning null swallows the event before the menu gets it. The token is needed to take the
    // monitor off again.
    const auto token = Application::shared().addLocalMonitor(eventMaskOf(EventType::keyDown),
                                                             [](const Event&) -> const Event* { return nullptr; });
    EventInjector(*window).keyDown(1, "s", command);
    EXPECT_TRUE(editor->performed.empty());
    Application::shared().removeMonitor(token);
    EventInjector(*window).keyDown(1, "s", command);
    EXPECT_EQ(editor->performed, (std::vector<std::string>{"savePreset:"}));
}

class ClosingDelegate : public WindowDelegate {
public:
    int closes = 0;
    void windowWillClose(Window&) override { ++closes; }
};

TEST_F(MainMenuTest, theCloseButtonClosesTheWindowUntilItsActionIsTakenOver) {
    auto delegate = std::make_shared<ClosingDelegate>();
    window->setDelegate(delegate);
    Button* close = window->closeButton();
    ASSERT_NE(close, nullptr);
    close->performClick();
    EXPECT_EQ(delegate->closes, 1);
    EXPECT_FALSE(window->isVisible());

    // A controller that takes the close box over decides itself.
    window->makeKeyAndOrderFront();
    // The first click hid the window, so it had to be shown again for the visibility check below
    // to mean anything.
    auto controller = make<Target>();
    close->setTarget(controller);
    close->setAction("windowClosing:");
    window->closeButton()->performClick();
    EXPECT_EQ(controller->performed, (std::vector<std::string>{"windowClosing:"}));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(delegate->closes, 1);

    // A style mask of 0 yields a window without a close button, so callers must expect null here.
    auto borderless = make<Window>(Rect{0, 0, 10, 10}, 0u);
    EXPECT_EQ(borderless->closeButton(), nullptr);
}

}  // namespace
}  // namespace kit
