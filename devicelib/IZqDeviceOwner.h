#pragma once

class ZqDevice;
class ZqString;
class ZqVariant;

// What a device object needs of the device center that owns it: the one way its notifications
// reach the center's delegate. The device center implements it; tests use a recording fake.
class IZqDeviceOwner {
public:
    virtual ~IZqDeviceOwner() = default;

    // Passes the notification on synchronously, on the calling thread. The device is named by
    // its own handle when it has one, else by the handle of the table holding it (0 for null).
    virtual void PostNotification(ZqDevice* device, const ZqString& name, ZqVariant* payload) = 0;
};
