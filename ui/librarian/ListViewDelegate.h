#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "SlotLayoutTypes.h"

class SAMListViewItemView;

// What the librarian list, its rows and their title editors ask of the librarian: rows, and the
// reports of selections, key commands, deletions and renames. Its one implementer is the
// librarian. Called on the main thread.
class ListViewDelegate {
public:
    virtual ~ListViewDelegate() = default;

    // A new row, or none when it cannot make one.
    virtual std::shared_ptr<SAMListViewItemView> createListItem() = 0;
    virtual void configureListItem(SAMListViewItemView& item, int64_t index) = 0;
    virtual void listItemSelectionStateChanged(SelectionState state, int64_t index) = 0;
    virtual void updateButtonStates() = 0;
    virtual void handleCopyKeyCommand() = 0;
    virtual void handlePasteKeyCommand() = 0;
    // Whether the copy and the paste key commands would act now: the Edit menu's Copy and Paste,
    // which send the same commands, are on exactly then.
    virtual bool copiesOnKeyCommand() { return false; }
    virtual bool pastesOnKeyCommand() { return false; }
    virtual void deleteListItemAtIndex(int64_t index) = 0;
    virtual void syncListViewWithEngineMaintainingStateWithStartingIndex(int64_t startingIndex,
                                                                         int64_t endingIndex) = 0;
    // A press on the row at `index` ended: the button is up, the list has left its edit mode
    // and reported a drop; `dragged` when the row moved.
    virtual void listItemPressEnded(int64_t /*index*/, bool /*dragged*/) {}

    // True while the list rebuilds its rows or a row is renamed. Engine threads read it.
    std::atomic<bool> isSyncingListView{false};
};
