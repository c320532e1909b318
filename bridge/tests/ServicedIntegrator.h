#pragma once

#include <memory>
#include <vector>

#include "ConnectedIntegrator.h"
#include "FakeCloudAssetManager.h"
#include "FakeStepsUpdateEngine.h"

// The connected integrator with a cloud client (while withCloud is set when the integrator is
// made) and a steps update engine factory; the engine takes every write.
class ServicedIntegratorTest : public ConnectedIntegratorTest {
protected:
    ServicedIntegratorTest() {
        services.cloudAssetManager =
            [this](ICloudAssetManagerNotificationDelegate* receiver,
                   EngineIntegratorInterface* owner,
                   const CloudAssetManagerSettings&) -> std::shared_ptr<ICloudAssetManager> {
            if (!withCloud) {
                return nullptr;
            }
            cloud = std::make_shared<FakeCloudAssetManager>(receiver, owner);
            return cloud;
        };
        services.stepsUpdateEngine =
            [this](EngineIntegratorInterface* owner, ICloudAssetManager*, IZqDeviceLib*,
                   const ZqString&) -> std::shared_ptr<IStepsUpdateEngine> {
            auto made = std::make_shared<FakeStepsUpdateEngine>(owner);
            stepsEngines.push_back(made);
            return made;
        };
        for (const char* write : {"SetParamValue", "SetGroupParamValue", "SetPresetProperty"}) {
            engine.script(write, 0);
        }
        startConnected();
    }

    // The steps update engine made last, while it lives.
    std::shared_ptr<FakeStepsUpdateEngine> steps() const {
        return stepsEngines.empty() ? nullptr : stepsEngines.back().lock();
    }

    bool withCloud = true;
    std::shared_ptr<FakeCloudAssetManager> cloud;
    std::vector<std::weak_ptr<FakeStepsUpdateEngine>> stepsEngines;
};
