#include "QtWebBackend.h"

#include <set>

#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

#include "Kit.h"
#include "MainQueue.h"
#include "QtConversions.h"
#include "Window.h"
#include "WindowHost.h"

namespace kit::qt {

// A browser that loads a resource only where its view allows it.
class WebBrowser final : public QTextBrowser {
public:
    explicit WebBrowser(std::weak_ptr<WebView> view) : view_(std::move(view)) {
        setOpenLinks(false);
        setOpenExternalLinks(false);
        setFrameShape(QFrame::NoFrame);
        QObject::connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
            auto held = view_.lock();
            if (!held) {
                return;
            }
            const QUrl resolved = document()->baseUrl().resolved(link);
            if (auto url = Url::fromString(resolved.toString().toStdString())) {
                held->linkActivated(*url);
            }
        });
    }

    // A refusal answers empty bytes rather than nothing: given nothing, the document would read
    // a local file itself.
    QVariant loadResource(int type, const QUrl& name) override {
        auto held = view_.lock();
        const QUrl resolved = document()->baseUrl().resolved(name);
        if (!held || !resolved.isLocalFile()) {
            return QVariant(QByteArray());  // nothing from the network, nothing without a view
        }
        if (!held->allowsResource(Url::fileURL(resolved.toLocalFile().toStdString()))) {
            debugLine("kit: the page's resource " + resolved.toString().toStdString() + " lies outside its folder");
            return QVariant(QByteArray());
        }
        return QTextBrowser::loadResource(type, resolved);
    }

private:
    std::weak_ptr<WebView> view_;
};

namespace {

std::set<QtWebBackend*>& backends() {
    static std::set<QtWebBackend*> all;
    return all;
}

}  // namespace

QtWebBackend::~QtWebBackend() {
    backends().erase(this);
    for (auto& [view, entry] : entries_) {
        delete entry.browser.data();
    }
}

void QtWebBackend::forgetDeadViews() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.view.expired() || !it->second.browser) {
            delete it->second.browser.data();
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

void QtWebBackend::load(WebView& view, const std::string& html, const std::optional<Url>& baseURL) {
    backends().insert(this);
    forgetDeadViews();
    Entry& entry = entries_[&view];
    if (!entry.browser) {
        entry.view = view.weakSelf<WebView>();
        entry.browser = new WebBrowser(entry.view);
    }
    entry.browser->document()->setBaseUrl(baseURL ? QUrl(toQString(baseURL->absoluteString())) : QUrl());
    entry.browser->setHtml(toQString(html));
    if (Window* window = view.window()) {
        if (WindowHost* host = WindowHost::hostOf(*window)) {
            placeViews(*host);
        }
    }
}

void QtWebBackend::documentHeight(WebView& view, std::function<void(double)> answer) {
    double height = 0;
    if (const auto found = entries_.find(&view); found != entries_.end() && found->second.browser) {
        QTextDocument* document = found->second.browser->document();
        document->setTextWidth(view.bounds().width());
        height = document->size().height();
    }
    mainQueue().async([answer = std::move(answer), height] {
        if (answer) {
            answer(height);
        }
    });
}

QWidget* QtWebBackend::browserOf(const WebView& view) const {
    const auto found = entries_.find(&view);
    return found != entries_.end() ? found->second.browser.data() : nullptr;
}

void QtWebBackend::placeViews(WindowHost& host) {
    for (QtWebBackend* backend : backends()) {
        backend->forgetDeadViews();
        for (auto& [key, entry] : backend->entries_) {
            auto view = entry.view.lock();
            if (!view || view->window() != host.window()) {
                if (entry.browser && entry.browser->parentWidget() == &host) {
                    entry.browser->hide();
                }
                continue;
            }
            if (entry.browser->parentWidget() != &host) {
                entry.browser->setParent(&host);
            }
            entry.browser->setGeometry(host.rectOfView(*view).toAlignedRect());
            entry.browser->setVisible(!view->isHiddenOrHasHiddenAncestor());
        }
    }
}

}  // namespace kit::qt
