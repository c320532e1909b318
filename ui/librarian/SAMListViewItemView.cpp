#include "SAMListViewItemView.h"

#include <cstdio>

#include "AutoLayoutUtils.h"
#include "EngineInterfaceParamIDs.h"
#include "Layer.h"
#include "ListItemTitleEditorView.h"
#include "PlatformUtils.h"

namespace {

using IDs = EngineInterfaceParamIDs;

void setDefaultRenameFields(SAMListViewItemView& row) {
    row.titleGroupID = IDs::deviceCommand();
    row.titleParamID = IDs::setDevicePresetNameAtIndex();
    row.titleIndexDictKey = IDs::setDevicePresetNameAtIndex_IndexKey();
    row.titleNameDictKey = IDs::setDevicePresetNameAtIndex_NameKey();
}

}  // namespace

SAMListViewItemView::SAMListViewItemView() { setDefaultRenameFields(*this); }

SAMListViewItemView::SAMListViewItemView(kit::FromInterfaceFile marker) : SAMDraggableView(marker) {
    setDefaultRenameFields(*this);
}

void SAMListViewItemView::viewWillMoveToSuperview(kit::View* newSuperview) {
    SAMDraggableView::viewWillMoveToSuperview(newSuperview);
    if (listItemLabel) listItemLabel->setStringValue(itemLabel);
    updateCategoryImages();
    setWantsLayer(true);
    setBackground(unselectedBackgroundColor);
    if (auto indicator = activeItemIndicator.lock()) {
        indicator->setWantsLayer(true);
        indicator->layer()->setBackgroundColor(activeItemIndicatorBackgroundColor);
    }
    setTextColors(unselectedTextColor, unselectedTextColor);
    slotDelegate = weakSelf<SAMListViewItemView>();
    handleSlotStateChange(selectionState);
}

void SAMListViewItemView::viewDidMoveToSuperview() {
    SAMDraggableView::viewDidMoveToSuperview();
    if (auto category = itemCategoryView.lock()) category->setHidden(shouldHideCategoryImageView);
}

void SAMListViewItemView::updateCategoryImages() {
    updateLabelRoom();
    if (!itemCategoryImages) return;
    if (auto left = itemCategoryImageViewLeft.lock()) left->setImage(itemCategoryImages->leftImage);
    if (auto right = itemCategoryImageViewRight.lock()) right->setImage(itemCategoryImages->rightImage);
    categoryImageViewWasCreated = true;
}

void SAMListViewItemView::updateLabelRoom() {
    const bool extras = !shouldHideItemRatingView || (itemCategoryImages && !shouldHideCategoryImageView);
    for (const auto& width : labelWidthsWithoutExtras) width->setActive(!extras);
    for (const auto& width : labelWidthsBesideExtras) width->setActive(extras);
}

void SAMListViewItemView::updateSubLabelVisibility() {
    if (listItemLabelTopConstraint) listItemLabelTopConstraint->setActive(!shouldHideListItemSubLabel);
    if (listItemLabelCenterYConstraint) listItemLabelCenterYConstraint->setActive(shouldHideListItemSubLabel);
    if (auto subLabel = listItemSubLabel.lock()) subLabel->setHidden(shouldHideListItemSubLabel);
}

void SAMListViewItemView::setTextColors(std::optional<kit::Color> title, std::optional<kit::Color> subLabel) {
    if (title && listItemLabel) listItemLabel->setTextColor(*title);
    if (auto field = listItemSubLabel.lock(); subLabel && field) field->setTextColor(*subLabel);
}

void SAMListViewItemView::setBackground(kit::Color color) {
    if (kit::Layer* own = layer()) own->setBackgroundColor(color);
}

void SAMListViewItemView::setIndicator(std::optional<bool> shown, std::optional<kit::Color> color) {
    auto indicator = activeItemIndicator.lock();
    if (!indicator) return;
    if (shown) indicator->setHidden(!*shown);
    if (kit::Layer* layer = indicator->layer(); color && layer) layer->setBackgroundColor(*color);
}

void SAMListViewItemView::handleSlotStateChange(SelectionState state) {
    switch (state) {
    case SelectionState::unSelected:
        setIndicator(false, std::nullopt);
        setTextColors(unselectedTextColor, unselectedTextColor);
        setBackground(unselectedBackgroundColor);
        break;
    case SelectionState::editSelected:
        setIndicator(false, std::nullopt);
        setTextColors(editSelectedTextColor, editSelectedTextColor);
        setBackground(editSelectedBackgroundColor);
        break;
    case SelectionState::activeSelected:
        // The sub-label keeps the colour it has.
        setIndicator(true, activeItemIndicatorBackgroundColor);
        setTextColors(activeSelectedTextColor, std::nullopt);
        setBackground(activeSelectedBackgroundColor);
        break;
    case SelectionState::activeEditSelected:
        setIndicator(true, activeItemIndicatorBackgroundColor);
        setTextColors(activeSelectedTextColor, activeSelectedTextColor);
        setBackground(editSelectedBackgroundColor);
        break;
    case SelectionState::errorNone:
        std::printf("!!!Invalid Selection State Received!!!\n");
        std::fflush(stdout);
        break;
    }
}

void SAMListViewItemView::enterSlotEditMode() {
    if (!canEditTitle) {
        isInTitleEditMode = false;
        return;
    }
    // One editor at a time.
    if (titleEditorView) return;
    auto editor =
        std::dynamic_pointer_cast<ListItemTitleEditorView>(PlatformUtils::loadViewFromNib("ListItemTitleEditorView"));
    if (!editor) return;
    // The active row renames the preset in the edit buffer.
    if (selectionState == SelectionState::activeSelected || selectionState == SelectionState::activeEditSelected) {
        editor->titleGroupID = IDs::meta();
        editor->titleParamID = IDs::currentPresetName();
    } else {
        editor->titleGroupID = titleGroupID;
        editor->titleParamID = titleParamID;
        editor->titleIndexKey = titleIndexDictKey;
        editor->titleNameKey = titleNameDictKey;
    }
    editor->itemTitle = itemRawLabelValue;
    editor->listItemTitleEditorDelegate = weakSelf<SAMListViewItemView>();
    AutoLayoutUtils::addSubview(editor, sharedSelf<kit::View>());
    titleEditorView = editor;
    isInTitleEditMode = true;
}

void SAMListViewItemView::exitTitleEditMode() {
    isInTitleEditMode = false;
    // Taken first: removing the editor may end its field's session, which comes back here.
    if (const std::shared_ptr<kit::View> editor = std::move(titleEditorView)) editor->removeFromSuperview();
}

void SAMListViewItemView::abandonTitleEdit() {
    // Disarmed before it leaves: the end of its field's session then sends nothing.
    if (const auto editor = std::dynamic_pointer_cast<ListItemTitleEditorView>(titleEditorView))
        editor->shouldSendTitleToEngine = false;
    exitTitleEditMode();
}

void SAMListViewItemView::viewWillMoveToWindow(kit::Window* newWindow) {
    if (!newWindow && isInTitleEditMode) abandonTitleEdit();
    SAMDraggableView::viewWillMoveToWindow(newWindow);
}

void SAMListViewItemView::mouseUp(const kit::Event& event) {
    const auto keepAlive = sharedSelf<SAMListViewItemView>();
    const bool dragged = didMoveBeforeMouseUp;
    SAMDraggableView::mouseUp(event);
    if (const auto delegate = listViewDelegate.lock()) delegate->listItemPressEnded(slotID, dragged);
}

void SAMListViewItemView::deleteButtonPressed() {
    if (auto delegate = listViewDelegate.lock()) delegate->deleteListItemAtIndex(slotID);
}

bool SAMListViewItemView::performAction(std::string_view action, kit::Object* sender) {
    if (action == "deleteButtonPressed:") {
        deleteButtonPressed();
        return true;
    }
    return SAMDraggableView::performAction(action, sender);
}
