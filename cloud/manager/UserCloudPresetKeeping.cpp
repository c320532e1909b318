// What the cache of the user's cloud presets keeps when its account signs out or another account
// takes it, and gives back at the account's next sign-in: the presets and deletions that the
// service has not taken yet, kept per account below "UnsentCloudPresets", and the cache's owner.
//
// Nothing here removes or writes over a preset file that may hold work the service lacks: a
// file goes only when the entries say the service holds its bytes or the user deleted it
// (replaceUserPresetFile's rule); every other file is moved, never copied over, so a run that
// ends after any single step leaves each preset in one place or the other, and the next start or
// sign-in takes up whatever it finds.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CloudAssetManager.h"
#include "CloudCacheFile.h"
#include "ZqArray.h"
#include "ZqFile.h"
#include "ZqFileSystem.h"

namespace {

constexpr const char* kUnsentFolder = "UnsentCloudPresets";
constexpr const char* kUnsentEntries = "entries.json";
constexpr const char* kUnreadableSuffix = ".unreadable";
// Presets whose account nothing names any more: kept, never given to an account's sign-in.
constexpr const char* kNoAccountFolder = "no-account";
// "userPresetInfo.json" of an account whose unsent presets an earlier version could not keep in
// its folder: "UnsentCloudPresets-<account folder name>.json" (or ".<n>.json") in the cache root.
constexpr const char* kLedgerPrefix = "UnsentCloudPresets-";
constexpr const char* kLedgerSuffix = ".json";
// Account folder names stay short whatever the account's name: a longer hexadecimal form
// gives way to a digest of the name.
constexpr size_t kLongestHexFolderName = 200;
// The owner record: {"account": name}. An earlier version wrote the name alone.
constexpr const char* kOwnerAccount = "account";
constexpr uint64_t kOwnerFileLimit = 64 * 1024;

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
    return CloudCacheFile::read(path, limit, CloudCacheFile::Links::refuse, text) &&
           ZqVariant::fromJSON(text, out) && out.dictionary() != nullptr;
}

bool pathExists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

std::vector<std::string> namesIn(const std::string& folder) {
    ZqArray<ZqString> names(16, 16);
    ZqFileSystem::walkFolder(ZqString(folder.c_str()), false,
                             &CloudAssetManager::collectFolderEntryName, &names);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < names.count(); ++i) {
        out.emplace_back(names[i].text());
    }
    return out;
}

// An account name as the earlier versions wrote it alone in the owner record: UTF-8 text
// without control characters. Anything else is a damaged record.
bool isPlainAccountName(const std::string& text) {
    if (text.empty() || text.size() > 4096 || text[0] == '{' ||
        !ZqVariant::isJSONText(ZqString(text.c_str()))) {
        return false;
    }
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

std::string CloudAssetManager::unsentFolderOf(const std::string& userName) const {
    // Any name becomes a safe folder name: its bytes in hexadecimal, or, for a name too long
    // for a file name, a digest of it.
    static const char digits[] = "0123456789abcdef";
    const std::string folder = cacheRoot_ + "/" + kUnsentFolder + "/";
    if (userName.empty()) {
        return folder + "unnamed-account";
    }
    if (userName.size() * 2 > kLongestHexFolderName) {
        ZqBuffer name;
        name.append(userName.data(), userName.size());
        return folder + "account-" + presetDigest(name);
    }
    std::string hex;
    for (const unsigned char c : userName) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return folder + hex;
}

std::string CloudAssetManager::recordedUserPresetOwner(bool* damaged) const {
    if (damaged != nullptr) {
        *damaged = false;
    }
    ZqBuffer text;
    if (!CloudCacheFile::read(userPresetOwnerPath(), kOwnerFileLimit,
                              CloudCacheFile::Links::refuse, text)) {
        // Missing, or something that cannot be read as a file (a folder in its place).
        if (damaged != nullptr) {
            *damaged = pathExists(userPresetOwnerPath());
        }
        return std::string();
    }
    ZqVariant record;
    if (ZqVariant::fromJSON(text, record)) {
        const ZqVariant& account = record.get(kOwnerAccount);
        if (account.string() != nullptr && account.string()->length() > 0) {
            return variantText(account);
        }
    } else {
        const std::string plain(reinterpret_cast<const char*>(text.data()), text.length());
        if (isPlainAccountName(plain)) {
            return plain;
        }
    }
    if (damaged != nullptr) {
        *damaged = true;
    }
    return std::string();
}

std::string CloudAssetManager::savedSessionAccount() const {
    ZqBuffer login;
    ZqVariant session;
    if (CloudCacheFile::read(loginFilePath(), kOwnerFileLimit, CloudCacheFile::Links::refuse,
                             login) &&
        ZqVariant::fromJSON(login, session)) {
        const ZqVariant& name = session.get("username");
        if (name.string() != nullptr && name.string()->length() > 0) {
            return variantText(name);
        }
    }
    return std::string();
}

std::string CloudAssetManager::userPresetOwner() const {
    bool damaged = false;
    const std::string recorded = recordedUserPresetOwner(&damaged);
    if (!recorded.empty()) {
        return recorded;
    }
    // A cache without its owner record (an earlier version's, or a damaged one) belongs to
    // the account of the saved session, when there is one.
    const std::string saved = savedSessionAccount();
    if (damaged) {
        if (saved.empty()) {
            std::fprintf(stderr,
                         "Qor Dozore: %s cannot be read, and no saved sign-in names the account "
                         "whose cloud presets are cached in %s\n",
                         userPresetOwnerPath().c_str(), cacheRoot_.c_str());
        } else {
            std::fprintf(stderr,
                         "Qor Dozore: %s cannot be read; the saved sign-in in %s names %s as the "
                         "account whose cloud presets are cached here\n",
                         userPresetOwnerPath().c_str(), loginFilePath().c_str(), saved.c_str());
        }
    }
    return saved;
}

bool CloudAssetManager::holdsUserPresets() {
    if (userPresetFolder_.empty()) {
        return false;
    }
    for (const std::string& name : namesIn(userPresetFolder_)) {
        if (isSetAsideAsUnreadable(name) ||
            (name.size() > presetFileExtension_.size() && endsWith(name, presetFileExtension_))) {
            return true;
        }
    }
    std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
    const ZqVariant& info = userPresetInfoLocked();
    return userPresetInfoUnreadable_ || (userPresetInfoValid_ && info.count() > 0);
}

void CloudAssetManager::mendUserPresetOwner() {
    if (!cloudPresetsEnabled_ || !recordedUserPresetOwner().empty()) {
        return;
    }
    // The saved session is the only other word on whose presets these are, and it may be
    // about to go (a token the service no longer takes): its account is written into the
    // owner record first, so that whatever the cache holds still has an owner afterwards.
    const std::string saved = savedSessionAccount();
    if (saved.empty() || !holdsUserPresets()) {
        return;
    }
    if (writeUserPresetOwner(saved)) {
        std::fprintf(stderr,
                     "Qor Dozore: %s is written again from the saved sign-in: the cloud presets "
                     "cached here are %s's\n",
                     userPresetOwnerPath().c_str(), saved.c_str());
    }
}

bool CloudAssetManager::writeUserPresetOwner(const std::string& account) {
    ZqVariant record(kVarDictionary);
    record[kOwnerAccount] = ZqVariant(account.c_str());
    ZqBuffer text;
    if (!record.toJSON(text)) {
        return false;
    }
    const std::string path = userPresetOwnerPath();
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
        !S_ISLNK(status.st_mode)) {
        // Something that is no file (a folder) holds the record's place: it is set aside, not
        // left to refuse every sign-in.
        const std::optional<std::string> aside =
            ZqFreeName::move(path, ZqFreeName::numbered(path, kUnreadableSuffix));
        if (aside) {
            std::fprintf(stderr, "Qor Dozore: %s was no file; it is kept as %s\n", path.c_str(),
                         aside->c_str());
        }
    }
    return ZqFile(ZqString(path.c_str())).writeAll(text) == 0;
}

bool CloudAssetManager::takeUserPresetCache(const std::string& account) {
    const std::string owner = userPresetOwner();
    if (owner == account) {
        // The record is written again in its own form (it may have been named by the saved
        // session only).
        return writeUserPresetOwner(account);
    }
    {
        std::lock_guard<ZqMutex> search(searchMutex_);
        std::lock_guard<ZqMutex> cloud(userCloudMutex_);
        // Another account's presets, or presets that nothing names (kept under no account),
        // leave the cache first; a cache that cannot give them up is not taken.
        if (!clearUserPresetCacheLocked(owner)) {
            return false;
        }
    }
    return writeUserPresetOwner(account);
}

bool CloudAssetManager::clearUserPresetCacheLocked(const std::string& account) {
    if (!userPresetFolder_.empty() && !keepUnsentUserPresets(account)) {
        // Nothing is removed and the cache keeps its owner, recorded in its own file (the saved
        // session that may have named it goes with the sign-out): the account's next sign-in
        // finds its work where it was, and another account's sign-in tries again.
        if (!account.empty()) {
            writeUserPresetOwner(account);
        }
        return false;
    }
    {
        std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
        userPresetRecords_.clear();
    }
    bool cleared = true;
    if (!userPresetFolder_.empty()) {
        // What is left is held by the service or was deleted by the user; anything else that
        // a failure left in place stays.
        ZqFile::removeLeftoverTemporaries(ZqString(userPresetFolder_.c_str()));
        for (const std::string& name : namesIn(userPresetFolder_)) {
            const std::string path = userPresetFolder_ + "/" + name;
            if (name.size() <= presetFileExtension_.size() || !endsWith(name, presetFileExtension_)) {
                // No preset file (none is named so) and not set aside: nothing to keep.
                struct stat status {};
                if (!isSetAsideAsUnreadable(name) && ::lstat(path.c_str(), &status) == 0 &&
                    !S_ISDIR(status.st_mode)) {
                    ZqFileSystem::deleteFile(ZqString(path.c_str()));
                }
                continue;
            }
            const std::string presetID =
                name.substr(0, name.size() - presetFileExtension_.size());
            if (!isPresetIDValid(presetID)) {
                cleared = false;
                continue;
            }
            if (!removableAtSignOut(presetID)) {
                cleared = false;
                continue;
            }
            ZqFileSystem::deleteFile(ZqString(path.c_str()));
        }
    }
    if (!cleared) {
        if (!account.empty()) {
            writeUserPresetOwner(account);
        }
        std::fprintf(stderr,
                     "Qor Dozore: some cloud preset files %s%s could not be kept aside; they "
                     "stay in %s\n",
                     account.empty() ? "whose account nothing names" : "of ", account.c_str(),
                     userPresetFolder_.c_str());
        return false;
    }
    ZqFileSystem::deleteFile(ZqString(userPresetInfoPath().c_str()));
    ZqFileSystem::deleteFile(ZqString(userPresetJournalPath().c_str()));
    forgetUserPresetInfo();
    ZqFileSystem::deleteFile(ZqString(userPresetOwnerPath().c_str()));
    return true;
}

bool CloudAssetManager::removableAtSignOut(const std::string& presetID) {
    const std::string path = cachedPresetPath(userPresetFolder_, presetID);
    ZqBuffer bytes;
    const bool readable = !path.empty() &&
                          CloudCacheFile::read(path, CloudCacheFile::kCacheFileLimit,
                                               CloudCacheFile::Links::refuse, bytes);
    std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
    return entryOwesDeletionLocked(presetID) ||
           (readable && entryHoldsBytesLocked(presetID, presetDigest(bytes)));
}

std::vector<std::string> CloudAssetManager::leftInPlaceLedgers(
    const std::string& accountFolderName) const {
    std::vector<std::string> ledgers;
    for (const std::string& name : namesIn(cacheRoot_)) {
        if (name.rfind(kLedgerPrefix, 0) != 0 || !endsWith(name, kLedgerSuffix)) {
            continue;
        }
        if (!accountFolderName.empty()) {
            // "<prefix><account>.json" or "<prefix><account>.<n>.json".
            const std::string stem =
                name.substr(0, name.size() - std::string(kLedgerSuffix).size());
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

std::set<std::string> CloudAssetManager::filesOfLeftInPlaceLedgers(const std::string& except,
                                                                   bool* unreadable) const {
    std::set<std::string> files;
    const std::vector<std::string> own = except.empty() ? std::vector<std::string>()
                                                        : leftInPlaceLedgers(except);
    for (const std::string& ledger : leftInPlaceLedgers("")) {
        if (std::find(own.begin(), own.end(), ledger) != own.end()) {
            continue;
        }
        ZqVariant entries;
        if (!readEntries(ledger, entries, CloudCacheFile::kInfoFileLimit)) {
            if (unreadable != nullptr) {
                *unreadable = true;
            }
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

bool CloudAssetManager::doubtKeptWorkOf(const std::string& content, const std::string& mark,
                                        bool& marked) {
    marked = false;
    const std::string account = loggedInUserName();
    if (account.empty() || userPresetFolder_.empty()) {
        return true;
    }
    const std::string folder = unsentFolderOf(account);
    const std::string path = folder + "/" + kUnsentEntries;
    ZqVariant kept;
    if (!readEntries(path, kept, CloudCacheFile::kInfoFileLimit)) {
        return true;
    }
    for (auto it = kept.dictionary()->begin(); !it.atEnd(); ++it) {
        int32_t state = 0;
        const ZqVariant& entry = it.value();
        if (!userPresetEntryState(entry, state) || entry.get("before").array() == nullptr ||
            !entry.get("doubt").isNull()) {
            continue;
        }
        bool same = state == kUserPresetDeletePending &&
                    variantText(entry.get("content")) == content;
        if (state == kUserPresetNewPending && entry.get("unsure").toBool()) {
            const std::string file = folder + "/" + variantText(it.key()) + presetFileExtension_;
            ZqBuffer held;
            same = CloudCacheFile::read(file, CloudCacheFile::kCacheFileLimit,
                                        CloudCacheFile::Links::refuse, held) &&
                   contentDigest(held) == content;
        }
        if (same) {
            it.value()["doubt"] = ZqVariant(mark.c_str());
            marked = true;
        }
    }
    ZqBuffer text;
    return !marked || (kept.toJSON(text) && ZqFile(ZqString(path.c_str())).writeAll(text) == 0);
}

std::string CloudAssetManager::freeKeptPresetID(const std::string& folder,
                                                const ZqVariant& kept) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const std::string candidate = makeLocalPresetID();
        if (candidate.empty()) {
            continue;
        }
        if (kept.get(candidate.c_str()).isNull() &&
            !pathExists(folder + "/" + candidate + presetFileExtension_)) {
            return candidate;
        }
    }
    return std::string();
}

void CloudAssetManager::keepKeptFilesAsNewPresets(const std::string& folder, ZqVariant& kept,
                                                  const std::set<std::string>& takenIDs) {
    for (const std::string& name : namesIn(folder)) {
        if (name.size() <= presetFileExtension_.size() || !endsWith(name, presetFileExtension_)) {
            continue;
        }
        const std::string presetID = name.substr(0, name.size() - presetFileExtension_.size());
        int32_t state = 0;
        const ZqVariant& entry = kept.get(presetID.c_str());
        const bool named = userPresetEntryState(entry, state) && hasPresetFile(state);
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
        ZqVariant newEntry(kVarDictionary);
        newEntry["revision"] = ZqVariant(int32_t(0));
        newEntry["state"] = ZqVariant(kUserPresetNewPending);
        newEntry["posted"] = ZqVariant("N/A");
        kept[localID.c_str()] = std::move(newEntry);
        std::fprintf(stderr,
                     "Qor Dozore: the unsent cloud preset kept as %s is kept on as the new "
                     "preset %s\n",
                     from.c_str(), to.c_str());
    }
}

bool CloudAssetManager::keepUnsentUserPresets(const std::string& userName) {
    const std::string account = userName.empty() ? std::string() : userName;
    const std::string folder = account.empty()
                                   ? cacheRoot_ + "/" + kUnsentFolder + "/" + kNoAccountFolder
                                   : unsentFolderOf(account);
    const std::string noAccount = cacheRoot_ + "/" + kUnsentFolder + "/" + kNoAccountFolder;
    const std::string accountFolderName = folder.substr(folder.rfind('/') + 1);

    // What the cache holds that the service may not: the files of unsent entries, every file
    // whose bytes no entry says the service holds, files set aside as unreadable, and the
    // owed deletions.
    ZqVariant unsent(kVarDictionary);
    std::set<std::string> unsentIDs;
    std::vector<std::string> withEntry;
    std::vector<std::string> withoutEntry;
    std::vector<std::string> ofNoAccount;
    std::vector<std::string> setAside;
    std::vector<std::string> unreadableInfo;
    bool otherLedgerUnreadable = false;
    const std::set<std::string> othersLeft =
        filesOfLeftInPlaceLedgers(account.empty() ? std::string() : accountFolderName,
                                  &otherLedgerUnreadable);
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
                if (isPresetIDValid(presetID) && userPresetEntryState(it.value(), state) &&
                    isUnsentState(state)) {
                    unsent[presetID.c_str()] = it.value();
                    unsentIDs.insert(presetID);
                }
            }
        }
    }
    // With nothing to name the cache's owner, a change whose own entry names the account it
    // was made under is still that account's: it is kept for that account, as its sign-out
    // would keep it, and its next sign-in takes it back. Only the rest is kept under no account.
    struct NamedChanges {
        ZqVariant entries{kVarDictionary};
        std::set<std::string> ids;
        std::vector<std::string> files;
    };
    std::map<std::string, NamedChanges> named;
    if (account.empty()) {
        ZqVariant rest(kVarDictionary);
        for (auto it = unsent.dictionary()->begin(); !it.atEnd(); ++it) {
            const std::string presetID = variantText(it.key());
            const ZqVariant& maker = it.value().get(kUserPresetEntryAccount);
            if (maker.string() == nullptr || maker.string()->length() == 0) {
                rest[presetID.c_str()] = it.value();
                continue;
            }
            NamedChanges& changes = named[variantText(maker)];
            changes.entries[presetID.c_str()] = it.value();
            changes.ids.insert(presetID);
            unsentIDs.erase(presetID);
        }
        unsent = std::move(rest);
    }
    for (const std::string& name : namesIn(userPresetFolder_)) {
        if (isSetAsideAsUnreadable(name)) {
            setAside.push_back(name);
            continue;
        }
        if (name.size() <= presetFileExtension_.size() || !endsWith(name, presetFileExtension_)) {
            continue;
        }
        const std::string presetID = name.substr(0, name.size() - presetFileExtension_.size());
        int32_t state = 0;
        const auto maker = std::find_if(named.begin(), named.end(), [&](const auto& changes) {
            return changes.second.ids.count(presetID) != 0;
        });
        if (maker != named.end() &&
            userPresetEntryState(maker->second.entries.get(presetID.c_str()), state) &&
            hasPresetFile(state)) {
            maker->second.files.push_back(name);
        } else if (!isPresetIDValid(presetID)) {
            // Not a name the cache gives; whatever it holds goes on as a new preset.
            if (otherLedgerUnreadable) {
                ofNoAccount.push_back(name);
            } else {
                withoutEntry.push_back(name);
            }
        } else if (userPresetEntryState(unsent.get(presetID.c_str()), state) &&
                   hasPresetFile(state)) {
            withEntry.push_back(name);
        } else if (removableAtSignOut(presetID) || othersLeft.count(name) != 0) {
            // Held by the service or deleted by the user; or left here by another account's
            // sign-out of an earlier version, for that account.
            continue;
        } else if (otherLedgerUnreadable) {
            // Another account's record of files it left here cannot be read: whose this file
            // is cannot be told.
            ofNoAccount.push_back(name);
        } else {
            withoutEntry.push_back(name);
        }
    }
    const std::string infoName = userPresetInfoPath().substr(userPresetInfoPath().rfind('/') + 1);
    for (const std::string& name : namesIn(cacheRoot_)) {
        if (name.rfind(infoName + ".", 0) == 0 && isSetAsideAsUnreadable(name)) {
            unreadableInfo.push_back(cacheRoot_ + "/" + name);
        }
    }
    const auto makeFolder = [](const std::string& path) {
        return ZqFileSystem::folderExists(ZqString(path.c_str())) ||
               ZqFileSystem::createFolder(ZqString(path.c_str()), 0700) == 0;
    };
    // Keeps changes in a kept folder: nothing when their entries cannot be recorded there,
    // else whether every file moved.
    const auto keepIn = [&](const std::string& into, const ZqVariant& entries,
                            const std::set<std::string>& ids,
                            const std::vector<std::string>& filesWithEntry,
                            const std::vector<std::string>& filesWithoutEntry,
                            const std::vector<std::string>& filesSetAside,
                            const std::vector<std::string>& infoFiles) -> std::optional<bool> {
        const std::string keptEntries = into + "/" + kUnsentEntries;
        bool moved = true;
        // The kept entries name every change before any file moves. Entries kept at an earlier
        // sign-out of the same account stay beside the new ones; a file there that cannot be
        // read is kept aside whole rather than written over.
        ZqVariant kept(kVarDictionary);
        bool unreadable = false;
        {
            ZqVariant earlier;
            if (readEntries(keptEntries, earlier)) {
                kept = earlier;
            } else {
                unreadable = pathExists(keptEntries);
            }
        }
        if (!makeFolder(into) ||
            (unreadable &&
             !ZqFreeName::move(keptEntries, ZqFreeName::numbered(keptEntries, kUnreadableSuffix)))) {
            std::fprintf(stderr,
                         "Qor Dozore: the cloud preset changes not yet sent cannot be kept in "
                         "%s; they stay in %s\n",
                         into.c_str(), userPresetFolder_.c_str());
            return std::nullopt;
        }
        // What is kept already under an id that a newer change takes, or under no entry at
        // all, becomes a new preset of its own first: the newer change never goes over it.
        keepKeptFilesAsNewPresets(into, kept, ids);
        for (auto it = entries.dictionary()->begin(); !it.atEnd(); ++it) {
            kept[variantText(it.key()).c_str()] = it.value();
        }
        ZqBuffer text;
        if (!kept.toJSON(text) || ZqFile(ZqString(keptEntries.c_str())).writeAll(text) != 0) {
            std::fprintf(stderr,
                         "Qor Dozore: the cloud preset changes not yet sent cannot be recorded "
                         "in %s; they stay in %s\n",
                         keptEntries.c_str(), userPresetFolder_.c_str());
            return std::nullopt;
        }
        for (const std::string& file : filesWithEntry) {
            if (!ZqFreeName::move(userPresetFolder_ + "/" + file,
                                  ZqFreeName::only(into + "/" + file))) {
                moved = false;
            }
        }
        for (const std::string& file : filesWithoutEntry) {
            // Under its own name where that is free (an entry kept for it may name it), else
            // under a name no kept entry gives: the next sign-in takes it up as a new preset.
            std::string to = into + "/" + file;
            if (pathExists(to)) {
                const std::string free = freeKeptPresetID(into, kept);
                to = free.empty() ? std::string() : into + "/" + free + presetFileExtension_;
            }
            if (to.empty() ||
                !ZqFreeName::move(userPresetFolder_ + "/" + file, ZqFreeName::only(to))) {
                moved = false;
            }
        }
        for (const std::string& file : filesSetAside) {
            // One kept at an earlier sign-out under the same name stays too.
            const std::string to = into + "/" + file;
            const bool suffixLast = endsWith(file, kUnreadableSuffix);
            const std::string base =
                suffixLast ? to.substr(0, to.size() - std::string(kUnreadableSuffix).size()) : to;
            if (!ZqFreeName::move(userPresetFolder_ + "/" + file,
                                  ZqFreeName::numbered(base, suffixLast ? kUnreadableSuffix : ""))) {
                moved = false;
            }
        }
        for (const std::string& path : infoFiles) {
            if (!ZqFreeName::move(path, ZqFreeName::numbered(into + "/userPresetInfo.json",
                                                            kUnreadableSuffix))) {
                std::fprintf(stderr,
                             "Qor Dozore: %s could not be read and cannot be kept in %s; it stays "
                             "where it is\n",
                             path.c_str(), into.c_str());
            }
        }
        return moved;
    };
    bool keptAll = true;
    for (const auto& [maker, changes] : named) {
        const std::string into = unsentFolderOf(maker);
        const std::optional<bool> moved =
            keepIn(into, changes.entries, changes.ids, changes.files, {}, {}, {});
        if (!moved) {
            return false;
        }
        keptAll = keptAll && *moved;
        std::fprintf(stderr,
                     "Qor Dozore: neither %s nor a saved sign-in names the account whose cloud "
                     "presets are cached here, but the entries of %u cloud preset change(s) not "
                     "yet sent name %s: they %s kept in %s, and the next sign-in of %s takes "
                     "them back%s\n",
                     userPresetOwnerPath().c_str(), changes.entries.count(), maker.c_str(),
                     *moved ? "were" : "were partly",
                     into.c_str(), maker.c_str(),
                     *moved ? "" : "; what could not be moved stays in the cache folder");
    }
    const size_t count = unsent.count() + withoutEntry.size() + setAside.size();
    if (count == 0 && ofNoAccount.empty() && unreadableInfo.empty()) {
        return keptAll;
    }
    if (count > 0 || !unreadableInfo.empty()) {
        const std::optional<bool> moved = keepIn(folder, unsent, unsentIDs, withEntry,
                                                 withoutEntry, setAside, unreadableInfo);
        if (!moved) {
            return false;
        }
        keptAll = keptAll && *moved;
        if (count > 0 && !account.empty()) {
            std::fprintf(stderr,
                         "Qor Dozore: %zu cloud preset change(s) not yet sent %s kept in %s; the "
                         "next sign-in of %s takes them back%s\n",
                         count, keptAll ? "were" : "were partly", folder.c_str(), account.c_str(),
                         keptAll ? "" : ", and what could not be moved stays in the cache folder");
        } else if (count > 0) {
            reportKeptUnderNoAccount("nothing names the account of", count, keptAll,
                                     owedDeletions(unsent));
        }
    }
    if (!ofNoAccount.empty()) {
        bool keptThere = makeFolder(noAccount);
        for (const std::string& file : ofNoAccount) {
            keptThere = keptThere &&
                        ZqFreeName::move(userPresetFolder_ + "/" + file,
                                         ZqFreeName::numbered(noAccount + "/" + file.substr(
                                                                  0, file.size() -
                                                                         presetFileExtension_.size()),
                                                              presetFileExtension_))
                            .has_value();
        }
        // A record of files an earlier version left here for another account cannot be read:
        // these may be that account's as well as this one's.
        reportKeptUnderNoAccount("a damaged record of files left for another account hides the "
                                 "account of",
                                 ofNoAccount.size(), keptThere, 0);
        keptAll = keptAll && keptThere;
    }
    return keptAll;
}

size_t CloudAssetManager::owedDeletions(const ZqVariant& entries) {
    size_t owed = 0;
    for (auto it = entries.dictionary()->begin(); !it.atEnd(); ++it) {
        int32_t state = 0;
        if (userPresetEntryState(it.value(), state) && state == kUserPresetDeletePending) {
            ++owed;
        }
    }
    return owed;
}

void CloudAssetManager::reportKeptUnderNoAccount(const char* why, size_t count, bool keptAll,
                                                 size_t owedDeletions) const {
    // Nothing names the account these were made under, so no sign-in may take them: the user
    // is told where they lie and how to have them again.
    const std::string noAccount = cacheRoot_ + "/" + kUnsentFolder + "/" + kNoAccountFolder;
    std::fprintf(stderr,
                 "Qor Dozore: %s %zu cloud preset change(s) the service may not have; %s kept "
                 "in %s, where no sign-in takes them and nothing uploads them. The files ending "
                 "in %s there are presets: open each with \"Load preset...\" in the Load / Save "
                 "menu and save it again to keep it%s\n",
                 why, count, keptAll ? "they are" : "what could be moved is", noAccount.c_str(),
                 presetFileExtension_.c_str(),
                 owedDeletions > 0 ? "; the deletions among them are not sent, and those "
                                     "presets stay on the service"
                                   : "");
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
            if (hasPresetFile(state) && (path.empty() || !pathExists(path))) {
                continue;
            }
            userPresetInfo_[presetID.c_str()] = it.value();
            restored.push_back(presetID);
        }
        if (!restored.empty() && !writeUserPresetInfoLocked(false)) {
            for (const std::string& presetID : restored) {
                removeEntryLocked(presetID);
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
        if (pathExists(entriesPath) &&
            !ZqFreeName::move(entriesPath, ZqFreeName::numbered(entriesPath, kUnreadableSuffix))) {
            return;
        }
        kept = ZqVariant(kVarDictionary);
        rewrite = true;
    }
    // A kept file whose id the cache uses already (a file there, or an unsent change of the
    // same id) goes on as a new preset of its own, as does a kept file no entry names.
    std::set<std::string> taken;
    {
        std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
        const ZqVariant& info = userPresetInfoLocked();
        for (auto it = kept.dictionary()->begin(); !it.atEnd(); ++it) {
            const std::string presetID = variantText(it.key());
            const std::string there = cachedPresetPath(userPresetFolder_, presetID);
            int32_t state = 0;
            if ((!there.empty() && pathExists(there)) ||
                (userPresetInfoValid_ && userPresetEntryState(info.get(presetID.c_str()), state) &&
                 hasPresetFile(state))) {
                taken.insert(presetID);
            }
        }
    }
    const uint32_t named = kept.count();
    keepKeptFilesAsNewPresets(folder, kept, taken);
    if (rewrite || kept.count() != named) {
        // The new ids are recorded before any file moves into the cache.
        ZqBuffer all;
        if (!kept.toJSON(all) || ZqFile(ZqString(entriesPath.c_str())).writeAll(all) != 0) {
            std::fprintf(stderr,
                         "Qor Dozore: the cloud preset changes not yet sent kept in %s cannot be "
                         "recorded; they stay there\n",
                         folder.c_str());
            return;
        }
    }
    // An unsent save of a tone whose deletion was kept (the user saved its bytes again after
    // deleting it) goes on as a new preset of its own: the deletion is still owed.
    std::vector<std::string> savedAgain;
    {
        std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
        const ZqVariant& info = userPresetInfoLocked();
        for (auto it = kept.dictionary()->begin(); !it.atEnd(); ++it) {
            int32_t state = 0;
            int32_t held = 0;
            const std::string presetID = variantText(it.key());
            if (userPresetEntryState(it.value(), state) && state == kUserPresetDeletePending &&
                userPresetInfoValid_ &&
                userPresetEntryState(info.get(presetID.c_str()), held) && hasPresetFile(held)) {
                savedAgain.push_back(presetID);
            }
        }
    }
    for (const std::string& presetID : savedAgain) {
        ZqBuffer bytes;
        const std::string path = cachedPresetPath(userPresetFolder_, presetID);
        const bool readable = CloudCacheFile::read(path, CloudCacheFile::kCacheFileLimit,
                                                   CloudCacheFile::Links::refuse, bytes);
        if (pathExists(path) && !keepAsNewUserPreset(presetID, readable ? &bytes : nullptr)) {
            // The save stays in the way: the deletion stays kept for a later sign-in.
            return;
        }
    }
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
            if (hasPresetFile(state)) {
                const std::string from = folder + "/" + presetID + presetFileExtension_;
                if (pathExists(from)) {
                    if (pathExists(to) || !ZqFreeName::move(from, ZqFreeName::only(to))) {
                        left[presetID.c_str()] = it.value();
                        continue;
                    }
                    moved.emplace_back(to, from);
                }
                // Else a run that ended after the file moved in and before it was recorded
                // left the kept file in the cache; or the file is nowhere, and the next pass
                // drops the entry, saying so.
            }
            userPresetInfo_[presetID.c_str()] = it.value();
            restored.push_back(presetID);
        }
        if (!restored.empty() && !writeUserPresetInfoLocked(false)) {
            // The entries reached no file: the changes stay kept as they were, with their
            // files, for a later sign-in.
            for (const std::string& presetID : restored) {
                removeEntryLocked(presetID);
            }
            for (const auto& [to, from] : moved) {
                ZqFreeName::move(to, ZqFreeName::only(from));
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

void CloudAssetManager::adoptUnrecordedUserPresets() {
    if (userPresetFolder_.empty()) {
        return;
    }
    bool otherLedgerUnreadable = false;
    const std::string signedIn = loggedInUserName();
    const std::string owner = signedIn.empty() ? userPresetOwner() : signedIn;
    const std::string ownFolder = unsentFolderOf(owner);
    const std::set<std::string> othersLeft = filesOfLeftInPlaceLedgers(
        ownFolder.substr(ownFolder.rfind('/') + 1), &otherLedgerUnreadable);
    if (otherLedgerUnreadable) {
        // Whose a file without an entry is cannot be told: it waits for the sign-out, which
        // keeps it under no account.
        return;
    }
    bool changed = false;
    for (const std::string& name : namesIn(userPresetFolder_)) {
        if (name.size() <= presetFileExtension_.size() || !endsWith(name, presetFileExtension_) ||
            othersLeft.count(name) != 0) {
            continue;
        }
        const std::string presetID = name.substr(0, name.size() - presetFileExtension_.size());
        const std::string path = cachedPresetPath(userPresetFolder_, presetID);
        if (path.empty()) {
            continue;
        }
        ZqBuffer bytes;
        const bool readable = CloudCacheFile::read(path, CloudCacheFile::kCacheFileLimit,
                                                   CloudCacheFile::Links::refuse, bytes);
        bool otherBytes = false;
        {
            std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
            const ZqVariant& entry = userPresetInfoLocked().get(presetID.c_str());
            int32_t state = kUserPresetInSync;
            if (entryOwesDeletionLocked(presetID)) {
                // The user deleted it; a run ended before the file went.
                ZqFileSystem::deleteFile(ZqString(path.c_str()));
                continue;
            }
            if (!entry.isNull()) {
                // An entry in sync whose file holds other bytes than the service's: a run
                // ended between the write of an unsent copy and its entry.
                userPresetEntryState(entry, state);
                otherBytes = readable && !isUnsentState(state) &&
                             !entryHoldsBytesLocked(presetID, presetDigest(bytes));
                if (!otherBytes) {
                    continue;
                }
            }
        }
        if (otherBytes) {
            changed = keepAsNewUserPreset(presetID, &bytes) || changed;
            continue;
        }
        if (!readable) {
            continue;
        }
        // A copy of another tone (saved from it, or an earlier version's unsent copy) goes on
        // naming no tone, so that an edit of it is no edit of that tone.
        const uint64_t namedTone = getPresetToneID(bytes);
        if (namedTone != 0 && namedTone != UINT64_MAX && toneIDToString(namedTone) != presetID &&
            keepAsNewUserPreset(presetID, &bytes, true)) {
            changed = true;
            continue;
        }
        std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
        userPresetInfoLocked();
        const std::string presetName = getPresetName(bytes);
        if (!userPresetInfoValid_) {
            userPresetInfo_ = ZqVariant(kVarDictionary);
            userPresetInfoValid_ = true;
        }
        ZqVariant newEntry(kVarDictionary);
        newEntry["revision"] = ZqVariant(int32_t(0));
        newEntry["state"] = ZqVariant(kUserPresetNewPending);
        newEntry["posted"] = ZqVariant("N/A");
        // The service may hold these bytes already (a damaged entries file hid that): a pass
        // compares them with its list before it sends them, and a deletion is owed by content.
        newEntry["unsure"] = ZqVariant(true);
        userPresetInfo_[presetID.c_str()] = std::move(newEntry);
        if (!writeUserPresetInfoLocked(false)) {
            // Listed for this session all the same; a later start or pass records it.
            removeEntryLocked(presetID);
        } else {
            std::fprintf(stderr,
                         "Qor Dozore: the cloud preset file %s had no entry; it is taken up as a "
                         "new unsent preset, until the service's list shows whether it holds "
                         "it\n",
                         path.c_str());
        }
        if (!presetName.empty()) {
            userPresetRecords_[presetID] = UserCloudPresetRecord{path, presetName, "N/A", 0};
        }
        changed = true;
    }
    if (changed) {
        postStringNotification("cloud", "userCloudPresetListChanged", "", 0);
    }
}
