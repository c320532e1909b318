#include "Menu.h"

#include <algorithm>
#include <cctype>

#include "Application.h"
#include "Kit.h"
#include "Responder.h"

namespace kit {
namespace {

constexpr ModifierFlags keyEquivalentFlags = EventModifierFlags::command | EventModifierFlags::option |
                                             EventModifierFlags::control | EventModifierFlags::shift;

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
    ModifierFlags wanted = keyMask_ & keyEquivalentFlags;
    if (std::any_of(keyEquivalent_.begin(), keyEquivalent_.end(), [](unsigned char c) { return std::isupper(c); })) {
        wanted |= EventModifierFlags::shift;
    }
    return (event.modifierFlags() & keyEquivalentFlags) == wanted &&
           lowered(event.charactersIgnoringModifiers()) == lowered(keyEquivalent_);
}

void MenuDelegate::menuDidClose(Menu&) {}

void Menu::addItem(std::shared_ptr<MenuItem> item) {
    insertItem(std::move(item), items_.size());
}

void Menu::insertItem(std::shared_ptr<MenuItem> item, std::size_t index) {
    KIT_ASSERT_MAIN_THREAD();
    if (!item) {
        return;
    }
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
    const auto items = items_;
    for (const auto& item : items) {
        if (item->isHidden()) {
            continue;
        }
        if (item->submenu() && item->submenu()->performKeyEquivalent(event)) {
            return true;
        }
        if (item->isEnabled() && !item->action().empty() && item->matchesKeyEquivalent(event)) {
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
