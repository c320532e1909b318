#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ImageView.h"
#include "SAMDraggableView.h"
#include "TextField.h"

// One tile of the model catalogue: a picture and a name, with a background that shows while the
// tile is selected in any way. Made from the nib "AssetCatalogItemView". Main thread.
class AssetCatalogItemView : public SAMDraggableView {
public:
    // What the tile shows: a display name and the name of an image resource (a plain name; the
    // kit refuses anything else and draws its placeholder).
    struct UIData {
        std::string itemName;
        std::string itemIconResourceName;
    };

    using SAMDraggableView::SAMDraggableView;

    std::weak_ptr<kit::TextField> friendlyNameTextField;
    std::weak_ptr<kit::ImageView> assetImageView;
    std::weak_ptr<kit::View> selectedBackground;
    std::optional<UIData> uIData;

    // Layer-backed from here on; shows uIData when there is one; the name is drawn white.
    void viewWillMoveToSuperview(kit::View* newSuperview) override;
    // Draws uIData (nothing without it or without both outlets).
    void refreshFromUIData();
    // The background is hidden exactly when the state is unSelected; the slot delegate is not told.
    void handleSelectionStateChange(SelectionState state) override;

private:
    void show(const UIData& data, kit::TextField* name, kit::ImageView* image);
};
