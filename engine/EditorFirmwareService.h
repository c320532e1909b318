#pragma once

#include <atomic>
#include <cstdint>

#include "EditorDeviceControlInterface.h"
#include "EditorServiceDelegate.h"
#include "FirmwareServiceBase.h"

class ZqString;
class ZqVariant;

// The engine's live-editing side of the device: names, values and device events over the editor
// channel, with results in the service codes (ZqEngineResult.h). The device's own changes go to
// the delegate (the device's edit buffer) on the editor channel's receive thread.
class EditorFirmwareService : public FirmwareServiceBase {
public:
    EditorFirmwareService(const ZqString& resourceTablePath, const ZqString& cacheTablePath,
                          uint32_t deviceId, uint32_t firmwareVersion, uint32_t options,
                          IDevicePort* port);
    ~EditorFirmwareService() override;

    int32_t stop() override;

    void setDelegate(EditorServiceDelegate* delegate) { delegate_.store(delegate); }
    EditorServiceDelegate* delegate() const { return delegate_.load(); }

    uint32_t getDeviceVersion() const;
    void runPendingWork();
    int32_t getDeviceDirtyState(bool* out);
    int32_t setAsset(const ZqString& asset, const ZqString& block);
    int32_t getParamByName(const ZqString& param, const ZqString& block, ZqVariant* out);
    int32_t setParamByName(const ZqString& param, const ZqString& block, const ZqVariant& value,
                           bool noWait);
    int32_t getParamByIndex(uint32_t index, ZqVariant* out);
    int32_t setParamByIndex(uint32_t index, const ZqVariant& value, bool noWait);
    int32_t getSystemSetting(uint32_t index, ZqVariant* out);
    int32_t setSystemSetting(uint32_t index, const ZqVariant& value);
    int32_t registerEventHandlers();

    // The interface's result in the service codes: 0 stays 0, -1 and every unlisted code -8200.
    static int32_t mapResult(int32_t interfaceResult);

    EditorDeviceControlInterface* editorInterface() const {
        return static_cast<EditorDeviceControlInterface*>(interface_.get());
    }

private:
    struct HandlerContext {
        EditorFirmwareService* service;
        uint32_t type;
    };
    static int32_t onEvent(const uint8_t* payload, uint32_t length, void* context);
    void handleEvent(uint32_t type, const uint8_t* payload);
    // Whether the device sends events of the type (2 to 6).
    bool sendsEvents(uint32_t type) const;

    std::atomic<EditorServiceDelegate*> delegate_{nullptr};
    HandlerContext contexts_[5];
};
