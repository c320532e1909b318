/*
 * Follows key events and actions from injected input to the responder that takes them. A custom
 * application object turns Command keys into editing actions, and whatever no responder takes goes
 * on to normal dispatch. The fixture makes a key window with an editing view as first responder,
 * and that view records the actions it performed and the keys it received. Comparing the two lists
 * shows which path an event took. Monitors and the application delegate are checked on the same
 * setup.
 */
#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application.h"
#include "EventInjector.h"
#include "KitFixture.h"
#include "View.h"
#include "Window.h"

namespace kit {
namespace {

constexpr auto command = EventModifierFlags::command;
constexpr auto shift = EventModifierFlags::shift;

// The editor's application object: Command with x, c, v, z or a sends the editing action to the
// first responder's chain and, when a responder took it, consumes the key.
class RoutingApplication : public Application {
public:
    void sendEvent(const Event& event) override {
        // Tests only the Command bit, so Command with Shift or another modifier also enters here.
        if (event.type() == EventType::keyDown && (event.modifierFlags() & command) != 0) {
            std::string key = event.charactersIgnoringModifiers();
            // Shift gives "Z", which has to match the lower case table. The unsigned char
            // parameter matters because tolower is undefined for negative char values.
            std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
            static const std::pair<const char*, const char*> table[] = {
                {"x", "cut:"}, {"c", "copy:"}, {"v", "paste:"}, {"z", "undo:"}, {"a", "selectAll:"}};
            for (const auto& [character, action] : table) {
                // The action is sent only when the character matches. If no responder takes it,
                // the loop ends without another match and the key goes to normal dispatch below.
                if (key == character && sendAction(action, nullptr, this)) {
                    return;
                }
            }
        }
        Application::sendEvent(event);
    }
};

class EditingView : public View {
public:
    std::vector<std::string> performed;
    std::vector<std::string> keys;
    bool acceptsFirstResponder() const override { return true; }
    // Returning false for the other actions lets the search go on along the chain, and makes
    // "cut:" and "paste:" the refused cases in the tests.
    bool performAction(std::string_view action, Object*) override {
        if (action == "undo:" || action == "copy:") {
            performed.emplace_back(action);
            return true;
        }
        return false;
    }
    void keyDown(const Event& event) override { keys.push_back(event.characters()); }
};

class RoutingTest : public KitFixture {
protected:
    // The member initializers below have run by now, so application and editor exist. The window
    // must be key and the editor its first responder, since actions without a target start there.
    RoutingTest() {
        Application::setShared(application);
        window = make<Window>(Rect{0, 0, 200, 100});
        window->contentView()->addSubview(editor);
        window->makeKeyAndOrderFront();
        window->makeFirstResponder(editor.get());
    }
    std::shared_ptr<RoutingApplication> application = make<RoutingApplication>();
    std::shared_ptr<Window> window;
    std::shared_ptr<EditingView> editor = make<EditingView>();
};

TEST_F(RoutingTest, commandKeysBecomeActionsOrFallThrough) {
    EventInjector input(*window);
    // "Z" becomes "z", which maps to "undo:". The editor performs it, so the key is consumed and
    // keys stays empty.
    input.keyDown(6, "Z", command | shift);
    EXPECT_EQ(editor->performed, (std::vector<std::string>{"undo:"}));
    EXPECT_TRUE(editor->keys.empty());

    input.keyDown(7, "x", command);  // nobody performs "cut:": normal dispatch
    EXPECT_EQ(editor->keys, (std::vector<std::string>{"x"}));
    input.keyDown(6, "z");  // no Command: a plain key
    EXPECT_EQ(editor->keys, (std::vector<std::string>{"x", "z"}));
    EXPECT_EQ(editor->performed.size(), 1u);
    ASSERT_NE(application->currentEvent(), nullptr);
    // The current event is still readable after dispatch has finished, and it is the last key
    // sent.
    EXPECT_EQ(application->currentEvent()->characters(), "z");
}

TEST_F(RoutingTest, localMonitorsSeeKeysAndMayConsumeThem) {
    EventInjector input(*window);
    std::vector<std::uint16_t> seen;
    const auto watching = application->addLocalMonitor(eventMaskOf(EventType::keyDown), [&](const Event& e) {
        seen.push_back(e.keyCode());
        // Returning the event passes it on; returning null, as the second monitor does, consumes
        // it.
        return &e;
    });
    input.keyDown(36, "\r");
    EXPECT_EQ(seen, (std::vector<std::uint16_t>{36}));
    EXPECT_EQ(editor->keys.size(), 1u);

    const auto swallowing =
        application->addLocalMonitor(eventMaskOf(EventType::keyDown), [](const Event&) -> const Event* { return nullptr; });
    input.keyDown(0, "a");
    // The first monitor still saw the "a", so seen grows to 2, while the editor's count stays at
    // 1.
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(editor->keys.size(), 1u);
    input.keyUp(0, "a");  // outside the mask
    application->removeMonitor(swallowing);
    application->removeMonitor(watching);
    // With both monitors removed the key reaches the editor again, and seen stays at 2.
    input.keyDown(1, "s");
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(editor->keys.size(), 2u);
}

TEST_F(RoutingTest, actionsTravelTheKeyWindowsChainToTheApplication) {
    class Delegate : public Responder, public ApplicationDelegate {
    public:
        int terminations = 0;
        bool performAction(std::string_view action, Object*) override { return action == "about:"; }
    };
    auto delegate = make<Delegate>();
    application->setDelegate(delegate);
    // The editor refuses "about:", so the search goes on until the delegate takes it. "copy:"
    // stops at the editor, and "paste:" finds no taker at all.
    EXPECT_TRUE(application->sendAction("about:", nullptr, nullptr));
    EXPECT_TRUE(application->sendAction("copy:", nullptr, nullptr));
    EXPECT_FALSE(application->sendAction("paste:", nullptr, nullptr));
    EXPECT_FALSE(application->sendAction("about:", editor.get(), nullptr));  // only the target is asked
    EXPECT_EQ(editor->performed, (std::vector<std::string>{"copy:"}));
}

}  // namespace
}  // namespace kit
