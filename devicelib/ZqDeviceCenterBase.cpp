#include "ZqDeviceCenterBase.h"

#include <vector>

#include "IZqDeviceLibNotificationDelegate.h"
#include "ZqDeviceConstants.h"
#include "ZqDeviceLibResult.h"
#include "ZqDevicePreferenceKeys.h"
#include "ZqThreadPool.h"
#include "ZqTraceSink.h"

namespace {

// Handles come from one counter per process that starts at 1 and only grows, so a handle is
// never reused within a run.
std::atomic<uint32_t> gNextDeviceHandle{1};

const char* const kPreferenceFolder = "ZqDeviceLib";

constexpr uint32_t kWaitForever = 0xFFFFFFFF;

// Holds a ZqMutex for the scope.
class MutexHold {
public:
    explicit MutexHold(ZqMutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexHold() { mutex_.unlock(); }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

private:
    ZqMutex& mutex_;
};

int32_t detectionThreadProc(void* argument) {
    static_cast<ZqDeviceCenterBase*>(argument)->StartPlatform();
    return 0;
}

// Devices of a table in ascending handle order.
std::vector<std::pair<uint32_t, ZqDevice*>> entriesOf(ZqDictionary<unsigned int, ZqDevice*>& t) {
    std::vector<std::pair<uint32_t, ZqDevice*>> entries;
    for (auto it = t.begin(); !it.atEnd(); ++it) {
        entries.emplace_back(it.key(), it.value());
    }
    return entries;
}

}  // namespace

// What a table move does to the device and what it posts afterwards.
struct ZqDeviceCenterBase::TableMove {
    // Runs under the table lock before the move; false keeps the device where it is.
    bool (*before)(ZqDevice* device, const DeviceTransportDescriptor* transport) = nullptr;
    // Runs under the table lock after the move.
    void (*after)(ZqDevice* device, const DeviceTransportDescriptor* transport) = nullptr;
    const char* notification = nullptr;
};

ZqDeviceCenterBase::ZqDeviceCenterBase() {
    ZqThreadPool::setMainThread();
}

ZqDeviceCenterBase::~ZqDeviceCenterBase() {
    StopDetectionThread();
    traceLog_.reset();
    // The thread registry stays: other subsystems still run their threads through it.

    // Devices that a subclass left behind (it normally terminates first) go with the center.
    std::vector<ZqDevice*> devices;
    for (DeviceTable* table : {&active_, &parked_, &pending_}) {
        for (auto& entry : entriesOf(*table)) {
            devices.push_back(entry.second);
        }
        table->removeAll();
    }
    {
        std::unique_lock<std::mutex> guard(startingLock_);
        startingDone_.wait(guard, [this] { return updatesStarting_ == 0; });
    }
    for (ZqDevice* device : devices) {
        delete device;
    }
    for (uint32_t i = 0; i < interlocks_.count(); ++i) {
        delete interlocks_[i];
    }
    interlocks_.removeAll();
}

int32_t ZqDeviceCenterBase::Initialize(void*, ZqDeviceFilter filter, bool scanNow) {
    filter_ = filter;

    preferences_ =
        std::make_unique<ZqDevlibPreferences>(ZqString(kPreferenceFolder), ZqString(""), 0);
    preferences_->load();
    preferences_->setValue(ZqString("Sample Key"), ZqVariant("Sample value"));
    preferences_->setValue(ZqString("Integer Key"), ZqVariant(static_cast<int32_t>(5)));
    preferences_->setValue(ZqString("Float Key"), ZqVariant(0.5f));
    preferences_->setValue(ZqString("Bool Key"), ZqVariant(true));

    const ZqVariant logToFile =
        preferences_->getValue(ZqString(kUpdaterLogToFile), ZqVariant(false));
    // Written back so that the key is always present in the file afterwards.
    SetSetting(ZqString(kUpdaterLogToFile), logToFile);
    if (logToFile.toBool()) {
        // A later Initialize replaces the log: each start empties the file anyway.
        traceLog_.reset();
        traceLog_ = std::make_unique<ZqTraceSink>();
    }

    {
        MutexHold hold(threadLock_);
        if (detectionThreadId_ == 0) {
            startEvent_.reset();
            detectionWake_->reset();
            detectionRunning_.store(true);
            uint32_t id = 0;
            if (ZqThreadPool::instance()->startThread(&detectionThreadProc, this, &id)) {
                detectionThreadId_ = id;
                // A scan here needs the thread's client first, so that a device arriving
                // meanwhile is announced. Without one the thread makes the first scan itself,
                // after its client exists, and the caller (the screens' main thread) goes on at
                // once instead of waiting for the new thread to be scheduled.
                if (scanNow) {
                    startEvent_.wait(kWaitForever);
                }
            } else {
                detectionRunning_.store(false);
            }
        }
    }

    if (scanNow) {
        MutexHold hold(scanLock_);
        ScanDevices(true);
    }
    return 0;
}

int32_t ZqDeviceCenterBase::Terminate() {
    // The detection thread may be inside a rescan that needs the operation lock: it is stopped
    // first, with no lock held. The next Initialize starts exactly one again.
    StopDetectionThread();

    std::vector<ZqDevice*> devices;
    std::vector<ZqDeviceLibInterlock*> interlocks;
    {
        MutexHold scan(scanLock_);
        MutexHold operation(operationLock_);
        CloseAllDevices();
        MutexHold tables(tableLock_);
        for (DeviceTable* table : {&active_, &parked_}) {
            for (auto& entry : entriesOf(*table)) {
                devices.push_back(entry.second);
            }
            table->removeAll();
        }
        for (uint32_t i = 0; i < interlocks_.count(); ++i) {
            interlocks.push_back(interlocks_[i]);
        }
        interlocks_.removeAll();
    }
    // Deleted without the center's locks: a device's destructor may wait for its own threads,
    // which may still post through the center; an update still being started goes first.
    {
        std::unique_lock<std::mutex> guard(startingLock_);
        startingDone_.wait(guard, [this] { return updatesStarting_ == 0; });
    }
    for (ZqDevice* device : devices) {
        delete device;
    }
    for (ZqDeviceLibInterlock* interlock : interlocks) {
        delete interlock;
    }

    {
        MutexHold operation(operationLock_);
        bspConnections_.reset();
        if (preferences_) {
            preferences_->save();
            preferences_.reset();
        }
    }
    return 0;
}

void ZqDeviceCenterBase::SetNotificationDelegate(IZqDeviceLibNotificationDelegate* delegate,
                                                 void* context) {
    delegateLock_.lock();
    delegate_ = delegate;
    delegateContext_ = context;
    delegateLock_.unlock();
}

int32_t ZqDeviceCenterBase::SuspendDeviceDetection() {
    return kZqDeviceNotSupported;
}

int32_t ZqDeviceCenterBase::ResumeDeviceDetection() {
    return kZqDeviceNotSupported;
}

int32_t ZqDeviceCenterBase::GetDeviceIDs(ZqArray<unsigned int>& ids) {
    ids.removeAll();
    MutexHold operation(operationLock_);
    MutexHold table(tableLock_);
    for (auto& [handle, device] : entriesOf(active_)) {
        const uint32_t state = device->GetState();
        const bool listed =
            (state != kDeviceStateHidden && state != kDeviceStateHiddenUnlessReady) ||
            (state == kDeviceStateHiddenUnlessReady && device->IsReady());
        if (listed) {
            ids.append(handle);
        }
    }
    return 0;
}

bool ZqDeviceCenterBase::IsDeviceIDListed(uint32_t id) {
    ZqArray<unsigned int> ids(8, 8);
    GetDeviceIDs(ids);
    for (uint32_t i = 0; i < ids.count(); ++i) {
        if (ids[i] == id) {
            return true;
        }
    }
    return false;
}

bool ZqDeviceCenterBase::DeviceSupportsComponentUpdates(uint32_t id) {
    MutexHold operation(operationLock_);
    MutexHold table(tableLock_);
    ZqDevice* device = FindDevice(id);
    return device != nullptr && device->SupportsComponentUpdates();
}

uint32_t ZqDeviceCenterBase::GetDeviceState(uint32_t id) {
    MutexHold table(tableLock_);
    ZqDevice* device = FindDevice(id);
    return device != nullptr ? device->GetState() : 0;
}

int32_t ZqDeviceCenterBase::GetDeviceInfo(uint32_t id, ZqVariant& out) {
    out = ZqVariant(kVarDictionary);
    MutexHold operation(operationLock_);
    ZqDevice* device = LookUpDevice(id);
    // An unknown handle is an error: the empty dictionary describes no device.
    if (device == nullptr) {
        return kZqDeviceCenterUnknownDevice;
    }
    device->GetDeviceInfo(out);
    return 0;
}

int32_t ZqDeviceCenterBase::GetDeviceComponentInfo(uint32_t id, ZqVariant& out) {
    out = ZqVariant(kVarArray);
    MutexHold operation(operationLock_);
    ZqDevice* device = LookUpDevice(id);
    if (device == nullptr) {
        return kZqDeviceCenterUnknownDevice;
    }
    device->GetComponentInfo(out);
    return 0;
}

int32_t ZqDeviceCenterBase::GetDeviceDriverInfo(uint32_t id, ZqVariant& out) {
    out = ZqVariant(kVarArray);
    MutexHold operation(operationLock_);
    ZqDevice* device = LookUpDevice(id);
    if (device == nullptr) {
        return kZqDeviceCenterUnknownDevice;
    }
    device->GetDriverInfo(out);
    return 0;
}

bool ZqDeviceCenterBase::IsDeviceReady(uint32_t id) {
    MutexHold operation(operationLock_);
    MutexHold table(tableLock_);
    ZqDevice* device = FindDevice(id);
    return device != nullptr && device->IsReady();
}

bool ZqDeviceCenterBase::IsDeviceOpen(uint32_t id) {
    MutexHold operation(operationLock_);
    MutexHold table(tableLock_);
    ZqDevice* device = FindDevice(id);
    return device != nullptr && device->ArePortsOpen();
}

int32_t ZqDeviceCenterBase::OpenDevice(uint32_t id) {
    ZqDevice* device;
    int32_t result;
    {
        MutexHold operation(operationLock_);
        {
            MutexHold table(tableLock_);
            device = FindDevice(id);
        }
        if (device == nullptr) {
            return kZqDeviceCenterNoSuchDevice;
        }
        if (!IsTransportActive(device->GetTransport())) {
            return kZqDeviceCenterTransportInactive;
        }
        if (device->ArePortsOpen()) {
            return kZqDeviceCenterOpenState;
        }
        result = device->Open();
    }
    // Posted after the operation lock is released, by the handle: a Terminate on another
    // thread may delete the device as soon as the lock is free.
    if (result >= 0) {
        postFor(id, kActiveDevice);
    }
    return result;
}

int32_t ZqDeviceCenterBase::CloseDevice(uint32_t id) {
    MutexHold operation(operationLock_);
    ZqDevice* device = LookUpDevice(id);
    if (device == nullptr) {
        return kZqDeviceCenterNoSuchDevice;
    }
    if (!IsTransportActive(device->GetTransport())) {
        return kZqDeviceCenterTransportInactive;
    }
    if (!device->ArePortsOpen()) {
        return kZqDeviceCenterOpenState;
    }
    return device->Close();
}

int32_t ZqDeviceCenterBase::CloseAllDevices() {
    MutexHold operation(operationLock_);
    return CloseOpenDevices();
}

IDevicePort* ZqDeviceCenterBase::GetDeviceMsgPort(uint32_t id, uint32_t mode) {
    MutexHold operation(operationLock_);
    ZqDevice* device = LookUpDevice(id);
    return device != nullptr ? device->GetMsgPort(mode) : nullptr;
}

IDevicePort* ZqDeviceCenterBase::AcquireDeviceMsgPort(uint32_t id, uint32_t mode) {
    MutexHold operation(operationLock_);
    ZqDevice* device = LookUpDevice(id);
    return device != nullptr ? device->AcquireMsgPort(mode) : nullptr;
}

int32_t ZqDeviceCenterBase::DeviceExtension(uint32_t id, void* argument) {
    MutexHold operation(operationLock_);
    ZqDevice* device = LookUpDevice(id);
    return device != nullptr ? device->Extension(argument) : kZqDeviceCenterUnknownDevice;
}

int32_t ZqDeviceCenterBase::StartDeviceUpdate(uint32_t id, const ZqBuffer& image, void*, void*,
                                              uint32_t option) {
    ZqDevice* device = nullptr;
    {
        MutexHold operation(operationLock_);
        device = LookUpDevice(id);
        if (device == nullptr) {
            return kZqDeviceCenterUnknownDevice;
        }
        if (!device->IsReady()) {
            return kZqDeviceCenterNotReady;
        }
        std::lock_guard<std::mutex> guard(startingLock_);
        ++updatesStarting_;
    }
    // A device may run its whole preparation here (binding its port for up to 25 s): rescans,
    // opening and the information queries go on meanwhile, and the device is not deleted until
    // its BeginUpdate is back.
    const int32_t result = device->BeginUpdate(image, option);
    std::lock_guard<std::mutex> guard(startingLock_);
    --updatesStarting_;
    startingDone_.notify_all();
    return result;
}

int32_t ZqDeviceCenterBase::CancelDeviceUpdate(uint32_t id) {
    MutexHold operation(operationLock_);
    ZqDevice* device = LookUpDevice(id);
    if (device == nullptr) {
        return kZqDeviceCenterUnknownDevice;
    }
    if (!device->IsReady()) {
        return kZqDeviceCenterNotReady;
    }
    return device->CancelUpdate();
}

int32_t ZqDeviceCenterBase::ApplyToDevices(uint32_t id, void* argument) {
    MutexHold operation(operationLock_);
    MutexHold table(tableLock_);
    if (id != 0) {
        ZqDevice* device = FindDevice(id);
        if (device == nullptr) {
            return kZqDeviceCenterUnknownDevice;
        }
        return device->IsReady() ? device->Apply(argument) : kZqDeviceCenterNotReady;
    }
    // Every active, then every parked device. The answer says what happened: the first failure
    // of a device, 0 when every device took it, -9002 when there was no device at all.
    bool any = false;
    int32_t result = 0;
    for (DeviceTable* tableOfDevices : {&active_, &parked_}) {
        for (auto& [handle, device] : entriesOf(*tableOfDevices)) {
            any = true;
            const int32_t applied = device->Apply(argument);
            if (applied < 0 && result >= 0) {
                result = applied;
            }
        }
    }
    return any ? result : kZqDeviceCenterUnknownDevice;
}

int32_t ZqDeviceCenterBase::PlatformOption() {
    return kZqDeviceNotSupported;
}

#define ZQ_FAMILY_OPERATION(operation, test)          \
    bool ZqDeviceCenterBase::operation(uint32_t id) { \
        MutexHold table(tableLock_);                  \
        ZqDevice* device = FindDevice(id);            \
        return device != nullptr && device->test();   \
    }

ZQ_FAMILY_OPERATION(IsRavoltDevice, IsRavolt)
ZQ_FAMILY_OPERATION(IsRavolt75Device, IsRavolt75)
ZQ_FAMILY_OPERATION(IsRavolt150Device, IsRavolt150)
ZQ_FAMILY_OPERATION(IsRavoltFX100Device, IsRavoltFX100)
ZQ_FAMILY_OPERATION(IsRavoltTTDevice, IsRavoltTT)
ZQ_FAMILY_OPERATION(IsRavolt30Device, IsRavolt30)
ZQ_FAMILY_OPERATION(IsGaldrunDevice, IsGaldrun)
ZQ_FAMILY_OPERATION(IsGaldrunFXDevice, IsGaldrunFX)
ZQ_FAMILY_OPERATION(IsGaldrun1500Device, IsGaldrun1500)

#undef ZQ_FAMILY_OPERATION

uint32_t ZqDeviceCenterBase::GetDeviceAuxFlag(uint32_t id) {
    MutexHold table(tableLock_);
    ZqDevice* device = FindDevice(id);
    return device != nullptr ? device->GetAuxFlag() : 0;
}

void ZqDeviceCenterBase::PostNotification(ZqDevice* device, const ZqString& name,
                                          ZqVariant* payload) {
    uint32_t id = 0;
    if (device != nullptr) {
        id = device->GetDeviceID();
        if (id == 0) {
            MutexHold table(tableLock_);
            for (DeviceTable* t : {&active_, &parked_, &pending_}) {
                for (auto it = t->begin(); !it.atEnd() && id == 0; ++it) {
                    if (it.value() == device) {
                        id = it.key();
                    }
                }
            }
        }
    }
    DeliverNotification(id, name, payload);
}

void ZqDeviceCenterBase::DeliverNotification(uint32_t id, const ZqString& name,
                                             ZqVariant* payload) {
    void* context = nullptr;
    IZqDeviceLibNotificationDelegate* receiver = delegate(context);
    if (receiver != nullptr) {
        receiver->HandleDeviceLibNotification(id, name, payload, context);
    }
}

bool ZqDeviceCenterBase::IsResumingDetection() {
    return resuming_.load();
}

int32_t ZqDeviceCenterBase::GetNextBspConnection(BspConnectionDescriptor& out) {
    MutexHold operation(operationLock_);
    return bspConnections_.next(out);
}

void ZqDeviceCenterBase::NotifyAllDevicesGone() {
    postFor(0, kDeviceDisconnect);
}

int32_t ZqDeviceCenterBase::GetParkedDeviceIDs(ZqArray<unsigned int>& ids) {
    ids.removeAll();
    MutexHold operation(operationLock_);
    MutexHold table(tableLock_);
    for (auto& entry : entriesOf(parked_)) {
        ids.append(entry.first);
    }
    return 0;
}

void ZqDeviceCenterBase::PlatformHookA() {}

bool ZqDeviceCenterBase::IsTransportActive(const DeviceTransportDescriptor* transport) {
    return transportIn(active_, transport);
}

int32_t ZqDeviceCenterBase::CloseOpenDevices() {
    for (auto& [handle, device] : entriesOf(active_)) {
        if (device == nullptr) {
            return -1;
        }
        if (device->ArePortsOpen()) {
            device->Close();
        }
    }
    return 0;
}

void ZqDeviceCenterBase::ScanDevices(bool) {}

bool ZqDeviceCenterBase::IsDeviceNameListed(const ZqString& name) {
    MutexHold table(tableLock_);
    for (auto& entry : entriesOf(active_)) {
        if (entry.second->GetDeviceName() == name) {
            return true;
        }
    }
    return false;
}

bool ZqDeviceCenterBase::IsInterlockListed(uint32_t ownerId) {
    MutexHold operation(operationLock_);
    for (uint32_t i = 0; i < interlocks_.count(); ++i) {
        if (interlocks_[i]->GetOwnerID() == ownerId) {
            return true;
        }
    }
    return false;
}

void ZqDeviceCenterBase::PlatformHookB() {}

bool ZqDeviceCenterBase::IsTransportParked(const DeviceTransportDescriptor* transport) {
    return transportIn(parked_, transport);
}

bool ZqDeviceCenterBase::IsTransportPending(const DeviceTransportDescriptor* transport) {
    return transportIn(pending_, transport);
}

bool ZqDeviceCenterBase::ReactivateDevice(const DeviceTransportDescriptor* transport) {
    TableMove move;
    move.before = [](ZqDevice* device, const DeviceTransportDescriptor* record) {
        if (device->Start() < 0) {
            return false;
        }
        const int32_t result = device->IsReady() ? device->Reactivate(record, 1) : device->WakeUp();
        return result >= 0;
    };
    move.notification = kDeviceConnect;
    return moveDevice(parked_, active_, transport, move);
}

bool ZqDeviceCenterBase::DeactivateDevice(const DeviceTransportDescriptor* transport) {
    TableMove move;
    move.before = [](ZqDevice* device, const DeviceTransportDescriptor*) {
        device->Disconnect();
        return true;
    };
    move.notification = kDeviceDisconnect;
    return moveDevice(active_, parked_, transport, move);
}

bool ZqDeviceCenterBase::ReacquireDevice(const DeviceTransportDescriptor* transport) {
    TableMove move;
    // A name found again may be a new attachment of the device (pulled out and plugged in again
    // before the rescan looked): a device still bound to the old endpoints stays pending, so the
    // rescan parks it and announces it gone, and the next scan brings it back on the new ones.
    // An update reattaches its device itself.
    move.before = [](ZqDevice* device, const DeviceTransportDescriptor*) {
        return device->IsUpdating() || !device->HasLostItsEndpoints();
    };
    move.after = [](ZqDevice* device, const DeviceTransportDescriptor* record) {
        if (!device->IsReady()) {
            device->WakeUp();
        }
        if (device->IsUpdating()) {
            device->Reactivate(record, 0);
        }
    };
    return moveDevice(pending_, active_, transport, move);
}

bool ZqDeviceCenterBase::ParkPendingDevice(const DeviceTransportDescriptor* transport) {
    TableMove move;
    move.before = [](ZqDevice* device, const DeviceTransportDescriptor*) {
        device->Stop();
        device->Disconnect();
        return true;
    };
    return moveDevice(pending_, parked_, transport, move);
}

bool ZqDeviceCenterBase::MarkAllDevicesPending() {
    MutexHold table(tableLock_);
    for (auto& [handle, device] : entriesOf(active_)) {
        pending_[handle] = device;
    }
    active_.removeAll();
    return true;
}

bool ZqDeviceCenterBase::ParkAllPendingDevices() {
    for (;;) {
        ZqDevice* device = nullptr;
        uint32_t handle = 0;
        {
            MutexHold table(tableLock_);
            if (pending_.isEmpty()) {
                break;
            }
            auto first = pending_.begin();
            handle = first.key();
            device = first.value();
        }
        // Stopping waits for the device's threads, which may post and call back into the
        // center from there: no lock of the center is held meanwhile (the caller holds only the
        // scan lock).
        if (device->CheckDisconnect() >= 0) {
            device->Stop();
            device->Disconnect();
        }
        {
            MutexHold table(tableLock_);
            parked_[handle] = device;
            auto it = pending_.find(handle);
            pending_.remove(it);
        }
        postFor(handle, kDeviceDisconnect);
    }
    return true;
}

void ZqDeviceCenterBase::RefreshDevices(bool resume) {
    MutexHold scan(scanLock_);
    resuming_.store(resume);
    if (!suspended_.load()) {
        if (skipNextRefresh_) {
            skipNextRefresh_ = false;
        } else {
            {
                // Queries wait for the scan, so a device that is still present is never seen
                // pending (unlisted, not openable) halfway through.
                MutexHold operation(operationLock_);
                MarkAllDevicesPending();
                ScanDevices(resume);
            }
            // What was not found is stopped without the operation lock: its threads may post,
            // and the delegate may query the center from there.
            ParkAllPendingDevices();
        }
    }
    resuming_.store(false);
}

void ZqDeviceCenterBase::SetSetting(const ZqString& key, const ZqVariant& value) {
    if (preferences_) {
        preferences_->setValue(key, value);
        preferences_->save();
    }
}

ZqDevice* ZqDeviceCenterBase::FindDevice(uint32_t id) {
    for (DeviceTable* table : {&active_, &parked_, &pending_}) {
        auto it = table->find(id);
        if (!it.atEnd()) {
            return it.value();
        }
    }
    return nullptr;
}

ZqDevice* ZqDeviceCenterBase::LookUpDevice(uint32_t id) {
    MutexHold table(tableLock_);
    return FindDevice(id);
}

void ZqDeviceCenterBase::AddInterlock(ZqDeviceLibInterlock* interlock) {
    MutexHold operation(operationLock_);
    if (!interlocks_.append(interlock)) {
        delete interlock;
    }
}

void ZqDeviceCenterBase::SignalDetectionStarted() {
    startEvent_.set();
}

void ZqDeviceCenterBase::WaitBetweenDetectionPasses(uint32_t ms) {
    detectionWake_->wait(ms);
    // A stop leaves the event set, so every later wait of the ending thread returns at once.
    if (IsDetectionRunning()) {
        detectionWake_->reset();
    }
}

std::function<void()> ZqDeviceCenterBase::DetectionWakeUp() const {
    return [wake = detectionWake_] { wake->set(); };
}

uint32_t ZqDeviceCenterBase::AddActiveDevice(ZqDevice* device) {
    MutexHold table(tableLock_);
    const uint32_t handle = gNextDeviceHandle.fetch_add(1);
    active_[handle] = device;
    device->SetDeviceID(handle);
    return handle;
}

void ZqDeviceCenterBase::StopDetectionThread() {
    MutexHold hold(threadLock_);
    if (detectionThreadId_ == 0) {
        return;
    }
    detectionRunning_.store(false);
    detectionWake_->set();
    ZqThreadPool* pool = ZqThreadPool::instance();
    pool->requestStop(detectionThreadId_);
    // A delegate running on the detection thread itself cannot wait for its own end; the thread
    // leaves its loop when the call returns.
    if (pool->currentThreadId() != detectionThreadId_) {
        pool->waitForThread(detectionThreadId_, kWaitForever);
    }
    detectionThreadId_ = 0;
}

bool ZqDeviceCenterBase::moveDevice(DeviceTable& from, DeviceTable& to,
                                    const DeviceTransportDescriptor* transport,
                                    const TableMove& move) {
    ZqDevice* device = nullptr;
    uint32_t handle = 0;
    {
        MutexHold table(tableLock_);
        for (auto it = from.begin(); !it.atEnd(); ++it) {
            if (it.value()->MatchesTransport(transport)) {
                device = it.value();
                handle = it.key();
                break;
            }
        }
    }
    if (device == nullptr) {
        return false;
    }
    // The device's own work can take seconds or wait for the device's threads, which post and
    // may reach back into the center: it runs without the table lock. Every change of the tables
    // happens under the scan lock, which the caller holds, so the device stays where it was
    // found meanwhile.
    if (move.before != nullptr && !move.before(device, transport)) {
        return false;
    }
    {
        MutexHold table(tableLock_);
        to[handle] = device;
        auto it = from.find(handle);
        from.remove(it);
    }
    if (move.after != nullptr) {
        move.after(device, transport);
    }
    if (move.notification != nullptr) {
        postFor(handle, move.notification);
    }
    return true;
}

bool ZqDeviceCenterBase::transportIn(DeviceTable& table, const DeviceTransportDescriptor* t) {
    MutexHold hold(tableLock_);
    for (auto it = table.begin(); !it.atEnd(); ++it) {
        if (it.value()->MatchesTransport(t)) {
            return true;
        }
    }
    return false;
}

void ZqDeviceCenterBase::postFor(uint32_t handle, const char* name) {
    ZqVariant payload;  // null
    DeliverNotification(handle, ZqString(name), &payload);
}

IZqDeviceLibNotificationDelegate* ZqDeviceCenterBase::delegate(void*& context) {
    delegateLock_.lock();
    IZqDeviceLibNotificationDelegate* receiver = delegate_;
    context = delegateContext_;
    delegateLock_.unlock();
    return receiver;
}
