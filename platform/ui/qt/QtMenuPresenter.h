#pragma once

#include <map>

#include "Menu.h"

class QMenu;

namespace kit::qt {

// Pop-up menus as a QMenu built for each pop-up: key equivalents shown after a tab ("Ctrl+S"),
// attributed titles as labels with their colour and size, submenus, disabled and ticked items.
// The kit sends the chosen item's action; the QMenu only answers which one. Main thread.
class QtMenuPresenter final : public MenuPresenter {
public:
    MenuItem* popUp(Menu& menu, Point location, View* view) override;
    void cancelTracking(Menu& menu) override;

    // What the item's key equivalent shows ("Ctrl+Shift+S"); empty without one.
    static std::string shortcutText(const MenuItem& item);
    // A QMenu of the menu's visible items (submenus included); the chosen action's data is the
    // item's address.
    static QMenu* build(Menu& menu);

private:
    std::map<Menu*, QMenu*> shown_;
};

}  // namespace kit::qt
