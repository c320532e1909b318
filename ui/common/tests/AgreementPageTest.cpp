/*
 * Tests the agreement page and the information page against a fake web backend, in real kit
 * windows on the harness's virtual clock. The agreement tests check which page is loaded, where
 * links go and how answers reach the delegate. The information tests check the height arithmetic,
 * the timing of the fade and that pointer events stop at the view. Each group has a fixture that
 * builds its window.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AcceptanceViewController.h"
#include "AppSupportScenes.h"
#include "Button.h"
#include "EventInjector.h"
#include "LayoutConstraint.h"
#include "RenderingSkip.h"
#include "ScreenHarness.h"
#include "Screenshot.h"
#include "StaticInfoView.h"
#include "UiRegistry.h"
#include "WebView.h"
#include "Window.h"
#include "TestPaths.h"

namespace {

// Keeps the answers in the order they came, so a test can check both their number and their
// sequence.
class RecordingAcceptance : public AcceptanceDelegate {
public:
    void didAccept() override { calls.push_back("accept"); }
    void didDecline() override { calls.push_back("decline"); }
    std::vector<std::string> calls;
};

class AgreementPageTest : public ScreenHarness {
protected:
    // The harness gives each test a fresh kit registry, so the scenes have to be registered again
    // every time.
    AgreementPageTest() { appsupport::registerScenes(kit::UiRegistry::shared()); }

    // The page in a window of its own, loaded as its caller shows it.
    std::shared_ptr<AcceptanceViewController> show(std::optional<std::string> address,
                                                   std::optional<std::string> page) {
        auto controller = AcceptanceViewController::make(std::move(address), std::move(page));
        // The controller keeps the delegate weakly; the fixture's `recorder` is what keeps it
        // alive.
        controller->delegate = recorder;
        window = kit::make<kit::Window>(kit::Rect{100, 100, 720, 520});
        window->setContentViewController(controller);
        window->makeKeyAndOrderFront();
        // Runs what showing the window put on the main queue, so callers can check the loads
        // straight away.
        pump();
        return controller;
    }

    std::shared_ptr<RecordingAcceptance> recorder = std::make_shared<RecordingAcceptance>();
    std::shared_ptr<kit::Window> window;
};

TEST_F(AgreementPageTest, ShowsTheAddressOrElseTheBundledPage) {
    // The name passed to the controller later has no extension; the file on disk carries ".html".
    const std::string pagePath = writeResource("eulapage.html", "<p>bundled agreement</p>");
    const std::string pageURL = kit::Url::fileURL(pagePath).absoluteString();
    const std::string invalidLine =
        "!!!Invalid website data passed to AcceptanceView constructor. Nothing will be displayed!!!\n";
    // One case: what the caller passes, whether the bundled page must appear, and the exact text
    // expected on standard output.
    struct Row {
        std::optional<std::string> address, page;
        bool showsBundledPage;
        std::string output;
    };
    const std::vector<Row> rows = {
        {std::nullopt, "eulapage", true, ""},
        {"", "eulapage", true, ""},
        // The kit loads no remote page: the bundled one takes its place.
        {"https://agreements.example/eula", "eulapage", true, ""},
        {"file:///nowhere/eula.html", "eulapage", true, ""},
        // A malformed address shows nothing and does not fall back.
        {"not an address", "eulapage", false, invalidLine},
        {std::nullopt, std::nullopt, false, ""},
        {std::nullopt, "missingpage", false,
         "!!!AcceptanceViewController: the page missingpage.html is not among the application's resources!!!\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address.value_or("(none)") + ", " + row.page.value_or("(none)"));
        // The backend gathers loads across the rows, so it is emptied for the counts below to be
        // about this row alone.
        webBackend().loads.clear();
        // The capture starts before the controller is made, because the messages may be printed
        // while it is constructed or loaded.
        captureStandardOutput();
        auto controller = show(row.address, row.page);
        // Reading the output also ends the capture, which lets the next row start its own.
        EXPECT_EQ(capturedStandardOutput(), row.output);
        ASSERT_TRUE(controller->webView());
        EXPECT_EQ(controller->webView()->superview(), controller->webContainerView.lock().get());
        if (row.showsBundledPage) {
            ASSERT_EQ(webBackend().loads.size(), 1u);
            EXPECT_EQ(webBackend().loads[0].html, "<p>bundled agreement</p>");
            // The base URL is the page's own file URL, against which relative links in it are
            // resolved.
            EXPECT_EQ(webBackend().loads[0].baseURL, pageURL);
        } else {
            EXPECT_TRUE(webBackend().loads.empty());
        }
        // The buttons work whatever the page shows.
        controller->acceptButton.lock()->performClick();
        controller->declineButton.lock()->performClick();
        pump();
        EXPECT_EQ(recorder->calls, (std::vector<std::string>{"accept", "decline"}));
        // The recorder is shared by the rows, so its answers are cleared for the next one.
        recorder->calls.clear();
        // The controller stays where it is after an answer.
        EXPECT_EQ(window->contentViewController(), controller.get());
        window->close();
    }
}

TEST_F(AgreementPageTest, WebLinksOpenInTheBrowserAndNothingElseNavigates) {
    writeResource("eulapage.html", "<p>bundled agreement</p>");
    auto controller = show(std::nullopt, "eulapage");
    auto& page = *controller->webView();
    // One navigation: its kind and target, the policy expected back, and the addresses that must
    // have been handed to the browser.
    struct Row {
        std::string name;
        kit::NavigationType type;
        std::optional<std::string> url;
        kit::NavigationPolicy policy;
        std::vector<std::string> opened;
    };
    using kit::NavigationPolicy;
    using kit::NavigationType;
    const std::vector<Row> rows = {
        {"https link", NavigationType::linkActivated, "https://example.com/terms", NavigationPolicy::cancel,
         {"https://example.com/terms"}},
        {"http link", NavigationType::linkActivated, "http://example.com/a", NavigationPolicy::cancel,
         {"http://example.com/a"}},
        {"file link", NavigationType::linkActivated, "file:///etc/passwd", NavigationPolicy::cancel, {}},
        {"script link", NavigationType::linkActivated, "javascript:alert(1)", NavigationPolicy::cancel, {}},
        {"link without a URL", NavigationType::linkActivated, std::nullopt, NavigationPolicy::allow, {}},
        {"a load", NavigationType::other, "file:///somewhere/page.html", NavigationPolicy::allow, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        urlOpener().opened.clear();
        // A row without a URL stays without one here and so goes to decidePolicy directly, since
        // linkActivated needs a URL.
        const auto url = row.url ? kit::Url::fromString(*row.url) : std::nullopt;
        kit::NavigationPolicy policy;
        if (row.type == NavigationType::linkActivated && url) {
            // As the backend reports a click on a link: the kit's own check runs first.
            policy = page.linkActivated(*url);
        } else {
            policy = controller->decidePolicy(page, {row.type, url});
        }
        EXPECT_EQ(policy, row.policy);
        // For the file and script links this list is empty while the policy is cancel: they
        // neither navigate nor open outside.
        EXPECT_EQ(urlOpener().opened, row.opened);
    }
    pump();
    EXPECT_EQ(webBackend().loads.size(), 1u);  // the page stayed on the agreement
}

TEST_F(AgreementPageTest, AnswersReachTheDelegateOnlyWhileItLives) {
    writeResource("eulapage.html", "<p>bundled agreement</p>");
    auto controller = show(std::nullopt, "eulapage");
    kit::EventInjector input(*window);
    // Finds the middle of a button in the window's coordinates, so the clicks below pass through
    // hit testing instead of calling performClick.
    const auto centre = [&](const std::weak_ptr<kit::Button>& button) {
        const auto frame = button.lock()->convertRectToView(button.lock()->bounds(), nullptr);
        return kit::Point{frame.midX(), frame.midY()};
    };
    input.click(centre(controller->acceptButton));
    input.click(centre(controller->declineButton));
    pump();
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"accept", "decline"}));

    // Drops the only strong reference to the delegate. The clicks that follow must find the weak
    // pointer empty and do nothing.
    recorder.reset();
    input.click(centre(controller->acceptButton));
    input.click(centre(controller->declineButton));
    pump();
    EXPECT_FALSE(controller->delegate.lock());
}

TEST_F(AgreementPageTest, ScreenshotOfTheTransmitterAgreement) {
    // GTEST_SKIP returns from the test body, so it stands before any file is copied or window
    // made.
    SKIP_RENDERING_UNDER_TSAN();
    // Uses the application's real page instead of a made-up one, copied to where the harness's
    // resource lookup finds it.
    std::filesystem::copy_file(std::filesystem::path(APP_RESOURCES) / "w40tagreement.html",
                               resourceFolder() / "w40tagreement.html");
    // The empty address counts as none, so the bundled page is chosen.
    auto controller = show("", "w40tagreement");
    ASSERT_EQ(webBackend().loads.size(), 1u);
    EXPECT_NE(webBackend().loads[0].html.find("Placeholder"), std::string::npos);
    kit::saveScreenshot(*window, "agreement");
}

// A view that records the clicks and wheel turns that reach it.
class RecordingView : public kit::View {
public:
    using View::View;
    // The base is not called, so an event is counted here once and goes no further.
    void mouseDown(const kit::Event&) override { ++events; }
    void scrollWheel(const kit::Event&) override { ++events; }
    int events = 0;
};

// Places the information view inside a recording view, leaving a margin of 20 points around it.
// Events that slip through the information view, and clicks in the margin, show up in the
// recorder's count.
class InformationPageTest : public ScreenHarness {
protected:
    InformationPageTest() {
        window = kit::make<kit::Window>(kit::Rect{100, 100, 400, 300});
        window->setContentView(outside);
        info = kit::make<StaticInfoView>(kit::FromInterfaceFile{});
        info->setFrame({20, 20, 360, 260});
        page = kit::make<kit::WebView>(kit::Rect{0, 0, 360, 10});
        page->setTranslatesAutoresizingMaskIntoConstraints(false);
        info->addSubview(page);
        // Starts at 10, a value no row below expects, so a constant that was never updated is
        // noticed.
        height = kit::LayoutConstraint::make(page, kit::LayoutAttribute::height, 10);
        info->addConstraint(height);
        info->webView = page;
        info->webViewHeightConstraint = height;
        // Comes after the two weak members are set: joining the superview is what hides the page
        // and sets its navigation delegate, and without `webView` both would be skipped.
        outside->addSubview(info);
        window->makeKeyAndOrderFront();
    }

    std::shared_ptr<RecordingView> outside = kit::make<RecordingView>();
    std::shared_ptr<kit::Window> window;
    std::shared_ptr<StaticInfoView> info;
    std::shared_ptr<kit::WebView> page;
    std::shared_ptr<kit::LayoutConstraint> height;
};

TEST_F(InformationPageTest, SizesThePageToItsDocument) {
    EXPECT_EQ(page->alpha(), 0.0);
    EXPECT_EQ(page->navigationDelegate().get(), info.get());
    EXPECT_TRUE(info->wantsLayer());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Pairs of document height and expected constant, and their order matters. 30 is raised to the
    // minimum, 50 + 40 = 90, and 50 meets it exactly. After 500 gives 540, the three unusable
    // heights must leave 540 in place. The closing 0 is a valid height and brings the constant
    // back down to 90.
    const std::vector<std::pair<double, double>> rows = {
        {30, 90}, {50, 90}, {500, 540}, {nan, 540}, {-5, 540}, {infinity, 540}, {0, 90},
    };
    for (const auto& [document, constant] : rows) {
        webBackend().height = document;
        page->loadHTMLString("<p>information</p>", std::nullopt);
        pump();
        EXPECT_EQ(height->constant(), constant) << document;
    }
}

TEST_F(InformationPageTest, ThePageFadesInAfterItIsMeasured) {
    webBackend().height = 120;
    page->loadHTMLString("<p>information</p>", std::nullopt);
    pump();
    // 120 is above the minimum, so only the padding is added: 120 + 40.
    EXPECT_EQ(height->constant(), 160);
    EXPECT_EQ(page->alpha(), 0.0);
    // Stops just short of the 0.1 s delay; the next 0.01 s reaches it and fires the timer.
    advance(0.09);
    EXPECT_EQ(page->alpha(), 0.0);
    advance(0.01);
    EXPECT_EQ(page->alpha(), 1.0);
    // The model value jumps to 1 at once, while the value on screen has only begun its 0.2 s way
    // up.
    EXPECT_LT(page->presentationAlpha(), 0.05);
    advance(0.1);
    // Half of the 0.2 s has passed, so the shown value is near 0.5; the tolerance leaves room for
    // the timing curve.
    EXPECT_NEAR(page->presentationAlpha(), 0.5, 0.05);
    advance(0.1);
    EXPECT_EQ(page->presentationAlpha(), 1.0);

    // A page answered after the view is gone changes nothing and fades nothing.
    info->removeFromSuperview();
    auto keep = page;
    // With the superview's reference gone too, this drops the fixture's own. The load and the half
    // second that follow outlast both the delay and the fade, so a callback still reaching for the
    // view would run here.
    info.reset();
    keep->loadHTMLString("<p>again</p>", std::nullopt);
    pump();
    advance(0.5);
}

TEST_F(InformationPageTest, ThePageIsInert) {
    kit::EventInjector input(*window);
    // Lies within the information view's frame, which spans 20 to 380 across and 20 to 280 in
    // height, as do the drag and move points below.
    const kit::Point overPage{100, 200};
    // The hit must be the information view itself, not the web view on top of it.
    EXPECT_EQ(window->contentView()->hitTest(overPage), info.get());
    input.click(overPage);
    input.scrollWheel(overPage, 3);
    input.mouseDown(overPage);
    input.drag({110, 190});
    input.mouseUp({110, 190});
    input.moveMouse({120, 180});
    pump();
    EXPECT_EQ(outside->events, 0);
    // A point in the margin reaches the recorder, which shows that the zero above came from the
    // information view and not from a recorder that hears nothing.
    input.click({5, 5});
    EXPECT_EQ(outside->events, 1);
}

}  // namespace
