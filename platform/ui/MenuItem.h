#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "AttributedString.h"
#include "Event.h"
#include "Object.h"

namespace kit {

class Menu;
class Responder;

// One entry of a menu: a title (or an attributed one with its own size and colour), an action
// sent to the target or, without one, up the responder chain, a key equivalent with its
// modifier mask, a tag and an optional submenu. Main thread.
class MenuItem : public Object {
public:
    MenuItem() = default;
    MenuItem(std::string title, std::string action, std::string keyEquivalent = {});
    static std::shared_ptr<MenuItem> separatorItem();

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    const std::optional<AttributedString>& attributedTitle() const { return attributedTitle_; }
    void setAttributedTitle(AttributedString title) { attributedTitle_ = std::move(title); }
    const std::string& action() const { return action_; }
    void setAction(std::string action) { action_ = std::move(action); }
    Responder* target() const;
    void setTarget(std::weak_ptr<Responder> target) { target_ = std::move(target); }
    // An upper-case letter asks for Shift as well, as on the platform.
    const std::string& keyEquivalent() const { return keyEquivalent_; }
    void setKeyEquivalent(std::string key) { keyEquivalent_ = std::move(key); }
    ModifierFlags keyEquivalentModifierMask() const { return keyMask_; }
    void setKeyEquivalentModifierMask(ModifierFlags mask) { keyMask_ = mask; }
    std::int64_t tag() const { return tag_; }
    void setTag(std::int64_t tag) { tag_ = tag; }
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    int state() const { return state_; }
    void setState(int state) { state_ = state; }
    bool isSeparatorItem() const { return separator_; }
    const std::shared_ptr<Menu>& submenu() const { return submenu_; }
    void setSubmenu(std::shared_ptr<Menu> submenu) { submenu_ = std::move(submenu); }
    // The menu holding the item.
    Menu* menu() const;

    // Whether a key-down is this item's key equivalent: the key (case aside) and exactly the
    // Command, Option, Control and Shift flags the item asks for.
    bool matchesKeyEquivalent(const Event& event) const;

private:
    friend class Menu;
    std::string title_;
    std::optional<AttributedString> attributedTitle_;
    std::string action_;
    std::weak_ptr<Responder> target_;
    std::string keyEquivalent_;
    ModifierFlags keyMask_ = EventModifierFlags::command;
    std::int64_t tag_ = 0;
    bool hidden_ = false;
    bool enabled_ = true;
    int state_ = 0;
    bool separator_ = false;
    std::shared_ptr<Menu> submenu_;
    std::weak_ptr<Menu> menu_;
};

}  // namespace kit
