/*
 * Finds a category by testing each non-null top-level entry before searching beneath it, and hands
 * back a non-owning pointer into the catalogue.
 */
#include "AssetCategoryLookup.h"

#include "AppDataModel.h"

const AssetCategory* assetCategoryWithID(const std::string& categoryID) {
    for (const auto& category : AppDataModel::sharedInstance().theAppDataModel()) {
        if (!category) continue;
        if (category->categoryID == categoryID) return category.get();
        if (const auto* found = AppDataModel::findAssetCategory(categoryID, *category)) return found;
    }
    return nullptr;
}
