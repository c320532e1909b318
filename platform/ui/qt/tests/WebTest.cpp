/*
 * Runs the web view on a real QTextBrowser inside a hosted kit window. The fixture installs a
 * backend, puts a WebView over the whole content view and writes two pictures; tests then load a
 * page through loadPage() and look at the browser the backend keeps for that view. Links end in a
 * recording delegate that cancels them, so a click is observed without leaving the page. Events
 * are sent to the browser's viewport or to the focused widget, and what reaches kit views is
 * counted there.
 */
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCoreApplication>
#include <QWheelEvent>
#include <QImage>
#include <QTest>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

#include "Button.h"
#include "QtTestSupport.h"
#include "QtWebBackend.h"
#include "TempFolder.h"
#include "View.h"
#include "WebView.h"
#include "Window.h"
#include "WindowHost.h"

namespace kit::qt {
namespace {

class PolicyRecorder : public NavigationDelegate {
public:
    std::vector<std::string> links;
    // Allowing what is not a link click keeps the delegate from cancelling loads the tests start
    // themselves. A link click is cancelled even when it carries no URL, but then nothing is
    // recorded.
    NavigationPolicy decidePolicy(WebView&, const NavigationAction& action) override {
        if (action.type != NavigationType::linkActivated) return NavigationPolicy::allow;
        if (action.url) links.push_back(action.url->absoluteString());
        return NavigationPolicy::cancel;
    }
};

// A kit view that counts the clicks and wheel turns it is handed.
class ClickCounter : public View {
public:
    using View::View;
    int downs = 0;
    int wheels = 0;
    void mouseDown(const Event&) override { ++downs; }
    void scrollWheel(const Event&) override { ++wheels; }
};

class WebTest : public QtKitFixture {
protected:
    void SetUp() override {
        // The base SetUp comes first because QWidgets cannot be created before a QApplication
        // exists.
        QtKitFixture::SetUp();
        backend_ = std::make_shared<QtWebBackend>();
        // Installed before the WebView is made and shown; the fixture keeps its own pointer so
        // that browser() can ask this same backend for the view's widget.
        WebBackend::setShared(backend_);
        window_ = make<Window>(Rect{100, 100, 400, 300});
        window_->setContentView(make<View>(Rect{0, 0, 400, 300}));
        view_ = make<WebView>(Rect{0, 0, 400, 300});
        view_->setNavigationDelegate(policy_);
        window_->contentView()->addSubview(view_);
        window_->makeKeyAndOrderFront();
        WindowHost::syncAll();
        QImage picture(4, 4, QImage::Format_RGB32);
        picture.fill(Qt::red);
        // Both pictures really exist, one beside the site folder and one in it, so a picture that
        // does not load was refused rather than not found.
        picture.save(QString::fromStdString(folder_.file("outside.png")));
        std::filesystem::create_directories(folder_.path() / "site");
        picture.save(QString::fromStdString(folder_.file("site/inside.png")));
    }
    void TearDown() override {
        // The hosts are closed while the backend is still installed, and only then is the shared
        // backend reset.
        WindowHost::closeAll();
        WebBackend::setShared(nullptr);
    }
    // Null when the backend's widget is missing or is not a QTextBrowser.
    QTextBrowser* browser() const { return qobject_cast<QTextBrowser*>(backend_->browserOf(*view_)); }
    void loadPage(const std::string& body) {
        const std::string page = folder_.write("site/page.html", "<html><body>" + body + "</body></html>");
        // The second URL is the folder the page may read from: the site folder, not its parent,
        // which is what puts outside.png out of reach.
        view_->loadFileURL(Url::fileURL(page), Url::fileURL(folder_.file("site")));
        pump();
    }
    double documentHeight() {
        // The height arrives through a callback; if none has run by the end of pump(), -1 is
        // returned, which fails a check for a positive height.
        double height = -1;
        view_->documentHeight([&](double h) { height = h; });
        pump();
        return height;
    }

    zqtest::TempFolder folder_;
    std::shared_ptr<QtWebBackend> backend_;
    std::shared_ptr<PolicyRecorder> policy_ = std::make_shared<PolicyRecorder>();
    std::shared_ptr<Window> window_;
    std::shared_ptr<WebView> view_;
};

TEST_F(WebTest, bundledPageShowsWithItsOwnImagesOnly) {
    loadPage("<h1>Getting started</h1><img src=\"inside.png\"><img src=\"../outside.png\">");
    ASSERT_NE(browser(), nullptr);
    EXPECT_TRUE(browser()->isVisible());
    EXPECT_EQ(browser()->geometry(), QRect(0, 0, 400, 300));
    EXPECT_TRUE(browser()->toPlainText().contains(QStringLiteral("Getting started")));
    browser()->document()->documentLayout()->documentSize();  // lays out, loading the images
    const QUrl base = browser()->document()->baseUrl();
    const auto loaded = [&](const char* relative) {
        const QVariant resource =
            browser()->document()->resource(QTextDocument::ImageResource, base.resolved(QUrl(relative)));
        // A loaded image may be held as raw bytes or as a decoded QImage, so either counts; a
        // refused one yields neither.
        return !resource.toByteArray().isEmpty() || !qvariant_cast<QImage>(resource).isNull();
    };
    EXPECT_TRUE(loaded("inside.png"));
    EXPECT_FALSE(loaded("../outside.png"));
    saveScreenshot(*window_, "page");
}

TEST_F(WebTest, clickedLinkReachesThePolicy) {
    loadPage("<p style=\"font-size: 30px\"><a href=\"https://example.test/manual\">Manual</a></p>");
    QTextCursor cursor = browser()->document()->find(QStringLiteral("Manual"));
    ASSERT_FALSE(cursor.isNull());
    // Two characters into the match, between "Ma" and "nual", so the click lands within the link's
    // text and not on its edge.
    cursor.setPosition(cursor.selectionStart() + 2);
    const QPoint inside = browser()->cursorRect(cursor).center();
    // Mouse events of a QTextBrowser go to its viewport, and cursorRect() is in viewport
    // coordinates, so the point needs no mapping.
    QTest::mouseClick(browser()->viewport(), Qt::LeftButton, {}, inside);
    EXPECT_EQ(policy_->links, (std::vector<std::string>{"https://example.test/manual"}));
}

// The page takes the pointer only where the kit's hit test answers the web view: under a kit view
// lying over it, clicks and wheel turns go to that view and never follow the page's link.
TEST_F(WebTest, pointerOverAKitViewAboveThePageGoesToTheKit) {
    loadPage("<p style=\"font-size: 30px\"><a href=\"https://example.test/manual\">Manual</a></p>"
             "<p style=\"font-size: 30px\"><a href=\"https://example.test/faq\">Questions</a></p>");
    const auto centreOf = [&](const char* text) {
        QTextCursor cursor = browser()->document()->find(QString::fromUtf8(text));
        EXPECT_FALSE(cursor.isNull()) << text;
        cursor.setPosition(cursor.selectionStart() + 2);
        return browser()->cursorRect(cursor).center();
    };
    const QPoint manual = centreOf("Manual");
    const QPoint questions = centreOf("Questions");
    // The links stand in separate paragraphs so that a cover over one leaves the other free; on
    // the same line, the last click would meet the cover too.
    ASSERT_NE(manual.y(), questions.y());
    // The cover lies over the first link's line only (kit coordinates are unflipped: y runs up).
    auto cover = make<ClickCounter>(Rect{0, 300.0 - manual.y() - 5, 400, 10});
    // With manual.y() at 40, the cover starts at 300 - 40 - 5 = 255 and ends at 265, which is 35
    // to 45 from the top, centred on the link. Added after the web view, it lies above it.
    window_->contentView()->addSubview(cover);
    WindowHost::syncAll();

    QTest::mouseClick(browser()->viewport(), Qt::LeftButton, {}, manual);
    // An angle delta of -120 is one notch of an ordinary wheel, turned down; the pixel delta is
    // left at zero.
    QWheelEvent wheel(QPointF(manual), QPointF(browser()->viewport()->mapToGlobal(manual)), QPoint(0, 0),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(browser()->viewport(), &wheel);
    EXPECT_EQ(cover->downs, 1);
    EXPECT_EQ(cover->wheels, 1);
    EXPECT_TRUE(policy_->links.empty());

    // The counterpart to the covered click: beside the cover the page still gets the pointer, so
    // the cover's count stays at 1 and the link is recorded.
    QTest::mouseClick(browser()->viewport(), Qt::LeftButton, {}, questions);
    EXPECT_EQ(cover->downs, 1);
    EXPECT_EQ(policy_->links, (std::vector<std::string>{"https://example.test/faq"}));
}

TEST_F(WebTest, documentHeightFollowsTheDocument) {
    loadPage("<p>One line.</p>");
    const double shortHeight = documentHeight();
    std::string body;
    for (int n = 0; n < 40; ++n) body += "<p>Paragraph " + std::to_string(n) + "</p>";
    loadPage(body);
    const double longHeight = documentHeight();
    EXPECT_GT(shortHeight, 0);
    // A margin of 300 is the view's own height, so a backend answering with the view's size
    // instead of the document's would fail. Forty paragraphs need only about 8 pixels each to pass
    // it.
    EXPECT_GT(longHeight, shortHeight + 300);
}

// A window holding a page answers the keyboard through the kit: when the window comes up the page
// does not take the focus, so Return reaches the window's default button (the agreement's Accept).
TEST_F(WebTest, thePageLeavesTheKeysToTheKit) {
    loadPage("<p>Licence</p>");
    int accepted = 0;
    struct Accept : Responder {
        int* count;
        bool performAction(std::string_view action, Object*) override {
            // Only the button's own action counts; for anything else the target answers that it
            // did not handle it.
            if (action != "accept:") return false;
            ++*count;
            return true;
        }
    };
    auto target = make<Accept>();
    target->count = &accepted;
    auto accept = make<Button>("Accept", ButtonType::momentaryPushIn);
    accept->setFrame({300, 10, 80, 28});
    accept->setTarget(target);
    accept->setAction("accept:");
    // "\r" is the character the Return key produces, which ties the button to that key.
    accept->setKeyEquivalent("\r");
    window_->contentView()->addSubview(accept);
    WindowHost* host = WindowHost::hostOf(*window_);
    ASSERT_NE(host, nullptr);
    host->activateWindow();
    QCoreApplication::processEvents();
    ASSERT_NE(browser(), nullptr);
    EXPECT_FALSE(browser()->hasFocus());
    // The key goes where Qt would deliver it, to the focused widget; when nothing has the focus,
    // it is handed to the window's host.
    QWidget* focused = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : host;
    QTest::keyClick(focused, Qt::Key_Return);
    EXPECT_EQ(accepted, 1);
}

}  // namespace
}  // namespace kit::qt
