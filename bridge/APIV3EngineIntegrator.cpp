#include "APIV3EngineIntegrator.h"

EngineInterfaceError APIV3EngineIntegrator::engineInterfaceErrorFromResult(int32_t result) {
    if (result >= 0) {
        return EngineInterfaceError::Success;
    }
    switch (result) {
        case -1:
            return EngineInterfaceError::NoEngine;
        case -3:
            return EngineInterfaceError::Unsupported;
        case -4:
            return EngineInterfaceError::RefusedForDevice;
        case -401:
            return EngineInterfaceError::EngineNoPermission;
        case -1101:
            return EngineInterfaceError::EngineResult1101;
        case -1109:
        case -1112:
            return EngineInterfaceError::EngineResult1109Or1112;
        case -1113:
            return EngineInterfaceError::EngineResult1113;
        case -1116:
            return EngineInterfaceError::EngineResult1116;
        case -1119:
            return EngineInterfaceError::EngineResult1119;
        case -1120:
            return EngineInterfaceError::EngineResult1120;
        case -1121:
            return EngineInterfaceError::EngineResult1121;
        default:
            return EngineInterfaceError::EngineFailure;
    }
}
