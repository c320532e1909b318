#pragma once

#include <cstdint>

#include "UpdateEngineListener.h"
#include "ZqArray.h"
#include "ZqEvent.h"
#include "ZqFirmwareImage.h"

// The base of the device-side update engines. A device creates one engine per update, gives it
// itself as listener, starts it (the derived engine's Start) with a port and the image bytes it
// keeps alive, and deletes it once the update is over. The update runs on a thread of the
// engine; status, progress and the image request reach the listener there. The listener, device
// ID and mask are set before Start and read only on the update thread afterwards.
class ZqGenericUpdateEngine {
public:
    ZqGenericUpdateEngine(uint32_t deviceId, uint32_t deviceIdMask);
    virtual ~ZqGenericUpdateEngine() = default;
    ZqGenericUpdateEngine(const ZqGenericUpdateEngine&) = delete;
    ZqGenericUpdateEngine& operator=(const ZqGenericUpdateEngine&) = delete;

    // -3: not supported by the base.
    virtual int32_t Cancel();
    // The transfer, on the update thread; -3 in the base.
    virtual int32_t RunUpdate();
    // Passes rises of more than 0.001 to the listener; a falling value never after the first.
    virtual void ReportProgress(float fraction);
    // Reports status 4 with the detail and blocks the update thread until Resume; without a
    // listener it returns at once. The wait's result.
    virtual bool Suspend(uint32_t detail);
    virtual void Resume();
    virtual void SetListener(UpdateEngineListener* listener);

    // Extracts the "data" chunk of a FORM/ZqFF image into new[] bytes handed out through data and
    // dataSize, inflating it for any non-zero compression word of the header. 0 or a negative
    // code; on failure nothing is handed out (null and 0).
    virtual int32_t OpenImageFile(const void* image, uint32_t imageSize, const ImageHeader& header,
                                  uint8_t*& data, uint32_t& dataSize);
    // Reads header, records and data of an image; inflates only for compression word 1. An
    // image whose records are followed by a chunk other than "data" gives 0 and no data.
    virtual int32_t ReadImageFile(const void* image, uint32_t imageSize, ImageHeader& header,
                                  ZqArray<DataInfo>& records, uint8_t*& data,
                                  uint32_t& dataSize);

    // "kUpdateStarted" ... "kUpdateComplete"; "kUpdateUnknown" outside 1 to 6.
    static const char* StatusName(uint32_t status);
    // The update thread's procedure: the engine's RunUpdate (-1 for a null engine).
    static int32_t UpdateThreadProc(void* engine);

    // The largest inflated image accepted: the dump cannot carry 2^27 bytes or more anyway, and
    // a size from the image must not decide an allocation unchecked.
    static constexpr uint32_t kMaxInflatedSize = 256u << 20;

protected:
    UpdateEngineListener* listener_ = nullptr;
    uint32_t deviceId_;
    uint32_t deviceIdMask_;
    uint32_t reserved_ = 0;
    const uint8_t* image_ = nullptr;
    uint32_t imageSize_ = 0;
    uint32_t updateThreadId_ = 0;
    float lastProgress_ = -1.0f;
    ZqEvent suspension_;
};
