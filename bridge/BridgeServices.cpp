#include "BridgeServices.h"

#include "IZqDeviceLib.h"
#include "IZqEditorLibrarian.h"

BridgeServices BridgeServices::defaults() {
    BridgeServices services;
    services.engine = [] {
        return GetZqEditorLibrarian(IZqEditorLibrarian::kInterfaceVersion, false);
    };
    services.createDeviceLib = [] { return CreateZqDeviceLib(); };
    services.deviceLib = [] { return GetZqDeviceLib(); };
    return services;
}
