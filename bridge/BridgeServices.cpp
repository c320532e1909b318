/*
 * Supplies the production factories for the engine, the device library, the cloud adapter and the
 * steps update engine. The factories run only when called, so filling the struct creates nothing.
 */
#include "BridgeServices.h"

#include "CloudAssetManagerAdapter.h"
#include "IZqDeviceLib.h"
#include "IZqEditorLibrarian.h"
#include "StepsUpdateEngineAdapter.h"

BridgeServices BridgeServices::defaults() {
    BridgeServices services;
    services.engine = [] {
        return GetZqEditorLibrarian(IZqEditorLibrarian::kInterfaceVersion, false);
    };
    services.createDeviceLib = [] { return CreateZqDeviceLib(); };
    services.deviceLib = [] { return GetZqDeviceLib(); };
    services.cloudAssetManager = &CloudAssetManagerAdapter::create;
    services.stepsUpdateEngine = [](EngineIntegratorInterface* integrator,
                                    ICloudAssetManager* cloud, IZqDeviceLib* deviceLib,
                                    const ZqString& resourceFolder) {
        return std::shared_ptr<IStepsUpdateEngine>(std::make_shared<StepsUpdateEngineAdapter>(
            integrator, cloud, deviceLib, resourceFolder));
    };
    // utilities stays unset, so callers must test it first: calling an empty std::function throws.
    return services;
}
