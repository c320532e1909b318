// The librarian panel's construction: what viewDidLoad sets up, and the panel in its modes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "BlastShieldDelegate.h"
#include "LibrarianTabView.h"
#include "LibrarianTestSupport.h"
#include "LibrarianViewController.h"
#include "RenderedImage.h"
#include "Screenshot.h"

namespace {

struct SilentOverlay : BlastShieldDelegate {
    void showBlastShield(const std::string&, bool) override {}
    void showCountdownBlastShield(const std::string&, double) override {}
    void hideBlastShield() override {}
    void fadeOutBlastShield(const std::string&) override {}
};

// Counts the start-up reads of the active row.
struct WatchedPanel : LibrarianViewController {
    using LibrarianViewController::LibrarianViewController;
    int activeRowReads = 0;
    void updateActiveListItem() override { ++activeRowReads; }
};

class Panel : public LibrarianScreenTest {
protected:
    void SetUp() override {
        LibrarianScreenTest::SetUp();
        // The owner's panel, with the counting class in its place.
        auto made = std::dynamic_pointer_cast<LibrarianViewController>(librarian::makeLibrarianPanel(overlay));
        ASSERT_TRUE(made);
        panel = kit::make<WatchedPanel>(kit::FromInterfaceFile{});
        panel->viewBuilder = made->viewBuilder;
        panel->blastShieldDelegate = made->blastShieldDelegate;
        panel->tabView = made->tabView;
        std::static_pointer_cast<LibrarianTabView>(panel->tabView)->librarianViewController = panel;
        panel->backgroundQueue = &backgroundQueue();
    }
    SilentOverlay overlay;
    std::shared_ptr<WatchedPanel> panel;
};

TEST_F(Panel, ViewDidLoadEmptiesTheCopyFolderAndSetsUpTheList) {
    const auto copies = PlatformUtils::applicationDocumentsDirectory() / "QorTemp";
    std::filesystem::create_directories(copies);
    std::ofstream(copies / "0") << "copied preset";
    bridge().setReadAnswer("cloud", "loginStatus", PlatformValue::integer(1));

    window = kit::make<kit::Window>(kit::Rect{100, 100, 323, 400});
    window->setContentViewController(panel);
    window->makeKeyAndOrderFront();
    pump();
    EXPECT_FALSE(std::filesystem::exists(copies));
    const auto panelList = panel->listViewController;
    ASSERT_TRUE(panelList);
    EXPECT_EQ(panelList->listViewIdentifier, "Librarian");
    EXPECT_EQ(panelList->positionManagerID, "Librarian");
    EXPECT_EQ(panelList->currentSlotWidth(), 298);
    EXPECT_EQ(panelList->currentSlotHeight(), 25);
    EXPECT_TRUE(panelList->supportsMultipleEditSelections);
    EXPECT_TRUE(panelList->highlightGrouper);
    ASSERT_TRUE(panelList->listItemGrouperData);
    EXPECT_EQ(panelList->listItemGrouperData->xIBName, "ListViewItemGrouper");
    EXPECT_EQ(panelList->listItemGrouperData->groupSize, 4);
    EXPECT_FALSE(panelList->listItemGrouperData->firstGroupUsesGrouper);
    EXPECT_EQ(panelList->listViewDelegate.lock().get(), static_cast<ListViewDelegate*>(panel.get()));
    EXPECT_TRUE(std::dynamic_pointer_cast<SAMListViewMouseDownProcessorDelegate>(panelList->mouseDownProcessorDelegate));
    EXPECT_EQ(panel->tabView->superview(), panel->tabViewContainer.lock().get());
    EXPECT_EQ(panel->logoutButton->attributedTitle().color, kit::Color::white());
    EXPECT_EQ(panel->logoutButton->attributedTitle().alignment, kit::TextAlignment::center);
    EXPECT_EQ(panel->cloudSearchTextField->delegate().get(), static_cast<kit::TextFieldDelegate*>(panel.get()));
    // The device mode is applied.
    EXPECT_FALSE(panel->devicePresetActionButtonContainer->isHidden());
    EXPECT_TRUE(panel->cloudSearchActionContainer->isHidden());

    // The active row is asked for 1.7 s later, not before.
    advance(1.69);
    settle();
    EXPECT_EQ(panel->activeRowReads, 0);
    advance(0.01);
    settle();
    EXPECT_EQ(panel->activeRowReads, 1);
}

TEST_F(Panel, PicturesOfTheDeviceAndCloudSearchModes) {
    SKIP_RENDERING_UNDER_TSAN();
    bridge().setReadAnswer("cloud", "loginStatus", PlatformValue::integer(1));
    window = kit::make<kit::Window>(kit::Rect{100, 100, 323, 400});
    window->setContentViewController(panel);
    window->makeKeyAndOrderFront();
    pump();
    panel->isConnectedToDevice = true;
    panel->itemNames = {"Clean", "Crunch", "Lead", "Ambient", "Bass"};
    panel->listViewController->buildListViewItemsWithItemCount(5, true);
    panel->listViewController->selectListItem(1, false);
    panel->listViewController->applySelectionState(3, SelectionState::editSelected, true);
    panel->updateButtonStates();
    advance(1);
    kit::saveScreenshot(*window, "devicePreset");

    std::static_pointer_cast<LibrarianTabView>(panel->tabView)->selectTab(2);
    panel->itemNames = {"Glass", "Thunder", "Velvet"};
    panel->itemAuthors = {"ann", "bo", "cy"};
    panel->itemPresetIDs = {"1", "2", "3"};
    panel->itemUserRatings = {"0", "3", "0"};
    panel->itemCommunityRatings = {"4", "5", "0"};
    panel->listViewController->buildListViewItemsWithItemCount(3, false);
    advance(1);
    kit::saveScreenshot(*window, "cloudSearchPreset");
    EXPECT_EQ(panel->listViewController->itemAtIndex(0)->frame().height(), 40);
}

}  // namespace
