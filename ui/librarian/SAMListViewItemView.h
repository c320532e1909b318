#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Button.h"
#include "Color.h"
#include "Image.h"
#include "ImageView.h"
#include "LayoutConstraint.h"
#include "ListViewDelegate.h"
#include "PresetRatingView.h"
#include "SAMDraggableView.h"
#include "SAMListItemTitleEditorDelegate.h"
#include "SlotDelegate.h"
#include "TextField.h"

// One row of the librarian list: a title, an optional sub-label, the active-item mark, optional
// category images, an optional star rating and a delete button, painted per selection state.
// The librarian fills its fields; the slot manager sets its state and tells it when to start
// renaming. The row is its own slot delegate. Loaded from the nib "SAMListViewItemView"; main
// thread.
class SAMListViewItemView : public SAMDraggableView, public SlotDelegate, public SAMListItemTitleEditorDelegate {
public:
    SAMListViewItemView();
    explicit SAMListViewItemView(kit::FromInterfaceFile);

    struct CategoryImages {
        std::shared_ptr<const kit::Image> leftImage;
        std::shared_ptr<const kit::Image> rightImage;
    };

    // Outlets (the title is held strongly, the others weakly).
    std::shared_ptr<kit::TextField> listItemLabel;
    std::weak_ptr<kit::TextField> listItemSubLabel;
    std::weak_ptr<kit::View> activeItemIndicator;
    std::weak_ptr<kit::View> itemCategoryView;
    std::weak_ptr<kit::ImageView> itemCategoryImageViewLeft;
    std::weak_ptr<kit::ImageView> itemCategoryImageViewRight;
    std::weak_ptr<kit::View> mainContentView;
    // Trailing inset of the content: 60 while the delete button shows.
    std::weak_ptr<kit::LayoutConstraint> contentTrailingConstraint;
    std::weak_ptr<kit::Button> deleteButton;
    std::shared_ptr<kit::LayoutConstraint> listItemLabelTopConstraint;
    std::shared_ptr<kit::LayoutConstraint> listItemLabelCenterYConstraint;
    std::weak_ptr<PresetRatingView> itemRatingView;
    // The widths of the title and the sub-label: beside the category images and the stars, or
    // across the room those leave when the row shows neither (updateLabelRoom picks).
    std::vector<std::shared_ptr<kit::LayoutConstraint>> labelWidthsBesideExtras;
    std::vector<std::shared_ptr<kit::LayoutConstraint>> labelWidthsWithoutExtras;

    bool shouldHideCategoryImageView = false;
    bool shouldHideListItemSubLabel = true;
    bool shouldHideItemRatingView = true;
    bool canEditTitle = false;
    bool isInTitleEditMode = false;
    std::string itemLabel;
    std::string itemSubLabel;
    std::string itemRawLabelValue;
    std::optional<CategoryImages> itemCategoryImages;
    kit::Color activeSelectedBackgroundColor = kit::Color::systemGray();
    kit::Color activeSelectedTextColor = kit::Color::white();
    kit::Color unselectedBackgroundColor = kit::Color::clear();
    kit::Color unselectedTextColor = kit::Color::white();
    kit::Color editSelectedBackgroundColor = kit::Color::systemBrown();
    kit::Color editSelectedTextColor = kit::Color::white();
    kit::Color activeItemIndicatorBackgroundColor = kit::Color::systemOrange();
    std::string titleGroupID;
    std::string titleParamID;
    std::string titleIndexDictKey;
    std::string titleNameDictKey;
    // Set by the librarian when it makes the row; held weakly (the librarian owns the list).
    std::weak_ptr<ListViewDelegate> listViewDelegate;
    bool categoryImageViewWasCreated = false;
    std::shared_ptr<kit::View> titleEditorView;

    // SlotDelegate: the look per state; renaming; presses are never refused here.
    // The labels take the row's whole width unless it shows stars or category images.
    void updateLabelRoom();
    void handleSlotStateChange(SelectionState state) override;
    void enterSlotEditMode() override;
    bool isInSlotEditMode() override { return false; }

    void updateSubLabelVisibility();
    void updateCategoryImages();
    void deleteButtonPressed();

    // SAMListItemTitleEditorDelegate.
    void exitTitleEditMode() override;
    // Leaves title edit mode without sending what was typed: the row is about to stand for
    // another item (a fill) or to leave the window, so the name no longer has its preset.
    void abandonTitleEdit();
    std::shared_ptr<ListViewDelegate> getListViewDelegate() override { return listViewDelegate.lock(); }
    int64_t getListItemIndex() override { return slotID; }

    void viewWillMoveToSuperview(kit::View* newSuperview) override;
    void viewDidMoveToSuperview() override;
    // Leaving the window abandons a title edit before the window ends the field's session.
    void viewWillMoveToWindow(kit::Window* newWindow) override;
    // The press is over: the list hears of it after the slot manager (a question held back from
    // the press is asked now, when no mouse button is down).
    void mouseUp(const kit::Event& event) override;
    // "deleteButtonPressed:".
    bool performAction(std::string_view action, kit::Object* sender) override;

private:
    void setTextColors(std::optional<kit::Color> title, std::optional<kit::Color> subLabel);
    void setBackground(kit::Color color);
    void setIndicator(std::optional<bool> shown, std::optional<kit::Color> color);
};
