#pragma once

#include <cstdint>

#include "EngineInterfaceError.h"

// The engine side of the bridge. Its life cycle, typed writes and reads and notification
// handling join this class as they are built; the result conversion that all of them use
// stands first.
class APIV3EngineIntegrator {
public:
    // An engine result as a bridge status: 0 or more is success; known failures have their own
    // codes, every other negative result is 20.
    static EngineInterfaceError engineInterfaceErrorFromResult(int32_t result);
};
