#pragma once

#include <cstdint>

// One model of the vezurozer family: its model byte (the low byte of its MIDI device ID), the
// USB product ID it presents, the names shown to the user and the name of its MIDI ports when
// it is attached over USB.
struct ZqQorModel {
    uint8_t modelByte;
    uint32_t midiDeviceId;
    uint16_t usbProductId;
    const char* officialName;
    const char* shortName;
    const char* usbPortName;
};

// The four models, looked up by model byte or by USB product ID; null for anything else.
class ZqQorModelTable {
public:
    static constexpr uint8_t kAcousticModel = 3;
    static constexpr uint32_t kAcousticMidiId = 0x240003;
    static constexpr uint16_t kAcousticUsbProductId = 0x7184;

    static const ZqQorModel* ByModelByte(uint32_t modelByte);
    static const ZqQorModel* ByUsbProductId(uint32_t productId);
};
