// The librarian panel's modes: what each shows, the account-screen presentation and the tab
// strip.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EventInjector.h"
#include "LibrarianTabView.h"
#include "LibrarianTestSupport.h"
#include "LibrarianViewController.h"

namespace {

using Mode = LibrarianMode;

// Counts the engine updates that a mode change starts.
struct CountingPanel : LibrarianViewController {
    using LibrarianViewController::LibrarianViewController;
    int updates = 0;
    void updateValuesFromEngine() override { ++updates; }
};

class PanelModes : public LibrarianScreenTest {
protected:
    void SetUp() override {
        LibrarianScreenTest::SetUp();
        makeList();
        list->buildListViewItemsWithItemCount(5, false);
        panel->listViewController = list;
        for (auto* container : {&panel->devicePresetActionButtonContainer, &panel->userCloudTonesActionContainer,
                                &panel->cloudSearchActionContainer, &panel->backupRestoreActionContainer,
                                &panel->logoutActionContainer, &searchPage})
            *container = kit::make<kit::View>();
        panel->searchPageContainer = searchPage;
        panel->userNameLabel = kit::make<kit::TextField>();
        panel->refreshButton = refresh;
        panel->editMyTonesButton = edit;
        panel->offlineModeLabel = offline;
        bridge().setReadAnswer("cloud", "loggedInUserName", PlatformValue::string("ann"));
    }
    // The containers shown, in a fixed order: d(evice) b(ackup) u(ser cloud) c(loud search)
    // l(ogout) p(age).
    std::string containers() {
        std::string text;
        const std::pair<char, std::shared_ptr<kit::View>> all[] = {
            {'d', panel->devicePresetActionButtonContainer}, {'b', panel->backupRestoreActionContainer},
            {'u', panel->userCloudTonesActionContainer},     {'c', panel->cloudSearchActionContainer},
            {'l', panel->logoutActionContainer},             {'p', searchPage}};
        for (const auto& [letter, view] : all)
            if (!view->isHidden()) text += letter;
        return text;
    }
    std::shared_ptr<CountingPanel> panel = kit::make<CountingPanel>(kit::FromInterfaceFile{});
    std::shared_ptr<kit::View> searchPage;
    std::shared_ptr<kit::Button> refresh = kit::make<kit::Button>();
    std::shared_ptr<kit::Button> edit = kit::make<kit::Button>();
    std::shared_ptr<kit::TextField> offline = kit::make<kit::TextField>();
};

TEST_F(PanelModes, EachModeSetsTheListTheContainersAndTheEngineUpdate) {
    bridge().setReadAnswer("cloud", "loginStatus", PlatformValue::integer(1));
    struct Case {
        Mode mode;
        double rowHeight;
        std::string containers;
        bool multiSelect;
        bool canHaveActiveSelection;
        bool canReorder;
        bool disableAutoScroll;
        bool copyKept;
    };
    const Case cases[] = {
        {Mode::userCloudPreset, 25, "ul", false, true, false, true, true},
        {Mode::cloudSearchPreset, 40, "clp", false, true, false, true, true},
        {Mode::impulseResponse, 25, "db", true, false, false, true, false},
        {Mode::devicePreset, 25, "db", true, true, true, false, false},
    };
    const auto rule = std::dynamic_pointer_cast<SAMListViewMouseDownProcessorDelegate>(list->mouseDownProcessorDelegate);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        list->applySelectionState(1, SelectionState::editSelected, true);
        list->showItemEditControls(true);
        panel->itemCopyCount = 2;
        panel->updates = 0;
        panel->currentMode = c.mode;
        panel->applyCurrentMode();
        EXPECT_EQ(list->currentSlotHeight(), c.rowHeight);
        EXPECT_EQ(containers(), c.containers);
        EXPECT_EQ(list->multiSelectModeIsActive(), c.multiSelect);
        EXPECT_EQ(row(2)->multiSelectModeActive, c.multiSelect);
        // Leaving multi-selection drops the picks.
        EXPECT_EQ(list->editSelectedSlotIDs.empty(), !c.multiSelect);
        EXPECT_EQ(list->isShowingItemEditControls, c.mode == Mode::userCloudPreset);
        EXPECT_EQ(rule->canHaveActiveSelection, c.canHaveActiveSelection);
        EXPECT_EQ(panel->canReorderListItems, c.canReorder);
        EXPECT_EQ(list->disableAutoScroll, c.disableAutoScroll);
        EXPECT_EQ(panel->itemCopyCount.has_value(), c.copyKept);
        EXPECT_EQ(panel->updates, 1);
    }
    EXPECT_EQ(panel->userNameLabel->stringValue(), "ann");
}

TEST_F(PanelModes, TheLoginStatusDecidesWhetherTheListIsCovered) {
    struct Case {
        Mode mode;
        int64_t status;
        bool offlinePresets;
        bool covered;
        std::string controls;
    };
    // Controls: r(efresh) e(dit) l(ogout) o(ffline label) shown, "-" when untouched.
    const Case cases[] = {
        {Mode::devicePreset, 0, false, false, "-"},
        {Mode::userCloudPreset, 1, false, false, "rel"},
        {Mode::cloudSearchPreset, 2, false, true, "-"},
        {Mode::userCloudPreset, 0, true, false, "o"},
        // Covering the list hides only the logout control.
        {Mode::cloudSearchPreset, 0, true, true, "reo"},
        {Mode::userCloudPreset, 0, false, true, "reo"},
        // A status the engine does not know counts as logged out.
        {Mode::userCloudPreset, 7, false, true, "reo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.mode)) + " status " + std::to_string(c.status));
        bridge().setReadAnswer("cloud", "loginStatus", PlatformValue::integer(c.status));
        bridge().setReadAnswer("cloud", "offlineUserCloudPresetsAvailable", PlatformValue::boolean(c.offlinePresets));
        list->buildListViewItemsWithItemCount(5, false);
        panel->itemNames = {"a", "b"};
        for (const auto& view : {std::shared_ptr<kit::View>(refresh), std::shared_ptr<kit::View>(edit),
                                 panel->logoutActionContainer, std::shared_ptr<kit::View>(offline)})
            view->setHidden(false);
        panel->currentMode = c.mode;
        EXPECT_EQ(panel->presentCloudAccountIfNeeded(), c.covered);
        std::string controls;
        if (c.controls != "-") {
            if (!refresh->isHidden()) controls += 'r';
            if (!edit->isHidden()) controls += 'e';
            if (!panel->logoutActionContainer->isHidden()) controls += 'l';
            if (!offline->isHidden()) controls += 'o';
            EXPECT_EQ(controls, c.controls);
        }
        // Covered: the list is emptied.
        const bool emptied = c.covered && c.status != 2;
        EXPECT_EQ(panel->itemNames.empty(), emptied);
        EXPECT_EQ(list->childrenInUseCount(), emptied ? 0 : 5);
        EXPECT_FALSE(panel->isSyncingListView);
    }
}

TEST_F(PanelModes, ACoveredCloudListStartsNoEngineUpdate) {
    bridge().setReadAnswer("cloud", "loginStatus", PlatformValue::integer(0));
    panel->currentMode = Mode::cloudSearchPreset;
    panel->applyCurrentMode();
    EXPECT_EQ(panel->updates, 0);
    EXPECT_FALSE(panel->canReorderListItems);
}

TEST_F(PanelModes, TheTabStripChoosesTheModeAndDimsTheOtherTabs) {
    bridge().setReadAnswer("cloud", "loginStatus", PlatformValue::integer(1));
    auto tabs = kit::make<LibrarianTabView>(kit::FromInterfaceFile{});
    tabs->ampButton = kit::make<kit::Button>();
    tabs->myTonesButton = kit::make<kit::Button>();
    tabs->cloudButton = kit::make<kit::Button>();
    tabs->librarianViewController = panel;
    struct Case {
        const char* action;
        Mode mode;
        std::vector<double> alphas;
    };
    for (const Case& c : {Case{"cloudButtonClicked:", Mode::cloudSearchPreset, {0.4, 0.4, 1.0}},
                          Case{"myTonesButtonClicked:", Mode::userCloudPreset, {0.4, 1.0, 0.4}},
                          Case{"ampButtonClicked:", Mode::devicePreset, {1.0, 0.4, 0.4}}}) {
        SCOPED_TRACE(c.action);
        panel->updates = 0;
        EXPECT_TRUE(tabs->tryToPerform(c.action, nullptr));
        EXPECT_EQ(panel->currentMode, c.mode);
        EXPECT_EQ(panel->updates, 1);
        EXPECT_EQ((std::vector<double>{tabs->ampButton->alpha(), tabs->myTonesButton->alpha(), tabs->cloudButton->alpha()}),
                  c.alphas);
        advance(1);
    }
    // The presentation eases towards the model alpha.
    tabs->selectTab(1);
    EXPECT_EQ(tabs->ampButton->presentationAlpha(), 1.0);
    advance(0.1);
    EXPECT_GT(tabs->ampButton->presentationAlpha(), 0.4);
    EXPECT_LT(tabs->ampButton->presentationAlpha(), 1.0);
    advance(1);
    EXPECT_EQ(tabs->ampButton->presentationAlpha(), 0.4);

    // Another tag changes nothing, not even the alphas.
    panel->updates = 0;
    tabs->selectTab(3);
    EXPECT_EQ(panel->currentMode, Mode::userCloudPreset);
    EXPECT_EQ(panel->updates, 0);
    EXPECT_EQ(tabs->ampButton->alpha(), 0.4);
    EXPECT_EQ(tabs->myTonesButton->alpha(), 1.0);
}

}  // namespace

namespace {

// Records the searches it is asked for.
struct SearchingPanel : LibrarianViewController {
    using LibrarianViewController::LibrarianViewController;
    std::vector<std::string> searches;
    void performCloudSearch(const std::string& text, int64_t page) override {
        searches.push_back(text + " page " + std::to_string(page));
    }
};

class SearchField : public LibrarianScreenTest {};

TEST_F(SearchField, ReturnSearchesFromPageOneAndLeavesTheField) {
    auto panel = kit::make<SearchingPanel>(kit::FromInterfaceFile{});
    auto searchWindow = kit::make<kit::Window>(kit::Rect{0, 0, 300, 100});
    auto field = kit::make<kit::TextField>();
    field->setFrame({10, 10, 200, 22});
    field->setEditable(true);
    searchWindow->contentView()->addSubview(field);
    auto page = kit::make<kit::TextField>();
    page->setStringValue("3");
    panel->cloudSearchTextField = field;
    panel->pageNumber = page;
    panel->currentCloudSearchPageNumber = 3;
    field->setDelegate(panel);
    searchWindow->makeKeyAndOrderFront();
    searchWindow->makeFirstResponder(field.get());
    kit::EventInjector input(*searchWindow);
    input.type("crunch");
    // Other commands are left to the field.
    EXPECT_FALSE(panel->control(*field, "insertTab:"));
    EXPECT_TRUE(panel->searches.empty());
    input.keyDown(36, "\r");
    EXPECT_EQ(panel->searches, std::vector<std::string>{"crunch page 1"});
    EXPECT_EQ(panel->currentCloudSearchPageNumber, 1);
    EXPECT_EQ(page->stringValue(), "1");
    EXPECT_EQ(searchWindow->firstResponder(), searchWindow.get());
    EXPECT_FALSE(panel->control(*field, "insertNewline:"));
}

}  // namespace
