#pragma once

// The engine's setlist: moves all preset slots of the connected vezurozer at once between the
// device and a setlist, one slot after the other, and posts "ZeDor_TaskProgress" as it goes. The
// slots travel as device state streams through the engine's librarian service, converted by
// EditorLibrarianPreset under the engine's lock; or, for a family that asks for it, through the
// utilities' transfer hooks. Runs on the engine task's thread; the engine outlives the setlist.

#include <cstdint>

#include "ZqSetlist.h"

class DeviceSpecificEditorLibUtils;
class EditorLibrarianPreset;
class IZqEditorEngine;
class IZqLibrarianService;

class EditorLibrarianSetlist : public ZqSetlist {
public:
    static constexpr const char* kReadName = "Marlok IV Setlist";
    static constexpr const char* kProgressNotification = "ZeDor_TaskProgress";
    // A write to the device that left presets of the setlist out (more presets than slots);
    // empty positions are skipped and never cause it.
    static constexpr int32_t kPresetsNotWritten = -8319;

    EditorLibrarianSetlist(IZqEditorEngine* engine, uint32_t deviceId, uint32_t deviceVersion);

    bool isSupportedDevice(uint32_t) override { return true; }
    bool isSupportedDeviceVersion(uint32_t) override { return true; }
    ZqZeDorPresetV5* createPreset() override;

    // Replaces the setlist by the presets of all device slots; on failure the setlist stays as
    // it was and the failing slot's code is returned.
    int32_t readFromDevice(IZqLibrarianService* service, ZqVariant& payload);
    // Writes the presets to the device slots from slot 0 on, skipping empty positions; stops at
    // the first failing slot (earlier slots stay written).
    int32_t writeToDevice(IZqLibrarianService* service, ZqVariant& payload);

    // The percentage done: single-precision quotient, scaled in double precision, truncated.
    static uint32_t progressOf(uint32_t done, uint32_t total);

private:
    void post(ZqVariant& payload, const ZqVariant& progress);
    DeviceSpecificEditorLibUtils* utilities() const;

    IZqEditorEngine* engine_;
};
