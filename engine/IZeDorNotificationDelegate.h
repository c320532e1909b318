#pragma once

#include <cstdint>

class ZqString;
class ZqVariant;

// Where the engine reports to its client (the engine bridge). Called from several engine threads
// (the caller of ConnectDevice and SetParamValue, device-service threads, edit-buffer workers, the
// engine's event thread and dispatch worker), never with a null payload; the result is ignored.
// An implementation copies what it keeps and must not call Initialize or Shutdown from a report.
class IZeDorNotificationDelegate {
public:
    virtual ~IZeDorNotificationDelegate() = default;
    virtual int32_t handleZeDorNotification(const ZqString* name, const ZqVariant* payload,
                                            void* context) = 0;

protected:
    IZeDorNotificationDelegate() = default;
    IZeDorNotificationDelegate(const IZeDorNotificationDelegate&) = default;
    IZeDorNotificationDelegate& operator=(const IZeDorNotificationDelegate&) = default;
};
