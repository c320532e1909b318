// The login session: password and automatic login, the completion that records a session and
// starts its background work, logout, a lost connection and the offline view of the cache.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CloudAssetManager.h"
#include "CloudCacheFile.h"
#include "UxWeb.h"
#include "ZqArray.h"
#include "ZqFile.h"
#include "ZqFileSystem.h"
#include "ZqThreadPool.h"

namespace {

// "login.json" holds the session token: readable by its owner only, and never larger than this.
constexpr uint32_t kLoginFileMode = 0600;
constexpr uint64_t kLoginFileLimit = 64 * 1024;

// The manager whose user-preset sync thread the calling thread is, if any.
thread_local const CloudAssetManager* syncThreadOwner = nullptr;

}  // namespace

void CloudAssetManager::setLoggedInUserName(const std::string& name) {
    std::lock_guard<std::mutex> guard(textMutex_);
    loggedInUserName_ = name;
}

bool CloudAssetManager::collectFolderEntryName(const ZqString& /*folder*/, const ZqString& name,
                                               bool /*isFolder*/, void* context) {
    static_cast<ZqArray<ZqString>*>(context)->append(name);
    return true;
}

void CloudAssetManager::deleteFolderEntries(const std::string& folder,
                                            const std::set<std::string>& spared) {
    // Without the cloud presets the folder path is empty: nothing below the root is touched.
    if (folder.empty()) {
        return;
    }
    ZqArray<ZqString> names(16, 16);
    ZqFileSystem::walkFolder(ZqString(folder.c_str()), true, &collectFolderEntryName, &names);
    for (uint32_t i = 0; i < names.count(); ++i) {
        if (spared.count(names[i].text()) == 0) {
            ZqFileSystem::deleteFile(ZqString((folder + "/" + names[i].text()).c_str()));
        }
    }
}

CloudAssetManagerResult CloudAssetManager::performLogin(const std::string& userName,
                                                        const std::string& password) {
    // Waits here, holding nothing else, while an automatic login runs.
    std::lock_guard<std::mutex> login(loginMutex_);
    const std::string current = loggedInUserName();
    if (!current.empty()) {
        if (current == userName) {
            return CloudResult::kRefused;
        }
        loginStatus_ = kCloudNotLoggedIn;
        performLogout();
    }
    loginStatus_ = kCloudLoginInProcess;
    postStringNotification("cloud", "loginInProcess", "", 0);
    UxWeb::Ref web = UxWeb::getInstance();
    const bool accepted = web->login(ZqString(userName.c_str()), ZqString(password.c_str()));
    {
        // Why the login was refused, for the account screen's message.
        const std::string reason = accepted ? std::string() : std::string(web->lastErrorText().text());
        std::lock_guard<std::mutex> guard(textMutex_);
        lastLoginError_ = reason;
    }
    if (!accepted) {
        postStringNotification("cloud", "loginTerminated", "", 0);
        loginStatus_ = kCloudNotLoggedIn;
        return CloudResult::kRefused;
    }
    loginStatus_ = kCloudLoggedIn;
    if (!completeLogin() && loggedInUserName().empty()) {
        // The completion said why and ended the attempt.
        return CloudResult::kRefused;
    }
    return CloudResult::kSuccess;
}

bool CloudAssetManager::completeLogin() {
    if (userPresetSyncThreadRunning_.load()) {
        return false;
    }
    UxWeb::Ref web = UxWeb::getInstance();
    ZqVariant session(kVarDictionary);
    ZqVariant user;
    const bool fetched = web->getUser(user);
    const ZqVariant& member = user.get("user");
    const std::string name = fetched && member.string() != nullptr
                                 ? std::string(ZqString(member, false).text())
                                 : std::string();
    // A session is the account's whose record names it: without that name its presets could
    // not be told from another account's. So is a cache that cannot record its new owner.
    std::string failure;
    if (name.empty()) {
        failure = fetched ? std::string() : std::string(web->lastErrorText().text());
        if (failure.empty()) {
            failure = "The service did not send the account's record.";
        }
    } else if (cloudPresetsEnabled_ && !takeUserPresetCache(name)) {
        failure = "The cloud presets of " + name + " cannot be recorded on this computer.";
    }
    if (!failure.empty()) {
        {
            std::lock_guard<std::mutex> guard(textMutex_);
            lastLoginError_ = failure;
        }
        web->setToken(ZqString(""));
        loginStatus_ = kCloudNotLoggedIn;
        postStringNotification("cloud", "loginTerminated", "", 0);
        return false;
    }
    session["username"] = member;
    setLoggedInUserName(name);
    session["token"] = ZqVariant(web->token());
    ZqBuffer text;
    if (session.toJSON(text)) {
        ZqFile(ZqString(loginFilePath().c_str())).writeAll(text, kLoginFileMode);
    }
    if (firmwareUpdatesEnabled_) {
        startUpdateSyncThread();
    }
    loginStatus_ = kCloudLoggedIn;
    postStringNotification("cloud", "loginCompleted", name, 0);
    if (cloudPresetsEnabled_) {
        // The bookkeeping file exists from here on and keeps what it held.
        const ZqString info(userPresetInfoPath().c_str());
        if (!ZqFileSystem::fileExists(info)) {
            ZqFile(info).writeAll(ZqBuffer());
        }
        restoreUnsentUserPresets(loggedInUserName());
        loadCachedUserCloudPresets();
        // A sync thread that ended by a logout on itself is joined first.
        joinThread(userPresetSyncThreadId_);
        // The flag is raised before the thread exists, so that a logout that follows at once
        // finds the thread to stop.
        userPresetSyncThreadRunning_ = true;
        uint32_t id = 0;
        if (!ZqThreadPool::instance()->startThread(&CloudAssetManager::userPresetSyncThreadProc,
                                                   this, &id)) {
            userPresetSyncThreadRunning_ = false;
            return false;
        }
        userPresetSyncThreadId_ = id;
    }
    return true;
}

void CloudAssetManager::stopUserPresetSyncThread() {
    if (!userPresetSyncThreadRunning_.load()) {
        return;
    }
    if (syncThreadOwner == this) {
        // The thread ends once its pass returns; the next completion or the destructor joins it.
        userPresetSyncThreadRunning_ = false;
        ZqThreadPool::instance()->requestStop(userPresetSyncThreadId_.load());
        userPresetSyncEvent_.set();
    } else {
        stopThread(userPresetSyncThreadRunning_, userPresetSyncThreadId_, &userPresetSyncEvent_);
    }
    userPresetSyncStarted_ = false;
}

CloudAssetManagerResult CloudAssetManager::performLogout() {
    stopUserPresetSyncThread();
    {
        std::lock_guard<ZqMutex> search(searchMutex_);
        std::lock_guard<ZqMutex> cloud(userCloudMutex_);
        // What the service has not taken yet outlives the session; when a start could not
        // sign in again, the cache's owner is whose it is.
        const std::string current = loggedInUserName();
        clearUserPresetCacheLocked(current.empty() ? userPresetOwner() : current);
        {
            std::lock_guard<std::mutex> guard(textMutex_);
            currentCloudSearchString_.clear();
            loggedInUserName_.clear();
        }
        ZqFileSystem::deleteFile(ZqString(loginFilePath().c_str()));
        deleteFolderEntries(searchDownloadFolder());
        searchRecords_.clear();
        ZqFileSystem::deleteFile(ZqString((cacheRoot_ + "/updates.json").c_str()));
        loginStatus_ = kCloudNotLoggedIn;
        postStringNotification("cloud", "loginTerminated", "", 0);
    }
    // Calls in flight keep the old client alive until they return; the token is gone.
    UxWeb::release();
    initWebClient();
    if (firmwareUpdatesEnabled_ && currentDeviceMidiId_ != 0) {
        startUpdateSyncThread();
    }
    return CloudResult::kSuccess;
}

void CloudAssetManager::checkWebSessionError() {
    if (UxWeb::getInstance()->lastErrorCode() == UxWebError::kSessionInvalid) {
        performLogout();
    }
}

CloudAssetManagerResult CloudAssetManager::performAutoLogin() {
    if (autoLoginThreadRunning_.load() || loginStatus_.load() != kCloudNotLoggedIn) {
        return CloudResult::kNothingToDo;
    }
    bool expected = false;
    if (!autoLoginInProgress_.compare_exchange_strong(expected, true)) {
        return CloudResult::kNothingToDo;
    }
    // The previous auto-login thread has ended: join it so that it leaves the registry.
    joinThread(autoLoginThreadId_);
    uint32_t id = 0;
    if (!ZqThreadPool::instance()->startThread(&CloudAssetManager::autoLoginThreadProc, this,
                                               &id)) {
        autoLoginInProgress_ = false;
        return CloudResult::kRefused;
    }
    autoLoginThreadId_ = id;
    return CloudResult::kSuccess;
}

void CloudAssetManager::runAutoLogin() {
    {
        std::lock_guard<std::mutex> login(loginMutex_);
        // A password login that ran first has settled the session: nothing is left to do.
        if (loginStatus_.load() == kCloudNotLoggedIn) {
            loginWithCachedToken();
        }
    }
    autoLoginInProgress_ = false;
}

void CloudAssetManager::loginWithCachedToken() {
    ZqBuffer text;
    if (!CloudCacheFile::read(loginFilePath(), kLoginFileLimit, CloudCacheFile::Links::refuse,
                              text)) {
        postStringNotification("cloud", "loginTerminated", "", 0);
        return;
    }
    ZqVariant cached;
    const bool parsed = ZqVariant::fromJSON(text, cached);
    loginStatus_ = kCloudNotLoggedIn;
    if (!parsed) {
        postStringNotification("cloud", "loginTerminated", "", 0);
        return;
    }
    UxWeb::Ref web = UxWeb::getInstance();
    const ZqVariant& token = cached.get("token");
    web->setToken(token.string() != nullptr ? *token.string() : ZqString(""));
    loginStatus_ = kCloudLoginInProcess;
    postStringNotification("cloud", "loginInProcess", "", 0);
    if (web->ping()) {
        // A completion that the service's word on the token stopped forgets the session.
        if (!completeLogin() && loggedInUserName().empty() &&
            web->lastErrorCode() == UxWebError::kSessionInvalid) {
            forgetSavedSession();
        }
        return;
    }
    postStringNotification("cloud", "loginTerminated", "", 0);
    loginStatus_ = kCloudNotLoggedIn;
    // Only the service's word that the session is over forgets it. Without an answer, or with an
    // answer that is no verdict on the token (an error page on the way, a fault of the service),
    // the token may still be good: it stays for a later attempt.
    if (web->lastErrorCode() == UxWebError::kSessionInvalid) {
        forgetSavedSession();
    }
}

void CloudAssetManager::forgetSavedSession() {
    {
        // The saved session may be the last thing that names the cache's owner (its own
        // record damaged or missing): the record is mended before the session goes.
        std::lock_guard<ZqMutex> cloud(userCloudMutex_);
        mendUserPresetOwner();
    }
    ZqFileSystem::deleteFile(ZqString(loginFilePath().c_str()));
}

CloudAssetManagerResult CloudAssetManager::internetAccessTerminated() {
    loginStatus_ = kCloudNotLoggedIn;
    if (userPresetSyncThreadRunning_.load()) {
        stopUserPresetSyncThread();
        if (loginStatus_.load() != kCloudNotLoggedIn) {
            loadCachedUserCloudPresets();
            return CloudResult::kSuccess;
        }
    }
    bool empty = false;
    {
        std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
        empty = userPresetRecords_.empty();
    }
    if (empty) {
        loadCachedUserCloudPresets();
    }
    return CloudResult::kSuccess;
}

bool CloudAssetManager::offlineUserCloudPresetsAvailable() {
    if (loginStatus_.load() != kCloudNotLoggedIn) {
        return false;
    }
    std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
    return !userPresetRecords_.empty();
}

bool CloudAssetManager::loadCachedUserCloudPresets() {
    std::lock_guard<ZqMutex> cloud(userCloudMutex_);
    if (userPresetFolder_.empty()) {
        return false;
    }
    mendUserPresetOwner();
    // Files that no entry records (a run that ended before their entry, a damaged entries
    // file) are listed as the unsent presets they may be.
    if (!userPresetOwner().empty()) {
        adoptUnrecordedUserPresets();
    }
    ZqArray<ZqString> names(16, 16);
    ZqFileSystem::walkFolder(ZqString(userPresetFolder_.c_str()), true, &collectFolderEntryName,
                             &names);
    if (names.count() == 0) {
        return false;
    }
    // Read once for every file.
    ZqVariant info;
    readUserPresetInfo(info);
    // Entries are known by their file's name and their state: a new preset still under its
    // local id, or an edit the service has not taken, loads whatever its revision or the tone
    // id inside its bytes.
    for (uint32_t i = 0; i < names.count(); ++i) {
        const std::string fileName = names[i].text();
        if (fileName.size() <= presetFileExtension_.size() ||
            fileName.compare(fileName.size() - presetFileExtension_.size(),
                             presetFileExtension_.size(), presetFileExtension_) != 0) {
            continue;
        }
        const std::string presetID =
            fileName.substr(0, fileName.size() - presetFileExtension_.size());
        const std::string path = cachedPresetPath(userPresetFolder_, presetID);
        if (path.empty() || path != userPresetFolder_ + "/" + fileName) {
            continue;
        }
        int32_t state = kUserPresetInSync;
        const ZqVariant& entry = info.get(presetID.c_str());
        if (entry.dictionary() == nullptr) {
            continue;
        }
        // An entry without a state is one in sync.
        userPresetEntryState(entry, state);
        int32_t revision = entry.get("revision").toInt32();
        const std::string posted = variantText(entry.get("posted"));
        const bool unsent =
            state == kUserPresetRevisionPending || state == kUserPresetNewPending;
        // An owed deletion's file is one a run left behind: the preset is deleted.
        if (state == kUserPresetDeletePending || (!unsent && revision < 1)) {
            continue;
        }
        ZqBuffer bytes;
        if (!CloudCacheFile::read(path, CloudCacheFile::kCacheFileLimit,
                                  CloudCacheFile::Links::follow, bytes)) {
            continue;
        }
        const std::string name = getPresetName(bytes);
        if (name.empty()) {
            continue;
        }
        std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
        if (!unsent && !entry.get("was").isNull() &&
            variantText(entry.get("was")) == presetDigest(bytes)) {
            // A run ended before the copy the entry records replaced this one: the service's
            // revision is fetched again.
            revision = 0;
        }
        userPresetRecords_[presetID] = UserCloudPresetRecord{path, name, posted, revision};
    }
    return true;
}

// The starter raises the running flag before the thread exists; a cleared flag ends the thread
// as a stop request does, also when a stop came before the starter had stored the thread's id.
void CloudAssetManager::runUserPresetSync() {
    syncThreadOwner = this;
    ZqThreadPool* pool = ZqThreadPool::instance();
    const uint32_t self = pool->currentThreadId();
    auto stopping = [&] {
        return pool->isStopRequested(self) || !userPresetSyncThreadRunning_.load();
    };
    while (!stopping()) {
        if (userPresetSyncStarted_.load()) {
            userPresetSyncEvent_.wait(60000);
            userPresetSyncEvent_.reset();
        } else {
            // The first pass covers every wake that came before it, also the one that stopped
            // the previous thread.
            userPresetSyncEvent_.reset();
            userPresetSyncStarted_ = true;
        }
        if (stopping()) {
            break;
        }
        syncUserCloudPresets();
    }
    syncThreadOwner = nullptr;
}
