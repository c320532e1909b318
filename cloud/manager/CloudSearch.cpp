// The search through the presets that other users share: one page of records at a time, the
// downloads of its presets and the user's ratings.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "CloudAssetManager.h"
#include "UxWeb.h"
#include "ZqFileSystem.h"

namespace {

constexpr int32_t kRecordsPerPage = 30;
constexpr const char* kResultsChanged = "cloudSearchResultsChanged";
constexpr const char* kRatingChanged = "cloudSearchPresetRatingChanged";

std::string textOf(const ZqVariant& value) { return CloudAssetManager::variantText(value); }

// Leading blanks, an optional sign, then digits up to the first other character; no digits
// give 0. Values past the 32-bit range stop at its ends.
int32_t leadingInteger(const std::string& text) {
    // Only the number at the front counts, so "4.7" gives 4 and "-3x" gives -3.
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    int64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        // The value is held at 2147483648, one above INT32_MAX, so the next multiplication by ten
        // cannot overflow and the lowest negative number stays reachable: "99999999999" ends as
        // 2147483647, the same digits after a minus as -2147483648.
        value = std::min<int64_t>(value * 10 + (text[at] - '0'), int64_t{INT32_MAX} + 1);
    }
    value = negative ? -value : std::min<int64_t>(value, INT32_MAX);
    return static_cast<int32_t>(value);
}

uint64_t toneIDOfText(const std::string& presetID) {
    return UxWeb::readUnsigned(ZqVariant(presetID.c_str()));
}

}  // namespace

// Fetches one page and puts it in place of the records held before; pages are not added up. The
// search mutex is held during the web request, so the getters wait for it, but it is released
// before the notification so that listeners can read the results without finding it held here.
CloudAssetManagerResult CloudAssetManager::performCloudSearch(const std::string& searchText,
                                                              uint32_t page) {
    std::unique_lock<ZqMutex> lock(searchMutex_);
    ZqVariant parameters(kVarDictionary);
    parameters["search"] = ZqVariant(searchText.c_str());
    parameters["compatible"] = "yes";
    parameters["records"] = ZqVariant(kRecordsPerPage);
    parameters["midi_id"] = ZqVariant(toneIDToString(cloudMidiId_.toUInt32()).c_str());
    parameters["page"] = ZqVariant(page);
    ZqVariant tones;
    // A failed request leaves the previous records, their downloaded files and the search text as
    // they were, and listeners are notified all the same.
    if (!UxWeb::getInstance()->searchTones(parameters, tones)) {
        lock.unlock();
        postStringNotification("cloud", kResultsChanged, "", 0);
        return CloudResult::kSuccess;
    }
    // An empty page from the second on means the list has ended: the records of the page before
    // stay and nothing is posted. An empty first page goes on and clears the list, since that
    // search has no hits.
    if (page >= 2 && tones.count() == 0) {
        return CloudResult::kNothingFurther;
    }
    // Records and downloaded files go together under the one lock, because a record's
    // presetFilePath is what leads to its file.
    searchRecords_.clear();
    deleteFolderEntries(searchDownloadFolder());
    for (uint32_t i = 0; i < tones.count(); ++i) {
        const ZqVariant& element = tones[i];
        CloudSearchRecord record;
        record.name = textOf(element.get("name"));
        record.posted = textOf(element.get("posted"));
        record.author = textOf(element.get("author"));
        record.communityRating = textOf(element.get("rating"));
        record.userRating = textOf(element.get("users_rating"));
        // An absent user rating is kept as "0", the text that unrateCloudSearchPreset stores too.
        if (record.userRating.empty()) {
            record.userRating.assign(1, '0');
        }
        // Two elements with the same id leave one record, the later one.
        searchRecords_[textOf(element.get("id"))] = std::move(record);
    }
    {
        // The search text has its own mutex, taken here inside the search mutex; code that needs
        // both must take them in this order or risk a deadlock.
        std::lock_guard<std::mutex> guard(textMutex_);
        currentCloudSearchString_ = searchText;
    }
    lock.unlock();
    postStringNotification("cloud", kResultsChanged, "", 0);
    return CloudResult::kSuccess;
}

// Gives a flat list with five texts per record, so record i starts at 5 * i; readers depend on the
// order of the pushes below. The pointers being sorted refer into the map and hold only while the
// lock is kept.
std::vector<std::string> CloudAssetManager::getCloudSearchResultsPresetData() {
    std::lock_guard<ZqMutex> guard(searchMutex_);
    // In the order of the ids' numbers ("999" before "1000"), not of their texts: the service's
    // ids are decimal numbers without leading zeros, so the shorter text is the smaller number.
    std::vector<const std::pair<const std::string, CloudSearchRecord>*> ordered;
    ordered.reserve(searchRecords_.size());
    for (const auto& entry : searchRecords_) {
        ordered.push_back(&entry);
    }
    // The map yields ids in text order, which for equal lengths is also number order, and the
    // stable sort keeps it within each length: "1000", "998", "999" becomes "998", "999", "1000".
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto* left, const auto* right) {
        return left->first.size() < right->first.size();
    });
    std::vector<std::string> list;
    list.reserve(searchRecords_.size() * 5);
    for (const auto* entry : ordered) {
        const std::string& presetID = entry->first;
        const CloudSearchRecord& record = entry->second;
        list.push_back(record.name);
        list.push_back(presetID);
        list.push_back(record.userRating);
        list.push_back(record.communityRating);
        list.push_back(record.author);
    }
    return list;
}

// Gives the posted text of a listed preset; "N/A" stands for an id without a record, while an
// empty posted text comes back empty.
std::string CloudAssetManager::getCloudSearchPresetField(const std::string& presetID) {
    std::lock_guard<ZqMutex> guard(searchMutex_);
    const auto found = searchRecords_.find(presetID);
    return found == searchRecords_.end() ? std::string("N/A") : found->second.posted;
}

// A rating of a record read as an integer; 0 for an empty id or one without a record.
static int32_t ratingOf(std::map<std::string, CloudSearchRecord>& records, ZqMutex& lock,
                        const std::string& presetID,
                        std::string CloudSearchRecord::*field) {
    if (presetID.empty()) {
        return 0;
    }
    std::lock_guard<ZqMutex> guard(lock);
    const auto found = records.find(presetID);
    return found == records.end() ? 0 : leadingInteger(found->second.*field);
}

int32_t CloudAssetManager::getCloudSearchPresetCommunityRating(const std::string& presetID) {
    return ratingOf(searchRecords_, searchMutex_, presetID, &CloudSearchRecord::communityRating);
}

int32_t CloudAssetManager::getCloudSearchPresetUserRating(const std::string& presetID) {
    return ratingOf(searchRecords_, searchMutex_, presetID, &CloudSearchRecord::userRating);
}

// The recorded path alone is not enough, as the file may have been deleted since, so the disk is
// asked too.
bool CloudAssetManager::getCloudSearchPresetDownloadStatus(const std::string& presetID) {
    std::lock_guard<ZqMutex> guard(searchMutex_);
    const auto found = searchRecords_.find(presetID);
    return found != searchRecords_.end() && !found->second.presetFilePath.empty() &&
           ZqFileSystem::fileExists(ZqString(found->second.presetFilePath.c_str()));
}

// Returns the path of the preset's file, downloading it only when the record has no path yet. An
// empty text means an invalid id, one not in the current results, or a failed download.
std::string CloudAssetManager::loadCloudSearchPreset(const std::string& presetID) {
    // An id that is not a canonical tone id cannot name a file: nothing is asked for.
    if (!isPresetIDValid(presetID)) {
        return std::string();
    }
    std::unique_lock<ZqMutex> lock(searchMutex_);
    const auto found = searchRecords_.find(presetID);
    if (found == searchRecords_.end()) {
        return std::string();
    }
    if (!found->second.presetFilePath.empty()) {
        return found->second.presetFilePath;
    }
    // Copied because the iterator must not be used after the unlock below: a search on another
    // thread may then clear the map.
    const std::string posted = found->second.posted;
    ZqBuffer data(kZqBufferGrowDoubling, 256);
    // Requested under the lock, so no search can replace the records while the preset is being
    // fetched.
    if (!UxWeb::getInstance()->getToneData(toneIDOfText(presetID), data)) {
        lock.unlock();
        checkWebSessionError();
        return std::string();
    }
    lock.unlock();
    return storeCloudPresetFile(data, presetID, posted, 0, false, kUserPresetInSync);
}

// Checks the id and the range 1 to 5 before anything is sent; 0 is refused here, as a rating is
// removed through unrateCloudSearchPreset.
CloudAssetManagerResult CloudAssetManager::rateCloudSearchPreset(const std::string& presetID,
                                                                 int32_t rating) {
    if (presetID.empty()) {
        return CloudResult::kMissing;
    }
    if (rating < 1 || rating > 5) {
        return CloudResult::kOutOfRange;
    }
    int32_t community = 0;
    // The call fills in the community rating, which storeRating writes to the record together with
    // the user's own.
    const bool sent = UxWeb::getInstance()->rateTone(toneIDOfText(presetID), rating, community);
    return storeRating(presetID, sent, community, intToString(rating));
}

CloudAssetManagerResult CloudAssetManager::unrateCloudSearchPreset(const std::string& presetID) {
    if (presetID.empty()) {
        return CloudResult::kMissing;
    }
    int32_t community = 0;
    const bool sent = UxWeb::getInstance()->unrateTone(toneIDOfText(presetID), community);
    return storeRating(presetID, sent, community, "0");
}

// The request was made without a lock; the record is updated only when it is still listed.
CloudAssetManagerResult CloudAssetManager::storeRating(const std::string& presetID, bool sent,
                                                       int32_t community,
                                                       const std::string& userRating) {
    if (!sent) {
        checkWebSessionError();
        return CloudResult::kRefused;
    }
    {
        std::lock_guard<ZqMutex> guard(searchMutex_);
        const auto found = searchRecords_.find(presetID);
        // A search may have replaced the records during the request, or the id was never listed;
        // there is then nothing to update, and no notification is posted.
        if (found == searchRecords_.end()) {
            return CloudResult::kRefused;
        }
        found->second.communityRating = intToString(community);
        found->second.userRating = userRating;
    }
    postStringNotification("cloud", kRatingChanged, presetID, 0);
    return CloudResult::kSuccess;
}
