/*
 * Drives Button with injected mouse events in a window and checks what its target hears. The
 * target view records an action together with the button's state at that moment, which makes the
 * order of state change and action visible. The cases run from clicks on several button types and
 * a release outside the frame to a disabled button and one without a target, whose action climbs
 * the responder chain.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Button.h"
#include "EventInjector.h"
#include "KitFixture.h"
#include "Window.h"

namespace kit {
namespace {

class ActionTarget : public View {
public:
    struct Call {
        std::string action;
        int state;
    };
    std::vector<Call> calls;
    bool performAction(std::string_view action, Object* sender) override {
        auto* button = dynamic_cast<Button*>(sender);
        // The state is copied while the action runs, so a change made afterwards can't hide a
        // wrong order. A sender that is no Button gives -1, which matches none of the expected
        // states.
        calls.push_back({std::string(action), button != nullptr ? button->state() : -1});
        return true;
    }
};

class PressableView : public View {
public:
    using View::View;
    int presses = 0;
    void mouseDown(const Event&) override { ++presses; }
};

class ButtonTest : public KitFixture {
protected:
    std::shared_ptr<Window> window = make<Window>(Rect{0, 0, 300, 200});
    EventInjector input{*window};
};

TEST_F(ButtonTest, aClickSetsTheStateBeforeTheAction) {
    struct Case {
        ButtonType type;
        int initial;
        int afterClick;
    };
    const Case cases[] = {
        {ButtonType::momentaryPushIn, 0, 0},
        {ButtonType::toggle, 0, 1},
        {ButtonType::toggle, 1, 0},
        {ButtonType::switchButton, 1, 0},
        {ButtonType::radio, 1, 1},
        {ButtonType::radio, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type) * 10 + c.initial);
        auto target = make<ActionTarget>();
        auto button = make<Button>("Go", c.type);
        button->setFrame({10, 10, 80, 24});
        button->setState(c.initial);
        button->setTarget(target);
        button->setAction("go:");
        // Replaces the button of the previous round, so the point (20, 20) hits just the current
        // one.
        window->contentView()->setSubviews({button});
        input.click({20, 20});
        ASSERT_EQ(target->calls.size(), 1u);
        EXPECT_EQ(target->calls[0].action, "go:");
        EXPECT_EQ(target->calls[0].state, c.afterClick);
        EXPECT_EQ(button->state(), c.afterClick);
        // A press released outside does nothing.
        input.mouseDown({20, 20});
        // The frame ends at x = 90 and y = 34, so this point is outside. The count stays at the
        // one call from the click above.
        input.drag({200, 150});
        input.mouseUp({200, 150});
        EXPECT_EQ(target->calls.size(), 1u);
    }
}

TEST_F(ButtonTest, aDisabledButtonSwallowsTheClick) {
    auto below = make<PressableView>(Rect{0, 0, 300, 200});
    auto target = make<ActionTarget>();
    auto button = make<Button>("Go", ButtonType::momentaryPushIn);
    button->setFrame({10, 10, 80, 24});
    button->setTarget(target);
    button->setAction("go:");
    button->setEnabled(false);
    below->addSubview(button);
    window->contentView()->addSubview(below);
    input.click({20, 20});
    EXPECT_TRUE(target->calls.empty());
    // The button lies inside this view, so a click it passed on would be counted here.
    EXPECT_EQ(below->presses, 0);
}

TEST_F(ButtonTest, withoutATargetTheActionGoesUpTheChain) {
    auto responder = make<ActionTarget>();
    responder->setFrame({0, 0, 300, 200});
    auto button = make<Button>("Copy", ButtonType::momentaryPushIn);
    button->setFrame({10, 10, 80, 24});
    button->setAction("copy:");
    responder->addSubview(button);
    window->contentView()->addSubview(responder);
    window->makeKeyAndOrderFront();
    input.click({20, 20});
    // The click made the button first responder; its chain reaches the view holding it.
    EXPECT_EQ(window->firstResponder(), button.get());
    ASSERT_EQ(responder->calls.size(), 1u);
    EXPECT_EQ(responder->calls[0].action, "copy:");
    // The expected width works out as 31.2 + 24 = 55.2.
    EXPECT_DOUBLE_EQ(button->intrinsicContentSize()->width, 4 * 13 * 0.6 + 24);
}

}  // namespace
}  // namespace kit
