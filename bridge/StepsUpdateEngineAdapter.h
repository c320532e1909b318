#pragma once

#include <memory>

#include "IStepsUpdateEngine.h"

class CloudAssetManager;
class EngineIntegratorInterface;
class ICloudAssetManager;
class IStepsCloudClient;
class IZqDeviceLib;
class StepsUpdateEngine;

// The bridge's steps update engine over the real one. Its cloud client is the real cloud asset
// manager's when the bridge's cloud client is the adapter over one (else it has none); it keeps
// that manager alive until the engine has gone, whatever order the bridge drops them in.
class StepsUpdateEngineAdapter : public IStepsUpdateEngine {
public:
    StepsUpdateEngineAdapter(EngineIntegratorInterface* integrator, ICloudAssetManager* cloud,
                             IZqDeviceLib* deviceLib, const ZqString& resourceFolder);
    ~StepsUpdateEngineAdapter() override;

    StepsUpdateEngine& engine() { return *engine_; }

    void addDeviceLibDevices() override;
    int32_t refreshUpdateAvailability() override;
    void handleDeviceLibNotification(uint32_t deviceID, const ZqString& name,
                                     const ZqVariant& payload) override;
    int32_t setBoolValue(const ZqString& group, const ZqString& key, bool value) override;
    int32_t setFloatValue(const ZqString& group, const ZqString& key, float value) override;
    int32_t setIntegerValue(const ZqString& group, const ZqString& key, int32_t value) override;
    int32_t setStringValue(const ZqString& group, const ZqString& key,
                           const ZqString& value) override;
    int32_t doOfflineFirmwareUpdate(const ZqString& imagePath,
                                    const ZqString& stepsPath) override;
    int32_t setDeviceEntity(int64_t index, uint32_t currentProductID, uint32_t newProductID,
                            const ZqString& friendlyName) override;
    bool getBoolValue(const ZqString& group, const ZqString& key, int32_t& status) override;
    int32_t getIntegerValue(const ZqString& group, const ZqString& key,
                            int32_t& status) override;
    float getFloatValue(const ZqString& group, const ZqString& key, int32_t& status) override;
    ZqString getStringValue(const ZqString& group, const ZqString& key,
                            int32_t& status) override;
    std::vector<ZqString> getStringArrayValue(const ZqString& group, const ZqString& key,
                                              int32_t& status) override;
    std::vector<int32_t> getIntArrayValue(const ZqString& group, const ZqString& key,
                                          int32_t& status) override;

private:
    // Dropped in reverse: the engine, then its cloud client, then the manager.
    std::shared_ptr<CloudAssetManager> manager_;
    std::unique_ptr<IStepsCloudClient> cloudClient_;
    std::unique_ptr<StepsUpdateEngine> engine_;
};
