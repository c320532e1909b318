#pragma once

#include <cstdint>

class ZqString;
class ZqVariant;

// The one receiver of the device library's notifications (the engine bridge's integrator).
// Called synchronously on the thread that made the change, possibly with the device library's
// recursive locks held: it may call back into the device library on the same thread but must not
// wait for another thread that needs those locks.
class IZqDeviceLibNotificationDelegate {
public:
    virtual ~IZqDeviceLibNotificationDelegate() = default;
    virtual void HandleDeviceLibNotification(uint32_t deviceId, const ZqString& name,
                                             ZqVariant* payload, void* context) = 0;
};
