#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "AcceptanceDelegate.h"
#include "ViewController.h"
#include "WebView.h"

namespace kit {
class Button;
}

// An agreement page with Accept and Decline: a web address or, failing that, an HTML page
// among the application's resources, in a web view, the answer reported to the delegate. Its
// view comes from the nib "AcceptanceViewController" (registerScenes), which wires the outlets
// and the buttons' actions. The page never goes anywhere itself: web links open in the desktop's
// browser. The controller does not hide or remove itself after an answer. Main thread.
class AcceptanceViewController : public kit::ViewController, public kit::NavigationDelegate {
public:
    static constexpr const char* nibName = "AcceptanceViewController";
    static constexpr double requestTimeout = 60.0;

    // From the nib, with the address and the resource page's name (without ".html") stored;
    // the outlets, the delegate and the web view start empty.
    static std::shared_ptr<AcceptanceViewController> make(std::optional<std::string> websiteString,
                                                          std::optional<std::string> websiteData);
    // From an interface file alone: every field empty.
    explicit AcceptanceViewController(kit::FromInterfaceFile);

    std::weak_ptr<kit::View> webContainerView;
    std::weak_ptr<kit::Button> acceptButton;
    std::weak_ptr<kit::Button> declineButton;
    std::weak_ptr<AcceptanceDelegate> delegate;
    std::optional<std::string> websiteString;
    std::optional<std::string> websiteData;

    const std::shared_ptr<kit::WebView>& webView() const { return webView_; }

    // Loads the nib, then makes the web view with this controller as its navigation delegate.
    void loadView() override;
    // Pins the web view into its container and loads the page.
    void viewDidLoad() override;

    void acceptButtonPressed(kit::Object* sender);
    void declineButtonPressed(kit::Object* sender);
    bool performAction(std::string_view action, kit::Object* sender) override;

    kit::NavigationPolicy decidePolicy(kit::WebView& view, const kit::NavigationAction& action) override;
    // A web address that could not be shown gives way to the resource page.
    void didFailNavigation(kit::WebView& view, const std::string& error) override;

private:
    void loadResourcePage();

    std::shared_ptr<kit::WebView> webView_;
    // Set while the web address is loading; its failure shows the resource page instead.
    bool addressPending_ = false;
};
