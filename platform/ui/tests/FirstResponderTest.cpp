#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Button.h"
#include "EventInjector.h"
#include "KitFixture.h"
#include "View.h"
#include "ViewController.h"
#include "Window.h"

namespace kit {
namespace {

class Field : public View {
public:
    using View::View;
    bool accepts = true;
    bool resigns = true;
    bool becomes = true;
    int resignCalls = 0;
    bool acceptsFirstResponder() const override { return accepts; }
    bool becomeFirstResponder() override { return becomes; }
    bool resignFirstResponder() override {
        ++resignCalls;
        return resigns;
    }
};

class CopyingController : public ViewController {
public:
    std::vector<std::string> keys;
    void keyDown(const Event& event) override { keys.push_back(event.characters()); }
};

class FirstResponderTest : public KitFixture {};

TEST_F(FirstResponderTest, makeFirstResponderAnswersAsThePlatformDoes) {
    enum class Expect { current, requested, window };
    struct Case {
        const char* name;
        bool currentResigns;
        bool requestedBecomes;
        bool requestedAccepts;
        bool requestNull;
        bool answer;
        Expect first;
    };
    const Case cases[] = {
        {"current refuses to resign", false, true, true, false, false, Expect::current},
        {"new refuses to become", true, false, true, false, true, Expect::window},
        {"plain view that does not accept", true, true, false, false, true, Expect::requested},
        {"null", true, true, true, true, true, Expect::window},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = make<Window>(Rect{0, 0, 100, 100});
        auto current = make<Field>();
        auto requested = make<Field>();
        window->contentView()->setSubviews({current, requested});
        ASSERT_TRUE(window->makeFirstResponder(current.get()));
        current->resigns = c.currentResigns;
        requested->becomes = c.requestedBecomes;
        requested->accepts = c.requestedAccepts;
        EXPECT_EQ(window->makeFirstResponder(c.requestNull ? nullptr : requested.get()), c.answer);
        const Responder* expected = c.first == Expect::current     ? static_cast<Responder*>(current.get())
                                    : c.first == Expect::requested ? static_cast<Responder*>(requested.get())
                                                                   : static_cast<Responder*>(window.get());
        EXPECT_EQ(window->firstResponder(), expected);
        EXPECT_EQ(current->resignCalls, 1);
    }
}

TEST_F(FirstResponderTest, aCommandKeyReachesThePlainViewsController) {
    auto window = make<Window>(Rect{0, 0, 100, 100});
    auto controller = make<CopyingController>();
    window->setContentViewController(controller);
    auto row = make<View>(Rect{0, 0, 100, 20});
    controller->view()->addSubview(row);
    ASSERT_FALSE(row->acceptsFirstResponder());
    ASSERT_TRUE(window->makeFirstResponder(row.get()));
    EXPECT_EQ(window->firstResponder(), row.get());
    EventInjector(*window).keyDown(8, "c", EventModifierFlags::command);
    EXPECT_EQ(controller->keys, (std::vector<std::string>{"c"}));

    row->removeFromSuperview();  // a first responder that leaves the window hands back to it
    EXPECT_EQ(window->firstResponder(), window.get());
}

TEST_F(FirstResponderTest, keyViewLoopSkipsHiddenViews) {
    auto window = make<Window>(Rect{0, 0, 300, 200});
    auto userName = make<Field>();
    auto password = make<Field>();
    auto hiddenHelp = make<Field>();
    auto button = make<Field>();
    hiddenHelp->setHidden(true);
    window->contentView()->setSubviews({userName, password, hiddenHelp, button});
    userName->setNextKeyView(password);
    password->setNextKeyView(hiddenHelp);
    hiddenHelp->setNextKeyView(button);
    button->setNextKeyView(userName);
    window->makeFirstResponder(userName.get());

    std::vector<const Responder*> visited;
    for (int i = 0; i < 3; ++i) {
        window->selectNextKeyView(nullptr);
        visited.push_back(window->firstResponder());
    }
    EXPECT_EQ(visited, (std::vector<const Responder*>{password.get(), button.get(), userName.get()}));

    // Tab that no view takes does the same; Shift-Tab goes back.
    EventInjector input(*window);
    input.keyDown(48, "\t");
    EXPECT_EQ(window->firstResponder(), password.get());
    input.keyDown(48, "\t", EventModifierFlags::shift);
    EXPECT_EQ(window->firstResponder(), userName.get());
}

TEST_F(FirstResponderTest, aClickMakesAnAcceptingViewFirstResponder) {
    auto window = make<Window>(Rect{0, 0, 300, 200});
    auto field = make<Field>(Rect{10, 10, 100, 20});
    auto label = make<Field>(Rect{10, 50, 100, 20});
    label->accepts = false;
    window->contentView()->setSubviews({field, label});
    EventInjector input(*window);
    input.click({20, 20});
    EXPECT_EQ(window->firstResponder(), field.get());
    input.click({20, 60});
    EXPECT_EQ(window->firstResponder(), field.get());
}

// Without links of their own, Tab visits the window's enabled, shown, uncovered key views as a
// reader meets them: rows from the top (a row's views need not share their top), each from the
// left, round to the first again; Shift-Tab goes back. The focus comes up shown, a click hides it.
TEST_F(FirstResponderTest, tabWithoutLinksFollowsTheRowsOfTheWindow) {
    auto window = make<Window>(Rect{0, 0, 300, 200});
    // Window coordinates run upwards: y 150 is the top row.
    auto topRight = make<Button>("B", ButtonType::momentaryPushIn);
    topRight->setFrame({200, 150, 80, 28});
    auto topLeft = make<Button>("A", ButtonType::switchButton);
    topLeft->setFrame({20, 154, 120, 20});
    auto bottom = make<Button>("C", ButtonType::momentaryPushIn);
    bottom->setFrame({20, 20, 80, 28});
    auto disabled = make<Button>("off", ButtonType::momentaryPushIn);
    disabled->setFrame({20, 100, 80, 28});
    disabled->setEnabled(false);
    auto hidden = make<Button>("hidden", ButtonType::momentaryPushIn);
    hidden->setFrame({120, 100, 80, 28});
    hidden->setHidden(true);
    auto covered = make<Button>("covered", ButtonType::momentaryPushIn);
    covered->setFrame({200, 100, 80, 28});
    auto cover = make<View>(Rect{190, 90, 100, 48});  // drawn after it, over it
    window->contentView()->setSubviews({bottom, disabled, hidden, covered, cover, topRight, topLeft});

    EXPECT_EQ(window->keyViewLoop(), (std::vector<View*>{topLeft.get(), topRight.get(), bottom.get()}));
    EXPECT_FALSE(window->showsKeyboardFocus());
    EventInjector input(*window);
    std::vector<const Responder*> visited;
    for (int i = 0; i < 4; ++i) {
        input.keyDown(48, "\t");
        visited.push_back(window->firstResponder());
    }
    EXPECT_EQ(visited, (std::vector<const Responder*>{topLeft.get(), topRight.get(), bottom.get(), topLeft.get()}));
    EXPECT_TRUE(window->showsKeyboardFocus());
    EXPECT_TRUE(topLeft->showsFocusRing());
    EXPECT_FALSE(topRight->showsFocusRing());
    input.keyDown(48, "\t", EventModifierFlags::shift);
    EXPECT_EQ(window->firstResponder(), bottom.get()) << "Shift-Tab from the first goes round to the last";

    input.click({40, 30});
    EXPECT_EQ(window->firstResponder(), bottom.get());
    EXPECT_FALSE(window->showsKeyboardFocus());
    EXPECT_FALSE(bottom->showsFocusRing()) << "a click moves the focus without showing it";
}

// Return presses the default button ("\r"), Escape the cancel button ("\x1b"); Space presses
// the focused button. A push button reached by Tab takes Return itself (and is drawn as the
// default then); a check box with the focus leaves Return to the default button. A disabled
// default button takes nothing.
TEST_F(FirstResponderTest, returnAndEscapePressTheDefaultAndCancelButtons) {
    auto window = make<Window>(Rect{0, 0, 300, 200});
    std::vector<std::string> pressed;
    struct Recorder : Responder {
        std::vector<std::string>* pressed;
        bool performAction(std::string_view action, Object*) override {
            pressed->push_back(std::string(action));
            return true;
        }
    };
    auto recorder = make<Recorder>();
    recorder->pressed = &pressed;
    const auto button = [&](const char* title, ButtonType type, Rect frame, const char* action) {
        auto made = make<Button>(title, type);
        made->setFrame(frame);
        made->setTarget(recorder);
        made->setAction(action);
        window->contentView()->addSubview(made);
        return made;
    };
    auto box = button("Remember", ButtonType::switchButton, {20, 150, 200, 20}, "box:");
    auto cancel = button("Cancel", ButtonType::momentaryPushIn, {100, 20, 80, 28}, "cancel:");
    auto ok = button("OK", ButtonType::momentaryPushIn, {200, 20, 80, 28}, "ok:");
    ok->setKeyEquivalent("\r");
    cancel->setKeyEquivalent("\x1b");
    EXPECT_EQ(window->defaultButton(), ok.get());
    EXPECT_EQ(window->cancelButton(), cancel.get());
    EXPECT_TRUE(ok->isDefaultNow());

    EventInjector input(*window);
    input.keyDown(36, "\r");
    input.keyDown(53, "\x1b");
    EXPECT_EQ(pressed, (std::vector<std::string>{"ok:", "cancel:"}));

    pressed.clear();
    input.keyDown(48, "\t");  // the check box
    ASSERT_EQ(window->firstResponder(), box.get());
    input.keyDown(49, " ");
    EXPECT_EQ(box->state(), 1);
    input.keyDown(36, "\r");
    EXPECT_TRUE(ok->isDefaultNow());
    input.keyDown(48, "\t");  // Cancel
    ASSERT_EQ(window->firstResponder(), cancel.get());
    EXPECT_TRUE(cancel->isDefaultNow());
    EXPECT_FALSE(ok->isDefaultNow());
    input.keyDown(36, "\r");
    EXPECT_EQ(pressed, (std::vector<std::string>{"box:", "ok:", "cancel:"}));
    // Held down since before (a question shown while the key is held), Return, Enter, Space and
    // Escape repeat: the repeats press neither the focused button nor the default or cancel one.
    input.keyDown(36, "\r", 0, true);
    input.keyDown(76, "\x03", 0, true);
    input.keyDown(49, " ", 0, true);
    input.keyDown(53, "\x1b", 0, true);
    input.keyDown(48, "\t");  // the check box, then OK (the default button) focused
    input.keyDown(49, " ", 0, true);
    input.keyDown(48, "\t");
    input.keyDown(36, "\r", 0, true);
    input.keyDown(49, " ", 0, true);
    EXPECT_EQ(pressed, (std::vector<std::string>{"box:", "ok:", "cancel:"}));
    EXPECT_EQ(box->state(), 1);

    pressed.clear();
    input.click({10, 10});  // the focus stays on Cancel, hidden: Return is the default's again
    ok->setEnabled(false);
    input.keyDown(36, "\r");
    EXPECT_TRUE(pressed.empty());
    EXPECT_EQ(window->defaultButton(), nullptr);
}

// With no view focused (the window first responder) the default button, drawn in the focus
// colour, holds the focus: Space presses it as Return does, and Tab and Shift-Tab move on from
// it. Without a default button Tab starts at the first view and Shift-Tab at the last. A view
// that has the focus keeps Space from the default button. Each row from a fresh window.
TEST_F(FirstResponderTest, theDefaultButtonHoldsTheFocusWhileNoViewHasIt) {
    struct Recorder : Responder {
        std::vector<std::string> pressed;
        bool performAction(std::string_view action, Object*) override {
            pressed.push_back(std::string(action));
            return true;
        }
    };
    enum class Start { nothingFocused, noDefaultButton, fieldFocused };
    struct Row {
        const char* name;
        Start start;
        std::uint16_t key;
        const char* characters;
        ModifierFlags flags;
        const char* focused;  // the title of the button first responder after, "" for the window
        std::vector<std::string> pressed;
        bool repeat = false;  // held down: the key's repeat
    };
    const Row rows[] = {
        {"Space", Start::nothingFocused, 49, " ", 0, "", {"accept:"}},
        {"Return", Start::nothingFocused, 36, "\r", 0, "", {"accept:"}},
        {"Tab", Start::nothingFocused, 48, "\t", 0, "Help", {}},
        {"Shift-Tab", Start::nothingFocused, 48, "\t", EventModifierFlags::shift, "Decline", {}},
        {"Tab without a default button", Start::noDefaultButton, 48, "\t", 0, "Decline", {}},
        {"Shift-Tab without a default button", Start::noDefaultButton, 48, "\t", EventModifierFlags::shift, "Help", {}},
        {"Space in a focused view", Start::fieldFocused, 49, " ", 0, "", {}},
        {"Space held down", Start::nothingFocused, 49, " ", 0, "", {}, true},
        {"Return held down", Start::nothingFocused, 36, "\r", 0, "", {}, true},
        {"Enter held down", Start::nothingFocused, 76, "\x03", 0, "", {}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto window = make<Window>(Rect{0, 0, 400, 100});
        auto recorder = make<Recorder>();
        std::vector<std::shared_ptr<Button>> buttons;
        const char* titles[] = {"Decline", "Accept", "Help"};
        const char* actions[] = {"decline:", "accept:", "help:"};
        for (int i = 0; i < 3; ++i) {
            auto button = make<Button>(titles[i], ButtonType::momentaryPushIn);
            button->setFrame({20.0 + 120 * i, 20, 96, 28});
            button->setTarget(recorder);
            button->setAction(actions[i]);
            window->contentView()->addSubview(button);
            buttons.push_back(button);
        }
        auto field = make<Field>(Rect{20, 60, 200, 24});
        field->accepts = false;  // out of the loop; focused only by the program
        window->contentView()->addSubview(field);
        if (row.start != Start::noDefaultButton) buttons[1]->setKeyEquivalent("\r");
        if (row.start == Start::fieldFocused) {
            ASSERT_TRUE(window->makeFirstResponder(field.get()));
        }
        ASSERT_EQ(buttons[1]->isDefaultNow(), row.start != Start::noDefaultButton);

        EventInjector input(*window);
        input.keyDown(row.key, row.characters, row.flags, row.repeat);
        EXPECT_EQ(recorder->pressed, row.pressed);
        const Responder* expected = window.get();
        for (const auto& button : buttons)
            if (button->title() == row.focused) expected = button.get();
        if (row.start == Start::fieldFocused) expected = field.get();
        EXPECT_EQ(window->firstResponder(), expected);
        if (expected != window.get() && expected != field.get()) {
            const auto* focused = static_cast<const Button*>(expected);
            EXPECT_TRUE(focused->showsFocusRing());
            EXPECT_TRUE(focused->isDefaultNow()) << "Return presses the focused push button";
            if (focused != buttons[1].get()) {
                EXPECT_FALSE(buttons[1]->isDefaultNow()) << "one button shows the focus";
            }
        }
    }
}

}  // namespace
}  // namespace kit
