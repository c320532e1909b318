/*
 * Fills an inner drop-down with model names and passes the user's choice on to the owner as an
 * index under this view's own childID.
 */
#include "AssetSelectorView.h"

#include <cstdio>

void AssetSelectorView::viewDidMoveToSuperview() {
    kit::View::viewDidMoveToSuperview();
    // Set on each move, before the waiting check, so choices reach indexChanged even when the
    // owner fills the list itself later.
    if (auto dropDown = dropDownView.lock()) dropDown->indexDelegate = weakSelf<AssetSelectorView>();
    if (!isWaitingForConfiguration) return;
    isWaitingForConfiguration = false;
    processAssetData();
}

void AssetSelectorView::processAssetData() {
    if (!assetData) {
        std::printf("!!!AssetSelectorView.processAssetData: Logic Error: self.assetData is nil!!!\n");
        std::fflush(stdout);
        return;
    }
    std::vector<std::string> names;
    names.reserve(assetData->size());
    for (const auto& entry : *assetData) names.push_back(entry.assetFriendlyName);
    if (auto dropDown = dropDownView.lock()) dropDown->setMenuItemNames(std::move(names));
}

void AssetSelectorView::indexChanged(int64_t index, const std::string&) {
    if (auto delegate = indexDelegate.lock()) delegate->indexChanged(index, childID);
}
