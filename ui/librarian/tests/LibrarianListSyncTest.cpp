// The librarian's list following the engine: each mode's list read and validated, the rows
// rebuilt with the active row and the edit selection given back, and the row of the preset in
// the edit buffer marked. The panel is the real one in its window; the engine is FakeEngineBridge
// scripted by the simulated vezurozer.

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "LibrarianTabView.h"
#include "LibrarianTestSupport.h"
#include "LibrarianViewController.h"

namespace {

using Mode = LibrarianMode;

class ListSync : public LivePanelTest {};

TEST_F(ListSync, TheDeviceListIsValidatedBeforeItReplacesTheRows) {
    showPanel();
    EXPECT_EQ(titles(), (std::vector<std::string>{"<01A> Clean", "<01B> Crunch", "<01C> Lead", "<01D> Ambient",
                                                  "<02A> Bass"}));
    EXPECT_EQ(marks(), "uuauu");
    const std::string blank =
        "!!!LibrarianViewController.syncListViewWithEngineWithActiveItemRestorationID: engine returned a dictionary "
        "without key EngineInterfaceParamIDs.devicePresetData_namesListKey. Librarian will be blank!!!\n";
    const std::string mismatch =
        "!!!LibrarianViewController.syncListViewWithEngineWithActiveItemRestorationID: Logic Error: colorIndices "
        "count does not match preset names count. Aborting presets list sync!!!\n";
    const std::vector<std::string> five = {"A", "B", "C", "D", "E"};
    struct Case {
        const char* what;
        PlatformValue::Dictionary data;
        std::string line;
        // The names listed afterwards (the last good list when the read is refused).
        std::vector<std::string> names;
        std::optional<size_t> colours;
        bool stereo;
    };
    const Case cases[] = {
        {"ten colours for five names",
         {{"devicePresetData_namesListKey", strings(five)},
          {"devicePresetData_colorIndicesKey", integers({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})}},
         "", five, 10, true},
        {"seven colours",
         {{"devicePresetData_namesListKey", strings({"x", "y", "z", "v", "w"})},
          {"devicePresetData_colorIndicesKey", integers({1, 2, 3, 4, 5, 6, 7})}},
         mismatch, five, 10, true},
        {"no colours", {{"devicePresetData_namesListKey", strings({"P", "Q", "R"})}}, "", {"P", "Q", "R"}, std::nullopt,
         false},
        {"colours of another type",
         {{"devicePresetData_namesListKey", strings({"P"})}, {"devicePresetData_colorIndicesKey", strings({"1"})}},
         "", {"P"}, std::nullopt, false},
        {"five colours for five names",
         {{"devicePresetData_namesListKey", strings(five)},
          {"devicePresetData_colorIndicesKey", integers({0, 1, 2, 3, 4})}},
         "", five, 5, false},
        {"no names", {{"devicePresetData_colorIndicesKey", integers({1})}}, blank, {}, 5, false},
        {"a name that is no string",
         {{"devicePresetData_namesListKey", PlatformValue::array({PlatformValue::integer(3)})}},
         blank, {}, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bridge().setReadAnswer("systemState", "devicePresetData", PlatformValue::dictionary(c.data));
        captureStandardOutput();
        sync();
        EXPECT_EQ(capturedStandardOutput(), c.line);
        EXPECT_EQ(panel->itemNames, c.names);
        EXPECT_EQ(list->childrenInUseCount().value_or(0), int64_t(c.names.size()));
        EXPECT_EQ(panel->colorIndices.has_value(), c.colours.has_value());
        if (c.colours && panel->colorIndices) {
            EXPECT_EQ(panel->colorIndices->size(), *c.colours);
        }
        EXPECT_EQ(panel->usesStereoColorIndices, c.stereo);
        EXPECT_FALSE(panel->isSyncingListView);
    }
}

TEST_F(ListSync, MyTonesAreSortedByNameWithTheirIDs) {
    showPanel();
    bridge().setReadAnswer("cloud", "userCloudPresetData",
                           PlatformValue::dictionary({{"devicePresetData_namesListKey",
                                                       strings({"beta", "Alpha", "alpha", "Beta", "Ölfass"})},
                                                      {"userCloudPresetData_presetIDsListKey",
                                                       strings({"1", "2", "3", "4", "5"})}}));
    tabs()->selectTab(1);
    settleWaits();
    EXPECT_EQ(panel->itemNames, (std::vector<std::string>{"Alpha", "alpha", "beta", "Beta", "Ölfass"}));
    EXPECT_EQ(panel->itemPresetIDs, (std::vector<std::string>{"2", "3", "1", "4", "5"}));
    EXPECT_EQ(titles(), panel->itemNames);

    // IDs one short: the line, and the list stays as it was.
    bridge().setReadAnswer("cloud", "userCloudPresetData",
                           PlatformValue::dictionary({{"devicePresetData_namesListKey", strings({"a", "b"})},
                                                      {"userCloudPresetData_presetIDsListKey", strings({"1"})}}));
    captureStandardOutput();
    sync(2);
    EXPECT_EQ(capturedStandardOutput(),
              "!!!LibrarianViewController.syncListViewWithEngineWithActiveItemRestorationID: Logic Error: presetIDs "
              "count does not match preset names count. Aborting presets list sync!!!\n");
    EXPECT_EQ(panel->itemPresetIDs, (std::vector<std::string>{"2", "3", "1", "4", "5"}));
    EXPECT_EQ(titles().size(), 5u);

    // Restoration arguments mean nothing here.
    bridge().setReadAnswer("cloud", "userCloudPresetData",
                           PlatformValue::dictionary({{"devicePresetData_namesListKey", strings({"a"})},
                                                      {"userCloudPresetData_presetIDsListKey", strings({"9"})}}));
    captureStandardOutput();
    sync(0);
    EXPECT_EQ(capturedStandardOutput(),
              "!!!LibrarianViewController.syncListViewWithActiveItemRestorationID: warning: activeItemSlotID and/or "
              "editSelectionRestorationIDs is non-nil. These parameters are ignored when in .userCloudPreset mode!!!\n");
    EXPECT_EQ(titles(), std::vector<std::string>{"a"});
}

TEST_F(ListSync, SearchResultsNeedEveryListOfEqualLength) {
    showPanel();
    const auto results = [](std::vector<std::string> authors, bool withSearch) {
        PlatformValue::Dictionary data{
            {"devicePresetData_namesListKey", strings({"Glass", "Thunder"})},
            {"userCloudPresetData_presetIDsListKey", strings({"g", "t"})},
            {"cloudSearchResultsPresetData_authorsListKey", strings(authors)},
            {"cloudSearchResultsPresetData_userRatingsListKey", strings({"0", "3"})},
            {"cloudSearchResultsPresetData_communityRatingsListKey", strings({"4", "5"})}};
        if (withSearch)
            data.emplace("cloudSearchResultsPresetData_currentCloudSearchStringKey", PlatformValue::string("glass"));
        return PlatformValue::dictionary(data);
    };
    bridge().setReadAnswer("cloud", "cloudSearchResultsPresetData", results({"ann", "bo"}, true));
    panel->cloudSearchTextField->setStringValue("typed meanwhile");
    tabs()->selectTab(2);
    settleWaits();
    EXPECT_EQ(panel->itemNames, (std::vector<std::string>{"Glass", "Thunder"}));
    EXPECT_EQ(panel->itemAuthors, (std::vector<std::string>{"ann", "bo"}));
    EXPECT_EQ(panel->cloudSearchTextField->stringValue(), "glass");
    EXPECT_EQ(list->itemAtIndex(1)->itemSubLabel, "bo");

    struct Case {
        const char* what;
        PlatformValue answer;
        std::string line;
    };
    const Case cases[] = {
        {"an author short", results({"ann"}, true),
         "!!!LibrarianViewController.syncListViewWithEngineWithActiveItemRestorationID: Logic Error: "
         "cloudSearchPresetData dictionaries are of unequal size. Aborting presets list sync!!!\n"},
        {"no search string", results({"ann", "bo"}, false),
         "!!!LibrarianViewController.syncListViewWithEngineWithActiveItemRestorationID: engine returned an invalid "
         "cloudSearchPresetData dictionary. Librarian will be blank!!!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bridge().setReadAnswer("cloud", "cloudSearchResultsPresetData", results({"ann", "bo"}, true));
        sync();
        ASSERT_EQ(titles().size(), 2u);
        bridge().setReadAnswer("cloud", "cloudSearchResultsPresetData", c.answer);
        captureStandardOutput();
        sync();
        EXPECT_EQ(capturedStandardOutput(), c.line);
        EXPECT_TRUE(panel->itemNames.empty());
        EXPECT_EQ(list->childrenInUseCount().value_or(0), 0);
        EXPECT_FALSE(panel->isSyncingListView);
    }
}

TEST_F(ListSync, TheRebuildGivesBackTheActiveRowAndTheEditSelection) {
    showPanel();
    // A window that shows two of the five rows, so the scrolling can be seen.
    window->setFrame(kit::Rect{100, 100, 323, 150}, true);
    settleWaits();
    const auto fullyShown = [this](int64_t row) {
        const kit::ClipView* clip = list->scrollView()->contentView();
        const auto item = list->itemAtIndex(row);
        const kit::Rect frame = clip->convertRect(item->bounds(), item.get());
        return frame.minY() >= clip->bounds().minY() && frame.maxY() <= clip->bounds().maxY();
    };
    struct Case {
        const char* what;
        std::optional<int64_t> active;
        Restoration edits;
        std::string marks;
        std::vector<std::string> reports;
        // The row the list ends scrolled to; each case starts scrolled to the far end from it.
        int64_t shown;
    };
    // Slot 2 is in the edit buffer; the engine's active row is marked 0.1 s after a rebuild that
    // restores nothing.
    const Case cases[] = {
        {"nothing to restore", std::nullopt, std::nullopt, "uuauu", {}, 2},
        {"the active row", 4, std::nullopt, "uuuua", {"activeSelected 4"}, 4},
        {"the active row and one pick", 4, Restoration{{1}}, "ueuua", {"editSelected 1", "activeSelected 4"}, 4},
        {"the active row inside three picks", 3, Restoration{{1, 2, 3}}, "ueeAu",
         {"editSelected 1", "editSelected 2", "editSelected 3", "activeEditSelected 3"}, 3},
        {"the active row beside two picks", 0, Restoration{{2, 3}}, "aueeu",
         {"editSelected 2", "editSelected 3", "activeSelected 0"}, 0},
        {"one pick", std::nullopt, Restoration{{0}}, "euuuu", {"editSelected 0"}, 0},
        // Taller than the view, the whole selection is shown from its top: the first pick, not
        // the last one picked.
        {"picks only", std::nullopt, Restoration{{0, 4}}, "euuue", {"editSelected 0", "editSelected 4"}, 0},
        // An empty edit selection counts as none.
        {"an empty edit selection", std::nullopt, Restoration{std::vector<int64_t>{}}, "uuauu", {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        list->clearMultiSelection();
        list->selectListItem(1, false);
        list->scrollSlotIntoView(c.shown >= 2 ? 0 : 4);
        ASSERT_FALSE(fullyShown(c.shown));
        panel->reports.clear();
        bridge().clear();
        sync(c.active, c.edits);
        EXPECT_EQ(marks(), c.marks);
        EXPECT_EQ(panel->reports, c.reports);
        EXPECT_TRUE(fullyShown(c.shown));
        EXPECT_FALSE(panel->isSyncingListView);
        // A rebuild only marks rows: nothing is loaded.
        EXPECT_TRUE(bridge().writes().empty());
    }
}

TEST_F(ListSync, TheActiveRowFollowsThePresetInTheEditBuffer) {
    showPanel();
    const std::string invalid =
        "!!!LibrarianViewController.getCurrentPresetSource: invalid preset source value returned by engine. Failed "
        "to get current preset source!!!\n";
    struct Case {
        const char* what;
        PlatformValue::Dictionary current;
        int64_t deviceIndex;
        std::string marks;
        std::string line;
    };
    const auto data = [](int64_t source, const std::string& id) {
        return PlatformValue::Dictionary{{"currentPresetData_sourceKey", PlatformValue::integer(source)},
                                         {"currentPresetData_iDKey", PlatformValue::string(id)}};
    };
    // Each starts with rows 1 active and 3 picked.
    const Case cases[] = {
        {"a device preset", data(0, "x"), 3, "uuuau", ""},
        {"a file: the active row goes", data(3, "file"), 3, "uuueu", ""},
        {"no source", {{"currentPresetData_iDKey", PlatformValue::string("x")}}, 3, "uaueu", ""},
        {"no ID", {{"currentPresetData_sourceKey", PlatformValue::integer(0)}}, 3, "uaueu", ""},
        {"source 9", data(9, "x"), 3, "uaueu", invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sync(1, Restoration{{3}});
        ASSERT_EQ(marks(), "uaueu");
        panel->reports.clear();
        bridge().setReadAnswer("systemState", "currentPresetData", PlatformValue::dictionary(c.current));
        bridge().setReadAnswer("systemState", "currentDevicePresetIndex", PlatformValue::integer(c.deviceIndex));
        captureStandardOutput();
        panel->updateActiveListItem();
        settleWaits();
        EXPECT_EQ(capturedStandardOutput(), c.line);
        EXPECT_EQ(marks(), c.marks);
    }
    // The row that went is reported.
    bridge().setReadAnswer("systemState", "currentPresetData", PlatformValue::dictionary(data(3, "file")));
    sync(1, Restoration{{3}});
    panel->reports.clear();
    panel->updateActiveListItem();
    settleWaits();
    EXPECT_EQ(panel->reports, std::vector<std::string>{"unSelected 1"});

    // Nothing while the list syncs.
    bridge().setReadAnswer("systemState", "currentPresetData", PlatformValue::dictionary(data(0, "x")));
    panel->isSyncingListView = true;
    panel->updateActiveListItem();
    settleWaits();
    panel->isSyncingListView = false;
    EXPECT_EQ(marks(), "uuueu");

    // Nothing in impulse-response mode, though the edit buffer holds a device preset.
    device.setImpulseResponses({"Room", "Hall", "Plate"});
    panel->currentMode = Mode::impulseResponse;
    panel->applyCurrentMode();
    settleWaits();
    ASSERT_EQ(titles().size(), 3u);
    list->selectListItem(1, false);
    bridge().setReadAnswer("systemState", "currentDevicePresetIndex", PlatformValue::integer(2));
    panel->updateActiveListItem();
    settleWaits();
    EXPECT_EQ(marks(), "uau");
}

TEST_F(ListSync, CloudRowsAreMarkedByPresetID) {
    showPanel();
    bridge().setReadAnswer("cloud", "userCloudPresetData",
                           PlatformValue::dictionary({{"devicePresetData_namesListKey", strings({"a", "b", "c"})},
                                                      {"userCloudPresetData_presetIDsListKey",
                                                       strings({"id-a", "id-b", "id-c"})}}));
    device.loadPreset(1, "id-b", "b");
    tabs()->selectTab(1);
    settleWaits();
    EXPECT_EQ(marks(), "uau");
    // An ID that is not listed demotes every active row.
    list->preReorderActiveItemSlotID = 1;
    device.loadPreset(1, "id-z", "z");
    panel->updateActiveListItem();
    settleWaits();
    EXPECT_EQ(marks(), "uuu");
    EXPECT_EQ(list->preReorderActiveItemSlotID, -1);
    // A preset of the search list is of another collection: nothing is active.
    device.loadPreset(2, "id-c", "c");
    list->selectListItem(0, false);
    panel->updateActiveListItem();
    settleWaits();
    EXPECT_EQ(marks(), "uuu");
}

// Every list reuses the same rows. The mark of the active row stays with its own list and its
// own tone from the moment the rows show them, not only once the engine has answered which row
// holds the edit buffer's preset (0.1 s later, on the background queue): a double click in
// between met a row that was marked already, and the answer could unmark it between the clicks.
TEST_F(ListSync, TheActiveMarkStaysWithItsListAndItsTone) {
    showPanel();
    ASSERT_EQ(marks(), "uuauu");
    const auto myTones = [](std::vector<std::string> names, std::vector<std::string> ids) {
        return PlatformValue::dictionary({{"devicePresetData_namesListKey", strings(names)},
                                          {"userCloudPresetData_presetIDsListKey", strings(ids)}});
    };
    bridge().setReadAnswer("cloud", "userCloudPresetData", myTones({"a", "b", "c"}, {"id-a", "id-b", "id-c"}));

    // My Tones while the edit buffer holds slot 2 of the vezurozer: no tone is marked.
    tabs()->selectTab(1);
    settle();
    EXPECT_EQ(titles(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(marks(), "uuu");
    settleWaits();
    EXPECT_EQ(marks(), "uuu");

    // The device list's active row was found, and the tab changed before it was marked.
    tabs()->selectTab(0);
    settleWaits();
    ASSERT_EQ(marks(), "uuauu");
    panel->updateActiveListItem();
    ASSERT_TRUE(backgroundQueue().waitUntilIdle(std::chrono::seconds(10)));
    tabs()->selectTab(1);
    settle();
    EXPECT_EQ(marks(), "uuu");

    // A loaded tone keeps its mark while the list around it changes, and loses it with its row.
    device.loadPreset(1, "id-b", "b");
    panel->updateActiveListItem();
    settleWaits();
    ASSERT_EQ(marks(), "uau");
    bridge().setReadAnswer("cloud", "userCloudPresetData",
                           myTones({"c", "a0", "b", "a"}, {"id-c", "id-a0", "id-b", "id-a"}));
    panel->syncListViewWithEngineWithActiveItemRestorationID(std::nullopt, std::nullopt);
    settle();
    EXPECT_EQ(titles(), (std::vector<std::string>{"a", "a0", "b", "c"}));
    EXPECT_EQ(marks(), "uuau");
    bridge().setReadAnswer("cloud", "userCloudPresetData", myTones({"a", "c"}, {"id-a", "id-c"}));
    panel->syncListViewWithEngineWithActiveItemRestorationID(std::nullopt, std::nullopt);
    settle();
    EXPECT_EQ(marks(), "uu");
}

TEST_F(ListSync, RowsAreRefilledInPlaceAndTheActiveToneFollowsTheEngine) {
    showPanel();
    // A rename of slot 3: only that row is filled again, from the names read anew.
    device.setPresets({"Clean", "Crunch", "Lead", "Shimmer", "Bass"}, std::vector<int64_t>{1, 2, 3, 4, 5});
    panel->syncListViewWithEngineMaintainingStateWithStartingIndex(3, 3);
    settleWaits();
    EXPECT_EQ(panel->itemNames[3], "Shimmer");
    EXPECT_EQ(list->itemAtIndex(3)->itemLabel, "<01D> Shimmer");
    captureStandardOutput();
    panel->syncListViewWithEngineMaintainingStateWithStartingIndex(3, 2);
    settleWaits();
    EXPECT_EQ(capturedStandardOutput(),
              "!!!SAMListViewController.refreshListItemsInRangeWithLowValue: Logic Error: low value is > high value. "
              "Skipping processing!!!\n");

    // The active row (2) takes the edit buffer's name and colours.
    device.setCurrentPreset("Lead II", 7, 8);
    panel->syncActiveTone();
    EXPECT_EQ(list->itemAtIndex(2)->itemLabel, "<01C> Lead II");
    EXPECT_EQ(*panel->colorIndices, (std::vector<int64_t>{1, 2, 7, 4, 5}));
    // An active row past the names.
    panel->itemNames.resize(2);
    captureStandardOutput();
    panel->syncActiveTone();
    EXPECT_EQ(capturedStandardOutput(),
              "!!!LibrarianViewController.syncActiveTone: Logic error: The active preset index is out of bounds!!!\n");
}

TEST_F(ListSync, AResultReadForAnotherModeIsDropped) {
    showPanel();
    device.setPresets({"New 1", "New 2"});
    panel->syncListViewWithEngineWithActiveItemRestorationID(std::nullopt, std::nullopt);
    // The device list is read, and its rebuild waits on the main queue while the user picks
    // the cloud tab, where nobody is logged in.
    ASSERT_TRUE(backgroundQueue().waitUntilIdle(std::chrono::seconds(10)));
    bridge().setReadAnswer("cloud", "loginStatus", PlatformValue::integer(0));
    panel->currentMode = Mode::cloudSearchPreset;
    panel->applyCurrentMode();
    settleWaits();
    EXPECT_TRUE(panel->itemNames.empty());
    EXPECT_EQ(list->childrenInUseCount().value_or(0), 0);
}

TEST_F(ListSync, CloudLoadsSendTheRowsPresetID) {
    showPanel();
    panel->itemPresetIDs = {"id-a", "id-b"};
    bridge().setStatus("cloud", "loadCloudSearchPreset", 4);
    EXPECT_EQ(panel->loadUserCloudPreset(1), 0);
    EXPECT_EQ(panel->loadCloudSearchPreset(0), 4);
    // A row outside the list sends nothing.
    EXPECT_EQ(panel->loadUserCloudPreset(2), 10);
    EXPECT_EQ(panel->loadCloudSearchPreset(-1), 10);
    const auto writes = bridge().writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].paramID, "loadUserCloudPreset");
    EXPECT_EQ(writes[0].value, PlatformValue::string("id-b"));
    EXPECT_EQ(writes[1].paramID, "loadCloudSearchPreset");
    EXPECT_EQ(writes[1].value, PlatformValue::string("id-a"));
    bridge().detach();
    EXPECT_EQ(panel->loadUserCloudPreset(0), 7);
}

}  // namespace
