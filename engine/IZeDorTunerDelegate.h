#pragma once

#include <cstdint>

// Where the engine reports the device's tuner. The engine calls tunerStateChanged with 1 and 0
// for the two words; tunerValueChanged is part of the interface but never called by the engine.
class IZeDorTunerDelegate {
public:
    virtual ~IZeDorTunerDelegate() = default;
    virtual void tunerStateChanged(bool tunerOn, uint32_t first, uint32_t second) = 0;
    virtual void tunerValueChanged(const void* value, void* context) = 0;

protected:
    IZeDorTunerDelegate() = default;
    IZeDorTunerDelegate(const IZeDorTunerDelegate&) = default;
    IZeDorTunerDelegate& operator=(const IZeDorTunerDelegate&) = default;
};
