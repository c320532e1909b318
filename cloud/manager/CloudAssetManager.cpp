#include "CloudAssetManager.h"

#include <sys/stat.h>

#include "CloudServiceHosts.h"
#include "UxWeb.h"
#include "ZqFile.h"
#include "ZqFileSystem.h"
#include "ZqThreadPool.h"

namespace {

// The cache root and its subfolders will hold the session's secrets: folders made here are
// made 0700; an existing folder keeps its mode. What writes cut short left in an existing one
// (each as large as the file it was to replace) is removed.
void createFolderIfMissing(const std::string& path) {
    if (!ZqFileSystem::folderExists(ZqString(path.c_str()))) {
        ZqFileSystem::createFolder(ZqString(path.c_str()), 0700);
    } else {
        ZqFile::removeLeftoverTemporaries(ZqString(path.c_str()));
    }
}

}  // namespace

CloudAssetManager::CloudAssetManager(
    ICloudAssetManagerNotificationDelegate* notificationDelegate,
    EngineIntegratorInterface* notificationTarget, const std::string& cacheRoot,
    const std::string& appName, const std::string& appVersion, const std::string& apiKey,
    int32_t serverIndex, bool firmwareUpdatesEnabled, bool cloudPresetsEnabled,
    const std::string& presetFileExtension, uint32_t deviceID)
    : cloudPresetsEnabled_(cloudPresetsEnabled),
      firmwareUpdatesEnabled_(firmwareUpdatesEnabled),
      presetFileExtension_(presetFileExtension),
      cloudMidiId_(deviceID),
      notificationDelegate_(notificationDelegate),
      notificationTarget_(notificationTarget),
      appName_(appName),
      appVersion_(appVersion),
      apiKey_(apiKey),
      serverIndex_(serverIndex) {
    cacheRoot_ = cacheRoot;
    createFolderIfMissing(cacheRoot_);
    if (cloudPresetsEnabled_) {
        userPresetFolder_ = cacheRoot_ + "/UserCloudPresets";
        createFolderIfMissing(userPresetFolder_);
        searchPresetFolder_ = cacheRoot_ + "/SearchCloudPresets";
        createFolderIfMissing(searchPresetFolder_);
    }
    if (firmwareUpdatesEnabled_) {
        firmwareImageFolder_ = cacheRoot_ + "/FirmwareImages";
        createFolderIfMissing(firmwareImageFolder_);
    }
    initWebClient();
}

void CloudAssetManager::initWebClient() {
    // An index outside the table selects no host: the web client then takes its default.
    const std::string host = CloudServiceHosts::hostAt(serverIndex_);
    UxWeb::init(ZqString(appName_.c_str()), ZqString(appVersion_.c_str()),
                ZqString(apiKey_.c_str()), ZqString(host.c_str()));
}

CloudAssetManager::~CloudAssetManager() {
    if (userPresetSyncThreadRunning_.load()) {
        stopThread(userPresetSyncThreadRunning_, userPresetSyncThreadId_, &userPresetSyncEvent_);
        userPresetSyncStarted_ = false;
    }
    // A sync thread that a logout on itself stopped, and an auto-login thread that has ended
    // on its own, still wait to be joined.
    joinThread(userPresetSyncThreadId_);
    // What a pass kept in memory reaches the file at the quit.
    flushUserPresetInfo();
    if (autoLoginThreadRunning_.load()) {
        stopThread(autoLoginThreadRunning_, autoLoginThreadId_, nullptr);
    }
    joinThread(autoLoginThreadId_);
    // Every update-sync thread started, not only the last one: a start while a pass runs
    // creates another thread.
    std::vector<uint32_t> ids;
    {
        std::lock_guard<std::mutex> guard(updateThreadsMutex_);
        ids.swap(updateSyncThreadIds_);
    }
    updateSyncThreadRunning_.store(false);
    ZqThreadPool* pool = ZqThreadPool::instance();
    for (uint32_t id : ids) {
        pool->requestStop(id);
        pool->waitForThread(id, 0xFFFFFFFF);
    }
    updateSyncThreadId_ = 0;
}

void CloudAssetManager::stopThread(std::atomic<bool>& running, std::atomic<uint32_t>& id,
                                   ZqEvent* event) {
    running.store(false);
    // The stop is requested before the event wakes the thread, so that a thread woken by the
    // set sees it and does not wait once more.
    ZqThreadPool::instance()->requestStop(id.load());
    if (event != nullptr) {
        event->set();
    }
    joinThread(id);
}

void CloudAssetManager::joinThread(std::atomic<uint32_t>& id) {
    const uint32_t ended = id.exchange(0);
    if (ended != 0) {
        ZqThreadPool::instance()->waitForThread(ended, 0xFFFFFFFF);
    }
}

CloudAssetManagerResult CloudAssetManager::setServerIndex(int32_t /*index*/) {
    return CloudResult::kRefused;
}

void CloudAssetManager::postStringNotification(const std::string& groupID,
                                               const std::string& paramID,
                                               const std::string& value, uint64_t deviceIndex) {
    if (notificationTarget_ == nullptr) {
        return;
    }
    notificationTarget_->pushStringValue(ZqString(groupID.c_str()), ZqString(paramID.c_str()),
                                         ZqString(value.c_str()), deviceIndex != 0);
}

void CloudAssetManager::postIntegerNotification(const std::string& groupID,
                                                const std::string& paramID, int32_t value,
                                                uint64_t deviceIndex) {
    if (notificationTarget_ == nullptr) {
        return;
    }
    notificationTarget_->pushIntegerValue(ZqString(groupID.c_str()), ZqString(paramID.c_str()),
                                          value, deviceIndex != 0);
}

void CloudAssetManager::postBoolNotification(const std::string& groupID,
                                             const std::string& paramID, bool value,
                                             uint64_t deviceIndex) {
    if (notificationTarget_ == nullptr) {
        return;
    }
    notificationTarget_->pushBoolValue(ZqString(groupID.c_str()), ZqString(paramID.c_str()),
                                       value, deviceIndex != 0);
}

void CloudAssetManager::postFloatNotification(const std::string& groupID,
                                              const std::string& paramID, float value,
                                              uint64_t deviceIndex) {
    if (notificationTarget_ == nullptr) {
        return;
    }
    notificationTarget_->pushFloatValue(ZqString(groupID.c_str()), ZqString(paramID.c_str()),
                                        value, deviceIndex != 0);
}

int32_t CloudAssetManager::autoLoginThreadProc(void* manager) {
    if (manager != nullptr) {
        auto* self = static_cast<CloudAssetManager*>(manager);
        self->autoLoginThreadRunning_.store(true);
        self->runAutoLogin();
        self->autoLoginThreadRunning_.store(false);
    }
    return 0;
}

int32_t CloudAssetManager::userPresetSyncThreadProc(void* manager) {
    if (manager != nullptr) {
        static_cast<CloudAssetManager*>(manager)->runUserPresetSync();
    }
    return 0;
}

int32_t CloudAssetManager::updateSyncThreadProc(void* manager) {
    if (manager != nullptr) {
        auto* self = static_cast<CloudAssetManager*>(manager);
        self->updateSyncThreadRunning_.store(true);
        self->runUpdateSync();
        self->updateSyncThreadRunning_.store(false);
    }
    return 0;
}

void CloudAssetManager::startUpdateSyncThread() {
    ZqThreadPool* pool = ZqThreadPool::instance();
    std::lock_guard<std::mutex> guard(updateThreadsMutex_);
    // Join the passes that have ended, so that their registry entries do not stay behind.
    std::vector<uint32_t> stillRunning;
    for (uint32_t id : updateSyncThreadIds_) {
        if (pool->isRunning(id)) {
            stillRunning.push_back(id);
        } else {
            pool->waitForThread(id, 0xFFFFFFFF);
        }
    }
    updateSyncThreadIds_.swap(stillRunning);
    uint32_t id = 0;
    if (pool->startThread(&CloudAssetManager::updateSyncThreadProc, this, &id)) {
        updateSyncThreadId_ = id;
        updateSyncThreadIds_.push_back(id);
    }
}

void CloudAssetManager::setUpdateSyncPassForTesting(std::function<void()> pass) {
    updateSyncPassForTesting_ = std::move(pass);
}

std::string CloudAssetManager::loggedInUserName() const {
    std::lock_guard<std::mutex> guard(textMutex_);
    return loggedInUserName_;
}

std::string CloudAssetManager::lastAccountCreateError() const {
    std::lock_guard<std::mutex> guard(textMutex_);
    return lastAccountCreateError_;
}

std::string CloudAssetManager::lastLoginError() const {
    std::lock_guard<std::mutex> guard(textMutex_);
    return lastLoginError_;
}

std::string CloudAssetManager::lastResetPasswordError() const {
    std::lock_guard<std::mutex> guard(textMutex_);
    return lastResetPasswordError_;
}

std::string CloudAssetManager::currentCloudSearchString() const {
    std::lock_guard<std::mutex> guard(textMutex_);
    return currentCloudSearchString_;
}
