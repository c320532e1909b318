#pragma once

// A made-up asset catalogue (property list text) for the knob grid's tests and benchmark: one
// category "grid" holding the given assets, each with one parameter per control type listed,
// named p0, p1, ... ("graphSlot_EnabledState" for the first parameter of an asset "volume"), with
// the display name "<asset> <parameter>" and the engine range 0 to 1.

#include <sstream>
#include <string>
#include <utility>
#include <vector>

inline std::string gridCatalogue(const std::vector<std::pair<std::string, std::vector<int>>>& assets) {
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Categories</key><array>"
        << "<dict><key>assets</key><array>";
    for (const auto& [engineID, types] : assets) {
        out << "<dict><key>assetParameters</key><array>";
        for (size_t i = 0; i < types.size(); ++i) {
            const std::string param = engineID == "volume" && i == 0 ? "graphSlot_EnabledState" : "p" + std::to_string(i);
            out << "<dict><key>canBeExternallyBound</key><true/><key>childCount</key><integer>0</integer>"
                << "<key>constrainEngineValuesByStepValue</key><false/><key>controlTypeIdentifier</key><integer>"
                << types[i] << "</integer><key>controlValueMax</key><real>1</real><key>controlValueMin</key><real>0</real>"
                << "<key>displayCurveIdentifier</key><integer>0</integer><key>displayName</key><string>" << engineID
                << " " << param << "</string><key>displayValueMax</key><real>10</real><key>displayValueMin</key><real>0</real>"
                << "<key>engineID</key><string>" << param << "</string><key>imageListIdentifier</key><integer>0</integer>"
                << "<key>indexInParentArray</key><integer>" << i << "</integer><key>isIntParam</key><false/>"
                << "<key>maxEngineValue</key><real>1</real><key>minEngineValue</key><real>0</real>"
                << "<key>paramCurveIdentifier</key><integer>0</integer><key>slotID</key><integer>0</integer>"
                << "<key>stepCount</key><integer>0</integer><key>stepValue</key><real>0.1</real>"
                << "<key>valueDisplayFormatIdentifier</key><integer>0</integer><key>valueImageListIdentifier</key>"
                << "<integer>0</integer></dict>";
        }
        out << "</array><key>engineID</key><string>" << engineID << "</string><key>friendlyNameLong</key><string>"
            << engineID << "</string><key>friendlyNameShort</key><string>" << engineID
            << "</string><key>iconName</key><string>icon</string><key>indexInParentArray</key><integer>0</integer></dict>";
    }
    out << "</array><key>categoryFriendlyName</key><string>Grid</string><key>categoryID</key><string>grid</string>"
        << "<key>categoryIconName</key><string>icon</string><key>indexInParentArray</key><integer>0</integer></dict>"
        << "</array></dict></plist>\n";
    return out.str();
}
