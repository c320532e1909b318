// The cloud account screens: field rules, the three account commands against the simulated
// account service, Return in fields and on buttons, key-view loops, the terms popover, and
// passwords kept out of every output.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "Application.h"
#include "CloudServiceHosts.h"
#include "CloudTestSupport.h"
#include "EngineInterfaceParamIDs.h"
#include "GDPRTermsViewController.h"
#include "Kit.h"
#include "LibrarianTabView.h"
#include "LibrarianViewController.h"
#include "ParamValueServer.h"
#include "RenderingSkip.h"
#include "Screenshot.h"

namespace {

using Mode = CloudAccountController::CloudAccountControllerMode;
using Field = std::shared_ptr<kit::TextField>;

// Drives the cloud account screens with typed text, clicks and Return, and judges them by what
// reaches the outside: requests recorded by the simulated account, show and hide messages of the
// overlay, and alerts announced beforehand with expectAlert. A test usually enters a mode, fills
// its form, triggers a button or key, and calls settle() before it reads results, because commands
// run on a background queue and report back to the main one. The controller, the account's request
// list and the overlay's record live on between table rows, so loops compare counts with a
// starting value or put in a fresh controller.
class CloudAccount : public CloudScreenTest {
protected:
    void SetUp() override {
        CloudScreenTest::SetUp();
        auto table = CloudServiceHosts::defaults();
        // The made-up host name appears in the fallback text of a refused login, so the expected
        // "Failed to log into accounts.example.test" does not depend on the default table.
        table[0] = "accounts.example.test";
        // The override is held in a member because it has to outlast SetUp; as a local it would
        // end before the test body starts.
        hosts = std::make_unique<CloudServiceHosts::ScopedOverride>(table);
        controller = showAccountScreens();
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can
        // use the controller without checking it again.
        ASSERT_TRUE(controller);
    }

    // A fresh controller in the first one's place.
    void replaceController() {
        // The old view and controller leave their parents before the new screens are built. The
        // fixture's own reference to the old controller goes last, when the assignment replaces
        // it.
        controller->viewPointer()->removeFromSuperview();
        controller->removeFromParentViewController();
        controller = showAccountScreens();
    }

    // Moves the controller into a mode the way the user or the librarian does.
    void enter(Mode mode) {
        // Creation is entered by accepting the terms directly, so no popover opens on the way.
        // That acceptance sticks to the controller, which matters to a test that wants to see the
        // terms afterwards.
        switch (mode) {
        case Mode::login: controller->showLoginView(); break;
        case Mode::create: controller->userAcceptedGDPRTerms(); break;
        case Mode::reset: controller->showForgotPasswordView(); break;
        case Mode::autoLogin: controller->showAutoLoginView(); break;
        case Mode::noInternetConnection: controller->showNoInternetConnectionView(); break;
        }
        pump();
    }

    // The order here is the order of the texts in the tables: for creation that is name, email,
    // password, repeated password. The two information views have no fields and give an empty
    // list, which suits rows with no texts.
    std::vector<Field> fieldsOf(Mode mode) {
        switch (mode) {
        case Mode::login: return {controller->loginUserName, controller->loginPassword};
        case Mode::create:
            return {controller->accountCreateUserName, controller->accountCreateEmail, controller->accountCreatePassword1,
                    controller->accountCreatePassword2};
        case Mode::reset: return {controller->forgotPasswordUserName, controller->forgotPasswordEmailAddress};
        default: return {};
        }
    }

    // The loop runs over the texts, not the fields: {"jo"} on the login form fills the name and
    // leaves the password as it was. More texts than the mode has fields would index past the end
    // of the list.
    void fill(Mode mode, const std::vector<std::string>& texts) {
        const auto fields = fieldsOf(mode);
        for (std::size_t index = 0; index < texts.size(); ++index) typeInto(fields[index], texts[index]);
    }

    // Members are destroyed in reverse order, so the fixture lets go of the controller while the
    // host override is still in place.
    std::unique_ptr<CloudServiceHosts::ScopedOverride> hosts;
    std::shared_ptr<CloudAccountController> controller;
};

// ---- field rules and Return in a text field ----

TEST_F(CloudAccount, FieldRulesDecideWhetherReturnInAFieldSendsTheForm) {
    struct Row {
        Mode mode;
        std::vector<std::string> texts;
        bool valid;
    };
    // The rules in the table: a field counts as filled as soon as it holds one character, even a
    // space; the two passwords must match exactly, so "pw" against "pW" or "pw " fails; a reset
    // needs just one of its two fields.
    const std::vector<Row> rows = {
        {Mode::login, {"", ""}, false},
        {Mode::login, {"jo", ""}, false},
        {Mode::login, {"", "pw"}, false},
        {Mode::login, {" ", " "}, true},
        {Mode::login, {"jo", "pw"}, true},
        {Mode::create, {"jo", "jo@example.com", "pw", "pw"}, true},
        {Mode::create, {" ", " ", " ", " "}, true},
        {Mode::create, {"jo", "jo@example.com", "pw", "pW"}, false},
        {Mode::create, {"jo", "jo@example.com", "pw", "pw "}, false},
        {Mode::create, {"jo", "", "pw", "pw"}, false},
        {Mode::create, {"", "jo@example.com", "pw", "pw"}, false},
        {Mode::create, {"jo", "jo@example.com", "", ""}, false},
        {Mode::reset, {"", ""}, false},
        {Mode::reset, {"jo", ""}, true},
        {Mode::reset, {"", "jo@example.com"}, true},
        {Mode::reset, {" ", ""}, true},
    };
    for (const auto& row : rows) {
        // The row number is the distance from the start of the vector, so row must stay a
        // reference; a copy would have an unrelated address.
        SCOPED_TRACE(::testing::Message() << "mode " << int(row.mode) << " row " << (&row - rows.data()));
        // The rows share one controller, and a successful creation switches it back to login, so
        // the mode is entered again for each row.
        enter(row.mode);
        fill(row.mode, row.texts);
        const bool valid = row.mode == Mode::login    ? controller->loginFieldsAreValid()
                           : row.mode == Mode::create ? controller->accountCreateFieldsAreValid()
                                                      : controller->forgotPasswordFieldsAreValid();
        EXPECT_EQ(valid, row.valid);
        // Creations and resets report their outcome; a login that succeeds says nothing.
        if (row.valid && row.mode != Mode::login) expectAlert("Success");
        // The account keeps its requests from row to row, so the row is judged by the increase:
        // one for a valid form, none for an invalid one.
        const std::size_t sent = account->requests().size();
        pressReturn();
        settle();
        EXPECT_EQ(account->requests().size(), sent + (row.valid ? 1 : 0));
        verifyExpectations();  // and no "Login Failed" through Return
    }
    // Every mode handles Return itself, and only Return (empty forms: nothing runs).
    replaceController();
    for (const Mode mode : {Mode::login, Mode::create, Mode::reset, Mode::autoLogin, Mode::noInternetConnection}) {
        enter(mode);
        // The login name field is passed in whichever mode is current, so the answer can't depend
        // on the field belonging to the visible form. True means the command was handled here;
        // false leaves Tab to the normal key-view handling.
        EXPECT_TRUE(controller->control(*controller->loginUserName, "insertNewline:"));
        EXPECT_FALSE(controller->control(*controller->loginUserName, "insertTab:"));
    }
    settle();
}

// ---- login ----

TEST_F(CloudAccount, LoginHidesTheFormUnderTheOverlayUntilTheServiceAnswers) {
    // The gate stops the login command on its way to the engine, which gives the test a steady
    // moment between sending and answer. Without it the overlay could be gone before the checks
    // look at it.
    auto gate = bridge().holdWrite("cloud", "performLogin");
    fill(Mode::login, {"jo", "pw"});
    clickOn(controller->loginButton);
    ASSERT_TRUE(gate->waitUntilReached());
    pump();
    EXPECT_TRUE(controller->loginContainerView->isHidden());
    // take() hands over the recorded messages and starts a new record, so the later take() sees
    // just "hide". Reading overlay.calls, as other tests do, leaves the record in place.
    EXPECT_EQ(overlay.take(), (std::vector<std::string>{"show Logging in..."}));
    gate->release();
    settle();
    EXPECT_FALSE(controller->loginContainerView->isHidden());
    EXPECT_EQ(overlay.take(), (std::vector<std::string>{"hide"}));
    EXPECT_EQ(account->requests(), (std::vector<std::string>{"performLogin jo"}));
    EXPECT_EQ(account->loginStatus(), 1);
    // The login went out on the command queue, not on the main thread.
    const auto writes = bridge().writes();
    // The size is asserted, not just expected, because the next line reads the first element.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_NE(writes[0].thread, std::this_thread::get_id());
}

// Checks the order of a refused login: the alert comes up while the form is still hidden and the
// overlay still shown, and only after it do both go back. The rows differ in where the refusal
// arises and whether a reason comes with it.
TEST_F(CloudAccount, RefusedLoginsAlertBeforeTheFormReturns) {
    struct Row {
        const char* name;
        std::function<void()> prepare;
        std::size_t requests;
        std::string text;
    };
    // The second row scripts the same status without a text, so the fallback message with the host
    // name takes over. The last row detaches the bridge and nothing in the loop attaches it again,
    // so a row that needs the service has to come before it.
    const std::vector<Row> rows = {
        {"the service refuses", [&] { account->scriptLogin(3, "Invalid user name or password."); }, 1,
         "Invalid user name or password."},
        {"the service gives no reason", [&] { account->scriptLogin(3); }, 1,
         "Failed to log into accounts.example.test. The service gave no reason."},
        {"no bridge behind the registry (status 7)", [&] { bridge().detach(); }, 0,
         "Failed to log into accounts.example.test. The service gave no reason."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        replaceController();
        row.prepare();
        fill(Mode::login, {"jo", "pw"});
        const std::size_t sent = account->requests().size();
        // The callback runs while the alert is up. Switching to the automatic-login view there
        // imitates the librarian, so the checks after it prove that finishing the login resets the
        // mode instead of trusting the one it started in.
        auto& alert = expectAlert("Login Failed").whileShown([&] {
            EXPECT_TRUE(controller->loginContainerView->isHidden());
            EXPECT_EQ(overlay.calls, (std::vector<std::string>{"show Logging in..."}));
            // The librarian shows the automatic-login view while a login is in process.
            controller->showAutoLoginView();
        });
        clickOn(controller->loginButton);
        settle();
        // Asserted, because the checks further down read the content of the alert that was shown.
        ASSERT_TRUE(alert.matched());
        // The form is back whole and takes input: the in-process view is gone.
        EXPECT_EQ(controller->currentMode, Mode::login);
        EXPECT_TRUE(controller->autoLoginContainerView->isHidden());
        EXPECT_EQ(alert.shown().informativeText, row.text);
        EXPECT_EQ(alert.shown().buttons, (std::vector<std::string>{"OK"}));
        EXPECT_FALSE(controller->loginContainerView->isHidden());
        EXPECT_EQ(overlay.take(), (std::vector<std::string>{"show Logging in...", "hide"}));
        EXPECT_EQ(account->requests().size(), sent + row.requests);
        // The form keeps its entries.
        EXPECT_EQ(controller->loginUserName->stringValue(), "jo");
        EXPECT_EQ(controller->loginPassword->stringValue(), "pw");
    }
}

// The button and Return treat an incomplete form differently: Return in a field does nothing at
// all, while the button explains what is missing. Neither shows the overlay or sends a request,
// since the check comes before the command.
TEST_F(CloudAccount, AnIncompleteLoginThroughTheButtonAlertsAndSendsNothing) {
    fill(Mode::login, {"jo", ""});
    auto& alert = expectAlert("Login Failed");
    clickOn(controller->loginButton);
    settle();
    EXPECT_EQ(alert.shown().informativeText, "Enter your user name and password to log in.");
    EXPECT_TRUE(account->requests().empty());
    EXPECT_TRUE(overlay.calls.empty());
}

// The controller is destroyed between the login command and the arrival of its result, so the
// completion must cope with a controller that no longer exists and still take the overlay away.
TEST_F(CloudAccount, TheLibrarianMayDropTheControllerAsTheLoginCompletes) {
    // The librarian's side: at "loginCompleted" it takes the account screens away on the main
    // queue, before the login's own result arrives there.
    struct Librarian : ParamValueContainerDelegate {
        std::function<void()> dropScreens;
        std::string id = "librarian";
        void updateValuesFromEngine() override {}
        int64_t set(const std::string& paramID, const std::string&, const ParamValue&, bool) override {
            // The screens are dropped through the main queue and not right here, so that the drop
            // lands among the main queue's work ahead of the login's result.
            if (paramID == "loginCompleted") kit::mainQueue().async(dropScreens);
            return 0;
        }
        const std::string& uuid() const override { return id; }
        std::vector<ParamDef> paramDefs() const override { return {{"cloud", "loginCompleted"}}; }
    };
    auto librarian = std::make_shared<Librarian>();
    // The order matters: both removals go through the pointer, so the reset comes last. It gives
    // up the fixture's reference, which would otherwise keep the controller alive.
    librarian->dropScreens = [this] {
        controller->viewPointer()->removeFromSuperview();
        controller->removeFromParentViewController();
        controller.reset();
    };
    registry()->registerContainerWithoutSync(librarian);
    fill(Mode::login, {"jo", "pw"});
    // A weak pointer watches the lifetime without prolonging it; it expires once the view tree,
    // the parent and any pending work have let go.
    std::weak_ptr<CloudAccountController> weak = controller;
    clickOn(controller->loginButton);
    settle();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(overlay.take(), (std::vector<std::string>{"show Logging in...", "hide"}));
    // Its Return-key monitor went with it.
    pressReturn();
    // The count is still the one login: a key monitor left behind by the dead controller could
    // have sent a second request or used freed memory.
    EXPECT_EQ(account->requests().size(), 1u);
}

// ---- creation and reset ----

TEST_F(CloudAccount, ASuccessfulCreationReturnsToTheLoginViewAndNamesTheUser) {
    enter(Mode::create);
    fill(Mode::create, {"jo", "jo@example.com", "pw1", "pw1"});
    // The box starts switched off, so one click turns it on, and that is what puts "promos" at the
    // end of the recorded request.
    clickOn(controller->receivePromotionsButton);
    // Success runs in the opposite order to a refused login: the overlay has already been hidden
    // and the login form is back when the alert appears.
    auto& alert = expectAlert("Success").whileShown([&] {
        EXPECT_EQ(controller->currentMode, Mode::login);
        EXPECT_FALSE(controller->loginContainerView->isHidden());
        EXPECT_EQ(overlay.calls, (std::vector<std::string>{"show Creating account...", "hide"}));
    });
    clickOn(controller->accountCreateCreateButton);
    settle();
    EXPECT_EQ(alert.shown().informativeText, "Account jo successfully created");
    EXPECT_EQ(alert.shown().style, kit::AlertStyle::informational);
    EXPECT_EQ(account->requests(), (std::vector<std::string>{"createUserAccount jo jo@example.com promos"}));
}

TEST_F(CloudAccount, RefusalsShowTheServiceTextAndKeepTheForm) {
    struct Row {
        const char* name;
        Mode mode;
        std::vector<std::string> texts;
        // A pointer to member names the button without tying the row to one controller object; it
        // is resolved against the current controller when the row runs.
        std::shared_ptr<kit::Button> CloudAccountController::*button;
        const char* title;
        const char* overlayMessage;
    };
    // Both refusals can be scripted up front because each belongs to a different command and the
    // rows don't disturb each other.
    account->scriptAccountCreation(4, "That user name is taken");
    account->scriptPasswordReset(5, "No account has that address");
    const std::vector<Row> rows = {
        {"creation", Mode::create, {"jo", "jo@example.com", "pw", "pw"},
         &CloudAccountController::accountCreateCreateButton, "Account Create Failed", "show Creating account..."},
        {"reset", Mode::reset, {"jo", ""}, &CloudAccountController::forgotPasswordResetButton,
         "Password Reset Failed", "show Resetting Password..."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        enter(row.mode);
        fill(row.mode, row.texts);
        auto& alert = expectAlert(row.title);
        clickOn(controller.get()->*row.button);
        settle();
        EXPECT_EQ(alert.shown().informativeText,
                  row.mode == Mode::create ? "That user name is taken" : "No account has that address");
        EXPECT_EQ(overlay.take(), (std::vector<std::string>{row.overlayMessage, "hide"}));
        EXPECT_EQ(controller->currentMode, row.mode);
        const auto fields = fieldsOf(row.mode);
        for (std::size_t index = 0; index < fields.size(); ++index) EXPECT_EQ(fields[index]->stringValue(), row.texts[index]);
    }
    // Without a get delegate nothing can be read: no alert, the overlay still goes.
    registry()->setParamValueGetDelegate(nullptr);
    enter(Mode::create);
    clickOn(controller->accountCreateCreateButton);
    settle();
    EXPECT_EQ(overlay.take(), (std::vector<std::string>{"show Creating account...", "hide"}));
    EXPECT_EQ(account->requests().size(), 3u);
}

// One filled field is enough for a reset, and the empty name is sent along as an empty value,
// recorded as ''. Unlike a creation, success leaves the user on the same form.
TEST_F(CloudAccount, AResetWithOneFieldSendsTheOtherEmptyAndKeepsTheView) {
    enter(Mode::reset);
    fill(Mode::reset, {"", "jo@example.com"});
    auto& alert = expectAlert("Success");
    clickOn(controller->forgotPasswordResetButton);
    settle();
    EXPECT_EQ(alert.shown().informativeText,
              "Password reset was successful. Please check your email for further instructions");
    EXPECT_EQ(alert.shown().style, kit::AlertStyle::informational);
    EXPECT_EQ(account->requests(), (std::vector<std::string>{"resetAccountPassword '' jo@example.com"}));
    EXPECT_EQ(controller->currentMode, Mode::reset);
    EXPECT_FALSE(controller->forgotPasswordContainerView->isHidden());
    EXPECT_EQ(overlay.take(), (std::vector<std::string>{"show Resetting Password...", "hide"}));
}

// ---- Return on a focused button ----

TEST_F(CloudAccount, ReturnOnAFocusedButtonRunsItsActionAndGoesOn) {
    struct Row {
        const char* name;
        Mode mode;
        std::shared_ptr<kit::Button> CloudAccountController::*button;
        std::vector<std::string> texts;  // typed into the mode's form first
        const char* alert;               // expected, or null
        Mode modeAfter;
        std::size_t requests;
        std::size_t popovers;
    };
    // On a fresh controller the terms are not yet accepted, so "create account" stays on login
    // with one popover open. In the last two rows the focused button belongs to a form that is
    // hidden in that mode, so Return must run nothing.
    const std::vector<Row> rows = {
        {"forgot password", Mode::login, &CloudAccountController::forgotYourPasswordButton, {}, nullptr, Mode::reset, 0, 0},
        {"create account", Mode::login, &CloudAccountController::createNewAccountButton, {}, nullptr, Mode::login, 0, 1},
        {"log in", Mode::login, &CloudAccountController::loginButton, {"jo", "pw"}, nullptr, Mode::login, 1, 0},
        {"log in, incomplete", Mode::login, &CloudAccountController::loginButton, {"jo"}, "Login Failed", Mode::login, 0, 0},
        {"cancel creation", Mode::create, &CloudAccountController::accountCreateCancelButton, {}, nullptr, Mode::login, 0, 0},
        {"create", Mode::create, &CloudAccountController::accountCreateCreateButton, {"jo", "jo@example.com", "pw", "pw"},
         "Success", Mode::login, 1, 0},
        {"cancel reset", Mode::reset, &CloudAccountController::forgotPasswordCancelButton, {}, nullptr, Mode::login, 0, 0},
        {"reset", Mode::reset, &CloudAccountController::forgotPasswordResetButton, {"jo"}, "Success", Mode::reset, 1, 0},
        {"automatic login", Mode::autoLogin, &CloudAccountController::loginButton, {}, nullptr, Mode::autoLogin, 0, 0},
        {"no internet", Mode::noInternetConnection, &CloudAccountController::createNewAccountButton, {}, nullptr,
         Mode::noInternetConnection, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new controller keeps entries from leaking between rows: "log in, incomplete" types
        // just the name, and a "pw" left from the row before would make that form complete.
        replaceController();
        enter(row.mode);
        fill(row.mode, row.texts);
        const std::size_t sent = account->requests().size();
        if (row.alert) expectAlert(row.alert);
        const auto button = controller.get()->*row.button;
        // The button gets the focus after the typing, since Return in a text field follows other
        // rules than Return on a button.
        window->makeFirstResponder(button.get());
        // A monitor installed after the controller's sees what the controller's passed on.
        std::vector<std::uint16_t> passedOn;
        const auto watcher = kit::Application::shared().addLocalMonitor(
            kit::eventMaskOf(kit::EventType::keyDown), [&passedOn](const kit::Event& event) {
                passedOn.push_back(event.keyCode());
                return &event;
            });
        pressReturn();
        settle();
        // The monitor writes into passedOn, which ends with this pass of the loop, so it has to be
        // removed before then.
        kit::Application::shared().removeMonitor(watcher);
        verifyExpectations();
        EXPECT_EQ(controller->currentMode, row.modeAfter);
        EXPECT_EQ(account->requests().size(), sent + row.requests);
        EXPECT_EQ(kit::Popover::shownPopovers().size(), row.popovers);
        // Exactly one Return means the controller acted on the key and still let it through,
        // neither swallowing nor repeating it.
        EXPECT_EQ(passedOn, (std::vector<std::uint16_t>{kReturn}));
        // Shown popovers are counted across the application, so one left open would add to the
        // next row's count.
        for (const auto& popover : kit::Popover::shownPopovers()) popover->close();
        pump();
    }
    // Return on the promotions box flips it both ways.
    replaceController();
    enter(Mode::create);
    window->makeFirstResponder(controller->receivePromotionsButton.get());
    // The box starts at 0, so the first Return gives 1 and the second brings it back to 0.
    for (const int expected : {1, 0}) {
        pressReturn();
        EXPECT_EQ(controller->receivePromotionsButton->state(), expected);
    }
}

// ---- focus ----

TEST_F(CloudAccount, EachFormFocusesItsFirstFieldAndTabCirclesItsLoop) {
    struct Row {
        Mode mode;
        std::vector<std::shared_ptr<kit::View>> loop;
    };
    // The login loop includes its button, while the creation and reset loops run through their
    // text fields alone.
    const std::vector<Row> rows = {
        {Mode::login, {controller->loginUserName, controller->loginPassword, controller->loginButton}},
        {Mode::create,
         {controller->accountCreateUserName, controller->accountCreateEmail, controller->accountCreatePassword1,
          controller->accountCreatePassword2}},
        {Mode::reset, {controller->forgotPasswordUserName, controller->forgotPasswordEmailAddress}},
    };
    // A field being edited is reported as the field itself; otherwise the window's first responder
    // counts. The return type is written out because the two returns have different pointer types.
    const auto focused = [&]() -> const kit::Responder* {
        if (kit::TextField* field = editedField()) return field;
        return window->firstResponder();
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.mode));
        enter(row.mode);
        EXPECT_EQ(focused(), row.loop[0].get());
        // The step count goes up to the loop's size and wraps by the remainder: in the login loop
        // of three, tabs 1, 2 and 3 lead to entries 1, 2 and 0, back at the name.
        for (std::size_t step = 1; step <= row.loop.size(); ++step) {
            input->keyDown(kTab, "\t");
            pump();
            EXPECT_EQ(focused(), row.loop[step % row.loop.size()].get()) << "after " << step << " tabs";
        }
    }
    // The two information views leave the focus where it was.
    window->makeFirstResponder(nullptr);
    for (const Mode mode : {Mode::autoLogin, Mode::noInternetConnection}) {
        enter(mode);
        EXPECT_EQ(focused(), window.get());
    }
}

TEST_F(CloudAccount, LeavingTheViewEmptiesTheLoginFields) {
    fill(Mode::login, {"jo", "pw"});
    // Ends the edit in the password field first, so the test looks at the stored values and not at
    // an edit in progress.
    window->makeFirstResponder(nullptr);
    controller->viewPointer()->removeFromSuperview();
    EXPECT_EQ(controller->loginUserName->stringValue(), "");
    EXPECT_EQ(controller->loginPassword->stringValue(), "");
}

// ---- the terms ----

TEST_F(CloudAccount, TheTermsShowOnEachCreateRequestUntilAccepted) {
    account->setPrivacyText("<h1>Privacy</h1><p>Terms of the service.</p>");
    // Gives null unless exactly one popover is open, so the assertions after it catch both a
    // missing popover and one left from the previous step.
    const auto openTerms = [&]() -> std::shared_ptr<kit::Popover> {
        clickOn(controller->createNewAccountButton);
        const auto shown = kit::Popover::shownPopovers();
        return shown.size() == 1 ? shown[0] : nullptr;
    };
    const auto termsIn = [](const kit::Popover& popover) {
        return dynamic_cast<GDPRTermsViewController*>(popover.contentViewController());
    };

    // Declined: back on the login form, and asked again next time.
    auto popover = openTerms();
    ASSERT_TRUE(popover);
    EXPECT_EQ(popover->behavior(), kit::PopoverBehavior::transient);
    EXPECT_EQ(popover->preferredEdge(), kit::RectEdge::maxX);
    EXPECT_EQ(popover->presentingViewController(), controller.get());
    EXPECT_EQ(popover->window()->frame().size, (kit::Size{500, 500}));
    ASSERT_TRUE(termsIn(*popover));
    termsIn(*popover)->declineButton->performClick();
    pump();
    EXPECT_TRUE(kit::Popover::shownPopovers().empty());
    EXPECT_EQ(controller->currentMode, Mode::login);
    EXPECT_FALSE(controller->userAcceptedCGPRTerms);

    // A click outside closes it the same way.
    popover = openTerms();
    ASSERT_TRUE(popover);
    input->click({5, 5});
    pump();
    EXPECT_TRUE(kit::Popover::shownPopovers().empty());
    EXPECT_EQ(controller->currentMode, Mode::login);

    // Accepted: the creation form, and from then on no terms.
    popover = openTerms();
    ASSERT_TRUE(popover);
    // Waits for this page's background read before accepting, so the load is there for the checks
    // at the end.
    settle();
    termsIn(*popover)->acceptButton->performClick();
    pump();
    EXPECT_TRUE(kit::Popover::shownPopovers().empty());
    EXPECT_EQ(controller->currentMode, Mode::create);
    EXPECT_TRUE(controller->userAcceptedCGPRTerms);
    EXPECT_EQ(editedField(), controller->accountCreateUserName.get());
    // Acceptance outlives the return to login: the same button now leads straight to the creation
    // form.
    controller->showLoginView();
    clickOn(controller->createNewAccountButton);
    EXPECT_TRUE(kit::Popover::shownPopovers().empty());
    EXPECT_EQ(controller->currentMode, Mode::create);

    // Each page read the terms on the background and showed them without a base URL.
    settle();
    const auto reads = bridge().calls();
    int termReads = 0;
    for (const auto& call : reads) {
        if (call.paramID != "gDPRHTML") continue;
        ++termReads;
        EXPECT_NE(call.thread, std::this_thread::get_id());
    }
    // The button was clicked four times, but the terms were read three times: declined, clicked
    // away and accepted. The fourth click opened no page.
    EXPECT_EQ(termReads, 3);
    ASSERT_FALSE(webBackend().loads.empty());
    EXPECT_EQ(webBackend().loads.back().html, "<h1>Privacy</h1><p>Terms of the service.</p>");
    EXPECT_FALSE(webBackend().loads.back().baseURL);
}

// The read of the terms fails here, so no page is loaded, yet accepting still leads to the
// creation form: the buttons don't wait for the text.
TEST_F(CloudAccount, WithoutTheTermsTextTheButtonsStillWork) {
    registry()->setParamValueGetDelegate(nullptr);
    clickOn(controller->createNewAccountButton);
    const auto shown = kit::Popover::shownPopovers();
    ASSERT_EQ(shown.size(), 1u);
    settle();
    EXPECT_TRUE(webBackend().loads.empty());
    dynamic_cast<GDPRTermsViewController*>(shown[0]->contentViewController())->acceptButton->performClick();
    pump();
    EXPECT_EQ(controller->currentMode, Mode::create);
}

TEST_F(CloudAccount, TheTermsPageGoesNowhereAndOpensOnlyWebLinksTheUserActivated) {
    auto page = showScene<GDPRTermsViewController>("Cloud", "GDPRTermsViewController",
                                                   [&](GDPRTermsViewController& made) { made.fetchQueue = &backgroundQueue(); });
    ASSERT_TRUE(page && page->webView);
    using kit::NavigationPolicy;
    using kit::NavigationType;
    struct Row {
        const char* name;
        NavigationType type;
        std::optional<std::string> url;
        NavigationPolicy policy;
        std::vector<std::string> opened;
    };
    // Only the load without a URL is allowed to go on in the page. Navigation to a URL is
    // cancelled in every row, and it is handed to the opener just when the user activated the link
    // and the scheme is http or https; the redirect to an https address fails the first condition
    // and opens nothing.
    const std::vector<Row> rows = {
        {"the page's own load", NavigationType::other, std::nullopt, NavigationPolicy::allow, {}},
        {"an activated https link", NavigationType::linkActivated, "https://example.com/privacy", NavigationPolicy::cancel,
         {"https://example.com/privacy"}},
        {"an activated http link", NavigationType::linkActivated, "http://example.com/terms", NavigationPolicy::cancel,
         {"http://example.com/terms"}},
        {"a file link", NavigationType::linkActivated, "file:///etc/passwd", NavigationPolicy::cancel, {}},
        {"a script link", NavigationType::linkActivated, "javascript:alert(1)", NavigationPolicy::cancel, {}},
        {"a mail link", NavigationType::linkActivated, "mailto:jo@example.com", NavigationPolicy::cancel, {}},
        {"a custom scheme", NavigationType::linkActivated, "qordozore://open/preset", NavigationPolicy::cancel, {}},
        {"a navigation no click started", NavigationType::other, "https://example.com/redirect",
         NavigationPolicy::cancel, {}},
        {"a load of a bundle file", NavigationType::other, "file:///usr/share/app/index.html", NavigationPolicy::cancel,
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        urlOpener().opened.clear();
        const auto url = row.url ? kit::Url::fromString(*row.url) : std::nullopt;
        // A URL that failed to parse would turn into no URL and quietly repeat the page's own
        // load, so the row stops here instead.
        ASSERT_EQ(url.has_value(), row.url.has_value());
        EXPECT_EQ(page->decidePolicy(*page->webView, {row.type, url}), row.policy);
        EXPECT_EQ(urlOpener().opened, row.opened);
    }
    // Through the page as the browser reports a click: the kit's own refusal, then the policy.
    urlOpener().opened.clear();
    EXPECT_EQ(page->webView->linkActivated(*kit::Url::fromString("https://example.com/a")), NavigationPolicy::cancel);
    EXPECT_EQ(page->webView->linkActivated(*kit::Url::fromString("file:///etc/passwd")), NavigationPolicy::cancel);
    EXPECT_EQ(urlOpener().opened, (std::vector<std::string>{"https://example.com/a"}));
    settle();
}

// ---- secrets ----

TEST_F(CloudAccount, NoPasswordReachesAnyOutput) {
    const std::string loginSecret = "Hunter2-login-secret";
    const std::string createSecret = "Hunter2-create-secret";
    captureStandardOutput();
    ::testing::internal::CaptureStderr();

    account->scriptLogin(3);
    fill(Mode::login, {"jo", loginSecret});
    expectAlert("Login Failed");
    clickOn(controller->loginButton);
    settle();
    // The refused login kept its entries, so the second click sends the same secret again, this
    // time along the successful path.
    account->scriptLogin(0);
    clickOn(controller->loginButton);
    settle();
    account->scriptAccountCreation(4, "That user name is taken");
    enter(Mode::create);
    fill(Mode::create, {"jo", "jo@example.com", createSecret, createSecret});
    expectAlert("Account Create Failed");
    clickOn(controller->accountCreateCreateButton);
    settle();
    account->scriptAccountCreation(0);
    expectAlert("Success");
    clickOn(controller->accountCreateCreateButton);
    settle();
    enter(Mode::reset);
    fill(Mode::reset, {"jo", ""});
    expectAlert("Success");
    clickOn(controller->forgotPasswordResetButton);
    settle();
    std::ostringstream descriptions;
    // Streams the password fields themselves, because a field's description is another way its
    // content could end up in a log.
    descriptions << *controller->loginPassword << *controller->accountCreatePassword1 << *controller->accountCreatePassword2;

    // Both captures are read before the checks, so that messages printed by a failing check don't
    // become part of the searched text.
    const std::string out = capturedStandardOutput();
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::string debug;
    for (const auto& line : debugLines()) debug += line + "\n";
    for (const std::string& secret : {loginSecret, createSecret}) {
        EXPECT_EQ(out.find(secret), std::string::npos);
        EXPECT_EQ(err.find(secret), std::string::npos);
        EXPECT_EQ(debug.find(secret), std::string::npos);
        EXPECT_EQ(descriptions.str().find(secret), std::string::npos);
    }
    // Two logins, two creations and one reset. Without this count the searches would also pass if
    // no command had run and no password had been used.
    EXPECT_EQ(account->requests().size(), 5u);
}

// ---- in the librarian ----

TEST_F(CloudScreenTest, TheLibrarianLaysTheAccountScreensOverItsListUntilTheUserLogsIn) {
    auto panel = std::dynamic_pointer_cast<LibrarianViewController>(librarian::makeLibrarianPanel(overlay));
    ASSERT_TRUE(panel);
    panel->backgroundQueue = &backgroundQueue();
    panel->isConnectedToInternet = true;
    auto panelWindow = kit::make<kit::Window>(kit::Rect{100, 100, 323, 600});
    panelWindow->setContentViewController(panel);
    panelWindow->makeKeyAndOrderFront();
    pump();
    // The queue and the connection state are set before the tab is selected, because selecting it
    // is what brings up the account screens.
    std::static_pointer_cast<LibrarianTabView>(panel->tabView)->selectTab(2);
    pump();

    auto screens = std::dynamic_pointer_cast<CloudAccountController>(panel->cloudAccountController);
    ASSERT_TRUE(screens);
    EXPECT_EQ(screens->view()->superview(), panel->view());
    // The screens are inset evenly in the panel: 6 on the left, 311 wide, and 6 left over on the
    // right of the 323-wide window.
    EXPECT_EQ(screens->view()->frame(), (kit::Rect{6, 39, 311, 501}));
    EXPECT_EQ(screens->currentMode, CloudAccountController::CloudAccountControllerMode::login);
    EXPECT_EQ(screens->blastShieldDelegate, &overlay);

    // A login through the real screens; once the status says so the librarian drops them.
    screens->exchangeQueue = &backgroundQueue();
    // The login goes to the panel's own window, so it needs an injector of its own.
    kit::EventInjector panelInput(*panelWindow);
    panelWindow->makeFirstResponder(screens->loginUserName.get());
    panelInput.type("jo");
    panelWindow->makeFirstResponder(screens->loginPassword.get());
    panelInput.type("pw");
    // Converting to a null view gives window coordinates, and the click is aimed at the middle of
    // the button.
    const kit::Rect button = screens->loginButton->convertRectToView(screens->loginButton->bounds(), nullptr);
    panelInput.click({button.midX(), button.midY()});
    settle();
    EXPECT_EQ(account->requests(), (std::vector<std::string>{"performLogin jo"}));
    EXPECT_EQ(overlay.take(), (std::vector<std::string>{"show Logging in...", "hide"}));
    std::weak_ptr<CloudAccountController> weak = screens;
    // The test gives up its own reference first; otherwise the weak pointer could not expire,
    // whatever the panel does.
    screens.reset();
    EXPECT_FALSE(panel->presentCloudAccountIfNeeded());
    pump();
    EXPECT_FALSE(panel->cloudAccountController);
    EXPECT_TRUE(weak.expired());
    panelWindow->close();
}

// ---- set-up and pictures ----

TEST_F(CloudAccount, ViewDidLoadTitlesTheFormsAndSwitchesPromotionsOff) {
    EXPECT_EQ(controller->accountLoginLabel->stringValue(), "Taloran Account Login");
    EXPECT_EQ(controller->accountCreateLabel->stringValue(), "Create a Taloran Account");
    EXPECT_EQ(controller->receivePromotionsButton->state(), 0);
    EXPECT_EQ(controller->currentMode, Mode::login);
    // Styling the titles must not change their wording, so the styled string is compared with the
    // plain title of the same button.
    for (const auto& button : {controller->loginButton, controller->createNewAccountButton,
                               controller->forgotYourPasswordButton, controller->accountCreateCancelButton,
                               controller->accountCreateCreateButton, controller->forgotPasswordCancelButton,
                               controller->forgotPasswordResetButton}) {
        const auto& title = button->attributedTitle();
        EXPECT_EQ(title.string, button->title());
        EXPECT_EQ(title.color, kit::Color::white());
        EXPECT_EQ(title.alignment, kit::TextAlignment::center);
        EXPECT_EQ(title.font, kit::Font::boldSystem(13));
    }
    // Only the login form shows.
    EXPECT_FALSE(controller->loginContainerView->isHidden());
    for (const auto& other : {controller->accountCreateContainerView, controller->forgotPasswordContainerView,
                              controller->autoLoginContainerView, controller->noInternetConnectionContainerView}) {
        EXPECT_TRUE(other->isHidden());
    }
}

TEST_F(CloudAccount, Screenshots) {
    SKIP_RENDERING_UNDER_TSAN();
    fill(Mode::login, {"jo", "pw"});
    // Takes the focus out of the form so that no field is being edited in the picture.
    window->makeFirstResponder(nullptr);
    pump();
    kit::saveScreenshot(*window, "login");
    enter(Mode::create);
    fill(Mode::create, {"jo", "jo@example.com", "pw", "pw"});
    window->makeFirstResponder(nullptr);
    pump();
    kit::saveScreenshot(*window, "create");
    controller->showLoginView();
    account->setPrivacyText("<h2>Privacy terms</h2><p>What the service keeps, and why.</p>");
    // Entering the creation form has already counted as accepting the terms. With the flag left
    // set, the click would go straight to that form and no popover would open to photograph.
    controller->userAcceptedCGPRTerms = false;
    clickOn(controller->createNewAccountButton);
    // Lets the background read and the page load finish before the picture is taken.
    settle();
    const auto shown = kit::Popover::shownPopovers();
    ASSERT_EQ(shown.size(), 1u);
    // The popover has a window of its own, so a picture of the main window would not be one of the
    // terms.
    kit::saveScreenshot(*shown[0]->window(), "terms");
}

}  // namespace
