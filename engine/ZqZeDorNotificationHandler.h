#pragma once

#include <cstdint>

class ZqString;
class ZqVariant;

// An observer of the engine's notification center. handleNotification runs synchronously on the
// posting thread, possibly on several threads at once; the user info is the poster's own object,
// so a handler copies whatever it keeps. The center ignores the result.
class ZqZeDorNotificationHandler {
public:
    virtual ~ZqZeDorNotificationHandler() = default;
    virtual int32_t handleNotification(const ZqString& name, const ZqVariant& userInfo,
                                       void* sender) = 0;

protected:
    ZqZeDorNotificationHandler() = default;
    ZqZeDorNotificationHandler(const ZqZeDorNotificationHandler&) = default;
    ZqZeDorNotificationHandler& operator=(const ZqZeDorNotificationHandler&) = default;
};
