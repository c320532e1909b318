#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AssetParam.h"

struct AssetCategory;

// A model the vezurozer can load into a slot. Shares its parameters (the MIDI assignment tables
// keep the ones they bind past a rebuild of the catalogue); `parentAssetCategory` is a
// back reference that owns nothing.
struct Asset {
    using ParamList = std::vector<std::shared_ptr<AssetParam>>;

    std::string friendlyNameShort;
    std::string friendlyNameLong;
    std::string iconName;
    std::string engineID;
    int64_t indexInParentArray = -1;
    const AssetCategory* parentAssetCategory = nullptr;
    std::optional<ParamList> assetParameters;
};
