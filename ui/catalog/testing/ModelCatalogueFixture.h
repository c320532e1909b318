#pragma once

#include <string>

// A small asset catalogue for the screens that show its categories (property-list text, to be
// written into a test's resource folder as "AssetDefs.plist"). Top-level categories in order:
//
//   "effects"   "Effects", no models of its own (an empty list), with the children
//       "modulation" 12 models "mod1" ... "mod12"
//       "echo"        3 models "echo1" ... "echo3"
//       "large"      30 models "large1" ... "large30"
//       "empty"       no models (an empty list)
//   "volume"    "Volume", 2 models "vol1", "vol2", no children
//
// A model's long name is "<category name> <n>" ("Echo 2"), its icon the category's
// ("<category ID>Icon"). No model has parameters.
namespace catalogtesting {

std::string modelCatalogueFixture();

}  // namespace catalogtesting
