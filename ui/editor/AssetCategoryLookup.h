#pragma once

#include <string>

#include "AssetCategory.h"

// The category of the shared asset catalogue with this ID: the top-level categories in order,
// each compared itself and then searched depth first through its children; the first hit wins.
// Null when no category has the ID. Reads the catalogue, which is only read once built.
const AssetCategory* assetCategoryWithID(const std::string& categoryID);
