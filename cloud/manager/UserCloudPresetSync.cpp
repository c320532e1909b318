// The user cloud preset sync pass: the local changes that failed earlier go out again, then the
// user's preset list fills an empty cache or is reconciled with it.

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CloudAssetManager.h"
#include "CloudCacheFile.h"
#include "UxWeb.h"
#include "ZqFile.h"

namespace {

constexpr const char* kSyncStarted = "userCloudPresetSyncStarted";
constexpr const char* kListChanged = "userCloudPresetListChanged";
constexpr const char* kSyncEnded = "userCloudPresetSyncEnded";
// What an unreadable unsent preset file is renamed to, after its own name.
constexpr const char* kUnreadableSuffix = ".unreadable";

// A revision text of the list: its leading decimal number with an optional sign; 0 when there
// is none or it does not fit 32 bits.
int32_t leadingInt32(const std::string& text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') {
        ++begin;
    }
    int32_t value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    return error == std::errc() ? value : 0;
}

// The tone id that a canonical id text names. Ids are read as unsigned 64-bit numbers, so an id
// beyond 32 bits stays its own; a text that is not a canonical id names no tone.
bool toneIDOfText(const std::string& presetID, uint64_t& toneID) {
    if (!CloudAssetManager::isPresetIDValid(presetID)) {
        return false;
    }
    std::from_chars(presetID.data(), presetID.data() + presetID.size(), toneID);
    return true;
}

}  // namespace

int32_t CloudAssetManager::syncUserCloudPresets() {
    if (!userPresetSyncThreadRunning_.load()) {
        return 0;
    }
    if (userPresetSyncPassForTesting_) {
        userPresetSyncPassForTesting_();
        return 0;
    }
    SyncEnd end = SyncEnd::kEnd;
    {
        std::lock_guard<ZqMutex> cloud(userCloudMutex_);
        postStringNotification("cloud", kSyncStarted, "", 0);
        {
            std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
            userPresetInfoDeferred_ = true;
            userPresetInfoLoaded_ = false;
        }
        end = syncUserCloudPresetsLocked();
        // The entries of the presets this pass brought in sync, in one write.
        std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
        userPresetInfoDeferred_ = false;
        if (userPresetInfoDirty_) {
            writeUserPresetInfoLocked(false);
        }
        userPresetInfoLoaded_ = false;
    }
    // A session ended on this thread is ended here, with userCloudMutex released: the logout
    // takes its locks in their order and stops this thread without waiting for it.
    if (end == SyncEnd::kSessionCheck) {
        checkWebSessionError();
    } else if (end == SyncEnd::kLogout) {
        performLogout();
    }
    postStringNotification("cloud", kSyncEnded, "", 0);
    return 0;
}

CloudAssetManager::SyncEnd CloudAssetManager::syncUserCloudPresetsLocked() {
    UxWeb::Ref web = UxWeb::getInstance();
    std::set<std::string> unsentRevisions;
    const SyncEnd pending = sendPendingUserPresetChanges(*web, unsentRevisions);
    if (pending != SyncEnd::kGoOn) {
        return pending;
    }
    ZqVariant parameters(kVarDictionary);
    parameters["compatible"] = "yes";
    parameters["records"] = ZqVariant(userPresetListRecords_);
    parameters["midi_id"] = ZqVariant(variantText(cloudMidiId_).c_str());
    ZqVariant list;
    bool listed = false;
    if (!web->getMyTones(parameters, list, listed)) {
        return SyncEnd::kSessionCheck;
    }
    bool empty = false;
    {
        std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
        empty = userPresetRecords_.empty();
    }
    if (empty) {
        fillUserPresetCache(*web, list);
    } else if (!isUserPresetInfoEmpty()) {
        // A list that may have been cut, or an answer without one, shows only some presets.
        reconcileUserPresets(*web, list, listed && list.count() < userPresetListRecords_,
                             unsentRevisions);
    }
    // Files that the list did not account for and that no entry records are unsent work of
    // the account (a run that ended before their entry was written, a damaged entries file):
    // they go up with the next pass.
    if (userPresetSyncThreadRunning_.load()) {
        adoptUnrecordedUserPresets();
    }
    return SyncEnd::kEnd;
}

CloudAssetManager::SyncEnd CloudAssetManager::sendPendingUserPresetChanges(
    UxWeb& web, std::set<std::string>& unsentRevisions) {
    struct Unsent {
        std::string presetID;
        int32_t state;
        int32_t revision;
    };
    std::vector<Unsent> entries;
    bool revisions = false;
    {
        std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
        const ZqVariant& info = userPresetInfoLocked();
        if (!userPresetInfoValid_) {
            return SyncEnd::kGoOn;
        }
        for (auto it = info.dictionary()->begin(); !it.atEnd(); ++it) {
            int32_t state = 0;
            if (userPresetEntryState(it.value(), state) && isUnsentState(state)) {
                const std::string presetID = variantText(it.key());
                // The revision the edit was made on: the record's, else the entry's.
                const auto found = userPresetRecords_.find(presetID);
                const int32_t revision = found != userPresetRecords_.end()
                                             ? found->second.revision
                                             : it.value().get("revision").toInt32();
                entries.push_back({presetID, state, revision});
                revisions = revisions || state == kUserPresetRevisionPending;
            }
        }
    }
    // The service's revisions, so that an edit made on an older one never replaces a newer.
    std::map<std::string, std::pair<int32_t, std::string>> listed;
    bool answered = false;
    if (revisions) {
        ZqVariant parameters(kVarDictionary);
        parameters["compatible"] = "yes";
        parameters["records"] = ZqVariant(userPresetListRecords_);
        parameters["midi_id"] = ZqVariant(variantText(cloudMidiId_).c_str());
        ZqVariant list;
        if (!web.getMyTones(parameters, list, answered)) {
            return SyncEnd::kSessionCheck;
        }
        for (uint32_t i = 0; i < list.count(); ++i) {
            const ZqVariant& tone = (*list.array())[i];
            listed[variantText(tone.get("id"))] = {leadingInt32(variantText(tone.get("revisions_id"))),
                                                   variantText(tone.get("posted"))};
        }
    }
    for (const Unsent& entry : entries) {
        if (!userPresetSyncThreadRunning_.load()) {
            return SyncEnd::kEnd;
        }
        const std::string& name = entry.presetID;
        if (entry.state == kUserPresetDeletePending) {
            if (!web.deleteTone(UxWeb::readUnsigned(ZqVariant(name.c_str())))) {
                const int32_t code = web.lastErrorCode();
                if (code != UxWebError::kNoSuchTone && !UxWebError::isServiceRefusal(code)) {
                    // No answer: the deletion stays owed, for a later pass.
                    return SyncEnd::kSessionCheck;
                }
                if (code != UxWebError::kNoSuchTone) {
                    // The service keeps the tone: the owed deletion ends here, and the tone
                    // comes back with the list, as the service holds it.
                    std::fprintf(stderr,
                                 "Qor Dozore: the cloud service refused to delete the cloud "
                                 "preset %s (%s); it comes back to the library\n",
                                 name.c_str(), web.lastErrorText().text());
                }
            }
            // Deleted, or the service holds no such tone: nothing more is owed.
            removeUserCloudPresetLocally(name, kUserPresetInSync, PresetDiscard::kUserDeleted);
            continue;
        }
        ZqBuffer bytes;
        if (!readUnsentUserPreset(name, bytes)) {
            // Set aside: the other entries still go out.
            setAsideUnsentUserPreset(name);
            continue;
        }
        if (entry.state == kUserPresetRevisionPending && !answered) {
            // An answer without a list tells nothing of the service's revisions: the edit waits.
            continue;
        }
        if (entry.state == kUserPresetRevisionPending) {
            // A tone the list does not show (taken away, or past a cut list) counts as moved on:
            // the edit then goes up as a preset of its own instead of replacing anything.
            const auto found = listed.find(name);
            if (found == listed.end() || found->second.first != entry.revision) {
                const int32_t revision =
                    found != listed.end() ? found->second.first : entry.revision;
                const std::string posted =
                    found != listed.end() ? found->second.second : getStoredPostedDate(name);
                divertEditToNewPreset(web, name, bytes, revision, posted);
                continue;
            }
        }
        ZqVariant answer;
        const bool sent = entry.state == kUserPresetRevisionPending
                              ? web.uploadToneRevision(bytes, getPresetToneID(bytes), answer)
                              : web.uploadTone(bytes, answer);
        if (!sent && entry.state == kUserPresetRevisionPending) {
            unsentRevisions.insert(name);
        }
        if (sent && entry.state == kUserPresetRevisionPending) {
            // The service holds these bytes now: recorded at once, so that a pass that ends
            // before it fetches the service's copy does not send them again.
            const int32_t revision = answer.get("revisions_id").toInt32();
            const std::string posted = variantText(answer.get("posted"));
            storeCloudPresetFile(bytes, name, posted.empty() ? getStoredPostedDate(name) : posted,
                                 revision > 0 ? revision : entry.revision, true,
                                 kUserPresetUploadedNotRefreshed, PresetDiscard::kUserReplaced);
        }
        if (sent) {
            if (entry.state == kUserPresetNewPending) {
                // The service's copy comes back under its own id later in this pass.
                removeUserCloudPresetLocally(name, kUserPresetInSync, PresetDiscard::kIfKnown,
                                             presetDigest(bytes));
            }
        } else if (web.lastErrorCode() == UxWebError::kSessionInvalid) {
            // The session has ended: no further entry, and the logout waits until this
            // pass has released userCloudMutex.
            return SyncEnd::kLogout;
        }
    }
    return SyncEnd::kGoOn;
}

bool CloudAssetManager::readUnsentUserPreset(const std::string& presetID, ZqBuffer& out) {
    const std::string path = cachedPresetPath(userPresetFolder_, presetID);
    ZqVariant preset;
    return !path.empty() &&
           CloudCacheFile::read(path, CloudCacheFile::kCacheFileLimit,
                                CloudCacheFile::Links::follow, out) &&
           ZqVariant::fromJSON(out, preset) && preset.dictionary() != nullptr;
}

void CloudAssetManager::setAsideUnsentUserPreset(const std::string& presetID) {
    const std::string path = cachedPresetPath(userPresetFolder_, presetID);
    struct stat status {};
    if (!path.empty() && ::lstat(path.c_str(), &status) == 0) {
        // The name keeps the suffix at its end, which is how a sign-out finds the file to keep.
        const std::string kept =
            ZqFreeName::move(path, ZqFreeName::numbered(path, kUnreadableSuffix))
                .value_or(std::string());
        if (kept.empty()) {
            // The file stays where it is, and so does its entry: nothing is dropped.
            std::fprintf(stderr,
                         "Qor Dozore: the unsent cloud preset %s cannot be read and cannot be "
                         "set aside; it is left in %s\n",
                         presetID.c_str(), path.c_str());
            return;
        }
        std::fprintf(stderr,
                     "Qor Dozore: the unsent cloud preset %s cannot be read; it was set aside "
                     "as %s\n",
                     presetID.c_str(), kept.c_str());
    } else {
        std::fprintf(stderr,
                     "Qor Dozore: the unsent cloud preset %s has no file any more; its entry "
                     "was dropped\n",
                     presetID.c_str());
    }
    {
        std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
        const ZqVariant& info = userPresetInfoLocked();
        if (userPresetInfoValid_) {
            ZqVariant::Dictionary* entries = info.dictionary();
            auto member = entries->find(ZqVariant(presetID.c_str()));
            if (!member.atEnd()) {
                entries->remove(member);
                writeUserPresetInfoLocked(false);
            }
        }
        userPresetRecords_.erase(presetID);
    }
    postStringNotification("cloud", kListChanged, "", 0);
}

bool CloudAssetManager::divertEditToNewPreset(UxWeb& web, const std::string& presetID,
                                              const ZqBuffer& edit, int32_t serviceRevision,
                                              const std::string& servicePosted) {
    // The edit is bytes the service does not hold: whatever takes its place keeps it first as
    // a new preset of its own (replaceUserPresetFile), and without that it stays as it is,
    // pending, for a later pass.
    (void)edit;
    uint64_t toneID = 0;
    ZqBuffer bytes;
    bool kept = false;
    if (toneIDOfText(presetID, toneID) && web.getToneData(toneID, bytes)) {
        kept = !storeCloudPresetFile(bytes, presetID, servicePosted, serviceRevision, true,
                                     kUserPresetInSync)
                    .empty();
    } else {
        // A tone still on the service comes back by the list.
        kept = removeUserCloudPresetLocally(presetID, kUserPresetInSync);
    }
    postStringNotification("cloud", kListChanged, "", 0);
    return kept;
}

void CloudAssetManager::fillUserPresetCache(UxWeb& web, const ZqVariant& list) {
    const std::set<std::string> owed = keptOwedDeletions(loggedInUserName());
    for (uint32_t i = 0; i < list.count(); ++i) {
        if (!userPresetSyncThreadRunning_.load()) {
            return;
        }
        const ZqVariant& tone = (*list.array())[i];
        if (owed.count(variantText(tone.get("id"))) != 0) {
            continue;
        }
        downloadUserPreset(web, UxWeb::readUnsigned(tone.get("id")), variantText(tone.get("id")),
                           variantText(tone.get("posted")), tone.get("revisions_id").toInt32());
    }
}

void CloudAssetManager::reconcileUserPresets(UxWeb& web, const ZqVariant& list, bool whole,
                                             const std::set<std::string>& unsentRevisions) {
    std::map<std::string, std::string> revisions;
    std::map<std::string, std::string> posted;
    for (uint32_t i = 0; i < list.count(); ++i) {
        const ZqVariant& tone = (*list.array())[i];
        const std::string id = variantText(tone.get("id"));
        revisions[id] = variantText(tone.get("revisions_id"));
        posted[id] = variantText(tone.get("posted"));
    }
    // A new preset kept under a local id until its upload goes through is never listed; while
    // the entries that say which presets are unsent cannot be read, the list deletes nothing.
    ZqVariant info;
    const bool entriesRead = readUserPresetInfo(info);
    std::map<std::string, UserCloudPresetRecord> snapshot;
    {
        std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
        snapshot = userPresetRecords_;
    }
    for (const auto& [presetID, record] : snapshot) {
        if (!userPresetSyncThreadRunning_.load()) {
            return;
        }
        uint64_t toneID = 0;
        const bool named = toneIDOfText(presetID, toneID);
        const auto found = revisions.find(presetID);
        // An edit the service has not taken yet exists only here: neither the service's newer
        // revision nor its absence from the list may replace or remove it.
        const bool unsent = unsentRevisions.count(presetID) != 0;
        if (found != revisions.end()) {
            const int32_t revision = leadingInt32(found->second);
            // A copy the service took whose own copy has not come back yet is fetched too.
            int32_t entryState = kUserPresetInSync;
            const bool refresh =
                CloudAssetManager::userPresetEntryState(info.get(presetID.c_str()), entryState) &&
                entryState == kUserPresetUploadedNotRefreshed;
            if (named && (revision > record.revision || refresh)) {
                downloadUserPreset(web, toneID, presetID, posted[presetID], revision);
            }
            continue;
        }
        int32_t state = 0;
        if (!whole || unsent || !entriesRead ||
            (CloudAssetManager::userPresetEntryState(info.get(presetID.c_str()), state) &&
             (state == kUserPresetNewPending || state == kUserPresetRevisionPending))) {
            continue;
        }
        if (named) {
            web.deleteTone(toneID);
        }
        // Removed here whether or not the service agreed.
        removeUserCloudPresetLocally(presetID, kUserPresetInSync);
        postStringNotification("cloud", kListChanged, "", 0);
    }
    // A deletion still kept owed for the account (a sign-in that could not take it back)
    // keeps its tone out of the cache.
    const std::set<std::string> owed = keptOwedDeletions(loggedInUserName());
    for (const auto& [presetID, revisionText] : revisions) {
        if (!userPresetSyncThreadRunning_.load()) {
            return;
        }
        if (owed.count(presetID) != 0) {
            continue;
        }
        bool cached = false;
        {
            std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
            cached = userPresetRecords_.count(presetID) != 0;
        }
        uint64_t toneID = 0;
        if (!cached && toneIDOfText(presetID, toneID)) {
            downloadUserPreset(web, toneID, presetID, posted[presetID],
                               leadingInt32(revisionText));
        }
    }
}

bool CloudAssetManager::downloadUserPreset(UxWeb& web, uint64_t toneID,
                                           const std::string& presetID,
                                           const std::string& posted, int32_t revision) {
    ZqBuffer bytes;
    // Only a preset file comes back from a download that succeeds.
    if (!web.getToneData(toneID, bytes)) {
        return false;
    }
    // An unsent edit in the way is kept as a new preset of its own first: the store keeps any
    // copy the service does not hold.
    const bool stored =
        !storeCloudPresetFile(bytes, presetID, posted, revision, true, kUserPresetInSync).empty();
    postStringNotification("cloud", kListChanged, "", 0);
    return stored;
}

void CloudAssetManager::setUserPresetSyncPassForTesting(std::function<void()> pass) {
    userPresetSyncPassForTesting_ = std::move(pass);
}
