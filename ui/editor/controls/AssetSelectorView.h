#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DropDownView.h"
#include "IndexDelegate.h"
#include "View.h"

// One model a selector offers: the name shown and the engine's ID of the model.
struct AssetSelectorEntry {
    std::string assetFriendlyName;
    std::string assetEngineID;
};

// A drop-down listing model names that only reports the index the user chooses to its owner.
// The owner gives the list (`assetData`) and either sets `isWaitingForConfiguration` before the
// view enters its superview or calls processAssetData itself. Main thread.
class AssetSelectorView : public kit::View, public IndexDelegate {
public:
    using View::View;

    // Outlet.
    std::weak_ptr<DropDownView> dropDownView;

    std::optional<std::vector<AssetSelectorEntry>> assetData;
    std::weak_ptr<IndexDelegate> indexDelegate;
    bool isWaitingForConfiguration = false;
    std::string childID = "AssetSelectorView";

    // Puts the names into the drop-down (a registered one reads its value again).
    void processAssetData();

    // kit::View
    void viewDidMoveToSuperview() override;

    // IndexDelegate
    void indexChanged(int64_t index, const std::string& childID) override;
    bool beginUserEdit(const std::string&) override { return true; }
    void endUserEdit() override {}
};
