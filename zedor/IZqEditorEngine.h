#pragma once

// The editor/librarian engine as the preset model sees it: its device utilities, its recursive
// lock, the active edit buffer's device record, its notifications, the application it serves and
// its librarian service. The engine implements it; the preset model never owns it.

#include <cstdint>

#include "ZqString.h"

class DeviceSpecificEditorLibUtils;
class IZqLibrarianService;
class ZqMutex;
class ZqVariant;
struct DeviceDataContext;

class IZqEditorEngine {
public:
    virtual ~IZqEditorEngine() = default;

    virtual DeviceSpecificEditorLibUtils* utilities() = 0;
    // The engine's recursive lock, held around every conversion between a preset and device data.
    virtual ZqMutex& lock() = 0;
    // The active edit buffer's device record, or null when no edit buffer is active.
    virtual const DeviceDataContext* activeDeviceDataContext() = 0;
    // Posts a named notification synchronously on the calling thread, without sender, not
    // deferred.
    virtual void post(const ZqString& name, const ZqVariant& payload) = 0;
    virtual ZqString GetApplicationName() const = 0;
    virtual uint32_t GetApplicationVersion() const = 0;
    // The librarian service of the connected device, or null.
    virtual IZqLibrarianService* librarianService() = 0;
};
