/*
 * Carries events and actions along a chain of responders. dispatchEvent chooses a handler by the
 * event's type, and the default handlers send the event to the same handler of the next responder
 * through passOn. An override therefore ends the journey unless it calls the base handler.
 * tryToPerform walks the same chain for actions and stops at the first responder that performs
 * one. An event or action that runs out of links is dropped.
 */
#include "Responder.h"

#include "Kit.h"

namespace kit {
namespace {

// Hands the event on to the next responder, kept alive while it handles it (a handler may take
// its own view out of the tree).
template <class Handler>
void passOn(const Responder& self, Handler handler) {
    Responder* next = self.nextResponder();
    if (next == nullptr) {
        return;
    }
    // The lock is null for a responder that no shared pointer owns; the handler is then called all
    // the same, without that protection.
    const auto keepAlive = next->weak_from_this().lock();
    handler(*next);
}

}  // namespace

// The shared pointer from lock() ends with this statement, so the result owns nothing. A caller
// that runs other code while using it must hold its own reference, as passOn does.
Responder* Responder::nextResponder() const {
    return nextResponder_.lock().get();
}

// The link is weak: it does not keep the next responder alive, and a destroyed one reads as the
// end of the chain. The chain must not lead back to itself, since the default handlers would then
// call each other without end.
void Responder::setNextResponder(std::weak_ptr<Responder> next) {
    KIT_ASSERT_MAIN_THREAD();
    nextResponder_ = std::move(next);
}

void Responder::mouseDown(const Event& e) { passOn(*this, [&](Responder& r) { r.mouseDown(e); }); }
void Responder::mouseDragged(const Event& e) { passOn(*this, [&](Responder& r) { r.mouseDragged(e); }); }
void Responder::mouseUp(const Event& e) { passOn(*this, [&](Responder& r) { r.mouseUp(e); }); }
void Responder::rightMouseDown(const Event& e) { passOn(*this, [&](Responder& r) { r.rightMouseDown(e); }); }
void Responder::rightMouseDragged(const Event& e) { passOn(*this, [&](Responder& r) { r.rightMouseDragged(e); }); }
void Responder::rightMouseUp(const Event& e) { passOn(*this, [&](Responder& r) { r.rightMouseUp(e); }); }
void Responder::mouseMoved(const Event& e) { passOn(*this, [&](Responder& r) { r.mouseMoved(e); }); }
void Responder::mouseEntered(const Event& e) { passOn(*this, [&](Responder& r) { r.mouseEntered(e); }); }
void Responder::mouseExited(const Event& e) { passOn(*this, [&](Responder& r) { r.mouseExited(e); }); }
void Responder::scrollWheel(const Event& e) { passOn(*this, [&](Responder& r) { r.scrollWheel(e); }); }
void Responder::keyDown(const Event& e) { passOn(*this, [&](Responder& r) { r.keyDown(e); }); }
void Responder::keyUp(const Event& e) { passOn(*this, [&](Responder& r) { r.keyUp(e); }); }
void Responder::flagsChanged(const Event& e) { passOn(*this, [&](Responder& r) { r.flagsChanged(e); }); }

bool Responder::tryToPerform(std::string_view action, Object* sender) {
    KIT_ASSERT_MAIN_THREAD();
    // performAction may release the last owner of this responder, and passOn still reads its next
    // link afterwards.
    const auto keepAlive = weak_from_this().lock();
    if (performAction(action, sender)) {
        return true;
    }
    // Stays false at the end of the chain, where passOn returns without calling the handler.
    bool performed = false;
    passOn(*this, [&](Responder& r) { performed = r.tryToPerform(action, sender); });
    return performed;
}

bool Responder::performAction(std::string_view, Object*) {
    return false;
}

std::optional<bool> Responder::validateAction(std::string_view) {
    return std::nullopt;
}

bool Responder::acceptsFirstResponder() const {
    return false;
}

bool Responder::becomeFirstResponder() {
    return true;
}

bool Responder::resignFirstResponder() {
    return true;
}

void Responder::dispatchEvent(const Event& event) {
    KIT_ASSERT_MAIN_THREAD();
    // Keeps this responder alive until its handler returns, even if the handler removes it from
    // whatever owns it.
    const auto keepAlive = weak_from_this().lock();
    // There is no default case, so a compiler that checks enum switches can point out a new event
    // type that has no handler here.
    switch (event.type()) {
        case EventType::leftMouseDown: mouseDown(event); break;
        case EventType::leftMouseUp: mouseUp(event); break;
        case EventType::rightMouseDown: rightMouseDown(event); break;
        case EventType::rightMouseUp: rightMouseUp(event); break;
        case EventType::mouseMoved: mouseMoved(event); break;
        case EventType::leftMouseDragged: mouseDragged(event); break;
        case EventType::rightMouseDragged: rightMouseDragged(event); break;
        case EventType::mouseEntered: mouseEntered(event); break;
        case EventType::mouseExited: mouseExited(event); break;
        case EventType::keyDown: keyDown(event); break;
        case EventType::keyUp: keyUp(event); break;
        case EventType::flagsChanged: flagsChanged(event); break;
        case EventType::scrollWheel: scrollWheel(event); break;
    }
}

}  // namespace kit
