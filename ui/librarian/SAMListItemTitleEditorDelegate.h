#pragma once

#include <cstdint>
#include <memory>

class ListViewDelegate;

// A title editor's view of the row whose title it edits.
class SAMListItemTitleEditorDelegate {
public:
    virtual ~SAMListItemTitleEditorDelegate() = default;
    // The row leaves title edit mode and removes the editor.
    virtual void exitTitleEditMode() = 0;
    virtual std::shared_ptr<ListViewDelegate> getListViewDelegate() = 0;
    virtual int64_t getListItemIndex() = 0;
};
