#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EventInjector.h"
#include "KitFixture.h"
#include "View.h"
#include "ViewController.h"
#include "Window.h"

namespace kit {
namespace {

class Field : public View {
public:
    using View::View;
    bool accepts = true;
    bool resigns = true;
    bool becomes = true;
    int resignCalls = 0;
    bool acceptsFirstResponder() const override { return accepts; }
    bool becomeFirstResponder() override { return becomes; }
    bool resignFirstResponder() override {
        ++resignCalls;
        return resigns;
    }
};

class CopyingController : public ViewController {
public:
    std::vector<std::string> keys;
    void keyDown(const Event& event) override { keys.push_back(event.characters()); }
};

class FirstResponderTest : public KitFixture {};

TEST_F(FirstResponderTest, makeFirstResponderAnswersAsThePlatformDoes) {
    enum class Expect { current, requested, window };
    struct Case {
        const char* name;
        bool currentResigns;
        bool requestedBecomes;
        bool requestedAccepts;
        bool requestNull;
        bool answer;
        Expect first;
    };
    const Case cases[] = {
        {"current refuses to resign", false, true, true, false, false, Expect::current},
        {"new refuses to become", true, false, true, false, true, Expect::window},
        {"plain view that does not accept", true, true, false, false, true, Expect::requested},
        {"null", true, true, true, true, true, Expect::window},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = make<Window>(Rect{0, 0, 100, 100});
        auto current = make<Field>();
        auto requested = make<Field>();
        window->contentView()->setSubviews({current, requested});
        ASSERT_TRUE(window->makeFirstResponder(current.get()));
        current->resigns = c.currentResigns;
        requested->becomes = c.requestedBecomes;
        requested->accepts = c.requestedAccepts;
        EXPECT_EQ(window->makeFirstResponder(c.requestNull ? nullptr : requested.get()), c.answer);
        const Responder* expected = c.first == Expect::current     ? static_cast<Responder*>(current.get())
                                    : c.first == Expect::requested ? static_cast<Responder*>(requested.get())
                                                                   : static_cast<Responder*>(window.get());
        EXPECT_EQ(window->firstResponder(), expected);
        EXPECT_EQ(current->resignCalls, 1);
    }
}

TEST_F(FirstResponderTest, aCommandKeyReachesThePlainViewsController) {
    auto window = make<Window>(Rect{0, 0, 100, 100});
    auto controller = make<CopyingController>();
    window->setContentViewController(controller);
    auto row = make<View>(Rect{0, 0, 100, 20});
    controller->view()->addSubview(row);
    ASSERT_FALSE(row->acceptsFirstResponder());
    ASSERT_TRUE(window->makeFirstResponder(row.get()));
    EXPECT_EQ(window->firstResponder(), row.get());
    EventInjector(*window).keyDown(8, "c", EventModifierFlags::command);
    EXPECT_EQ(controller->keys, (std::vector<std::string>{"c"}));

    row->removeFromSuperview();  // a first responder that leaves the window hands back to it
    EXPECT_EQ(window->firstResponder(), window.get());
}

TEST_F(FirstResponderTest, keyViewLoopSkipsHiddenViews) {
    auto window = make<Window>(Rect{0, 0, 300, 200});
    auto userName = make<Field>();
    auto password = make<Field>();
    auto hiddenHelp = make<Field>();
    auto button = make<Field>();
    hiddenHelp->setHidden(true);
    window->contentView()->setSubviews({userName, password, hiddenHelp, button});
    userName->setNextKeyView(password);
    password->setNextKeyView(hiddenHelp);
    hiddenHelp->setNextKeyView(button);
    button->setNextKeyView(userName);
    window->makeFirstResponder(userName.get());

    std::vector<const Responder*> visited;
    for (int i = 0; i < 3; ++i) {
        window->selectNextKeyView(nullptr);
        visited.push_back(window->firstResponder());
    }
    EXPECT_EQ(visited, (std::vector<const Responder*>{password.get(), button.get(), userName.get()}));

    // Tab that no view takes does the same; Shift-Tab goes back.
    EventInjector input(*window);
    input.keyDown(48, "\t");
    EXPECT_EQ(window->firstResponder(), password.get());
    input.keyDown(48, "\t", EventModifierFlags::shift);
    EXPECT_EQ(window->firstResponder(), userName.get());
}

TEST_F(FirstResponderTest, aClickMakesAnAcceptingViewFirstResponder) {
    auto window = make<Window>(Rect{0, 0, 300, 200});
    auto field = make<Field>(Rect{10, 10, 100, 20});
    auto label = make<Field>(Rect{10, 50, 100, 20});
    label->accepts = false;
    window->contentView()->setSubviews({field, label});
    EventInjector input(*window);
    input.click({20, 20});
    EXPECT_EQ(window->firstResponder(), field.get());
    input.click({20, 60});
    EXPECT_EQ(window->firstResponder(), field.get());
}

}  // namespace
}  // namespace kit
