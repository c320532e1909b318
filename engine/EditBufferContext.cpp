/*
 * Holds one working preset in memory, keeps it in step with an attached device and announces
 * changes to observers. An edit goes into the preset under presetLock_, then to the device, either
 * directly or through a throttled store that a worker loop empties one entry at a time. Whole
 * presets move through syncWithDevice. serviceLock_ guards the attached services and is taken
 * before presetLock_ where both are held. attachServices starts the loops, detachServices or the
 * destructor asks them to stop, and their threads are joined afterwards. Notifications pass
 * through post, which can hold them back until the engine's lock is released.
 */
#include "EditBufferContext.h"

#include <cstring>
#include <iterator>

#include "DeviceSpecificEditorLibUtils.h"
#include "EditorFirmwareService.h"
#include "EditorLibrarian.h"
#include "FileEnvelope.h"
#include "LibrarianFirmwareService.h"
#include "ZqBuffer.h"
#include "ZqEditorNotifications.h"
#include "ZqEngineResult.h"
#include "ZqEngineReach.h"
#include "ZqFile.h"
#include "ZqThreadPool.h"
#include "ZqTime.h"
#include "ZqZeDorModelDefs.h"
#include "ZqZeDorNotificationCenter.h"
#include "ZqZeDorRegistrations.h"

namespace {

constexpr int32_t kRefused = -4;
constexpr int32_t kMetaGroup = 2;
constexpr int32_t kTagGroup = 1;
constexpr const char* kToneIdKey = "tnid";
// The device's current preset on the librarian channel.
constexpr uint32_t kCurrentObject = 0xFFFFFFFF;
constexpr uint32_t kTransferBlock = 256;

// A tone identity counts as absent when it is null or a string variant without text.
bool isAbsent(const ZqVariant& value) {
    return value.isNull() || (value.type() == kVarString && value.string() == nullptr);
}
constexpr const char* kGlobalGroup = "global";
constexpr const char* kGlobalModel = "@global_params";
constexpr const char* kAssetParam = "@asset";

}  // namespace

EditBufferContext::PresetFile EditBufferContext::readPresetFile(const ZqString& presetPath) {
    PresetFile file{ZqBuffer(kZqBufferGrowDoubling, 256), 0};
    file.result = ZqFile::readFile(presetPath, kEnvelopeMaxDecompressedSize, file.text);
    return file;
}

EditBufferContext::EditBufferContext(uint32_t deviceId, uint32_t deviceVersion,
                                     const ZqString& presetPath)
    : EditBufferContext(deviceId, deviceVersion, readPresetFile(presetPath)) {}

EditBufferContext::EditBufferContext(uint32_t deviceId, uint32_t deviceVersion,
                                     const PresetFile& presetFile)
    : preset_(deviceId, deviceVersion), queue_(this) {
    const ZqBuffer& text = presetFile.text;
    // A file that could not be read skips the import, so its negative code ends up in lastResult_
    // and the preset stays as constructed for this device.
    int32_t result = presetFile.result;
    if (result >= 0) {
        result =
            preset_.importFromText(reinterpret_cast<const char*>(text.data()), text.length(), 1, 0);
    }
    lastResult_.store(result);
    DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
    // Set under the same condition that makes startLoops run the dirty-state poll loop;
    // checkForceDirtyState returns at once without it.
    dirtyStateCheckArmed_.store(utilities != nullptr && !utilities->usesObjectTransfer());
    deviceContext_.deviceId = deviceId;
    deviceContext_.deviceVersion = deviceVersion;
    deviceContext_.symbols = nullptr;
}

EditBufferContext::~EditBufferContext() {
    // The queue stops first, so that no queued notification runs on an object being torn down. The
    // loops are all asked to stop before any is joined, which lets them wind down side by side.
    // The join has to come last but before the members go, because the loops use the locks, events
    // and services until they return.
    queue_.stop(kZqWaitForever);
    requestLoopStop(throttleLoop_, throttleWake_);
    clearThrottledParams();
    requestLoopStop(pollLoop_, pollWake_);
    requestLoopStop(pendingLoop_, pendingWake_);
    joinStoppedLoops();
}

// The three dispatch hooks are empty because the work queued here, notifyParamChanged, posts its
// own notification when its turn comes.
void EditBufferContext::dispatchQueued(uint32_t, ZqVariant*) {}

void EditBufferContext::dispatchCompletedWhileStopping(uint32_t, ZqVariant*) {}

void EditBufferContext::dispatchCompleted(uint32_t, ZqVariant*, ZqVariant*) {}

// Returns with presetLock_ held. The caller must call unlockPreset on every path and must not use
// the pointer after that, since another thread may then replace the preset's contents.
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
    // A null pointer stands for a null variant, so the preset, the upload and the notification
    // below all see the same value.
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
                // The id fills the low 32 bits and the version the high 32: id 5 with version 2
                // gives 0x0000000200000005. Both come from one deviceIdentity call, so they belong
                // to the same attachment.
                const uint64_t device =
                    uint64_t{identity.deviceId} | (uint64_t{identity.deviceVersion} << 32);
                serviceLock_.lock();
                const void* symbols = deviceContext_.symbols;
                serviceLock_.unlock();
                utilities->uploadPresetProperty(name, stored, device, symbols);
            }
        }
        postPropChanged(kMetaGroup, name, stored);
    }
    lastResult_.store(result);
    return result;
}

// Tags and properties share this notification and are told apart by groupID, 1 for a tag and 2 for
// a property. It goes out after presetLock_ is released, so an observer may read the preset back.
void EditBufferContext::postPropChanged(int32_t group, const char* key, const ZqVariant& value) {
    ZqVariant payload(kVarDictionary);
    payload["groupID"] = ZqVariant(group);
    payload["tagID"] = ZqVariant(key);
    payload["value"] = value;
    post(kEditBuffer_PropChanged, payload);
}

ZqVariant EditBufferContext::getPresetProperty(const char* key) {
    presetLock_.lock();
    const ZqVariant value = preset_.getInfoParam(ZqVariant(int32_t{kMetaGroup}), ZqVariant(key));
    presetLock_.unlock();
    return value;
}

ZqVariant EditBufferContext::getPresetTag(const char* tagId) {
    presetLock_.lock();
    const ZqVariant value = preset_.getInfoParam(ZqVariant(int32_t{kTagGroup}), ZqVariant(tagId));
    presetLock_.unlock();
    return value;
}

int32_t EditBufferContext::setPresetTag(const char* tagId, const ZqVariant& value) {
    presetLock_.lock();
    const int32_t result =
        preset_.setParamValue(ZqVariant(int32_t{kTagGroup}), ZqVariant(tagId), value) != 0
            ? 0
            : kRefused;
    presetLock_.unlock();
    if (result == 0) {
        postPropChanged(kTagGroup, tagId, value);
    }
    lastResult_.store(result);
    return result;
}

// ---- Preset text, device slots and synchronisation ----

int32_t EditBufferContext::savePresetText(bool clearModified, ZqBuffer& out) {
    presetLock_.lock();
    const int32_t result = preset_.saveToText(out, nullptr);
    // Cleared only once the text exists, and under the same lock. An edit from another thread
    // therefore falls either into the saved text or after the clearing, where it marks the preset
    // modified again.
    if (result >= 0 && clearModified) {
        preset_.setModified(false);
    }
    presetLock_.unlock();
    lastResult_.store(result);
    return result;
}

// The text is imported into a separate preset, which replaces preset_ only after the import, any
// conversion and the device data check have succeeded; a failure before that leaves the edit
// buffer as it was. The two contents notifications always come as a pair, the second with the
// result, so an observer that suspends itself on the first can rely on the second.
int32_t EditBufferContext::loadPresetText(const ZqBuffer& text, EditBufferLock* engineLock, RefusedModel* refused) {
    ZqVariant payload(kVarDictionary);
    payload["onDevice"] = ZqVariant(false);
    post(kEditBuffer_PresetContentsWillChange, payload);

    presetLock_.lock();
    EditorLibrarianPreset loaded(preset_.getDeviceId(), preset_.getDeviceVersion());
    presetLock_.unlock();
    int32_t result =
        loaded.importFromText(reinterpret_cast<const char*>(text.data()), text.length(), 1, 0);
    if (refused != nullptr) {
        loaded.unknownModelOfLastImport(refused->group, refused->model);
    }
    bool push = false;
    if (result >= 0) {
        DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
        // serviceLock first: the comparison reads the device context.
        serviceLock_.lock();
        presetLock_.lock();
        const ZqVariant meta(int32_t{kMetaGroup});
        const ZqVariant toneKey(kToneIdKey);
        const ZqVariant loadedTone = loaded.getInfoParam(meta, toneKey);
        const ZqVariant currentTone = preset_.getInfoParam(meta, toneKey);
        // Acts only when exactly one of the two has an identity, and then the edit buffer's state
        // wins in both directions: a loaded identity is removed if the buffer has none, and a
        // missing one is filled in. When both have one, the loaded identity stays.
        if (isAbsent(loadedTone) != isAbsent(currentTone)) {
            // The tone identity stays with the edit buffer; the import's clean state stays too.
            const bool modified = loaded.isModified();
            loaded.setParamValue(meta, toneKey, currentTone);
            loaded.setModified(modified);
        }
        bool converted = false;
        if (utilities != nullptr &&
            utilities->presetNeedsConversion(loaded.getDeviceId(), loaded.getDeviceVersion())) {
            // The new device id and version are stamped on only after the conversion succeeded. A
            // failed one leaves a negative result, which skips the checks and the replacement
            // below.
            result = utilities->convertPreset(&loaded);
            if (result >= 0) {
                loaded.setDevice(utilities->getDeviceId(), utilities->getDeviceVersion(), false);
                converted = true;
            }
        }
        if (result >= 0 && editorService_ != nullptr && deviceContext_.symbols != nullptr) {
            // A preset the vezurozer could not take (another family's, or one that lacks a value
            // the device data needs) is refused before the edit buffer takes it: the push that
            // follows would fail with the editor already showing it.
            ZqBuffer data(kZqBufferGrowDoubling, kTransferBlock);
            result = loaded.toDeviceData(&deviceContext_, &data, nullptr);
        }
        if (result >= 0) {
            // Only an attached device can need the preset: offline the load ends here.
            if (editorService_ == nullptr) {
                push = false;
            } else if (converted || utilities == nullptr || utilities->usesObjectTransfer()) {
                // This comparison has to run before preset_ is overwritten below; afterwards it
                // would compare the loaded preset with itself and never ask for a push.
                push = !loaded.isSameDeviceData(&deviceContext_, preset_);
            } else {
                push = servicesReady();
            }
            preset_ = loaded;
        }
        // Both locks go before the push. releaseWhile takes the engine's lock again when the work
        // is done, and that lock has to come before serviceLock_; holding the service lock here
        // would turn the order round and could deadlock.
        presetLock_.unlock();
        serviceLock_.unlock();
        if (result >= 0 && push) {
            // The push may wait as long as a reply's time-out for a device that does not answer:
            // the engine's lock, which every knob read takes, is let go meanwhile. The service
            // lock, which the push holds, keeps every send to the device behind it.
            if (engineLock != nullptr) {
                engineLock->releaseWhile([&] { result = syncWithDevice(0); });
            } else {
                result = syncWithDevice(0);
            }
        }
    }
    // The payload of the first notification is reused, so the second carries the same keys plus
    // the result.
    payload["result"] = ZqVariant(result);
    post(kEditBuffer_PresetContentsDidChange, payload);
    lastResult_.store(result);
    return result;
}

int32_t EditBufferContext::loadDevicePreset(uint32_t index) {
    if (!lockReadyServices()) {
        return kServicesNotReady;
    }
    ZqVariant payload(kVarDictionary);
    payload["onDevice"] = ZqVariant(false);
    payload["presetIndex"] = ZqVariant(index);
    post(kEditBuffer_PresetContentsWillChange, payload);

    // Parameter traffic under way is let finish first, so that a change meant for the old preset
    // does not reach the device after the new one is selected.
    editorService_->waitUntilIdle();
    int32_t result = librarianService_->selectPreset(index);
    // syncWithDevice takes the lock and checks the services for itself. If they are detached in
    // between, it returns kServicesNotReady, and that becomes the result of the load.
    serviceLock_.unlock();
    if (result >= 0) {
        result = syncWithDevice(1);
    }
    payload["result"] = ZqVariant(result);
    post(kEditBuffer_PresetContentsDidChange, payload);
    lastResult_.store(result);
    return result;
}

int32_t EditBufferContext::saveToDeviceSlot(bool clearModified, uint32_t index) {
    serviceLock_.lock();
    if (!servicesReady()) {
        serviceLock_.unlock();
        lastResult_.store(kServicesNotReady);
        return kServicesNotReady;
    }
    ZqBuffer data(kZqBufferGrowDoubling, kTransferBlock);
    // The preset is locked only while it is turned into bytes. The transfer then works on that
    // copy, so edits and reads of the preset are not held up by the device.
    presetLock_.lock();
    int32_t result = preset_.toDeviceData(&deviceContext_, &data, nullptr);
    presetLock_.unlock();
    if (result >= 0) {
        result = librarianService_->writeObject(data, index);
    }
    serviceLock_.unlock();
    if (result >= 0) {
        if (clearModified) {
            setDirtyState(false);
        }
        ZqVariant payload(kVarDictionary);
        payload["onDevice"] = ZqVariant(false);
        payload["presetIndex"] = ZqVariant(index);
        // Posted to the center directly and without a sender, so unlike what goes through post it
        // is not held back by HeldNotifications and goes out at once.
        if (ZqZeDorNotificationCenter* center = ZqEngineReach::center()) {
            center->post(kEditBuffer_PresetSavedToDevice, nullptr, payload);
        }
    }
    lastResult_.store(result);
    return result;
}

int32_t EditBufferContext::syncWithDevice(uint32_t direction) {
    // Direction 0 pushes the preset to the device, any other value pulls the device's. Every path
    // after lockReadyServices must release serviceLock_ once, including the two early returns for
    // devices without object transfer.
    DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
    if (utilities == nullptr || !lockReadyServices()) {
        return kServicesNotReady;
    }
    int32_t result = 0;
    if (direction == 0) {
        if (!utilities->usesObjectTransfer()) {
            serviceLock_.unlock();
            presetLock_.lock();
            result = utilities->writeEditBuffer(&preset_);
            presetLock_.unlock();
            lastResult_.store(result);
            return result;
        }
        // The bytes are prepared once, before the attempts, so each retry sends the same preset
        // even if an edit arrives meanwhile.
        ZqBuffer data(kZqBufferGrowDoubling, kTransferBlock);
        presetLock_.lock();
        result = preset_.toDeviceData(&deviceContext_, &data, nullptr);
        presetLock_.unlock();
        if (result >= 0) {
            editorService_->waitUntilIdle();
            for (int attempt = 0; attempt < kPushAttempts; ++attempt) {
                result = librarianService_->writeObject(data, kCurrentObject);
                // Only a refusal is tried again: after a time-out, or with a service that has
                // gone, every further attempt would wait as long with the engine's locks held.
                if (result != kZqChannelFailed || !librarianService_->isReady()) {
                    break;
                }
            }
        }
    } else {
        // The device's own modified flag is fetched before the preset and put on the copy
        // afterwards, so the pulled preset shows the device's state and not what the import leaves
        // behind. It stays false if the device gives no answer.
        bool modified = false;
        librarianService_->waitUntilIdle();
        editorService_->getDeviceDirtyState(&modified);
        editorService_->waitUntilIdle();
        if (!utilities->usesObjectTransfer()) {
            serviceLock_.unlock();
            presetLock_.lock();
            result = utilities->readEditBuffer(&preset_);
            if (result >= 0) {
                preset_.setModified(modified);
            }
            presetLock_.unlock();
            lastResult_.store(result);
            return result;
        }
        result = pullCurrentPreset(modified);
    }
    serviceLock_.unlock();
    lastResult_.store(result);
    return result;
}

int32_t EditBufferContext::pullCurrentPreset(bool modified) {
    DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
    ZqBuffer data(kZqBufferGrowDoubling, kTransferBlock);
    // The loop may run no pass at all, when the librarian service is not ready; this starting
    // value is then what the caller gets. The caller holds serviceLock_, which keeps both service
    // pointers valid throughout.
    int32_t result = kServicesNotReady;
    // A closed or failing service must not keep the pull, and serviceLock with it, for long.
    for (int attempt = 0; attempt < kPullReadAttempts && librarianService_->isReady(); ++attempt) {
        result = librarianService_->readObject(kCurrentObject, data);
        // As for the push: a time-out ends the pull at once, only a refusal is read again.
        if (result != kZqServiceFailed) {
            break;
        }
    }
    if (result < 0) {
        return result;
    }
    presetLock_.lock();
    // The data is decoded into a copy for the same device, without holding presetLock_. Data that
    // cannot be decoded therefore leaves the edit buffer untouched.
    EditorLibrarianPreset pulled(preset_.getDeviceId(), preset_.getDeviceVersion());
    presetLock_.unlock();
    result = pulled.fromDeviceData(&deviceContext_, data.data(), data.length(), nullptr, 1);
    if (result < 0) {
        return result;
    }
    presetLock_.lock();
    preset_ = pulled;
    preset_.setModified(modified);
    presetLock_.unlock();
    // The index is an extra: if the setting cannot be read, the pull still succeeds and
    // currentPresetIndex_ keeps its earlier value.
    ZqVariant index;
    if (utilities != nullptr &&
        editorService_->getSystemSetting(utilities->getPresetIndexValueId(), &index) >= 0) {
        currentPresetIndex_.store(index.toInt32());
    }
    return 0;
}

void EditBufferContext::setCurrentPresetUrl(const ZqString& url) {
    // The URL has a mutex of its own, so it can be read or set while another thread holds
    // serviceLock_ through a long transfer.
    std::lock_guard<std::mutex> guard(presetUrlLock_);
    currentPresetUrl_ = url;
}

ZqString EditBufferContext::currentPresetUrl() const {
    std::lock_guard<std::mutex> guard(presetUrlLock_);
    return currentPresetUrl_;
}

void EditBufferContext::postParamChanged(const ZqVariant* payload) {
    queue_.post(&EditBufferContext::notifyParamChanged, payload, 0, this);
}

bool EditBufferContext::servicesReady() {
    // Callers such as sendParamValueLocked and loadPresetText already hold this lock, so it must
    // be one that its owning thread can take again.
    serviceLock_.lock();
    const bool ready = editorService_ != nullptr && librarianService_ != nullptr &&
                       editorService_->isReady() && librarianService_->isReady();
    serviceLock_.unlock();
    return ready;
}

bool EditBufferContext::lockReadyServices() {
    // On true the lock stays held and the caller must release it; on false it is already released.
    // With no service attached lastResult_ is left alone, while services that are attached but not
    // ready store kServicesNotReady there, so working offline does not show up as an error.
    serviceLock_.lock();
    if (editorService_ == nullptr) {
        serviceLock_.unlock();
        return false;
    }
    if (!servicesReady()) {
        serviceLock_.unlock();
        lastResult_.store(kServicesNotReady);
        return false;
    }
    return true;
}

void EditBufferContext::attachServices(EditorFirmwareService* editor,
                                       LibrarianFirmwareService* librarian, uint32_t direction) {
    if (editor == nullptr || librarian == nullptr) {
        return;
    }
    tunerState_.store(0);
    serviceLock_.lock();
    editorService_ = editor;
    librarianService_ = librarian;
    editor->setDelegate(this);
    // The device's identity and symbol table go in under the same lock as the service pointers, so
    // a send never pairs one device's services with another's symbols.
    deviceContext_.deviceId = editor->serviceDeviceId();
    deviceContext_.deviceVersion = editor->serviceFirmwareVersion();
    FirmwareServiceInterfaceBase* control = editor->controlInterface();
    deviceContext_.symbols = control != nullptr ? control->chosenSymbolTable() : nullptr;
    presetLock_.lock();
    preset_.setDevice(deviceContext_.deviceId, deviceContext_.deviceVersion, false);
    presetLock_.unlock();
    serviceLock_.unlock();
    // Direction 0 pushes the edit buffer's preset to the device, any other pulls the device's.
    syncWithDevice(direction);
    // The loops start after the first transfer, so that throttled sends and polls do not mix with
    // it. They start whatever its outcome was.
    startLoops();
}

void EditBufferContext::detachServices() {
    serviceLock_.lock();
    // The delegate is cleared only if it is still this context; if another one has taken over the
    // service meanwhile, its delegate stays in place.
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

// Waits for the threads that requestLoopStop has noted. The list is swapped out first, so its lock
// is free during the wait and a further stop can add its id. Call it neither from a loop thread,
// which would wait for itself, nor with serviceLock_ or presetLock_ held, since a loop may need
// either to finish.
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
    // A null preset is ignored, and so is the context's own preset, as lockPreset hands it out,
    // which would only be copied onto itself.
    if (preset == nullptr || preset == &preset_) {
        return;
    }
    presetLock_.lock();
    preset_ = *preset;
    presetLock_.unlock();
}

bool EditBufferContext::isThrottledParamPending(const std::string& groupId,
                                                const std::string& paramId) {
    // An entry counts as pending until sendNextThrottledParam takes it out, which happens just
    // before the send; a value on its way to the device is no longer reported.
    throttleLock_.lock();
    const auto group = throttledParams_.find(groupId);
    const bool pending = group != throttledParams_.end() && group->second.count(paramId) != 0;
    throttleLock_.unlock();
    return pending;
}

void EditBufferContext::clearThrottledParams() {
    // The cursor is left as it is. If it names an entry that is now gone, the next
    // sendNextThrottledParam resets it and sends nothing in that pass.
    throttleLock_.lock();
    throttledParams_.clear();
    throttleLock_.unlock();
}

EditBufferContext::DeviceIdentity EditBufferContext::deviceIdentity() {
    // Both numbers are copied under one lock, so an attachment running at the same time cannot
    // yield the id of one device with the version of another.
    serviceLock_.lock();
    const DeviceIdentity identity{deviceContext_.deviceId, deviceContext_.deviceVersion};
    serviceLock_.unlock();
    return identity;
}

EditorFirmwareService* EditBufferContext::editorService() {
    serviceLock_.lock();
    // The pointer is a snapshot, and a detach may follow as soon as the lock is released. Use it
    // to ask whether a service is attached; to call into the service, hold serviceLock_ and read
    // editorService_ there, as setAsset does.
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

namespace {

// One pointer per thread, so a holder delays only what its own thread posts; the worker loops and
// other threads are not affected.
thread_local EditBufferContext::HeldNotifications* tHeldNotifications = nullptr;

}  // namespace

// Holders form a stack through outer_, and the newest one collects. They must therefore end on the
// thread that made them and in reverse order, or the pointer would be set back to a holder that no
// longer exists.
EditBufferContext::HeldNotifications::HeldNotifications() : outer_(tHeldNotifications) {
    tHeldNotifications = this;
}

EditBufferContext::HeldNotifications::~HeldNotifications() {
    deliver();
}

void EditBufferContext::HeldNotifications::stopHolding() {
    // The flag lets take, deliver and the destructor all come through here while the stack is
    // popped only once; a second pop could remove a holder created since.
    if (holding_) {
        holding_ = false;
        tHeldNotifications = outer_;
    }
}

std::vector<EditBufferContext::HeldNotifications::Held> EditBufferContext::HeldNotifications::take() {
    // Holding stops before the list is taken, so whatever is posted from here on goes out or to
    // the outer holder and is not added to a list nobody reads. After an explicit take, the
    // destructor finds an empty list and delivers nothing.
    stopHolding();
    std::vector<Held> held;
    held.swap(held_);
    return held;
}

void EditBufferContext::HeldNotifications::deliver() {
    std::vector<Held> held = take();
    deliver(held);
}

void EditBufferContext::HeldNotifications::deliver(std::vector<Held>& held) {
    // Observers may post again: those go straight out (or to an outer holder).
    for (const Held& notification : held) {
        // The sender is a plain pointer, so the context that posted must still exist when its held
        // notifications are delivered.
        notification.sender->post(notification.name.c_str(), notification.payload);
    }
}

void EditBufferLock::lock() {
    // The lock may be nested on one thread; depth_ is changed only while the mutex is held. The
    // outermost level alone creates a holder, and it is built in place because its constructor
    // registers its own address.
    mutex_.lock();
    if (depth_++ == 0) {
        held_.emplace();
    }
}

void EditBufferLock::unlock() {
    if (--depth_ != 0) {
        mutex_.unlock();
        return;
    }
    // The outermost unlock takes the list and destroys the holder while it still owns the mutex,
    // since the next owner creates its own in the same slot. Delivery comes after the mutex is
    // free, so an observer may call back into the engine or wait for another thread that does.
    std::vector<EditBufferContext::HeldNotifications::Held> held = held_->take();
    held_.reset();
    mutex_.unlock();
    EditBufferContext::HeldNotifications::deliver(held);
}

void EditBufferLock::releaseWhile(const std::function<void()>& work) {
    // Must be called with the lock held, as depth_ is read without further protection. Below the
    // outermost level one unlock would not free the mutex, so the work simply runs with the lock
    // kept.
    if (depth_ != 1) {
        work();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(releasedLock_);
        ++released_;
    }
    // This also delivers what has been held so far, so in loadPresetText observers learn that the
    // contents will change before the push begins and not after it.
    unlock();
    work();
    // The lock is taken back before released_ goes down. Whoever waits for released work is thus
    // let go only when the worker is inside the lock again and needs no further wait to finish.
    lock();
    {
        std::lock_guard<std::mutex> guard(releasedLock_);
        --released_;
    }
    releasedDone_.notify_all();
}

void EditBufferLock::waitForReleasedWork() {
    // Do not call this with the lock held: the work has to take it again before the count drops,
    // so both sides would wait for each other.
    std::unique_lock<std::mutex> guard(releasedLock_);
    releasedDone_.wait(guard, [this] { return released_ == 0; });
}

void EditBufferContext::post(const char* name, const ZqVariant& payload) {
    // The holder keeps the notification with this context as sender, and delivery sends it through
    // post again, where it reaches the center or the next holder out.
    if (tHeldNotifications != nullptr) {
        tHeldNotifications->held_.push_back({name, this, payload});
        return;
    }
    if (ZqZeDorNotificationCenter* center = ZqEngineReach::center()) {
        center->post(name, this, payload);
    }
}

bool EditBufferContext::requestLoopStop(Loop& loop, ZqEvent& wake) {
    uint32_t id = 0;
    {
        std::lock_guard<std::mutex> guard(loopControlLock_);
        // The exchange hands the id to one caller only, so two stops at once, say from a detach
        // and the destructor, neither signal nor note the same thread twice. Clearing running
        // makes applyParamValue send directly from now on.
        id = loop.threadId.exchange(0);
        loop.running.store(false);
    }
    if (id == 0) {
        return false;
    }
    // The stop request goes before the wake: a loop woken first could reset the event, find no
    // stop yet and go back to a wait that nothing would end.
    ZqThreadPool::instance()->requestStop(id);
    wake.set();
    stoppedLoopsLock_.lock();
    stoppedLoops_.push_back(id);
    stoppedLoopsLock_.unlock();
    return true;
}

// ---- Worker loops ----

int32_t EditBufferContext::throttleThreadProc(void* context) {
    // The context is the object that startLoop passed to the pool; the same holds for the other
    // two thread procedures.
    if (context != nullptr) {
        static_cast<EditBufferContext*>(context)->throttleLoop();
    }
    return 0;
}

int32_t EditBufferContext::dirtyStatePollThreadProc(void* context) {
    if (context != nullptr) {
        static_cast<EditBufferContext*>(context)->dirtyStatePollLoop();
    }
    return 0;
}

int32_t EditBufferContext::pendingWorkThreadProc(void* context) {
    if (context != nullptr) {
        static_cast<EditBufferContext*>(context)->pendingWorkLoop();
    }
    return 0;
}

void EditBufferContext::startLoops() {
    DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
    if (utilities == nullptr) {
        return;
    }
    // An interval of zero means the device needs no such loop; without the throttle loop, values
    // are sent directly by the thread that sets them.
    if (utilities->assetThrottleIntervalMs() != 0) {
        startLoop(throttleLoop_, &EditBufferContext::throttleThreadProc);
    }
    if (!utilities->usesObjectTransfer()) {
        startLoop(pollLoop_, &EditBufferContext::dirtyStatePollThreadProc);
    }
    if (utilities->deviceTickIntervalMs() != 0) {
        startLoop(pendingLoop_, &EditBufferContext::pendingWorkThreadProc);
    }
}

void EditBufferContext::startLoop(Loop& loop, ZqThreadPool::ThreadProc entry) {
    // The flag and the id are in place before the thread runs, so a stop that follows at once
    // finds the thread and waits for it. A loop whose thread still runs is not started again.
    std::lock_guard<std::mutex> guard(loopControlLock_);
    if (loop.threadId.load() != 0) {
        return;
    }
    loop.running.store(true);
    uint32_t id = 0;
    if (!ZqThreadPool::instance()->startThread(entry, this, &id)) {
        loop.running.store(false);
        return;
    }
    loop.threadId.store(id);
}

bool EditBufferContext::loopStopRequested() {
    // Asks about the calling thread, so one check serves all three loops, but it only makes sense
    // on a pool thread.
    ZqThreadPool* pool = ZqThreadPool::instance();
    return pool->isStopRequested(pool->currentThreadId());
}

void EditBufferContext::throttleLoop() {
    // Each round waits out the interval, sleeps further while the store is empty, and then sends
    // one entry: at 50 ms, three queued values take at least 100 ms. The first-pass flag is a
    // member that nothing here resets, so a loop started again after a new attachment begins with
    // the wait.
    if (loopStopRequested()) {
        return;
    }
    for (;;) {
        if (throttleFirstPassDone_.load()) {
            DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
            const uint32_t interval =
                utilities != nullptr ? utilities->assetThrottleIntervalMs() : 0;
            // Without an interval only the stop sequence ends the wait. A write does not cut it
            // short (it wakes only the idle wait below), so two sends are an interval apart.
            throttleWake_.wait(interval != 0 ? interval : kZqWaitForever);
            throttleWake_.reset();
            if (loopStopRequested()) {
                break;
            }
            waitForThrottledWork();
        } else {
            throttleFirstPassDone_.store(true);
        }
        if (loopStopRequested()) {
            break;
        }
        sendNextThrottledParam();
        if (loopStopRequested()) {
            break;
        }
    }
}

void EditBufferContext::waitForThrottledWork() {
    // The emptiness check and the idle flag share one critical section. A write that comes after
    // it sees the flag and sets the event, which stays set until it is reset, so the wake is not
    // lost even if it arrives before the wait begins.
    throttleLock_.lock();
    if (!throttledParams_.empty()) {
        throttleLock_.unlock();
        return;
    }
    // Nothing to send: the loop sleeps until the next write or the stop sequence wakes it,
    // instead of waking every interval for an empty store.
    throttleIdle_ = true;
    throttleLock_.unlock();
    throttleWake_.wait(kZqWaitForever);
    throttleWake_.reset();
    throttleLock_.lock();
    // A write has already cleared the flag, but the stop sequence wakes the loop without doing so.
    throttleIdle_ = false;
    throttleLock_.unlock();
}

void EditBufferContext::dirtyStatePollLoop() {
    // The loop does nothing on its own: it sleeps until checkForceDirtyState or a stop sets the
    // event. The delay is read once, so a change to it takes effect only when the loop is started
    // again.
    DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
    const uint32_t delay = utilities != nullptr ? utilities->settingPollDelayMs() : 0;
    while (!loopStopRequested()) {
        pollWake_.wait(kZqWaitForever);
        if (loopStopRequested()) {
            return;
        }
        // The event is reset before the delay, so a request that arrives during the sleep or the
        // poll stays set and leads to another pass.
        pollWake_.reset();
        ZqSleep(delay);
        if (loopStopRequested()) {
            return;
        }
        pollDeviceDirtyState();
    }
}

void EditBufferContext::pollDeviceDirtyState() {
    DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
    // Polling is for devices whose dirty-state setting id is negative; for all others the function
    // returns without reading or posting anything.
    if (utilities == nullptr || utilities->getDirtyStateSettingId() >= 0) {
        return;
    }
    bool deviceFlag = false;
    serviceLock_.lock();
    // The local copy is used for calls only while the lock is held; after that it merely tells
    // whether a service was attached.
    EditorFirmwareService* editor = editorService_;
    if (editor != nullptr) {
        editor->getDeviceDirtyState(&deviceFlag);
    }
    serviceLock_.unlock();
    if (editor == nullptr) {
        return;
    }
    ZqVariant forced(kVarDictionary);
    forced["onDevice"] = ZqVariant(true);
    forced["setting"] = ZqVariant("SystemParamForceDirtyState");
    forced["value"] = ZqVariant(false);
    post(kDevice_SettingChanged, forced);
    // The engine is called after serviceLock_ has been released, in keeping with the order that
    // puts the engine's lock before it.
    if (EditorLibrarian* engine = EditorLibrarian::shared()) {
        engine->SetDirtyState(deviceFlag);
    }
    ZqVariant reported(kVarDictionary);
    reported["onDevice"] = ZqVariant(true);
    reported["setting"] = ZqVariant(utilities->getPolledSettingName());
    reported["value"] = ZqVariant(deviceFlag);
    post(kDevice_SettingChanged, reported);
    // Marks the flag as reported, which lets the next checkForceDirtyState ask the device again.
    deviceDirtyFlagSet_.store(true);
}

void EditBufferContext::pendingWorkLoop() {
    if (loopStopRequested()) {
        return;
    }
    for (;;) {
        // The first pass runs at once, later ones after the tick interval. As with the throttle
        // loop, the flag outlives the thread, so a restarted loop waits before its first tick.
        if (pendingFirstPassDone_.load()) {
            DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
            const uint32_t interval = utilities != nullptr ? utilities->deviceTickIntervalMs() : 0;
            pendingWake_.wait(interval != 0 ? interval : kZqWaitForever);
            pendingWake_.reset();
        } else {
            pendingFirstPassDone_.store(true);
        }
        if (loopStopRequested()) {
            break;
        }
        servicePendingWork();
        if (loopStopRequested()) {
            break;
        }
    }
}

void EditBufferContext::servicePendingWork() {
    DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
    if (utilities == nullptr || !utilities->sendsDeviceTick()) {
        return;
    }
    // Held across the call so that a detach cannot clear the service while its pending work runs.
    serviceLock_.lock();
    if (editorService_ != nullptr) {
        editorService_->runPendingWork();
    }
    serviceLock_.unlock();
}

// ---- Throttled parameter store ----

void EditBufferContext::queueThrottledParam(const ZqVariant& groupId, const ZqVariant& paramId,
                                            const ZqVariant& value) {
    const std::string group = ZqString(groupId, false).text();
    const std::string param = ZqString(paramId, false).text();
    throttleLock_.lock();
    // A newer value replaces one still waiting: a knob turned through 0.1, 0.2 and 0.3 within one
    // interval sends only 0.3.
    throttledParams_[group][param] = value;
    // Clearing the flag here means that only the first write of a burst sets the event. The event
    // is set after the lock is released, so the woken loop does not run straight into it.
    const bool wake = throttleIdle_;
    throttleIdle_ = false;
    throttleLock_.unlock();
    if (wake) {
        throttleWake_.set();
    }
}

void EditBufferContext::sendNextThrottledParam() {
    // The cursor walks the store in key order, one entry a call. With group A holding x and y and
    // B holding z, the first call sends A/x and points to A/y, the second sends A/y, drops A and
    // points to B, and the third sends B/z and clears the cursor. No group can thus keep the
    // others waiting by being written again and again.
    std::string groupId;
    std::string paramId;
    ZqVariant value;
    throttleLock_.lock();
    if (throttledParams_.empty()) {
        throttleLock_.unlock();
        return;
    }
    auto group = throttledParams_.begin();
    if (!throttleCursorGroup_.empty()) {
        group = throttledParams_.find(throttleCursorGroup_);
        // The entry the cursor named can be gone after clearThrottledParams. The cursor is then
        // reset and this call sends nothing; the next one starts at the front. The same applies to
        // a missing parameter below.
        if (group == throttledParams_.end()) {
            throttleCursorGroup_.clear();
            throttleCursorParam_.clear();
            throttleLock_.unlock();
            return;
        }
    }
    std::map<std::string, ZqVariant>& entries = group->second;
    auto chosen = entries.begin();
    if (!throttleCursorParam_.empty()) {
        chosen = entries.find(throttleCursorParam_);
        if (chosen == entries.end()) {
            throttleCursorGroup_.clear();
            throttleCursorParam_.clear();
            throttleLock_.unlock();
            return;
        }
    }
    groupId = group->first;
    paramId = chosen->first;
    value = chosen->second;
    // Only the entry sent leaves the store: one queued behind the cursor waits for the next
    // walk instead of being lost with its group.
    auto next = entries.erase(chosen);
    if (next != entries.end()) {
        throttleCursorGroup_ = groupId;
        throttleCursorParam_ = next->first;
    } else {
        throttleCursorParam_.clear();
        auto following = std::next(group);
        // The group goes only when nothing is left in it. If w was queued in A after the cursor
        // had moved on to x, A stays with w, and the walk continues with the group after it.
        if (entries.empty()) {
            following = throttledParams_.erase(group);
        }
        if (following != throttledParams_.end()) {
            throttleCursorGroup_ = following->first;
        } else {
            throttleCursorGroup_.clear();
        }
    }
    // The entry was copied out, so the lock is free during the send and a writer does not wait for
    // the device.
    throttleLock_.unlock();

    // This key marks a whole asset change packed into one dictionary by setAsset, not a single
    // parameter.
    if (paramId == kThrottledAsset) {
        const ZqVariant& name = value.get("throttledAssetName");
        const ZqString asset = name.string() != nullptr ? *name.string() : ZqString("");
        syncAssetParams(groupId.c_str(), asset.text() != nullptr ? asset.text() : "",
                        value.get("assetParamsNeedingTransmission"),
                        value.get("assetParamsNeedingSync"));
    } else {
        sendParamValue(groupId.c_str(), paramId.c_str(), value);
    }
}

// ---- Sending to the device ----

int32_t EditBufferContext::sendParamValue(const char* groupId, const char* paramId,
                                          const ZqVariant& value) {
    // serviceLock is held for the whole send, so a detach never clears a service under it.
    // Every road here comes after the engine's editBufferLock, never before it.
    serviceLock_.lock();
    const int32_t result = sendParamValueLocked(groupId, paramId, value);
    serviceLock_.unlock();
    lastResult_.store(result);
    return result;
}

int32_t EditBufferContext::sendParamValueLocked(const char* groupId, const char* paramId,
                                                const ZqVariant& value) {
    // The caller holds serviceLock_, which keeps editorService_ valid through every send below.
    DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
    if (utilities == nullptr || !servicesReady()) {
        return kServicesNotReady;
    }
    const ZqString group(groupId);
    const ZqString param(paramId);
    const bool volume = utilities->isVolumeParam(group, param);
    const bool global = std::strcmp(groupId, kGlobalGroup) == 0;
    ZqVariant converted;
    // The value is checked and converted against the definition of the model that currently sits
    // in the group, or of the global model. What the definitions do not know is refused before
    // anything reaches the device. Volumes have no place in the preset and skip this step.
    if (!volume) {
        ZqString model(kGlobalModel);
        presetLock_.lock();
        if (!global) {
            ZqVariant asset;
            preset_.getParam(ZqVariant(groupId), ZqVariant(kAssetParam), asset);
            model = asset.string() != nullptr ? *asset.string() : ZqString("");
        }
        const uint32_t deviceVersion = preset_.getValidatedDeviceVersion();
        presetLock_.unlock();
        ZqZeDorModelDefs* defs = ZqZeDorRegistrations::publishedModelDefs();
        if (defs == nullptr || !defs->getParamDef(model, param, value, converted, deviceVersion)) {
            return kRefused;
        }
    }
    EditorFirmwareService* editor = editorService_;
    // The order of these cases matters: a state parameter goes out by its state name even here,
    // and only what is left is addressed by index.
    if (global || utilities->readsBackParam(group, param)) {
        if (utilities->isStateParam(group, param)) {
            return editor->setParamByName(utilities->getStateParamName(group, param),
                                          utilities->getFlowSlotName(), converted, false);
        }
        const int32_t index = utilities->getPresetParamId(group, param);
        if (index < 0) {
            return kNoGlobalIndex;
        }
        // The definition had to accept the value, but the indexed road sends it as it was passed
        // in, while the named roads send the converted form. The hook runs whatever the result.
        const int32_t result = editor->setParamByIndex(static_cast<uint32_t>(index), value, false);
        utilities->paramChangeHook(paramId, false, this);
        return result;
    }
    if (utilities->isStateParam(group, param)) {
        return editor->setParamByName(utilities->getStateParamName(group, param),
                                      utilities->getFlowSlotName(), converted, false);
    }
    if (!volume) {
        // Ordinary parameters go out under the device's own parameter and slot names, which the
        // utilities derive from the editor's.
        return editor->setParamByName(utilities->toDeviceParamName(param),
                                      utilities->getSlotNameForGroup(group), converted, false);
    }
    // Only a volume gets this far; it is addressed by its plain name with an empty slot and
    // without conversion.
    return editor->setParamByName(param, ZqString(""), value, false);
}

int32_t EditBufferContext::syncAssetParams(const char* groupId, const char* assetId,
                                           const ZqVariant& transmit, const ZqVariant& readBack) {
    DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
    if (utilities == nullptr || !lockReadyServices()) {
        return kServicesNotReady;
    }
    const ZqString group(groupId);
    const ZqString asset(assetId);
    int32_t result = 0;
    // The asset is selected first, because the values sent and read back afterwards belong to the
    // new model. The function returns the result of this selection; the single parameter transfers
    // do not change it.
    if (utilities->readsBackParam(group, asset)) {
        utilities->selectIndexedAsset(group, asset);
    } else {
        result = editorService_->setAsset(utilities->toDeviceValueName(asset),
                                          utilities->getSlotNameForGroup(group));
    }

    // The dictionary keeps its keys in ascending order.
    if (const ZqVariant::Dictionary* values = transmit.dictionary()) {
        for (auto entry = values->begin(); !entry.atEnd(); ++entry) {
            const ZqString key(entry.key(), false);
            sendParamValue(groupId, key.text() != nullptr ? key.text() : "", entry.value());
        }
    }

    const ZqVariant::Array* names = readBack.array();
    const uint32_t count = names != nullptr ? names->count() : 0;
    // A second level on top of the one lockReadyServices left held. It is released after the loop,
    // the first one at the end, so the service stays attached throughout.
    serviceLock_.lock();
    for (uint32_t i = 0; i < count; ++i) {
        const ZqVariant& element = (*names)[i];
        const ZqString name = element.string() != nullptr ? *element.string() : ZqString("");
        ZqVariant read;
        int32_t readResult = kRefused;
        if (utilities->readsBackParam(group, name)) {
            const int32_t index = utilities->getPresetParamId(group, name);
            readResult = index < 0
                             ? kNoGlobalIndex
                             : editorService_->getParamByIndex(static_cast<uint32_t>(index), &read);
        } else {
            readResult = editorService_->getParamByName(name, group, &read);
        }
        if (readResult == 0) {
            // The value came from the device, so it goes into the preset without being sent back
            // there. One the preset does not know is not created by force.
            applyParamValue(groupId, name.text() != nullptr ? name.text() : "", read, false, false,
                            false);
        }
    }
    serviceLock_.unlock();
    // With values read back, the asset change is announced here, once the preset holds them. With
    // an empty list setAsset makes the announcement itself, so observers get it once.
    if (count != 0) {
        ZqVariant payload(kVarDictionary);
        payload["onDevice"] = ZqVariant(false);
        payload["groupID"] = ZqVariant(groupId);
        payload["paramID"] = ZqVariant(kAssetParam);
        payload["value"] = ZqVariant(assetId);
        post(kEditBuffer_ParamChanged, payload);
    }
    serviceLock_.unlock();
    lastResult_.store(result);
    return result;
}

// ---- Applying a value to the preset ----

int32_t EditBufferContext::applyParamValue(const char* groupId, const char* paramId,
                                           const ZqVariant& value, bool create, bool sendToDevice,
                                           bool notify) {
    DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
    ZqVariant stored = value;
    // A volume is not kept in the preset; it skips the comparison and the write and goes on to the
    // device with the value as given.
    const bool volume =
        utilities != nullptr && utilities->isVolumeParam(ZqString(groupId), ZqString(paramId));
    if (!volume) {
        const ZqVariant group(groupId);
        const ZqVariant param(paramId);
        presetLock_.lock();
        ZqVariant current;
        preset_.getParam(group, param, current);
        // An unchanged value is not sent to the device. For devices without object transfer it is
        // still announced, whatever notify says.
        if (ZqVariant::compare(current, value) == 0) {
            presetLock_.unlock();
            if (utilities != nullptr && !utilities->usesObjectTransfer()) {
                postParamChangedNow(groupId, paramId, stored);
            }
            lastResult_.store(0);
            return 0;
        }
        const bool written =
            preset_.setParamChecked(ZqString(groupId), ZqString(paramId), value, create ? 1 : 0);
        // The value is read back after the write, so the device and the observers get what the
        // preset now holds, which need not be exactly what was passed in.
        preset_.getParam(group, param, stored);
        presetLock_.unlock();
        if (!written) {
            lastResult_.store(kRefused);
            return kRefused;
        }
    }
    if (sendToDevice) {
        // While the throttle loop runs, a send has to go through its store; a direct one could
        // overtake an older value still waiting there, which would then arrive last and win.
        if (throttleLoop_.running.load()) {
            queueThrottledParam(ZqVariant(groupId), ZqVariant(paramId), stored);
        } else {
            sendParamValue(groupId, paramId, stored);
        }
    }
    if (notify) {
        postParamChangedNow(groupId, paramId, stored);
    }
    // The result speaks for the preset alone: 0 does not say that the device has taken the value,
    // which may still be waiting in the throttled store.
    lastResult_.store(0);
    return 0;
}

void EditBufferContext::postParamChangedNow(const char* groupId, const char* paramId,
                                            const ZqVariant& value) {
    ZqVariant payload(kVarDictionary);
    // Tells observers whether the change came from the device, so that they need not treat it as
    // an edit of the user's.
    payload["onDevice"] = ZqVariant(applyingDeviceChange_.load());
    payload["groupID"] = ZqVariant(groupId);
    payload["paramID"] = ZqVariant(paramId);
    payload["value"] = value;
    post(kEditBuffer_ParamChanged, payload);
}

// ---- Asset set path ----

namespace {

// The parameter definitions of a model in list order, or null.
const ZqVariant::Array* paramDefinitions(const ZqZeDorModelDefs::ModelDef* model) {
    if (model == nullptr || model->definition() == nullptr) {
        return nullptr;
    }
    return model->definition()->get("params").array();
}

uint32_t persistKeyOf(const ZqVariant& definition) {
    // Two parameters of different models with the same non-zero key hand their value over when the
    // model changes; 0 means nothing is carried over.
    return static_cast<uint32_t>(definition.get("persist").toInt32());
}

ZqString symbolicIdOf(const ZqVariant& definition) {
    const ZqString* text = definition.get("symbolicID").string();
    // A definition without an id yields an empty string, so callers can use the text without a
    // null check.
    return text != nullptr && text->text() != nullptr ? *text : ZqString("");
}

}  // namespace

int32_t EditBufferContext::setAsset(const char* groupId, const char* assetName, bool sendToDevice) {
    // Replaces the model in a group while keeping values the two models share. If the old model
    // has a parameter with persist key 3 at 0.7, the new model's parameter with key 3 starts at
    // 0.7, and parameters without a match take their default. An unknown model is refused before
    // the preset is touched.
    ZqZeDorModelDefs* defs = ZqZeDorRegistrations::publishedModelDefs();
    const ZqZeDorModelDefs::ModelDef* model =
        defs != nullptr ? defs->findModel(ZqString(assetName)) : nullptr;
    if (model == nullptr) {
        lastResult_.store(kRefused);
        return kRefused;
    }
    const ZqVariant group(groupId);
    const ZqVariant asset(assetName);
    const ZqVariant::Array* newParams = paramDefinitions(model);
    std::map<uint32_t, ZqVariant> persisted;

    presetLock_.lock();
    ZqVariant oldAsset;
    preset_.getParam(group, ZqVariant(kAssetParam), oldAsset);
    const ZqZeDorModelDefs::ModelDef* oldModel =
        oldAsset.string() != nullptr ? defs->findModel(*oldAsset.string()) : nullptr;
    // The old values have to be collected now, because clearing the group below removes them.
    if (const ZqVariant::Array* oldParams = paramDefinitions(oldModel)) {
        for (uint32_t i = 0; i < oldParams->count(); ++i) {
            const ZqVariant& definition = (*oldParams)[i];
            const uint32_t key = persistKeyOf(definition);
            ZqVariant value;
            if (key != 0 &&
                preset_.getParam(group, ZqVariant(symbolicIdOf(definition)), value) != 0) {
                persisted[key] = value;
            }
        }
    }
    // The asset is written first to find out whether the group accepts it; a refusal then leaves
    // the old parameters in place. After the clearing it is written a second time, since it is
    // itself a parameter of the group.
    const bool written = preset_.setParam(group, ZqVariant(kAssetParam), asset, 1) != 0;
    if (written) {
        preset_.clearGroup(0, group, ZqZeDorPresetV5::kKeepGroup);
        preset_.setParam(group, ZqVariant(kAssetParam), asset, 1);
        for (uint32_t i = 0; newParams != nullptr && i < newParams->count(); ++i) {
            const ZqVariant& definition = (*newParams)[i];
            const auto carried = persisted.find(persistKeyOf(definition));
            const ZqVariant value = persistKeyOf(definition) != 0 && carried != persisted.end()
                                        ? carried->second
                                        : definition.get("default");
            preset_.setParamChecked(ZqString(groupId), symbolicIdOf(definition), value, 1);
        }
    }
    presetLock_.unlock();
    if (!written) {
        lastResult_.store(kRefused);
        return kRefused;
    }

    DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
    // Used below only to tell whether a device is attached; each call into the service takes the
    // lock and looks at editorService_ again.
    EditorFirmwareService* editor = editorService();
    ZqVariant announcement(kVarDictionary);
    announcement["onDevice"] = ZqVariant(false);
    announcement["groupID"] = ZqVariant(groupId);
    announcement["paramID"] = ZqVariant(kAssetParam);
    announcement["value"] = ZqVariant(assetName);
    if (!sendToDevice) {
        // The device is not told about the asset here, but for models whose values it determines
        // itself the preset takes them over before the change is announced.
        if (editor != nullptr && utilities != nullptr &&
            utilities->readsBackModelParams(assetName)) {
            for (uint32_t i = 0; newParams != nullptr && i < newParams->count(); ++i) {
                const ZqString param = symbolicIdOf((*newParams)[i]);
                ZqVariant read;
                int32_t result = kRefused;
                // Locked for one parameter at a time, so other senders get their turn. A detach
                // may come between two of them, hence the new null check each time.
                serviceLock_.lock();
                if (editorService_ != nullptr) {
                    if (utilities->readsBackParam(ZqString(groupId), param)) {
                        const int32_t index = utilities->getPresetParamId(ZqString(groupId), param);
                        result = index < 0 ? kNoGlobalIndex
                                           : editorService_->getParamByIndex(
                                                 static_cast<uint32_t>(index), &read);
                    } else {
                        result = editorService_->getParamByName(param, ZqString(groupId), &read);
                    }
                }
                serviceLock_.unlock();
                if (result == 0) {
                    applyParamValue(groupId, param.text(), read, false, false, false);
                }
            }
        }
        post(kEditBuffer_ParamChanged, announcement);
    } else if (editor == nullptr) {
        post(kEditBuffer_ParamChanged, announcement);
    } else {
        ZqVariant transmit(kVarDictionary);
        ZqVariant readBack(kVarArray);
        const bool transmits =
            utilities == nullptr || utilities->skipsModelParamCollection(assetName);
        for (uint32_t i = 0; newParams != nullptr && i < newParams->count(); ++i) {
            const ZqVariant& definition = (*newParams)[i];
            // The two lists exclude each other: either carried values are gathered for sending, or
            // names are gathered for reading back. Values that are plain defaults are not sent one
            // by one.
            if (!transmits) {
                if (utilities != nullptr && utilities->readsBackModelParams(assetName)) {
                    readBack.array()->append(definition.get("symbolicID"));
                }
                continue;
            }
            const uint32_t key = persistKeyOf(definition);
            const auto carried = persisted.find(key);
            if (key != 0 && carried != persisted.end()) {
                transmit[symbolicIdOf(definition).text()] = carried->second;
            }
        }
        if (!throttleLoop_.running.load()) {
            syncAssetParams(groupId, assetName, transmit, readBack);
        } else {
            // The whole change is one entry in the store, so stepping quickly through several
            // models in a group sends only the last one, with the lists that belong to it.
            ZqVariant change(kVarDictionary);
            change["throttledAssetName"] = ZqVariant(assetName);
            change["assetParamsNeedingTransmission"] = transmit;
            change["assetParamsNeedingSync"] = readBack;
            queueThrottledParam(group, ZqVariant(kThrottledAsset), change);
        }
        // When values are to be read back, syncAssetParams announces the change after it has them;
        // announcing it here as well would show observers defaults first.
        if (readBack.count() == 0) {
            post(kEditBuffer_ParamChanged, announcement);
        }
    }
    lastResult_.store(0);
    return 0;
}

void EditBufferContext::checkForceDirtyState() {
    // Looks for the moment when the device stops reporting the preset as modified. It asks only
    // while the flag from the last poll is set, so the device is not queried again until
    // pollDeviceDirtyState has run.
    if (!dirtyStateCheckArmed_.load() || !deviceDirtyFlagSet_.load()) {
        return;
    }
    bool modified = false;
    serviceLock_.lock();
    int32_t result = kServicesNotReady;
    if (editorService_ != nullptr) {
        result = editorService_->getDeviceDirtyState(&modified);
    }
    serviceLock_.unlock();
    // A failed query leaves the flag set, so the next call tries again.
    if (result < 0) {
        return;
    }
    if (modified) {
        deviceDirtyFlagSet_.store(true);
        return;
    }
    // Cleared before the poll loop is woken, since the poll sets it again; the other way round,
    // that new mark could be wiped out.
    deviceDirtyFlagSet_.store(false);
    ZqVariant payload(kVarDictionary);
    payload["onDevice"] = ZqVariant(true);
    payload["setting"] = ZqVariant("SystemParamForceDirtyState");
    payload["value"] = ZqVariant(true);
    post(kDevice_SettingChanged, payload);
    pollWake_.set();
}

// ---- Single values for the engine ----

void EditBufferContext::setGlobalParamValue(const char* paramId, const ZqVariant& value) {
    // The value goes to the device alone and is not written to the preset. The running throttle
    // loop decides the road, as in applyParamValue.
    if (throttleLoop_.running.load()) {
        queueThrottledParam(ZqVariant(kSettingsGroup), ZqVariant(paramId), value);
    } else {
        sendParamValue(kSettingsGroup, paramId, value);
    }
}

ZqVariant EditBufferContext::getGroupParamValue(const char* groupId, const char* paramId) {
    ZqVariant result;
    DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
    // Without utilities nothing can be recognised as a volume, so the preset answers.
    if (utilities == nullptr || !utilities->isVolumeParam(ZqString(groupId), ZqString(paramId))) {
        presetLock_.lock();
        preset_.getParam(ZqVariant(groupId), ZqVariant(paramId), result);
        presetLock_.unlock();
        return result;
    }
    // Volumes live in the device, not in the preset.
    serviceLock_.lock();
    if (editorService_ != nullptr && editorService_->isReady()) {
        if (editorService_->getParamByName(ZqString(paramId), ZqString(""), &result) != 0) {
            // A failed read may have left something in the result; the caller gets a null variant
            // instead, the same as with no device attached.
            result = ZqVariant();
        }
    }
    serviceLock_.unlock();
    return result;
}
