/*
 * Lets tests drive the shared behaviour of ZqMidiDevice without a product class. The overrides
 * either pass on to the base's own helpers or give a fixed answer, and the setters write straight
 * into fields inherited from the base.
 */
#pragma once

#include "ZqMidiDevice.h"

// The smallest concrete device: the abstract operations answer 0 or null and the identity
// fields can be set as a product class would while identifying its device.
class TestDevice : public ZqMidiDevice {
public:
    using ZqMidiDevice::ZqMidiDevice;

    // The result of SetTransport is handed on unchanged, so a caller sees a refused record as a
    // failed Initialize.
    int32_t Initialize(const DeviceTransportDescriptor* transport, ZqDeviceFilter filter) override {
        return SetTransport(transport, filter);
    }
    int32_t Connect(const DeviceTransportDescriptor*) override { return 0; }
    int32_t Disconnect() override { return 0; }
    int32_t Open() override { return 0; }
    int32_t Close() override { return 0; }
    void SetDeviceState(uint32_t state, uint32_t) override { ChangeState(state); }
    IDevicePort* GetMsgPort(uint32_t) override { return nullptr; }
    int32_t WillBeginUpdate() override { return 0; }
    int32_t IdentifyModel() override { return identifyResult; }

    void setNames(const char* deviceName, const char* model) {
        deviceName_.assign(deviceName);
        model_.assign(model);
    }
    void setOfficialName(const char* name) { officialName_.assign(name); }
    void setProvider(const char* provider) { provider_.assign(provider); }
    // The number and the text are stored independently, neither derived from the other, so a test
    // has to pass a matching pair.
    void setFirmware(uint32_t packed, const char* text) {
        firmwareVersion_ = packed;
        firmwareVersionText_.assign(text);
    }
    void setMidiDeviceId(uint32_t id) { midiDeviceId_ = id; }
    void setLinkParameter(uint32_t index, uint32_t value) { linkParameters_[index] = value; }

    // What IdentifyModel answers; set it before the identification runs to choose its outcome.
    int32_t identifyResult = 0;
};
