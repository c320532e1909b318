#pragma once

#include "ZqZeDorPresetV5.h"
#include "ZqZeDorResult.h"

// A concrete preset for the tests, standing in for the engine's: it accepts every device id
// except 0 and those a test refuses, and lets a test refuse versions or fail the final hook.
class TestPreset : public ZqZeDorPresetV5 {
public:
    explicit TestPreset(uint32_t kind = kSingleDspKind) : ZqZeDorPresetV5(kind) {}

    ZqZeDorPresetV5* clone() const override { return new TestPreset(*this); }
    int32_t reservedOperation() override { return kZeDorNotSupported; }
    bool validateDeviceId(uint32_t deviceId) override {
        return deviceId != 0 && deviceId != refusedDeviceId;
    }
    int32_t validateDeviceVersion(uint32_t deviceVersion) override {
        return deviceVersion == refusedDeviceVersion ? 0 : 1;
    }
    int32_t toDeviceData(const DeviceDataContext*, ZqBuffer*, void*) override {
        return kZeDorNotSupported;
    }
    int32_t fromDeviceData(const DeviceDataContext*, const uint8_t*, uint64_t, void*,
                           uint32_t) override {
        return kZeDorNotSupported;
    }
    int32_t finishLoad() override { return finishLoadResult; }

    uint32_t refusedDeviceId = 0xFFFFFFFF;
    uint32_t refusedDeviceVersion = 0xFFFFFFFF;
    int32_t finishLoadResult = 0;
};
