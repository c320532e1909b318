/*
 * Key equivalents, pop-up menus and the lists that own the items meet here. A key-down goes
 * through performKeyEquivalent, which searches a menu and its submenus depth first and hands a
 * match to performActionOf, and so to the application's sendAction. A pop-up instead blocks in the
 * installed presenter, tells the delegate, and only then sends the chosen action itself. A menu
 * owns its items, while an item points back weakly, so insertion and removal must keep both sides
 * in step. Actions and delegates may change menus while they run, so both paths hold strong
 * references across those calls.
 */
#include "Menu.h"

#include <algorithm>
#include <cctype>

#include "Application.h"
#include "Kit.h"
#include "Responder.h"
#include "View.h"
#include "Window.h"

namespace kit {
namespace {

// Only these four flags take part in matching; any other flag in an event or a mask is ignored.
constexpr ModifierFlags keyEquivalentFlags = EventModifierFlags::command | EventModifierFlags::option |
                                             EventModifierFlags::control | EventModifierFlags::shift;

std::shared_ptr<MenuPresenter>& installedPresenter() {
    static std::shared_ptr<MenuPresenter> presenter;
    return presenter;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 can be in a plain char.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

MenuItem::MenuItem(std::string title, std::string action, std::string keyEquivalent)
    : title_(std::move(title)), action_(std::move(action)), keyEquivalent_(std::move(keyEquivalent)) {}

std::shared_ptr<MenuItem> MenuItem::separatorItem() {
    auto item = make<MenuItem>();
    item->separator_ = true;
    item->enabled_ = false;
    return item;
}

// The temporary owner ends with this statement, so the pointer stays good only while someone else
// owns the responder.
Responder* MenuItem::target() const {
    return target_.lock().get();
}

Menu* MenuItem::menu() const {
    return menu_.lock().get();
}

bool MenuItem::matchesKeyEquivalent(const Event& event) const {
    if (event.type() != EventType::keyDown || keyEquivalent_.empty()) {
        return false;
    }
    // With the key "S" and a mask of Command, wanted becomes Command and Shift: Command-Shift-S
    // matches and Command-S does not. Both keys are lowered below, so the capital counts only
    // through Shift.
    ModifierFlags wanted = keyMask_ & keyEquivalentFlags;
    if (std::any_of(keyEquivalent_.begin(), keyEquivalent_.end(), [](unsigned char c) { return std::isupper(c); })) {
        wanted |= EventModifierFlags::shift;
    }
    return (event.modifierFlags() & keyEquivalentFlags) == wanted &&
           lowered(event.charactersIgnoringModifiers()) == lowered(keyEquivalent_);
}

void MenuDelegate::menuDidClose(Menu&) {}
void MenuDelegate::menuNeedsUpdate(Menu&) {}

void Menu::update() {
    KIT_ASSERT_MAIN_THREAD();
    if (auto delegate = this->delegate()) {
        delegate->menuNeedsUpdate(*this);
    }
}

MenuPresenter* MenuPresenter::shared() {
    KIT_ASSERT_MAIN_THREAD();
    return installedPresenter().get();
}

void MenuPresenter::setShared(std::shared_ptr<MenuPresenter> presenter) {
    KIT_ASSERT_MAIN_THREAD();
    installedPresenter() = std::move(presenter);
}

void Menu::popUpContextMenu(Menu& menu, const Event& event, View* view) {
    KIT_ASSERT_MAIN_THREAD();
    // The presenter, the delegate and the action can each drop the last outside reference to the
    // menu or the view, so both are held until the return.
    const auto keepMenu = menu.sharedSelf<Menu>();
    const auto keepView = view != nullptr ? view->sharedSelf<View>() : nullptr;
    MenuItem* chosen = nullptr;
    const bool anyVisible = std::any_of(menu.items_.begin(), menu.items_.end(),
                                        [](const std::shared_ptr<MenuItem>& item) { return !item->isHidden(); });
    MenuPresenter* presenter = MenuPresenter::shared();
    if (anyVisible && presenter == nullptr) {
        debugLine("kit: no menu presenter; the menu \"" + menu.title_ + "\" closes at once");
    }
    std::shared_ptr<MenuItem> keepItem;
    // tracking_ stops a menu from being popped up again while it is already open. It is set after
    // update, so a cancelTracking from the delegate's menuNeedsUpdate does nothing.
    if (anyVisible && presenter != nullptr && !menu.tracking_ && !Application::isTerminating()) {
        menu.update();
        menu.tracking_ = true;
        chosen = presenter->popUp(menu, event.locationInWindow(), view);
        menu.tracking_ = false;
        if (chosen != nullptr) {
            // Take ownership before menuDidClose runs, since the delegate may remove the item from
            // the menu and leave chosen dangling.
            keepItem = chosen->sharedSelf<MenuItem>();
        }
    }
    // This runs on every path, also when nothing was shown.
    if (auto delegate = menu.delegate()) {
        delegate->menuDidClose(menu);
    }
    // Checked after menuDidClose, so an item the delegate has just hidden or disabled sends
    // nothing.
    if (!keepItem || keepItem->isHidden() || !keepItem->isEnabled() || keepItem->isSeparatorItem() ||
        keepItem->action().empty()) {
        return;
    }
    // An expired target counts as none, and the action then goes up the chain.
    if (auto target = keepItem->target_.lock()) {
        target->performAction(keepItem->action(), keepItem.get());
        return;
    }
    Window* window = view != nullptr ? view->window() : nullptr;
    if (window == nullptr) {
        performActionOf(*keepItem);
        return;
    }
    Responder* first = window->firstResponder();
    // The action may release the responder that handles it, so this reference lasts until the call
    // returns.
    const auto held = first->weak_from_this().lock();
    first->tryToPerform(keepItem->action(), keepItem.get());
}

void Menu::cancelTracking() {
    KIT_ASSERT_MAIN_THREAD();
    if (!tracking_) {
        return;
    }
    if (MenuPresenter* presenter = MenuPresenter::shared()) {
        presenter->cancelTracking(*this);
    }
}

void Menu::addItem(std::shared_ptr<MenuItem> item) {
    insertItem(std::move(item), items_.size());
}

void Menu::insertItem(std::shared_ptr<MenuItem> item, std::size_t index) {
    KIT_ASSERT_MAIN_THREAD();
    if (!item) {
        return;
    }
    // Leaving the old menu comes first because it may be this one, which shortens items_. The
    // index is therefore clamped afterwards: moving A to 3 in A, B, C leaves B, C, clamps to 2 and
    // gives B, C, A.
    if (auto previous = item->menu_.lock()) {
        previous->removeItem(*item);
    }
    item->menu_ = weakSelf<Menu>();
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(std::min(index, items_.size())), std::move(item));
}

std::shared_ptr<MenuItem> Menu::addItem(std::string title, std::string action, std::string keyEquivalent) {
    auto item = make<MenuItem>(std::move(title), std::move(action), std::move(keyEquivalent));
    addItem(item);
    return item;
}

void Menu::removeItem(const MenuItem& item) {
    KIT_ASSERT_MAIN_THREAD();
    // The back pointer is cleared before the erase, as an item that outlives the menu's reference
    // must no longer name it.
    std::erase_if(items_, [&](const std::shared_ptr<MenuItem>& i) {
        if (i.get() != &item) return false;
        i->menu_.reset();
        return true;
    });
}

void Menu::removeAllItems() {
    KIT_ASSERT_MAIN_THREAD();
    for (auto& item : items_) {
        item->menu_.reset();
    }
    items_.clear();
}

MenuItem* Menu::itemWithTitle(std::string_view title) const {
    for (const auto& item : items_) {
        if (item->title() == title) return item.get();
    }
    return nullptr;
}

MenuItem* Menu::itemWithTag(std::int64_t tag) const {
    for (const auto& item : items_) {
        if (item->tag() == tag) return item.get();
    }
    return nullptr;
}

bool Menu::performKeyEquivalent(const Event& event) {
    KIT_ASSERT_MAIN_THREAD();
    const auto keepAlive = weak_from_this().lock();
    // Iterate over a copy, because an action may add or remove items and invalidate iterators into
    // items_.
    const auto items = items_;
    for (const auto& item : items) {
        if (item->isHidden()) {
            continue;
        }
        // A hidden item hides its submenu from the search, but a disabled one does not.
        if (item->submenu() && item->submenu()->performKeyEquivalent(event)) {
            return true;
        }
        if (item->isEnabled() && !item->action().empty() && item->matchesKeyEquivalent(event)) {
            // The first match ends the search of this menu even if nobody performs it. From a
            // submenu, that false lets the parent menu go on looking.
            return performActionOf(*item);
        }
    }
    return false;
}

bool Menu::performActionOf(MenuItem& item) {
    KIT_ASSERT_MAIN_THREAD();
    if (item.action().empty()) {
        return false;
    }
    const auto keepAlive = item.weak_from_this().lock();
    const auto target = item.target_.lock();
    return Application::shared().sendAction(item.action(), target.get(), &item);
}

}  // namespace kit
