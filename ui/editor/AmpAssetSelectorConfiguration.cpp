/*
 * Builds the scene name and the complete configuration record for one of the two selector layouts
 * and returns them by value. A single flag derived from the family picks between paired values,
 * while names shared by both layouts are written once. The lists work by position: the controller
 * uses the same index for a knob angle, an asset and an indicator.
 */
#include "AmpAssetSelectorConfiguration.h"

AmpAssetSelectorModule ampAssetSelectorModule(AmpSelectorFamily family) {
    const bool acoustic = family == AmpSelectorFamily::acoustic;
    AmpAssetSelectorModule module;
    module.sceneName = acoustic ? "AmpAssetSelectorViewControllerAcousticHorizontal"
                                : "AmpAssetSelectorViewController";
    AmpAssetSelectorConfiguration& record = module.configuration;
    record.switchXIBName =
        acoustic ? "SwitchViewAmpAssetSelectorAcousticHorizontal" : "SwitchViewAmpAssetSelector";
    // Three entries in either case, matching the three switch indicators that the controller
    // numbers 0 to 2.
    if (acoustic)
        record.switchPositionData = {{4.0, 0.0f}, {65.0, 1.0f}, {126.0, 2.0f}};
    else
        record.switchPositionData = {{3.0, 0.0f}, {82.0, 1.0f}, {161.0, 2.0f}};
    record.switchIsHorizontal = true;
    record.knobXIBName = acoustic ? "KnobViewAmpTypeSelectorAcoustic" : "KnobViewAmpTypeSelector";
    record.knobSize = 56.0;
    // An angle's place in the list is its knob position. In the standard list position 3 stands at
    // 70 degrees and position 5 at 198.
    if (acoustic)
        record.knobPositionData = {6, 33, 53, 80, 101};
    else
        record.knobPositionData = {0, 24, 45, 70, 97, 198, 225, 249};
    record.positionIndicatorButtonNoImageXIBName =
        acoustic ? "PositionIndicatorButtonNoImageAcousticHorizontal" : "PositionIndicatorButtonNoImage";
    record.positionIndicatorButtonLeftTextXIBName = "PositionIndicatorButtonTextLeft";
    record.positionIndicatorButtonRightTextXIBName = "PositionIndicatorButtonTextRight";
    // The selected caption is bold in a colour that stands out on the page beneath it: black on
    // the cream page (as the selected type's caption), cream on the acoustic brown.
    record.categorySwitchOnTextColor =
        acoustic ? kit::Color::rgb255(248, 227, 199) : kit::Color::black();
    record.categorySwitchOffTextColor =
        acoustic ? kit::Color::rgb255(245, 188, 134) : kit::Color::rgb255(123, 97, 67);
    record.offLEDImageName = "LEDAmpOff";
    record.blueLEDImageName = "LEDAmpBlue";
    record.greenLEDImageName = "LEDAmpGreen";
    record.redLEDImageName = "LEDAmpRed";
    return module;
}
