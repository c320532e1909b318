/*
 * Fills a catalogue tile's name and picture from its uIData, when the tile changes superview and
 * again on request after uIData is replaced, and hides or shows its selection background.
 */
#include "AssetCatalogItemView.h"

#include "Image.h"

void AssetCatalogItemView::show(const UIData& data, kit::TextField* name, kit::ImageView* image) {
    if (name) name->setStringValue(data.itemName);
    if (image) image->setImage(kit::Image::named(data.itemIconResourceName));
}

void AssetCatalogItemView::viewWillMoveToSuperview(kit::View* newSuperview) {
    SAMDraggableView::viewWillMoveToSuperview(newSuperview);
    setWantsLayer(true);
    const auto name = friendlyNameTextField.lock();
    // One missing outlet does not stop the other from being drawn here, whereas refreshFromUIData
    // draws nothing unless it has both.
    if (uIData) show(*uIData, name.get(), assetImageView.lock().get());
    if (name) name->setTextColor(kit::Color::white());
}

void AssetCatalogItemView::refreshFromUIData() {
    const auto name = friendlyNameTextField.lock();
    const auto image = assetImageView.lock();
    if (!uIData || !name || !image) return;
    show(*uIData, name.get(), image.get());
    name->setTextColor(kit::Color::white());
}

void AssetCatalogItemView::handleSelectionStateChange(SelectionState state) {
    if (const auto background = selectedBackground.lock()) background->setHidden(state == SelectionState::unSelected);
}
