#pragma once

#include <cstdint>

#include "UpdateEngineListener.h"
#include "ZqDeviceConstants.h"

// The device notification that an update engine's status becomes, and whether the update ends
// with it (the device lets its ports go before it posts); no name for the statuses that post
// nothing (0, 2 and above 6).
struct ZqUpdateStatusNotification {
    const char* name = nullptr;
    bool ends = false;
};

inline ZqUpdateStatusNotification ZqNotificationForUpdateStatus(uint32_t status) {
    switch (status) {
        case kUpdateStarted:
            return {kDeviceUpdateStarting, false};
        case kUpdateCancelled:
            return {kDeviceUpdateCancelled, true};
        case kUpdateSuspended:
            return {kDeviceUpdateSuspended, false};
        case kUpdateFailed:
            return {kDeviceUpdateFailed, true};
        case kUpdateComplete:
            return {kDeviceUpdateFinished, true};
        default:
            return {};
    }
}
