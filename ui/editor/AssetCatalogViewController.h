#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AssetCategory.h"
#include "AssetCatalogItemView.h"
#include "Button.h"
#include "DraggableImageView.h"
#include "FlippedClipView.h"
#include "LayoutConstraint.h"
#include "ResizeParentRequestDelegate.h"
#include "SAMPositionManagerViewController.h"
#include "ScrollView.h"
#include "TextField.h"

// The model catalogue: the models of one category of the asset catalogue as tiles of a
// scrolling grid (model mode), or the categories beside it (category mode, reached by the back
// button). A click on a model tile sends that model's engine ID to the engine as a string; the
// owner sets iDs when the engine reports the model in use, and the catalogue marks its tile.
// Created from the scene "AssetCatalogViewController" of the storyboard "Editor".
//
// Threads: main thread. Only the send of a pick runs on the global queue, with everything it
// names resolved on the main thread at the click.
class AssetCatalogViewController : public SAMPositionManagerViewController, public ResizeParentRequestDelegate {
public:
    // The parameter group of the slot and the engine ID of the model in use.
    struct AssetIDs {
        std::string groupID = "none";
        std::string assetEngineID = "none";
        bool operator==(const AssetIDs&) const = default;
    };

    explicit AssetCatalogViewController(kit::FromInterfaceFile tag);

    // Outlets, set by the scene.
    std::weak_ptr<kit::Button> backButton;
    std::weak_ptr<kit::TextField> backButtonLabel;
    std::weak_ptr<kit::TextField> categoryName;
    std::weak_ptr<kit::ScrollView> theScrollView;
    std::weak_ptr<kit::View> theContentParent;
    std::weak_ptr<kit::LayoutConstraint> contentParentWidthConstraint;
    std::weak_ptr<kit::LayoutConstraint> contentParentHeightConstraint;
    // The scene's header picture; the catalogue does not use it.
    std::weak_ptr<DraggableImageView> draggableHeaderAssetCatalog;
    std::weak_ptr<FlippedClipView> clipView;

    const AssetIDs& iDs() const { return iDs_; }
    // Finds the category that holds the model and shows it (or waits for the view to load);
    // the same pair again changes nothing.
    void setIDs(AssetIDs ids);

    // The parameter a pick sets; none means "graphSlot_AssetEngineID".
    std::optional<std::string> customParamID;
    // Reset to -1 when the view disappears; otherwise the owner's.
    int64_t presentingGraphSlotID = -1;
    bool isWaitingForViewLoad = false;
    // Not used by the catalogue.
    std::optional<std::string> paramID;
    // In the shared asset catalogue, which is only read once built.
    const AssetCategory* assetCategory = nullptr;
    double backControlsHideShowAnimationDuration = 0.3;
    int64_t selectionIndexForDelayedSelection = -1;
    bool isProgrammaticallySelectingItem = false;
    bool isShowingCategoryCatalog = false;
    std::vector<std::shared_ptr<AssetCatalogItemView>> cachedAssetCatalogItems;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillDisappear() override;
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;

    void backButtonClicked(kit::Object* sender);
    // The delayed selection: scrolls the marked tile into view.
    void performUISelection();
    using SAMPositionManagerViewController::setSelectionState;
    void setSelectionState(SelectionState state, int64_t slotID, bool userSelection, bool flag) override;

    kit::Rect parentScrollViewFrame() override;

    void populateAssetCatalog();
    void showCategoryItems();
    void showAssetItems();
    std::shared_ptr<AssetCatalogItemView> createAssetCatalogItemView();
    // Resolves the model at the slot now, then sends it from the global queue.
    void sendAssetEngineID(int64_t slotID);

    bool performAction(std::string_view action, kit::Object* sender) override;

private:
    void fadeBackControls(double alpha, bool animated);

    AssetIDs iDs_;
};
