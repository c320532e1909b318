#pragma once

#include <cstdint>
#include <vector>

#include "ImageArchive.h"
#include "UpdateEngine.h"
#include "ZqGenericUpdateEngine.h"

class IDevicePort;
class ZqIoStreamItf;

// The update engine of a device reached through USB vendor control requests. Its FORM/ZqFF image
// holds, in the data of its one record, a big-endian image archive, which the transfer engine
// writes through an UpdateDevice on the port's control-request stream. The caller's thread
// starts and deletes the engine; the update, and every listener and progress call, run on the
// engine's update thread, which the destructor waits for. The engine cannot be cancelled.
class ZqRavoltUsbControlPortUpdateEngine : public ZqGenericUpdateEngine, public ZqUUE::IProgress {
public:
    // The bytes written per chunk.
    static constexpr uint32_t kLargestTransfer = 512;

    explicit ZqRavoltUsbControlPortUpdateEngine(uint32_t deviceId);
    // Waits until the update thread has ended, however long the transfer still takes.
    ~ZqRavoltUsbControlPortUpdateEngine() override;

    // Stores the port (its transport object is the device's USB control endpoint) and the image,
    // which the caller keeps alive, and starts the update thread. -4 for a missing port, image or
    // size; -1 when the thread cannot start.
    virtual int32_t Start(IDevicePort* port, const uint8_t* image, uint32_t size);
    // The whole update; reports status 1 first and 5 or 6 last, and throws nothing.
    int32_t RunUpdate() override;

    void OnProgress(uint32_t done, uint32_t total, bool indeterminate) override;
    virtual void Reserved() {}
    void OnStatusText(const char* text) override;
    bool IsCancelled() override { return false; }
    void SetStage(uint32_t index, uint32_t count) override;

    // Writes every node of the archive through an UpdateDevice on the stream: 1 when a node held
    // images its device does not know, else the last EndSession result. Throws the layer's
    // exceptions and UUEResultEx for a failed result.
    ZqUUE::UUEResult UpdateFromArchive(ZqUUE::ImageArchive& archive, ZqIoStreamItf* stream,
                                       const ZqUUE::UpdateOptions& options, ZqUUE::IProgress* progress);
    // The version of the first image whose third word equals value; 0x80000000 when none does.
    ZqUUE::UUEResult GetArchiveImageVersion(const std::vector<ZqUUE::ImageInfo>& images, uint32_t value,
                                            uint32_t& version);

private:
    IDevicePort* port_ = nullptr;
    uint32_t stageCount_ = 0;
    uint32_t stageIndex_ = 1;
};
