#include "EventRoutingApplication.h"

#include "AnimationContext.h"
#include "Event.h"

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
    const std::string_view action = routedAction(event);
    if (!action.empty() && sendAction(action, nullptr, this)) {
        // A consumed shortcut ends its dispatch here, and with it the dispatch's implicit
        // animation context.
        kit::AnimationContext::endImplicitContext();
        return;
    }
    Application::sendEvent(event);
}

bool EventRoutingApplication::performAction(std::string_view action, kit::Object* sender) {
    if (action == "terminate:") {
        terminate(sender);
        return true;
    }
    return Application::performAction(action, sender);
}
