// The librarian panel's modes: what each shows, the account-screen presentation and the tab
// strip.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CloudAccountScreens.h"
#include "EventInjector.h"
#include "LibrarianTabView.h"
#include "LibrarianTestSupport.h"
#include "LibrarianViewController.h"

namespace {

using Mode = LibrarianMode;

// The account screens' stand-in: records what the panel asks of it.
struct RecordingAccountScreens : kit::ViewController, CloudAccountScreens {
    using kit::ViewController::ViewController;
    // Points at the fixture's accountCalls, set by the scene factory right after construction.
    // Screens made later write to the same log as earlier ones, so the log survives their
    // replacement.
    std::vector<std::string>* calls = nullptr;
    BlastShieldDelegate* overlay = nullptr;
    void showLoginView() override { calls->push_back("login"); }
    void showAutoLoginView() override { calls->push_back("autoLogin"); }
    void showNoInternetConnectionView() override { calls->push_back("noInternet"); }
    // Records being given an overlay delegate and having it taken away as different words, so an
    // unexpected reset to null would show up as "no overlay" in the compared list.
    void setBlastShieldDelegate(BlastShieldDelegate* given) override {
        overlay = given;
        calls->push_back(given ? "overlay" : "no overlay");
    }
};

// Counts the engine updates that a mode change starts.
struct CountingPanel : LibrarianViewController {
    using LibrarianViewController::LibrarianViewController;
    int updates = 0;
    // Does not call the base method, so a mode change reads no list from the engine and the rows
    // and names a test has set stay as they were.
    void updateValuesFromEngine() override { ++updates; }
};

// Fixture with a panel wired by hand: SetUp supplies the list, containers, labels and buttons that
// the modes show, hide or fill. The account screens come from a registered scene, so a test can
// see when the panel creates them and what it asks of them.
class PanelModes : public LibrarianScreenTest {
protected:
    void SetUp() override {
        LibrarianScreenTest::SetUp();
        makeList();
        // Five rows, so that row 1 can be picked while row 2 stays unpicked, and an emptied list
        // (0 in use) differs from an untouched one.
        list->buildListViewItemsWithItemCount(5, false);
        panel->listViewController = list;
        for (auto* container : {&panel->devicePresetActionButtonContainer, &panel->userCloudTonesActionContainer,
                                &panel->cloudSearchActionContainer, &panel->backupRestoreActionContainer,
                                &panel->logoutActionContainer, &searchPage})
            *container = kit::make<kit::View>();
        // The loop above has to run first: it creates searchPage, and handing it over earlier
        // would give the panel a null pointer.
        panel->searchPageContainer = searchPage;
        panel->userNameLabel = kit::make<kit::TextField>();
        panel->refreshButton = refresh;
        panel->editMyTonesButton = edit;
        panel->offlineModeLabel = offline;
        bridge().setReadAnswer("cloud", "loggedInUserName", PlatformValue::string("ann"));
        // The factory runs when the panel instantiates the scene, so instances counts creations
        // and not showings. Hiding the screens and showing them again leaves it unchanged.
        kit::UiRegistry::shared().registerScene("Cloud", "CloudAccountController", [this](kit::FromInterfaceFile tag) {
            auto screens = kit::make<RecordingAccountScreens>(tag);
            screens->calls = &accountCalls;
            ++instances;
            return std::static_pointer_cast<kit::Object>(screens);
        });
    }
    std::vector<std::string> accountCalls;
    int instances = 0;
    // The containers shown, in a fixed order: d(evice) b(ackup) u(ser cloud) c(loud search)
    // l(ogout) p(age).
    std::string containers() {
        // Letters are appended in the order of the array below, whatever order the panel changed
        // the views in, so the result can be compared as an exact string: with cloud search,
        // logout and page visible it is "clp".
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

// The cases run on one panel, so each mode is entered from the one before it. Login status 1 keeps
// the account screens away in the two cloud modes; a covered list would start no engine update.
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
        // Whether itemCopyCount still holds a value after the change: it survives the two cloud
        // modes and is cleared by the impulse-response and device modes.
        bool copyKept;
    };
    const Case cases[] = {
        {Mode::userCloudPreset, 25, "ul", false, true, false, true, true},
        {Mode::cloudSearchPreset, 40, "clp", false, true, false, true, true},
        {Mode::impulseResponse, 25, "db", true, false, false, true, false},
        {Mode::devicePreset, 25, "db", true, true, true, false, false},
    };
    // Fetched once for the whole loop, so a mode has to change canHaveActiveSelection on this same
    // object. If a mode installed a new delegate, the checks would still read the old one.
    const auto rule = std::dynamic_pointer_cast<SAMListViewMouseDownProcessorDelegate>(list->mouseDownProcessorDelegate);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        // A pick, visible edit controls and a copy count are set again before each mode, so the
        // checks below show what the mode change itself kept or dropped and not what an earlier
        // case left behind.
        list->applySelectionState(1, SelectionState::editSelected, true);
        list->showItemEditControls(true);
        panel->itemCopyCount = 2;
        panel->updates = 0;
        panel->currentMode = c.mode;
        panel->applyCurrentMode();
        EXPECT_EQ(list->currentSlotHeight(), c.rowHeight);
        EXPECT_EQ(containers(), c.containers);
        EXPECT_EQ(list->multiSelectModeIsActive(), c.multiSelect);
        // Row 2 was not picked, so this shows that the flag reaches ordinary rows as well as the
        // list object.
        EXPECT_EQ(row(2)->multiSelectModeActive, c.multiSelect);
        // Leaving multi-selection drops the picks.
        EXPECT_EQ(list->editSelectedSlotIDs.empty(), !c.multiSelect);
        EXPECT_EQ(list->isShowingItemEditControls, c.mode == Mode::userCloudPreset);
        EXPECT_EQ(rule->canHaveActiveSelection, c.canHaveActiveSelection);
        EXPECT_EQ(panel->canReorderListItems(), c.canReorder);
        EXPECT_EQ(list->disableAutoScroll, c.disableAutoScroll);
        EXPECT_EQ(panel->itemCopyCount.has_value(), c.copyKept);
        EXPECT_EQ(panel->updates, 1);
    }
    // Nothing in the test writes this label, so the name must have been read from the engine's
    // loggedInUserName answer during one of the mode changes.
    EXPECT_EQ(panel->userNameLabel->stringValue(), "ann");
}

// The cases are a sequence, not independent checks: the account screens held after one are the
// starting point of the next. Moving or removing a case changes what the later ones should expect.
TEST_F(PanelModes, TheLoginStatusDecidesWhetherTheAccountScreensCoverTheList) {
    SilentOverlay overlay;
    panel->blastShieldDelegate = &overlay;
    // The account screens are added to this view and constrained against it, so the panel needs
    // one before the first covered case.
    panel->setView(kit::make<kit::View>(kit::Rect{0, 0, 323, 600}));
    struct Case {
        Mode mode;
        int64_t status;
        bool internet;
        bool offlinePresets;
        // The value presentCloudAccountIfNeeded returns. It can be true with no screens held, as
        // in the case with a login in progress after the screens were removed.
        bool covered;
        // What the account screens were asked, and where they are afterwards: "over" the list,
        // "hidden" or "none" (no screens held).
        std::vector<std::string> asked;
        std::string screens;
        // r(efresh) e(dit) l(ogout) o(ffline label) shown; "-" when not touched.
        std::string controls;
        // Whether names, preset IDs and rows are cleared. Covering for a logged-out user clears
        // them; covering for a login in progress (status 2) leaves them.
        bool emptied;
    };
    // Traced through: the second case creates the screens, the third reuses them, leaving the
    // cloud hides them, and status 1 removes them. Status 2 then finds none and creates none, and
    // the last case creates the second set. Offline presets keep My Tones uncovered even at status
    // 0.
    const Case cases[] = {
        {Mode::devicePreset, 0, true, false, false, {}, "none", "-", false},
        {Mode::userCloudPreset, 0, true, false, true, {"overlay", "login"}, "over", "reo", true},
        // The screens are made once and shown again.
        {Mode::cloudSearchPreset, 0, false, false, true, {"overlay", "noInternet"}, "over", "reo", true},
        {Mode::cloudSearchPreset, 2, true, false, true, {"autoLogin"}, "over", "-", false},
        {Mode::devicePreset, 0, true, false, false, {}, "hidden", "-", false},
        {Mode::userCloudPreset, 0, true, true, false, {}, "hidden", "o", false},
        // A status the engine does not know counts as logged out.
        {Mode::userCloudPreset, 7, true, false, true, {"overlay", "login"}, "over", "reo", true},
        {Mode::cloudSearchPreset, 1, true, false, false, {}, "none", "rel", false},
        // A login in progress with no screens held covers the list with nothing.
        {Mode::userCloudPreset, 2, true, false, true, {}, "none", "-", false},
        {Mode::cloudSearchPreset, 0, true, false, true, {"overlay", "login"}, "over", "reo", true},
    };
    // A strong reference keeps the first screens alive after the panel drops them, so their
    // detachment can be checked and the second set cannot reuse their address.
    std::shared_ptr<kit::ViewController> first;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.mode)) + " status " + std::to_string(c.status));
        bridge().setReadAnswer("cloud", "loginStatus", PlatformValue::integer(c.status));
        bridge().setReadAnswer("cloud", "offlineUserCloudPresetsAvailable", PlatformValue::boolean(c.offlinePresets));
        panel->isConnectedToInternet = c.internet;
        list->buildListViewItemsWithItemCount(5, false);
        panel->itemNames = {"a", "b"};
        panel->itemPresetIDs = {"1", "2"};
        // The four controls start visible, so a letter absent from the result means that the call
        // under test hid that control.
        for (const auto& view : {std::shared_ptr<kit::View>(refresh), std::shared_ptr<kit::View>(edit),
                                 panel->logoutActionContainer, std::shared_ptr<kit::View>(offline)})
            view->setHidden(false);
        accountCalls.clear();
        panel->currentMode = c.mode;
        EXPECT_EQ(panel->presentCloudAccountIfNeeded(), c.covered);
        EXPECT_EQ(accountCalls, c.asked);
        const auto& screens = panel->cloudAccountController;
        if (c.screens == "none") {
            EXPECT_FALSE(screens);
        } else {
            // An ASSERT, because the checks that follow dereference the pointer. Hidden screens
            // must still be in the panel's view and still be its child, just as shown ones are.
            ASSERT_TRUE(screens);
            EXPECT_EQ(screens->view()->isHidden(), c.screens == "hidden");
            EXPECT_EQ(screens->view()->superview(), panel->view());
            EXPECT_EQ(screens->parent(), panel.get());
        }
        if (screens && !first) first = screens;
        if (c.controls != "-") {
            std::string controls;
            if (!refresh->isHidden()) controls += 'r';
            if (!edit->isHidden()) controls += 'e';
            if (!panel->logoutActionContainer->isHidden()) controls += 'l';
            if (!offline->isHidden()) controls += 'o';
            EXPECT_EQ(controls, c.controls);
        }
        EXPECT_EQ(panel->itemNames.empty(), c.emptied);
        EXPECT_EQ(panel->itemPresetIDs.empty(), c.emptied);
        EXPECT_EQ(list->childrenInUseCount(), c.emptied ? 0 : 5);
        EXPECT_FALSE(panel->isSyncingListView);
    }
    // Made twice: once at the start and again after the login removed the first.
    EXPECT_EQ(instances, 2);
    EXPECT_NE(panel->cloudAccountController, first);
    // Removal has to undo both links, the controller's parent and the view's superview.
    EXPECT_TRUE(first->parent() == nullptr);
    EXPECT_EQ(first->view()->superview(), nullptr);

    // The screens lie over the list: 60 points below the panel's top, 39 above its bottom and 6
    // from either side; the removed screens took their constraints with them.
    std::vector<std::pair<kit::LayoutAttribute, double>> placed;
    for (const auto& constraint : panel->view()->constraints()) {
        EXPECT_NE(constraint->firstItem(), first->view());
        // The panel's view may hold constraints for other views; those of the current screens
        // alone are collected.
        if (constraint->firstItem() != panel->cloudAccountController->view()) continue;
        EXPECT_EQ(constraint->secondItem(), panel->view());
        EXPECT_EQ(constraint->secondAttribute(), constraint->firstAttribute());
        EXPECT_EQ(constraint->multiplier(), 1);
        placed.emplace_back(constraint->firstAttribute(), constraint->constant());
    }
    using Attr = kit::LayoutAttribute;
    // The order counts as well as the values. Bottom and right are negative because the offset is
    // added to the panel's own edge: in the 323 by 600 panel the screens get 311 by 501 points.
    EXPECT_EQ(placed, (std::vector<std::pair<Attr, double>>{
                          {Attr::top, 60}, {Attr::bottom, -39}, {Attr::left, 6}, {Attr::right, -6}}));
    // Constraints derived from the autoresizing mask would compete with the four above.
    EXPECT_FALSE(panel->cloudAccountController->view()->translatesAutoresizingMaskIntoConstraints());
}

// With status 0 the account screens cover the list, and applyCurrentMode must then skip
// updateValuesFromEngine, which the status 1 cases see called once per mode.
TEST_F(PanelModes, ACoveredCloudListStartsNoEngineUpdate) {
    bridge().setReadAnswer("cloud", "loginStatus", PlatformValue::integer(0));
    panel->currentMode = Mode::cloudSearchPreset;
    panel->applyCurrentMode();
    EXPECT_EQ(panel->updates, 0);
    EXPECT_FALSE(panel->canReorderListItems());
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
    // The amp tab comes last on purpose: its button is then at full alpha, the starting point for
    // the fade checked after the loop.
    for (const Case& c : {Case{"cloudButtonClicked:", Mode::cloudSearchPreset, {0.4, 0.4, 1.0}},
                          Case{"myTonesButtonClicked:", Mode::userCloudPreset, {0.4, 1.0, 0.4}},
                          Case{"ampButtonClicked:", Mode::devicePreset, {1.0, 0.4, 0.4}}}) {
        SCOPED_TRACE(c.action);
        panel->updates = 0;
        // Goes through the action name, as a button click would, so a renamed or unregistered
        // action fails here.
        EXPECT_TRUE(tabs->tryToPerform(c.action, nullptr));
        EXPECT_EQ(panel->currentMode, c.mode);
        EXPECT_EQ(panel->updates, 1);
        EXPECT_EQ((std::vector<double>{tabs->ampButton->alpha(), tabs->myTonesButton->alpha(), tabs->cloudButton->alpha()}),
                  c.alphas);
        // Lets the fade finish, so the next click starts from settled alphas.
        advance(1);
    }
    // The presentation eases towards the model alpha.
    tabs->selectTab(1);
    EXPECT_EQ(tabs->ampButton->presentationAlpha(), 1.0);
    // Part of the way through the fade the value only has to lie strictly between 0.4 and 1.0; the
    // easing curve is not pinned down.
    advance(0.1);
    EXPECT_GT(tabs->ampButton->presentationAlpha(), 0.4);
    EXPECT_LT(tabs->ampButton->presentationAlpha(), 1.0);
    advance(1);
    EXPECT_EQ(tabs->ampButton->presentationAlpha(), 0.4);

    // Another tag changes nothing, not even the alphas.
    panel->updates = 0;
    // The tabs are numbered 0 to 2, so 3 is the first tag past the end. The state expected below
    // is what selectTab(1) left.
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
    // Keeps text and page in one string and sends nothing to the engine, so a single comparison
    // covers the number of searches and both arguments.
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
    // Starting on page 3, in the number and in the label, makes the return to page 1 visible in
    // both.
    panel->currentCloudSearchPageNumber = 3;
    field->setDelegate(panel);
    searchWindow->makeKeyAndOrderFront();
    // The typed keys go to the window's first responder, so the field must have the focus before
    // the injector is used.
    searchWindow->makeFirstResponder(field.get());
    kit::EventInjector input(*searchWindow);
    input.type("crunch");
    // Other commands are left to the field.
    EXPECT_FALSE(panel->control(*field, "insertTab:"));
    EXPECT_TRUE(panel->searches.empty());
    // The key travels through the window and the field to the panel as the field's delegate,
    // unlike the direct control calls before and after it.
    input.keyDown(36, "\r");
    EXPECT_EQ(panel->searches, std::vector<std::string>{"crunch page 1"});
    EXPECT_EQ(panel->currentCloudSearchPageNumber, 1);
    EXPECT_EQ(page->stringValue(), "1");
    // The window being its own first responder means that no view has the focus any more.
    EXPECT_EQ(searchWindow->firstResponder(), searchWindow.get());
    // The newline command gets the same false as the tab did, so the return value does not tell
    // whether the panel acts on a command.
    EXPECT_FALSE(panel->control(*field, "insertNewline:"));
}

}  // namespace
