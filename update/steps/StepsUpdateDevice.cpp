// The device update's start and suspension, and the client's responses.
#include "StepsUpdateEngine.h"

void StepsUpdateEngine::startDeviceUpdate() {}

bool StepsUpdateEngine::resumeFromOverride() { return true; }
