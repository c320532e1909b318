#pragma once

#include <cstdint>
#include <map>

#include "UpdateDeviceInterface.h"
#include "UpdateSpsiDevice.h"
#include "ZqIoStreamItf.h"

// The update device over a plain byte stream (USB vendor control requests): every command is
// the header AA 00 00 and the command number, the request fields, the end of request and the
// reply fields. Fields go back to back, little-endian at the widths the device announced, with
// no alignment. The stream is not owned; the device is used from the update thread only.
namespace ZqUUE {

class UpdateDevice : public IDevUpdateInterface_V1, public IDevQueryInterface {
public:
    static constexpr uint8_t kHeader[3] = {0xAA, 0x00, 0x00};

    explicit UpdateDevice(ZqIoStreamItf* stream);

    // Each answers 0x8000000A without a stream and 0x80000008 when a write, the end of request
    // or a read fails; device statuses come back through the out-parameters.
    const char* DeviceResultToString(int32_t result) override;
    UUEResult BeginSession(int32_t& status) override;
    UUEResult GetDeviceInfo(DeviceInfo& info) override;
    UUEResult GetImageInfo(uint32_t imageIndex, DevImageInfo& info) override;
    // The reply opens with a decision: 1 the constraints follow, 0 the device refuses (0x80000009),
    // anything else 0x80000000.
    UUEResult NegotiateUpdate(const UpdateRequest& request, UpdateConstraints& constraints) override;
    UUEResult StartUpdate(int32_t& status) override;
    UUEResult SendChunk(const ChunkInfo& chunk, int32_t& status, uint32_t& nextChunkSize) override;
    UUEResult AbortUpdate(int32_t& status) override;
    UUEResult EndUpdate(int32_t& status) override;
    UUEResult CloseSession(uint8_t mode, int32_t& status, CloseResult& result) override;
    UUEResult SendWord(uint32_t argument, int32_t& status) override;
    UUEResult ReadChunk(uint32_t first, uint32_t second, ChunkInfo& chunk) override;

    // Widths outside 1 to 4 are refused with 0x80000003 before anything is stored.
    UUEResult QueryDevice(DeviceQueryInfo& info) override;
    IDevUpdateInterface_V1* QueryInterface(uint32_t version) override;

    const SpsiFieldWidths& widths() const { return widths_; }
    // Reply time-outs by command, as negotiated; the stream beneath has its own.
    const std::map<uint32_t, uint32_t>& timeouts() const { return timeouts_; }

private:
    class Command;
    UUEResult StatusCommand(uint32_t command, int32_t& status);

    ZqIoStreamItf* stream_;
    std::map<uint32_t, uint32_t> timeouts_;
    SpsiFieldWidths widths_;
};

}  // namespace ZqUUE
