#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "DeviceValue.h"
#include "EditorDeviceController.h"
#include "FirmwareServiceInterfaceBase.h"

class ZqString;
class ZqVariant;

// The editor channel's control interface (service "Editor"): the editor commands by name,
// serialised under the interface lock and translated through the symbol table that the handshake
// agreed on. Every command needs a finished handshake (-6 otherwise).
class EditorDeviceControlInterface : public FirmwareServiceInterfaceBase {
public:
    // The largest symbol table taken from the device: it comes as one reply, read in one piece
    // through the editor's client port, whose receive ring holds 64 KiB. A reply that fills the
    // ring leaves no room for its own header or a message arriving beside it, whose bytes the
    // port then drops; half the ring keeps that room (the family's table is about 3 KiB).
    static constexpr uint32_t kMaxDownloadedSymbolTableSize = 32 * 1024;

    EditorDeviceControlInterface(IDevicePort* port, uint32_t deviceId, StatusCallback callback,
                                 void* context);
    ~EditorDeviceControlInterface() override;

    int32_t waitUntilIdle() override;
    void failPendingTransfers() override;
    int32_t abort() override;
    void releaseController() override;
    void stop() override;

    int32_t getBlockAsset(const ZqString& block, ZqString* outAsset);
    int32_t setBlockAsset(const ZqString& block, const ZqString& asset);
    int32_t getParam(const ZqString& param, const ZqString& block, ZqVariant* out);
    int32_t setParam(const ZqString& param, const ZqString& block, const ZqVariant& value,
                     bool noWait);
    int32_t getGlobalParam(uint32_t index, ZqVariant* out);
    int32_t setGlobalParam(uint32_t index, const ZqVariant& value, bool noWait);
    int32_t getSystemSetting(uint32_t index, ZqVariant* out);
    int32_t setSystemSetting(uint32_t index, const ZqVariant& value);
    int32_t getModifiedState(uint32_t* out);
    void refreshVersion();

    using EventHandler = EditorDeviceController::EventHandler;
    int32_t registerPresetEventHandler(EventHandler handler, void* context);
    int32_t unregisterPresetEventHandler();
    int32_t registerAssetEventHandler(EventHandler handler, void* context);
    int32_t unregisterAssetEventHandler();
    int32_t registerParamEventHandler(EventHandler handler, void* context);
    int32_t unregisterParamEventHandler();
    int32_t registerGlobalParamEventHandler(EventHandler handler, void* context);
    int32_t unregisterGlobalParamEventHandler();
    int32_t registerSystemSettingEventHandler(EventHandler handler, void* context);
    int32_t unregisterSystemSettingEventHandler();

    // Integers become type 2 with their 32 bits, floats type 4, booleans type 3; any other
    // variant is -5.
    static int32_t toDeviceValue(const ZqVariant& value, DeviceValue* out);
    // Type 0 an empty variant, 1 unsigned, 2 signed, 3 boolean, 4 float; others -5.
    static int32_t fromDeviceValue(const DeviceValue& value, ZqVariant* out);

protected:
    int32_t createController() override;
    int32_t verifySymbolTable(const SymbolTable& table) override;
    int32_t receiveOne() override;
    int32_t queryVersion() override;
    int32_t fetchDeviceSymbolTable() override;

private:
    // The channel when the interface is ready, with the interface lock held; else null (lock
    // released).
    EditorDeviceController* lockReady();
    // The symbol index of a name, -21 when it is not in the chosen table.
    int32_t indexOf(const ZqString& name, uint32_t* out) const;
    int32_t registerHandler(uint32_t type, EventHandler handler, void* context);
    int32_t unregisterHandler(uint32_t type);

    std::atomic<EditorDeviceController*> channel_{nullptr};
};
