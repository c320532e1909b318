#include "EditBufferContext.h"

#include "DeviceSpecificEditorLibUtils.h"
#include "EditorFirmwareService.h"
#include "LibrarianFirmwareService.h"
#include "ZqBuffer.h"
#include "ZqEditorNotifications.h"
#include "ZqEngineReach.h"
#include "ZqFile.h"
#include "ZqThreadPool.h"
#include "ZqTime.h"
#include "ZqZeDorNotificationCenter.h"

namespace {

constexpr int32_t kRefused = -4;
constexpr int32_t kMetaGroup = 2;

}  // namespace

EditBufferContext::EditBufferContext(uint32_t deviceId, uint32_t deviceVersion,
                                     const ZqString& presetPath)
    : preset_(deviceId, deviceVersion), queue_(this) {
    ZqFile file(presetPath);
    ZqBuffer text(kZqBufferGrowDoubling, 256);
    int32_t result = file.readAll(text);
    if (result >= 0) {
        result =
            preset_.importFromText(reinterpret_cast<const char*>(text.data()), text.length(), 1, 0);
    }
    lastResult_.store(result);
    DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
    dirtyStateCheckArmed_.store(utilities != nullptr && !utilities->usesObjectTransfer());
    deviceContext_.deviceId = deviceId;
    deviceContext_.deviceVersion = deviceVersion;
    deviceContext_.symbols = nullptr;
}

EditBufferContext::~EditBufferContext() {
    queue_.stop(kZqWaitForever);
    requestLoopStop(throttleLoop_, throttleWake_);
    clearThrottledParams();
    requestLoopStop(pollLoop_, pollWake_);
    requestLoopStop(pendingLoop_, pendingWake_);
    joinStoppedLoops();
}

void EditBufferContext::devicePresetChanged(int32_t, bool) {}

void EditBufferContext::assetChanged(const char*, const char*) {}

void EditBufferContext::paramChanged(const char*, const char*, const ZqVariant*) {}

void EditBufferContext::globalParamChanged(uint32_t, const ZqVariant*) {}

void EditBufferContext::systemSettingChanged(uint32_t, const ZqVariant*) {}

void EditBufferContext::dispatchQueued(uint32_t, ZqVariant*) {}

void EditBufferContext::dispatchCompletedWhileStopping(uint32_t, ZqVariant*) {}

void EditBufferContext::dispatchCompleted(uint32_t, ZqVariant*, ZqVariant*) {}

EditorLibrarianPreset* EditBufferContext::lockPreset() {
    presetLock_.lock();
    return &preset_;
}

void EditBufferContext::unlockPreset() {
    presetLock_.unlock();
}

bool EditBufferContext::getDirtyState() {
    presetLock_.lock();
    const bool dirty = preset_.isModified();
    presetLock_.unlock();
    return dirty;
}

void EditBufferContext::setDirtyState(bool dirty) {
    presetLock_.lock();
    preset_.setModified(dirty);
    presetLock_.unlock();
}

int32_t EditBufferContext::setPresetProperty(const char* name, const ZqVariant* value,
                                             bool sendToDevice) {
    const ZqVariant none;
    const ZqVariant& stored = value != nullptr ? *value : none;
    presetLock_.lock();
    const int32_t result =
        preset_.setParamValue(ZqVariant(int32_t{kMetaGroup}), ZqVariant(name), stored) != 0
            ? 0
            : kRefused;
    presetLock_.unlock();
    if (result == 0) {
        if (sendToDevice) {
            if (DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities()) {
                const DeviceIdentity identity = deviceIdentity();
                const uint64_t device =
                    uint64_t{identity.deviceId} | (uint64_t{identity.deviceVersion} << 32);
                serviceLock_.lock();
                const void* symbols = deviceContext_.symbols;
                serviceLock_.unlock();
                utilities->uploadPresetProperty(name, stored, device, symbols);
            }
        }
        ZqVariant payload(kVarDictionary);
        payload["groupID"] = ZqVariant(int32_t{kMetaGroup});
        payload["tagID"] = ZqVariant(name);
        payload["value"] = stored;
        post(kEditBuffer_PropChanged, payload);
    }
    lastResult_.store(result);
    return result;
}

void EditBufferContext::postParamChanged(const ZqVariant* payload) {
    queue_.post(&EditBufferContext::notifyParamChanged, payload, 0, this);
}

bool EditBufferContext::servicesReady() {
    serviceLock_.lock();
    const bool ready = editorService_ != nullptr && librarianService_ != nullptr &&
                       editorService_->isReady() && librarianService_->isReady();
    serviceLock_.unlock();
    return ready;
}

void EditBufferContext::attachServices(EditorFirmwareService* editor,
                                       LibrarianFirmwareService* librarian, uint32_t) {
    if (editor == nullptr || librarian == nullptr) {
        return;
    }
    tunerState_.store(0);
    serviceLock_.lock();
    editorService_ = editor;
    librarianService_ = librarian;
    editor->setDelegate(this);
    deviceContext_.deviceId = editor->serviceDeviceId();
    deviceContext_.deviceVersion = editor->serviceFirmwareVersion();
    FirmwareServiceInterfaceBase* control = editor->controlInterface();
    deviceContext_.symbols = control != nullptr ? control->chosenSymbolTable() : nullptr;
    presetLock_.lock();
    preset_.setDevice(deviceContext_.deviceId, deviceContext_.deviceVersion, false);
    presetLock_.unlock();
    serviceLock_.unlock();
}

void EditBufferContext::detachServices() {
    serviceLock_.lock();
    if (editorService_ != nullptr && editorService_->delegate() == this) {
        editorService_->setDelegate(nullptr);
    }
    deviceContext_.symbols = nullptr;
    editorService_ = nullptr;
    librarianService_ = nullptr;
    serviceLock_.unlock();
    // Values are stored only while the throttle loop runs; they were meant for this device.
    if (requestLoopStop(throttleLoop_, throttleWake_)) {
        clearThrottledParams();
    }
    requestLoopStop(pollLoop_, pollWake_);
    requestLoopStop(pendingLoop_, pendingWake_);
}

void EditBufferContext::joinStoppedLoops() {
    stoppedLoopsLock_.lock();
    std::vector<uint32_t> threads;
    threads.swap(stoppedLoops_);
    stoppedLoopsLock_.unlock();
    for (const uint32_t id : threads) {
        ZqThreadPool::instance()->waitForThread(id, kZqWaitForever);
    }
}

void EditBufferContext::adoptPreset(const EditorLibrarianPreset* preset) {
    if (preset == nullptr || preset == &preset_) {
        return;
    }
    presetLock_.lock();
    preset_ = *preset;
    presetLock_.unlock();
}

bool EditBufferContext::isThrottledParamPending(const std::string& groupId,
                                                const std::string& paramId) {
    throttleLock_.lock();
    const auto group = throttledParams_.find(groupId);
    const bool pending = group != throttledParams_.end() && group->second.count(paramId) != 0;
    throttleLock_.unlock();
    return pending;
}

void EditBufferContext::clearThrottledParams() {
    throttleLock_.lock();
    throttledParams_.clear();
    throttleLock_.unlock();
}

EditBufferContext::DeviceIdentity EditBufferContext::deviceIdentity() {
    serviceLock_.lock();
    const DeviceIdentity identity{deviceContext_.deviceId, deviceContext_.deviceVersion};
    serviceLock_.unlock();
    return identity;
}

EditorFirmwareService* EditBufferContext::editorService() {
    serviceLock_.lock();
    EditorFirmwareService* service = editorService_;
    serviceLock_.unlock();
    return service;
}

LibrarianFirmwareService* EditBufferContext::librarianService() {
    serviceLock_.lock();
    LibrarianFirmwareService* service = librarianService_;
    serviceLock_.unlock();
    return service;
}

int32_t EditBufferContext::notifyParamChanged(uint32_t, ZqVariant* payload, ZqVariant*) {
    post(kEditBuffer_ParamChanged, *payload);
    return 0;
}

int32_t EditBufferContext::notifyPresetSavedToDevice(uint32_t, ZqVariant* payload, ZqVariant*) {
    post(kEditBuffer_PresetSavedToDevice, *payload);
    return 0;
}

int32_t EditBufferContext::notifyDevicePresetChanged(uint32_t, ZqVariant* payload, ZqVariant*) {
    post(kEditBuffer_DevicePresetChanged, *payload);
    return 0;
}

void EditBufferContext::post(const char* name, const ZqVariant& payload) {
    if (ZqZeDorNotificationCenter* center = ZqEngineReach::center()) {
        center->post(name, this, payload);
    }
}

bool EditBufferContext::requestLoopStop(Loop& loop, ZqEvent& wake) {
    const uint32_t id = loop.threadId.exchange(0);
    loop.running.store(false);
    if (id == 0) {
        return false;
    }
    wake.set();
    ZqThreadPool::instance()->requestStop(id);
    stoppedLoopsLock_.lock();
    stoppedLoops_.push_back(id);
    stoppedLoopsLock_.unlock();
    return true;
}
