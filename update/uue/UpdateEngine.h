#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IO_Stream.h"
#include "ImageArchive.h"
#include "UUEExceptions.h"
#include "UpdateDeviceInterface.h"

// The image-transfer engine: opens a session with a device that speaks the update interface,
// reads its table of image slots, selects the archive images to write and writes each one in
// chunks of words with a two-sum checksum per chunk. Every operation runs on the caller's update
// thread; only Cancel may come from another thread. Failures inside travel as the layer's
// exceptions, which the callers turn into a failed node.
namespace ZqUUE {

// Image statuses and types as the device reports them.
enum ImageStatus : uint32_t {
    kImageStatus_ImageOK = 1,
    kImageStatus_ImageInUse = 2,
    kImageStatus_ImageInUse_Protected = 3,
    kImageStatus_ImageNotPresent = 4,
    kImageStatus_ImageCorrupted = 5,
};
enum ImageType : uint32_t {
    kImageType_Boot = 1,
    kImageType_MainCode = 2,
    kImageType_RecoveryCode = 3,
    kImageType_TestCode = 4,
    kImageType_OtherCode = 5,
    kImageType_Data = 6,
    kImageType_UserData = 7,
};
const char* ImageStatusName(uint32_t status);
const char* ImageTypeName(uint32_t type);

struct UpdateOptions {
    uint8_t force = 0;               // write an image even when the device's version is newer
    uint8_t requestFlag = 0;         // sets bit 0 of the flags sent with the image
    uint8_t allowFlaggedImages = 0;  // images whose device record carries the selection flag
    uint8_t includeUserData = 0;     // images of type 7
    uint8_t overrideAddress = 0;     // for the callers that choose a session's device address
    uint8_t address = 0;
    uint32_t largestTransfer = 0;    // bytes per chunk
};

// What an update reports and how it learns that the user cancelled.
class IProgress {
public:
    virtual ~IProgress() = default;
    virtual void OnProgress(uint32_t done, uint32_t total, bool indeterminate) = 0;
    virtual void OnStatusText(const char* text) = 0;
    virtual bool IsCancelled() = 0;
    // Called by the engine's callers around each image they write.
    virtual void SetStage(uint32_t index, uint32_t count) = 0;
};

class UpdateEngine {
public:
    // The most image slots a device may announce: its count drives a loop of transactions and
    // the size of the session's table.
    static constexpr uint32_t kMaxDeviceImages = 256;

    class Session {
    public:
        IDevUpdateInterface_V1* device = nullptr;
        DeviceQueryInfo queryInfo;
        std::map<uint32_t, DevImageInfo> images;  // by device image index
        DeviceInfo deviceInfo;
        bool initialised = false;
        std::atomic<bool> cancelled{false};

        // Queries the device, checks its interface version and image count, begins the session
        // and reads the image table. Throws UpdateException or DeviceException.
        UUEResult InitSession(IDevQueryInterface* query);
    };

    UpdateEngine() = default;
    ~UpdateEngine();
    UpdateEngine(const UpdateEngine&) = delete;
    UpdateEngine& operator=(const UpdateEngine&) = delete;

    // Ends any session, then opens a new one with the device.
    UUEResult InitSession(IDevQueryInterface* query);
    // Chooses the candidates to write; 1 when some candidate names no device image.
    UUEResult SelectImages(const std::vector<ImageInfo>& candidates, std::vector<ImageInfo>& selected,
                           const UpdateOptions& options);
    // Writes one image from a stream of whole words; EndUpdate's result. Throws.
    UUEResult DoUpdate(const ImageInfo& image, IO_Stream* data, const UpdateOptions& options, IProgress* progress);
    // Closes the session with the device unless it was cancelled, and deletes it. Throws nothing.
    UUEResult EndSession();
    // From any thread: the update stops at its next check, and the session closes silently.
    void Cancel();

    // Replaces any session by an empty one without talking to the device.
    void NewSession();
    // The version of the first image whose third word equals value.
    UUEResult FindImageVersion(const std::vector<ImageInfo>& images, uint32_t value, uint32_t& version) const;
    static bool IsImageWanted(const DevImageInfo& record, const ImageInfo& candidate, const UpdateOptions& options);

    const Session* session() const { return session_.get(); }

private:
    void ReplaceSession(std::unique_ptr<Session> session);
    bool Cancelled(IProgress* progress) const;

    std::unique_ptr<Session> session_;
    std::atomic<bool> cancel_{false};
    // Guards the swap of session_ against Cancel on another thread; the update thread reads
    // session_ without it, as it is the only thread that changes it.
    mutable std::mutex sessionMutex_;
};

}  // namespace ZqUUE
