#pragma once

#include <cstdint>

#include "ZqFirmwareImage.h"

// The status values an update engine reports; StatusName gives their names.
enum UpdateEngineStatus : uint32_t {
    kUpdateStarted = 1,
    kUpdateUnknown = 2,    // never reported
    kUpdateCancelled = 3,  // never reported: a cancelled update ends failed
    kUpdateSuspended = 4,
    kUpdateFailed = 5,
    kUpdateComplete = 6,
};

// What a device-side update engine tells the device that runs it. Every call comes on the
// engine's update thread.
class UpdateEngineListener {
public:
    virtual ~UpdateEngineListener() = default;

    // The detail is 0 except for a suspension, which passes its own.
    virtual void OnUpdateStatus(uint32_t status, uint32_t detail) = 0;
    // A rising fraction from 0.0 to 1.0.
    virtual void OnUpdateProgress(float fraction) = 0;
    // Called once, after the image data was extracted and before anything is sent. The listener
    // may replace the bytes: it allocates the new ones with new[], frees the old ones with
    // delete[] and stores the new pointer and size; the engine frees whatever it then holds with
    // delete[]. A negative result aborts the update.
    virtual int32_t GetUpdateImage(const DataInfo* info, uint8_t*& image, uint32_t& size) = 0;

protected:
    UpdateEngineListener() = default;
    UpdateEngineListener(const UpdateEngineListener&) = default;
    UpdateEngineListener& operator=(const UpdateEngineListener&) = default;
};
