#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "FirmwareServiceInterfaceBase.h"
#include "LibrarianDeviceController.h"

class ZqBuffer;
class ZqString;

// The librarian channel's control interface (service "Librarian"): learns the number of preset
// slots in its handshake, range-checks slot indices and runs the librarian commands serialised
// under the interface lock. Slot 0xFFFFFFFF, the device's current preset, passes unchecked where
// an operation accepts it. The text and object buffers are shared by all callers and valid until
// the next operation that fills them.
class LibrarianDeviceControlInterface : public FirmwareServiceInterfaceBase {
public:
    static constexpr uint32_t kTextBufferSize = 512;
    static constexpr uint32_t kMaxObjectSize = 4096;
    static constexpr uint32_t kMaxImpulseResponseSize = 8192;
    static constexpr uint32_t kCurrentSlot = 0xFFFFFFFF;

    LibrarianDeviceControlInterface(IDevicePort* port, uint32_t deviceId,
                                    StatusCallback callback, void* context);
    ~LibrarianDeviceControlInterface() override;

    int32_t waitUntilIdle() override;
    void failPendingTransfers() override;
    int32_t abort() override;
    void releaseController() override;
    void stop() override;

    int32_t getPresetCount(uint32_t* out);
    int32_t getPresetName(uint32_t slot, ZqString* out);
    int32_t getImpulseResponseName(uint32_t slot, ZqString* out, bool fromDescriptor);
    int32_t readImpulseResponse(uint32_t slot, ZqBuffer* out, uint8_t* outDescriptor,
                                bool chunked);
    int32_t getImpulseResponseInfo(uint8_t* outDescriptor, uint32_t slot);
    int32_t moveObject(uint32_t source, uint32_t destination);
    int32_t getToneId(uint32_t slot, uint64_t* out);
    // The object's bytes (its prefix taken off) stay in the object buffer until the next read.
    int32_t readObject(uint32_t slot, const uint8_t** outData, uint32_t* outSize);
    int32_t writeObject(uint32_t slot, const uint8_t* data, uint32_t size);
    int32_t writeImpulseResponse(uint32_t slot, const uint8_t* data, uint32_t size,
                                 const uint8_t* descriptor, bool reverse);
    int32_t renameImpulseResponse(uint32_t length, const char* text, uint32_t slot);
    int32_t selectPreset(uint32_t slot);
    void invalidatePresetInfo(uint32_t slot);
    virtual int32_t getObjectInfo(uint32_t slot, uint64_t* outToneId, uint32_t* outStamp,
                                  uint32_t* outSize, ZqString* outName);
    virtual int32_t fetchObjectRecord(uint32_t slot, const uint8_t** outData, uint32_t* outSize);

    uint32_t presetSlotCount() const { return slotCount_.load(); }

protected:
    int32_t createController() override;
    int32_t verifySymbolTable(const SymbolTable& table) override;
    int32_t receiveOne() override;
    int32_t queryVersion() override;
    int32_t fetchDeviceSymbolTable() override;

private:
    LibrarianDeviceController* lockReady();
    bool slotInRange(uint32_t slot) const { return slot < slotCount_.load(); }
    // The text buffer's name: up to its first NUL, within the limit.
    ZqString textName(uint32_t limit) const;

    std::atomic<LibrarianDeviceController*> channel_{nullptr};
    std::atomic<uint32_t> slotCount_{0};
    std::unique_ptr<char[]> textBuffer_;
    std::unique_ptr<uint8_t[]> objectBuffer_;
};
