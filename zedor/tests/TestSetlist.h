#pragma once

#include "TestPreset.h"
#include "ZqBundle.h"
#include "ZqSetlist.h"

// A concrete setlist for the tests: it makes TestPresets and refuses the device or version a
// test names.
class TestSetlist : public ZqSetlist {
public:
    explicit TestSetlist(uint32_t deviceId = 0xFFFFFFFF, uint32_t deviceVersion = 0)
        : ZqSetlist("Editor", 7, deviceId, deviceVersion) {}

    bool isSupportedDevice(uint32_t deviceId) override { return deviceId != refusedDeviceId; }
    bool isSupportedDeviceVersion(uint32_t version) override { return version != refusedVersion; }
    ZqZeDorPresetV5* createPreset() override { return new TestPreset(); }

    // Takes ownership of a preset (null: an empty position).
    void add(ZqZeDorPresetV5* preset) { appendPreset(preset); }

    uint32_t refusedDeviceId = 0x310000;
    uint32_t refusedVersion = 0xDEAD;
};

// The bundle the system leaves undefined: it accepts what a test does not refuse and holds
// TestSetlists.
class TestBundle : public ZqBundle {
public:
    explicit TestBundle(uint32_t deviceId = 0xFFFFFFFF, uint32_t deviceVersion = 0)
        : ZqBundle("Editor", 7, deviceId, deviceVersion) {}

    bool isSupportedDevice(uint32_t deviceId) override { return deviceId != refusedDeviceId; }
    bool isSupportedDeviceVersion(uint32_t version) override { return version != refusedVersion; }
    ZqSetlist* createSetlist() override { return new TestSetlist(); }

    uint32_t refusedDeviceId = 0x310000;
    uint32_t refusedVersion = 0xDEAD;
};
