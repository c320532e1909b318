#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Asset.h"

// A group of assets in the catalogue's tree. Owns its assets and child categories;
// `parentCategory` is a back reference that owns nothing (none for a top-level category).
struct AssetCategory {
    using AssetList = std::vector<std::unique_ptr<Asset>>;
    using CategoryList = std::vector<std::unique_ptr<AssetCategory>>;

    std::string categoryFriendlyName;
    std::string categoryID;
    std::string categoryIconName;
    int64_t indexInParentArray = -1;
    std::optional<AssetList> assets;
    const AssetCategory* parentCategory = nullptr;
    std::optional<CategoryList> childCategories;
};
