#pragma once

#include <memory>
#include <string_view>

#include "View.h"

// What the increment/decrement pair reports to its owner.
class IncDecDelegate {
public:
    virtual ~IncDecDelegate() = default;
    virtual void incrementClicked() = 0;
    virtual void decrementClicked() = 0;
};

// An increment/decrement pair: its two buttons have this view as target and
// "incrementButtonClicked:" and "decrementButtonClicked:" as actions. One delegate call per
// click, without repeat; nothing without a delegate. Main thread.
class IncDecView : public kit::View {
public:
    using View::View;

    std::weak_ptr<IncDecDelegate> incDecDelegate;

    void incrementButtonClicked(kit::Object* sender);
    void decrementButtonClicked(kit::Object* sender);

    bool performAction(std::string_view action, kit::Object* sender) override;
};
