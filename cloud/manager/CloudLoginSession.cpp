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

void CloudAssetManager::clearUserPresetCacheLocked(const std::string& account) {
    const std::set<std::string> leftInPlace = keepUnsentUserPresets(account);
    {
        std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
        userPresetRecords_.clear();
    }
    // Files that another account's sign-out left in place stay for that account as well.
    std::set<std::string> spared = filesOfLeftInPlaceLedgers();
    spared.insert(leftInPlace.begin(), leftInPlace.end());
    deleteFolderEntries(userPresetFolder_, spared);
    ZqFileSystem::deleteFile(ZqString(userPresetInfoPath().c_str()));
    ZqFileSystem::deleteFile(ZqString(userPresetJournalPath().c_str()));
    forgetUserPresetInfo();
    ZqFileSystem::deleteFile(ZqString(userPresetOwnerPath().c_str()));
}

std::string CloudAssetManager::userPresetOwner() const {
    ZqBuffer text;
    if (!CloudCacheFile::read(userPresetOwnerPath(), kLoginFileLimit,
                              CloudCacheFile::Links::refuse, text)) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(text.data()), text.length());
}

bool CloudAssetManager::takeUserPresetCache(const std::string& account) {
    const std::string owner = userPresetOwner();
    if (owner == account) {
        return true;
    }
    if (!owner.empty()) {
        std::lock_guard<ZqMutex> search(searchMutex_);
        std::lock_guard<ZqMutex> cloud(userCloudMutex_);
        clearUserPresetCacheLocked(owner);
    }
    // A cache without an owner (of an earlier version, or emptied) is taken as it is.
    ZqBuffer name;
    name.append(account.data(), account.size());
    return ZqFile(ZqString(userPresetOwnerPath().c_str())).writeAll(name) == 0;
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
            ZqFileSystem::deleteFile(ZqString(loginFilePath().c_str()));
        }
        return;
    }
    postStringNotification("cloud", "loginTerminated", "", 0);
    loginStatus_ = kCloudNotLoggedIn;
    // Only the service's word that the session is over forgets it. Without an answer, or with an
    // answer that is no verdict on the token (an error page on the way, a fault of the service),
    // the token may still be good: it stays for a later attempt.
    if (web->lastErrorCode() == UxWebError::kSessionInvalid) {
        ZqFileSystem::deleteFile(ZqString(loginFilePath().c_str()));
    }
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
        const int32_t revision = entry.get("revision").toInt32();
        const std::string posted = variantText(entry.get("posted"));
        const bool unsent =
            state == kUserPresetRevisionPending || state == kUserPresetNewPending;
        if (!unsent && revision < 1) {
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
        userPresetRecords_[presetID] = UserCloudPresetRecord{path, name, posted, revision};
    }
    return true;
}

namespace {

constexpr const char* kUnsentFolder = "UnsentCloudPresets";
constexpr const char* kUnsentEntries = "entries.json";
constexpr const char* kUnreadableSuffix = ".unreadable";
// "userPresetInfo.json" of an account whose unsent presets could not be kept in its folder:
// "UnsentCloudPresets-<account name in hexadecimal>.json" (or ".<n>.json") in the cache root.
constexpr const char* kLedgerPrefix = "UnsentCloudPresets-";
constexpr const char* kLedgerSuffix = ".json";

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A file set aside as unreadable: "<name>.unreadable" and "<name>.<n>.unreadable", or as an
// earlier version numbered them, "<name>.unreadable.<n>".
bool isSetAsideAsUnreadable(const std::string& name) {
    if (endsWith(name, kUnreadableSuffix)) {
        return true;
    }
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && dot + 1 < name.size() &&
           name.find_first_not_of("0123456789", dot + 1) == std::string::npos &&
           endsWith(name.substr(0, dot), kUnreadableSuffix);
}

// The states whose entry has a preset file beside it.
bool hasPresetFile(int32_t state) {
    return state == kUserPresetRevisionPending || state == kUserPresetNewPending;
}

// A JSON object read whole from a file; false when there is none to read.
bool readEntries(const std::string& path, ZqVariant& out,
                 uint64_t limit = CloudCacheFile::kCacheFileLimit) {
    ZqBuffer text;
    return CloudCacheFile::read(path, limit,
                                CloudCacheFile::Links::refuse, text) &&
           ZqVariant::fromJSON(text, out) && out.dictionary() != nullptr;
}

}  // namespace

std::string CloudAssetManager::unsentFolderOf(const std::string& userName) const {
    // Any name becomes a safe folder name: its bytes in hexadecimal.
    static const char digits[] = "0123456789abcdef";
    std::string folder = cacheRoot_ + "/" + kUnsentFolder + "/";
    if (userName.empty()) {
        return folder + "unnamed-account";
    }
    for (const unsigned char c : userName) {
        folder += digits[c >> 4];
        folder += digits[c & 15];
    }
    return folder;
}

std::vector<std::string> CloudAssetManager::leftInPlaceLedgers(
    const std::string& accountFolderName) const {
    std::vector<std::string> ledgers;
    ZqArray<ZqString> names(16, 16);
    ZqFileSystem::walkFolder(ZqString(cacheRoot_.c_str()), false, &collectFolderEntryName, &names);
    for (uint32_t i = 0; i < names.count(); ++i) {
        const std::string name = names[i].text();
        if (name.rfind(kLedgerPrefix, 0) != 0 || !endsWith(name, kLedgerSuffix)) {
            continue;
        }
        if (!accountFolderName.empty()) {
            // "<prefix><account>.json" or "<prefix><account>.<n>.json".
            const std::string stem = name.substr(
                0, name.size() - std::string(kLedgerSuffix).size());
            const std::string own = kLedgerPrefix + accountFolderName;
            const bool numbered =
                stem.rfind(own + ".", 0) == 0 && stem.size() > own.size() + 1 &&
                stem.find_first_not_of("0123456789", own.size() + 1) == std::string::npos;
            if (stem != own && !numbered) {
                continue;
            }
        }
        ledgers.push_back(cacheRoot_ + "/" + name);
    }
    return ledgers;
}

std::set<std::string> CloudAssetManager::filesOfLeftInPlaceLedgers() const {
    std::set<std::string> files;
    for (const std::string& ledger : leftInPlaceLedgers("")) {
        ZqVariant entries;
        if (!readEntries(ledger, entries, CloudCacheFile::kInfoFileLimit)) {
            continue;
        }
        for (auto it = entries.dictionary()->begin(); !it.atEnd(); ++it) {
            int32_t state = 0;
            if (userPresetEntryState(it.value(), state) && hasPresetFile(state)) {
                files.insert(variantText(it.key()) + presetFileExtension_);
            }
        }
    }
    return files;
}

std::set<std::string> CloudAssetManager::keptOwedDeletions(const std::string& userName) const {
    std::set<std::string> owed;
    if (userName.empty() || userPresetFolder_.empty()) {
        return owed;
    }
    const std::string folder = unsentFolderOf(userName);
    std::vector<std::string> sources = leftInPlaceLedgers(folder.substr(folder.rfind('/') + 1));
    sources.push_back(folder + "/" + kUnsentEntries);
    for (const std::string& path : sources) {
        ZqVariant entries;
        if (!readEntries(path, entries, CloudCacheFile::kInfoFileLimit)) {
            continue;
        }
        for (auto it = entries.dictionary()->begin(); !it.atEnd(); ++it) {
            int32_t state = 0;
            if (userPresetEntryState(it.value(), state) && state == kUserPresetDeletePending) {
                owed.insert(variantText(it.key()));
            }
        }
    }
    return owed;
}

std::string CloudAssetManager::freeKeptPresetID(const std::string& folder,
                                                const ZqVariant& kept) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const std::string candidate = makeLocalPresetID();
        if (candidate.empty()) {
            continue;
        }
        const std::string there = folder + "/" + candidate + presetFileExtension_;
        struct stat status {};
        if (kept.get(candidate.c_str()).isNull() && ::lstat(there.c_str(), &status) != 0) {
            return candidate;
        }
    }
    return std::string();
}

void CloudAssetManager::keepKeptFilesAsNewPresets(const std::string& folder, ZqVariant& kept,
                                                  const std::set<std::string>& takenIDs) {
    ZqArray<ZqString> names(16, 16);
    ZqFileSystem::walkFolder(ZqString(folder.c_str()), false, &collectFolderEntryName, &names);
    for (uint32_t i = 0; i < names.count(); ++i) {
        const std::string name = names[i].text();
        if (name.size() <= presetFileExtension_.size() || !endsWith(name, presetFileExtension_)) {
            continue;
        }
        const std::string presetID = name.substr(0, name.size() - presetFileExtension_.size());
        const bool named = !kept.get(presetID.c_str()).isNull();
        if (named && takenIDs.count(presetID) == 0) {
            continue;
        }
        const std::string localID = freeKeptPresetID(folder, kept);
        if (localID.empty()) {
            continue;
        }
        const std::string from = folder + "/" + name;
        const std::string to = folder + "/" + localID + presetFileExtension_;
        // Bytes that name a tone go on as a copy that names none, so that nothing takes it for
        // the tone it was an edit of; any other file, or one without room for a copy, moves
        // as it is.
        ZqBuffer bytes;
        ZqBuffer copy;
        bool moved = false;
        if (CloudCacheFile::read(from, CloudCacheFile::kCacheFileLimit,
                                 CloudCacheFile::Links::refuse, bytes) &&
            getPresetToneID(bytes) != 0 && withoutToneID(bytes, copy) &&
            ZqFreeName::create(ZqFreeName::only(to), copy, 0600)) {
            moved = ZqFileSystem::deleteFile(ZqString(from.c_str())) == 0;
            if (!moved) {
                ZqFileSystem::deleteFile(ZqString(to.c_str()));
            }
        }
        if (!moved && !ZqFreeName::move(from, ZqFreeName::only(to))) {
            continue;
        }
        ZqVariant entry(kVarDictionary);
        entry["revision"] = ZqVariant(int32_t(0));
        entry["state"] = ZqVariant(kUserPresetNewPending);
        entry["posted"] = ZqVariant("N/A");
        kept[localID.c_str()] = std::move(entry);
        std::fprintf(stderr,
                     "Qor Dozore: the unsent cloud preset kept as %s is kept on as the new "
                     "preset %s\n",
                     from.c_str(), to.c_str());
    }
}

std::set<std::string> CloudAssetManager::keepUnsentUserPresets(const std::string& userName) {
    std::set<std::string> leftInPlace;
    if (userPresetFolder_.empty()) {
        return leftInPlace;
    }
    const std::string folder = unsentFolderOf(userName);
    const std::string entriesPath = folder + "/" + kUnsentEntries;
    // Entries kept at an earlier sign-out of the same account stay beside the new ones; a file
    // there that cannot be read is kept aside whole rather than written over.
    ZqVariant kept(kVarDictionary);
    bool unreadable = false;
    {
        ZqVariant earlier;
        if (readEntries(entriesPath, earlier)) {
            kept = earlier;
        } else {
            struct stat entry {};
            unreadable = ::lstat(entriesPath.c_str(), &entry) == 0;
        }
    }
    std::vector<std::string> files;
    std::set<std::string> unsentIDs;
    ZqVariant unsent(kVarDictionary);
    size_t count = 0;
    // The entries that say what is unsent cannot be read (the file, or one set aside in its
    // place during the session): any preset file without an entry in sync may be unsent. Such
    // files are kept without an entry, and the next sign-in of the account gives them back as
    // new unsent presets; the unreadable files are kept beside them.
    std::vector<std::string> unreadableInfo;
    std::set<std::string> inSync;
    {
        std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
        const ZqVariant& info = userPresetInfoLocked();
        if (userPresetInfoUnreadable_) {
            unreadableInfo.push_back(userPresetInfoPath());
        }
        if (userPresetInfoValid_) {
            for (auto it = info.dictionary()->begin(); !it.atEnd(); ++it) {
                int32_t state = 0;
                const std::string presetID = variantText(it.key());
                if (!userPresetEntryState(it.value(), state) || !isUnsentState(state)) {
                    inSync.insert(presetID + presetFileExtension_);
                    continue;
                }
                unsent[presetID.c_str()] = it.value();
                unsentIDs.insert(presetID);
                ++count;
                if (state != kUserPresetDeletePending) {
                    files.push_back(presetID + presetFileExtension_);
                }
            }
        }
    }
    ZqArray<ZqString> names(16, 16);
    ZqFileSystem::walkFolder(ZqString(userPresetFolder_.c_str()), false, &collectFolderEntryName,
                             &names);
    for (uint32_t i = 0; i < names.count(); ++i) {
        if (isSetAsideAsUnreadable(names[i].text())) {
            files.push_back(names[i].text());
            ++count;
        }
    }
    {
        const std::string infoName =
            userPresetInfoPath().substr(userPresetInfoPath().rfind('/') + 1);
        ZqArray<ZqString> rootNames(16, 16);
        ZqFileSystem::walkFolder(ZqString(cacheRoot_.c_str()), false, &collectFolderEntryName,
                                 &rootNames);
        for (uint32_t i = 0; i < rootNames.count(); ++i) {
            const std::string name = rootNames[i].text();
            if (name.rfind(infoName + ".", 0) == 0 && isSetAsideAsUnreadable(name)) {
                unreadableInfo.push_back(cacheRoot_ + "/" + name);
            }
        }
    }
    std::vector<std::string> unnamed;
    if (!unreadableInfo.empty()) {
        const std::set<std::string> othersLeft = filesOfLeftInPlaceLedgers();
        for (uint32_t i = 0; i < names.count(); ++i) {
            const std::string name = names[i].text();
            if (endsWith(name, presetFileExtension_) && inSync.count(name) == 0 &&
                othersLeft.count(name) == 0 &&
                std::find(files.begin(), files.end(), name) == files.end()) {
                unnamed.push_back(name);
            }
        }
        count += unnamed.size();
    }
    if (count == 0) {
        return leftInPlace;
    }
    // What is kept already under an id that a newer change takes, or under no entry at all,
    // becomes a new preset of its own first: the newer change never goes over it.
    if (ZqFileSystem::folderExists(ZqString(folder.c_str()))) {
        keepKeptFilesAsNewPresets(folder, kept, unsentIDs);
    }
    for (auto it = unsent.dictionary()->begin(); !it.atEnd(); ++it) {
        kept[variantText(it.key()).c_str()] = it.value();
    }
    ZqBuffer text;
    bool keptAll = false;
    if ((!ZqFileSystem::folderExists(ZqString(folder.c_str())) &&
         ZqFileSystem::createFolder(ZqString(folder.c_str()), 0700) != 0) ||
        !kept.toJSON(text) ||
        (unreadable &&
         !ZqFreeName::move(entriesPath, ZqFreeName::numbered(entriesPath, kUnreadableSuffix))) ||
        ZqFile(ZqString(entriesPath.c_str())).writeAll(text) != 0) {
        leftInPlace.insert(files.begin(), files.end());
        leftInPlace.insert(unnamed.begin(), unnamed.end());
    } else {
        for (const std::string& file : unnamed) {
            // Under a name no kept entry gives, so that nothing takes it for a kept change.
            const std::string presetID =
                file.substr(0, file.size() - presetFileExtension_.size());
            struct stat status {};
            std::string to = folder + "/" + file;
            if (!kept.get(presetID.c_str()).isNull() || ::lstat(to.c_str(), &status) == 0) {
                const std::string free = freeKeptPresetID(folder, kept);
                to = free.empty() ? std::string() : folder + "/" + free + presetFileExtension_;
            }
            if (to.empty() ||
                !ZqFreeName::move(userPresetFolder_ + "/" + file, ZqFreeName::only(to))) {
                leftInPlace.insert(file);
            }
        }
        for (const std::string& path : unreadableInfo) {
            if (!ZqFreeName::move(path, ZqFreeName::numbered(folder + "/userPresetInfo.json",
                                                            kUnreadableSuffix))) {
                std::fprintf(stderr,
                             "Qor Dozore: %s could not be read and cannot be kept in %s; it stays "
                             "where it is\n",
                             path.c_str(), folder.c_str());
            }
        }
        for (const std::string& file : files) {
            const std::string from = userPresetFolder_ + "/" + file;
            const std::string to = folder + "/" + file;
            if (!ZqFileSystem::fileExists(ZqString(from.c_str()))) {
                continue;
            }
            if (isSetAsideAsUnreadable(file)) {
                // One kept at an earlier sign-out under the same name stays too.
                const bool suffixLast = endsWith(file, kUnreadableSuffix);
                const std::string base =
                    suffixLast ? to.substr(0, to.size() - std::string(kUnreadableSuffix).size())
                               : to;
                if (!ZqFreeName::move(
                        from, ZqFreeName::numbered(base, suffixLast ? kUnreadableSuffix : ""))) {
                    leftInPlace.insert(file);
                }
            } else if (!ZqFreeName::move(from, ZqFreeName::only(to))) {
                leftInPlace.insert(file);
            }
        }
        keptAll = leftInPlace.empty();
    }
    if (keptAll) {
        std::fprintf(stderr,
                     "Qor Dozore: %zu cloud preset change(s) not yet sent were kept in %s until "
                     "the same account signs in again\n",
                     count, folder.c_str());
        return leftInPlace;
    }
    // The entries stay with the files left in place: "userPresetInfo.json" moves aside under
    // the account's name, which a sign-in of another account never reads. A move needs no
    // room on the disk.
    const std::string account = folder.substr(folder.rfind('/') + 1);
    const std::optional<std::string> ledger = ZqFreeName::move(
        userPresetInfoPath(),
        ZqFreeName::numbered(cacheRoot_ + "/" + kLedgerPrefix + account, kLedgerSuffix));
    std::fprintf(stderr,
                 "Qor Dozore: the cloud preset changes not yet sent cannot be kept in %s; "
                 "their files stay in %s%s%s\n",
                 folder.c_str(), userPresetFolder_.c_str(),
                 ledger ? " and their entries in " : "", ledger ? ledger->c_str() : "");
    return leftInPlace;
}

void CloudAssetManager::restoreLeftInPlaceUserPresets(const std::string& userName) {
    const std::string folder = unsentFolderOf(userName);
    for (const std::string& ledger : leftInPlaceLedgers(folder.substr(folder.rfind('/') + 1))) {
        ZqVariant entries;
        if (!readEntries(ledger, entries, CloudCacheFile::kInfoFileLimit)) {
            continue;
        }
        std::vector<std::string> restored;
        std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
        userPresetInfoLocked();
        if (!userPresetInfoValid_) {
            userPresetInfo_ = ZqVariant(kVarDictionary);
            userPresetInfoValid_ = true;
        }
        for (auto it = entries.dictionary()->begin(); !it.atEnd(); ++it) {
            const std::string presetID = variantText(it.key());
            int32_t state = 0;
            if (!userPresetEntryState(it.value(), state) || !isUnsentState(state) ||
                !userPresetInfo_.get(presetID.c_str()).isNull()) {
                continue;
            }
            const std::string path = cachedPresetPath(userPresetFolder_, presetID);
            if (hasPresetFile(state) &&
                (path.empty() || !ZqFileSystem::fileExists(ZqString(path.c_str())))) {
                continue;
            }
            userPresetInfo_[presetID.c_str()] = it.value();
            restored.push_back(presetID);
        }
        if (!restored.empty() && !writeUserPresetInfoLocked(false)) {
            ZqVariant::Dictionary* current = userPresetInfo_.dictionary();
            for (const std::string& presetID : restored) {
                auto member = current->find(ZqVariant(presetID.c_str()));
                if (!member.atEnd()) {
                    current->remove(member);
                }
            }
            std::fprintf(stderr,
                         "Qor Dozore: the cloud preset changes not yet sent cannot be recorded "
                         "in %s; they stay in %s\n",
                         userPresetInfoPath().c_str(), ledger.c_str());
            continue;
        }
        ZqFileSystem::deleteFile(ZqString(ledger.c_str()));
    }
}

void CloudAssetManager::restoreUnsentUserPresets(const std::string& userName) {
    if (userPresetFolder_.empty()) {
        return;
    }
    restoreLeftInPlaceUserPresets(userName);
    const std::string folder = unsentFolderOf(userName);
    const std::string entriesPath = folder + "/" + kUnsentEntries;
    if (!ZqFileSystem::folderExists(ZqString(folder.c_str()))) {
        return;
    }
    ZqVariant kept;
    bool rewrite = false;
    if (!readEntries(entriesPath, kept)) {
        // A damaged entries file is kept aside whole; the files it named come back as new
        // presets of their own.
        struct stat status {};
        if (::lstat(entriesPath.c_str(), &status) == 0 &&
            !ZqFreeName::move(entriesPath, ZqFreeName::numbered(entriesPath, kUnreadableSuffix))) {
            return;
        }
        kept = ZqVariant(kVarDictionary);
        rewrite = true;
    }
    const uint32_t named = kept.count();
    keepKeptFilesAsNewPresets(folder, kept, {});
    rewrite = rewrite || kept.count() != named;
    ZqVariant left(kVarDictionary);
    // The files moved into the cache, as (where they are now, where they were kept).
    std::vector<std::pair<std::string, std::string>> moved;
    std::vector<std::string> restored;
    {
        std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
        userPresetInfoLocked();
        if (!userPresetInfoValid_) {
            userPresetInfo_ = ZqVariant(kVarDictionary);
            userPresetInfoValid_ = true;
        }
        for (auto it = kept.dictionary()->begin(); !it.atEnd(); ++it) {
            const std::string presetID = variantText(it.key());
            int32_t state = 0;
            const std::string to = cachedPresetPath(userPresetFolder_, presetID);
            // An entry the cache cannot take (not a tone id, no state) is not ours to drop: it
            // stays with its file.
            if (to.empty() || !userPresetEntryState(it.value(), state)) {
                left[presetID.c_str()] = it.value();
                continue;
            }
            // An id that the cache already uses keeps its kept entry for a later sign-in.
            if (!userPresetInfo_.get(presetID.c_str()).isNull() ||
                ZqFileSystem::fileExists(ZqString(to.c_str()))) {
                left[presetID.c_str()] = it.value();
                continue;
            }
            if (state != kUserPresetDeletePending) {
                const std::string from = folder + "/" + presetID + presetFileExtension_;
                if (!ZqFreeName::move(from, ZqFreeName::only(to))) {
                    left[presetID.c_str()] = it.value();
                    continue;
                }
                moved.emplace_back(to, from);
            }
            userPresetInfo_[presetID.c_str()] = it.value();
            restored.push_back(presetID);
        }
        if (!writeUserPresetInfoLocked(false) && !restored.empty()) {
            // The entries reached no file: the changes stay kept as they were, with their
            // files, for a later sign-in.
            ZqVariant::Dictionary* entries = userPresetInfo_.dictionary();
            for (const std::string& presetID : restored) {
                auto member = entries->find(ZqVariant(presetID.c_str()));
                if (!member.atEnd()) {
                    entries->remove(member);
                }
            }
            for (const auto& [to, from] : moved) {
                ZqFreeName::move(to, ZqFreeName::only(from));
            }
            // Files given new ids here are named by their entries from now on; should the
            // entries file not take them, a later sign-in finds them again as files without
            // an entry.
            ZqBuffer all;
            if (rewrite && kept.toJSON(all)) {
                ZqFile(ZqString(entriesPath.c_str())).writeAll(all);
            }
            std::fprintf(stderr,
                         "Qor Dozore: the cloud preset changes not yet sent cannot be recorded "
                         "in %s; they stay kept in %s\n",
                         userPresetInfoPath().c_str(), folder.c_str());
            return;
        }
    }
    if (left.count() == 0) {
        ZqFileSystem::deleteFile(ZqString(entriesPath.c_str()));
        // Files set aside as unreadable stay in the folder, which then stays too.
        ZqFileSystem::deleteEmptyFolder(ZqString(folder.c_str()));
        return;
    }
    ZqBuffer rest;
    if (left.toJSON(rest)) {
        ZqFile(ZqString(entriesPath.c_str())).writeAll(rest);
    }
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
