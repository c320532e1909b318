/*
 * Puts a real steps update engine behind the bridge's interface: the constructor settles once
 * whether that engine gets a cloud client, then builds the engine, and the other methods hand
 * their arguments straight to it on the calling thread. Statuses and values come back as the
 * engine gave them, except for the availability refresh, whose answer is fixed. The adapter adds
 * no locking, caching or checks of its own, so the engine's rules on threads and arguments apply
 * to its callers too.
 */
#include "StepsUpdateEngineAdapter.h"

#include "CloudAssetManagerAdapter.h"
#include "StepsCloudClient.h"
#include "StepsUpdateEngine.h"

StepsUpdateEngineAdapter::StepsUpdateEngineAdapter(EngineIntegratorInterface* integrator,
                                                   ICloudAssetManager* cloud,
                                                   IZqDeviceLib* deviceLib,
                                                   const ZqString& resourceFolder) {
    // The cast gives null both for a null cloud and for any other implementation of the interface,
    // such as a test fake. In both cases the manager and the cloud client stay empty.
    if (auto* adapter = dynamic_cast<CloudAssetManagerAdapter*>(cloud)) {
        // The manager has to be stored first, because the client on the next line is built from a
        // reference to the object this member holds.
        manager_ = adapter->manager();
        cloudClient_ = std::make_unique<StepsCloudClient>(*manager_);
    }
    // Built last, since it takes a plain pointer to the client. Ownership stays with the member,
    // and the pointer is null when the cast above failed.
    engine_ = std::make_unique<StepsUpdateEngine>(integrator, cloudClient_.get(), deviceLib,
                                                  resourceFolder);
}

// Defaulted here and not in the header, where the engine is only forward declared: the unique_ptr
// members need complete types to delete what they own.
StepsUpdateEngineAdapter::~StepsUpdateEngineAdapter() = default;

void StepsUpdateEngineAdapter::addDeviceLibDevices() { engine_->addDeviceLibDevices(); }

int32_t StepsUpdateEngineAdapter::refreshUpdateAvailability() {
    engine_->refreshUpdateAvailability();
    // A fixed 0 says only that the call returned, not whether an update was found.
    return 0;
}

// The name and payload are passed on by reference without a copy, so they need to stay valid until
// the engine's handler returns.
void StepsUpdateEngineAdapter::handleDeviceLibNotification(uint32_t deviceID,
                                                           const ZqString& name,
                                                           const ZqVariant& payload) {
    engine_->handleDeviceLibNotification(deviceID, name, payload);
}

int32_t StepsUpdateEngineAdapter::setBoolValue(const ZqString& group, const ZqString& key,
                                               bool value) {
    return engine_->setBoolValue(group, key, value);
}

int32_t StepsUpdateEngineAdapter::setFloatValue(const ZqString& group, const ZqString& key,
                                                float value) {
    return engine_->setFloatValue(group, key, value);
}

int32_t StepsUpdateEngineAdapter::setIntegerValue(const ZqString& group, const ZqString& key,
                                                  int32_t value) {
    return engine_->setIntegerValue(group, key, value);
}

int32_t StepsUpdateEngineAdapter::setStringValue(const ZqString& group, const ZqString& key,
                                                 const ZqString& value) {
    return engine_->setStringValue(group, key, value);
}

int32_t StepsUpdateEngineAdapter::doOfflineFirmwareUpdate(const ZqString& imagePath,
                                                          const ZqString& stepsPath) {
    return engine_->doOfflineFirmwareUpdate(imagePath, stepsPath);
}

int32_t StepsUpdateEngineAdapter::setDeviceEntity(int64_t index, uint32_t currentProductID,
                                                  uint32_t newProductID,
                                                  const ZqString& friendlyName) {
    return engine_->setDeviceEntity(index, currentProductID, newProductID, friendlyName);
}

// The engine gets the caller's own status variable by reference. The adapter neither presets nor
// reads it, here and in the getters below.
bool StepsUpdateEngineAdapter::getBoolValue(const ZqString& group, const ZqString& key,
                                            int32_t& status) {
    return engine_->getBoolValue(group, key, status);
}

int32_t StepsUpdateEngineAdapter::getIntegerValue(const ZqString& group, const ZqString& key,
                                                  int32_t& status) {
    return engine_->getIntegerValue(group, key, status);
}

float StepsUpdateEngineAdapter::getFloatValue(const ZqString& group, const ZqString& key,
                                              int32_t& status) {
    return engine_->getFloatValue(group, key, status);
}

ZqString StepsUpdateEngineAdapter::getStringValue(const ZqString& group, const ZqString& key,
                                                  int32_t& status) {
    return engine_->getStringValue(group, key, status);
}

std::vector<ZqString> StepsUpdateEngineAdapter::getStringArrayValue(const ZqString& group,
                                                                    const ZqString& key,
                                                                    int32_t& status) {
    return engine_->getStringArrayValue(group, key, status);
}

std::vector<int32_t> StepsUpdateEngineAdapter::getIntArrayValue(const ZqString& group,
                                                                const ZqString& key,
                                                                int32_t& status) {
    return engine_->getIntArrayValue(group, key, status);
}
