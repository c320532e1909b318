/*
 * Shows an agreement page in a web view and passes the user's answer to a delegate. loadView must
 * come first, since it creates the web view that viewDidLoad puts into the container and loads. A
 * non-empty address takes precedence; a bundled page is used when there is none or when the
 * address fails to load. Clicked links leave through the workspace, and the two buttons arrive as
 * action strings in performAction.
 */
#include "AcceptanceViewController.h"

#include <cstdio>

#include "AutoLayoutUtils.h"
#include "Bundle.h"
#include "Nib.h"
#include "Url.h"
#include "Workspace.h"

namespace {

void printLine(const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Flushed at once, so the line is not left in the buffer when output goes to a pipe or file.
    std::fflush(stdout);
}

}  // namespace

std::shared_ptr<AcceptanceViewController> AcceptanceViewController::make(
    std::optional<std::string> websiteString, std::optional<std::string> websiteData) {
    // The fields are filled after construction, so they must be set before the view loads:
    // viewDidLoad reads them to choose the page.
    auto controller = kit::make<AcceptanceViewController>(kit::FromInterfaceFile{});
    controller->websiteString = std::move(websiteString);
    controller->websiteData = std::move(websiteData);
    return controller;
}

AcceptanceViewController::AcceptanceViewController(kit::FromInterfaceFile file) : ViewController(file) {}

void AcceptanceViewController::loadView() {
    // The nib sets the view and the outlets; without it the view is a plain one.
    kit::Nib::loadTopLevelObjects(nibName, this);
    // The nib's builder calls setView on this controller, which is what makes the view count as
    // loaded here.
    if (!isViewLoaded()) ViewController::loadView();
    webView_ = kit::make<kit::WebView>(kit::Rect{});
    webView_->setNavigationDelegate(weakSelf<AcceptanceViewController>());
}

void AcceptanceViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    const auto container = webContainerView.lock();
    if (!container || !webView_) return;
    AutoLayoutUtils::addSubview(webView_, container);
    if (websiteString && !websiteString->empty()) {
        const auto url = kit::Url::fromString(*websiteString);
        if (!url) {
            printLine("!!!Invalid website data passed to AcceptanceView constructor. Nothing will be displayed!!!");
            return;
        }
        // Set before the load starts, so that a failure finds the flag already up.
        addressPending_ = true;
        webView_->load({*url, requestTimeout});
        return;
    }
    loadResourcePage();
}

void AcceptanceViewController::loadResourcePage() {
    if (!websiteData || !webView_) return;
    const auto path = Bundle::main().pathForResource(*websiteData, "html");
    if (!path) {
        printLine("!!!AcceptanceViewController: the page " + *websiteData +
                  ".html is not among the application's resources!!!");
        return;
    }
    const auto file = kit::Url::fileURL(*path);
    webView_->loadFileURL(file, file);
}

void AcceptanceViewController::didFailNavigation(kit::WebView& view, const std::string&) {
    // The flag is lowered before the resource page loads, so a failure of that page stops here
    // instead of loading it again and again.
    if (&view != webView_.get() || !addressPending_) return;
    // The user never faces an empty page with Accept under it because the address failed.
    addressPending_ = false;
    loadResourcePage();
}

kit::NavigationPolicy AcceptanceViewController::decidePolicy(kit::WebView&, const kit::NavigationAction& action) {
    // A load started by this controller is not a link click, so it passes.
    if (action.type != kit::NavigationType::linkActivated || !action.url) return kit::NavigationPolicy::allow;
    kit::Workspace::shared().openURL(*action.url);
    return kit::NavigationPolicy::cancel;
}

void AcceptanceViewController::acceptButtonPressed(kit::Object*) {
    // If the delegate is gone, the answer is dropped silently.
    if (auto answer = delegate.lock()) answer->didAccept();
}

void AcceptanceViewController::declineButtonPressed(kit::Object*) {
    if (auto answer = delegate.lock()) answer->didDecline();
}

bool AcceptanceViewController::performAction(std::string_view action, kit::Object* sender) {
    if (action == "acceptButtonPressed:") {
        acceptButtonPressed(sender);
        return true;
    }
    if (action == "declineButtonPressed:") {
        declineButtonPressed(sender);
        return true;
    }
    return ViewController::performAction(action, sender);
}
