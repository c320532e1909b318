// Device-library notifications during and outside an update, and the availability refresh.
//
// Both arrive on other services' threads: the device library posts while holding its own table
// lock, and the engine calls into the device library while holding its lock. So the posting
// thread only queues a job; the job runs on the engine's queue under the engine's lock.
#include <mutex>
#include <string>
#include <utility>

#include "EngineIntegratorInterface.h"
#include "IStepsCloudClient.h"
#include "IZqDeviceLib.h"
#include "SerialQueue.h"
#include "StepsUpdateEngine.h"
#include "ZqDeviceConstants.h"
#include "ZqVariant.h"

namespace {

// Turns device-library events into moves of the step run, or into device list changes when no run
// is active. A notification is copied into a queued job, which dispatches on its name: connect and
// disconnect have their own handlers, while the update events advance, suspend or stop the run.
// What many of them mean depends on nextStepSignal_, left behind by the latest step; a match calls
// RunUpdateProcess(), which replaces that signal. The job takes deviceListMutex_ before calling
// the Now methods, so those and their handlers work on currentDevice_ and deviceList_ with the
// lock already held.
constexpr const char* kStepsSystemState = "stepsSystemState";

using Guard = std::unique_lock<ZqMutex>;

// Element k of a component list, or null when the list is not an array that long.
const ZqVariant& component(const ZqVariant& list, uint32_t k) {
    // Static, so that the reference returned for a missing element stays valid. A reference into
    // the list lives only as long as the list does.
    static const ZqVariant kNull;
    const ZqVariant::Array* array = list.array();
    // With one element in the list, k = 0 returns it, while k = 1 fails the test 1 > 1 and gives
    // the null.
    return array && array->count() > k ? (*array)[k] : kNull;
}

ZqString componentText(const ZqVariant& list, uint32_t k, const char* key) {
    return ZqString(component(list, k).get(key), false);
}

}  // namespace

void StepsUpdateEngine::handleDeviceLibNotification(uint32_t deviceID, const ZqString& name,
                                                    const ZqVariant& payload) {
    if (!integrator_ || !executor_) {
        return;
    }
    // The copies belong to the job: the caller's payload goes back to the device library.
    executor_([this, deviceID, name = ZqString(name.text()), payload = ZqVariant(payload)] {
        // Tested before the lock so that a leftover job does not wait for it during shutdown, and
        // again under the lock because stopping_ may have changed during the wait.
        if (stopping_) {
            return;
        }
        Guard guard(deviceListMutex_);
        if (!stopping_) {
            handleNotificationNow(deviceID, name, payload);
        }
    });
}

void StepsUpdateEngine::refreshUpdateAvailability() {
    if (!executor_) {
        return;
    }
    // The job captures this, so the engine has to outlive whatever it has queued.
    executor_([this] {
        if (stopping_) {
            return;
        }
        Guard guard(deviceListMutex_);
        if (!stopping_) {
            refreshAvailabilityNow();
        }
    });
}

// Pushes an empty job through queue_ so that the caller returns after the jobs ahead of it. Those
// jobs take deviceListMutex_, so the caller must not hold it here.
void StepsUpdateEngine::waitForQueuedEvents() {
    if (queue_) {
        queue_->sync([] {});
    }
}

// A notification carries the library's handle for a device, but targets are matched by product ID,
// so the ID is looked up from the handle as DeviceMidiId.
uint32_t StepsUpdateEngine::notifyingProductID(uint32_t deviceID) {
    ZqVariant info;
    deviceLib_->GetDeviceInfo(deviceID, info);
    return info.get("DeviceMidiId").toUInt32();
}

void StepsUpdateEngine::handleNotificationNow(uint32_t deviceID, const ZqString& name,
                                              const ZqVariant& payload) {
    ZqString text;
    if (name == kDeviceConnect) {
        handleConnect(deviceID);
    } else if (name == kDeviceDisconnect) {
        handleDisconnect(deviceID);
    } else if (name == kDeviceUpdateStarting) {
        // Nothing: the progress reports follow.
    } else if (name == kDeviceUpdateStatus) {
        // The first status report doubles as the start signal. RunUpdateProcess() then installs
        // the next step's signal, so later reports normally just push progress.
        if (nextStepSignal_ == "updateEngineProgressStarted") {
            text.format("ZqDeviceLib engine signaled update starting for Device %s...",
                        currentDevice_.deviceName.text());
            log(text);
            RunUpdateProcess();
        }
        // The payload is a fraction and the client gets a percentage: 0.25f becomes 25. A payload
        // of another type, even an integer, is pushed as 0.
        const float progress = payload.type() == kVarFloat ? payload.floatValue() * 100.0f : 0.0f;
        integrator_->pushFloatValue(kStepsSystemState, "engineProgress", progress, false);
    } else if (name == kDeviceUpdateFailed || name == kDeviceUpdateCancelled) {
        text.format("ZqDeviceLib engine signaled that the update for Device %s has been cancelled.",
                    currentDevice_.deviceName.text());
        log(text);
        stopUpdateProcess();
    } else if (name == kDeviceUpdateSuspended) {
        const uint32_t reason = payload.get("reason").toUInt32();
        text.format("ZqDeviceLib engine is suspending update for Device %s, for reason %d.",
                    currentDevice_.deviceName.text(), static_cast<int>(reason));
        log(text);
        handleUpdateSuspension(reason, payload.get("platformSpecific").toBool());
    } else if (name == kDeviceUpdateFinished) {
        log("DeviceLib sent update finished notification.");
        if (nextStepSignal_ == "updateEngineUpdateCompleted") {
            // Looked up before the run moves on; the refresh after the step needs both the handle
            // and the product ID.
            const uint32_t productID = notifyingProductID(deviceID);
            log("Signal to run next Step is updateEngineUpdateCompleted. Running next Step and "
                "refreshing device.");
            RunUpdateProcess();
            refreshDeviceLibDevice(deviceID, productID, false);
        } else if (nextStepSignal_ == "updateEngineImageUploadCompleted") {
            // The upload is only part of the update here, so the run advances without a device
            // refresh. A finish notification under other signals is logged and changes nothing.
            log("Signal to run next Step is updateEngineImageUploadCompleted. Running next "
                "Step...");
            RunUpdateProcess();
        }
    } else if (name == kDeviceUpdateProcessFinished) {
        handleAccessoryFinished(deviceID, payload);
    }
}

void StepsUpdateEngine::handleConnect(uint32_t deviceID) {
    const uint32_t productID = notifyingProductID(deviceID);
    if (!updateProcessActive_) {
        log("DeviceLib signaled DeviceConnect. No update is active. Calling addDeviceLibDevice()");
        addDeviceLibDevice(deviceID);
        return;
    }
    log("DeviceLib signaled DeviceConnect during Update");
    // Compared with the current target ID, which performTargetDeviceIDSwap may have rewritten.
    // After a swap from 100 to 101, an arriving 101 counts as the runtime device and 100 no longer
    // does.
    const bool isRuntime = productID == currentDevice_.deviceID;
    const bool isBootloader = productID == currentDevice_.bootloaderDeviceID;
    auto notExpected = [&] {
        log("Not the expected device. Assume the user attached a different device, and add it to "
            "our list.");
        addDeviceLibDevice(deviceID);
    };
    if (nextStepSignal_ == "deviceArrivalPostUpdate") {
        log("Signal to run next Step is deviceArrivalPostUpdate.");
        if (isRuntime) {
            log("Our updated runtime device has reconnected. Refreshing the device and running "
                "next Step...");
            // Refreshed before the run continues, so the next step starts after the device entry
            // has been brought up to date.
            refreshDeviceLibDevice(deviceID, productID, false);
            RunUpdateProcess();
        } else {
            notExpected();
        }
    } else if (nextStepSignal_ == "deviceArrivalPostUpdate_ManualReboot") {
        log("Signal to run next Step is deviceArrivalPostUpdate_ManualReboot.");
        if (isRuntime) {
            log("User appears to have rebooted device to runtime mode. Ensuring correct device "
                "handle and running next Step...");
            // The device may come back under a new handle, so the target's handle is replaced and
            // published before the next step uses it.
            currentDevice_.deviceHandle = deviceID;
            publish();
            refreshDeviceLibDevice(deviceID, productID, false);
            RunUpdateProcess();
        } else if (isBootloader) {
            log("The bootloader device arrived again. Either DeviceLib sent a spurious message, or "
                "the user attached device in bootloader mode. Continue waiting for runtime "
                "device...");
        }
    } else if (nextStepSignal_ == "updateDeviceArrival") {
        log("Signal to run next Step is updateDeviceArrival.");
        // Tests the runtime ID although the device is in update mode: this works when an earlier
        // step has swapped the target to the update-mode ID.
        if (isRuntime) {
            log("Device has rebooted to update mode. Running next Step...");
            RunUpdateProcess();
        } else {
            notExpected();
        }
    } else if (nextStepSignal_ == "updateDeviceArrival_ManualReboot") {
        log("Signal to run next Step is updateDeviceArrival_ManualReboot.");
        // Tested before isRuntime, so if both IDs are equal the arrival counts as the bootloader
        // and the run goes on instead of failing.
        if (isBootloader) {
            log("Expectation of bootloader device arrival has been met. Running next Step...");
            currentDevice_.bootloaderDeviceHandle = deviceID;
            publish();
            RunUpdateProcess();
        } else if (isRuntime) {
            log("User failed to attach device in bootloader mode. Failing update...");
            stopUpdateProcess();
        } else {
            notExpected();
        }
    } else if (isRuntime || isBootloader) {
        // The target itself, in either mode: nothing to do.
    } else if (isProgressStartFromVariant(productID)) {
        // Reached only for a product ID that is neither of the target's own; the device is left
        // out of the list and the run keeps waiting.
        log("Device is not our bootloader or runtime product ID. Executing special case, where "
            "we'll ignore the device, because we know that the DeviceLib engine incorrectly "
            "identifies it as another device family member.");
    } else {
        log("Device is not our bootloader or runtime product ID. User must have added device. "
            "Calling addDeviceLibDevice()...");
        addDeviceLibDevice(deviceID);
    }
}

void StepsUpdateEngine::handleDisconnect(uint32_t deviceID) {
    const uint32_t productID = notifyingProductID(deviceID);
    if (!updateProcessActive_) {
        log("Removing device...");
        removeDeviceLibDevice(deviceID);
        return;
    }
    log("DeviceLib sent device removal notification during update.");
    // The target drops off the bus when it changes mode, so its removal must not take it off the
    // list in mid-run. The third test covers a bootloader ID found by lookup, in case
    // currentDevice_ does not hold it.
    if (productID == currentDevice_.deviceID || productID == currentDevice_.bootloaderDeviceID ||
        productID == bootloaderDeviceIDForDevice(currentDevice_.deviceID)) {
        log("Removal notification is for our target update device's bootloader device. Ignoring "
            "notification...");
        return;
    }
    log("It appears that the user removed a device, other than our target update device. "
        "Removing it...");
    removeDeviceLibDevice(deviceID);
}

void StepsUpdateEngine::handleAccessoryFinished(uint32_t deviceID, const ZqVariant& payload) {
    log("DeviceLib sent accessory update finished notification.");
    // The run advances first, so the device ID tested below is the one the performed steps leave
    // behind.
    RunUpdateProcess();
    refreshDeviceLibDevice(deviceID, 0, true);
    if (currentDevice_.deviceID != 0x190103) {
        return;
    }
    const ZqVariant& pre = payload.get("preUpdateComponents");
    const ZqVariant& post = payload.get("postUpdateComponents");
    // Readers depend on this order: IDs of components 0 and 1, product ID of 1, its old and new
    // firmware, then product ID of 0. Each pass appends six entries, and a missing component still
    // takes its place, so positions hold.
    preAndPostUpdateComponents_.push_back(componentText(post, 0, "DeviceUniqueIdString"));
    preAndPostUpdateComponents_.push_back(componentText(post, 1, "DeviceUniqueIdString"));
    preAndPostUpdateComponents_.push_back(componentText(post, 1, "DeviceMidiId"));
    preAndPostUpdateComponents_.push_back(componentText(pre, 1, "DeviceFirmwareVersionString"));
    preAndPostUpdateComponents_.push_back(componentText(post, 1, "DeviceFirmwareVersionString"));
    preAndPostUpdateComponents_.push_back(componentText(post, 0, "DeviceMidiId"));
    publish();
    integrator_->pushStringValue(kStepsSystemState,
                                 "firmwareUpdateWirelessTransmitterUpdateCompleted", "", false);
}

void StepsUpdateEngine::refreshAvailabilityNow() {
    if (!cloud_) {
        return;
    }
    for (DeviceEntity& entry : deviceList_) {
        // A local receives the answer, so a failed query cannot disturb the entry's stored flag.
        bool available = false;
        if (cloud_->isNewerFirmwareAvailable(available, entry.deviceID,
                                             entry.flashFirmwareVersion) != 0) {
            // One failure ends the whole pass. If the second of three devices fails, the first has
            // its new flag, the other two keep their old ones, and publish() still runs.
            break;
        }
        entry.flashUpdateAvailable = available;
        if (integrator_) {
            // Pushed for each device queried, whether or not its flag changed.
            integrator_->pushIntegerValue(kStepsSystemState, "deviceUpdateAvailableStatusChanged",
                                          static_cast<int32_t>(entry.deviceID), false);
        }
    }
    publish();
}
