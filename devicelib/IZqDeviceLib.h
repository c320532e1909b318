#pragma once

#include <atomic>
#include <cstdint>

#include "ZqArray.h"

class IDevicePort;
class IZqDeviceLibNotificationDelegate;
class ZqBuffer;
class ZqVariant;

// The device filter: given a device's information dictionary, true accepts it (also in ZqDevice.h).
using ZqDeviceFilter = bool (*)(ZqVariant* deviceInfo);

// The one object through which the rest of the system reaches devices. Devices are named by
// their device handle (a u32 from 1, never reused within a run). Safe from any thread; the
// notification delegate is called on the thread that made the change.
class IZqDeviceLib {
public:
    virtual ~IZqDeviceLib() = default;

    virtual int32_t Initialize(void* context, ZqDeviceFilter filter, bool scanNow) = 0;
    virtual int32_t Terminate() = 0;
    virtual void SetNotificationDelegate(IZqDeviceLibNotificationDelegate* delegate,
                                         void* context) = 0;
    virtual int32_t SuspendDeviceDetection() = 0;
    virtual int32_t ResumeDeviceDetection() = 0;
    virtual int32_t GetDeviceIDs(ZqArray<unsigned int>& ids) = 0;
    virtual bool IsDeviceIDListed(uint32_t id) = 0;
    virtual bool DeviceSupportsComponentUpdates(uint32_t id) = 0;
    virtual uint32_t GetDeviceState(uint32_t id) = 0;
    virtual int32_t GetDeviceInfo(uint32_t id, ZqVariant& out) = 0;
    virtual int32_t GetDeviceComponentInfo(uint32_t id, ZqVariant& out) = 0;
    virtual int32_t GetDeviceDriverInfo(uint32_t id, ZqVariant& out) = 0;
    virtual bool IsDeviceReady(uint32_t id) = 0;
    virtual bool IsDeviceOpen(uint32_t id) = 0;
    virtual int32_t OpenDevice(uint32_t id) = 0;
    virtual int32_t CloseDevice(uint32_t id) = 0;
    virtual int32_t CloseAllDevices() = 0;
    virtual IDevicePort* GetDeviceMsgPort(uint32_t id, uint32_t mode) = 0;
    // GetDeviceMsgPort with a hold on the port (IDevicePort::Retain), taken before the device can
    // let go of it; the caller gives it back with the port's Release once whoever it handed the
    // port on to holds it in turn.
    virtual IDevicePort* AcquireDeviceMsgPort(uint32_t id, uint32_t mode);
    virtual int32_t DeviceExtension(uint32_t id, void* argument) = 0;
    virtual int32_t StartDeviceUpdate(uint32_t id, const ZqBuffer& image, void* unusedA,
                                      void* unusedB, uint32_t option) = 0;
    virtual int32_t CancelDeviceUpdate(uint32_t id) = 0;
    virtual int32_t ApplyToDevices(uint32_t id, void* argument) = 0;
    virtual int32_t PlatformOption() = 0;
    virtual bool IsRavoltDevice(uint32_t id) = 0;
    virtual bool IsRavolt75Device(uint32_t id) = 0;
    virtual bool IsRavolt150Device(uint32_t id) = 0;
    virtual bool IsRavoltFX100Device(uint32_t id) = 0;
    virtual bool IsRavoltTTDevice(uint32_t id) = 0;
    virtual bool IsRavolt30Device(uint32_t id) = 0;
    virtual bool IsGaldrunDevice(uint32_t id) = 0;
    virtual bool IsGaldrunFXDevice(uint32_t id) = 0;
    virtual bool IsGaldrun1500Device(uint32_t id) = 0;
    virtual uint32_t GetDeviceAuxFlag(uint32_t id) = 0;
};

// The process-wide device library: created on first use (not synchronised; called once at
// start-up), read back, and deleted.
IZqDeviceLib* CreateZqDeviceLib();
IZqDeviceLib* GetZqDeviceLib();
void DestroyZqDeviceLib(IZqDeviceLib* library);

// The accessory that a transmitter update addresses; 0 until the bridge chooses one.
extern std::atomic<uint32_t> ZqSelectedAccessoryMidiId;
