// The user's changes to their cloud presets: a new revision, a new preset, publishing and
// deleting. What the service does not take is cached with a pending state for the sync.

#include <cstdio>
#include <mutex>
#include <string>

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
        return storeCloudPresetFile(bytes, presetID, posted, revision, true, state);
    };
    UxWeb::Ref web = UxWeb::getInstance();
    ZqVariant answer;
    std::string path;
    if (!web->uploadToneRevision(data, toneID, answer)) {
        path = storePending(data, kUserPresetRevisionPending);
    } else {
        const int32_t revision = answer.get("revisions_id").toInt32();
        const std::string posted = textOf(answer.get("posted"));
        ZqBuffer downloaded(kZqBufferGrowDoubling, 256);
        if (web->getToneData(toneID, downloaded)) {
            path = storeCloudPresetFile(downloaded, presetID, posted, revision, true,
                                        kUserPresetInSync);
            lock.unlock();
            postStringNotification("cloud", kListChanged, "", 0);
            return path;
        }
        path = storePending(data, kUserPresetUploadedNotRefreshed);
    }
    lock.unlock();
    checkWebSessionError();
    postStringNotification("cloud", kListChanged, "", 0);
    return path;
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
    ZqVariant answer;
    std::string path;
    if (!web->uploadTone(data, answer)) {
        const std::string localID = makeLocalPresetID();
        if (localID.empty()) {
            lock.unlock();
            checkWebSessionError();
            return std::string();
        }
        path = storeCloudPresetFile(data, localID, "N/A", 0, true, kUserPresetNewPending);
    } else {
        // The id becomes a file name: storeCloudPresetFile writes nothing for one that is not a
        // canonical tone id.
        const std::string presetID = textOf(answer.get("tone_id"));
        const int32_t revision = answer.get("revisions_id").toInt32();
        const std::string posted = textOf(answer.get("posted"));
        const uint64_t toneID = UxWeb::readUnsigned(answer.get("tone_id"));
        ZqBuffer downloaded(kZqBufferGrowDoubling, 256);
        if (web->getToneData(toneID, downloaded)) {
            path = storeCloudPresetFile(downloaded, presetID, posted, revision, true,
                                        kUserPresetInSync);
        } else {
            path = storeCloudPresetFile(data, presetID, "N/A", revision, true,
                                        kUserPresetUploadedNotRefreshed);
        }
    }
    lock.unlock();
    postStringNotification("cloud", kListChanged, "", 0);
    return path;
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

CloudAssetManagerResult CloudAssetManager::deleteUserCloudPreset(const std::string& presetID) {
    {
        std::lock_guard<ZqMutex> guard(userPresetRecordsMutex_);
        if (userPresetRecords_.find(presetID) == userPresetRecords_.end()) {
            return CloudResult::kRefused;
        }
    }
    std::string refusal;
    {
        std::lock_guard<ZqMutex> guard(userCloudMutex_);
        UxWeb::Ref web = UxWeb::getInstance();
        // Ids go out as the unsigned 64-bit number of their decimal text, so that an id past
        // the signed 32-bit range still names its own tone.
        if (web->deleteTone(UxWeb::readUnsigned(ZqVariant(presetID.c_str())))) {
            removeUserCloudPresetLocally(presetID, 0);
        } else {
            // The service still holds the preset, so the cache keeps it too: gone here, it
            // would come back at the next sync, and the user can try again meanwhile.
            const ZqString text = web->lastErrorText();
            refusal = text.length() > 0 ? std::string(text.text(), text.length())
                                        : "error " + std::to_string(web->lastErrorCode());
        }
    }
    if (!refusal.empty()) {
        std::fprintf(stderr,
                     "Qor Dozore: the cloud preset %s was not deleted (%s); it stays in the "
                     "library\n",
                     presetID.c_str(), refusal.c_str());
        return CloudResult::kRefused;
    }
    postStringNotification("cloud", kListChanged, "", 0);
    return CloudResult::kSuccess;
}
