#pragma once

// What the librarian's screen tests stand on: ScreenHarness with the star images in the test's
// resource folder and the librarian's nibs registered; a recording ListViewDelegate in the
// librarian's place; and a list from the scene "Main"/"ListView" configured as the librarian
// configures it (rows 298 x 25, multiple edit selections) inside a window whose host records
// the keys the list passes on.

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "AutoLayoutUtils.h"
#include "LibrarianTabView.h"
#include "LibrarianViewController.h"
#include "BlastShieldDelegate.h"
#include "LibrarianScenes.h"
#include "PlatformUtils.h"
#include "RecordingOverlay.h"
#include "RenderingSkip.h"
#include "SAMListViewController.h"
#include "SAMListViewItemView.h"
#include "SAMListViewMouseDownProcessorDelegate.h"
#include "ScreenHarness.h"
#include "SimLibrarianDevice.h"
#include "UiRegistry.h"
#include "ViewController.h"
#include "Window.h"
#include "TestPaths.h"

inline std::string stateName(SelectionState state) {
    static const char* names[] = {"unSelected", "editSelected", "activeSelected", "activeEditSelected", "errorNone"};
    return names[int(state)];
}

// The librarian's stand-in: makes rows from the nib as the librarian does and records every call
// in order ("create", "configure 2", "state editSelected 1", "buttons", "copy", "paste",
// "delete 3"). A configure made while isSyncingListView is false is recorded with " unsynced".
struct RecordingListDelegate : ListViewDelegate, std::enable_shared_from_this<RecordingListDelegate> {
    std::vector<std::string> calls;
    // How many more rows createListItem makes (negative: any number).
    int64_t rowsLeftToCreate = -1;
    std::function<void(SAMListViewItemView&, int64_t)> configure;

    std::shared_ptr<SAMListViewItemView> createListItem() override {
        if (rowsLeftToCreate == 0) {
            calls.push_back("create nil");
            return nullptr;
        }
        if (rowsLeftToCreate > 0) --rowsLeftToCreate;
        calls.push_back("create");
        auto row = std::dynamic_pointer_cast<SAMListViewItemView>(PlatformUtils::loadViewFromNib("SAMListViewItemView"));
        if (row) row->listViewDelegate = weak_from_this();
        return row;
    }
    void configureListItem(SAMListViewItemView& item, int64_t index) override {
        calls.push_back("configure " + std::to_string(index) + (isSyncingListView ? "" : " unsynced"));
        item.itemLabel = "Preset " + std::to_string(index + 1);
        if (item.listItemLabel) item.listItemLabel->setStringValue(item.itemLabel);
        if (configure) configure(item, index);
    }
    void listItemSelectionStateChanged(SelectionState state, int64_t index) override {
        calls.push_back("state " + stateName(state) + " " + std::to_string(index));
    }
    void updateButtonStates() override { calls.push_back("buttons"); }
    void handleCopyKeyCommand() override { calls.push_back("copy"); }
    void handlePasteKeyCommand() override { calls.push_back("paste"); }
    void deleteListItemAtIndex(int64_t index) override { calls.push_back("delete " + std::to_string(index)); }
    void syncListViewWithEngineMaintainingStateWithStartingIndex(int64_t start, int64_t end) override {
        calls.push_back("sync " + std::to_string(start) + " " + std::to_string(end));
    }
    // The calls so far, forgotten.
    std::vector<std::string> take() { return std::exchange(calls, {}); }
};

// An overlay that shows nothing.
struct SilentOverlay : BlastShieldDelegate {
    void showBlastShield(const std::string&, bool) override {}
    void showCountdownBlastShield(const std::string&, double) override {}
    void hideBlastShield() override {}
    void fadeOutBlastShield(const std::string&) override {}
};

// A reorder client that never lets a drag begin, so every press only selects.
struct NoReorder : ReorderManagementDelegate {
    bool canReorderListItems() override { return false; }
    void childMoved(int64_t, int64_t, std::optional<int64_t>, std::optional<int64_t>, bool) override {}
    void childSelectionGroup(const std::vector<EditSelectionEntry>&, const std::vector<EditSelectionEntry>&, int64_t,
                             bool) override {}
    void childSelectionGroup(const std::vector<EditSelectionEntry>&, const std::vector<EditSelectionEntry>&) override {}
};

// The window's content: it holds the list's view and records the keys that reach it.
struct KeyRecordingHost : kit::ViewController {
    std::vector<std::string> keys;
    void keyDown(const kit::Event& event) override { keys.push_back(event.characters()); }
};

class LibrarianScreenTest : public ScreenHarness {
protected:
    static inline const kit::Rect kWindowFrame{100, 200, 298, 200};

    void SetUp() override {
        std::filesystem::create_directories(resourceFolder() / "images");
        for (const char* image : {"Star_NoRating.png", "Star_UserRating.png", "Star_CommunityRating.png"})
            std::filesystem::copy_file(std::filesystem::path(RESOURCES_FOLDER) / "images" / image,
                                       resourceFolder() / "images" / image);
        librarian::registerScenes(kit::UiRegistry::shared());
        // The librarian's grouper nib comes with the panel; a plain dark view stands in.
        kit::UiRegistry::shared().registerNib("ListViewItemGrouper", [](kit::FromInterfaceFile, kit::Object*) {
            auto grouper = kit::make<kit::View>(kit::Rect{0, 0, 10, 10});
            return std::vector<std::shared_ptr<kit::Object>>{grouper};
        });
        // Presses compare their time stamps with the previous press (0 before the first).
        advance(10);
    }

    // The list in its window, configured; groupers around every other pair of rows.
    void makeList() {
        list = std::dynamic_pointer_cast<SAMListViewController>(
            kit::UiRegistry::shared().instantiateScene("Main", "ListView"));
        ASSERT_TRUE(list);
        window = kit::make<kit::Window>(kWindowFrame);
        host = kit::make<KeyRecordingHost>();
        window->setContentViewController(host);
        AutoLayoutUtils::addSubview(list->viewPointer(), host->viewPointer());
        host->addChildViewController(list);
        window->makeKeyAndOrderFront();
        list->mouseDownProcessorDelegate = processor;
        list->configureListView(reorder, delegate, SAMListViewController::ListItemGrouperData{"ListViewItemGrouper", {}, 2, true},
                                nullptr, true, 298, 25);
        pump();
    }

    std::shared_ptr<SAMListViewItemView> row(int64_t index) { return list->itemAtIndex(index); }

    // The centre of a row in window coordinates.
    kit::Point centreOf(int64_t index) {
        const auto item = row(index);
        const kit::Rect frame = item->convertRectToView(item->bounds(), nullptr);
        return {frame.midX(), frame.midY()};
    }

    std::vector<std::string> states() {
        std::vector<std::string> names;
        for (const auto& view : list->views()) names.push_back(stateName(view->selectionState));
        return names;
    }

    std::shared_ptr<RecordingListDelegate> delegate = std::make_shared<RecordingListDelegate>();
    std::shared_ptr<NoReorder> reorder = std::make_shared<NoReorder>();
    std::shared_ptr<SAMListViewMouseDownProcessorDelegate> processor =
        std::make_shared<SAMListViewMouseDownProcessorDelegate>();
    std::shared_ptr<SAMListViewController> list;
    std::shared_ptr<kit::Window> window;
    std::shared_ptr<KeyRecordingHost> host;
};

using Restoration = std::optional<std::vector<int64_t>>;

// Records the selection reports the list gives the panel (and, with `forwardsReports`, hands
// them on to the panel's own handling).
struct ObservedPanel : LibrarianViewController {
    using LibrarianViewController::LibrarianViewController;
    std::vector<std::string> reports;
    bool forwardsReports = false;
    void listItemSelectionStateChanged(SelectionState state, int64_t index) override {
        reports.push_back(stateName(state) + " " + std::to_string(index));
        if (forwardsReports) LibrarianViewController::listItemSelectionStateChanged(state, index);
    }
};

inline PlatformValue strings(const std::vector<std::string>& items) {
    PlatformValue::Array list;
    for (const auto& item : items) list.push_back(PlatformValue::string(item));
    return PlatformValue::array(std::move(list));
}

inline PlatformValue integers(const std::vector<int64_t>& items) {
    PlatformValue::Array list;
    for (const auto item : items) list.push_back(PlatformValue::integer(item));
    return PlatformValue::array(std::move(list));
}

inline const std::vector<std::string> kPresets = {"Clean", "Crunch", "Lead", "Ambient", "Bass"};

// The real panel in its window, its list read from the simulated vezurozer: five presets with
// one colour each, connected, slot 2 in the edit buffer.
class LivePanelTest : public LibrarianScreenTest {
protected:
    void SetUp() override {
        LibrarianScreenTest::SetUp();
        bridge().setReadAnswer("cloud", "loginStatus", PlatformValue::integer(1));
        device.setPresets(kPresets, std::vector<int64_t>{1, 2, 3, 4, 5});
        device.setConnected(true);
        device.loadSlot(2);
    }

    void showPanel() {
        auto made = std::dynamic_pointer_cast<LibrarianViewController>(librarian::makeLibrarianPanel(overlay));
        ASSERT_TRUE(made);
        panel = kit::make<ObservedPanel>(kit::FromInterfaceFile{});
        panel->viewBuilder = made->viewBuilder;
        panel->blastShieldDelegate = &overlay;
        panel->tabView = made->tabView;
        tabs()->librarianViewController = panel;
        panel->backgroundQueue = &backgroundQueue();
        panel->operationQueue = &backgroundQueue();
        window = kit::make<kit::Window>(kit::Rect{100, 100, 323, 400});
        window->setContentViewController(panel);
        window->makeKeyAndOrderFront();
        settleWaits();
        list = panel->listViewController;
        ASSERT_TRUE(list);
    }

    std::shared_ptr<LibrarianTabView> tabs() { return std::static_pointer_cast<LibrarianTabView>(panel->tabView); }

    // Runs everything queued, the waits before the active row included.
    void settleWaits() {
        settle();
        advance(2);
        settle();
    }

    void sync(std::optional<int64_t> active = std::nullopt, Restoration edits = std::nullopt) {
        panel->syncListViewWithEngineWithActiveItemRestorationID(active, std::move(edits));
        settleWaits();
    }

    std::vector<std::string> titles() {
        std::vector<std::string> shown;
        for (int64_t index = 0; index < list->childrenInUseCount().value_or(0); ++index)
            shown.push_back(list->itemAtIndex(index)->itemLabel);
        return shown;
    }

    // The rows in use as letters: u(nselected), e(dit), a(ctive), A(ctive and edit).
    std::string marks() {
        std::string text;
        for (int64_t index = 0; index < list->childrenInUseCount().value_or(0); ++index)
            text += "ueaA?"[int(list->itemAtIndex(index)->selectionState)];
        return text;
    }

    // The rows from letters: u, e(dit), a(ctive), A(ctive and edit).
    void pick(const std::string& marks) {
        list->clearMultiSelection();
        for (size_t index = 0; index < marks.size(); ++index) {
            const SelectionState state = marks[index] == 'e'   ? SelectionState::editSelected
                                         : marks[index] == 'a' ? SelectionState::activeSelected
                                         : marks[index] == 'A' ? SelectionState::activeEditSelected
                                                               : SelectionState::unSelected;
            list->views()[index]->selectionState = state;
        }
        list->editSelectedSlotIDs.clear();
        for (size_t index = 0; index < marks.size(); ++index)
            if (marks[index] == 'e' || marks[index] == 'A') list->editSelectedSlotIDs.push_back(int64_t(index));
    }

    // A file in the test's folder.
    std::string file(const std::string& name, const std::string& content) {
        const auto path = folder().path() / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    // The transfer commands sent, as "param index path".
    std::vector<std::string> commands() {
        std::vector<std::string> sent;
        for (const auto& call : bridge().writes()) {
            if (call.groupID != "deviceCommand") continue;
            const PlatformValue* index = call.value.get(call.paramID + "_IndexKey");
            const PlatformValue* path = call.value.get(call.paramID + "_FilePathKey");
            sent.push_back(call.paramID + " " + (index ? std::to_string(index->integerValue()) : "-") + " " +
                           (path ? path->stringValue().value_or("-") : "-"));
        }
        return sent;
    }

    SimLibrarianDevice device{bridge()};
    RecordingOverlay overlay;
    std::shared_ptr<ObservedPanel> panel;
};

