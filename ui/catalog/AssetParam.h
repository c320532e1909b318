#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct Asset;

// One parameter of an asset: how a control shows it and how a control value becomes its engine
// value. Shared by its asset and whoever binds it; `parentAsset` is a back reference that owns
// nothing (and is stale once the catalogue that built it was rebuilt).
struct AssetParam {
    bool canBeExternallyBound = false;
    int64_t childCount = -1;
    int64_t controlTypeIdentifier = -1;
    float controlValueMin = 0.0f;
    float controlValueMax = 1.0f;
    int64_t displayCurveIdentifier = -1;
    std::string displayName;
    float displayValueMin = 0.0f;
    float displayValueMax = 1.0f;
    int64_t imageListIdentifier = -1;
    int64_t indexInParentArray = -1;
    bool isIntParam = false;
    float minEngineValue = 0.0f;
    float maxEngineValue = 1.0f;
    int64_t paramCurveIdentifier = -1;
    std::string engineID;
    std::string parentAssetEngineID;
    std::string parentParamEngineID;
    int64_t slotID = -1;
    int64_t stepCount = -1;
    int64_t valueDisplayFormatIdentifier = -1;
    int64_t valueImageListIdentifier = -1;
    std::string parentAssetFriendlyName;
    bool showOffForMinControlValue = false;
    bool showOffForMaxControlValue = false;
    bool constrainEngineValuesByStepValue = false;
    float stepValue = 0.0f;
    const Asset* parentAsset = nullptr;
    std::optional<std::string> groupIDOverride;
};
