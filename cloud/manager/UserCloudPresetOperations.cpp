// The user's changes to their cloud presets: a new revision, a new preset, publishing and
// deleting. What the service does not take is cached with a pending state for the sync.

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "CloudAssetManager.h"
#include "UxWeb.h"

namespace {

constexpr const char* kListChanged = "userCloudPresetListChanged";

std::string textOf(const ZqVariant& value) { return CloudAssetManager::variantText(value); }

}  // namespace

std::string CloudAssetManager::saveUserCloudPreset(const ZqBuffer& data) {
    if (!cloudPresetsEnabled_) {
        return std::string();
    }
    std::unique_lock<ZqMutex> lock(userCloudMutex_);
    const uint64_t toneID = getPresetToneID(data);
    if (toneID == 0) {
        return std::string();
    }
    const std::string presetID = toneIDToString(toneID);
    bool deleted = false;
    {
        std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
        deleted = userPresetRecords_.count(presetID) == 0 &&
                  (entryOwesDeletionLocked(presetID) || deletedHere_.count(presetID) != 0);
    }
    if (deleted) {
        // Bytes that name a tone the user deleted here (a copy kept as it was, with no room
        // to write it without its tone id, still names it) are saved as a new preset: a
        // revision of the tone would bring it back into the list, or undo its owed deletion.
        lock.unlock();
        std::fprintf(stderr,
                     "Qor Dozore: the cloud preset %s was deleted here; the preset saved as its "
                     "new revision is saved as a new cloud preset\n",
                     presetID.c_str());
        return saveCurrentPresetToUserCloud(data);
    }
    // The stored posted text and the record's revision, for a copy the service did not give.
    auto storePending = [&](const ZqBuffer& bytes, int32_t state) {
        const std::string posted = getStoredPostedDate(presetID);
        int32_t revision = 0;
        {
            std::lock_guard<ZqMutex> guard(userPresetRecordsMutex_);
            const auto found = userPresetRecords_.find(presetID);
            if (found != userPresetRecords_.end()) {
                revision = found->second.revision;
            }
        }
        return storeCloudPresetFile(bytes, presetID, posted, revision, true, state,
                                    PresetDiscard::kUserReplaced);
    };
    UxWeb::Ref web = UxWeb::getInstance();
    ZqVariant answer;
    std::string path;
    if (!web->uploadToneRevision(data, toneID, answer)) {
        const int32_t code = web->lastErrorCode();
        if (!UxWebError::isServiceRefusal(code) && code != UxWebError::kSessionInvalid &&
            code != UxWebError::kTransfer) {
            // The service may have taken it before its answer was lost.
            revisionsSentNotHeld_[presetID].insert(contentDigest(data));
        }
        path = storePending(data, kUserPresetRevisionPending);
    } else {
        const int32_t revision = answer.get("revisions_id").toInt32();
        const std::string posted = textOf(answer.get("posted"));
        ZqBuffer downloaded(kZqBufferGrowDoubling, 256);
        if (web->getToneData(toneID, downloaded)) {
            path = storeCloudPresetFile(downloaded, presetID, posted, revision, true,
                                        kUserPresetInSync, PresetDiscard::kUserReplaced);
            if (path.empty()) {
                revisionsSentNotHeld_[presetID].insert(contentDigest(data));
                path = tookButNotCached("the new revision of the cloud preset " + presetID,
                                        presetID);
            }
            lock.unlock();
            postStringNotification("cloud", kListChanged, "", 0);
            return path;
        }
        // Sent: recorded at the revision the service answered, so that nothing sends it again.
        path = revision > 0 ? storeCloudPresetFile(data, presetID,
                                                   posted.empty() ? getStoredPostedDate(presetID)
                                                                  : posted,
                                                   revision, true, kUserPresetUploadedNotRefreshed,
                                                   PresetDiscard::kUserReplaced)
                            : storePending(data, kUserPresetUploadedNotRefreshed);
        if (path.empty()) {
            revisionsSentNotHeld_[presetID].insert(contentDigest(data));
            path = tookButNotCached("the new revision of the cloud preset " + presetID, presetID);
        }
    }
    lock.unlock();
    checkWebSessionError();
    postStringNotification("cloud", kListChanged, "", 0);
    return path;
}

std::string CloudAssetManager::tookButNotCached(const std::string& what,
                                                const std::string& presetID) {
    // The save did what the user asked: the service holds it. Only the cache is behind, and
    // it keeps whatever it held (its entries and files are written so that a store that fails
    // leaves the copy before it); the next pass fetches the service's copy.
    std::fprintf(stderr,
                 "Qor Dozore: the cloud service took %s, but it cannot be written into %s; "
                 "the cache keeps what it held before until the next sync fetches the "
                 "service's copy\n",
                 what.c_str(), userPresetFolder_.c_str());
    return cachedPresetPath(userPresetFolder_, presetID);
}

std::string CloudAssetManager::saveCurrentPresetToUserCloud(const ZqBuffer& data) {
    if (!cloudPresetsEnabled_) {
        return std::string();
    }
    std::unique_lock<ZqMutex> lock(userCloudMutex_);
    if (getPresetName(data).empty()) {
        return std::string();
    }
    UxWeb::Ref web = UxWeb::getInstance();
    // Bytes that name a tone were loaded from it: it existed before this upload, whatever a
    // list that left it out said, so no upload of them without a verdict can have made it.
    // Their copy names no tone (below), so this is the only moment the cache can tell.
    const uint64_t namedTone = getPresetToneID(data);
    if (namedTone != 0 && !loggedInUserName().empty()) {
        KnownTones& known = knownTonesOf(loggedInUserName());
        if (known.tones.insert(toneIDToString(namedTone)).second) {
            writeKnownTones();
        }
    }
    std::string doubt;
    if (!doubtWorkOfSameBytes(data, doubt)) {
        std::fprintf(stderr,
                     "Qor Dozore: the new cloud preset is not sent: an earlier upload or "
                     "deletion of the same bytes whose answer was lost cannot be marked in the "
                     "cache at %s\n",
                     cacheRoot_.c_str());
        return std::string();
    }
    // What the account holds just before the upload: should its answer be lost, a tone made
    // elsewhere since an earlier list is no tone the upload can have made.
    const bool listed = !loggedInUserName().empty() && listTonesBeforeUpload(*web);
    ZqVariant answer;
    std::string path;
    if (!web->uploadTone(data, answer)) {
        const int32_t failure = web->lastErrorCode();
        // The service's refusal: nothing was stored. (A transfer that brought no answer may
        // have reached the service all the same: the mark stays.)
        if (UxWebError::isServiceRefusal(failure) || failure == UxWebError::kSessionInvalid) {
            clearDoubt(doubt);
        }
        const std::string localID = makeLocalPresetID();
        if (localID.empty()) {
            lock.unlock();
            checkWebSessionError();
            return std::string();
        }
        // A new preset names no tone until the service gives it one: saved from a listed
        // preset, its bytes still name that tone, whose edits an edit of the copy would
        // otherwise become.
        ZqBuffer copy;
        const ZqBuffer& bytes =
            getPresetToneID(data) != 0 && withoutToneID(data, copy) ? copy : data;
        path = storeCloudPresetFile(bytes, localID, "N/A", 0, true, kUserPresetNewPending);
        const int32_t code = web->lastErrorCode();
        if (!path.empty() && !UxWebError::isServiceRefusal(code) &&
            code != UxWebError::kSessionInvalid && code != UxWebError::kTransfer) {
            // The service may have stored it before its answer was lost.
            if (markUploadUnsure(localID, listed)) {
                clearDoubt(doubt);
            }
        }
    } else {
        // The id becomes a file name: storeCloudPresetFile writes nothing for one that is not a
        // canonical tone id.
        const std::string presetID = textOf(answer.get("tone_id"));
        const int32_t revision = answer.get("revisions_id").toInt32();
        const std::string posted = textOf(answer.get("posted"));
        const uint64_t toneID = UxWeb::readUnsigned(answer.get("tone_id"));
        // This tone is no earlier upload's whose answer was lost; once that is on disk, the
        // mark has done its work.
        if (noteToneSent(presetID)) {
            clearDoubt(doubt);
        }
        ZqBuffer downloaded(kZqBufferGrowDoubling, 256);
        if (web->getToneData(toneID, downloaded)) {
            path = storeCloudPresetFile(downloaded, presetID, posted, revision, true,
                                        kUserPresetInSync);
        } else {
            // The copy as sent, naming the tone the service made of it.
            ZqBuffer copy;
            path = storeCloudPresetFile(withToneID(data, presetID, copy) ? copy : data,
                                        presetID, "N/A", revision, true,
                                        kUserPresetUploadedNotRefreshed);
        }
        if (path.empty() && isPresetIDValid(presetID)) {
            // The answer is still no path: there is no file to load as the new preset.
            std::fprintf(stderr,
                         "Qor Dozore: the cloud service took the new cloud preset as tone %s, "
                         "but it cannot be written into %s; the next sync fetches it\n",
                         presetID.c_str(), userPresetFolder_.c_str());
        }
    }
    lock.unlock();
    postStringNotification("cloud", kListChanged, "", 0);
    return path;
}

void CloudAssetManager::removeKeptCopyOfDeleted(const std::string& shownID,
                                                const std::string& content) {
    std::string localID;
    {
        std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
        const auto kept = keptFromIDs_.find(shownID);
        if (kept == keptFromIDs_.end()) {
            return;
        }
        localID = kept->second;
        keptFromIDs_.erase(kept);
        // Only a plain unsent preset: nothing of it can be on the service yet.
        int32_t state = kUserPresetInSync;
        const ZqVariant& entry = userPresetInfoLocked().get(localID.c_str());
        if (userPresetRecords_.count(localID) == 0 ||
            (userPresetEntryState(entry, state) &&
             (state != kUserPresetNewPending || entry.get("unsure").toBool()))) {
            return;
        }
    }
    ZqBuffer bytes;
    if (!readUserCloudPresetFile(localID, bytes) || contentDigest(bytes) != content ||
        !removeUserCloudPresetLocally(localID, kUserPresetInSync, PresetDiscard::kUserDeleted)) {
        return;
    }
    std::fprintf(stderr,
                 "Qor Dozore: a sync pass had kept the bytes of the cloud preset %s deleted here "
                 "as the new unsent preset %s when it fetched a newer copy; they are deleted "
                 "too\n",
                 shownID.c_str(), localID.c_str());
}

CloudAssetManagerResult CloudAssetManager::publishPresetWithID(const std::string& presetID) {
    ZqBuffer data(kZqBufferGrowDoubling, 256);
    if (!readUserCloudPresetFile(presetID, data)) {
        return CloudResult::kRefused;
    }
    ZqVariant answer;
    return UxWeb::getInstance()->publishTone(data, answer) ? CloudResult::kSuccess
                                                           : CloudResult::kRefused;
}

CloudAssetManagerResult CloudAssetManager::deleteUserCloudPreset(const std::string& shownID) {
    // Why the preset stays in the library, said once the locks are released; empty when it
    // went.
    std::string stays;
    // The preset as the cache holds it once a running pass has ended.
    std::string presetID = shownID;
    // The bytes the user deletes are those listed now (tone id aside): a pass this deletion
    // waits for may fetch a newer copy of the tone and keep these as a new preset, which then
    // goes too.
    {
        std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
        keptFromIDs_.erase(shownID);
    }
    ZqBuffer shown;
    const std::string shownContent =
        readUserCloudPresetFile(shownID, shown) ? contentDigest(shown) : std::string();
    if (deletionWaitsForTesting_) {
        deletionWaitsForTesting_();
    }
    {
        std::lock_guard<ZqMutex> guard(userCloudMutex_);
        {
            std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
            if (userPresetRecords_.find(presetID) == userPresetRecords_.end()) {
                // A new preset that a pass uploaded while this deletion waited for it lives on
                // under the service's id.
                const auto uploaded = uploadedLocalIDs_.find(presetID);
                if (uploaded == uploadedLocalIDs_.end() ||
                    userPresetRecords_.find(uploaded->second) == userPresetRecords_.end()) {
                    return CloudResult::kRefused;
                }
                presetID = uploaded->second;
            }
        }
        int32_t state = kUserPresetInSync;
        bool unsure = false;
        // The service's revision that the record holds: only the service gives one.
        int32_t recordRevision = 0;
        {
            std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
            const ZqVariant& entry = userPresetInfoLocked().get(presetID.c_str());
            recordRevision = userPresetRecords_[presetID].revision;
            if (userPresetEntryState(entry, state)) {
                unsure = entry.get("unsure").toBool();
            } else if (recordRevision <= 0) {
                // Its entry is lost and the service never gave it a revision: nothing says the
                // service holds a tone of this id, and an upload of it may have reached the
                // service unanswered. It is deleted as such a new preset is.
                state = kUserPresetNewPending;
                unsure = true;
            }
        }
        const std::string file = cachedPresetPath(userPresetFolder_, presetID);
        // The preset goes here with nothing owed; what stays is said.
        const auto removeHere = [&]() -> std::string {
            return removeUserCloudPresetLocally(presetID, kUserPresetInSync,
                                                PresetDiscard::kUserDeleted)
                       ? std::string()
                       : "its file " + file + " cannot be removed";
        };
        // The preset goes here once its deletion is recorded as owed to the service.
        const auto removeOwed = [&](const std::string& content) -> std::string {
            if (removeUserCloudPresetLocally(presetID, kUserPresetDeletePending,
                                             PresetDiscard::kUserDeleted, std::string(),
                                             content)) {
                return std::string();
            }
            // Either the owed entry could not be written, or it was and the file could not go
            // (its entry as it was is then written back). Entries that can be written as they
            // stand tell the second.
            bool recordable = false;
            {
                std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
                userPresetInfoLocked();
                recordable = userPresetInfoValid_ && writeUserPresetInfoLocked(false);
            }
            return recordable ? "its file " + file + " cannot be removed"
                              : "its deletion cannot be recorded in " + userPresetInfoPath();
        };
        UxWeb::Ref web = UxWeb::getInstance();
        // A file taken up without an entry under a tone's own id is the tone itself when its
        // bytes name that tone, or when its record still holds the revision the service gave
        // it (its bytes damaged): its deletion names the tone by its id, as the user asked,
        // also once a pass has made it a plain unsent preset (a list that left the tone out).
        // Deleted here alone, the tone would come back with the next list that shows it.
        bool ownTone = false;
        if (state == kUserPresetNewPending) {
            ZqBuffer bytes;
            ownTone = isPresetIDValid(presetID) &&
                      (recordRevision > 0 || (readUserCloudPresetFile(presetID, bytes) &&
                                              toneIDToString(getPresetToneID(bytes)) == presetID));
        }
        if (ownTone) {
            state = kUserPresetInSync;
        }
        if (state == kUserPresetNewPending && unsure) {
            // An upload of it may have reached the service without an answer: the deletion is
            // owed by its content, which the next pass matches against the tones it lists.
            ZqBuffer bytes;
            const std::string content =
                readUserCloudPresetFile(presetID, bytes) ? contentDigest(bytes) : std::string();
            const std::string why = removeOwed(content);
            if (!why.empty()) {
                stays = why + ", and the service may hold it from an upload that got no answer";
            }
        } else if (state == kUserPresetNewPending) {
            // The service never had it: it goes here at once, and its upload with it. A file
            // that cannot be removed keeps the preset, which the next pass would upload.
            stays = removeHere();
        } else if (loginStatus_.load() != kCloudLoggedIn) {
            // Offline: the deletion is owed to the service and goes out with the next sync.
            const std::string why = removeOwed(std::string());
            if (!why.empty()) {
                stays = "offline, " + why;
            }
        } else if (web->deleteTone(UxWeb::readUnsigned(ZqVariant(presetID.c_str())))) {
            const std::string why = removeHere();
            if (!why.empty()) {
                // The service did delete it; the next pass that can remove the file does.
                stays = "the cloud service deleted it, but " + why;
            }
        } else {
            const int32_t code = web->lastErrorCode();
            const ZqString text = web->lastErrorText();
            const std::string answer = text.length() > 0 ? std::string(text.text(), text.length())
                                                         : "error " + std::to_string(code);
            if (code == UxWebError::kNoSuchTone) {
                // The service holds no such tone any more: nothing is left to delete there.
                const std::string why = removeHere();
                if (!why.empty()) {
                    stays = "the cloud service holds it no more, but " + why;
                }
            } else if (UxWebError::isServiceRefusal(code)) {
                // The service holds the preset and refused: the cache keeps it too, since gone
                // here it would come back at the next sync.
                stays = "the cloud service refused (" + answer + ")";
            } else {
                // No answer that tells what the service did (no connection, a damaged answer,
                // an ended session): the deletion is owed and goes out with the next sync.
                const std::string why = removeOwed(std::string());
                if (!why.empty()) {
                    // The service may have deleted it all the same: its bytes here are no
                    // longer known to be the service's.
                    std::lock_guard<ZqMutex> records(userPresetRecordsMutex_);
                    userPresetsPerhapsDeleted_.insert(presetID);
                    stays = why + ", and the deletion may not have reached the service (" +
                            answer + ")";
                } else {
                    std::fprintf(stderr,
                                 "Qor Dozore: the deletion of the cloud preset %s did not reach "
                                 "the service (%s); it is deleted here and the next sync sends "
                                 "it\n",
                                 presetID.c_str(), answer.c_str());
                }
            }
        }
        if (stays.empty()) {
            deletedHere_.insert(presetID);
            if (!shownContent.empty()) {
                removeKeptCopyOfDeleted(shownID, shownContent);
            }
        }
    }
    if (!stays.empty()) {
        std::fprintf(stderr,
                     "Qor Dozore: the cloud preset %s cannot be deleted: %s; it stays in the "
                     "library\n",
                     presetID.c_str(), stays.c_str());
        return CloudResult::kRefused;
    }
    postStringNotification("cloud", kListChanged, "", 0);
    return CloudResult::kSuccess;
}

void CloudAssetManager::setDeletionWaitsForTesting(std::function<void()> hook) {
    deletionWaitsForTesting_ = std::move(hook);
}
