#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Button.h"
#include "Url.h"
#include "View.h"
#include "ViewController.h"
#include "WebView.h"

namespace zq::dispatch {
class DispatchQueue;
}

// Told when the user accepts the cloud service's privacy terms.
class GDPRDelegate {
public:
    virtual ~GDPRDelegate() = default;
    virtual void userAcceptedGDPRTerms() = 0;
};

// The cloud service's privacy terms with Accept and Decline, shown as a popover before an
// account is created. The terms come from the service as one HTML text: they are read on
// `fetchQueue` (the read is a web request) and shown on the main queue when they arrive, with no
// base URL, so the page reaches no file of the application or elsewhere; until then the page is
// empty and both buttons work. The page goes nowhere itself: only a link the user activated with
// an http or https address opens, in the desktop's browser; every other navigation is
// cancelled. The scene "Cloud"/"GDPRTermsViewController" builds it. Main thread.
class GDPRTermsViewController : public kit::ViewController, public kit::NavigationDelegate {
public:
    GDPRTermsViewController();
    explicit GDPRTermsViewController(kit::FromInterfaceFile);

    // Outlets.
    std::shared_ptr<kit::View> webViewContainer;
    std::shared_ptr<kit::Button> acceptButton;
    std::shared_ptr<kit::Button> declineButton;

    std::weak_ptr<GDPRDelegate> gDPRDelegate;
    // Made when the view loads.
    std::shared_ptr<kit::WebView> webView;
    // Stays absent: the terms are shown without a base URL.
    std::optional<kit::Url> baseURL;
    // Builds the view and connects the outlets (set by the scene).
    std::function<void(GDPRTermsViewController&)> viewBuilder;
    // Where the terms are read (the process-wide background queue by default).
    zq::dispatch::DispatchQueue* fetchQueue;

    // Tells the delegate, hides the page and dismisses it.
    void acceptTerms();
    // Dismisses the page; the delegate is not told.
    void declineTerms();

    void loadView() override;
    // Makes the web view, pins it into its container and starts reading the terms.
    void viewDidLoad() override;
    bool performAction(std::string_view action, kit::Object* sender) override;

    // The page's own load passes; an activated http or https link opens in the browser and is
    // cancelled; everything else is cancelled.
    kit::NavigationPolicy decidePolicy(kit::WebView& view, const kit::NavigationAction& action) override;

private:
    void dismissSelf();
};
