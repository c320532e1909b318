/*
 * A port that moves no data: numeric calls return 0, the transport is null and observers are
 * accepted but not kept. Tests need just its address.
 */
#pragma once

#include "IDevicePort.h"
#include "ZqString.h"
#include "ZqVariant.h"

// A device port for the bridge's tests that is only ever passed along to the engine.
class InertPort : public IDevicePort {
public:
    int32_t Open() override { return 0; }
    int32_t Close() override { return 0; }
    // Returns without touching the buffer, so a caller that loops until bytes arrive would never
    // finish.
    int32_t Read(uint8_t*, uint32_t) override { return 0; }
    int32_t ReadExact(uint8_t*, uint32_t) override { return 0; }
    int32_t Write(const uint8_t*, uint32_t) override { return 0; }
    uint32_t GetMode() override { return 0; }
    int32_t Control() override { return 0; }
    void* GetTransport() override { return nullptr; }
    int32_t AddObserver(IDevicePortObserver*) override { return 0; }
    int32_t RemoveObserver(IDevicePortObserver*) override { return 0; }
    int32_t NotifyObservers(const ZqString&, const ZqVariant&) override { return 0; }
    uint32_t GetPortTag() override { return 0; }
};
