#pragma once

#include <cstdint>

#include "FirmwareServiceBase.h"
#include "IZqLibrarianService.h"
#include "LibrarianDeviceControlInterface.h"

class ZqBuffer;
class ZqString;

// The engine's librarian side of the device: slot count, names, stored objects and impulse
// responses over the librarian channel. Interface results pass through unchanged except those of
// readObject (ZqEngineResult.h). It is also the preset model's librarian service.
class LibrarianFirmwareService : public FirmwareServiceBase, public IZqLibrarianService {
public:
    LibrarianFirmwareService(const ZqString& resourceTablePath, const ZqString& cacheTablePath,
                             uint32_t deviceId, uint32_t firmwareVersion, uint32_t options,
                             IDevicePort* port);
    ~LibrarianFirmwareService() override;

    // The preset model's view.
    uint32_t deviceId() const override { return deviceId_; }
    uint32_t firmwareVersion() const override { return firmwareVersion_; }
    uint32_t getPresetCount() const override;
    int32_t readObject(uint32_t index, ZqBuffer& out) override;
    int32_t writeObject(const ZqBuffer& data, uint32_t index) override;

    int32_t getPresetName(ZqString* out, uint32_t slot);
    int32_t getImpulseResponseName(ZqString* out, uint32_t slot, bool fromDescriptor);
    int32_t readImpulseResponse(ZqBuffer* out, uint32_t slot, uint8_t* outDescriptor,
                                bool chunked);
    int32_t getImpulseResponseInfo(uint8_t* outDescriptor, uint32_t slot);
    uint64_t getToneId(uint32_t slot);
    int32_t moveObject(uint32_t source, uint32_t destination);
    int32_t writeImpulseResponse(uint32_t slot, const uint8_t* data, uint32_t size,
                                 const uint8_t* descriptor, bool reverse);
    int32_t renameImpulseResponse(const ZqString& name, uint32_t slot);
    int32_t selectPreset(uint32_t slot);
    void invalidatePresetInfo(uint32_t slot);

    LibrarianDeviceControlInterface* librarianInterface() const {
        return static_cast<LibrarianDeviceControlInterface*>(interface_.get());
    }
};
