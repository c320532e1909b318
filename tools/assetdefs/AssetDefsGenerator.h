#pragma once

// Writes the family's two data files from their one source table (resources/src/family.json):
// the asset catalogue "AssetDefs.plist" (an XML property list) and the model definitions
// "QorFamily.models" (a JSON document of models). A source that breaks one of the rules below
// gives no output and an error naming the entry.
//
// Source: an object with "categories" (the catalogue's tree, in order), "models" (models that no
// asset shows) and "paramSets" (named parameter lists an asset may splice into its own).
// - Category: "categoryID", "categoryFriendlyName", "categoryIconName", "assets" (may be left
//   out for none), "childCategories" (optional), "modelCategory" (optional; inherited by its
//   assets and child categories).
// - Asset: "engineID", "friendlyNameShort", "friendlyNameLong", "iconName" (optional),
//   "modelCategory" (optional), "params": parameter entries and names of parameter sets. An
//   asset with a model category is backed by a model of its engine ID, its long name as "name"
//   and that "category", with a parameter for every entry.
// - Parameter: "valueType" (0 integer, 1 float, 2 bool), "min", "max" and "default" (bool: the
//   default only), "engineID" and "displayName" for an entry the asset shows, "symbolicID" for
//   the model's name of it when that differs from "engineID" (an entry without "engineID" is a
//   parameter of the model only), "persist" (optional, a positive integer: a model change of the
//   group carries the value over to the new model's parameter of the same key), and any key of the catalogue's parameter schema that is not
//   derived to override its default.

#include <string>

namespace AssetDefs {

struct Output {
    std::string assetDefsPlist;  // "AssetDefs.plist"
    std::string modelsJson;      // "QorFamily.models"
};

constexpr const char* kAssetDefsFileName = "AssetDefs.plist";
constexpr const char* kModelsFileName = "QorFamily.models";

// True with both files' bytes; false with the reason, nothing in out.
bool generate(const std::string& sourceText, Output& out, std::string& error);

}  // namespace AssetDefs
