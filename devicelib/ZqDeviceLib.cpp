/*
 * Holds the one device library that this code creates and hands out, registering the device
 * factory before building it and forgetting it once it is destroyed.
 */
#include "IDevicePort.h"
#include "IZqDeviceLib.h"
#include "ZqMIDIDeviceCenter.h"
#include "ZqQorDevice.h"

std::atomic<uint32_t> ZqSelectedAccessoryMidiId{0};

namespace {

IZqDeviceLib* gDeviceLib = nullptr;

}  // namespace

IDevicePort* IZqDeviceLib::AcquireDeviceMsgPort(uint32_t id, uint32_t mode) {
    IDevicePort* port = GetDeviceMsgPort(id, mode);
    if (port != nullptr) {
        // This reference is the caller's to give back; a null port passes through without one.
        port->Retain();
    }
    return port;
}

IZqDeviceLib* CreateZqDeviceLib() {
    if (gDeviceLib == nullptr) {
        // Detection creates a vezurozer device object for every vezurozer it recognises.
        ZqMIDIDeviceCenter::SetQorDeviceFactory(&ZqQorDevice::Create);
        gDeviceLib = new ZqMIDIDeviceCenter();
    }
    return gDeviceLib;
}

IZqDeviceLib* GetZqDeviceLib() {
    return gDeviceLib;
}

// Once the current library is destroyed, the next create call builds a new one.
void DestroyZqDeviceLib(IZqDeviceLib* library) {
    delete library;
    if (library == gDeviceLib) {
        gDeviceLib = nullptr;
    }
}
