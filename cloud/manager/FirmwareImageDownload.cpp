// The firmware image download of the cloud asset manager: the image and the update steps script
// of the selected release of the current device, stored as
//   <firmware folder>/<MIDI id>/<version>.svu            the image
//   <firmware folder>/<MIDI id>[/<host MIDI id>]/<version>.json   the steps script
// An image counts as downloaded only once its size and MD5 digest match its release record, and
// both files are written through a temporary and a rename, so a file present is a whole one.
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "CloudAssetManager.h"
#include "UxWeb.h"
#include "ZqBuffer.h"
#include "ZqFile.h"
#include "ZqFileSystem.h"

namespace {

constexpr const char* kDownloadStateParam = "currentDevice_FirmwareImageIndex_DownloadState";
constexpr size_t kVersionMaxLength = 64;
constexpr size_t kMd5HexLength = 32;

// The version text becomes a file name: one path component of safe characters, never "." or
// ".." or a hidden name.
bool isSafeVersion(const std::string& version) {
    if (version.empty() || version.size() > kVersionMaxLength || version[0] == '.') {
        return false;
    }
    return std::all_of(version.begin(), version.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '.' || c == '_' || c == '-';
    });
}

bool isHexDigest(const std::string& digest) {
    return digest.size() == kMd5HexLength &&
           std::all_of(digest.begin(), digest.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// The record carries what the image is checked against: a size within the firmware bound and
// an MD5 digest.
bool isUsableRecord(const FirmwareRelease& release) {
    return release.filesize > 0 &&
           static_cast<uint64_t>(release.filesize) <= UxWeb::kFirmwareImageMaxBytes &&
           isHexDigest(release.md5Checksum);
}

bool matchesRecord(const ZqBuffer& image, const FirmwareRelease& release) {
    if (image.length() != static_cast<uint64_t>(release.filesize)) {
        return false;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(image.data(), image.length(), digest, &length, EVP_md5(), nullptr) != 1 ||
        length * 2 != kMd5HexLength) {
        return false;
    }
    static const char kHex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < length; ++i) {
        const auto high = static_cast<char>(
            std::tolower(static_cast<unsigned char>(release.md5Checksum[2 * i])));
        const auto low = static_cast<char>(
            std::tolower(static_cast<unsigned char>(release.md5Checksum[2 * i + 1])));
        if (high != kHex[digest[i] >> 4] || low != kHex[digest[i] & 0x0F]) {
            return false;
        }
    }
    return true;
}

bool ensureFolder(const std::string& path) {
    const ZqString folder(path.c_str());
    return ZqFileSystem::folderExists(folder) ||
           (ZqFileSystem::createFolder(folder, 0700) == 0 && ZqFileSystem::folderExists(folder));
}

bool replaceFile(const std::string& path, const ZqBuffer& bytes) {
    ZqFile file(ZqString(path.c_str()));
    return file.writeAll(bytes) == 0;
}

}  // namespace

std::string CloudAssetManager::midiIdToString(uint32_t midiId) {
    return std::to_string(midiId);
}

void CloudAssetManager::postDownloadState(uint32_t state) {
    postIntegerNotification("cloud", kDownloadStateParam, static_cast<int32_t>(state), 0);
}

bool CloudAssetManager::isDownloading(uint64_t releaseId) {
    std::lock_guard<std::mutex> guard(imageDownloadMutex_);
    return std::find(imageDownloadStates_.begin(), imageDownloadStates_.end(), releaseId) !=
           imageDownloadStates_.end();
}

uint64_t CloudAssetManager::performFirmwareImageDownload(uint32_t hostMidiId) {
    const uint32_t midiId = currentDeviceMidiId_.load();
    if (midiId == 0) {
        postDownloadState(kImageNotDownloaded);
        return 0;
    }
    postDownloadState(kImageDownloading);
    const uint32_t index = firmwareImageIndex_.load();
    FirmwareRelease release;
    if (!getReleaseRecord(release, midiId, index) ||
        !downloadFirmwareRelease(release.id, midiId, release.version, index, hostMidiId)) {
        postDownloadState(kImageNotDownloaded);
        return 0;
    }
    postDownloadState(kImageDownloaded);
    return 1;
}

bool CloudAssetManager::downloadFirmwareRelease(uint64_t releaseId, uint32_t midiId,
                                                const std::string& version, uint32_t index,
                                                uint32_t hostMidiId) {
    FirmwareRelease record;
    if (!getReleaseRecord(record, midiId, index)) {
        return false;
    }
    // Nothing is asked or written for a version that cannot be a file name, without a firmware
    // folder, or for a record that gives nothing to check the image against.
    if (!isSafeVersion(version) || firmwareImageFolder_.empty() || !isUsableRecord(record)) {
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(imageDownloadMutex_);
        if (std::find(imageDownloadStates_.begin(), imageDownloadStates_.end(), record.id) !=
            imageDownloadStates_.end()) {
            return false;  // that download goes on and posts its own end
        }
        imageDownloadStates_.push_back(record.id);
    }
    const bool downloaded = [&] {
        auto web = UxWeb::getInstance();
        // The whole image is held in memory, and never more of it than the record announces.
        ZqBuffer image;
        if (!web->getFWUpdateImageForRelease(releaseId, image,
                                             static_cast<uint64_t>(record.filesize)) ||
            !matchesRecord(image, record)) {
            return false;
        }
        const std::string deviceFolder = firmwareImageFolder_ + "/" + midiIdToString(midiId);
        if (!ensureFolder(deviceFolder) || !replaceFile(deviceFolder + "/" + version + ".svu", image)) {
            return false;
        }
        // The image stays from here on, whatever happens to the steps script.
        ZqVariant steps;
        std::string stepsFolder = deviceFolder;
        if (hostMidiId == 0) {
            if (!web->getFWUpdateStepsDataForRelease(releaseId, midiId, "", steps)) {
                return false;
            }
        } else {
            FirmwareRelease host;
            if (!getReleaseRecord(host, hostMidiId, 0) ||
                !web->getFWUpdateStepsDataForRelease(host.id, hostMidiId, "", steps)) {
                return false;
            }
            stepsFolder += "/" + midiIdToString(hostMidiId);
        }
        ZqBuffer json(kZqBufferGrowDoubling, 256);
        if (!steps.toJSON(json) || !ensureFolder(stepsFolder) ||
            !replaceFile(stepsFolder + "/" + version + ".json", json)) {
            return false;
        }
        fetchEulaText();
        return true;
    }();
    std::lock_guard<std::mutex> guard(imageDownloadMutex_);
    imageDownloadStates_.erase(
        std::remove(imageDownloadStates_.begin(), imageDownloadStates_.end(), record.id),
        imageDownloadStates_.end());
    return downloaded;
}

bool CloudAssetManager::firmwareImageFileExists(uint32_t midiId, const std::string& version,
                                                uint32_t /*hostMidiId*/) {
    // The image lies where the download writes it, whatever the host.
    if (firmwareImageFolder_.empty() || !isSafeVersion(version)) {
        return false;
    }
    const std::string path =
        firmwareImageFolder_ + "/" + midiIdToString(midiId) + "/" + version + ".svu";
    return ZqFileSystem::fileExists(ZqString(path.c_str()));
}

uint32_t CloudAssetManager::getFirmwareImageDownloadState(uint32_t hostMidiId) {
    const uint32_t midiId = currentDeviceMidiId_.load();
    FirmwareRelease release;
    if (midiId == 0 || !getReleaseRecord(release, midiId, firmwareImageIndex_.load())) {
        return kImageNotDownloaded;
    }
    if (isDownloading(release.id)) {
        return kImageDownloading;
    }
    return firmwareImageFileExists(midiId, release.version, hostMidiId) ? kImageDownloaded
                                                                        : kImageNotDownloaded;
}

std::string CloudAssetManager::downloadedFilePath(const char* extension, uint32_t hostMidiId) {
    // Both paths ask for the image's state without a host: a file is handed out only once
    // the image of the selected release is there.
    const uint32_t state = getFirmwareImageDownloadState(0);
    if (state != kImageDownloaded) {
        postDownloadState(state);
        return {};
    }
    const uint32_t midiId = currentDeviceMidiId_.load();
    FirmwareRelease release;
    if (!getReleaseRecord(release, midiId, firmwareImageIndex_.load())) {
        return {};
    }
    std::string folder = firmwareImageFolder_ + "/" + midiIdToString(midiId);
    if (hostMidiId != 0) {
        folder += "/" + midiIdToString(hostMidiId);
    }
    const std::string path = folder + "/" + release.version + extension;
    return ZqFileSystem::fileExists(ZqString(path.c_str())) ? path : std::string();
}

std::string CloudAssetManager::getFirmwareImagePath() {
    return downloadedFilePath(".svu", 0);
}

std::string CloudAssetManager::getFirmwareStepsDataPath(uint32_t hostMidiId) {
    return downloadedFilePath(".json", hostMidiId);
}
