#pragma once

namespace kit {
class UiRegistry;
}

// The model catalogue's scene "AssetCatalogViewController" of the storyboard "Editor", the nib of
// its view and outlets (loaded by the catalogue itself) and the tile nib "AssetCatalogItemView".
void registerAssetCatalogScenes(kit::UiRegistry& registry);
