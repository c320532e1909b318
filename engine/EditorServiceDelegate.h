#pragma once

#include <cstdint>

class ZqVariant;

// Where the editor firmware service hands the device's own changes: the edit buffer of the
// device. Called on the editor channel's receive thread; an implementation hands the work on and
// returns without waiting for a reply of that channel.
class EditorServiceDelegate {
public:
    virtual ~EditorServiceDelegate() = default;
    // saved: the device stored its edit buffer into the slot; otherwise it switched to it.
    virtual void devicePresetChanged(int32_t presetIndex, bool saved) = 0;
    virtual void assetChanged(const char* asset, const char* block) = 0;
    virtual void paramChanged(const char* param, const char* block, const ZqVariant* value) = 0;
    virtual void globalParamChanged(uint32_t globalIndex, const ZqVariant* value) = 0;
    virtual void systemSettingChanged(uint32_t settingIndex, const ZqVariant* value) = 0;
};
