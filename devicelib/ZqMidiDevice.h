#pragma once

#include "ZqDevice.h"

// Abstract base of every device spoken to with MIDI System Exclusive messages. It adds the texts
// by which the device's MIDI source and destination are found and the operation through which
// the device center puts a freshly constructed device to work. Same threading as ZqDevice.
class ZqMidiDevice : public ZqDevice {
public:
    explicit ZqMidiDevice(IZqDeviceOwner* owner);
    ~ZqMidiDevice() override;

    // Called once by the device center right after construction; every class begins it with
    // SetTransport. A negative result makes the center delete the device again.
    virtual int32_t Initialize(const DeviceTransportDescriptor* transport,
                               ZqDeviceFilter filter) = 0;

    const ZqString& GetInputPortName() const { return inputPortName_; }
    const ZqString& GetOutputPortName() const { return outputPortName_; }

protected:
    // Text that the display name of the device's MIDI source (input) or destination (output)
    // contains; set while the class identifies the device, before any port is opened.
    ZqString inputPortName_;
    ZqString outputPortName_;
};
