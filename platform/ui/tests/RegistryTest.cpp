/*
 * Registers builders for scenes, nibs and window nibs in the shared registry, then asks for
 * objects by name and checks what comes back. Lookups go through Storyboard, Nib or a
 * WindowController, which run the matching builder and hand it the interface file mark, along with
 * an owner for nibs. Unknown names give null or an empty result. The last test leaves the registry
 * aside and follows view controllers from loading their view to appearing in a window.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "KitFixture.h"
#include "Nib.h"
#include "Storyboard.h"
#include "UiRegistry.h"
#include "View.h"
#include "ViewController.h"
#include "Window.h"
#include "WindowController.h"

namespace kit {
namespace {

class SceneController : public ViewController {
public:
    // The mark serves as the constructor's tag, so a set flag shows that this constructor built
    // the controller.
    explicit SceneController(FromInterfaceFile) : fromInterfaceFile(true) {}
    bool fromInterfaceFile = false;
};

// Names the window nib it wants and counts its load hook, which lets a test tell a single load
// from a repeated one.
class MainWindowController : public WindowController {
public:
    MainWindowController() : WindowController("MainWindow") {}
    int loads = 0;
    void windowDidLoad() override {
        ++loads;
        // Calls window() from inside the load hook, so the window must already be stored by then.
        // A load count of 1 shows that this call does not start another load.
        window()->setTitle("Main");
    }
};

class RegistryTest : public KitFixture {};

TEST_F(RegistryTest, missingEntriesGiveNothing) {
    auto& registry = UiRegistry::shared();
    registry.registerScene("Cloud", "Login", [](FromInterfaceFile f) { return make<SceneController>(f); });
    EXPECT_FALSE(Storyboard::named("Editor"));
    ASSERT_TRUE(Storyboard::named("Cloud"));
    EXPECT_EQ(Storyboard::named("Cloud")->instantiateController("Terms"), nullptr);
    // Login is registered but not marked as initial, and a lone scene does not become the initial
    // one by itself.
    EXPECT_EQ(Storyboard::named("Cloud")->instantiateInitialController(), nullptr);
    // The next test registers Knob in the same shared registry, so this holds only while no such
    // entry is left over.
    EXPECT_FALSE(Nib::loadTopLevelObjects("Knob", nullptr));
    auto orphan = make<WindowController>("Nowhere");
    EXPECT_EQ(orphan->window(), nullptr);
}

TEST_F(RegistryTest, buildersGetTheInterfaceFileMarkAndTheOwner) {
    auto& registry = UiRegistry::shared();
    registry.registerScene("Cloud", "Login", [](FromInterfaceFile f) { return make<SceneController>(f); });
    registry.setInitialScene("Cloud", "Login");
    const auto login = Storyboard::named("Cloud")->instantiateController<SceneController>("Login");
    ASSERT_TRUE(login);
    EXPECT_TRUE(login->fromInterfaceFile);
    EXPECT_TRUE(std::dynamic_pointer_cast<SceneController>(Storyboard::named("Cloud")->instantiateInitialController()));
    // The typed form gives null when the scene exists but its controller is of another class.
    EXPECT_EQ(Storyboard::named("Cloud")->instantiateController<Window>("Login"), nullptr);

    Object* seenOwner = nullptr;
    // The builder writes to a local of this test through a reference, so it may run only while the
    // test does.
    registry.registerNib("Knob", [&](FromInterfaceFile, Object* owner) {
        seenOwner = owner;
        return std::vector<std::shared_ptr<Object>>{make<View>(Rect{0, 0, 60, 60})};
    });
    auto owner = make<SceneController>(FromInterfaceFile{});
    const auto objects = Nib::loadTopLevelObjects("Knob", owner.get());
    ASSERT_TRUE(objects);
    ASSERT_EQ(objects->size(), 1u);
    EXPECT_EQ(seenOwner, owner.get());

    WindowController* nibOwner = nullptr;
    registry.registerWindowNib("MainWindow", [&](FromInterfaceFile, WindowController& wc) {
        nibOwner = &wc;
        return make<Window>(Rect{0, 0, 1000, 548});
    });
    auto controller = make<MainWindowController>();
    // The first call to window() runs the builder and then windowDidLoad.
    ASSERT_NE(controller->window(), nullptr);
    // Both calls must return the same window, so the builder's result is kept rather than built
    // again.
    EXPECT_EQ(controller->window(), controller->window());
    EXPECT_EQ(controller->loads, 1);
    EXPECT_EQ(nibOwner, controller.get());
    EXPECT_EQ(controller->window()->title(), "Main");
    EXPECT_EQ(controller->window()->windowController(), controller.get());
    controller->showWindow(nullptr);
    EXPECT_TRUE(controller->window()->isKeyWindow());
}

TEST_F(RegistryTest, viewControllersLoadOnceAndFollowTheirView) {
    class Loading : public ViewController {
    public:
        int loads = 0;
        int appearances = 0;
        void viewDidLoad() override { ++loads; }
        void viewDidAppear() override { ++appearances; }
    };
    auto parent = make<Loading>();
    auto child = make<Loading>();
    parent->addChildViewController(child);
    EXPECT_FALSE(child->isViewLoaded());
    // Asking the child for its view is what loads it: isViewLoaded was false just before, and
    // loads is 1 just after.
    parent->view()->addSubview(child->viewPointer());
    EXPECT_EQ(child->loads, 1);
    EXPECT_EQ(child->parent(), parent.get());
    // Each controller sits in the responder chain between its view and the superview: child view,
    // child controller, parent view.
    EXPECT_EQ(child->view()->nextResponder(), child.get());
    EXPECT_EQ(child->nextResponder(), parent->view());

    auto window = make<Window>(Rect{0, 0, 100, 100});
    window->setContentViewController(parent);
    window->orderFront();
    EXPECT_EQ(parent->appearances, 1);
    // The child appears along with its parent because its view lies inside the parent's view.
    EXPECT_EQ(child->appearances, 1);
    child->removeFromParentViewController();
    EXPECT_TRUE(parent->children().empty());
}

}  // namespace
}  // namespace kit
