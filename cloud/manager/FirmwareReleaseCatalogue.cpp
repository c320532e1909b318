// The firmware release catalogue of the cloud asset manager: each device's release list,
// fetched on first need and kept in memory, the packed version of its newest release, the
// selection of one release of the current device, and the fixed USB catalogue of one device.
#include <iterator>
#include <mutex>

#include "CloudAssetManager.h"
#include "UxWeb.h"

namespace {

// Position is meaning here: setUSBFirmwareImageIndex accepts an index below the size of this
// table, and getUSBFirmwareReleaseNotes pairs index 1 ("1.01") with the factory note and any other
// index with the latest one. A reordered or longer table needs that choice changed too.
constexpr const char* kUsbVersions[] = {"1.04", "1.01"};
constexpr const char* kUsbReleaseNoteLatest =
    "This update makes the USB audio connection more stable at high sample rates.";
constexpr const char* kUsbReleaseNoteFactory = "This is the initial factory USB firmware update.";

}  // namespace

// Writes releaseLists_ without locking, so the caller must hold releaseMutex_, as
// getLatestFlashFirmwareVersion and runUpdateSync do. On false the map is untouched, and a list
// stored earlier stays in use.
bool CloudAssetManager::fetchReleaseList(uint32_t midiId) {
    ZqVariant records;
    if (!UxWeb::getInstance()->getReleaseList(midiId, "", records)) {
        return false;
    }
    const ZqVariant::Array* elements = records.array();
    // An empty list is never stored: getLatestFlashFirmwareVersion and runUpdateSync call front()
    // on a stored list without checking it.
    if (elements == nullptr || elements->count() == 0) {
        return false;
    }
    // Read once for the whole list, so its releases all carry the same flag; runUpdateSync
    // compares only the first one's with the present login state.
    const bool loggedIn = !loggedInUserName().empty();
    std::vector<FirmwareRelease> releases;
    releases.reserve(elements->count());
    for (uint32_t i = 0; i < elements->count(); ++i) {
        releases.push_back(FirmwareRelease::fromRecord((*elements)[i], loggedIn));
    }
    releaseLists_[midiId] = std::move(releases);
    return true;
}

uint32_t CloudAssetManager::getLatestFlashFirmwareVersion(uint32_t midiId) {
    if (midiId == 0) {
        return 0;
    }
    std::string version;
    {
        // Held across the fetch: other release queries wait for it.
        std::lock_guard<ZqMutex> guard(releaseMutex_);
        auto list = releaseLists_.find(midiId);
        if (list == releaseLists_.end()) {
            // The result can be ignored because the second find shows whether a list was stored. A
            // failure leaves no trace in the map, so the next query asks the service again.
            fetchReleaseList(midiId);
            list = releaseLists_.find(midiId);
            if (list == releaseLists_.end()) {
                return 0;
            }
        }
        // The first record counts as the newest; nothing here sorts the list. The text is copied
        // so that parsing can run after the lock is released.
        version = list->second.front().version;
    }
    return FirmwareReleaseVersion::parse(version);
}

// Takes updateMutex_ before releaseMutex_, the same order as runUpdateSync; the opposite order
// could deadlock. The result kNoDevice stands for a zero id as well as for a busy lock.
CloudAssetManagerResult CloudAssetManager::isNewerFirmwareAvailable(bool& available,
                                                                    uint32_t midiId,
                                                                    uint32_t installedVersion) {
    available = false;
    // An update-sync pass holds the lock for its whole fetching part: answer busy, never wait.
    if (midiId == 0 || !updateMutex_.tryLock()) {
        return CloudResult::kNoDevice;
    }
    const uint32_t latest = getLatestFlashFirmwareVersion(midiId);
    updateMutex_.unlock();
    // The major number fills the highest bits, so packed words compare as plain numbers: 1.10
    // gives 0x01100000, which is above 0x01040000 for 1.04. An unknown version (0) yields false,
    // still with kSuccess.
    available = latest != 0 && latest > installedVersion;
    return CloudResult::kSuccess;
}

// Never fetches: the result is empty until another call has stored the device's list. Positions
// match the indexes setFirmwareImageIndex takes.
std::vector<std::string> CloudAssetManager::getFlashFirmwareUpdatesData(uint32_t midiId) {
    std::vector<std::string> versions;
    if (midiId == 0) {
        return versions;
    }
    std::lock_guard<ZqMutex> guard(releaseMutex_);
    const auto list = releaseLists_.find(midiId);
    if (list != releaseLists_.end()) {
        for (const FirmwareRelease& release : list->second) {
            versions.push_back(release.version);
        }
    }
    return versions;
}

std::vector<std::string> CloudAssetManager::getUSBFirmwareUpdatesData(uint32_t midiId) const {
    if (midiId != kUsbCatalogueMidiId) {
        return {};
    }
    return {std::begin(kUsbVersions), std::end(kUsbVersions)};
}

void CloudAssetManager::setCurrentDevice(uint32_t midiId, uint32_t firmwareVersion) {
    currentDeviceMidiId_.store(midiId);
    currentDeviceFirmwareVersion_.store(firmwareVersion);
}

CloudAssetManagerResult CloudAssetManager::setFirmwareImageIndex(uint32_t index) {
    const uint32_t midiId = currentDeviceMidiId_.load();
    if (midiId == 0) {
        return CloudResult::kNoDevice;
    }
    std::lock_guard<ZqMutex> guard(releaseMutex_);
    const auto list = releaseLists_.find(midiId);
    if (list == releaseLists_.end()) {
        return CloudResult::kMissing;
    }
    // Checked and stored under one lock, so the list cannot be replaced in between. With three
    // releases, 0 to 2 pass and 3 is refused.
    if (index >= list->second.size()) {
        return CloudResult::kOutOfRange;
    }
    firmwareImageIndex_.store(index);
    return CloudResult::kSuccess;
}

CloudAssetManagerResult CloudAssetManager::setUSBFirmwareImageIndex(uint32_t index) {
    if (currentDeviceMidiId_.load() != kUsbCatalogueMidiId) {
        return CloudResult::kNotApplicable;
    }
    if (index >= std::size(kUsbVersions)) {
        return CloudResult::kOutOfRange;
    }
    usbFirmwareImageIndex_.store(index);
    return CloudResult::kSuccess;
}

std::string CloudAssetManager::getUSBFirmwareReleaseNotes() const {
    if (currentDeviceMidiId_.load() != kUsbCatalogueMidiId) {
        return {};
    }
    return usbFirmwareImageIndex_.load() == 1 ? kUsbReleaseNoteFactory : kUsbReleaseNoteLatest;
}

// On false, out keeps what it held before.
bool CloudAssetManager::getReleaseRecord(FirmwareRelease& out, uint32_t midiId, uint32_t index) {
    // A copy made under the lock: no caller keeps a reference into the lists.
    std::lock_guard<ZqMutex> guard(releaseMutex_);
    const auto list = releaseLists_.find(midiId);
    if (list == releaseLists_.end() || index >= list->second.size()) {
        return false;
    }
    out = list->second[index];
    return true;
}

// The index is checked again by getReleaseRecord, since the list or the current device may have
// changed after the selection was made.
bool CloudAssetManager::selectedRelease(FirmwareRelease& out) {
    const uint32_t midiId = currentDeviceMidiId_.load();
    return midiId != 0 && getReleaseRecord(out, midiId, firmwareImageIndex_.load());
}

std::string CloudAssetManager::getFirmwareImageReleaseNotes() {
    FirmwareRelease release;
    return selectedRelease(release) ? release.description : std::string();
}

std::string CloudAssetManager::getFirmwareImageReleaseDate() {
    FirmwareRelease release;
    return selectedRelease(release) ? release.release_date : std::string();
}

std::string CloudAssetManager::getFirmwareImageVideoURL() {
    FirmwareRelease release;
    return selectedRelease(release) ? release.videoUrl : std::string();
}
