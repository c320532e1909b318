#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "ZqString.h"

class DeviceSpecificEngineIntegratorUtils;
class EngineIntegratorInterface;
class ICloudAssetManager;
class ICloudAssetManagerNotificationDelegate;
class IStepsUpdateEngine;
class IZqDeviceLib;
class IZqEditorLibrarian;
class QPAEngineClientBridge;

// Everything the bridge reaches below it, as factories: production wiring fills in the defaults,
// tests put their fakes here. The engine and the device library are process-wide and not owned;
// the services the bridge owns come back as counted references, so that a request can keep one
// alive while inside it.
struct CloudAssetManagerSettings {
    ZqString cacheRoot;
    ZqString applicationName;
    ZqString versionText;
    ZqString apiKey;
    int32_t serverIndex = 0;
    bool firstOption = false;
    bool secondOption = false;
    ZqString presetFileExtension;
    uint32_t productID = 0;
};

struct BridgeServices {
    // The process-wide engine (kind 2, not a new instance).
    std::function<IZqEditorLibrarian*()> engine;
    // Creates (or answers) the process-wide device library.
    std::function<IZqDeviceLib*()> createDeviceLib;
    // The process-wide device library, or null while none exists.
    std::function<IZqDeviceLib*()> deviceLib;
    // None until the steps update engine exists; the bridge then answers 7 for steps requests.
    std::function<std::shared_ptr<IStepsUpdateEngine>(
        EngineIntegratorInterface* integrator, ICloudAssetManager* cloud, IZqDeviceLib* deviceLib,
        const ZqString& resourceFolder)>
        stepsUpdateEngine;
    // None until the cloud client exists; the bridge then answers 10 for cloud requests.
    std::function<std::shared_ptr<ICloudAssetManager>(
        ICloudAssetManagerNotificationDelegate* delegate, EngineIntegratorInterface* integrator,
        const CloudAssetManagerSettings& settings)>
        cloudAssetManager;

    // The family constants; none means this application's vezurozer family.
    std::function<std::shared_ptr<DeviceSpecificEngineIntegratorUtils>(
        QPAEngineClientBridge* eventDelegate)>
        utilities;

    // The production wiring: the real engine and device library, and the adapters over the
    // real cloud asset manager and steps update engine.
    static BridgeServices defaults();
};
