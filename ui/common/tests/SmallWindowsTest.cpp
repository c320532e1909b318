/*
 * Opens the small windows through their controllers and checks what they show, what their buttons
 * do and what survives closing. The fixture registers the interface scenes before a controller is
 * made and turns both warning settings on, so each test starts from the same values. Controls are
 * reached through weak outlets that are filled when the window loads, so the tests show the window
 * first and lock the outlets afterwards. Where a change has to travel, from the settings store to
 * a check box or from a key to its window, they call pump() before reading the result.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AboutWindowController.h"
#include "AppSupportScenes.h"
#include "Application.h"
#include "Bundle.h"
#include "Button.h"
#include "EventInjector.h"
#include "ImageView.h"
#include "PreferenceWindowController.h"
#include "RenderingSkip.h"
#include "ScreenHarness.h"
#include "Screenshot.h"
#include "SystemWindowController.h"
#include "TextField.h"
#include "UiRegistry.h"
#include "ViewController.h"
#include "Window.h"
#include "Workspace.h"

namespace {

constexpr const char* unsavedKey = "WarnOfUnsavedChanges";
constexpr const char* overwriteKey = "WarnOfDeviceToneOverwrite";

class SmallWindowsTest : public ScreenHarness {
protected:
    // Both settings are written here and not taken for granted, because tests below turn them off.
    SmallWindowsTest() {
        appsupport::registerScenes(kit::UiRegistry::shared());
        defaults().setBool(unsavedKey, true);
        defaults().setBool(overwriteKey, true);
    }

    // The Preferences window, loaded and shown.
    std::shared_ptr<PreferenceWindowController> showPreferences() {
        auto controller = kit::make<PreferenceWindowController>();
        controller->showWindow(nullptr);
        pump();
        return controller;
    }
};

// Checks the link in both directions: a click on a box writes its key, and a write to the store,
// by Reset or from another thread, moves the box.
TEST_F(SmallWindowsTest, PreferenceBoxesWriteTheirKeysAndFollowTheStore) {
    auto controller = showPreferences();
    // A plain pointer that does not keep the window alive, so it is not used again once the
    // controller is reset below.
    kit::Window* window = controller->window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title(), "Preferences");
    EXPECT_FALSE(window->isResizable());
    const kit::Rect frame = window->frame();
    // 960 and 540 are the middle of an area of 1920 by 1080, so the window has to open centred.
    EXPECT_EQ(frame.midX(), 960);
    EXPECT_EQ(frame.midY(), 540);
    // The locked pointers keep both boxes alive to the end of the test, even after the controller
    // is gone.
    auto unsaved = controller->dirtyToneWarningButton.lock();
    auto overwrite = controller->deviceToneOverwriteWarningButton.lock();
    ASSERT_TRUE(unsaved && overwrite);
    EXPECT_EQ(unsaved->state(), 1);
    EXPECT_EQ(overwrite->state(), 1);

    struct Row {
        std::string name;
        std::function<void()> act;
        bool unsavedAfter, overwriteAfter;
    };
    // The rows run in order on one window and each starts where the last one ended: false/true,
    // false/false, false/true, then Reset to true/true. Moving a row changes what the following
    // ones must expect. Reset is tried both by its action name and by a direct call.
    const std::vector<Row> rows = {
        {"the unsaved-changes box off", [&] { unsaved->performClick(); }, false, true},
        {"the overwrite box off", [&] { overwrite->performClick(); }, false, false},
        {"the overwrite box on again", [&] { overwrite->performClick(); }, false, true},
        {"Reset turns both on", [&] { controller->performAction("resetButtonClicked:", nullptr); }, true, true},
        // A prompt's do-not-ask box, written on another thread while the window is open.
        {"a write elsewhere", [&] { std::thread([&] { defaults().setBool(unsavedKey, false); }).join(); }, false, true},
        {"Reset again", [&] { controller->resetButtonClicked(nullptr); }, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.act();
        pump();
        EXPECT_EQ(defaults().boolForKey(unsavedKey), row.unsavedAfter);
        EXPECT_EQ(defaults().boolForKey(overwriteKey), row.overwriteAfter);
        EXPECT_EQ(unsaved->state(), row.unsavedAfter ? 1 : 0);
        EXPECT_EQ(overwrite->state(), row.overwriteAfter ? 1 : 0);
    }

    // Closing only hides the window. The controller keeps it, which is why showing it again must
    // give the same pointer.
    window->closeButton()->performClick();
    EXPECT_FALSE(window->isVisible());
    // Reopening shows the same window with its state.
    controller->showWindow(nullptr);
    EXPECT_EQ(controller->window(), window);
    EXPECT_TRUE(window->isVisible());

    // The observer goes with its controller: later writes reach nothing.
    controller.reset();
    // Nothing is compared after this, as there is no controller left to ask; the write and the
    // pump() only have to run through without a crash.
    std::thread([&] { defaults().setBool(overwriteKey, false); }).join();
    pump();
}

TEST_F(SmallWindowsTest, AboutWindowShowsTheBundlesInformationAndTheLegalNotices) {
    auto controller = kit::make<AboutWindowController>();
    // These two checks have to come before showWindow(), which loads the window and fills the
    // outlets.
    EXPECT_FALSE(controller->isWindowLoaded());
    EXPECT_FALSE(controller->appNameTextField.lock());
    controller->showWindow(nullptr);
    kit::Window* window = controller->window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title(), "About Qor Dozore");
    EXPECT_FALSE(window->isResizable());
    EXPECT_EQ(window->frame().midX(), 960);
    EXPECT_EQ(controller->appNameTextField.lock()->stringValue(), "Qor Dozore");
    EXPECT_EQ(controller->versionTextField.lock()->stringValue(), "1.0.0");
    const auto notice = Bundle::main().infoValue("NSHumanReadableCopyright");
    ASSERT_TRUE(notice);
    EXPECT_FALSE(notice->empty());
    EXPECT_EQ(controller->copyrightTextField.lock()->stringValue(), *notice);
    EXPECT_EQ(controller->imageView.lock()->image(), kit::Application::shared().applicationIconImage());

    // Without the page the button opens nothing and says so; with it, the page's file, or,
    // where the system has no opener, an alert naming the file.
    auto& missing = expectAlert("Legal Notices");
    controller->legalButton.lock()->performClick();
    EXPECT_TRUE(urlOpener().opened.empty());
    ASSERT_TRUE(missing.matched());
    EXPECT_EQ(missing.shown().informativeText, "The legal notices are missing from this installation.");
    // The page is written only now, because the first click needs it to be absent. The opener's
    // list must then hold exactly one address, which also shows that the first click added none.
    const std::string page = writeResource("LegalNotices.html", "<p>notices</p>");
    controller->legalButton.lock()->performClick();
    EXPECT_EQ(urlOpener().opened, (std::vector<std::string>{kit::Url::fileURL(page).absoluteString()}));
    // A system without a desktop opener: the opener takes nothing.
    struct NoOpener : kit::UrlOpener {
        bool open(const kit::Url&) override { return false; }
    };
    // This replaces the shared opener, so it comes last: the checks above read what the harness's
    // opener recorded.
    kit::UrlOpener::setShared(std::make_shared<NoOpener>());
    auto& noOpener = expectAlert("Legal Notices");
    controller->legalButton.lock()->performClick();
    ASSERT_TRUE(noOpener.matched());
    EXPECT_NE(noOpener.shown().informativeText.find(page), std::string::npos) << noOpener.shown().informativeText;
}

// Escape closes the small windows, wherever their focus is.
TEST_F(SmallWindowsTest, EscapeClosesPreferencesAndAbout) {
    auto preferences = showPreferences();
    auto about = kit::make<AboutWindowController>();
    about->showWindow(nullptr);
    pump();
    kit::Window* preferencesWindow = preferences->window();
    // Puts the focus on a check box in Preferences, while the other window keeps the focus it
    // opened with, so Escape is tried from both.
    preferencesWindow->makeFirstResponder(preferences->dirtyToneWarningButton.lock().get());
    for (kit::Window* window : {preferencesWindow, about->window()}) {
        SCOPED_TRACE(window->title());
        ASSERT_TRUE(window->isVisible());
        kit::EventInjector(*window).keyDown(53, "\x1B");
        kit::EventInjector(*window).keyUp(53, "\x1B");
        pump();
        EXPECT_FALSE(window->isVisible());
    }
    // Shown again, they open as they were.
    preferences->showWindow(nullptr);
    EXPECT_TRUE(preferencesWindow->isVisible());
    EXPECT_EQ(preferences->dirtyToneWarningButton.lock()->state(), 1);
}

// The least a screen needs to be kept: a view controller that is also a SystemSettingsScreen. The
// plain controller in the rows lacks the second base and is turned away.
class SettingsScreen : public kit::ViewController, public SystemSettingsScreen {};

TEST_F(SmallWindowsTest, SystemWindowKeepsOnlyTheSettingsScreen) {
    struct Row {
        std::string name;
        std::shared_ptr<kit::ViewController> content;
        bool kept;
    };
    const std::vector<Row> rows = {
        {"the settings screen", kit::make<SettingsScreen>(), true},
        {"another controller", kit::make<kit::ViewController>(), false},
        {"no controller", nullptr, false},
    };
    // Each pass registers the same nib name again with a builder for its own content. The builder
    // holds the row by reference, so the window has to be loaded within the pass, which the
    // window() check does.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // As the storyboard's builder makes it, from a window nib.
        kit::UiRegistry::shared().registerWindowNib("SystemWindow", [&](kit::FromInterfaceFile, kit::WindowController&) {
            // Built resizable and without a title, so the checks below show that the controller
            // itself takes the resizing away and sets the title.
            auto window = kit::make<kit::Window>(kit::Rect{0, 0, 763, 154}, kit::WindowStyleMask::titled |
                                                                                 kit::WindowStyleMask::closable |
                                                                                 kit::WindowStyleMask::resizable);
            if (row.content) window->setContentViewController(row.content);
            return window;
        });
        auto controller = kit::make<SystemWindowController>("SystemWindow");
        // Null at first, since no window has been loaded yet; asking for window() next is what
        // loads it.
        EXPECT_FALSE(controller->systemViewController());
        ASSERT_TRUE(controller->window());
        EXPECT_EQ(controller->window()->title(), "System");
        EXPECT_FALSE(controller->window()->isResizable());
        EXPECT_EQ(controller->systemViewController(), row.kept ? row.content : nullptr);
    }
}

TEST_F(SmallWindowsTest, ScreenshotsOfTheAboutAndPreferencesWindows) {
    SKIP_RENDERING_UNDER_TSAN();
    auto about = kit::make<AboutWindowController>();
    about->showWindow(nullptr);
    pump();
    kit::saveScreenshot(*about->window(), "about");
    auto preferences = showPreferences();
    // The fixture starts with both boxes on, so turning one off puts both states into the picture.
    preferences->deviceToneOverwriteWarningButton.lock()->performClick();
    pump();
    kit::saveScreenshot(*preferences->window(), "preferences");
}

}  // namespace
