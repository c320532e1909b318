#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Alert.h"
#include "BlastShieldDelegate.h"
#include "Button.h"
#include "CloudAccountScreens.h"
#include "GDPRTermsViewController.h"
#include "TextField.h"
#include "View.h"
#include "ViewController.h"

namespace kit {
class Event;
}
namespace zq::dispatch {
class DispatchQueue;
}

// The cloud account screens the librarian lays over its list while nobody is logged in: a login
// form, an account-creation form, a forgot-password form, an automatic-login view and a
// no-internet view, one shown at a time. The three account commands run on `exchangeQueue` with
// the overlay up and report in modal alerts; before the first account creation of an instance
// the terms page asks for acceptance. Not registered with the registry: every exchange is a
// direct call on its set or get delegate. The scene "Cloud"/"CloudAccountController" builds it.
//
// Threads: main thread, except the commands themselves. A command in flight keeps the
// controller alive until its result has been handled on the main queue, so the overlay is hidden
// even when the librarian drops the controller as the login completes; the last reference it
// holds is let go on the main thread.
class CloudAccountController : public kit::ViewController,
                               public CloudAccountScreens,
                               public kit::TextFieldDelegate,
                               public GDPRDelegate {
public:
    enum class CloudAccountControllerMode { login = 0, create, reset, autoLogin, noInternetConnection };

    CloudAccountController();
    explicit CloudAccountController(kit::FromInterfaceFile);
    // Removes the Return-key monitor.
    ~CloudAccountController() override;

    // Outlets: the login form.
    std::shared_ptr<kit::View> loginContainerView;
    std::shared_ptr<kit::TextField> accountLoginLabel;
    std::shared_ptr<kit::TextField> loginUserName;
    std::shared_ptr<kit::SecureTextField> loginPassword;
    std::shared_ptr<kit::Button> forgotYourPasswordButton;
    std::shared_ptr<kit::Button> createNewAccountButton;
    std::shared_ptr<kit::Button> loginButton;
    // The account-creation form.
    std::shared_ptr<kit::View> accountCreateContainerView;
    std::shared_ptr<kit::TextField> accountCreateLabel;
    std::shared_ptr<kit::TextField> accountCreateUserName;
    std::shared_ptr<kit::TextField> accountCreateEmail;
    std::shared_ptr<kit::SecureTextField> accountCreatePassword1;
    std::shared_ptr<kit::SecureTextField> accountCreatePassword2;
    std::shared_ptr<kit::Button> receivePromotionsButton;
    std::shared_ptr<kit::Button> accountCreateCancelButton;
    std::shared_ptr<kit::Button> accountCreateCreateButton;
    // The forgot-password form.
    std::shared_ptr<kit::View> forgotPasswordContainerView;
    std::shared_ptr<kit::TextField> forgotPasswordUserName;
    std::shared_ptr<kit::TextField> forgotPasswordEmailAddress;
    std::shared_ptr<kit::Button> forgotPasswordCancelButton;
    std::shared_ptr<kit::Button> forgotPasswordResetButton;
    // The automatic-login and no-internet views.
    std::shared_ptr<kit::View> autoLoginContainerView;
    std::shared_ptr<kit::View> noInternetConnectionContainerView;

    // The application's progress overlay, set by the librarian; none shows no overlay.
    BlastShieldDelegate* blastShieldDelegate = nullptr;
    CloudAccountControllerMode currentMode = CloudAccountControllerMode::login;
    // Set only by the terms page's acceptance; lives as long as this instance.
    bool userAcceptedCGPRTerms = false;
    // Builds the view and connects the outlets (set by the scene).
    std::function<void(CloudAccountController&)> viewBuilder;
    // Where the account commands run (the process-wide background queue by default).
    zq::dispatch::DispatchQueue* exchangeQueue;

    // The views the librarian chooses among (CloudAccountScreens), and the two the forms lead to.
    void showLoginView() override;
    void showAutoLoginView() override;
    void showNoInternetConnectionView() override;
    void showAccountCreateView();
    void showForgotPasswordView();
    void setBlastShieldDelegate(BlastShieldDelegate* overlay) override { blastShieldDelegate = overlay; }

    // Blanks count as characters; nothing is trimmed.
    bool loginFieldsAreValid() const;
    bool accountCreateFieldsAreValid() const;
    bool forgotPasswordFieldsAreValid() const;

    void loginToAccount();
    // The terms page first, until accepted in this instance; then the creation form.
    void beginAccountCreation();
    void createAccount();
    void resetPassword();

    // GDPRDelegate
    void userAcceptedGDPRTerms() override;
    // Return in one of the eight text fields: handled in every mode, after at most one command.
    bool control(kit::TextField& field, std::string_view doCommandBySelector) override;
    // Return (key code 36) while a button of the current view has the focus runs its action;
    // the event always goes on.
    void handleReturnKeyDown(const kit::Event& event);

    void loadView() override;
    void viewDidLoad() override;
    // Empties the login name and password.
    void viewWillDisappear() override;
    bool performAction(std::string_view action, kit::Object* sender) override;

    // The production host of the cloud client's table, named when a refused login comes
    // without a reason.
    static std::string accountServiceDomain();
    // The refused login's reason as the cloud client heard it from the service ("cloud" /
    // "loginFailed"), else a text naming the service.
    static std::string loginFailureText();

private:
    void showView(CloudAccountControllerMode mode, const std::shared_ptr<kit::TextField>& firstResponder);
    void loginCompleted(int64_t status);
    void accountCreationSucceeded();
    void passwordResetSucceeded();
    void showCloudError(const std::string& paramID, const std::string& title);
    void showBlastShield(const std::string& message);
    void hideBlastShield();
    static void showAlert(const std::string& title, const std::string& text,
                          kit::AlertStyle style = kit::AlertStyle::warning);

    std::uint64_t returnKeyMonitor_ = 0;
    bool monitorInstalled_ = false;
};
