/*
 * Runs the account forms of the librarian: it switches between five mutually exclusive views,
 * checks the typed fields, and sends login, account-creation and password-reset commands through
 * the registry's set delegate. `currentMode` is the shared state; it decides which container is
 * visible and what Return does. Button clicks, Return in a text field and Return on a focused
 * button all end in the same command methods. A command copies its fields into a dictionary on the
 * main thread, raises the overlay, runs on `exchangeQueue`, and comes back to the main queue,
 * where a status of 0 means success and failure texts are read through the get delegate.
 */
#include "CloudAccountController.h"

#include <utility>

#include "Alert.h"
#include "Application.h"
#include "AttributedString.h"
#include "CloudServiceHosts.h"
#include "ConcurrentQueue.h"
#include "EngineInterfaceParamIDs.h"
#include "Event.h"
#include "Kit.h"
#include "MainQueue.h"
#include "ParamValueServer.h"
#include "PlatformValue.h"
#include "Storyboard.h"
#include "Window.h"

namespace {

using IDs = EngineInterfaceParamIDs;
using Mode = CloudAccountController::CloudAccountControllerMode;

constexpr std::uint16_t kReturnKeyCode = 36;
// The terms page's size, and the rectangle of this view it is shown beside.
const kit::Size kTermsSize{500, 500};
const kit::Rect kTermsAnchor{0, 0, 5000, 5000};

// Outlets may be unconnected, so a null view is skipped and the mode switch still reaches the
// remaining containers.
void show(const std::shared_ptr<kit::View>& view, bool shown) {
    if (view) view->setHidden(!shown);
}

// An unconnected field reads as empty text, which makes the field rules treat it exactly like one
// the user left blank.
std::string textOf(const std::shared_ptr<kit::TextField>& field) { return field ? field->stringValue() : std::string(); }

bool isFilled(const std::shared_ptr<kit::TextField>& field) { return !textOf(field).empty(); }

// The registry's set delegate sends one dictionary command of the "cloud" group; 7 without one.
int64_t sendCloudCommand(const std::shared_ptr<ParamValueServer>& registry, const std::string& paramID,
                         const PlatformValue::Dictionary& arguments) {
    // The delegate is fetched anew for each command. Without one the nonzero status sends the
    // caller down its ordinary failure path, so the overlay still comes down.
    const auto setter = registry->paramValueSetDelegate();
    if (!setter) return ParamValueStatus::noReceiver;
    return setter->setDictionaryValue(arguments, IDs::cloud(), paramID, false);
}

}  // namespace

// The queue is held as a raw pointer and is not owned here, so a replacement put into
// `exchangeQueue` has to outlive the requests posted to it.
CloudAccountController::CloudAccountController() : exchangeQueue(&zq::dispatch::ConcurrentQueue::global()) {}

CloudAccountController::CloudAccountController(kit::FromInterfaceFile marker)
    : kit::ViewController(marker), exchangeQueue(&zq::dispatch::ConcurrentQueue::global()) {}

// The monitor is installed in viewDidLoad, so a controller whose view never loaded has nothing to
// remove; the flag records that separately from the identifier, which starts at 0.
CloudAccountController::~CloudAccountController() {
    // The librarian makes a new controller at each need, so monitors would otherwise pile up.
    if (monitorInstalled_) kit::Application::shared().removeMonitor(returnKeyMonitor_);
}

std::string CloudAccountController::accountServiceDomain() { return CloudServiceHosts::hostAt(0); }

void CloudAccountController::loadView() {
    // A builder replaces the inherited loading entirely, so it has to supply the view as well as
    // the outlets.
    if (viewBuilder) {
        viewBuilder(*this);
    } else {
        kit::ViewController::loadView();
    }
}

void CloudAccountController::viewDidLoad() {
    kit::ViewController::viewDidLoad();
    // Weak, because the fields and the key monitor get this reference: a strong one in the monitor
    // would keep the controller alive, and the destructor that removes the monitor would never
    // run.
    const auto self = weakSelf<CloudAccountController>();
    for (const auto& field : {loginUserName, std::shared_ptr<kit::TextField>(loginPassword), accountCreateUserName,
                              accountCreateEmail, std::shared_ptr<kit::TextField>(accountCreatePassword1),
                              std::shared_ptr<kit::TextField>(accountCreatePassword2), forgotPasswordUserName,
                              forgotPasswordEmailAddress}) {
        if (field) field->setDelegate(self);
    }
    showLoginView();
    if (accountLoginLabel) accountLoginLabel->setStringValue("Taloran Account Login");
    for (const auto& button : {loginButton, createNewAccountButton, forgotYourPasswordButton, accountCreateCancelButton,
                               accountCreateCreateButton, forgotPasswordCancelButton, forgotPasswordResetButton}) {
        if (!button) continue;
        button->setAttributedTitle(kit::AttributedString(button->title(), kit::Font::boldSystem(13), kit::Color::white(),
                                                         kit::TextAlignment::center));
    }
    // Links the views into a closed Tab ring by taking the next index modulo the count. With the
    // three login views, index 2 gives (2 + 1) % 3 = 0, so the button leads back to the user name.
    // Without the ring, Tab could move on to fields of a form that is hidden.
    const auto loop = [](std::initializer_list<std::shared_ptr<kit::View>> views) {
        const std::vector<std::shared_ptr<kit::View>> ring(views);
        for (std::size_t index = 0; index < ring.size(); ++index) {
            if (ring[index]) ring[index]->setNextKeyView(ring[(index + 1) % ring.size()]);
        }
    };
    loop({loginUserName, loginPassword, loginButton});
    loop({accountCreateUserName, accountCreateEmail, accountCreatePassword1, accountCreatePassword2});
    loop({forgotPasswordUserName, forgotPasswordEmailAddress});
    if (receivePromotionsButton) receivePromotionsButton->setState(0);
    if (accountCreateLabel) accountCreateLabel->setStringValue("Create a Taloran Account");
    returnKeyMonitor_ = kit::Application::shared().addLocalMonitor(
        kit::eventMaskOf(kit::EventType::keyDown), [self](const kit::Event& event) {
            // The lock keeps the controller alive while the key is handled, even if an action it
            // runs drops the last outside reference. Returning the event afterwards lets it travel
            // on to the focused view.
            if (const auto controller = self.lock()) controller->handleReturnKeyDown(event);
            return &event;
        });
    monitorInstalled_ = true;
}

void CloudAccountController::viewWillDisappear() {
    kit::ViewController::viewWillDisappear();
    // Only the login form is emptied. A login already under way is unaffected, since its
    // dictionary holds copies of both texts.
    if (loginPassword) loginPassword->setStringValue("");
    if (loginUserName) loginUserName->setStringValue("");
}

// ---- the five views ----

void CloudAccountController::showView(Mode mode, const std::shared_ptr<kit::TextField>& firstResponder) {
    // The mode is stored before the containers change and is the single source for all five
    // visibilities, so a new mode needs a line here as well as a case in both Return handlers.
    currentMode = mode;
    show(loginContainerView, mode == Mode::login);
    show(accountCreateContainerView, mode == Mode::create);
    show(forgotPasswordContainerView, mode == Mode::reset);
    show(autoLoginContainerView, mode == Mode::autoLogin);
    show(noInternetConnectionContainerView, mode == Mode::noInternetConnection);
    // Focus can be set only once the view is loaded and sits in a window; before that the
    // containers are still switched and the focus request is dropped. The automatic-login and
    // no-internet views pass null because they have no field to type in.
    if (!firstResponder || !isViewLoaded()) return;
    if (kit::Window* window = view()->window()) window->makeFirstResponder(firstResponder.get());
}

void CloudAccountController::showLoginView() { showView(Mode::login, loginUserName); }
void CloudAccountController::showAccountCreateView() { showView(Mode::create, accountCreateUserName); }
void CloudAccountController::showForgotPasswordView() { showView(Mode::reset, forgotPasswordUserName); }
void CloudAccountController::showAutoLoginView() { showView(Mode::autoLogin, nullptr); }
void CloudAccountController::showNoInternetConnectionView() { showView(Mode::noInternetConnection, nullptr); }

// ---- field rules ----

bool CloudAccountController::loginFieldsAreValid() const { return isFilled(loginUserName) && isFilled(loginPassword); }

// The two passwords must match exactly: "abc" and "abc " fail, while a user name of one blank
// passes.
bool CloudAccountController::accountCreateFieldsAreValid() const {
    return isFilled(accountCreateUserName) && isFilled(accountCreateEmail) && isFilled(accountCreatePassword1) &&
           isFilled(accountCreatePassword2) && textOf(accountCreatePassword1) == textOf(accountCreatePassword2);
}

// Either entry is enough to identify the account; resetPassword sends both, with the blank one as
// empty text.
bool CloudAccountController::forgotPasswordFieldsAreValid() const {
    return isFilled(forgotPasswordUserName) || isFilled(forgotPasswordEmailAddress);
}

// ---- the overlay and alerts ----

void CloudAccountController::showBlastShield(const std::string& message) {
    if (blastShieldDelegate) blastShieldDelegate->showBlastShield(message, false);
}

void CloudAccountController::hideBlastShield() {
    if (blastShieldDelegate) blastShieldDelegate->hideBlastShield();
}

// Runs modally, so the call returns only after the user has dismissed the alert. Callers depend on
// this: whatever they do after it, such as hiding the overlay, waits for that moment.
void CloudAccountController::showAlert(const std::string& title, const std::string& text, kit::AlertStyle style) {
    auto alert = kit::make<kit::Alert>();
    alert->setMessageText(title);
    alert->setInformativeText(text);
    alert->setAlertStyle(style);
    alert->addButton("OK");
    alert->runModal();
}

// ---- login ----

void CloudAccountController::loginToAccount() {
    // A login with missing fields is answered with an alert, whereas createAccount and
    // resetPassword return silently. Return in a text field checks the fields first, so this alert
    // comes from the login button.
    if (!loginFieldsAreValid()) {
        showAlert("Login Failed", "Enter your user name and password to log in.");
        return;
    }
    PlatformValue::Dictionary arguments;
    arguments[IDs::performLogin_UserNameKey()] = PlatformValue::string(textOf(loginUserName));
    arguments[IDs::performLogin_PasswordKey()] = PlatformValue::string(textOf(loginPassword));
    // Hides the form without changing `currentMode`, which lets loginCompleted recognise that the
    // login view is the one to bring back.
    show(loginContainerView, false);
    showBlastShield("Logging in...");
    // The request keeps the controller until its result is handled; the last reference goes on
    // the main thread, where a controller may be destroyed.
    exchangeQueue->async([self = sharedSelf<CloudAccountController>(), registry = ParamValueServer::sharedInstance(),
                          arguments = std::move(arguments)]() mutable {
        const int64_t status = sendCloudCommand(registry, IDs::performLogin(), arguments);
        // Drops the dictionary's copy of the password now, because the synchronous call below can
        // last as long as a failure alert stays open.
        arguments.clear();
        // `sync` is what makes capturing `self` by reference valid: the worker waits until the
        // block has finished. The reset inside the block leaves the worker's copy empty, so
        // destroying the closure afterwards cannot release the controller on the background
        // thread.
        kit::mainQueue().sync([&self, status] {
            if (self) self->loginCompleted(status);
            self.reset();
        });
    });
}

// Runs on the main queue for success and failure alike. A failure alert is shown first, so the
// form returns and the overlay goes only after it has been dismissed.
void CloudAccountController::loginCompleted(int64_t status) {
    if (status != 0) showAlert("Login Failed", loginFailureText());
    // The whole login view again, whatever the librarian showed meanwhile (it shows the
    // automatic-login view while a login is in process): its fields take input again.
    if (currentMode == Mode::login || currentMode == Mode::autoLogin) {
        showLoginView();
    } else {
        show(loginContainerView, true);
    }
    hideBlastShield();
}

std::string CloudAccountController::loginFailureText() {
    std::string reason;
    // No delegate, no stored value and an empty value all end in the general text below, so the
    // alert always has something to say.
    if (const auto getter = ParamValueServer::sharedInstance()->paramValueGetDelegate())
        reason = getter->getStringValueForGroupID(IDs::cloud(), IDs::loginFailed()).value_or("");
    if (reason.empty()) return "Failed to log into " + accountServiceDomain() + ". The service gave no reason.";
    return reason;
}

// ---- account creation ----

void CloudAccountController::beginAccountCreation() {
    // Acceptance is remembered per instance, so a new controller asks again. If the storyboard,
    // the page or this view is unavailable, nothing is presented and the current form stays.
    if (userAcceptedCGPRTerms) {
        showAccountCreateView();
        return;
    }
    const auto storyboard = kit::Storyboard::named("Cloud");
    if (!storyboard) return;
    const auto terms = storyboard->instantiateController<GDPRTermsViewController>("GDPRTermsViewController");
    if (!terms || !view()) return;
    // The page reads the terms on the queue of this screen's own requests.
    terms->fetchQueue = exchangeQueue;
    terms->view()->setFrame({{0, 0}, kTermsSize});
    // Acceptance comes back through userAcceptedGDPRTerms; the weak reference means an open page
    // does not keep this controller alive.
    terms->gDPRDelegate = weakSelf<CloudAccountController>();
    presentViewControllerAsPopover(terms, kTermsAnchor, *view(), kit::RectEdge::maxX, kit::PopoverBehavior::transient);
}

void CloudAccountController::userAcceptedGDPRTerms() {
    userAcceptedCGPRTerms = true;
    showAccountCreateView();
}

void CloudAccountController::createAccount() {
    // Checked again here because a click on the button, or Return while it has the focus, arrives
    // without a check of its own.
    if (!accountCreateFieldsAreValid()) return;
    PlatformValue::Dictionary arguments;
    arguments[IDs::createUserAccount_UserNameKey()] = PlatformValue::string(textOf(accountCreateUserName));
    arguments[IDs::createUserAccount_EMailAddressKey()] = PlatformValue::string(textOf(accountCreateEmail));
    // An unconnected checkbox counts as no consent; only state 1 sends true.
    arguments[IDs::createUserAccount_ReceivePromosKey()] =
        PlatformValue::boolean(receivePromotionsButton && receivePromotionsButton->state() == 1);
    arguments[IDs::createUserAccount_PasswordKey()] = PlatformValue::string(textOf(accountCreatePassword1));
    arguments[IDs::createUserAccount_PasswordConfirmationKey()] = PlatformValue::string(textOf(accountCreatePassword2));
    showBlastShield("Creating account...");
    exchangeQueue->async([self = sharedSelf<CloudAccountController>(), registry = ParamValueServer::sharedInstance(),
                          arguments = std::move(arguments)]() mutable {
        const int64_t status = sendCloudCommand(registry, IDs::createUserAccount(), arguments);
        arguments.clear();
        // Moving `self` into the block leaves the worker without a reference, so the last one is
        // released with the main-queue block. `async` suffices because the block owns all it uses.
        kit::mainQueue().async([self = std::move(self), status] {
            if (!self) return;
            if (status == 0) {
                self->accountCreationSucceeded();
            } else {
                self->showCloudError(IDs::lastAccountCreateError(), "Account Create Failed");
            }
        });
    });
}

void CloudAccountController::accountCreationSucceeded() {
    // Switching views only hides the creation form and does not clear it, so its user name can
    // still be read for the message below.
    showLoginView();
    hideBlastShield();
    showAlert("Success", "Account " + textOf(accountCreateUserName) + " successfully created",
              kit::AlertStyle::informational);
}

// ---- password reset ----

void CloudAccountController::resetPassword() {
    if (!forgotPasswordFieldsAreValid()) return;
    PlatformValue::Dictionary arguments;
    arguments[IDs::resetAccountPassword_UserNameKey()] = PlatformValue::string(textOf(forgotPasswordUserName));
    arguments[IDs::resetAccountPassword_EMailAddressKey()] = PlatformValue::string(textOf(forgotPasswordEmailAddress));
    showBlastShield("Resetting Password...");
    exchangeQueue->async([self = sharedSelf<CloudAccountController>(), registry = ParamValueServer::sharedInstance(),
                          arguments = std::move(arguments)]() mutable {
        const int64_t status = sendCloudCommand(registry, IDs::resetAccountPassword(), arguments);
        // The reference moves to the main queue as in createAccount, for the same reason.
        kit::mainQueue().async([self = std::move(self), status] {
            if (!self) return;
            if (status == 0) {
                self->passwordResetSucceeded();
            } else {
                self->showCloudError(IDs::lastResetPasswordError(), "Password Reset Failed");
            }
        });
    });
}

void CloudAccountController::passwordResetSucceeded() {
    // The mode is left alone, so the forgot-password form is still showing once the alert is
    // dismissed.
    hideBlastShield();
    showAlert("Success", "Password reset was successful. Please check your email for further instructions",
              kit::AlertStyle::informational);
}

// `paramID` names the value of the "cloud" group that holds the failure text. Without a get
// delegate there is no alert, yet the overlay is hidden on either path; otherwise it would go on
// covering the screen.
void CloudAccountController::showCloudError(const std::string& paramID, const std::string& title) {
    if (const auto getter = ParamValueServer::sharedInstance()->paramValueGetDelegate()) {
        showAlert(title, getter->getStringValueForGroupID(IDs::cloud(), paramID).value_or(""));
    }
    hideBlastShield();
}

// ---- Return ----

bool CloudAccountController::control(kit::TextField&, std::string_view doCommandBySelector) {
    // Other editing commands, such as moving by Tab, are declined so that the field keeps its
    // normal behaviour. Return is reported as handled even when the form is incomplete and no
    // command runs.
    if (doCommandBySelector != "insertNewline:") return false;
    switch (currentMode) {
    case Mode::login:
        if (loginFieldsAreValid()) loginToAccount();
        break;
    case Mode::reset:
        if (forgotPasswordFieldsAreValid()) resetPassword();
        break;
    case Mode::create:
        if (accountCreateFieldsAreValid()) createAccount();
        break;
    case Mode::autoLogin:
    case Mode::noInternetConnection:
        break;
    }
    return true;
}

void CloudAccountController::handleReturnKeyDown(const kit::Event& event) {
    if (event.type() != kit::EventType::keyDown || event.keyCode() != kReturnKeyCode || !isViewLoaded()) return;
    kit::Window* window = view()->window();
    if (!window) return;
    const kit::Responder* focused = window->firstResponder();
    // Focus is compared by object identity. The null check matters: with nothing focused, an
    // unconnected button would otherwise equal the null responder and its action would run.
    const auto is = [focused](const std::shared_ptr<kit::Button>& button) {
        return button && focused == button.get();
    };
    switch (currentMode) {
    case Mode::login:
        if (is(forgotYourPasswordButton)) {
            showForgotPasswordView();
        } else if (is(createNewAccountButton)) {
            beginAccountCreation();
        } else if (is(loginButton)) {
            loginToAccount();
        }
        break;
    case Mode::create:
        if (is(accountCreateCancelButton)) {
            showLoginView();
        } else if (is(receivePromotionsButton)) {
            // Flips the checkbox by hand: state 1 becomes 0, and anything else becomes 1.
            receivePromotionsButton->setState(receivePromotionsButton->state() == 1 ? 0 : 1);
        } else if (is(accountCreateCreateButton)) {
            createAccount();
        }
        break;
    case Mode::reset:
        if (is(forgotPasswordCancelButton)) {
            showLoginView();
        } else if (is(forgotPasswordResetButton)) {
            resetPassword();
        }
        break;
    case Mode::autoLogin:
    case Mode::noInternetConnection:
        break;
    }
}

// Maps action names from the interface to methods; "loginButtonClicked:", for example, runs
// loginToAccount. Both cancel actions share showLoginView. The names must match the senders'
// exactly, and one not in the table goes to the base class, whose result is returned.
bool CloudAccountController::performAction(std::string_view action, kit::Object* sender) {
    using Action = void (CloudAccountController::*)();
    static const std::pair<std::string_view, Action> actions[] = {
        {"forgotYourPasswordClicked:", &CloudAccountController::showForgotPasswordView},
        {"createNewAccountButtonClicked:", &CloudAccountController::beginAccountCreation},
        {"loginButtonClicked:", &CloudAccountController::loginToAccount},
        {"cancelCreationButtonClicked:", &CloudAccountController::showLoginView},
        {"createButtonClicked:", &CloudAccountController::createAccount},
        {"forgotPasswordCancelButtonClicked:", &CloudAccountController::showLoginView},
        {"forgotPasswordResetButtonClicked:", &CloudAccountController::resetPassword},
    };
    for (const auto& [name, run] : actions) {
        if (action == name) {
            (this->*run)();
            return true;
        }
    }
    return kit::ViewController::performAction(action, sender);
}
