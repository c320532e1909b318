#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "BspConnectionManager.h"
#include "IDozoreLogSink.h"
#include "IZqDeviceLib.h"
#include "IZqDeviceOwner.h"
#include "ZqArray.h"
#include "ZqDevice.h"
#include "ZqDeviceLibInterlock.h"
#include "ZqDevlibPreferences.h"
#include "ZqDictionary.h"
#include "ZqEvent.h"
#include "ZqLock.h"
#include "ZqMutex.h"
#include "ZqString.h"
#include "ZqVariant.h"

// The platform-independent device library: three tables of device objects (active, parked,
// pending) keyed by device handle, forwarding of every ID-taking operation to the device found,
// the notifications to one delegate, the preference file, the update trace log and the detection
// thread that a platform subclass fills in (StartPlatform, ScanDevices).
//
// Locks, all recursive, outermost first: the scan lock serialises scans, rescans, suspension and
// the emptying of the tables; the operation lock serialises open, close and queries; the table
// lock guards the tables; a rescan also holds the operation lock while it scans, so queries
// never see a present device halfway through. Notifications are posted after the table lock is
// released. A device's own work in a table move runs without the table lock; stopping a device
// that went away (which waits for its threads) runs under the scan lock alone, as does waiting
// for the detection thread under none; devices leave the tables under the locks but are deleted
// after they are released, so a device's own threads can still post (and their delegate query
// the center) while it is stopped or torn down.
//
// A device is alive only while it is in a table and the caller holds the lock that keeps it
// there (the operation lock for open, close and queries, the scan lock for table moves), or
// while an update start counts it: once a call lets go of that lock, a Terminate on another
// thread may delete the device. The center's own notifications therefore carry the handle
// taken under the lock and never touch the device again.
class ZqDeviceCenterBase : public IZqDeviceLib, public IZqDeviceOwner {
public:
    using DeviceTable = ZqDictionary<unsigned int, ZqDevice*>;

    ZqDeviceCenterBase();
    ~ZqDeviceCenterBase() override;
    ZqDeviceCenterBase(const ZqDeviceCenterBase&) = delete;
    ZqDeviceCenterBase& operator=(const ZqDeviceCenterBase&) = delete;

    // IZqDeviceLib
    int32_t Initialize(void* context, ZqDeviceFilter filter, bool scanNow) override;
    int32_t Terminate() override;
    void SetNotificationDelegate(IZqDeviceLibNotificationDelegate* delegate,
                                 void* context) override;
    int32_t SuspendDeviceDetection() override;
    int32_t ResumeDeviceDetection() override;
    int32_t GetDeviceIDs(ZqArray<unsigned int>& ids) override;
    bool IsDeviceIDListed(uint32_t id) override;
    bool DeviceSupportsComponentUpdates(uint32_t id) override;
    uint32_t GetDeviceState(uint32_t id) override;
    int32_t GetDeviceInfo(uint32_t id, ZqVariant& out) override;
    int32_t GetDeviceComponentInfo(uint32_t id, ZqVariant& out) override;
    int32_t GetDeviceDriverInfo(uint32_t id, ZqVariant& out) override;
    bool IsDeviceReady(uint32_t id) override;
    bool IsDeviceOpen(uint32_t id) override;
    int32_t OpenDevice(uint32_t id) override;
    int32_t CloseDevice(uint32_t id) override;
    int32_t CloseAllDevices() override;
    IDevicePort* GetDeviceMsgPort(uint32_t id, uint32_t mode) override;
    IDevicePort* AcquireDeviceMsgPort(uint32_t id, uint32_t mode) override;
    int32_t DeviceExtension(uint32_t id, void* argument) override;
    int32_t StartDeviceUpdate(uint32_t id, const ZqBuffer& image, void* unusedA, void* unusedB,
                              uint32_t option) override;
    int32_t CancelDeviceUpdate(uint32_t id) override;
    int32_t ApplyToDevices(uint32_t id, void* argument) override;
    int32_t PlatformOption() override;
    bool IsRavoltDevice(uint32_t id) override;
    bool IsRavolt75Device(uint32_t id) override;
    bool IsRavolt150Device(uint32_t id) override;
    bool IsRavoltFX100Device(uint32_t id) override;
    bool IsRavoltTTDevice(uint32_t id) override;
    bool IsRavolt30Device(uint32_t id) override;
    bool IsGaldrunDevice(uint32_t id) override;
    bool IsGaldrunFXDevice(uint32_t id) override;
    bool IsGaldrun1500Device(uint32_t id) override;
    uint32_t GetDeviceAuxFlag(uint32_t id) override;

    // IZqDeviceOwner: how a device's own notification reaches the delegate (the device is alive
    // while it posts: its destructor waits for its threads).
    void PostNotification(ZqDevice* device, const ZqString& name, ZqVariant* payload) override;

    virtual bool IsResumingDetection();
    virtual int32_t GetNextBspConnection(BspConnectionDescriptor& out);
    virtual void NotifyAllDevicesGone();
    virtual int32_t GetParkedDeviceIDs(ZqArray<unsigned int>& ids);
    virtual void PlatformHookA();
    virtual bool IsTransportActive(const DeviceTransportDescriptor* transport);
    virtual int32_t CloseOpenDevices();
    virtual int32_t StartPlatform() = 0;
    virtual void ScanDevices(bool resume);
    virtual bool IsDeviceNameListed(const ZqString& name);
    virtual bool IsInterlockListed(uint32_t ownerId);
    virtual void PlatformHookB();
    virtual bool IsTransportParked(const DeviceTransportDescriptor* transport);
    virtual bool IsTransportPending(const DeviceTransportDescriptor* transport);
    virtual bool ReactivateDevice(const DeviceTransportDescriptor* transport);
    virtual bool DeactivateDevice(const DeviceTransportDescriptor* transport);
    virtual bool ReacquireDevice(const DeviceTransportDescriptor* transport);
    virtual bool ParkPendingDevice(const DeviceTransportDescriptor* transport);
    virtual bool MarkAllDevicesPending();
    virtual bool ParkAllPendingDevices();

    // The rescan that the platform runs after a removal and on resume.
    void RefreshDevices(bool resume);
    // Stores a setting in the preference file and saves it at once.
    void SetSetting(const ZqString& key, const ZqVariant& value);
    // The device under this handle in the active, parked or pending table; the caller holds the
    // table lock.
    ZqDevice* FindDevice(uint32_t id);
    // The same lookup taking the table lock only for the lookup itself; the device stays in the
    // tables while the caller holds the operation lock.
    ZqDevice* LookUpDevice(uint32_t id);
    // Hands an interlock to the center, which owns it until Terminate.
    void AddInterlock(ZqDeviceLibInterlock* interlock);

    bool HasTraceLog() const { return traceLog_ != nullptr; }
    bool IsDetectionRunning() const { return detectionRunning_.load(); }

protected:
    // The one way a notification reaches the delegate, by the device's handle (0 for none).
    virtual void DeliverNotification(uint32_t id, const ZqString& name, ZqVariant* payload);
    // For the detection thread: tells Initialize that the thread runs, and waits between passes
    // (returns early when the thread is asked to stop or woken).
    void SignalDetectionStarted();
    void WaitBetweenDetectionPasses(uint32_t ms);
    // Ends the detection thread's current or next wait between passes. It may be called from
    // any thread, also after the center is gone (it holds what it needs).
    std::function<void()> DetectionWakeUp() const;
    // Enters a new device into the active table under the next handle and gives it the handle.
    uint32_t AddActiveDevice(ZqDevice* device);
    // Stops the detection thread and waits for it, holding no lock of the center.
    void StopDetectionThread();

    // Outermost: serialises scans, rescans, suspension and Terminate's emptying of the tables,
    // so that only one thread at a time moves devices between tables. Parking a device that
    // went away (stop and disconnect, which wait for the device's threads) runs under it alone:
    // the operation and table locks, which a delegate reached from a device thread may need,
    // are not held meanwhile.
    ZqMutex scanLock_;
    ZqMutex operationLock_;
    ZqMutex tableLock_;
    ZqDeviceFilter filter_ = nullptr;
    std::atomic<bool> suspended_{false};

private:
    struct TableMove;
    bool moveDevice(DeviceTable& from, DeviceTable& to, const DeviceTransportDescriptor* transport,
                    const TableMove& move);
    bool transportIn(DeviceTable& table, const DeviceTransportDescriptor* transport);
    void postFor(uint32_t handle, const char* name);
    // Takes the delegate and its context together.
    IZqDeviceLibNotificationDelegate* delegate(void*& context);

    ZqEvent startEvent_;
    // Set by the stop and by the detection wake-up; shared so a late wake-up never outlives it.
    std::shared_ptr<ZqEvent> detectionWake_ = std::make_shared<ZqEvent>();
    ZqMutex threadLock_;  // serialises starting and stopping the detection thread
    uint32_t detectionThreadId_ = 0;
    std::atomic<bool> detectionRunning_{false};
    DeviceTable active_;
    DeviceTable parked_;
    DeviceTable pending_;
    ZqArray<ZqDeviceLibInterlock*> interlocks_{8, 8};
    std::unique_ptr<ZqDevlibPreferences> preferences_;
    ZqLock delegateLock_;
    IZqDeviceLibNotificationDelegate* delegate_ = nullptr;
    void* delegateContext_ = nullptr;
    bool skipNextRefresh_ = false;
    // Updates whose start runs without the operation lock (a device may prepare for long on
    // the caller's thread); Terminate deletes no device before they are back.
    std::mutex startingLock_;
    std::condition_variable startingDone_;
    uint32_t updatesStarting_ = 0;
    std::atomic<bool> resuming_{false};
    BspConnectionManager bspConnections_;
    std::unique_ptr<IDozoreLogSink> traceLog_;
};
