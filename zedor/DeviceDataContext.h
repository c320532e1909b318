#pragma once

// The device a conversion between a preset and device data is made for: the edit buffer's
// record, filled when it attaches to a device. The symbol table is the engine's, not owned.

#include <cstdint>

class SymbolTable;

struct DeviceDataContext {
    uint32_t deviceId = 0;
    uint32_t deviceVersion = 0;
    const SymbolTable* symbols = nullptr;
};
