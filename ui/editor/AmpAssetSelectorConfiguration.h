#pragma once

#include <string>
#include <vector>

#include "Color.h"
#include "SwitchView.h"

// The amp type selector's configuration record, given by the editor page: the nibs of its
// switch, knob and three indicator kinds, the switch and knob positions, the two category title
// colours and the names of the four lamp images.
struct AmpAssetSelectorConfiguration {
    std::string switchXIBName;
    std::vector<SwitchPosition> switchPositionData;
    bool switchIsHorizontal = true;
    std::string knobXIBName;
    double knobSize = 56.0;
    // Rotation in degrees of each knob position.
    std::vector<double> knobPositionData;
    std::string positionIndicatorButtonNoImageXIBName;
    std::string positionIndicatorButtonLeftTextXIBName;
    std::string positionIndicatorButtonRightTextXIBName;
    kit::Color categorySwitchOnTextColor;
    kit::Color categorySwitchOffTextColor;
    std::string offLEDImageName;
    std::string blueLEDImageName;
    std::string greenLEDImageName;
    std::string redLEDImageName;
};

// Which of the two selector layouts a page shows: the standard models' eight types in three
// banks, or the acoustic model's five tones with the stereo imager switch.
enum class AmpSelectorFamily { standard, acoustic };

// What the editor page's module factory needs to build the selector: the scene of the storyboard
// "Editor" and the record it hands the selector.
struct AmpAssetSelectorModule {
    std::string sceneName;
    AmpAssetSelectorConfiguration configuration;
};

// The selector module of a family, the one place its values are written.
AmpAssetSelectorModule ampAssetSelectorModule(AmpSelectorFamily family);
