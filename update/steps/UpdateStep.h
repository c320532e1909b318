#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ZqString.h"

// One step of a steps file: what the user interface shows, what ends the step and what the
// engine does itself. Copied by value; names compare byte for byte.
struct UpdateStep {
    ZqString name;
    ZqString clientAction;
    ZqString HTML;
    ZqString CSS;
    ZqString nextStepSignal;
    ZqString enginePostAction;
    ZqString suspensionPostAction;
    ZqString suspensionRewindToStep;
    std::vector<ZqString> stepStatusData;
    std::vector<uint32_t> performIfDeviceIDMatches;
    // Key: a product ID as decimal text; value: the product ID to use from then on.
    std::map<std::string, uint32_t> targetDeviceIDSwaps;
    bool performIfDeviceIDStateUserDefined = true;
    bool performIfDeviceIDStateAutoDefined = true;
};
