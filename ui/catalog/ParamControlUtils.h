#pragma once

#include <cstdint>
#include <string>

// Turns a control's position (a MIDI controller value 0 to 127, say) into an asset parameter's
// engine value along the curve the catalogue names for it. Everything is computed in single
// precision, so that on a 0 to 127 control the knee of the two-segment curves falls on 64.
class ParamControlUtils {
public:
    ParamControlUtils() = delete;

    // Curves: 0 linear; 1 to 4 two linear segments meeting at a fixed knee; 5 a value looked up
    // by control index; any other identifier is invalid (a line, and 0). An empty control range
    // or a control value that is not finite gives the engine minimum.
    static float paramValueFromControlValue(int64_t valueTransformerIdentifier,
                                            const std::string& groupID,
                                            const std::string& paramID, float controlValue,
                                            float controlMin, float controlMax, float engineMin,
                                            float engineMax);
};
