#include "IZqDeviceLib.h"
#include "ZqMIDIDeviceCenter.h"

std::atomic<uint32_t> ZqSelectedAccessoryMidiId{0};

namespace {

IZqDeviceLib* gDeviceLib = nullptr;

}  // namespace

IZqDeviceLib* CreateZqDeviceLib() {
    if (gDeviceLib == nullptr) {
        gDeviceLib = new ZqMIDIDeviceCenter();
    }
    return gDeviceLib;
}

IZqDeviceLib* GetZqDeviceLib() {
    return gDeviceLib;
}

void DestroyZqDeviceLib(IZqDeviceLib* library) {
    delete library;
    if (library == gDeviceLib) {
        gDeviceLib = nullptr;
    }
}
