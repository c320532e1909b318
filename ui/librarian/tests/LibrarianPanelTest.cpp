// The librarian panel's construction: what viewDidLoad sets up, and the panel in its modes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "LibrarianTabView.h"
#include "LibrarianTestSupport.h"
#include "LibrarianViewController.h"
#include "RenderedImage.h"
#include "Screenshot.h"

namespace {

// Counts the start-up reads of the active row and the engine updates, and records the values
// and the button actions that reach it.
struct WatchedPanel : LibrarianViewController {
    using LibrarianViewController::LibrarianViewController;
    // The counters start at zero with each new panel. The overrides below do not call the base
    // class, so they show that a call arrived and none of its usual effects follow.
    int activeRowReads = 0;
    int updates = 0;
    std::vector<std::string> received;
    std::vector<std::string> actions;
    void updateActiveListItem() override { ++activeRowReads; }
    void updateValuesFromEngine() override { ++updates; }
    // Notes the pair as "group/param" and drops the value. Entries keep their order of arrival, so
    // a test can compare the whole sequence, and a pair delivered twice shows up as two entries.
    int64_t set(const std::string& paramID, const std::string& groupID, const ParamValue&, bool) override {
        received.push_back(groupID + "/" + paramID);
        return 0;
    }
    // From here on the button handlers are replaced by a log of short words. A click therefore
    // proves the wiring from button to method without saving, copying or logging out.
    void saveButtonClicked() override { actions.push_back("save"); }
    void copyButtonClicked() override { actions.push_back("copy"); }
    void pasteButtonClicked() override { actions.push_back("paste"); }
    void importButtonClicked() override { actions.push_back("import"); }
    void exportButtonClicked() override { actions.push_back("export"); }
    void backupButtonClicked() override { actions.push_back("backup"); }
    void restoreButtonClicked() override { actions.push_back("restore"); }
    void logoutButtonClicked() override { actions.push_back("logout"); }
    void refreshUserCloudPresetsButtonClicked() override { actions.push_back("refresh"); }
    void editUserCloudPresetsButtonPressed() override { actions.push_back("edit"); }
    void cloudSearchButtonClicked() override { actions.push_back("search"); }
    void pageIncrementButtonPressed() override { actions.push_back("next page"); }
    void pageDecrementButtonPressed() override { actions.push_back("previous page"); }
};

// Holds a WatchedPanel put together from the parts of a factory-made panel. SetUp leaves it
// without a window, so a test can prepare the bridge's answers and the disk before the view loads.
class Panel : public LibrarianScreenTest {
protected:
    void SetUp() override {
        LibrarianScreenTest::SetUp();
        // The owner's panel, with the counting class in its place.
        auto made = std::dynamic_pointer_cast<LibrarianViewController>(librarian::makeLibrarianPanel(overlay));
        // A failed assertion here ends SetUp, and GoogleTest then skips the test body, so no test
        // goes on with a null panel.
        ASSERT_TRUE(made);
        panel = kit::make<WatchedPanel>(kit::FromInterfaceFile{});
        // The view builder, overlay delegate and tab view come from the factory's panel, so the
        // tests run on the factory's own wiring and only the controller class differs.
        panel->viewBuilder = made->viewBuilder;
        panel->blastShieldDelegate = made->blastShieldDelegate;
        panel->tabView = made->tabView;
        // The tab view has to refer back to the counting panel and not to the factory's one, which
        // is a local of this method.
        std::static_pointer_cast<LibrarianTabView>(panel->tabView)->librarianViewController = panel;
        // Work the panel queues goes to the test's own queue, under the test's control.
        panel->backgroundQueue = &backgroundQueue();
    }
    // Putting the panel in a window loads its view. Whatever viewDidLoad reads, such as the login
    // status, must be set before this call.
    void showPanel() {
        window = kit::make<kit::Window>(kit::Rect{100, 100, 323, 400});
        window->setContentViewController(panel);
        window->makeKeyAndOrderFront();
        pump();
    }
    SilentOverlay overlay;
    std::shared_ptr<WatchedPanel> panel;
};

TEST_F(Panel, ViewDidLoadEmptiesTheCopyFolderAndSetsUpTheList) {
    // A leftover file is planted before the view loads; without it the check that the folder is
    // gone would pass even if nothing had been deleted.
    const auto copies = PlatformUtils::applicationDocumentsDirectory() / "QorTemp";
    std::filesystem::create_directories(copies);
    std::ofstream(copies / "0") << "copied preset";
    bridge().setReadAnswer("cloud", "loginStatus", PlatformValue::integer(1));

    window = kit::make<kit::Window>(kit::Rect{100, 100, 323, 400});
    window->setContentViewController(panel);
    window->makeKeyAndOrderFront();
    pump();
    // The folder itself must be gone, not just the file in it.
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
    // The cast picks the panel's ListViewDelegate base, so both sides of the comparison are
    // pointers of the same type.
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
    // Runs whatever has come due by 1.69 s, so a read that fired too early would be counted before
    // the check for zero.
    settle();
    EXPECT_EQ(panel->activeRowReads, 0);
    // 1.69 + 0.01 reaches the 1.7 s at which the read is due.
    advance(0.01);
    settle();
    EXPECT_EQ(panel->activeRowReads, 1);
}

TEST_F(Panel, RegistersOnceForItsSeventeenPairs) {
    bridge().setReadAnswer("cloud", "loginStatus", PlatformValue::integer(1));
    showPanel();
    // The device mode's update, then the registry's own at registration (the engine is attached).
    EXPECT_EQ(panel->updates, 2);
    // The order matters: the pairs are pushed in this order and the received list is compared with
    // it entry by entry.
    const std::vector<std::string> pairs = {
        "systemState/engineInterfaceConnectedToDevice", "systemState/presetDidChange",
        "systemState/currentPresetDirtyState",          "systemState/presetListChanged",
        "systemState/impulseResponseListChanged",       "systemState/currentPresetLogicalColorIndex",
        "systemState/currentPresetLogicalColorIndex_2", "cloud/loginCompleted",
        "cloud/loginTerminated",                        "cloud/userCloudPresetListChanged",
        "cloud/cloudSearchResultsChanged",              "cloud/currentPresetData_sourceKey",
        "cloud/userCloudPresetSyncStarted",             "cloud/userCloudPresetSyncEnded",
        "cloud/cloudSearchPresetRatingChanged",         "appSideExclusive/internetAccessAvailable",
        "cloud/loginInProcess"};
    for (const std::string& pair : pairs) {
        // Splits at the first slash: "cloud/loginCompleted" has it at index 5, giving group
        // "cloud" and parameter "loginCompleted".
        const size_t slash = pair.find('/');
        bridge().push(pair.substr(0, slash), pair.substr(slash + 1), BoolParamValue{true});
    }
    // A pair of another screen reaches nobody here.
    bridge().push("systemState", "currentDeviceName", StringParamValue{"Qor30Zr"});
    // One comparison covers three things: no pair is missing, none arrives twice, and the foreign
    // pair pushed last has added nothing.
    EXPECT_EQ(panel->received, pairs);
    EXPECT_EQ(panel->paramDefs().size(), pairs.size());

    // Each panel has its own ID.
    EXPECT_NE(panel->uuid(), kit::make<LibrarianViewController>()->uuid());
}

TEST_F(Panel, EveryButtonSendsItsActionToThePanel) {
    bridge().setReadAnswer("cloud", "loginStatus", PlatformValue::integer(1));
    showPanel();
    // The page buttons sit either side of the page number.
    const auto pages = panel->searchPageContainer.lock();
    // The container is held weakly by the panel, so it is checked before its subviews are walked.
    ASSERT_TRUE(pages);
    std::vector<std::shared_ptr<kit::Button>> pageButtons;
    for (const auto& view : pages->subviews())
        if (auto button = std::dynamic_pointer_cast<kit::Button>(view)) pageButtons.push_back(button);
    // Must be fatal, since the table below indexes entries 0 and 1. Subview order tells the two
    // apart: the first goes back a page, the second forward.
    ASSERT_EQ(pageButtons.size(), 2u);
    const std::pair<std::shared_ptr<kit::Button>, const char*> cases[] = {
        {panel->saveButton, "save"},
        {panel->copyButton, "copy"},
        {panel->pasteButton, "paste"},
        {panel->importButton, "import"},
        {panel->exportButton, "export"},
        {panel->backupButton, "backup"},
        {panel->restoreButton, "restore"},
        {panel->logoutButton, "logout"},
        {panel->refreshButton.lock(), "refresh"},
        {panel->editMyTonesButton.lock(), "edit"},
        {panel->cloudSearchButton, "search"},
        {pageButtons[0], "previous page"},
        {pageButtons[1], "next page"},
    };
    for (const auto& [button, action] : cases) {
        SCOPED_TRACE(action);
        ASSERT_TRUE(button);
        // Cleared per button, so the comparison below sees the actions of this click alone.
        panel->actions.clear();
        // The panel's current state may leave a button disabled, and this test is about the
        // wiring, not about when a button is available.
        button->setEnabled(true);
        button->performClick();
        // Comparing with a one-entry list also fails when a click triggers a second action or the
        // same one twice.
        EXPECT_EQ(panel->actions, std::vector<std::string>{action});
    }
}

TEST_F(Panel, PicturesOfTheDeviceAndCloudSearchModes) {
    // Placed first, so that a skipped run builds no window.
    SKIP_RENDERING_UNDER_TSAN();
    bridge().setReadAnswer("cloud", "loginStatus", PlatformValue::integer(1));
    window = kit::make<kit::Window>(kit::Rect{100, 100, 323, 400});
    window->setContentViewController(panel);
    window->makeKeyAndOrderFront();
    pump();
    panel->isConnectedToDevice = true;
    // The lists are filled by hand instead of through a sync. The item count passed to the list
    // below has to match the five names.
    panel->itemNames = {"Clean", "Crunch", "Lead", "Ambient", "Bass"};
    panel->listViewController->buildListViewItemsWithItemCount(5, true);
    // Row 1 becomes the active row and row 3 an edit selection, so the picture shows both kinds of
    // marking beside plain rows.
    panel->listViewController->selectListItem(1, false);
    panel->listViewController->applySelectionState(3, SelectionState::editSelected, true);
    panel->updateButtonStates();
    // Gives timed changes a second to finish before the picture is taken.
    advance(1);
    kit::saveScreenshot(*window, "devicePreset");

    // Switches mode through the tab view, which reaches this panel by the back reference set in
    // SetUp.
    std::static_pointer_cast<LibrarianTabView>(panel->tabView)->selectTab(2);
    panel->itemNames = {"Glass", "Thunder", "Velvet"};
    // These lists run parallel to the names, one entry per row: row 1 is "Thunder" by "bo", ID
    // "2", user rating 3, community rating 5. They must stay equal in length.
    panel->itemAuthors = {"ann", "bo", "cy"};
    panel->itemPresetIDs = {"1", "2", "3"};
    panel->itemUserRatings = {"0", "3", "0"};
    panel->itemCommunityRatings = {"4", "5", "0"};
    panel->listViewController->buildListViewItemsWithItemCount(3, false);
    advance(1);
    kit::saveScreenshot(*window, "cloudSearchPreset");
    // Cloud search rows are 40 points high, against the 25 checked for the device list, so this
    // shows that the rebuilt rows use the new mode's layout.
    EXPECT_EQ(panel->listViewController->itemAtIndex(0)->frame().height(), 40);
}

}  // namespace
