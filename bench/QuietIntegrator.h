/*
 * Answers each engine callback it overrides without storing or forwarding anything, so a benchmark
 * built on it measures little here beyond the virtual call. The value-returning methods give fixed
 * results, except isHandledStatus, which looks at its argument. There is no state and no required
 * call order, so a subclass can replace one callback without calling the version here.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "EngineIntegratorInterface.h"

// An integrator for benchmarks that drops everything; a benchmark overrides what it listens to.
class QuietIntegrator : public EngineIntegratorInterface {
public:
    int32_t reportMessage(const ZqString&, int32_t) override { return 0; }
    void setFirmwareUpdateState(int32_t) override {}
    int32_t reservedOperationA() override { return 6; }
    int32_t reservedOperationB() override { return 6; }
    int32_t pushFloatValue(const ZqString&, const ZqString&, float, bool) override { return 0; }
    int32_t pushIntegerValue(const ZqString&, const ZqString&, int32_t, bool) override {
        return 0;
    }
    int32_t pushBoolValue(const ZqString&, const ZqString&, bool, bool) override { return 0; }
    int32_t pushStringValue(const ZqString& /*group*/, const ZqString& /*param*/,
                            const ZqString& /*value*/, bool /*onDevice*/) override {
        return 0;
    }
    int32_t pushStringArrayValue(const ZqString&, const ZqString&, const std::vector<ZqString>&,
                                 bool) override {
        return 0;
    }
    // Statuses 0, 1 and 2 count as handled, 3 and above do not; the argument is unsigned, so there
    // is no negative case.
    bool isHandledStatus(uint32_t status) override { return status < 3; }
    void handleDeviceLibNotification(uint32_t, const ZqString&, ZqVariant*, void*) override {}
    void handleZeDorNotification(const ZqString&, ZqVariant*) override {}
    void handleTunerChange(bool) override {}
    void handleSecondTunerCallback() override {}
    int32_t handleCloudNotification() override { return 0; }
};
