#include "QtPopoverPresenter.h"

#include <QCloseEvent>

#include "Window.h"
#include "WindowHost.h"

namespace kit::qt {
namespace {

// A popover's host: closing it (Qt closes popups on a click elsewhere) closes a transient
// popover in the kit; an application-defined one stays.
class PopoverHost final : public WindowHost {
public:
    PopoverHost(const std::shared_ptr<Window>& window, std::weak_ptr<Popover> popover)
        : WindowHost(window), popover_(std::move(popover)) {}

protected:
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
    host->setWindowFlags(popover.behavior() == PopoverBehavior::applicationDefined
                             ? Qt::Tool | Qt::FramelessWindowHint
                             : Qt::Popup | Qt::FramelessWindowHint);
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
