#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "AcceptanceViewController.h"
#include "AppHarness.h"
#include "Application.h"
#include "Button.h"
#include "UserDefaults.h"
#include "CloudAccountController.h"
#include "DemoCloud.h"
#include "Event.h"
#include "FieldEditor.h"
#include "InternetAccessChecker.h"
#include "LibrarianTabView.h"
#include "LibrarianViewController.h"
#include "MainContainerViewController.h"
#include "Panel.h"
#include "Popover.h"
#include "QorPresetSelectorViewController.h"
#include "QorToolBarViewController.h"
#include "TextField.h"
#include "Window.h"

// The keyboard as a user meets it in the whole application (see AppHarness): shortcuts, text
// fields and the small windows. One start per test.

namespace {

constexpr kit::ModifierFlags kCommand = kit::EventModifierFlags::command;
constexpr kit::ModifierFlags kShift = kit::EventModifierFlags::shift;
constexpr std::uint16_t kCommandKey = 55;
constexpr std::uint16_t kShiftKey = 56;
constexpr std::uint16_t kSKey = 1;
constexpr std::uint16_t kEscape = 53;
constexpr std::uint16_t kHome = 115;
constexpr std::uint16_t kEnd = 119;
constexpr std::uint16_t kCommaKey = 43;
constexpr std::uint16_t kTab = 48;
constexpr std::uint16_t kReturn = 36;
constexpr std::uint16_t kSpace = 49;
// What Home and End carry as characters (the function keys' private-use code points).
const std::string kHomeCharacters = "\xEF\x9C\xA9";
const std::string kEndCharacters = "\xEF\x9C\xAB";

class KeyboardRoads : public AppHarness {
protected:
    void startFilled() {
        start();
        ASSERT_TRUE(waitForFilledEditor());
    }
    // The toolbar's preset name field, clicked: its editing session runs with the text selected.
    std::shared_ptr<kit::TextField> editName() {
        auto field = toolbar()->presetNameTextField.lock();
        if (!field) return nullptr;
        click(*field);
        pump();
        return field;
    }
    std::string edited() { return window().fieldEditor()->string(); }
};

// Ctrl+S opens the save panel; the user leaves it with Escape, and the panel took the release of
// Ctrl and S, so the program never heard Ctrl go up. The letters typed next are text: neither "o"
// (Load Tone) nor "p" (the factory presets) acts as a shortcut, and they reach the field.
TEST_F(KeyboardRoads, lettersTypedAfterAPanelTookTheReleaseOfCtrlAreText) {
    startFilled();
    kit::EventInjector input = injector();
    input.flagsChanged(kCommandKey, kCommand);
    auto& panel = expectPanel(kit::PanelKind::save).cancel();
    input.keyDown(kSKey, "s", kCommand);
    pump();
    ASSERT_TRUE(panel.matched());
    verifyExpectations();

    const auto field = editName();
    ASSERT_TRUE(field);
    input.type("pop");
    pump();
    // Any panel or popover opened by a letter would have failed the test as unexpected.
    EXPECT_EQ(edited(), "pop");
    EXPECT_TRUE(kit::Popover::shownPopovers().empty());

    // Ctrl pressed anew still makes shortcuts.
    input.flagsChanged(kCommandKey, kCommand);
    auto& again = expectPanel(kit::PanelKind::save).cancel();
    input.keyDown(kSKey, "s", kCommand);
    input.keyUp(kSKey, "s", kCommand);
    input.flagsChanged(kCommandKey, 0);
    pump();
    EXPECT_TRUE(again.matched());
}

// Home and End move the caret in a text field (they typed a box character before); with Shift
// they select to the start or the end.
TEST_F(KeyboardRoads, homeAndEndMoveTheCaretInATextField) {
    startFilled();
    const auto field = editName();
    ASSERT_TRUE(field);
    kit::EventInjector input = injector();
    input.type("bc");
    const std::string typed = edited();  // the name, with "bc" at the caret's place
    ASSERT_EQ(typed.substr(typed.size() - 2), "bc");
    input.keyDown(kHome, kHomeCharacters);
    input.type("a");
    input.keyDown(kEnd, kEndCharacters);
    input.type("d");
    pump();
    EXPECT_EQ(edited(), "a" + typed + "d");

    input.flagsChanged(kShiftKey, kShift);
    input.keyDown(kHome, kHomeCharacters, kShift);
    input.flagsChanged(kShiftKey, 0);
    input.type("z");
    pump();
    EXPECT_EQ(edited(), "z");
}

// Preferences and About, opened from the application menu, close with Escape; the main window
// stays.
TEST_F(KeyboardRoads, escapeClosesPreferencesAndAbout) {
    startFilled();
    const auto shownWindow = [](const std::string& title) -> kit::Window* {
        for (kit::Window* each : kit::Application::windows())
            if (each->title() == title && each->isVisible()) return each;
        return nullptr;
    };
    struct Row {
        const char* title;
        std::function<void()> open;
    };
    const Row rows[] = {
        {"Preferences", [&] {
             kit::EventInjector input = injector();
             input.flagsChanged(kCommandKey, kCommand);
             input.keyDown(kCommaKey, ",", kCommand);
             input.flagsChanged(kCommandKey, 0);
         }},
        {"About Qor Dozore", [&] { kit::Application::shared().sendAction("about:", nullptr, nullptr); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        row.open();
        ASSERT_TRUE(waitUntil([&] { return shownWindow(row.title) != nullptr; }, "the window shown"));
        kit::Window* small = shownWindow(row.title);
        kit::EventInjector(*small).keyDown(kEscape, "\x1B");
        kit::EventInjector(*small).keyUp(kEscape, "\x1B");
        EXPECT_TRUE(waitUntil([&] { return shownWindow(row.title) == nullptr; }, "the window closed"));
        EXPECT_TRUE(window().isVisible());
    }
}

// A refused login on the demonstration cloud: the alert gives the service's reason, and the form
// comes back whole (no "logging in" view left over it) and takes the next attempt from the keyboard.
TEST_F(KeyboardRoads, aRefusedLoginSaysWhyAndTheFormTakesTheNextAttempt) {
    if (!RouteTableProbe().internetReachable()) GTEST_SKIP() << "this machine has no default route";
    const auto cloud = DemoCloud::forApplication();
    startFilled();
    container().setLibrarianVisible(true);
    step(6.0);  // the reachability watch's first word
    auto* panel = dynamic_cast<LibrarianViewController*>(container().librarianViewController().get());
    ASSERT_NE(panel, nullptr);
    const auto tabs = std::dynamic_pointer_cast<LibrarianTabView>(panel->tabView);
    ASSERT_NE(tabs, nullptr);
    click(*tabs->myTonesButton);
    std::shared_ptr<CloudAccountController> account;
    const auto formShown = [&] {
        account = std::dynamic_pointer_cast<CloudAccountController>(panel->cloudAccountController);
        return account && account->loginContainerView && !account->loginContainerView->isHiddenOrHasHiddenAncestor() &&
               account->autoLoginContainerView->isHidden() && container().staticBlastShield->isHidden();
    };
    ASSERT_TRUE(waitUntil(formShown, "the login view"));

    kit::EventInjector input = injector();
    auto& refused = expectAlert("Login Failed");
    input.type(DemoCloud::userName);
    input.keyDown(kTab, "\t");
    input.type("not-the-password");
    input.keyDown(kReturn, "\r");
    ASSERT_TRUE(waitUntil([&] { return refused.matched() && formShown(); }, "the refusal and the form back"));
    EXPECT_EQ(refused.shown().informativeText, "Invalid user name or password.");
    EXPECT_EQ(account->currentMode, CloudAccountController::CloudAccountControllerMode::login);
    screenshot("login-refused");

    // The form answers the keyboard again: the name is still there, the password typed anew.
    EXPECT_EQ(account->loginUserName->stringValue(), DemoCloud::userName);
    click(*account->loginPassword);
    input.type(DemoCloud::password);
    input.keyDown(kReturn, "\r");
    EXPECT_TRUE(waitUntil(
        [&] { return panel->userNameLabel->stringValue() == DemoCloud::userName && container().staticBlastShield->isHidden(); },
        "the user logged in"));
}


// The licence agreement on a first start, from the keyboard alone: Return presses Accept (the
// default button, drawn so), Tab walks Decline then Accept with the focus shown on the one it
// reached, and Space or Return presses that one. Each way is a fresh first start.
class AgreementByKeyboard : public KeyboardRoads {
protected:
    // A first start; with `tabsFirst` Tab goes to Decline, Shift-Tab round to Accept and Tab back
    // to Decline before `press`, which must accept.
    void acceptWith(bool tabsFirst, const std::function<void(kit::EventInjector&)>& press) {
        Options options;
        options.agreementAccepted = false;
        start(options);
        step(0.5);
        const auto agreement = container().w40TEulaViewController();
        ASSERT_NE(agreement, nullptr);
        const auto accept = agreement->acceptButton.lock();
        const auto decline = agreement->declineButton.lock();
        EXPECT_TRUE(accept->isDefaultNow());
        EXPECT_FALSE(accept->showsFocusRing());

        kit::EventInjector input = injector();
        if (tabsFirst) {
            // The first Tab reaches Decline, the left one of the row, and shows the focus there;
            // Return would now press Decline, so the default edge leaves Accept.
            input.keyDown(kTab, "\t");
            pump();
            EXPECT_EQ(window().firstResponder(), decline.get());
            EXPECT_TRUE(decline->showsFocusRing());
            EXPECT_TRUE(decline->isDefaultNow());
            EXPECT_FALSE(accept->isDefaultNow());
            screenshot("agreement-focus-on-decline");
            input.flagsChanged(kShiftKey, kShift);
            input.keyDown(kTab, "\t", kShift);
            input.flagsChanged(kShiftKey, 0);
            pump();
            EXPECT_EQ(window().firstResponder(), accept.get()) << "Shift-Tab from the first wraps to the last";
            input.keyDown(kTab, "\t");
            pump();
            ASSERT_EQ(window().firstResponder(), decline.get()) << "Tab from the last wraps to the first";
        }
        press(input);
        ASSERT_TRUE(waitForFilledEditor());
        EXPECT_TRUE(UserDefaults::standard().boolForKey("EulaAccepted"));
    }
};

TEST_F(AgreementByKeyboard, returnPressesAccept) {
    acceptWith(false, [](kit::EventInjector& input) { input.keyDown(kReturn, "\r"); });
}

TEST_F(AgreementByKeyboard, tabThenSpacePressesAccept) {
    acceptWith(true, [](kit::EventInjector& input) {
        input.keyDown(kTab, "\t");
        input.keyDown(kSpace, " ");
    });
}

TEST_F(AgreementByKeyboard, returnPressesTheFocusedButton) {
    acceptWith(true, [](kit::EventInjector& input) {
        input.flagsChanged(kShiftKey, kShift);
        input.keyDown(kTab, "\t", kShift);
        input.flagsChanged(kShiftKey, 0);
        input.keyDown(kReturn, "\r");
    });
}

// Accept shows the focus from the start, so it takes Space at once.
TEST_F(AgreementByKeyboard, spacePressesAcceptAtOnce) {
    acceptWith(false, [](kit::EventInjector& input) { input.keyDown(kSpace, " "); });
}

// Space or Return held down as the agreement comes (held since before the start): the key's
// repeats accept nothing, nor decline it with the focus on Decline; the agreement waits unseen
// for no one, and a new press of Return accepts it.
TEST_F(AgreementByKeyboard, aHeldKeyAcceptsNothingByRepeating) {
    Options options;
    options.agreementAccepted = false;
    start(options);
    step(0.5);
    const auto agreement = container().w40TEulaViewController();
    ASSERT_NE(agreement, nullptr);
    const auto decline = agreement->declineButton.lock();
    kit::EventInjector input = injector();
    const auto holdDown = [&] {
        for (int repeat = 0; repeat < 20; ++repeat) {
            input.keyDown(kSpace, " ", 0, true);
            input.keyDown(kReturn, "\r", 0, true);
        }
        pump();
        step(0.3);
    };
    holdDown();
    input.keyDown(kTab, "\t");
    pump();
    ASSERT_EQ(window().firstResponder(), decline.get());
    holdDown();
    EXPECT_EQ(container().w40TEulaViewController(), agreement) << "the agreement still waits";
    EXPECT_FALSE(UserDefaults::standard().boolForKey("EulaAccepted"));
    input.flagsChanged(kShiftKey, kShift);
    input.keyDown(kTab, "\t", kShift);
    input.flagsChanged(kShiftKey, 0);
    input.keyDown(kReturn, "\r");
    ASSERT_TRUE(waitForFilledEditor());
    EXPECT_TRUE(UserDefaults::standard().boolForKey("EulaAccepted"));
}

// The first Shift-Tab moves the focus from Accept to Decline (the ring goes with it), the next
// back to Accept, which Space presses.
TEST_F(AgreementByKeyboard, shiftTabMovesTheFocusOnFromAccept) {
    acceptWith(false, [this](kit::EventInjector& input) {
        const auto agreement = container().w40TEulaViewController();
        const auto accept = agreement->acceptButton.lock();
        const auto decline = agreement->declineButton.lock();
        const auto shiftTab = [&] {
            input.flagsChanged(kShiftKey, kShift);
            input.keyDown(kTab, "\t", kShift);
            input.flagsChanged(kShiftKey, 0);
            pump();
        };
        shiftTab();
        EXPECT_EQ(window().firstResponder(), decline.get());
        EXPECT_TRUE(decline->showsFocusRing());
        EXPECT_FALSE(accept->isDefaultNow()) << "the focus colour left Accept";
        shiftTab();
        EXPECT_EQ(window().firstResponder(), accept.get());
        EXPECT_TRUE(accept->showsFocusRing());
        input.keyDown(kSpace, " ");
    });
}

// A slot button reached with Tab and pressed with Space loads its slot and keeps the focus, its
// ring shown, after the load: Space loads it again and Tab goes on to the next slot.
TEST_F(KeyboardRoads, spaceOnASlotButtonKeepsTheFocusThere) {
    startFilled();
    const auto selector = toolbar()->devicePresetSelector;
    ASSERT_TRUE(selector);
    const auto third = selector->presetButtons[2].lock();
    const auto fourth = selector->presetButtons[3].lock();
    ASSERT_TRUE(third && fourth);
    kit::EventInjector input = injector();
    for (int tabs = 0; tabs < 100 && window().firstResponder() != third.get(); ++tabs) {
        input.keyDown(kTab, "\t");
        pump();
    }
    ASSERT_EQ(window().firstResponder(), third.get()) << "Tab reaches slot 3";
    ASSERT_NE(device().currentIndex(), 2);
    input.keyDown(kSpace, " ");
    ASSERT_TRUE(waitUntil([&] { return device().currentIndex() == 2; }, "slot 3 loaded"));
    ASSERT_TRUE(waitUntil([&] { return toolbar()->presetNameTextField.lock()->stringValue() == device().current().name; },
                          "slot 3's name shown"));
    step(0.5);
    EXPECT_EQ(window().firstResponder(), third.get());
    EXPECT_TRUE(third->showsFocusRing());
    screenshot("slot-3-keeps-the-focus");
    input.keyDown(kTab, "\t");
    pump();
    EXPECT_EQ(window().firstResponder(), fourth.get()) << "Tab goes on from slot 3";
    EXPECT_TRUE(fourth->showsFocusRing());
}

// Escape on the agreement declines: the application quits with no engine and nothing accepted.
TEST_F(KeyboardRoads, escapeOnTheAgreementDeclines) {
    Options options;
    options.agreementAccepted = false;
    start(options);
    step(0.5);
    ASSERT_NE(container().w40TEulaViewController(), nullptr);
    ASSERT_TRUE(runUntilQuit([&] { injector().keyDown(kEscape, "\x1B"); }));
    EXPECT_EQ(ParamValueServer::sharedInstance()->paramValueSetDelegate(), nullptr);
    EXPECT_FALSE(UserDefaults::standard().boolForKey("EulaAccepted"));
}

}  // namespace
