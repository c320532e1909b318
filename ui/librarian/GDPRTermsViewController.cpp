/*
 * Fetches the cloud service's terms, shows them in a web view and carries out the user's answer.
 * loadView lets the scene's builder connect the outlets, and viewDidLoad relies on them to place
 * the web view. The text then travels from the parameter registry on the fetch queue to the web
 * view on the main queue, with only a weak reference to the page on the way. Button presses come
 * in through performAction by action name, and both answers end in the same dismissal.
 */
#include "GDPRTermsViewController.h"

#include "AutoLayoutUtils.h"
#include "ConcurrentQueue.h"
#include "EngineInterfaceParamIDs.h"
#include "Kit.h"
#include "MainQueue.h"
#include "ParamValueServer.h"
#include "Workspace.h"

namespace {

using IDs = EngineInterfaceParamIDs;

// Compares the scheme only, so a mailto link, for example, is not opened.
bool isWebAddress(const kit::Url& url) { return url.scheme() == "http" || url.scheme() == "https"; }

}  // namespace

GDPRTermsViewController::GDPRTermsViewController() : fetchQueue(&zq::dispatch::ConcurrentQueue::global()) {}

GDPRTermsViewController::GDPRTermsViewController(kit::FromInterfaceFile marker)
    : kit::ViewController(marker), fetchQueue(&zq::dispatch::ConcurrentQueue::global()) {}

void GDPRTermsViewController::loadView() {
    if (viewBuilder) {
        viewBuilder(*this);
    } else {
        kit::ViewController::loadView();
    }
}

void GDPRTermsViewController::viewDidLoad() {
    kit::ViewController::viewDidLoad();
    webView = kit::make<kit::WebView>(kit::Rect{});
    webView->setNavigationDelegate(weakSelf<GDPRTermsViewController>());
    if (webViewContainer) AutoLayoutUtils::addSubview(webView, webViewContainer);

    // Reading the terms asks the cloud service, so it never runs on the main thread.
    const auto registry = ParamValueServer::sharedInstance();
    // The task holds the page weakly, so a slow request does not keep a closed page alive; if the
    // page is gone when the text arrives, the text is dropped.
    fetchQueue->async([registry, weakPage = weakSelf<GDPRTermsViewController>()] {
        const auto getter = registry->paramValueGetDelegate();
        if (!getter) return;
        auto html = getter->getStringValueForGroupID(IDs::cloud(), IDs::gDPRHTML());
        // Without an answer the page stays empty and no message appears.
        if (!html) return;
        kit::mainQueue().async([weakPage, html = std::move(*html)] {
            const auto page = weakPage.lock();
            if (page && page->webView) page->webView->loadHTMLString(html, std::nullopt);
        });
    });
}

void GDPRTermsViewController::acceptTerms() {
    // The delegate is held weakly and may be gone; the page is still hidden and dismissed then.
    if (const auto delegate = gDPRDelegate.lock()) delegate->userAcceptedGDPRTerms();
    if (view()) view()->setHidden(true);
    dismissSelf();
}

void GDPRTermsViewController::declineTerms() { dismissSelf(); }

void GDPRTermsViewController::dismissSelf() { dismissController(this); }

bool GDPRTermsViewController::performAction(std::string_view action, kit::Object* sender) {
    if (action == "acceptButtonClicked:") {
        acceptTerms();
        return true;
    }
    if (action == "declineButtonClicked:") {
        declineTerms();
        return true;
    }
    return kit::ViewController::performAction(action, sender);
}

kit::NavigationPolicy GDPRTermsViewController::decidePolicy(kit::WebView&, const kit::NavigationAction& action) {
    // The terms text itself: a string load without a base URL.
    if (action.type == kit::NavigationType::other && !action.url) return kit::NavigationPolicy::allow;
    if (action.type == kit::NavigationType::linkActivated && action.url && isWebAddress(*action.url)) {
        kit::Workspace::shared().openURL(*action.url);
    }
    return kit::NavigationPolicy::cancel;
}
