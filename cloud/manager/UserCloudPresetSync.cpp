// The user cloud preset sync pass: the local changes that failed earlier go out again, then the
// user's preset list fills an empty cache or is reconciled with it.

#include <sys/stat.h>

#include <cerrno>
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

// The pages a list may take: far more tones than anyone keeps, and an end for a service that
// always says there are more.
constexpr uint32_t kMaxListPages = 10000;

// The user's tones, asked for page by page ("page" counted from 1) until a page comes back
// empty: a page shorter than asked does not prove the end (a service or a proxy may cap its
// pages). `whole` says that every page answered with a list and the asking ended at an empty
// one; a page that brings no tone not seen before (a service that ignores "page") ends the
// asking with `whole` false, as does an answer without a list. A tone listed twice keeps the
// listing with the highest revision (the first of equal ones). `pages` counts the pages asked
// for. False when a request got no answer.
bool listUserTones(UxWeb& web, uint32_t records, const ZqVariant& midiID, ZqVariant& all,
                   bool& whole, uint32_t& pages) {
    all = ZqVariant(kVarArray);
    whole = false;
    pages = 0;
    std::map<std::string, unsigned> at;
    while (pages < kMaxListPages) {
        ++pages;
        ZqVariant parameters(kVarDictionary);
        parameters["compatible"] = "yes";
        parameters["records"] = ZqVariant(records);
        parameters["midi_id"] = ZqVariant(CloudAssetManager::variantText(midiID).c_str());
        parameters["page"] = ZqVariant(pages);
        ZqVariant list;
        bool listed = false;
        if (!web.getMyTones(parameters, list, listed)) {
            return false;
        }
        if (!listed) {
            return true;
        }
        if (list.count() == 0) {
            whole = true;
            return true;
        }
        bool fresh = false;
        for (uint32_t i = 0; i < list.count(); ++i) {
            const ZqVariant& tone = (*list.array())[i];
            const auto [known, added] =
                at.emplace(CloudAssetManager::variantText(tone.get("id")), all.count());
            if (added) {
                fresh = true;
                all.array()->append(tone);
            } else if (leadingInt32(CloudAssetManager::variantText(tone.get("revisions_id"))) >
                       leadingInt32(CloudAssetManager::variantText(
                           (*all.array())[known->second].get("revisions_id")))) {
                (*all.array())[known->second] = tone;
            }
        }
        if (!fresh) {
            return true;
        }
    }
    return true;
}

// The revision an owed deletion was made on, or -1 for one recorded without it (an earlier
// version's bare state).
int32_t owedRevision(const ZqVariant& entry) {
    if (entry.dictionary() == nullptr || entry.get("revision").isNull()) {
        return -1;
    }
    return entry.get("revision").toInt32();
}

}  // namespace

bool CloudAssetManager::listTonesBeforeUpload(UxWeb& web) {
    ZqVariant list;
    bool whole = false;
    uint32_t pages = 0;
    if (!listUserTones(web, userPresetListRecords_, cloudMidiId_, list, whole, pages)) {
        return false;
    }
    noteUserTonesListed(list);
    return whole;
}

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
    ZqVariant list;
    bool whole = false;
    uint32_t pages = 0;
    if (!listUserTones(*web, userPresetListRecords_, cloudMidiId_, list, whole, pages)) {
        return SyncEnd::kSessionCheck;
    }
    // Files that no entry records are unsent work of the account (a run that ended before
    // their entry was written, a damaged entries file), unsure: the service may hold them, which
    // the list below tells for those it holds under their own id.
    adoptUnrecordedUserPresets();
    noteUserTonesListed(list);
    // What the cache names before this pass fetches anything: none of it can be a tone that an
    // upload without a verdict made.
    const std::set<std::string> named = tonesNamedByCache();
    FetchedTones fetched;
    bool empty = false;
    {
        std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
        empty = userPresetRecords_.empty();
    }
    if (empty) {
        fillUserPresetCache(*web, list, fetched);
    } else if (!isUserPresetInfoEmpty()) {
        // A list that may have been cut, or an answer without one, shows only some presets.
        reconcileUserPresets(*web, list, whole, unsentRevisions, fetched);
    }
    // Only a whole list shows every tone an upload without a verdict can have made.
    if (userPresetSyncThreadRunning_.load() && whole) {
        settleUnsureWork(*web, list, named, fetched);
    }
    return SyncEnd::kEnd;
}

CloudAssetManager::SyncEnd CloudAssetManager::sendPendingUserPresetChanges(
    UxWeb& web, std::set<std::string>& unsentRevisions) {
    struct Unsent {
        std::string presetID;
        int32_t state;
        // The revision an edit was made on, or the one an owed deletion deleted (-1: not known).
        int32_t revision;
        // A deletion owed by the content digest of bytes whose tone id was never learnt.
        std::string content;
        // A new preset the service may hold already: it waits until a list has been compared.
        bool unsure = false;
        // An owed deletion's digests of the bytes deleted (tone id aside).
        std::set<std::string> digests;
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
                int32_t revision = 0;
                if (state == kUserPresetDeletePending) {
                    revision = owedRevision(it.value());
                } else {
                    // The revision the edit was made on: the record's, else the entry's.
                    const auto found = userPresetRecords_.find(presetID);
                    revision = found != userPresetRecords_.end()
                                   ? found->second.revision
                                   : it.value().get("revision").toInt32();
                }
                std::set<std::string> digests;
                const ZqVariant::Array* deleted = it.value().get("digests").array();
                for (uint32_t i = 0; deleted != nullptr && i < deleted->count(); ++i) {
                    digests.insert(variantText((*deleted)[i]));
                }
                const bool unsure = it.value().get("unsure").toBool();
                entries.push_back({presetID, state, revision,
                                   variantText(it.value().get("content")), unsure,
                                   std::move(digests)});
                // A new preset goes up only after a list: should its answer be lost, the
                // tones the account held before it are then known, and a deletion of it can
                // tell the tone it made.
                revisions = revisions || state == kUserPresetRevisionPending ||
                            (state == kUserPresetNewPending && !unsure) ||
                            (state == kUserPresetDeletePending && revision >= 0);
            }
        }
    }
    // The service's revisions, so that neither an edit nor a deletion made on an older one
    // replaces or deletes a newer.
    std::map<std::string, std::pair<int32_t, std::string>> listed;
    bool answered = false;
    bool whole = false;
    if (revisions) {
        ZqVariant list;
        uint32_t pages = 0;
        if (!listUserTones(web, userPresetListRecords_, cloudMidiId_, list, whole, pages)) {
            return SyncEnd::kSessionCheck;
        }
        // An answer without a list tells nothing of the service's revisions.
        answered = whole || list.count() > 0;
        noteUserTonesListed(list);
        for (uint32_t i = 0; i < list.count(); ++i) {
            const ZqVariant& tone = (*list.array())[i];
            listed[variantText(tone.get("id"))] = {
                leadingInt32(variantText(tone.get("revisions_id"))),
                variantText(tone.get("posted"))};
        }
    }
    for (const Unsent& entry : entries) {
        if (!userPresetSyncThreadRunning_.load()) {
            return SyncEnd::kEnd;
        }
        const std::string& name = entry.presetID;
        if (entry.state == kUserPresetDeletePending) {
            if (!entry.content.empty()) {
                // Owed by content: done when a listed tone turns out to hold those bytes.
                continue;
            }
            if (entry.revision >= 0) {
                const auto found = listed.find(name);
                // Without the service's revision (no list, or a list that may have been cut
                // before the tone) the deletion waits.
                if (!answered || (found == listed.end() && !whole)) {
                    continue;
                }
                const int32_t held = found != listed.end() ? found->second.first : 0;
                if (held > entry.revision) {
                    const DeletedRevision deleted = newerRevisionDeleted(web, name, entry.digests);
                    if (deleted == DeletedRevision::kNotKnown) {
                        // The deletion stays owed, for a later pass.
                        return SyncEnd::kSessionCheck;
                    }
                    if (deleted == DeletedRevision::kOther) {
                        // Saved again elsewhere after the deletion here: the newer revision
                        // wins, and comes back with the list.
                        std::fprintf(stderr,
                                     "Qor Dozore: the cloud service holds revision %d of the "
                                     "cloud preset %s, newer than the revision %d deleted here; "
                                     "the deletion is dropped and the preset comes back to the "
                                     "library\n",
                                     held, name.c_str(), entry.revision);
                        removeUserCloudPresetLocally(name, kUserPresetInSync);
                        continue;
                    }
                    std::fprintf(stderr,
                                 "Qor Dozore: the cloud service holds revision %d of the cloud "
                                 "preset %s, newer than the revision %d deleted here, with the "
                                 "bytes deleted here; it is deleted there too\n",
                                 held, name.c_str(), entry.revision);
                }
            }
            if (!web.deleteTone(UxWeb::readUnsigned(ZqVariant(name.c_str())))) {
                const int32_t code = web.lastErrorCode();
                if (code != UxWebError::kNoSuchTone && !UxWebError::isServiceRefusal(code)) {
                    // No answer that says what the service did: the deletion stays owed, for a
                    // later pass.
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
        if (entry.state == kUserPresetNewPending && entry.unsure) {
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
                if (!divertEditToNewPreset(web, name, bytes, revision, posted,
                                           found != listed.end())) {
                    // The service's copy could not be fetched: the edit waits, as it is.
                    unsentRevisions.insert(name);
                }
                continue;
            }
        }
        std::string doubt;
        if (entry.state == kUserPresetNewPending && !doubtWorkOfSameBytes(bytes, doubt)) {
            // Not sent while nothing can keep an earlier upload of its bytes from taking the
            // tone it makes: it waits for a later pass.
            std::fprintf(stderr,
                         "Qor Dozore: the new cloud preset %s is not sent yet: an earlier upload "
                         "or deletion of the same bytes cannot be marked in the cache at %s\n",
                         name.c_str(), cacheRoot_.c_str());
            continue;
        }
        ZqVariant answer;
        const bool sent = entry.state == kUserPresetRevisionPending
                              ? web.uploadToneRevision(bytes, getPresetToneID(bytes), answer)
                              : web.uploadTone(bytes, answer);
        // The mark goes once the tone the answer names is recorded as sent, or the service
        // refused (nothing stored); a transfer that brought no answer may have reached it.
        if (!doubt.empty() &&
            (sent ? noteToneSent(variantText(answer.get("tone_id")))
                  : UxWebError::isServiceRefusal(web.lastErrorCode()) ||
                        web.lastErrorCode() == UxWebError::kSessionInvalid)) {
            clearDoubt(doubt);
        }
        if (!sent && entry.state == kUserPresetNewPending &&
            !UxWebError::isServiceRefusal(web.lastErrorCode()) &&
            web.lastErrorCode() != UxWebError::kSessionInvalid &&
            web.lastErrorCode() != UxWebError::kTransfer) {
            // The service may have stored it before its answer was lost.
            if (markUploadUnsure(name, whole)) {
                clearDoubt(doubt);
            }
        }
        if (sent) {
            recordSentUserPreset(name, entry.state, entry.revision, bytes, answer);
        } else if (web.lastErrorCode() == UxWebError::kSessionInvalid) {
            if (entry.state == kUserPresetRevisionPending) {
                unsentRevisions.insert(name);
            }
            // The session has ended: no further entry, and the logout waits until this
            // pass has released userCloudMutex.
            return SyncEnd::kLogout;
        } else if (entry.state == kUserPresetRevisionPending) {
            unsentRevisions.insert(name);
        }
    }
    return SyncEnd::kGoOn;
}

CloudAssetManager::DeletedRevision CloudAssetManager::newerRevisionDeleted(
    UxWeb& web, const std::string& presetID, const std::set<std::string>& digests) {
    if (digests.empty()) {
        return DeletedRevision::kOther;
    }
    ZqBuffer held;
    if (web.getToneData(UxWeb::readUnsigned(ZqVariant(presetID.c_str())), held)) {
        return digests.count(contentDigest(held)) != 0 ? DeletedRevision::kDeleted
                                                       : DeletedRevision::kOther;
    }
    if (web.lastErrorCode() == UxWebError::kNoSuchTone) {
        // Gone since the list: the deletion finds nothing to delete.
        return DeletedRevision::kDeleted;
    }
    return UxWebError::isServiceRefusal(web.lastErrorCode()) ? DeletedRevision::kOther
                                                             : DeletedRevision::kNotKnown;
}

void CloudAssetManager::recordSentUserPreset(const std::string& presetID, int32_t state,
                                             int32_t madeOn, const ZqBuffer& bytes,
                                             const ZqVariant& answer) {
    const std::string posted = variantText(answer.get("posted"));
    if (state == kUserPresetRevisionPending) {
        // Sent at the revision the service answered: a pass that ends before it brings the
        // service's copy back does not send the edit again.
        const int32_t revision = answer.get("revisions_id").toInt32();
        storeCloudPresetFile(
            bytes, presetID, posted.empty() ? getStoredPostedDate(presetID) : posted,
            revision > 0 ? revision : madeOn, true, kUserPresetUploadedNotRefreshed,
            PresetDiscard::kUserReplaced);
        return;
    }
    // A new preset lives on under the service's id, as sent; its local id goes. A deletion of
    // the local id that waited for this pass deletes the tone.
    const std::string toneID = variantText(answer.get("tone_id"));
    if (isPresetIDValid(toneID) && toneID != presetID) {
        uploadedLocalIDs_[presetID] = toneID;
        noteToneSent(toneID);
        // The copy as sent, naming the tone the service made of it.
        ZqBuffer copy;
        if (!storeCloudPresetFile(withToneID(bytes, toneID, copy) ? copy : bytes, toneID,
                                  posted.empty() ? "N/A" : posted,
                                  answer.get("revisions_id").toInt32(), true,
                                  kUserPresetUploadedNotRefreshed)
                 .empty()) {
            postStringNotification("cloud", kListChanged, "", 0);
        }
    }
    // On the service now: the service's copy comes back under its own id with the list.
    removeUserCloudPresetLocally(presetID, kUserPresetInSync, PresetDiscard::kIfKnown,
                                 presetDigest(bytes));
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
                                              const std::string& servicePosted, bool listed) {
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
    } else if (listed && web.lastErrorCode() != UxWebError::kNoSuchTone &&
               !UxWebError::isServiceRefusal(web.lastErrorCode())) {
        // The service's revision may be this very edit, sent before by a request whose answer
        // was lost: kept as a new preset now, it would stay as a copy of the tone. It waits
        // until the service's copy can be compared with it.
        return false;
    } else {
        // A tone still on the service comes back by the list.
        kept = removeUserCloudPresetLocally(presetID, kUserPresetInSync);
    }
    postStringNotification("cloud", kListChanged, "", 0);
    return kept;
}

void CloudAssetManager::fillUserPresetCache(UxWeb& web, const ZqVariant& list,
                                            FetchedTones& fetched) {
    const std::set<std::string> owed = keptOwedDeletions(loggedInUserName());
    for (uint32_t i = 0; i < list.count(); ++i) {
        if (!userPresetSyncThreadRunning_.load()) {
            return;
        }
        const ZqVariant& tone = (*list.array())[i];
        const std::string presetID = variantText(tone.get("id"));
        uint64_t toneID = 0;
        if (owed.count(presetID) != 0 || !toneIDOfText(presetID, toneID)) {
            continue;
        }
        std::string content;
        downloadUserPreset(web, toneID, presetID, variantText(tone.get("posted")),
                           tone.get("revisions_id").toInt32(), &content);
        if (!content.empty()) {
            fetched[presetID] = content;
        }
    }
}

bool CloudAssetManager::serviceHoldsCachedUserPreset(const std::string& presetID) {
    const std::string path = cachedPresetPath(userPresetFolder_, presetID);
    struct stat status {};
    if (path.empty()) {
        return false;
    }
    if (::lstat(path.c_str(), &status) != 0) {
        // Nothing to lose.
        return errno == ENOENT;
    }
    ZqBuffer bytes;
    if (!CloudCacheFile::read(path, CloudCacheFile::kCacheFileLimit,
                              CloudCacheFile::Links::refuse, bytes)) {
        return false;
    }
    std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
    return entryHoldsBytesLocked(presetID, presetDigest(bytes));
}

void CloudAssetManager::reconcileUserPresets(UxWeb& web, const ZqVariant& list, bool whole,
                                             const std::set<std::string>& unsentRevisions,
                                             FetchedTones& fetched) {
    std::map<std::string, std::string> revisions;
    std::map<std::string, std::string> posted;
    for (uint32_t i = 0; i < list.count(); ++i) {
        const ZqVariant& tone = (*list.array())[i];
        const std::string id = variantText(tone.get("id"));
        revisions[id] = variantText(tone.get("revisions_id"));
        posted[id] = variantText(tone.get("posted"));
    }
    // A new preset kept under a local id until its upload goes through is never listed; while
    // the entries that say which presets are unsent cannot be read, the list removes nothing.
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
        int32_t state = kUserPresetInSync;
        const bool stated =
            entriesRead && userPresetEntryState(info.get(presetID.c_str()), state);
        // A copy as sent gives way to the service's own at the revision it was sent at.
        const bool sentCopy = stated && state == kUserPresetUploadedNotRefreshed;
        if (found != revisions.end()) {
            const int32_t revision = leadingInt32(found->second);
            if (named && (revision > record.revision ||
                          (sentCopy && revision == record.revision))) {
                downloadUserPreset(web, toneID, presetID, posted[presetID], revision);
            }
            continue;
        }
        if (!whole || unsent || !stated ||
            (state != kUserPresetInSync && state != kUserPresetUploadedNotRefreshed)) {
            continue;
        }
        // A list deletes nothing on the service: a tone it leaves out may be there all the
        // same (a list that lies, a page that lost it). The record goes from the cache only
        // when the service is known to hold its bytes, so that nothing is lost if it is there;
        // the next list that shows it brings it back.
        if (serviceHoldsCachedUserPreset(presetID) &&
            removeUserCloudPresetLocally(presetID, kUserPresetInSync)) {
            postStringNotification("cloud", kListChanged, "", 0);
        }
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
            std::string content;
            downloadUserPreset(web, toneID, presetID, posted[presetID],
                               leadingInt32(revisionText), &content);
            if (!content.empty()) {
                fetched[presetID] = content;
            }
        }
    }
}

bool CloudAssetManager::downloadUserPreset(UxWeb& web, uint64_t toneID,
                                           const std::string& presetID,
                                           const std::string& posted, int32_t revision,
                                           std::string* content) {
    ZqBuffer bytes;
    // Only a preset file comes back from a download that succeeds.
    if (!web.getToneData(toneID, bytes)) {
        return false;
    }
    if (content != nullptr) {
        *content = contentDigest(bytes);
    }
    // An unsent edit in the way is kept as a new preset of its own first: the store keeps any
    // copy the service does not hold.
    const bool stored =
        !storeCloudPresetFile(bytes, presetID, posted, revision, true, kUserPresetInSync).empty();
    postStringNotification("cloud", kListChanged, "", 0);
    return stored;
}

std::set<std::string> CloudAssetManager::tonesNamedByCache() {
    std::set<std::string> named = keptOwedDeletions(loggedInUserName());
    for (const auto& [localID, toneID] : uploadedLocalIDs_) {
        named.insert(toneID);
    }
    std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
    for (const auto& [presetID, record] : userPresetRecords_) {
        named.insert(presetID);
    }
    const ZqVariant& info = userPresetInfoLocked();
    if (userPresetInfoValid_) {
        for (auto it = info.dictionary()->begin(); !it.atEnd(); ++it) {
            named.insert(variantText(it.key()));
        }
    }
    return named;
}

void CloudAssetManager::noteUserTonesListed(const ZqVariant& list) {
    const std::string account = loggedInUserName();
    if (account.empty()) {
        return;
    }
    KnownTones& known = knownTonesOf(account);
    const size_t before = known.tones.size();
    // A list may leave out a tone the account holds: what the cache names now (a record the
    // pass may drop once this list leaves it out, say) was held all the same.
    for (uint32_t i = 0; i < list.count(); ++i) {
        const std::string id = variantText((*list.array())[i].get("id"));
        if (isPresetIDValid(id)) {
            known.tones.insert(id);
        }
    }
    {
        std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
        // Only what the service gave a revision: a local id was never a tone.
        for (const auto& [presetID, record] : userPresetRecords_) {
            if (isPresetIDValid(presetID) && record.revision > 0) {
                known.tones.insert(presetID);
            }
        }
    }
    if (known.tones.size() != before) {
        writeKnownTones();
    }
}

CloudAssetManager::KnownTones& CloudAssetManager::knownTonesOf(const std::string& account) {
    if (!knownTonesLoaded_) {
        knownTonesLoaded_ = true;
        // A record that cannot be read knows nothing: no tone is then taken for an unsure
        // upload's until a whole list comes in again.
        ZqBuffer text;
        ZqVariant all;
        if (CloudCacheFile::read(knownTonesPath(), CloudCacheFile::kInfoFileLimit,
                                 CloudCacheFile::Links::refuse, text) &&
            ZqVariant::fromJSON(text, all) && all.dictionary() != nullptr) {
            for (auto it = all.dictionary()->begin(); !it.atEnd(); ++it) {
                const ZqVariant::Array* tones = it.value().get("tones").array();
                if (tones == nullptr) {
                    continue;
                }
                KnownTones& known = knownTones_[variantText(it.key())];
                for (uint32_t i = 0; i < tones->count(); ++i) {
                    const std::string id = variantText((*tones)[i]);
                    if (isPresetIDValid(id)) {
                        known.tones.insert(id);
                    }
                }
                const ZqVariant::Array* sent = it.value().get("sent").array();
                for (uint32_t i = 0; sent != nullptr && i < sent->count(); ++i) {
                    const std::string id = variantText((*sent)[i]);
                    if (isPresetIDValid(id)) {
                        known.sent.insert(id);
                    }
                }
            }
        }
    }
    return knownTones_[account];
}

bool CloudAssetManager::writeKnownTones() {
    ZqVariant all(kVarDictionary);
    for (const auto& [account, known] : knownTones_) {
        if (account.empty() || (known.tones.empty() && known.sent.empty())) {
            continue;
        }
        ZqVariant entry(kVarDictionary);
        ZqVariant tones(kVarArray);
        for (const std::string& id : known.tones) {
            tones.array()->append(ZqVariant(id.c_str()));
        }
        entry["tones"] = std::move(tones);
        ZqVariant sent(kVarArray);
        for (const std::string& id : known.sent) {
            sent.array()->append(ZqVariant(id.c_str()));
        }
        entry["sent"] = std::move(sent);
        all[account.c_str()] = std::move(entry);
    }
    ZqBuffer text;
    // A record that cannot be written is written again with the next list; this run knows
    // the tones in memory.
    return all.toJSON(text) && ZqFile(ZqString(knownTonesPath().c_str())).writeAll(text) == 0;
}

namespace {

// An unsure new preset or a deletion owed by content, as its entry says.
struct UnsureWork {
    std::string presetID;
    std::string content;               // the digest of its bytes without the tone id
    bool knowsBefore = false;          // the entry records what the account held before
    bool doubted = false;              // marked by a later upload of the same bytes
    std::set<std::string> before;
};

// The listed tones the upload of `work` can have made: listed, not named by the cache, not
// held before the upload, not taken by another entry, and holding exactly its bytes. False
// when a tone that could be one was not fetched: then nothing can be told yet.
bool candidatesOf(const UnsureWork& work, const std::vector<std::string>& open,
                  const std::set<std::string>& taken,
                  const std::map<std::string, std::string>& fetched,
                  std::vector<std::string>& candidates) {
    candidates.clear();
    for (const std::string& toneID : open) {
        if (work.before.count(toneID) != 0 || taken.count(toneID) != 0) {
            continue;
        }
        const auto found = fetched.find(toneID);
        if (found == fetched.end()) {
            return false;
        }
        if (found->second == work.content) {
            candidates.push_back(toneID);
        }
    }
    return true;
}

std::string joined(const std::vector<std::string>& ids) {
    std::string text;
    for (const std::string& id : ids) {
        text += (text.empty() ? "" : ", ") + id;
    }
    return text;
}

}  // namespace

void CloudAssetManager::settleUnsureWork(UxWeb& web, const ZqVariant& list,
                                         const std::set<std::string>& named,
                                         const FetchedTones& fetched) {
    std::vector<UnsureWork> uploads;
    std::vector<UnsureWork> deletions;
    std::set<std::string> listedIDs;
    {
        std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
        const ZqVariant& info = userPresetInfoLocked();
        if (!userPresetInfoValid_) {
            return;
        }
        for (auto it = info.dictionary()->begin(); !it.atEnd(); ++it) {
            int32_t state = 0;
            const ZqVariant& entry = it.value();
            if (!userPresetEntryState(entry, state)) {
                continue;
            }
            const bool upload = state == kUserPresetNewPending && entry.get("unsure").toBool();
            const bool deletion = state == kUserPresetDeletePending &&
                                  !variantText(entry.get("content")).empty();
            if (!upload && !deletion) {
                continue;
            }
            UnsureWork work;
            work.presetID = variantText(it.key());
            work.content = variantText(entry.get("content"));
            const ZqVariant::Array* before = entry.get("before").array();
            // A mark left by a later upload of the same bytes whose tone was never recorded
            // here: that tone is in no "before".
            work.doubted = before != nullptr && !entry.get("doubt").isNull();
            work.knowsBefore = before != nullptr && !work.doubted;
            for (uint32_t i = 0; before != nullptr && i < before->count(); ++i) {
                work.before.insert(variantText((*before)[i]));
            }
            (upload ? uploads : deletions).push_back(std::move(work));
        }
    }
    // A tone this cache made by an upload with a verdict is no unanswered upload's, also when
    // the entries could not record it.
    const std::set<std::string>& sent = knownTonesOf(loggedInUserName()).sent;
    std::vector<std::string> open;
    for (uint32_t i = 0; i < list.count(); ++i) {
        const std::string toneID = variantText((*list.array())[i].get("id"));
        listedIDs.insert(toneID);
        if (isPresetIDValid(toneID) && named.count(toneID) == 0 && sent.count(toneID) == 0) {
            open.push_back(toneID);
        }
    }
    // Tones given to an unsure preset or a deletion in this pass.
    std::set<std::string> taken;
    std::vector<std::string> candidates;
    // The unsure presets first: of two copies saved without a verdict, one deleted, the kept
    // one takes the tone its upload made before the deletion looks for one.
    for (UnsureWork& work : uploads) {
        if (!userPresetSyncThreadRunning_.load()) {
            return;
        }
        // One listed under its own id was compared when the pass fetched that tone.
        if (listedIDs.count(work.presetID) != 0) {
            continue;
        }
        ZqBuffer held;
        if (!readUserCloudPresetFile(work.presetID, held)) {
            // The pending step sets an unreadable file aside.
            continue;
        }
        work.content = contentDigest(held);
        if (work.knowsBefore && !candidatesOf(work, open, taken, fetched, candidates)) {
            continue;
        }
        if (work.knowsBefore && candidates.size() == 1) {
            // The tone is this upload's, whether or not it can take the preset's place now: no
            // deletion owed by the same bytes may take it.
            taken.insert(candidates.front());
            bool cached = false;
            {
                std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
                cached = userPresetRecords_.count(candidates.front()) != 0;
            }
            // The tone takes the preset's place once the cache holds it.
            if (cached && removeUserCloudPresetLocally(work.presetID, kUserPresetInSync,
                                                       PresetDiscard::kIfKnown,
                                                       presetDigest(held))) {
                std::fprintf(stderr,
                             "Qor Dozore: the cloud service holds the bytes of the unsent cloud "
                             "preset %s as tone %s, the only tone its upload, which got no "
                             "answer, can have made; the tone takes its place\n",
                             work.presetID.c_str(), candidates.front().c_str());
                postStringNotification("cloud", kListChanged, "", 0);
            }
            continue;
        }
        // The upload made no tone, or which one cannot be told: the preset goes up again with
        // the next pass (the service may then hold a second copy).
        {
            std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
            userPresetInfoLocked();
            ZqVariant::Dictionary* members =
                userPresetInfo_.get(work.presetID.c_str()).dictionary();
            if (members == nullptr) {
                continue;
            }
            for (const char* name : {"unsure", "before", "doubt"}) {
                removeMemberLocked(work.presetID, name);
            }
            writeUserPresetInfoLocked(false);
        }
        if (work.doubted) {
            std::fprintf(stderr,
                         "Qor Dozore: the cloud service may hold the cloud preset %s already (an "
                         "upload of it got no answer), and a later upload of the same bytes "
                         "left no record here of the tone it made, so which tone is its cannot "
                         "be told; it is sent again, and the service may then hold it twice\n",
                         work.presetID.c_str());
        } else if (!work.knowsBefore) {
            std::fprintf(stderr,
                         "Qor Dozore: the cloud service may hold the cloud preset %s already (an "
                         "upload of it got no answer, or its file was taken up without an "
                         "entry), and which tones the account held before cannot be told; it is "
                         "sent again, and the service may then hold it twice\n",
                         work.presetID.c_str());
        } else if (candidates.empty()) {
            std::fprintf(stderr,
                         "Qor Dozore: no tone on the cloud service is one that the upload of "
                         "the cloud preset %s, which got no answer, can have made; it is sent "
                         "again\n",
                         work.presetID.c_str());
        } else {
            std::fprintf(stderr,
                         "Qor Dozore: the upload of the cloud preset %s got no answer, and %zu "
                         "tones on the service (%s) hold its bytes; which one it made cannot be "
                         "told, so it is sent again and those tones stay\n",
                         work.presetID.c_str(), candidates.size(), joined(candidates).c_str());
        }
    }
    for (const UnsureWork& work : deletions) {
        if (!userPresetSyncThreadRunning_.load()) {
            return;
        }
        if (work.knowsBefore && !candidatesOf(work, open, taken, fetched, candidates)) {
            continue;
        }
        const char* id = work.presetID.c_str();
        if (!work.knowsBefore || candidates.size() != 1) {
            // In any doubt nothing is deleted on the service: a copy stays, a tone is never
            // lost. Every tone fetched stays in the library.
            removeUserCloudPresetLocally(work.presetID, kUserPresetInSync);
            if (work.doubted) {
                std::fprintf(stderr,
                             "Qor Dozore: the cloud preset %s deleted here had an upload that got "
                             "no answer, and a later upload of the same bytes left no record "
                             "here of the tone it made, so which tone is its cannot be told; "
                             "nothing is deleted on the service, and a copy there stays in the "
                             "library\n",
                             id);
            } else if (!work.knowsBefore) {
                std::fprintf(stderr,
                             "Qor Dozore: the cloud service may hold the cloud preset %s deleted "
                             "here (an upload of it got no answer, or its file was taken up "
                             "without an entry), but which tones the account held before cannot "
                             "be told; nothing is deleted on the service, and a copy there stays "
                             "in the library\n",
                             id);
            } else if (candidates.empty()) {
                std::fprintf(stderr,
                             "Qor Dozore: no tone on the cloud service is one that the upload "
                             "of the cloud preset %s deleted here can have made; nothing is "
                             "deleted there\n",
                             id);
            } else {
                std::fprintf(stderr,
                             "Qor Dozore: the cloud preset %s deleted here may be any of the "
                             "tones %s, which hold its bytes; none is deleted on the service, "
                             "and they stay in the library\n",
                             id, joined(candidates).c_str());
            }
            continue;
        }
        const std::string& toneText = candidates.front();
        taken.insert(toneText);
        uint64_t toneID = 0;
        toneIDOfText(toneText, toneID);
        bool cached = false;
        {
            std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
            cached = userPresetRecords_.count(toneText) != 0;
        }
        if (web.deleteTone(toneID) || web.lastErrorCode() == UxWebError::kNoSuchTone) {
            if (cached) {
                removeUserCloudPresetLocally(toneText, kUserPresetInSync,
                                             PresetDiscard::kUserDeleted);
            }
            removeUserCloudPresetLocally(work.presetID, kUserPresetInSync);
            std::fprintf(stderr,
                         "Qor Dozore: tone %s on the cloud service holds the bytes of the cloud "
                         "preset %s deleted here and is the only tone its upload, which got no "
                         "answer, can have made; it is deleted there too\n",
                         toneText.c_str(), id);
            postStringNotification("cloud", kListChanged, "", 0);
        } else if (UxWebError::isServiceRefusal(web.lastErrorCode())) {
            removeUserCloudPresetLocally(work.presetID, kUserPresetInSync);
            std::fprintf(stderr,
                         "Qor Dozore: tone %s on the cloud service holds the bytes of the cloud "
                         "preset %s deleted here and is the only tone its upload can have made; "
                         "the service refused to delete it (%s), and it stays in the library\n",
                         toneText.c_str(), id, web.lastErrorText().text());
        } else if (cached && removeUserCloudPresetLocally(toneText, kUserPresetDeletePending,
                                                          PresetDiscard::kUserDeleted)) {
            // Now owed by the tone's own id, as the user's deletion of the tone would be.
            removeUserCloudPresetLocally(work.presetID, kUserPresetInSync);
            std::fprintf(stderr,
                         "Qor Dozore: tone %s on the cloud service holds the bytes of the cloud "
                         "preset %s deleted here and is the only tone its upload can have made; "
                         "its deletion got no answer and goes out with the next sync\n",
                         toneText.c_str(), id);
            postStringNotification("cloud", kListChanged, "", 0);
        }
        // Otherwise the deletion stays owed by content, for a later pass.
    }
}

void CloudAssetManager::setUserPresetSyncPassForTesting(std::function<void()> pass) {
    userPresetSyncPassForTesting_ = std::move(pass);
}
