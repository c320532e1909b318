#pragma once

// What the account-screen and information-panel tests stand on: ScreenHarness with the star
// images in the test's resource folder, the librarian's and the editor's scenes registered, the
// simulated account service behind the fake bridge, a recording overlay, and a window to show
// the screens in.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AutoLayoutUtils.h"
#include "BlastShieldDelegate.h"
#include "CloudAccountController.h"
#include "EditorScenes.h"
#include "Event.h"
#include "EventInjector.h"
#include "FieldEditor.h"
#include "LibrarianScenes.h"
#include "Popover.h"
#include "RecordingOverlay.h"
#include "ScreenHarness.h"
#include "SimCloudAccount.h"
#include "UiRegistry.h"
#include "ViewController.h"
#include "Window.h"
#include "TestPaths.h"

class CloudScreenTest : public ScreenHarness {
protected:
    static constexpr std::uint16_t kReturn = 36;
    static constexpr std::uint16_t kTab = 48;

    void SetUp() override {
        std::filesystem::create_directories(resourceFolder() / "images");
        for (const char* image : {"Star_NoRating.png", "Star_UserRating.png", "Star_CommunityRating.png"})
            std::filesystem::copy_file(std::filesystem::path(RESOURCES_FOLDER) / "images" / image,
                                       resourceFolder() / "images" / image);
        librarian::registerScenes(kit::UiRegistry::shared());
        editor::registerScenes(kit::UiRegistry::shared());
        window = kit::make<kit::Window>(kit::Rect{100, 100, 500, 600});
        content = kit::make<kit::ViewController>();
        window->setContentViewController(content);
        window->makeKeyAndOrderFront();
        input = std::make_unique<kit::EventInjector>(*window);
    }

    void TearDown() override {
        for (const auto& popover : kit::Popover::shownPopovers()) popover->close();
        pump();
    }

    // A scene's controller, prepared before its view loads, its view pinned into the window's
    // content.
    template <class T>
    std::shared_ptr<T> showScene(const char* storyboard, const char* identifier,
                                 const std::function<void(T&)>& prepare = {}) {
        auto controller = std::dynamic_pointer_cast<T>(kit::UiRegistry::shared().instantiateScene(storyboard, identifier));
        if (!controller) return nullptr;
        if (prepare) prepare(*controller);
        content->addChildViewController(controller);
        AutoLayoutUtils::addSubview(controller->viewPointer(), content->viewPointer());
        pump();
        return controller;
    }

    // The account screens as the librarian places them: overlay handed over, commands on the
    // harness's background queue.
    std::shared_ptr<CloudAccountController> showAccountScreens() {
        auto made = std::dynamic_pointer_cast<CloudAccountController>(
            kit::UiRegistry::shared().instantiateScene("Cloud", "CloudAccountController"));
        if (!made) return nullptr;
        made->exchangeQueue = &backgroundQueue();
        made->blastShieldDelegate = &overlay;
        content->addChildViewController(made);
        AutoLayoutUtils::addSubview(made->viewPointer(), content->viewPointer());
        pump();
        return made;
    }

    // Gives the field the keyboard and types the text over what it held; the edit stays open.
    void typeInto(const std::shared_ptr<kit::TextField>& field, const std::string& text) {
        window->makeFirstResponder(field.get());
        if (text.empty()) {
            input->keyDown(51, "\x7f");  // Delete clears the selected text
        } else {
            input->type(text);
        }
        pump();
    }

    void pressReturn() {
        input->keyDown(kReturn, "\r");
        input->keyUp(kReturn, "\r");
        pump();
    }

    // Clicks the middle of a view of the window.
    void clickOn(const std::shared_ptr<kit::View>& view) {
        const kit::Rect frame = view->convertRectToView(view->bounds(), nullptr);
        input->click({frame.midX(), frame.midY()});
        pump();
    }

    // The text field being edited, or null.
    kit::TextField* editedField() { return window->fieldEditor() ? window->fieldEditor()->field() : nullptr; }

    RecordingOverlay overlay;
    std::shared_ptr<SimCloudAccount> account = std::make_shared<SimCloudAccount>(bridgeRef());
    std::shared_ptr<kit::Window> window;
    std::shared_ptr<kit::ViewController> content;
    std::unique_ptr<kit::EventInjector> input;
};
