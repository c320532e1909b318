// The local side of the user's cloud presets: the cached preset files, the record table and
// "userPresetInfo.json".

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string_view>

#include "CloudAssetManager.h"
#include "CloudCacheFile.h"
#include "ZqFile.h"
#include "ZqFileSystem.h"

namespace {

std::string textOf(const ZqVariant& value) { return CloudAssetManager::variantText(value); }

const ZqVariant& metaMember(const ZqVariant& preset, const char* name) {
    return preset.get("data").get("meta").get(name);
}

uint64_t toneIDOf(const ZqVariant& value) {
    switch (value.type()) {
        case kVarInt8:
        case kVarInt32:
        case kVarInt64: {
            const int64_t number = value.type() == kVarInt64 ? value.int64Value()
                                   : value.type() == kVarInt32
                                       ? static_cast<int64_t>(value.toInt32())
                                       : static_cast<int64_t>(value.toInt8());
            return number < 0 ? 0 : static_cast<uint64_t>(number);
        }
        case kVarUInt8:
            return value.toUInt8();
        case kVarBool:
            return value.toBool() ? 1 : 0;
        case kVarUInt32:
            return value.toUInt32();
        case kVarUInt64:
            return value.uint64Value();
        case kVarString: {
            const std::string text = textOf(value);
            uint64_t number = 0;
            const char* end = text.data() + text.size();
            const auto [stop, error] = std::from_chars(text.data(), end, number);
            return error == std::errc() && stop == end ? number : 0;
        }
        default:
            return 0;
    }
}

// Out is left as it was unless the whole text is the number: from_chars sets it from a number
// that only begins the text, and a caller may go on with the value it had.
bool wholeInt32(const std::string& text, int32_t& out) {
    const char* end = text.data() + text.size();
    int32_t value = 0;
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) {
        return false;
    }
    out = value;
    return true;
}

// Whether two preset files hold the same preset: the same bytes, or the same JSON written
// another way (the service sends back an upload in its own spacing and escapes). Writing one
// over the other then loses nothing.
bool samePreset(const ZqBuffer& a, const ZqBuffer& b) {
    const auto equal = [](const ZqBuffer& x, const ZqBuffer& y) {
        return x.length() == y.length() &&
               (x.length() == 0 || std::memcmp(x.data(), y.data(), x.length()) == 0);
    };
    if (equal(a, b)) {
        return true;
    }
    ZqVariant first;
    ZqVariant second;
    ZqBuffer firstText;
    ZqBuffer secondText;
    return ZqVariant::fromJSON(a, first) && ZqVariant::fromJSON(b, second) &&
           first.toJSON(firstText) && second.toJSON(secondText) && equal(firstText, secondText);
}

bool inInt32(int64_t value, int32_t& out) {
    if (value < INT32_MIN || value > INT32_MAX) {
        return false;
    }
    out = static_cast<int32_t>(value);
    return true;
}

}  // namespace

// Integers and bools within 32 bits and wholly decimal texts give a state; floats, null and
// containers give none.
bool CloudAssetManager::userPresetEntryState(const ZqVariant& entry, int32_t& state) {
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
            return wholeInt32(variantText(value), state);
        default:
            return false;
    }
}

bool CloudAssetManager::isPresetIDValid(const std::string& presetID) {
    if (presetID.empty() || presetID.size() > 20 || (presetID[0] == '0' && presetID.size() > 1)) {
        return false;
    }
    uint64_t number = 0;
    const char* end = presetID.data() + presetID.size();
    const auto [stop, error] = std::from_chars(presetID.data(), end, number);
    return error == std::errc() && stop == end;
}

std::string CloudAssetManager::toneIDToString(uint64_t toneID) {
    std::ostringstream text;
    text << toneID;
    return text.str();
}

std::string CloudAssetManager::variantText(const ZqVariant& value) {
    const ZqString text(value, false);
    return text.text() != nullptr ? std::string(text.text(), text.length()) : std::string();
}

std::string CloudAssetManager::intToString(int32_t value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

uint64_t CloudAssetManager::getPresetToneID(const ZqBuffer& data) {
    ZqVariant preset;
    if (!ZqVariant::fromJSON(data, preset)) {
        return UINT64_MAX;
    }
    return toneIDOf(metaMember(preset, "tnid"));
}

std::string CloudAssetManager::getPresetName(const ZqBuffer& data) {
    ZqVariant preset;
    if (!ZqVariant::fromJSON(data, preset)) {
        return std::string();
    }
    return textOf(metaMember(preset, "name"));
}

// The path of a cached preset file in a folder; empty when the id is not a canonical tone id
// or the name would leave the folder.
std::string CloudAssetManager::cachedPresetPath(const std::string& folder,
                                                const std::string& presetID) const {
    if (folder.empty() || !isPresetIDValid(presetID) ||
        presetFileExtension_.find('/') != std::string::npos) {
        return std::string();
    }
    return folder + "/" + presetID + presetFileExtension_;
}

std::string CloudAssetManager::searchDownloadFolder() const {
    return cloudPresetsEnabled_ ? searchPresetFolder_ : cacheRoot_ + "/SearchCloudPresets";
}

std::vector<std::string> CloudAssetManager::getUserCloudPresetData() {
    std::lock_guard<ZqMutex> guard(userPresetRecordsMutex_);
    std::vector<std::string> list;
    list.reserve(userPresetRecords_.size() * 2);
    for (const auto& [presetID, record] : userPresetRecords_) {
        list.push_back(record.name);
        list.push_back(presetID);
    }
    return list;
}

std::string CloudAssetManager::loadUserCloudPreset(const std::string& presetID) {
    std::lock_guard<ZqMutex> guard(userPresetRecordsMutex_);
    const auto found = userPresetRecords_.find(presetID);
    if (found == userPresetRecords_.end() || found->second.path.empty()) {
        return std::string();
    }
    return ZqFileSystem::fileExists(ZqString(found->second.path.c_str())) ? found->second.path
                                                                          : std::string();
}

std::string CloudAssetManager::getUserCloudPresetField(const std::string& presetID) {
    std::lock_guard<ZqMutex> guard(userPresetRecordsMutex_);
    const auto found = userPresetRecords_.find(presetID);
    return found == userPresetRecords_.end() ? std::string("N/A") : found->second.posted;
}

void CloudAssetManager::performUserCloudSync() {
    if (!loggedInUserName().empty() && userPresetSyncThreadRunning_.load()) {
        userPresetSyncEvent_.set();
    }
}

std::string CloudAssetManager::storeCloudPresetFile(const ZqBuffer& data,
                                                    const std::string& presetID,
                                                    const std::string& posted, int32_t revision,
                                                    bool userPreset, int32_t state,
                                                    PresetDiscard why) {
    ZqVariant preset;
    if (!ZqVariant::fromJSON(data, preset)) {
        return std::string();
    }
    const std::string name = textOf(metaMember(preset, "name"));
    // With the cloud presets off no user preset is cached; a search preset goes to the folder
    // made for its download.
    const std::string folder = userPreset ? userPresetFolder_ : searchDownloadFolder();
    const std::string path = cachedPresetPath(folder, presetID);
    if (path.empty()) {
        return std::string();
    }
    if (!userPreset && !cloudPresetsEnabled_) {
        // The download folder holds the files of search results only.
        {
            std::lock_guard<ZqMutex> guard(searchMutex_);
            if (searchRecords_.find(presetID) == searchRecords_.end()) {
                return std::string();
            }
        }
        if (!ZqFileSystem::folderExists(ZqString(folder.c_str())) &&
            ZqFileSystem::createFolder(ZqString(folder.c_str()), 0700) != 0) {
            return std::string();
        }
    }
    if (userPreset) {
        return storeUserPresetFile(data, presetID, path, name, posted, revision, state, why);
    }
    if (ZqFile(ZqString(path.c_str())).writeAll(data) != 0) {
        return std::string();
    }
    {
        std::lock_guard<ZqMutex> guard(searchMutex_);
        const auto found = searchRecords_.find(presetID);
        if (found == searchRecords_.end()) {
            return std::string();
        }
        found->second.presetFilePath = path;
        return path;
    }
}

std::string CloudAssetManager::storeUserPresetFile(const ZqBuffer& data,
                                                   const std::string& presetID,
                                                   const std::string& path,
                                                   const std::string& name,
                                                   const std::string& posted, int32_t revision,
                                                   int32_t state, PresetDiscard why) {
    const std::string digest = presetDigest(data);
    // The entry is written before the file: a run that ends between the two leaves an entry
    // whose file is missing (an unsent one is dropped by the next pass, one in sync is fetched
    // again) or still holds the copy it replaces (whose digest an entry in sync keeps as "was";
    // an unsent one then sends that copy again). No file is ever left without its entry.
    const bool held = state == kUserPresetInSync || state == kUserPresetUploadedNotRefreshed;
    ZqVariant before;
    bool recorded = false;
    const auto record = [&](const std::string& was) {
        std::lock_guard<ZqMutex> guard(userPresetRecordsMutex_);
        // An unreadable or unparsable file is replaced by one that holds only the new entry.
        userPresetInfoLocked();
        if (!userPresetInfoValid_) {
            userPresetInfo_ = ZqVariant(kVarDictionary);
        }
        ZqVariant entry(kVarDictionary);
        entry["revision"] = ZqVariant(revision);
        entry["state"] = ZqVariant(state);
        entry["posted"] = ZqVariant(posted.c_str());
        if (held) {
            entry["digest"] = ZqVariant(digest.c_str());
            if (!was.empty() && was != digest) {
                entry["was"] = ZqVariant(was.c_str());
            }
        }
        before = userPresetInfo_.get(presetID.c_str());
        userPresetInfo_[presetID.c_str()] = std::move(entry);
        // Bytes the service has just given or taken are its own again.
        userPresetsPerhapsDeleted_.erase(presetID);
        userPresetInfoValid_ = true;
        if (!writeUserPresetInfoLocked(false)) {
            if (userPresetInfoLoaded_) {
                if (before.isNull()) {
                    removeEntryLocked(presetID);
                } else {
                    userPresetInfo_[presetID.c_str()] = before;
                }
            }
            return false;
        }
        recorded = true;
        return true;
    };
    if (!replaceUserPresetFile(presetID, &data, why, held ? digest : std::string(), record)) {
        if (recorded) {
            // The file was not written: the entry goes back to what it was.
            std::lock_guard<ZqMutex> guard(userPresetRecordsMutex_);
            userPresetInfoLocked();
            if (before.isNull()) {
                removeEntryLocked(presetID);
            } else {
                userPresetInfo_[presetID.c_str()] = before;
            }
            writeUserPresetInfoLocked(false);
        }
        return std::string();
    }
    std::lock_guard<ZqMutex> guard(userPresetRecordsMutex_);
    userPresetRecords_[presetID] = UserCloudPresetRecord{path, name, posted, revision};
    return path;
}

std::string CloudAssetManager::presetDigest(const ZqBuffer& bytes) {
    static const uint8_t none = 0;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.length() > 0 ? bytes.data() : &none, bytes.length(), digest, &length,
                   EVP_sha256(), nullptr) != 1) {
        return std::string();
    }
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

bool CloudAssetManager::markUploadUnsure(const std::string& presetID, bool listedJustBefore) {
    // What the account held before this upload: a tone the upload made is none of these.
    // Without a whole list just before it the cache cannot tell, and records nothing.
    const std::string account = loggedInUserName();
    const KnownTones& known = knownTonesOf(account);
    const bool listed = !account.empty() && listedJustBefore;
    bool recordsBefore = false;
    std::set<std::string> held = listed ? known.tones : std::set<std::string>();
    std::lock_guard<ZqMutex> guard(userPresetRecordsMutex_);
    const ZqVariant& info = userPresetInfoLocked();
    if (!userPresetInfoValid_ || info.get(presetID.c_str()).dictionary() == nullptr) {
        return false;
    }
    ZqVariant& entry = userPresetInfo_[presetID.c_str()];
    entry["unsure"] = ZqVariant(true);
    if (listed) {
        for (const auto& [id, record] : userPresetRecords_) {
            held.insert(id);
        }
        for (auto it = info.dictionary()->begin(); !it.atEnd(); ++it) {
            held.insert(variantText(it.key()));
        }
        held.erase(presetID);
        if (held.size() <= kMaxUnsureBefore) {
            ZqVariant before(kVarArray);
            for (const std::string& id : held) {
                before.array()->append(ZqVariant(id.c_str()));
            }
            entry["before"] = std::move(before);
            recordsBefore = true;
        }
    }
    return writeUserPresetInfoLocked(false) && recordsBefore;
}

bool CloudAssetManager::noteToneSent(const std::string& toneID) {
    bool recorded = false;
    if (isPresetIDValid(toneID) && !loggedInUserName().empty()) {
        KnownTones& known = knownTonesOf(loggedInUserName());
        known.tones.insert(toneID);
        known.sent.insert(toneID);
        // Written each time: a record an earlier write could not make is made now.
        recorded = writeKnownTones();
    }
    std::lock_guard<ZqMutex> guard(userPresetRecordsMutex_);
    const ZqVariant& info = userPresetInfoLocked();
    if (!userPresetInfoValid_ || !isPresetIDValid(toneID)) {
        return recorded;
    }
    bool changed = false;
    for (auto it = info.dictionary()->begin(); !it.atEnd(); ++it) {
        const ZqVariant::Array* before = it.value().get("before").array();
        if (before == nullptr) {
            continue;
        }
        std::set<std::string> held;
        for (uint32_t i = 0; i < before->count(); ++i) {
            held.insert(variantText((*before)[i]));
        }
        if (!held.insert(toneID).second) {
            continue;
        }
        changed = true;
        if (held.size() > kMaxUnsureBefore) {
            // Past the bound the entry records nothing: no tone is then taken for its upload's.
            ZqVariant::Dictionary* members = it.value().dictionary();
            auto member = members->find(ZqVariant("before"));
            members->remove(member);
            continue;
        }
        ZqVariant grown(kVarArray);
        for (const std::string& id : held) {
            grown.array()->append(ZqVariant(id.c_str()));
        }
        it.value()["before"] = std::move(grown);
    }
    if (changed) {
        writeUserPresetInfoLocked(false);
    }
    return recorded;
}

bool CloudAssetManager::doubtWorkOfSameBytes(const ZqBuffer& bytes, std::string& mark) {
    mark.clear();
    const std::string content = contentDigest(bytes);
    if (content.empty()) {
        return true;
    }
    std::vector<std::string> uploads;
    std::set<std::string> same;
    {
        std::lock_guard<ZqMutex> guard(userPresetRecordsMutex_);
        const ZqVariant& info = userPresetInfoLocked();
        for (auto it = info.dictionary()->begin(); userPresetInfoValid_ && !it.atEnd(); ++it) {
            int32_t state = 0;
            if (!userPresetEntryState(it.value(), state) ||
                it.value().get("before").array() == nullptr ||
                !it.value().get("doubt").isNull()) {
                continue;
            }
            if (state == kUserPresetNewPending && it.value().get("unsure").toBool()) {
                uploads.push_back(variantText(it.key()));
            } else if (state == kUserPresetDeletePending &&
                       variantText(it.value().get("content")) == content) {
                same.insert(variantText(it.key()));
            }
        }
    }
    for (const std::string& presetID : uploads) {
        ZqBuffer held;
        if (readUserCloudPresetFile(presetID, held) && contentDigest(held) == content) {
            same.insert(presetID);
        }
    }
    // A mark of this upload alone: one that an earlier run left stays until a list settles it.
    std::random_device random;
    char text[24];
    std::snprintf(text, sizeof text, "%08x%08x", random(), random());
    bool keptMarked = false;
    if (!doubtKeptWorkOf(content, text, keptMarked)) {
        return false;
    }
    std::lock_guard<ZqMutex> guard(userPresetRecordsMutex_);
    userPresetInfoLocked();
    std::vector<std::string> marked;
    for (const std::string& presetID : same) {
        const ZqVariant& entry = userPresetInfo_.get(presetID.c_str());
        if (userPresetInfoValid_ && entry.get("before").array() != nullptr &&
            entry.get("doubt").isNull()) {
            userPresetInfo_[presetID.c_str()]["doubt"] = ZqVariant(text);
            marked.push_back(presetID);
        }
    }
    if (!marked.empty() && !writeUserPresetInfoLocked(false)) {
        // The file still lets those entries take the tone: the upload must not go.
        for (const std::string& presetID : marked) {
            removeMemberLocked(presetID, "doubt");
        }
        return false;
    }
    if (!marked.empty() || keptMarked) {
        mark = text;
    }
    return true;
}

void CloudAssetManager::clearDoubt(const std::string& mark) {
    if (mark.empty()) {
        return;
    }
    std::lock_guard<ZqMutex> guard(userPresetRecordsMutex_);
    userPresetInfoLocked();
    if (!userPresetInfoValid_) {
        return;
    }
    std::vector<std::string> marked;
    for (auto it = userPresetInfo_.dictionary()->begin(); !it.atEnd(); ++it) {
        if (variantText(it.value().get("doubt")) == mark) {
            marked.push_back(variantText(it.key()));
        }
    }
    for (const std::string& presetID : marked) {
        removeMemberLocked(presetID, "doubt");
    }
    // Unwritten, the mark only keeps those entries from taking a tone: nothing is lost.
    if (!marked.empty()) {
        writeUserPresetInfoLocked(false);
    }
}

void CloudAssetManager::removeMemberLocked(const std::string& presetID, const char* name) {
    ZqVariant::Dictionary* members = userPresetInfo_.get(presetID.c_str()).dictionary();
    if (members == nullptr) {
        return;
    }
    auto member = members->find(ZqVariant(name));
    if (!member.atEnd()) {
        members->remove(member);
    }
}

bool CloudAssetManager::uploadUnsure(const std::string& presetID) {
    std::lock_guard<ZqMutex> guard(userPresetRecordsMutex_);
    const ZqVariant& info = userPresetInfoLocked();
    return userPresetInfoValid_ && info.get(presetID.c_str()).get("unsure").toBool();
}

std::string CloudAssetManager::contentDigest(const ZqBuffer& bytes) {
    ZqBuffer stripped;
    return withoutToneID(bytes, stripped) ? presetDigest(stripped) : presetDigest(bytes);
}

void CloudAssetManager::removeEntryLocked(const std::string& presetID) {
    ZqVariant::Dictionary* entries = userPresetInfo_.dictionary();
    if (entries == nullptr) {
        return;
    }
    auto member = entries->find(ZqVariant(presetID.c_str()));
    if (!member.atEnd()) {
        entries->remove(member);
    }
}

bool CloudAssetManager::entryHoldsBytesLocked(const std::string& presetID,
                                              const std::string& digest) {
    const ZqVariant& info = userPresetInfoLocked();
    if (!userPresetInfoValid_ || digest.empty()) {
        return false;
    }
    const ZqVariant& entry = info.get(presetID.c_str());
    if (entry.dictionary() == nullptr || userPresetsPerhapsDeleted_.count(presetID) != 0) {
        return false;
    }
    int32_t state = kUserPresetInSync;
    userPresetEntryState(entry, state);
    if (state != kUserPresetInSync && state != kUserPresetUploadedNotRefreshed) {
        return false;
    }
    const ZqVariant& recorded = entry.get("digest");
    if (recorded.isNull()) {
        // An earlier version recorded no digest: what it held in sync it had from the service.
        return state == kUserPresetInSync && entry.get("revision").toInt32() > 0;
    }
    return variantText(recorded) == digest || variantText(entry.get("was")) == digest;
}

bool CloudAssetManager::entryOwesDeletionLocked(const std::string& presetID) {
    const ZqVariant& info = userPresetInfoLocked();
    int32_t state = kUserPresetInSync;
    return userPresetInfoValid_ &&
           userPresetEntryState(info.get(presetID.c_str()), state) &&
           state == kUserPresetDeletePending;
}

bool CloudAssetManager::replaceUserPresetFile(
    const std::string& presetID, const ZqBuffer* bytes, PresetDiscard why,
    const std::string& knownDigest, const std::function<bool(const std::string&)>& beforeChange) {
    const std::string path = cachedPresetPath(userPresetFolder_, presetID);
    if (path.empty()) {
        return false;
    }
    struct stat status {};
    const bool exists = ::lstat(path.c_str(), &status) == 0;
    std::string heldDigest;
    if (exists) {
        ZqBuffer current;
        const bool readable = CloudCacheFile::read(path, CloudCacheFile::kCacheFileLimit,
                                                   CloudCacheFile::Links::refuse, current);
        const std::string digest = readable ? presetDigest(current) : std::string();
        bool free = why == PresetDiscard::kUserDeleted;
        {
            std::lock_guard<ZqMutex> guard(userPresetRecordsMutex_);
            if (readable && entryHoldsBytesLocked(presetID, digest)) {
                heldDigest = digest;
                free = true;
            }
            if (!free && why == PresetDiscard::kUserReplaced) {
                // The user's own copy of this preset, which the entries know.
                const ZqVariant& entry = userPresetInfoLocked().get(presetID.c_str());
                int32_t state = kUserPresetInSync;
                free = userPresetInfoValid_ && userPresetEntryState(entry, state) &&
                       (state == kUserPresetRevisionPending || state == kUserPresetNewPending ||
                        state == kUserPresetUploadedNotRefreshed);
            }
            free = free || entryOwesDeletionLocked(presetID);
        }
        if (readable && !knownDigest.empty() && digest == knownDigest) {
            heldDigest = digest;
            free = true;
        }
        if (readable && bytes != nullptr && samePreset(current, *bytes)) {
            free = true;
        }
        if (!free && !keepAsNewUserPreset(presetID, readable ? &current : nullptr)) {
            std::fprintf(stderr,
                         "Qor Dozore: the cloud preset file %s holds changes the service may not "
                         "have and cannot be kept aside; it is left as it is\n",
                         path.c_str());
            return false;
        }
    }
    if (beforeChange && !beforeChange(heldDigest)) {
        return false;
    }
    if (bytes != nullptr) {
        return ZqFile(ZqString(path.c_str())).writeAll(*bytes) == 0;
    }
    return ::lstat(path.c_str(), &status) != 0 ||
           ZqFileSystem::deleteFile(ZqString(path.c_str())) == 0;
}

bool CloudAssetManager::keepAsNewUserPreset(const std::string& presetID, const ZqBuffer* bytes,
                                            bool unsure) {
    const std::string from = cachedPresetPath(userPresetFolder_, presetID);
    const std::string localID = makeLocalPresetID();
    const std::string to = cachedPresetPath(userPresetFolder_, localID);
    if (from.empty() || to.empty()) {
        return false;
    }
    // Bytes that name a tone go on as a copy that names none, so that nothing takes it for the
    // tone it was a copy of, and an edit of the copy is no edit of that tone: without room for
    // such a copy nothing moves. Any other file moves as it is.
    ZqBuffer copy;
    bool kept = false;
    const bool namesTone = bytes != nullptr && getPresetToneID(*bytes) != 0 &&
                           withoutToneID(*bytes, copy);
    if (namesTone) {
        if (!ZqFreeName::create(ZqFreeName::only(to), copy, 0600)) {
            return false;
        }
        kept = ZqFileSystem::deleteFile(ZqString(from.c_str())) == 0;
        if (!kept) {
            ZqFileSystem::deleteFile(ZqString(to.c_str()));
            return false;
        }
    }
    if (!kept && !ZqFreeName::move(from, ZqFreeName::only(to))) {
        return false;
    }
    std::string name;
    {
        ZqBuffer keptBytes;
        if (CloudCacheFile::read(to, CloudCacheFile::kCacheFileLimit,
                                 CloudCacheFile::Links::refuse, keptBytes)) {
            name = getPresetName(keptBytes);
        }
    }
    std::fprintf(stderr,
                 "Qor Dozore: the cloud preset file %s held bytes the service is not known to "
                 "have; they are kept as the new unsent preset %s\n",
                 from.c_str(), to.c_str());
    {
        std::lock_guard<ZqMutex> guard(userPresetRecordsMutex_);
        userPresetInfoLocked();
        if (!userPresetInfoValid_) {
            userPresetInfo_ = ZqVariant(kVarDictionary);
        }
        ZqVariant entry(kVarDictionary);
        entry["revision"] = ZqVariant(int32_t(0));
        entry["state"] = ZqVariant(kUserPresetNewPending);
        entry["posted"] = ZqVariant("N/A");
        if (unsure) {
            entry["unsure"] = ZqVariant(true);
        }
        userPresetInfo_[localID.c_str()] = std::move(entry);
        userPresetInfoValid_ = true;
        if (!writeUserPresetInfoLocked(false) && userPresetInfoLoaded_) {
            // The file stays without an entry, listed for this session: the next start or sync
            // pass that can record it takes it up.
            removeEntryLocked(localID);
        }
        if (!name.empty()) {
            userPresetRecords_[localID] = UserCloudPresetRecord{to, name, "N/A", 0};
        }
        keptFromIDs_[presetID] = localID;
    }
    postStringNotification("cloud", "userCloudPresetListChanged", "", 0);
    return true;
}

bool CloudAssetManager::readUserCloudPresetFile(const std::string& presetID, ZqBuffer& out) {
    {
        std::lock_guard<ZqMutex> guard(userPresetRecordsMutex_);
        const auto found = userPresetRecords_.find(presetID);
        if (found == userPresetRecords_.end() || found->second.path.empty()) {
            return false;
        }
    }
    // The path is built from the id again.
    const std::string path = cachedPresetPath(userPresetFolder_, presetID);
    return !path.empty() && CloudCacheFile::read(path, CloudCacheFile::kCacheFileLimit,
                                                 CloudCacheFile::Links::follow, out);
}

bool CloudAssetManager::removeUserCloudPresetLocally(const std::string& presetID,
                                                     int32_t pendingState, PresetDiscard why,
                                                     const std::string& knownDigest,
                                                     const std::string& owedContent) {
    std::unique_lock<ZqMutex> guard(userPresetRecordsMutex_);
    const ZqVariant& info = userPresetInfoLocked();
    // The entry as it was, given back when the file cannot go after the owed entry is written.
    const ZqVariant entryBefore = info.get(presetID.c_str());
    bool owedWritten = false;
    const auto known = userPresetRecords_.find(presetID);
    const bool owed = pendingState == kUserPresetDeletePending &&
                      (known != userPresetRecords_.end() ||
                       (userPresetInfoValid_ && !info.get(presetID.c_str()).isNull()));
    if (owed) {
        // An owed deletion exists only in its entry: the preset goes once the entry is written,
        // and stays, with its entry as it was, when it cannot be (an unreadable file, a full
        // disk). An id with no record and no entry owes nothing.
        if (!userPresetInfoValid_) {
            // Missing or unreadable entries: the owed entry starts a new file, and the writer
            // keeps an unreadable one aside first, as it does for a store.
            userPresetInfo_ = ZqVariant(kVarDictionary);
            userPresetInfoValid_ = true;
        }
        const ZqVariant before = info.get(presetID.c_str());
        // The revision deleted, where it is known: a newer one the service holds by then is
        // not deleted.
        ZqVariant owedEntry(kUserPresetDeletePending);
        if (!owedContent.empty()) {
            owedEntry = ZqVariant(kVarDictionary);
            owedEntry["state"] = ZqVariant(kUserPresetDeletePending);
            owedEntry["content"] = ZqVariant(owedContent.c_str());
            // What the account held before the upload stays with the deletion: only a tone
            // that is none of these can be the upload's.
            if (before.get("before").array() != nullptr) {
                owedEntry["before"] = before.get("before");
                if (!before.get("doubt").isNull()) {
                    owedEntry["doubt"] = before.get("doubt");
                }
            }
        } else if (known != userPresetRecords_.end() || !before.get("revision").isNull()) {
            owedEntry = ZqVariant(kVarDictionary);
            owedEntry["state"] = ZqVariant(kUserPresetDeletePending);
            const int32_t revision = known != userPresetRecords_.end()
                                         ? known->second.revision
                                         : before.get("revision").toInt32();
            // Revision 0 is none the service gave (a file taken up without its entry): the
            // deletion is then of whatever revision the service holds.
            if (revision > 0) {
                owedEntry["revision"] = ZqVariant(revision);
                // The bytes deleted that the service may hold at a newer revision (tone id
                // aside): an unsent edit's, and any revision this session sent while the file
                // does not hold it. A newer revision that holds one of them is still what the
                // user deleted (an edit whose answer was lost, or whose copy could not be
                // written here).
                const auto sent = revisionsSentNotHeld_.find(presetID);
                std::set<std::string> deleted =
                    sent != revisionsSentNotHeld_.end() ? sent->second : std::set<std::string>();
                int32_t state = kUserPresetInSync;
                ZqBuffer held;
                const std::string path = cachedPresetPath(userPresetFolder_, presetID);
                if (userPresetEntryState(before, state) && state == kUserPresetRevisionPending &&
                    !path.empty() &&
                    CloudCacheFile::read(path, CloudCacheFile::kCacheFileLimit,
                                         CloudCacheFile::Links::refuse, held)) {
                    deleted.insert(contentDigest(held));
                }
                if (!deleted.empty()) {
                    ZqVariant digests(kVarArray);
                    for (const std::string& digest : deleted) {
                        digests.array()->append(ZqVariant(digest.c_str()));
                    }
                    owedEntry["digests"] = std::move(digests);
                }
            }
        }
        userPresetInfo_[presetID.c_str()] = std::move(owedEntry);
        if (!writeUserPresetInfoLocked(false)) {
            if (before.isNull()) {
                ZqVariant::Dictionary* entries = userPresetInfo_.dictionary();
                auto member = entries->find(ZqVariant(presetID.c_str()));
                if (!member.atEnd()) {
                    entries->remove(member);
                }
            } else {
                userPresetInfo_[presetID.c_str()] = before;
            }
            return false;
        }
        owedWritten = true;
    }
    const auto found = userPresetRecords_.find(presetID);
    // Record paths are made only inside the cache folder, by a store or by the rebuild.
    if (found != userPresetRecords_.end() && !found->second.path.empty()) {
        guard.unlock();
        const bool removed = replaceUserPresetFile(presetID, nullptr, why, knownDigest);
        guard.lock();
        if (!removed) {
            if (owedWritten) {
                // The preset stays: its deletion is not owed either.
                userPresetInfoLocked();
                if (entryBefore.isNull()) {
                    removeEntryLocked(presetID);
                } else {
                    userPresetInfo_[presetID.c_str()] = entryBefore;
                }
                writeUserPresetInfoLocked(false);
            }
            return false;
        }
    }
    if (userPresetInfoValid_ && pendingState != kUserPresetDeletePending) {
        ZqVariant::Dictionary* entries = info.dictionary();
        auto member = entries->find(ZqVariant(presetID.c_str()));
        if (!member.atEnd()) {
            int32_t previous = kUserPresetInSync;
            const bool unsent = userPresetEntryState(member.value(), previous) &&
                                isUnsentState(previous);
            entries->remove(member);
            writeUserPresetInfoLocked(!unsent);
        }
    }
    userPresetRecords_.erase(presetID);
    return true;
}

std::string CloudAssetManager::makeLocalPresetID() {
    if (!cloudPresetsEnabled_) {
        return std::string();
    }
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int32_t number = localIDSourceForTesting_ ? localIDSourceForTesting_() : ::rand();
        const std::string candidate = intToString(number);
        const std::string path = cachedPresetPath(userPresetFolder_, candidate);
        if (!path.empty() && !ZqFileSystem::fileExists(ZqString(path.c_str()))) {
            return candidate;
        }
    }
    return std::string();
}

namespace {

// The records of the journal that earlier versions kept beside "userPresetInfo.json": a first
// line naming the file it continued ({"journalOf": ...}), then one line per change, setting one
// entry ({"set": id, "entry": value}) or removing one ({"remove": id}).
constexpr const char* kJournalOf = "journalOf";
constexpr const char* kJournalSet = "set";
constexpr const char* kJournalEntry = "entry";
constexpr const char* kJournalRemove = "remove";
constexpr const char* kJournalSetAside = ".old";
constexpr const char* kUnreadableInfo = ".unreadable";

}  // namespace

CloudAssetManager::CacheFileStamp CloudAssetManager::stampOf(const std::string& path) {
    CacheFileStamp stamp;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return stamp;
    }
    stamp.exists = true;
    stamp.inode = static_cast<uint64_t>(status.st_ino);
    stamp.size = static_cast<uint64_t>(status.st_size);
    stamp.modified = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 +
                     static_cast<int64_t>(status.st_mtim.tv_nsec);
    return stamp;
}

const ZqVariant& CloudAssetManager::userPresetInfoLocked() {
    // Inside a pass the entries in memory are the truth: every writer of the cache holds
    // userCloudMutex, which the pass holds. Outside one they are read again whenever the file
    // has changed since they were read or written here.
    if (userPresetInfoDirty_ || (userPresetInfoDeferred_ && userPresetInfoLoaded_)) {
        return userPresetInfo_;
    }
    const CacheFileStamp file = stampOf(userPresetInfoPath());
    if (userPresetInfoLoaded_ && file == userPresetInfoStamp_) {
        return userPresetInfo_;
    }
    ZqBuffer text;
    CloudCacheFile::read(userPresetInfoPath(), userPresetInfoLimit_, CloudCacheFile::Links::follow,
                         text);
    // Only an object holds entries: any other top level counts as unparsable.
    userPresetInfoValid_ = ZqVariant::fromJSON(text, userPresetInfo_) &&
                           userPresetInfo_.dictionary() != nullptr;
    if (!userPresetInfoValid_) {
        userPresetInfo_ = ZqVariant(kVarDictionary);
    }
    userPresetInfoUnreadable_ = !userPresetInfoValid_ && file.exists && file.size > 0;
    userPresetInfoStamp_ = file;
    userPresetInfoLoaded_ = true;
    foldLeftoverJournalLocked();
    return userPresetInfo_;
}

CloudAssetManager::JournalReplay CloudAssetManager::replayJournal(
    const std::string& path, const std::function<bool(const std::string&)>& presetFileExists,
    ZqVariant& entries) {
    JournalReplay replay;
    ZqBuffer bytes;
    if (!CloudCacheFile::read(path, CloudCacheFile::kInfoFileLimit,
                              CloudCacheFile::Links::refuse, bytes)) {
        replay.skipped = 1;
        return replay;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.length());
    size_t at = 0;
    // The revision each entry had in the journal's own last record of it, applied or not.
    std::map<std::string, int32_t> journalRevisions;
    const auto revisionOf = [](const ZqVariant& entry, int32_t& revision) {
        if (entry.dictionary() == nullptr) {
            return false;
        }
        revision = entry.get("revision").toInt32();
        return true;
    };
    // Every line stands alone: one that cannot be read (damaged, or the last one cut short by
    // a crash, which was never reported written) is skipped and the ones after it still count.
    // The journal's first line named the file it continued by where and when it lay, which a
    // copy or a touch changes, so it decides nothing. A journal may also be older than the
    // file: the earlier version wrote the file whole and then removed the journal without
    // syncing the folder, so after a crash the file can hold the journal's records and newer
    // changes. A record is therefore applied only where it is not older than the file's entry:
    // it never lowers a revision nor, at the same revision, marks as sent an edit the file holds
    // unsent; and a removal never takes an entry the file holds at a newer revision than the
    // journal knew, nor one whose cached preset file is there (a removal deleted that file
    // before it was recorded, so the file is a later store's).
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        const bool cut = end == std::string_view::npos;
        if (cut) {
            end = text.size();
        }
        ZqBuffer line;
        line.append(text.data() + at, end - at);
        at = end + 1;
        if (line.length() == 0) {
            continue;
        }
        ZqVariant record;
        if (cut || !ZqVariant::fromJSON(line, record) || record.dictionary() == nullptr) {
            ++replay.skipped;
            continue;
        }
        const ZqVariant& removed = record.get(kJournalRemove);
        const ZqVariant& entry = record.get(kJournalEntry);
        const std::string presetID = removed.isNull() ? textOf(record.get(kJournalSet))
                                                      : textOf(removed);
        if (presetID.empty()) {
            if (record.get(kJournalOf).isNull()) {
                ++replay.skipped;
            }
            continue;
        }
        ZqVariant::Dictionary* members = entries.dictionary();
        auto member = members->find(ZqVariant(presetID.c_str()));
        int32_t revision = 0;
        if (removed.isNull() && revisionOf(entry, revision)) {
            journalRevisions[presetID] = revision;
            int32_t held = 0;
            int32_t heldState = kUserPresetInSync;
            int32_t state = kUserPresetInSync;
            if (!member.atEnd() && revisionOf(member.value(), held) &&
                (revision < held ||
                 (revision == held && userPresetEntryState(member.value(), heldState) &&
                  isUnsentState(heldState) &&
                  !(userPresetEntryState(entry, state) && isUnsentState(state))))) {
                ++replay.stale;
                continue;
            }
            entries[presetID.c_str()] = entry;
            ++replay.records;
            continue;
        }
        // A removal, or a deletion still owed (an entry without a revision) in place of the
        // entry. A deletion owed for an entry the file no longer holds was sent since.
        if (member.atEnd()) {
            if (removed.isNull()) {
                ++replay.stale;
            } else {
                ++replay.records;
            }
            continue;
        }
        int32_t held = 0;
        const auto known = journalRevisions.find(presetID);
        if ((known != journalRevisions.end() && revisionOf(member.value(), held) &&
             held > known->second) ||
            presetFileExists(presetID)) {
            ++replay.stale;
            continue;
        }
        if (removed.isNull()) {
            member.value() = entry;
        } else {
            members->remove(member);
        }
        ++replay.records;
    }
    return replay;
}

bool CloudAssetManager::readUserPresetInfoAt(const std::string& cacheRoot,
                                             const std::string& presetFileExtension,
                                             ZqVariant& out) {
    const std::string path = cacheRoot + "/userPresetInfo.json";
    const std::string journal = cacheRoot + "/userPresetInfo.journal";
    ZqBuffer text;
    CloudCacheFile::read(path, CloudCacheFile::kInfoFileLimit, CloudCacheFile::Links::follow,
                         text);
    bool valid = ZqVariant::fromJSON(text, out) && out.dictionary() != nullptr;
    if (!valid) {
        out = ZqVariant(kVarDictionary);
    }
    const auto presetFileExists = [&](const std::string& presetID) {
        struct stat status {};
        return isPresetIDValid(presetID) &&
               ::lstat((cacheRoot + "/UserCloudPresets/" + presetID + presetFileExtension).c_str(),
                       &status) == 0;
    };
    if (stampOf(journal).exists && replayJournal(journal, presetFileExists, out).records > 0) {
        valid = true;
    }
    return valid;
}

void CloudAssetManager::foldLeftoverJournalLocked() {
    const std::string path = userPresetJournalPath();
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return;
    }
    const JournalReplay replay = replayJournal(
        path,
        [this](const std::string& presetID) {
            const std::string preset = cachedPresetPath(userPresetFolder_, presetID);
            struct stat presetStatus {};
            return !preset.empty() && ::lstat(preset.c_str(), &presetStatus) == 0;
        },
        userPresetInfo_);
    if (replay.records > 0) {
        userPresetInfoValid_ = true;
    }
    // The journal is set aside only once the file holds its records.
    if (replay.records > 0 && !writeUserPresetInfoLocked(false)) {
        std::fprintf(stderr,
                     "Qor Dozore: the cloud preset journal %s cannot be folded into %s yet; it "
                     "stays where it is\n",
                     path.c_str(), userPresetInfoPath().c_str());
        return;
    }
    // An earlier journal kept aside is kept as well.
    const std::optional<std::string> kept =
        ZqFreeName::move(path, ZqFreeName::numbered(path, kJournalSetAside));
    const std::string aside = kept.value_or(std::string());
    if (!kept) {
        std::fprintf(stderr, "Qor Dozore: the cloud preset journal %s cannot be set aside\n",
                     path.c_str());
        return;
    }
    std::fprintf(stderr,
                 "Qor Dozore: the cloud preset journal %s was folded into %s (%u record(s) "
                 "applied, %u older than the entries there left out, %u that could not be read "
                 "skipped); it is kept as %s\n",
                 path.c_str(), userPresetInfoPath().c_str(), replay.records, replay.stale,
                 replay.skipped, aside.c_str());
}

bool CloudAssetManager::writeUserPresetInfoLocked(bool deferrable) {
    if (deferrable && userPresetInfoDeferred_) {
        userPresetInfoDirty_ = true;
        return true;
    }
    stampEntriesLocked();
    const std::string path = userPresetInfoPath();
    ZqBuffer text;
    bool written = userPresetInfo_.toJSON(text);
    if (written && text.length() > userPresetInfoLimit_) {
        // The reader would set such a file aside whole, with every entry in it: the file keeps
        // the entries it holds, and the change is refused.
        std::fprintf(stderr,
                     "Qor Dozore: %s would grow to %llu bytes, past the %llu bytes it can be "
                     "read back at; it is left as it is and the change is not recorded\n",
                     path.c_str(), static_cast<unsigned long long>(text.length()),
                     static_cast<unsigned long long>(userPresetInfoLimit_));
        written = false;
    }
    if (written && userPresetInfoUnreadable_) {
        // The entries in memory do not hold what the file held: its bytes are kept, beside
        // any file kept so before.
        const std::optional<std::string> aside =
            ZqFreeName::move(path, ZqFreeName::numbered(path, kUnreadableInfo));
        if (aside) {
            std::fprintf(stderr,
                         "Qor Dozore: %s could not be read; it is kept as %s and a new one "
                         "takes its place\n",
                         path.c_str(), aside->c_str());
            userPresetInfoUnreadable_ = false;
        } else if (errno == ENOENT) {
            userPresetInfoUnreadable_ = false;
        } else {
            written = false;
        }
    }
    written = written && ZqFile(ZqString(path.c_str())).writeAll(text) == 0;
    if (!written) {
        // Outside a pass the entries are what the disk holds: the next reader reads them again.
        if (!userPresetInfoDeferred_) {
            userPresetInfoLoaded_ = false;
        }
        return false;
    }
    userPresetInfoStamp_ = stampOf(path);
    userPresetInfoDirty_ = false;
    return true;
}

void CloudAssetManager::stampEntriesLocked() {
    // Only a signed-in account has taken the cache; before that the entries are the owner's,
    // and the owner's own sign-in stamps them at its first write. Entries in sync are stamped
    // too: the owed deletion or edit that takes an entry's place is then no larger than it,
    // so that recording a deletion never needs more room than the entry it replaces.
    const std::string account = loggedInUserName();
    if (account.empty() || !userPresetInfoValid_ || userPresetInfo_.dictionary() == nullptr) {
        return;
    }
    const ZqVariant name(account.c_str());
    for (auto it = userPresetInfo_.dictionary()->begin(); !it.atEnd(); ++it) {
        if (it.value().dictionary() == nullptr ||
            it.value().get(kUserPresetEntryAccount).string() != nullptr) {
            continue;
        }
        it.value()[kUserPresetEntryAccount] = name;
    }
}

void CloudAssetManager::flushUserPresetInfo() {
    std::lock_guard<ZqMutex> guard(userPresetRecordsMutex_);
    if (userPresetInfoDirty_) {
        writeUserPresetInfoLocked(false);
    }
}

void CloudAssetManager::forgetUserPresetInfo() {
    std::lock_guard<ZqMutex> guard(userPresetRecordsMutex_);
    userPresetInfo_ = ZqVariant(kVarDictionary);
    userPresetInfoLoaded_ = false;
    userPresetInfoValid_ = false;
    userPresetInfoDirty_ = false;
    userPresetInfoUnreadable_ = false;
    userPresetInfoStamp_ = CacheFileStamp{};
}

bool CloudAssetManager::readUserPresetInfo(ZqVariant& out) {
    std::lock_guard<ZqMutex> guard(userPresetRecordsMutex_);
    out = userPresetInfoLocked();
    if (!userPresetInfoValid_) {
        out = ZqVariant(kVarDictionary);
        return false;
    }
    return true;
}

bool CloudAssetManager::isUserPresetInfoEmpty() {
    {
        std::lock_guard<ZqMutex> guard(userPresetRecordsMutex_);
        if (userPresetInfoDirty_) {
            return false;
        }
    }
    ZqFile file(ZqString(userPresetInfoPath().c_str()));
    if (file.open(false, false, false) < 0) {
        return true;
    }
    const bool empty = file.size() < 1;
    file.close();
    return empty;
}

int32_t CloudAssetManager::getStoredRevision(const std::string& presetID) {
    std::lock_guard<ZqMutex> guard(userPresetRecordsMutex_);
    const ZqVariant& info = userPresetInfoLocked();
    if (!userPresetInfoValid_) {
        return -1;
    }
    return info.get(presetID.c_str()).get("revision").toInt32();
}

std::string CloudAssetManager::getStoredPostedDate(const std::string& presetID) {
    std::lock_guard<ZqMutex> guard(userPresetRecordsMutex_);
    const ZqVariant& info = userPresetInfoLocked();
    if (!userPresetInfoValid_) {
        return "N/A";
    }
    return textOf(info.get(presetID.c_str()).get("posted"));
}

bool CloudAssetManager::withoutToneID(const ZqBuffer& in, ZqBuffer& out) {
    return withToneID(in, std::string(), out);
}

bool CloudAssetManager::withToneID(const ZqBuffer& in, const std::string& toneID, ZqBuffer& out) {
    ZqVariant preset;
    if (!ZqVariant::fromJSON(in, preset)) {
        return false;
    }
    ZqVariant::Dictionary* members = preset.get("data").get("meta").dictionary() != nullptr
                                         ? preset["data"]["meta"].dictionary()
                                         : nullptr;
    if (members == nullptr) {
        // Bytes without a "meta" name no tone, and are left as they are.
        return preset.toJSON(out);
    }
    auto member = members->find(ZqVariant("tnid"));
    if (!member.atEnd()) {
        members->remove(member);
    }
    if (!toneID.empty()) {
        // The service writes the id as text.
        preset["data"]["meta"]["tnid"] = ZqVariant(toneID.c_str());
    }
    return preset.toJSON(out);
}

void CloudAssetManager::setLocalIDSourceForTesting(std::function<int32_t()> source) {
    localIDSourceForTesting_ = std::move(source);
}

void CloudAssetManager::setUserPresetInfoLimitForTesting(uint64_t bytes) {
    std::lock_guard<ZqMutex> guard(userPresetRecordsMutex_);
    userPresetInfoLimit_ = bytes;
}

void CloudAssetManager::setSearchRecordForTesting(const std::string& presetID,
                                                  const CloudSearchRecord& record) {
    std::lock_guard<ZqMutex> guard(searchMutex_);
    searchRecords_[presetID] = record;
}

CloudSearchRecord CloudAssetManager::searchRecordForTesting(const std::string& presetID) {
    std::lock_guard<ZqMutex> guard(searchMutex_);
    const auto found = searchRecords_.find(presetID);
    return found == searchRecords_.end() ? CloudSearchRecord{} : found->second;
}

UserCloudPresetRecord CloudAssetManager::userPresetRecordForTesting(const std::string& presetID) {
    std::lock_guard<ZqMutex> guard(userPresetRecordsMutex_);
    const auto found = userPresetRecords_.find(presetID);
    return found == userPresetRecords_.end() ? UserCloudPresetRecord{} : found->second;
}
