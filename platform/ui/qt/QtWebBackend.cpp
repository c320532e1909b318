/*
 * Shows each web view's HTML in a text browser laid over the view inside its window's host widget.
 * A load makes or reuses the view's browser, fills it and places it at once if the view's window
 * has a host; after that the host's refresh keeps it in place through placeViews. Clicked links,
 * resource requests and pointer events on the browser are checked against the view, which is held
 * weakly, so a browser never keeps its view alive. Backends enter a shared set at their first load
 * and leave it when destroyed, which is how the static placeViews reaches their browsers.
 */
#include "QtWebBackend.h"

#include <set>

#include <QMouseEvent>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QWheelEvent>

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
        // The keyboard stays with the kit (its key-view loop, default and cancel buttons): a
        // browser given the focus when its window comes up would take Tab, Space and Return.
        setFocusPolicy(Qt::NoFocus);
        // The viewport, not the browser itself, receives the pointer events of a scroll area, so
        // the filter sits there.
        viewport()->installEventFilter(this);
        QObject::connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
            auto held = view_.lock();
            if (!held) {
                return;
            }
            // A relative link is completed from the page's base first; one that does not parse as
            // a kit URL is dropped.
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
        // Checked on the resolved name, so a relative name counts as local only when the page's
        // base is a local file.
        if (!held || !resolved.isLocalFile()) {
            return QVariant(QByteArray());  // nothing from the network, nothing without a view
        }
        if (!held->allowsResource(Url::fileURL(resolved.toLocalFile().toStdString()))) {
            debugLine("kit: the page's resource " + resolved.toString().toStdString() + " lies outside its folder");
            return QVariant(QByteArray());
        }
        return QTextBrowser::loadResource(type, resolved);
    }

protected:
    // The browser takes the pointer only where the kit's hit test answers its view (or a view
    // inside it); elsewhere, as under a kit view lying over the page, the event goes to the kit.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only the viewport's events are rerouted; those of other watched objects keep the base
        // class's handling.
        if (watched != viewport()) {
            return QTextBrowser::eventFilter(watched, event);
        }
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseMove: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                WindowHost* host = hostAbove();
                if (host == nullptr) {
                    return false;
                }
                // The event's position is relative to the viewport, while the host's hit test and
                // its input translation expect host coordinates.
                const QPointF inHost = viewport()->mapTo(host, mouse->position());
                if (pageAnswersAt(*host, inHost)) {
                    return false;
                }
                QMouseEvent forwarded(mouse->type(), inHost, mouse->globalPosition(), mouse->button(),
                                      mouse->buttons(), mouse->modifiers());
                host->deliverMouse(forwarded);
                // Answering true ends the event here, so a click meant for a view above the page
                // does not also follow a link under it.
                return true;
            }
            case QEvent::Wheel: {
                auto* wheel = static_cast<QWheelEvent*>(event);
                WindowHost* host = hostAbove();
                if (host == nullptr) {
                    return false;
                }
                const QPointF inHost = viewport()->mapTo(host, wheel->position());
                if (pageAnswersAt(*host, inHost)) {
                    return false;
                }
                QWheelEvent forwarded(inHost, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(),
                                      wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted());
                host->deliverWheel(forwarded);
                return true;
            }
            default: return false;
        }
    }

private:
    // Null until placeViews has made a host the direct parent; the browser then handles its
    // pointer events itself.
    WindowHost* hostAbove() const { return dynamic_cast<WindowHost*>(parentWidget()); }

    bool pageAnswersAt(const WindowHost& host, QPointF inHost) const {
        auto held = view_.lock();
        const View* hit = host.viewAt(inHost);
        // Compared by address while the view is held, so a hit on nothing or on an unrelated view
        // sends the event to the host.
        return held && hit != nullptr && (hit == held.get() || hit->isDescendantOf(*held));
    }

    std::weak_ptr<WebView> view_;
};

namespace {

std::set<QtWebBackend*>& backends() {
    static std::set<QtWebBackend*> all;
    return all;
}

}  // namespace

QtWebBackend::~QtWebBackend() {
    // Leaves the set first, so placeViews can no longer reach this backend. A browser already
    // deleted along with its host reads as null here, and deleting null does nothing.
    backends().erase(this);
    for (auto& [view, entry] : entries_) {
        delete entry.browser.data();
    }
}

void QtWebBackend::forgetDeadViews() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        // An entry goes when either side is gone: its view has died, or Qt has deleted the browser
        // with its parent host.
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
    // Entries are keyed by address, so a new view allocated where a dead one stood would otherwise
    // find the old entry, whose browser points to the dead view.
    forgetDeadViews();
    Entry& entry = entries_[&view];
    if (!entry.browser) {
        entry.view = view.weakSelf<WebView>();
        entry.browser = new WebBrowser(entry.view);
    }
    // Set before the HTML, so relative resource names resolve against this page's base and not the
    // previous one's.
    entry.browser->document()->setBaseUrl(baseURL ? QUrl(toQString(baseURL->absoluteString())) : QUrl());
    entry.browser->setHtml(toQString(html));
    // A view not yet in a hosted window gets its place later, when that host refreshes.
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
        // Height depends on where lines wrap, so the document is laid out at the view's current
        // width before it is measured.
        document->setTextWidth(view.bounds().width());
        height = document->size().height();
    }
    // The height is measured now and captured by value, so the view may be gone by the time the
    // answer runs. A view without a browser is answered 0.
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
        // Leaves only entries with a live browser, which the unchecked uses of entry.browser below
        // rely on.
        backend->forgetDeadViews();
        for (auto& [key, entry] : backend->entries_) {
            auto view = entry.view.lock();
            if (!view || view->window() != host.window()) {
                // A browser parented to another host is left alone; that host's own pass places or
                // hides it.
                if (entry.browser && entry.browser->parentWidget() == &host) {
                    entry.browser->hide();
                }
                continue;
            }
            // Qt hides a widget when its parent changes; setVisible below shows it again.
            if (entry.browser->parentWidget() != &host) {
                entry.browser->setParent(&host);
            }
            // Rounds outward to whole pixels so the view is fully covered: from x 10.4 with width
            // 20.2, the browser spans 10 to 31.
            entry.browser->setGeometry(host.rectOfView(*view).toAlignedRect());
            entry.browser->setVisible(!view->isHiddenOrHasHiddenAncestor());
        }
    }
}

}  // namespace kit::qt
