#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Geometry.h"
#include "MenuItem.h"
#include "Object.h"

namespace kit {

class Menu;
class View;

// Shows pop-up menus: the Qt backend's, a test's script. Main thread.
class MenuPresenter {
public:
    virtual ~MenuPresenter() = default;
    // Blocks until the menu closes; answers the chosen item, or null when it was dismissed or
    // its tracking cancelled. `location` is in the window of `view`.
    virtual MenuItem* popUp(Menu& menu, Point location, View* view) = 0;
    // Closes the menu that popUp is showing.
    virtual void cancelTracking(Menu& menu) = 0;

    // Null when none is installed: a pop-up then closes at once, with one diagnostic line.
    static MenuPresenter* shared();
    static void setShared(std::shared_ptr<MenuPresenter> presenter);
};

// Told when a menu that was shown closes (before the chosen item's action is sent).
class MenuDelegate {
public:
    virtual ~MenuDelegate() = default;
    virtual void menuDidClose(Menu& menu);
    // Asked just before the menu is shown (Menu::update), so that its items' titles, ticks and
    // enabled states say what they would do now.
    virtual void menuNeedsUpdate(Menu& menu);
};

// A list of menu items. As the application's main menu its items' key equivalents fire from the
// keyboard; in any other menu they are only shown. Main thread.
class Menu : public Object {
public:
    Menu() = default;
    explicit Menu(std::string title) : title_(std::move(title)) {}

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
    // An item belongs to one menu: adding it here takes it out of the one it was in.
    void addItem(std::shared_ptr<MenuItem> item);
    void insertItem(std::shared_ptr<MenuItem> item, std::size_t index);
    std::shared_ptr<MenuItem> addItem(std::string title, std::string action, std::string keyEquivalent = {});
    void removeItem(const MenuItem& item);
    void removeAllItems();
    MenuItem* itemWithTitle(std::string_view title) const;
    MenuItem* itemWithTag(std::int64_t tag) const;
    bool autoenablesItems() const { return autoenablesItems_; }
    void setAutoenablesItems(bool autoenables) { autoenablesItems_ = autoenables; }
    std::shared_ptr<MenuDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<MenuDelegate> delegate) { delegate_ = std::move(delegate); }

    // Lets the delegate bring the items up to date; the backend calls it as the menu opens.
    void update();

    // Finds the visible, enabled item (submenus included) whose key equivalent the key-down is
    // and sends its action; answers whether a responder performed it.
    bool performKeyEquivalent(const Event& event);
    // Sends the item's action to its target or up the key window's chain.
    static bool performActionOf(MenuItem& item);

    // Shows `menu` at the event's location over `view` and blocks until it closes; the
    // delegate's menuDidClose comes first, then the chosen item's action (to its target, else up
    // the chain of the view's window). Key equivalents are only shown. A menu without visible
    // items closes at once.
    static void popUpContextMenu(Menu& menu, const Event& event, View* view);
    // Closes the menu while it is shown.
    void cancelTracking();
    bool isTracking() const { return tracking_; }

    // The menu bar is the backend's; hiding it is not offered.
    static void setMenuBarVisible(bool) {}

private:
    std::string title_;
    std::vector<std::shared_ptr<MenuItem>> items_;
    bool autoenablesItems_ = true;
    bool tracking_ = false;
    std::weak_ptr<MenuDelegate> delegate_;
};

}  // namespace kit
