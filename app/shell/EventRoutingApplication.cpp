#include "EventRoutingApplication.h"

#include "AnimationContext.h"
#include "Event.h"
#include "Menu.h"

std::string_view EventRoutingApplication::routedAction(const kit::Event& event) {
    if (event.type() != kit::EventType::keyDown || (event.modifierFlags() & kit::EventModifierFlags::command) == 0) {
        return {};
    }
    const std::string& characters = event.charactersIgnoringModifiers();
    if (characters.size() != 1) return {};
    switch (characters[0]) {
        case 'x': case 'X': return "cut:";
        case 'c': case 'C': return "copy:";
        case 'v': case 'V': return "paste:";
        case 'z': case 'Z': return "undo:";
        case 'a': case 'A': return "selectAll:";
        default: return {};
    }
}

void EventRoutingApplication::sendEvent(const kit::Event& event) {
    // Before: the menu's key equivalents see what the editing items can do now. After: the menu
    // bar opens on what the event left (a click into a field, a selection, the end of an edit).
    validateEditingItems();
    const std::string_view action = routedAction(event);
    if (!action.empty() && sendAction(action, nullptr, this)) {
        // A consumed shortcut ends its dispatch here, and with it the dispatch's implicit
        // animation context.
        kit::AnimationContext::endImplicitContext();
        validateEditingItems();
        return;
    }
    Application::sendEvent(event);
    validateEditingItems();
}

void EventRoutingApplication::validateEditingItems() {
    kit::Menu* menu = mainMenu();
    if (menu == nullptr) return;
    // Each item is on where its key would act: the responder the key's action reaches answers for
    // both (a field being edited, the librarian's list).
    for (const auto& holder : menu->items()) {
        if (!holder->submenu()) continue;
        for (const auto& item : holder->submenu()->items()) {
            const std::string& action = item->action();
            if (action == "undo:" || action == "cut:" || action == "copy:" || action == "paste:" ||
                action == "selectAll:")
                item->setEnabled(canSendAction(action));
        }
    }
}

void EventRoutingApplication::menuNeedsUpdate(kit::Menu&) { validateEditingItems(); }

void EventRoutingApplication::adoptMenus(kit::Menu& mainMenu) {
    for (const auto& holder : mainMenu.items()) {
        if (holder->submenu()) holder->submenu()->setDelegate(weakSelf<EventRoutingApplication>());
    }
}

bool EventRoutingApplication::performAction(std::string_view action, kit::Object* sender) {
    if (action == "terminate:") {
        terminate(sender);
        return true;
    }
    return Application::performAction(action, sender);
}
