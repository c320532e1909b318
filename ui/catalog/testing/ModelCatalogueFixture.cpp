/*
 * Builds a small asset catalogue as property-list XML text, for tests. The top level holds
 * "effects", which has no models of its own but four child categories, and then "volume" with two
 * models. The helpers append to one stream, and the order of calls makes the nesting: a category's
 * head, its models, any children, then the closing tag.
 */
#include "ModelCatalogueFixture.h"

#include <sstream>
#include <vector>

namespace catalogtesting {
namespace {

struct Category {
    const char* id;
    const char* name;
    const char* modelPrefix;
    int models;
};

// Leaves its <dict> open so that the caller can add assets and children, and the caller must close
// it. Text is written without XML escaping, so IDs and names must not contain characters such as &
// or <.
void writeHead(std::ostringstream& out, const std::string& id, const std::string& name, int index) {
    out << "<dict><key>categoryFriendlyName</key><string>" << name << "</string><key>categoryID</key><string>" << id
        << "</string><key>categoryIconName</key><string>" << id << "Icon</string><key>indexInParentArray</key>"
        << "<integer>" << index << "</integer>";
}

void writeModels(std::ostringstream& out, const Category& category) {
    // The array is written even for a category with 0 models, which then has an empty list rather
    // than no "assets" key.
    out << "<key>assets</key><array>";
    // Names count from 1 but indexInParentArray from 0, so "mod1" has index 0 and "mod12" index
    // 11.
    for (int n = 1; n <= category.models; ++n) {
        const std::string number = std::to_string(n);
        out << "<dict><key>engineID</key><string>" << category.modelPrefix << number
            << "</string><key>friendlyNameLong</key><string>" << category.name << " " << number
            << "</string><key>friendlyNameShort</key><string>" << category.modelPrefix << number
            << "</string><key>iconName</key><string>" << category.id << "Icon</string>"
            << "<key>indexInParentArray</key><integer>" << n - 1 << "</integer></dict>";
    }
    out << "</array>";
}

}  // namespace

std::string modelCatalogueFixture() {
    const std::vector<Category> children{
        {"modulation", "Modulation", "mod", 12},
        {"echo", "Echo", "echo", 3},
        {"large", "Large", "large", 30},
        {"empty", "Empty", "empty", 0},
    };
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Categories</key><array>";
    writeHead(out, "effects", "Effects", 0);
    writeModels(out, {"effects", "Effects", "effects", 0});
    out << "<key>childCategories</key><array>";
    for (size_t i = 0; i < children.size(); ++i) {
        writeHead(out, children[i].id, children[i].name, static_cast<int>(i));
        writeModels(out, children[i]);
        out << "</dict>";
    }
    out << "</array></dict>";
    const Category volume{"volume", "Volume", "vol", 2};
    // Index 1, because this is the second entry of the top-level array, after "effects". The
    // children's indexes count separately within their own array.
    writeHead(out, volume.id, volume.name, 1);
    writeModels(out, volume);
    out << "</dict></array></dict></plist>\n";
    return out.str();
}

}  // namespace catalogtesting
