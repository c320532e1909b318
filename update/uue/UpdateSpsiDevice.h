#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "IO_Stream.h"
#include "UpdateDeviceInterface.h"
#include "ZqSIMsgLayer.h"

// The update device over SPSI: one command per operation, sent as an SI transaction on the
// node's session. Fields are unsigned values written with the wire widths the device announced
// in its query reply, each aligned to its width. Used from the update thread only.
namespace ZqUUE {

struct SpsiFieldWidths {
    uint32_t interfaceVersion = 0;
    uint32_t firstWidth = 1;
    uint32_t countWidth = 4;
    uint32_t smallWidth = 1;
};

// The field codec: a member of memberSize (1 or 4) bytes over a wire width of 1 to 4 bytes,
// written as its low bytes or zero-extended and read back the same way.
void WriteSpsiField(IO_Stream& stream, uint32_t value, uint32_t memberSize, uint32_t wireWidth);
uint32_t ReadSpsiField(IO_Stream& stream, uint32_t memberSize, uint32_t wireWidth);

class UpdateSpsiDevice : public IDevUpdateInterface_V1, public IDevQueryInterface {
public:
    static constexpr uint32_t kDefaultTimeoutMs = 5000;
    static constexpr uint32_t kMaxCount = 65535;

    UpdateSpsiDevice(IMsgLayer& layer, SIHandle session);

    const char* DeviceResultToString(int32_t result) override;
    UUEResult BeginSession(int32_t& status) override;
    UUEResult GetDeviceInfo(DeviceInfo& info) override;
    UUEResult GetImageInfo(uint32_t imageIndex, DevImageInfo& info) override;
    UUEResult NegotiateUpdate(const UpdateRequest& request, UpdateConstraints& constraints) override;
    UUEResult StartUpdate(int32_t& status) override;
    UUEResult SendChunk(const ChunkInfo& chunk, int32_t& status, uint32_t& nextChunkSize) override;
    UUEResult AbortUpdate(int32_t& status) override;
    UUEResult EndUpdate(int32_t& status) override;
    UUEResult CloseSession(uint8_t mode, int32_t& status, CloseResult& result) override;
    UUEResult SendWord(uint32_t argument, int32_t& status) override;
    UUEResult ReadChunk(uint32_t first, uint32_t second, ChunkInfo& chunk) override;

    UUEResult QueryDevice(DeviceQueryInfo& info) override;
    IDevUpdateInterface_V1* QueryInterface(uint32_t version) override;

    const SpsiFieldWidths& widths() const { return widths_; }

private:
    using Fields = std::function<void(IO_Stream&)>;
    // Runs one command: header, command number, request fields, send, wait, reply fields.
    // Transport failures throw UpdateException; the transaction is destroyed in every case.
    void CommandTransaction(uint32_t command, const Fields& request, const Fields& reply);
    UUEResult StatusCommand(uint32_t command, int32_t& status);
    uint32_t TimeoutOf(uint32_t command) const;
    void StoreCommandTimeouts(const UpdateConstraints& constraints);

    void WriteSmall(IO_Stream& s, uint32_t value) const { WriteSpsiField(s, value, 4, widths_.smallWidth); }
    void WriteCount(IO_Stream& s, uint32_t value) const { WriteSpsiField(s, value, 4, widths_.countWidth); }
    uint32_t ReadSmall(IO_Stream& s, uint32_t memberSize = 4) const {
        return ReadSpsiField(s, memberSize, widths_.smallWidth);
    }
    uint32_t ReadCount(IO_Stream& s) const { return ReadSpsiField(s, 4, widths_.countWidth); }
    int32_t ReadStatus(IO_Stream& s) const { return static_cast<int32_t>(ReadSpsiField(s, 4, 4)); }
    void WritePairs(IO_Stream& s, const std::vector<PairEntry>& pairs) const;
    void ReadPairs(IO_Stream& s, std::vector<PairEntry>& pairs) const;
    void WriteBlob(IO_Stream& s, const DataBlob& blob) const;
    uint32_t ReadEntryCount(IO_Stream& s) const;

    IMsgLayer& layer_;
    SIHandle session_;
    std::map<uint32_t, uint32_t> timeouts_;
    SpsiFieldWidths widths_;
};

}  // namespace ZqUUE
