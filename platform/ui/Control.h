#pragma once

#include <memory>
#include <string>

#include "View.h"

namespace kit {

// A view that sends an action ("increment:") to a target when the user works it. Without a
// target (or once the target is gone) the action goes up the key window's responder chain.
// Main thread.
class Control : public View {
public:
    using View::View;

    bool isEnabled() const;
    void setEnabled(bool enabled);
    Responder* target() const;
    void setTarget(std::weak_ptr<Responder> target);
    const std::string& action() const;
    void setAction(std::string action);
    // Answers whether some responder performed the action.
    bool sendAction();

private:
    bool enabled_ = true;
    std::weak_ptr<Responder> target_;
    std::string action_;
};

}  // namespace kit
