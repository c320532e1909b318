#pragma once

#include <atomic>
#include <cstdint>

#include "DeviceTransportDescriptor.h"
#include "ZqLock.h"
#include "ZqString.h"
#include "ZqVariant.h"

class IDevicePort;
class IZqDeviceOwner;
class ZqBuffer;

// Device states; every change is posted once as "DeviceState".
enum ZqDeviceState : uint32_t {
    kDeviceStateClosed = 0,
    kDeviceStatePortsOpen = 1,
    kDeviceStateConnected = 2,
    kDeviceStateUpdateReady = 3,
    kDeviceStateConnectionFailed = 4,
    kDeviceStateUpdateRequired = 5,
    kDeviceStateIncompatible = 6,
    kDeviceStateHidden = 100,
    kDeviceStateHiddenUnlessReady = 101,
};

// Reasons that the base passes with its own state changes; no class keeps or posts them.
inline constexpr uint32_t kDeviceReasonPortsOpen = 8;
inline constexpr uint32_t kDeviceReasonPortsClosed = 9;

// The function through which the device library's client accepts or refuses a device, given the
// device's information dictionary.
using ZqDeviceFilter = bool (*)(ZqVariant* deviceInfo);

// Abstract base of every device object: one per physical device, owned by the device center and
// deleted through its virtual destructor. It holds the transport record, identity texts and
// numbers, the state (guarded by a spin lock, posted on every change without the lock held), the
// ready, ports-open and updating flags and the bookkeeping of a component update. Several threads
// call into a device (detection, engine, polling, update, port callbacks); the flags are atomic,
// texts and numbers are written during identification and read afterwards.
class ZqDevice {
public:
    explicit ZqDevice(IZqDeviceOwner* owner);
    virtual ~ZqDevice();

    ZqDevice(const ZqDevice&) = delete;
    ZqDevice& operator=(const ZqDevice&) = delete;

    // Stores the filter, then copies the record into the device's own copy: 0, or -9106 for a
    // null record, a kind outside 1..5 or a kind that needs a payload and has none.
    virtual int32_t SetTransport(const DeviceTransportDescriptor* transport, ZqDeviceFilter filter);
    virtual void SetDeviceID(uint32_t handle);
    virtual int32_t Connect(const DeviceTransportDescriptor* transport) = 0;
    virtual int32_t Disconnect() = 0;
    virtual int32_t CheckDisconnect();
    virtual void Stop();
    virtual int32_t Start();
    virtual int32_t Open() = 0;
    virtual int32_t Close() = 0;
    virtual int32_t Extension(void* argument);
    virtual void SetDeviceState(uint32_t state, uint32_t reason) = 0;
    virtual bool MatchesTransport(const DeviceTransportDescriptor* transport);
    // True when the device holds a binding to endpoints that the system no longer has, or was
    // identified on such endpoints (its device was pulled out, and what a rescan now finds under
    // its name is another attachment); the center then does not take it back as it is.
    virtual bool HasLostItsEndpoints();
    virtual DeviceTransportDescriptor* GetTransport();
    // Releases the own copy, then copies the new record as SetTransport does (filter untouched).
    virtual int32_t ReplaceTransport(const DeviceTransportDescriptor* transport);
    virtual IDevicePort* GetMsgPort(uint32_t mode) = 0;
    // GetMsgPort with a hold taken on the port (IDevicePort::Retain) before the device can let go
    // of it; the caller gives it back with the port's Release.
    virtual IDevicePort* AcquireMsgPort(uint32_t mode);
    virtual int32_t Reactivate(const DeviceTransportDescriptor* transport, uint32_t reidentify);
    virtual bool IsReady();
    virtual int32_t WakeUp();
    virtual int32_t BeginUpdate(const ZqBuffer& image, uint32_t option);
    virtual int32_t RunUpdate();
    virtual int32_t CancelUpdate();
    virtual int32_t Apply(void* argument);
    // Moves to a new state and posts "DeviceState" {"DeviceState": int32}; a repeated state
    // changes and posts nothing.
    virtual void ChangeState(uint32_t state);
    // State 5 with the firmware version text "Update Required"; nothing when already in state 5.
    virtual int32_t SetUpdateRequired();
    virtual bool IsUpdating();
    virtual void SetUpdating(bool updating);
    virtual void GetDeviceInfo(ZqVariant& out);
    virtual void GetComponentInfo(ZqVariant& out);
    virtual void GetDriverInfo(ZqVariant& out);
    virtual uint32_t GetAuxFlag();
    virtual bool SupportsComponentUpdates();
    virtual int32_t BeginComponentUpdate(uint32_t componentHandle);
    // Clears the updating flag and posts "DeviceUpdateProcessFinished" with the component arrays
    // taken at the beginning and at the end of the update.
    virtual int32_t EndComponentUpdate();
    virtual int32_t ClosePorts();
    virtual int32_t WillBeginUpdate() = 0;
    virtual int32_t IdentifyModel() = 0;
    virtual void InitLinkParameters();

    int32_t ReportPortsOpen();
    uint32_t GetTransportLocation() const;
    int32_t IdentifyAndInitLink();

    // Product-family tests by the device name and model texts.
    bool IsRavolt() const;
    bool IsRavolt75() const;
    bool IsRavolt150() const;
    bool IsRavolt30() const;
    bool IsRavoltFX100() const;
    bool IsRavoltTT() const;
    bool IsGaldrun() const;
    bool IsGaldrunFX() const;
    bool IsGaldrun1500() const;
    bool IsZudHD2() const;
    bool IsT8M() const;
    bool IsT8N() const;
    bool IsT7Q() const;
    bool IsR3J() const;
    bool IsMarlokV() const;

    // Read access for the device center and the tests.
    uint32_t GetDeviceID() const { return deviceHandle_; }
    uint32_t GetState();
    uint32_t GetPreviousState();
    bool ArePortsOpen() const { return portsOpen_.load(); }
    const ZqString& GetDeviceName() const { return deviceName_; }
    ZqDeviceFilter GetDeviceFilter() const { return deviceFilter_; }
    uint32_t GetComponentHandle() const { return componentHandle_; }
    const uint32_t* GetLinkParameters() const { return linkParameters_; }

protected:
    // Posts through the owning center; nothing without an owner.
    void Post(const char* name, ZqVariant* payload);

    IZqDeviceOwner* owner_;
    ZqDeviceFilter deviceFilter_ = nullptr;
    uint32_t deviceHandle_ = 0;
    uint32_t midiDeviceId_ = 0xFFFFFFFF;
    uint32_t firmwareVersion_ = 0;
    uint32_t firmwareBuild_ = 0;
    bool matchable_ = true;
    ZqLock stateLock_;
    ZqLock portsLock_;
    std::atomic<bool> ready_{true};
    std::atomic<bool> portsOpen_{false};
    std::atomic<bool> updating_{false};
    ZqString deviceName_;
    ZqString officialName_;
    ZqString provider_;
    ZqString model_;
    ZqString serialNumber_;
    ZqString spareText_;
    ZqString firmwareVersionText_;
    uint32_t transportType_ = 0;
    DeviceTransportDescriptor transport_;
    uint32_t state_ = kDeviceStateClosed;
    uint32_t previousState_ = kDeviceStateClosed;
    uint32_t linkParameters_[3];
    ZqVariant preUpdateComponents_;
    ZqVariant postUpdateComponents_;
    uint32_t componentHandle_ = 0;

private:
    int32_t copyTransport(const DeviceTransportDescriptor* transport);
    void releaseTransport();
    // Fills a dictionary with the keys shared by the information and component dictionaries.
    void fillInfo(ZqVariant& dictionary, bool asComponent);
};
