// The user cloud preset sync pass: the local changes that failed earlier go out again, then the
// user's preset list fills an empty cache or is reconciled with it.

#include <charconv>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CloudAssetManager.h"
#include "UxWeb.h"

namespace {

constexpr const char* kSyncStarted = "userCloudPresetSyncStarted";
constexpr const char* kListChanged = "userCloudPresetListChanged";
constexpr const char* kSyncEnded = "userCloudPresetSyncEnded";

bool wholeInt32(const std::string& text, int32_t& out) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, out);
    return !text.empty() && error == std::errc() && stop == end;
}

bool inInt32(int64_t value, int32_t& out) {
    if (value < INT32_MIN || value > INT32_MAX) {
        return false;
    }
    out = static_cast<int32_t>(value);
    return true;
}

// The state of an entry of "userPresetInfo.json": its member "state", or the entry itself when
// it is a number. Integers and bools within 32 bits and wholly decimal texts give a state;
// floats, null and containers give none.
bool entryState(const ZqVariant& entry, int32_t& state) {
    const ZqVariant& value = entry.dictionary() != nullptr ? entry.get("state") : entry;
    switch (value.type()) {
        case kVarInt8:
        case kVarUInt8:
        case kVarBool:
        case kVarInt32:
            state = value.toInt32();
            return true;
        case kVarUInt32:
            return inInt32(static_cast<int64_t>(value.toUInt32()), state);
        case kVarInt64:
            return inInt32(value.int64Value(), state);
        case kVarUInt64:
            return value.uint64Value() <= INT32_MAX &&
                   inInt32(static_cast<int64_t>(value.uint64Value()), state);
        case kVarString:
            return wholeInt32(CloudAssetManager::variantText(value), state);
        default:
            return false;
    }
}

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
        end = syncUserCloudPresetsLocked();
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
    return SyncEnd::kEnd;
}

CloudAssetManager::SyncEnd CloudAssetManager::sendPendingUserPresetChanges(
    UxWeb& web, std::set<std::string>& unsentRevisions) {
    ZqVariant info;
    if (isUserPresetInfoEmpty() || !readUserPresetInfo(info)) {
        return SyncEnd::kGoOn;
    }
    std::vector<std::pair<std::string, ZqVariant>> entries;
    for (auto it = info.dictionary()->begin(); !it.atEnd(); ++it) {
        entries.emplace_back(variantText(it.key()), it.value());
    }
    for (const auto& [name, entry] : entries) {
        if (!userPresetSyncThreadRunning_.load()) {
            return SyncEnd::kEnd;
        }
        int32_t state = 0;
        if (!entryState(entry, state)) {
            continue;
        }
        if (state == kUserPresetRevisionPending || state == kUserPresetNewPending) {
            ZqBuffer bytes;
            if (!readUserCloudPresetFile(name, bytes)) {
                return SyncEnd::kEnd;
            }
            ZqVariant answer;
            const bool sent = state == kUserPresetRevisionPending
                                  ? web.uploadToneRevision(bytes, getPresetToneID(bytes), answer)
                                  : web.uploadTone(bytes, answer);
            if (!sent && state == kUserPresetRevisionPending) {
                unsentRevisions.insert(name);
            }
            if (sent) {
                if (state == kUserPresetNewPending) {
                    // The service's copy comes back under its own id later in this pass.
                    removeUserCloudPresetLocally(name, kUserPresetInSync);
                }
            } else if (web.lastErrorCode() == UxWebError::kSessionInvalid) {
                // The session has ended: no further entry, and the logout waits until this
                // pass has released userCloudMutex.
                return SyncEnd::kLogout;
            }
        } else if (state == kUserPresetDeletePending) {
            if (!web.deleteTone(UxWeb::readUnsigned(ZqVariant(name.c_str())))) {
                return SyncEnd::kSessionCheck;
            }
            removeUserCloudPresetLocally(name, kUserPresetInSync);
        }
    }
    return SyncEnd::kGoOn;
}

void CloudAssetManager::fillUserPresetCache(UxWeb& web, const ZqVariant& list) {
    for (uint32_t i = 0; i < list.count(); ++i) {
        if (!userPresetSyncThreadRunning_.load()) {
            return;
        }
        const ZqVariant& tone = (*list.array())[i];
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
    // A new preset kept under a local id until its upload goes through is never listed.
    ZqVariant info;
    readUserPresetInfo(info);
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
            if (named && revision > record.revision) {
                downloadUserPreset(web, toneID, presetID, posted[presetID], revision,
                                   unsent ? LocalEdit::kKeepAsCopy : LocalEdit::kReplace);
            }
            continue;
        }
        int32_t state = 0;
        if (!whole || unsent ||
            (entryState(info.get(presetID.c_str()), state) &&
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
    for (const auto& [presetID, revisionText] : revisions) {
        if (!userPresetSyncThreadRunning_.load()) {
            return;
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

bool CloudAssetManager::keepConflictCopy(const std::string& presetID) {
    ZqBuffer bytes;
    if (!readUserCloudPresetFile(presetID, bytes)) {
        return false;
    }
    const std::string localID = makeLocalPresetID();
    if (localID.empty()) {
        return false;
    }
    // A new preset of its own, uploaded by the next pass; the service's revision then takes
    // the original id.
    if (storeCloudPresetFile(bytes, localID, "N/A", 0, true, kUserPresetNewPending).empty()) {
        return false;
    }
    postStringNotification("cloud", kListChanged, "", 0);
    return true;
}

bool CloudAssetManager::downloadUserPreset(UxWeb& web, uint64_t toneID,
                                           const std::string& presetID,
                                           const std::string& posted, int32_t revision,
                                           LocalEdit edit) {
    ZqBuffer bytes;
    // Only a preset file comes back from a download that succeeds.
    if (!web.getToneData(toneID, bytes)) {
        return false;
    }
    if (edit == LocalEdit::kKeepAsCopy && !keepConflictCopy(presetID)) {
        return false;
    }
    storeCloudPresetFile(bytes, presetID, posted, revision, true, kUserPresetInSync);
    postStringNotification("cloud", kListChanged, "", 0);
    return true;
}

void CloudAssetManager::setUserPresetSyncPassForTesting(std::function<void()> pass) {
    userPresetSyncPassForTesting_ = std::move(pass);
}
