#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "Event.h"
#include "Object.h"

namespace kit {

// Something that takes part in the responder chain: view, view controller, window, application.
// Events a responder does not handle go on to nextResponder(); actions ("copy:") travel the same
// way through tryToPerform. Main thread.
class Responder : public Object {
public:
    // The chain's next link; views, controllers and windows work theirs out from the tree.
    virtual Responder* nextResponder() const;
    void setNextResponder(std::weak_ptr<Responder> next);

    virtual void mouseDown(const Event& event);
    virtual void mouseDragged(const Event& event);
    virtual void mouseUp(const Event& event);
    virtual void rightMouseDown(const Event& event);
    virtual void rightMouseDragged(const Event& event);
    virtual void rightMouseUp(const Event& event);
    virtual void mouseMoved(const Event& event);
    virtual void mouseEntered(const Event& event);
    virtual void mouseExited(const Event& event);
    virtual void scrollWheel(const Event& event);
    virtual void keyDown(const Event& event);
    virtual void keyUp(const Event& event);
    virtual void flagsChanged(const Event& event);

    // Performs the action here when this responder implements it, else asks the next one.
    // Answers whether some responder performed it.
    virtual bool tryToPerform(std::string_view action, Object* sender);
    // The actions this responder implements: true when it performed `action`.
    virtual bool performAction(std::string_view action, Object* sender);
    // Whether this responder would act on `action` now, where it implements the action: none when
    // it does not (the next responder answers), else true or false. A menu item whose action goes
    // up the chain is on where the answer is true, so an item and its key equivalent agree.
    virtual std::optional<bool> validateAction(std::string_view action);

    // Whether a click or key-view navigation makes this the first responder. A responder that
    // does not accept still becomes first responder when asked directly.
    virtual bool acceptsFirstResponder() const;
    virtual bool becomeFirstResponder();
    virtual bool resignFirstResponder();

    // Routes an event to the handler of its type.
    void dispatchEvent(const Event& event);

private:
    std::weak_ptr<Responder> nextResponder_;
};

}  // namespace kit
