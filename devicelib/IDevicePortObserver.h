#pragma once

class IDevicePort;
class ZqString;
class ZqVariant;

// A party told about a message port's life ("WillOpen", "DidOpen", "WillClose", "DidClose",
// "WillDestroy") and about anything posted through the port. Called on the posting thread with
// no port lock held. After "WillDestroy" the observer forgets the port and does not call
// RemoveObserver; it must never add or remove observers of the port from inside a call.
class IDevicePortObserver {
public:
    virtual ~IDevicePortObserver() = default;
    virtual void OnPortNotification(IDevicePort* port, const ZqString& name,
                                    const ZqVariant& payload) = 0;
};
