#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Geometry.h"
#include "LayoutConstraint.h"
#include "ListViewDelegate.h"
#include "MouseDownProcessorDelegate.h"
#include "ReorderManagementDelegate.h"
#include "SAMPositionManagerViewController.h"
#include "ScrollView.h"

class SAMListViewItemView;

// The librarian's one list: a vertical column of equal rows on the slot manager (slot ID = row
// index). Rows come from the delegate and live as long as the list; the list selects rows from
// code, finds the active row, shows the rows' delete buttons, draws groupers around groups of
// rows and turns Command+C and Command+V into the delegate's copy and paste. Every row's content
// and every report goes to the ListViewDelegate, held weakly (the librarian owns the list). Made
// from the scene "Main"/"ListView"; main thread.
class SAMListViewController : public SAMPositionManagerViewController {
public:
    // How groupers are drawn around groups of consecutive rows.
    struct ListItemGrouperData {
        std::string xIBName;
        kit::EdgeInsets insetsFromSlotEdges;
        int64_t groupSize = 0;
        bool firstGroupUsesGrouper = false;
    };

    explicit SAMListViewController(kit::FromInterfaceFile);

    // Outlets, connected by the scene.
    std::weak_ptr<kit::ScrollView> theScrollView;
    std::weak_ptr<kit::View> contentParent;
    std::weak_ptr<kit::LayoutConstraint> contentParentWidthConstraint;
    std::weak_ptr<kit::LayoutConstraint> contentParentHeightConstraint;
    std::string listViewIdentifier = "ListView";
    bool multiSelectModeIsActive() const { return multiSelectModeIsActive_; }
    void setMultiSelectModeIsActive(bool active);
    // The selection rule given to every row the list makes.
    std::shared_ptr<MouseDownProcessorDelegate> mouseDownProcessorDelegate;
    bool isProgrammaticallySelectingItem = false;
    bool isShowingItemEditControls = false;
    std::weak_ptr<ListViewDelegate> listViewDelegate;
    std::optional<ListItemGrouperData> listItemGrouperData;
    std::shared_ptr<kit::View> listItemHighlightGrouperView;

    // Builds the scene's view and connects the outlets (set by the scene).
    std::function<void(SAMListViewController&)> viewBuilder;

    // The trailing inset of a row's content while the delete buttons show.
    static constexpr double itemEditControlsInset = 60.0;

    // One-time setup once the view is loaded: a vertical list of rows of the given size.
    void configureListView(const std::shared_ptr<ReorderManagementDelegate>& reorderManagementDelegate,
                           const std::shared_ptr<ListViewDelegate>& delegate,
                           std::optional<ListItemGrouperData> grouperData,
                           std::shared_ptr<kit::View> highlightGrouperView, bool supportsMultipleEditSelections,
                           double slotWidth, double slotHeight);
    // Shows `count` rows (making the missing ones) and reconfigures every row the list holds.
    void buildListViewItemsWithItemCount(int64_t count, bool showGroupers);
    // Reconfigures the rows low to high, both included; indexes without a row are skipped.
    void refreshListItemsInRangeWithLowValue(int64_t low, int64_t high);
    // Makes a row the active one from code (active-edit while some row is active-edit).
    void selectListItem(int64_t index, bool notifyDelegate);
    // The first activeSelected row, else the first activeEditSelected one.
    std::optional<int64_t> indexOfActiveOrActiveEditSelectedItem();
    void showItemEditControls(bool show);

    // The row view at an index, if the list holds one there.
    std::shared_ptr<SAMListViewItemView> itemAtIndex(int64_t index);

    void loadView() override;
    void viewDidLoad() override;
    void keyDown(const kit::Event& event) override;
    // Copy and Paste reach the list as actions too (the Edit menu, and Ctrl+C and Ctrl+V sent up
    // the chain first): each does what its key command does, and is taken only where that acts,
    // in the key window (a paste typed into another window never reaches the vezurozer's slots).
    std::optional<bool> validateAction(std::string_view action) override;
    bool performAction(std::string_view action, kit::Object* sender) override;
    void setSelectionState(SelectionState state, int64_t slotID, bool userSelection, bool flag) override;
    using SAMPositionManagerViewController::setSelectionState;
    void selectionConfigurationDidChange() override;

private:
    void updateGroupers(bool show);
    void removeGroupers();
    void applyEditControls(SAMListViewItemView& item, bool show);

    bool multiSelectModeIsActive_ = false;
};
