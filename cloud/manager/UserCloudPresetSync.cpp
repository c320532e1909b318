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

// The pages a list may take: far more tones than anyone keeps, and an end for a service that
// always says there are more.
constexpr uint32_t kMaxListPages = 10000;

// The user's tones, asked for page by page ("page" counted from 1) while a page comes back
// full. `whole` says that every page answered with a list and the last one was not full; a
// page that brings no tone not seen before (a service that ignores "page") ends the asking with
// `whole` false, as does an answer without a list. `pages` counts the pages asked for. False
// when a request got no answer.
bool listUserTones(UxWeb& web, uint32_t records, const ZqVariant& midiID, ZqVariant& all,
                   bool& whole, uint32_t& pages) {
    all = ZqVariant(kVarArray);
    whole = false;
    pages = 0;
    std::set<std::string> seen;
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
        bool fresh = false;
        for (uint32_t i = 0; i < list.count(); ++i) {
            const ZqVariant& tone = (*list.array())[i];
            if (seen.insert(CloudAssetManager::variantText(tone.get("id"))).second) {
                fresh = true;
                all.array()->append(tone);
            }
        }
        if (list.count() < records || records == 0) {
            whole = true;
            return true;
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
    bool empty = false;
    {
        std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
        empty = userPresetRecords_.empty();
    }
    if (empty) {
        fillUserPresetCache(*web, list);
    } else if (!isUserPresetInfoEmpty()) {
        // A list that may have been cut, or an answer without one, shows only some presets.
        reconcileUserPresets(*web, list, whole, pages > 1, unsentRevisions);
    }
    // A whole list holds no copy of the unsure presets that this pass did not match to a tone
    // (one it lists under the preset's own id is compared when it is fetched): they go up with
    // the next pass.
    if (userPresetSyncThreadRunning_.load() && whole) {
        std::set<std::string> listedIDs;
        for (uint32_t i = 0; i < list.count(); ++i) {
            listedIDs.insert(variantText((*list.array())[i].get("id")));
        }
        settleUnsureUploads(listedIDs);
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
                entries.push_back({presetID, state, revision,
                                   variantText(it.value().get("content")),
                                   it.value().get("unsure").toBool()});
                revisions = revisions || state == kUserPresetRevisionPending ||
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
                if (found != listed.end() && found->second.first > entry.revision) {
                    // Saved again elsewhere after the deletion here: the newer revision wins,
                    // and comes back with the list.
                    std::fprintf(stderr,
                                 "Qor Dozore: the cloud service holds revision %d of the cloud "
                                 "preset %s, newer than the revision %d deleted here; the "
                                 "deletion is dropped and the preset comes back to the library\n",
                                 found->second.first, name.c_str(), entry.revision);
                    removeUserCloudPresetLocally(name, kUserPresetInSync);
                    continue;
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
                divertEditToNewPreset(web, name, bytes, revision, posted);
                continue;
            }
        }
        ZqVariant answer;
        const bool sent = entry.state == kUserPresetRevisionPending
                              ? web.uploadToneRevision(bytes, getPresetToneID(bytes), answer)
                              : web.uploadTone(bytes, answer);
        if (!sent && entry.state == kUserPresetNewPending &&
            !UxWebError::isServiceRefusal(web.lastErrorCode()) &&
            web.lastErrorCode() != UxWebError::kSessionInvalid &&
            web.lastErrorCode() != UxWebError::kTransfer) {
            // The service may have stored it before its answer was lost.
            markUploadUnsure(name);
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
        if (!storeCloudPresetFile(bytes, toneID, posted.empty() ? "N/A" : posted,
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
                                             bool paged,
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
        if (!whole || unsent || !entriesRead ||
            (stated && (state == kUserPresetNewPending || state == kUserPresetRevisionPending))) {
            continue;
        }
        // A tone just sent that the list does not show yet is only forgotten here.
        if (named && !paged && !sentCopy) {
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
    // The copy of a preset the user deleted while its upload had no answer: deleted now.
    const std::string owed = owedContentDeletion(contentDigest(bytes));
    if (!owed.empty()) {
        if (web.deleteTone(toneID) || web.lastErrorCode() == UxWebError::kNoSuchTone) {
            removeUserCloudPresetLocally(owed, kUserPresetInSync, PresetDiscard::kUserDeleted);
            std::fprintf(stderr,
                         "Qor Dozore: the cloud preset %s deleted here had reached the service as "
                         "tone %s; it is deleted there too\n",
                         owed.c_str(), presetID.c_str());
        }
        return false;
    }
    // An unsure new preset whose bytes the service holds as this tone: the tone takes its place.
    const std::string copy = unsureCopyOf(contentDigest(bytes), presetID);
    if (!copy.empty()) {
        ZqBuffer held;
        if (readUserCloudPresetFile(copy, held)) {
            removeUserCloudPresetLocally(copy, kUserPresetInSync, PresetDiscard::kIfKnown,
                                         presetDigest(held));
        }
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
