#include "QtPopoverPresenter.h"

#include <QCloseEvent>
#include <QMouseEvent>

#include "Window.h"
#include "WindowHost.h"

namespace kit::qt {
namespace {

// A popover's host. A transient popover is a Qt popup, which sees every press while it is open:
// a press outside it closes the popover and is spent on that (it is not replayed to what lies
// beneath, in this program or another). Closing the host otherwise (Qt closes popups when the
// application loses the desktop's focus) closes a transient or semi-transient popover in the
// kit; an application-defined one stays.
class PopoverHost final : public WindowHost {
public:
    PopoverHost(const std::shared_ptr<Window>& window, std::weak_ptr<Popover> popover)
        : WindowHost(window), popover_(std::move(popover)) {
        setAttribute(Qt::WA_NoMouseReplay);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if ((windowFlags() & Qt::Popup) == Qt::Popup && !rect().contains(event->position().toPoint())) {
            event->accept();
            close();
            WindowHost::syncAll();
            return;
        }
        WindowHost::mousePressEvent(event);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override { mousePressEvent(event); }

    void closeEvent(QCloseEvent* event) override {
        auto popover = popover_.lock();
        if (!popover || !popover->isShown()) {
            event->accept();
            return;
        }
        if (popover->behavior() == PopoverBehavior::applicationDefined) {
            event->ignore();
            return;
        }
        event->accept();
        popover->close();
    }

private:
    std::weak_ptr<Popover> popover_;
};

}  // namespace

QtPopoverPresenter::~QtPopoverPresenter() {
    for (const auto& [popover, host] : hosts_) {
        delete host;
    }
}

void QtPopoverPresenter::show(Popover& popover) {
    Window* window = popover.window();
    if (window == nullptr || hosts_.count(&popover) != 0) {
        return;
    }
    auto host = new PopoverHost(window->sharedSelf<Window>(), popover.weakSelf<Popover>());
    // Only a transient popover grabs the pointer; a semi-transient one is closed by the kit when
    // the user presses in another of the application's windows.
    host->setWindowFlags(popover.behavior() == PopoverBehavior::transient ? Qt::Popup | Qt::FramelessWindowHint
                                                                          : Qt::Tool | Qt::FramelessWindowHint);
    hosts_[&popover] = host;
    host->refresh();
}

void QtPopoverPresenter::close(Popover& popover) {
    const auto found = hosts_.find(&popover);
    if (found == hosts_.end()) {
        return;
    }
    WindowHost* host = found->second;
    hosts_.erase(found);
    host->hide();
    host->deleteLater();  // it may be handling the close that got here
}

WindowHost* QtPopoverPresenter::hostOf(const Popover& popover) const {
    const auto found = hosts_.find(&popover);
    return found != hosts_.end() ? found->second : nullptr;
}

}  // namespace kit::qt
