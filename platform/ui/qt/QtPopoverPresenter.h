#pragma once

#include <map>

#include "Popover.h"

namespace kit::qt {

class WindowHost;

// Shows a popover's borderless kit window in a host of its own: a Qt popup for transient
// popovers (a click elsewhere closes it, and the kit hears of it), a frameless tool window for
// those only the application closes. Main thread.
class QtPopoverPresenter final : public PopoverPresenter {
public:
    ~QtPopoverPresenter() override;
    void show(Popover& popover) override;
    void close(Popover& popover) override;

    // The host showing `popover`, if any.
    WindowHost* hostOf(const Popover& popover) const;

private:
    std::map<const Popover*, WindowHost*> hosts_;
};

}  // namespace kit::qt
