#include "ZqQorFamilyDevice.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "IZqDeviceLib.h"
#include "IZqDeviceOwner.h"
#include "PackUimgImageFile.h"
#include "ZqDeviceConstants.h"
#include "ZqDeviceLibMode.h"
#include "ZqDeviceLibResult.h"
#include "ZqFile.h"
#include "ZqFileSystem.h"
#include "ZqFirmwareVersion.h"
#include "ZqMidiFileDumpUpdateEngine.h"
#include "ZqMultiplexedClientMsgPort.h"
#include "ZqPortNotifications.h"
#include "ZqSystemMidiMsgPort.h"
#include "ZqThreadPool.h"
#include "ZqTime.h"
#include "ZqUpdateStatusNotification.h"
#include "ZqZorbelMidiMsgPortMultiplexor.h"

namespace {

// Client channels of the multiplexor.
constexpr uint32_t kEditorChannel = 0;
constexpr uint32_t kLibrarianChannel = 1;
constexpr uint32_t kDebugChannel = 2;

// Reasons given with the state changes; nothing keeps them.
constexpr uint32_t kReasonConnectionFailed = 5;
constexpr uint32_t kReasonHandshakeSucceeded = 6;
constexpr uint32_t kReasonUpdaterConnected = 10;
constexpr uint32_t kReasonIncompatible = 20;


constexpr char kUnknownText[] = "Unknown";


// The SysEx dialogue waits before each read (ended early by a whole message waiting) and gives
// up after a number of reads; each read takes one message, so a stale one costs one read.
constexpr uint32_t kDialogueReads = 10;
constexpr uint32_t kUniversalReadDelayMs = 200;
constexpr uint32_t kUniversalBufferSize = 20;
constexpr uint32_t kMakerReadDelayMs = 100;
constexpr uint32_t kMakerBufferSize = 128;
constexpr uint32_t kVersionReadDelayMs = 100;
constexpr uint32_t kVersionBufferSize = 64;
constexpr uint32_t kComponentReadDelayMs = 100;
constexpr uint32_t kComponentBufferSize = 64;
constexpr uint32_t kComponentReadSize = 33;


// Component 1 holds the main firmware.
constexpr uint32_t kMainFirmwareComponent = 1;

// A reply wait looks at the thread's duty to give way at least this often.
constexpr uint32_t kWaitSliceMs = 50;

// The device whose polling thread the calling thread is; null on every other thread.
thread_local const ZqQorFamilyDevice* tlPollingDevice = nullptr;


}  // namespace

// Holds the ports mutex. State changes made meanwhile on this thread are kept and posted once
// the outermost guard has let the mutex go.
class ZqQorFamilyDevice::PortsGuard {
public:
    explicit PortsGuard(ZqQorFamilyDevice& device) : device_(device) {
        device_.portsMutex_.lock();
        if (device_.portsDepth_++ == 0) {
            device_.portsOwner_.store(std::this_thread::get_id());
        }
    }
    ~PortsGuard() {
        std::vector<uint32_t> states;
        if (--device_.portsDepth_ == 0) {
            device_.portsOwner_.store(std::thread::id());
            states.swap(device_.deferredStates_);
        }
        device_.portsMutex_.unlock();
        for (uint32_t state : states) {
            device_.ChangeState(state);
        }
    }
    PortsGuard(const PortsGuard&) = delete;
    PortsGuard& operator=(const PortsGuard&) = delete;

private:
    ZqQorFamilyDevice& device_;
};

ZqQorFamilyDevice::ZqQorFamilyDevice(IZqDeviceOwner* owner, const ZqQorFamilyProfile& profile)
    : ZqMidiDevice(owner), profile_(profile) {
    for (ZqQorComponentEntry& entry : components_) {
        entry.versionText.assign(kUnknownText);
    }
}

ZqQorFamilyDevice::~ZqQorFamilyDevice() {
    TearDown();
}

void ZqQorFamilyDevice::TearDown() {
    // An update preparation still waiting (for the restarted vezurozer, the semaphore or the
    // ports) gives up, and its thread ends before anything of the device goes.
    updateAbort_.store(true);
    NotifyYield();
    identified_.set();
    {
        std::lock_guard<std::mutex> guard(reactivationLock_);
        reactivationDone_.notify_all();
    }
    const uint32_t updateThread = updateThreadId_.exchange(0);
    ZqThreadPool* pool = ZqThreadPool::instance();
    if (updateThread != 0 && updateThread != pool->currentThreadId()) {
        pool->waitForThread(updateThread, kZqWaitForever);
    }
    Stop();
    Disconnect();
}

int32_t ZqQorFamilyDevice::Initialize(const DeviceTransportDescriptor* transport,
                                      ZqDeviceFilter filter) {
    return SetTransport(transport, filter);
}

int32_t ZqQorFamilyDevice::SetTransport(const DeviceTransportDescriptor* transport,
                                  ZqDeviceFilter filter) {
    if (ZqDevice::SetTransport(transport, filter) < 0) {
        return kZqDeviceTransportRefused;
    }
    {
        std::lock_guard<ZqMutex> guard(infoLock_);
        provider_.assign(profile_.provider);
        deviceName_.assign(kUnknownText);
        model_.assign(kUnknownText);
        stateLock_.lock();
        firmwareVersionText_.assign(kUnknownText);
        stateLock_.unlock();
        firmwareVersion_ = 0;
        transmitterPresent_.store(false);
        receiverRecord_ = ZqQorTraceRecord();
        transmitterRecord_ = ZqQorTraceRecord();
        receiverUniqueId_ = 0;
        transmitterUniqueId_ = 0;
        for (ZqQorComponentEntry& entry : components_) {
            entry = ZqQorComponentEntry();
            entry.versionText.assign(kUnknownText);
        }
    }
    access_.create(1);

    int32_t result = IdentifyModel();
    if (result != kZqDeviceOK) {
        return result;
    }
    InitLinkParameters();

    ZqVariant info;
    GetDeviceInfo(info);
    if (deviceFilter_ == nullptr || !deviceFilter_(&info)) {
        return kZqDeviceNoModel;
    }

    result = Connect(&transport_);
    if (result != kZqDeviceOK) {
        Disconnect();
        return result;
    }
    Start();
    return kZqDeviceOK;
}

int32_t ZqQorFamilyDevice::Connect(const DeviceTransportDescriptor*) {
    portsOpen_.store(false);
    const int32_t result = OpenPorts(kEditorMode);
    if (bootedFirmware_.load() == kFirmwareUpdater) {
        SetDeviceState(kDeviceStateConnected, kReasonUpdaterConnected);
    }
    return result;
}

int32_t ZqQorFamilyDevice::Disconnect() {
    // A running engine ends before the port it sends on is closed and deleted.
    EndEngine();
    PortsGuard guard(*this);
    StopPorts();
    return ClosePorts();
}

int32_t ZqQorFamilyDevice::OpenPorts(uint32_t mode, uint32_t attempts) {
    if (mode == kNoMode) {
        return ReportPortsOpen();
    }
    PortsGuard guard(*this);
    if (sysExPort_.load() != nullptr) {
        // A port set of an earlier opening is released first, so that none is ever lost.
        ClosePorts();
    }
    ZqString inputName;
    ZqString outputName;
    {
        std::lock_guard<ZqMutex> info(infoLock_);
        inputName = inputPortName_;
        outputName = outputPortName_;
    }
    auto shared = std::make_shared<ZqSystemMidiMsgPort>(&transport_, mode, inputName, outputName);
    ZqSystemMidiMsgPort* sysEx = shared.get();
    {
        std::lock_guard<std::mutex> ref(portRefLock_);
        sysExRef_ = std::move(shared);
    }
    sysExPort_.store(sysEx);
    int32_t result = attempts >= 1 ? sysEx->Bind() : 0;
    for (uint32_t attempt = 1; result != 0 && attempt < attempts; ++attempt) {
        // A stop of the polling thread ends the retries early instead of after 37.5 s.
        if (!WaitOrStop(profile_.bindRetryMs)) {
            break;
        }
        result = sysEx->Bind();
    }
    sysEx->AddObserver(this);

    if (result < 0) {
        ClosePorts();
        return result;
    }
    if (mode != kEditorMode || bootedFirmware_.load() != kFirmwareMain) {
        ReportPortsOpen();
        return result;
    }

    multiplexor_ = new ZqZorbelMidiMsgPortMultiplexor(midiDeviceId_);
    result = multiplexor_->Attach(sysEx);
    if (result >= 0) {
        result = AddClientPort(editorPort_, kEditorChannel, kEditorMode);
    }
    if (result >= 0) {
        result = AddClientPort(librarianPort_, kLibrarianChannel, kLibrarianMode);
    }
    ZqMultiplexedClientMsgPort* debug = debugPort_.load();
    if (result >= 0 && debug != nullptr) {
        result = debug->Attach(multiplexor_, ZqMultiplexedClientMsgPort::Strictness::kLenient);
        if (result >= 0) {
            result = multiplexor_->RegisterClient(kDebugChannel, debug);
        }
    }
    if (result < 0) {
        ClosePorts();
        return result;
    }
    ReportPortsOpen();
    return result;
}

int32_t ZqQorFamilyDevice::AddClientPort(std::atomic<ZqMultiplexedClientMsgPort*>& slot, uint32_t channel,
                                   uint32_t mode) {
    auto* port = new ZqMultiplexedClientMsgPort(channel, mode);
    slot.store(port);
    int32_t result = port->Attach(multiplexor_, ZqMultiplexedClientMsgPort::Strictness::kStrict);
    if (result >= 0) {
        port->AddObserver(this);
        result = multiplexor_->RegisterClient(channel, port);
    }
    return result;
}

int32_t ZqQorFamilyDevice::StartPorts() {
    PortsGuard guard(*this);
    ZqSystemMidiMsgPort* sysEx = sysExPort_.load();
    if (sysEx == nullptr) {
        return kZqDeviceNoSysExPort;
    }
    int32_t result = sysEx->Open();
    if (ZqMultiplexedClientMsgPort* editor = editorPort_.load()) {
        result = editor->Open();
    }
    if (ZqMultiplexedClientMsgPort* librarian = librarianPort_.load()) {
        librarian->Open();
    }
    if (ZqMultiplexedClientMsgPort* debug = debugPort_.load()) {
        debug->Open();
    }
    if (result < 0) {
        StopPorts();
    }
    return result;
}

int32_t ZqQorFamilyDevice::StopPorts() {
    PortsGuard guard(*this);
    // The client ports post nothing of their own when they close; the engine's services are
    // told here, so that they stop reading before the port is closed under them.
    const ZqVariant none;
    for (ZqMultiplexedClientMsgPort* port :
         {editorPort_.load(), librarianPort_.load(), debugPort_.load()}) {
        if (port != nullptr) {
            port->NotifyObservers(ZqString(kZqPortWillClose), none);
            port->Close();
            port->NotifyObservers(ZqString(kZqPortDidClose), none);
        }
    }
    if (ZqSystemMidiMsgPort* sysEx = sysExPort_.load()) {
        sysEx->Close();
    }
    portsOpen_.store(false);
    return kZqDeviceOK;
}

int32_t ZqQorFamilyDevice::Open() {
    // A polling cycle that holds the ports sees the waiting Open and cuts its waits short.
    portsWaiters_.fetch_add(1);
    NotifyYield();
    YieldPollCycle();
    PortsGuard guard(*this);
    portsWaiters_.fetch_sub(1);
    if (portsOpen_.load()) {
        return kZqDeviceOK;
    }
    const int32_t result = StartPortsOrReportRefusal();
    if (result >= 0) {
        portsOpen_.store(true);
        return kZqDeviceOK;
    }
    return result == kZqDeviceFirmwareRefused ? kZqDeviceOK : result;
}

int32_t ZqQorFamilyDevice::StartPortsOrReportRefusal() {
    const int32_t result = StartPorts();
    if (result >= 0) {
        return result;
    }
    StopPorts();
    if (result == kZqDeviceFirmwareRefused && bootedFirmware_.load() == kFirmwareMain) {
        SetDeviceState(kDeviceStateIncompatible, kReasonIncompatible);
    }
    return result;
}

int32_t ZqQorFamilyDevice::Close() {
    // Like Open, a Close never waits out a polling cycle's dialogue.
    portsWaiters_.fetch_add(1);
    NotifyYield();
    YieldPollCycle();
    PortsGuard guard(*this);
    portsWaiters_.fetch_sub(1);
    if (portsOpen_.load()) {
        StopPorts();
    }
    return kZqDeviceOK;
}

void ZqQorFamilyDevice::ReleaseClientPort(std::atomic<ZqMultiplexedClientMsgPort*>& slot,
                                    uint32_t channel) {
    ZqMultiplexedClientMsgPort* port = nullptr;
    {
        std::lock_guard<std::mutex> hand(clientPortLock_);
        port = slot.exchange(nullptr);
    }
    if (port == nullptr) {
        return;
    }
    // Whoever still reads the port is told that it closes before it goes.
    port->NotifyObservers(ZqString(kZqPortWillClose), ZqVariant());
    port->RemoveObserver(this);
    // Closed, so that a reader still inside Read leaves it, and detached before the multiplexor
    // goes, so that a holder's later writes fail instead of reaching it.
    port->Close();
    port->Detach();
    if (multiplexor_ != nullptr) {
        multiplexor_->UnregisterClient(channel);
    }
    // Deleted here unless a service or a caller still holds it: its watchers then hear
    // "Released" now, as they would hear "WillDestroy" from its deletion, and the last holder
    // deletes it.
    port->NotifyObservers(ZqString(kZqPortReleased), ZqVariant());
    port->Release();
}

int32_t ZqQorFamilyDevice::ClosePorts() {
    {
        PortsGuard guard(*this);
        ReleaseClientPort(debugPort_, kDebugChannel);
        ReleaseClientPort(librarianPort_, kLibrarianChannel);
        ReleaseClientPort(editorPort_, kEditorChannel);
        // The multiplexor's receive thread is joined before the port it reads goes away.
        delete multiplexor_;
        multiplexor_ = nullptr;
        std::shared_ptr<ZqSystemMidiMsgPort> released;
        {
            std::lock_guard<std::mutex> ref(portRefLock_);
            released.swap(sysExRef_);
        }
        sysExPort_.store(nullptr);
        if (released) {
            // A dialogue still sending on the port holds it; the last holder deletes it.
            released->RemoveObserver(this);
            released.reset();
        }
        ZqDevice::ClosePorts();
    }
    return kZqDeviceOK;
}

IDevicePort* ZqQorFamilyDevice::GetMsgPort(uint32_t mode) {
    switch (mode) {
        case kUpdateMode:
        case kDeviceInfoMode:
            return sysExPort_.load();
        case kEditorMode:
            return editorPort_.load();
        case kLibrarianMode:
            return librarianPort_.load();
        case kDebugMode:
            return debugPort_.load();
        default:
            return nullptr;
    }
}

IDevicePort* ZqQorFamilyDevice::AcquireMsgPort(uint32_t mode) {
    if (mode != kEditorMode && mode != kLibrarianMode && mode != kDebugMode) {
        return ZqMidiDevice::AcquireMsgPort(mode);
    }
    std::lock_guard<std::mutex> hand(clientPortLock_);
    IDevicePort* port = GetMsgPort(mode);
    if (port != nullptr) {
        port->Retain();
    }
    return port;
}

DeviceTransportDescriptor* ZqQorFamilyDevice::GetTransport() {
    return &transport_;
}

int32_t ZqQorFamilyDevice::Start() {
    if (!profile_.polls) {
        return ZqMidiDevice::Start();
    }
    if (pollRunning_.load()) {
        return kZqDeviceOK;
    }
    pollRunning_.store(true);
    pollEnabled_.store(true);
    uint32_t id = 0;
    if (!ZqThreadPool::instance()->startThread(&ZqQorFamilyDevice::PollThreadEntry, this, &id)) {
        pollRunning_.store(false);
        return -1;
    }
    pollThreadId_ = id;
    return kZqDeviceOK;
}

void ZqQorFamilyDevice::Stop() {
    if (pollRunning_.exchange(false)) {
        NotifyYield();
        // A dialogue send of a polling cycle that waits for its completion gives up now.
        YieldPollCycle();
        ZqThreadPool* pool = ZqThreadPool::instance();
        const uint32_t id = pollThreadId_.exchange(0);
        pool->requestStop(id);
        // A stop asked for on the polling thread itself (by a delegate it notified) cannot wait
        // for that thread; the loop ends on its own when the call returns.
        if (!OnPollThread()) {
            pool->waitForThread(id, kZqWaitForever);
        }
    }
    // An update in progress is cancelled, and its engine's threads end before the ports close.
    EndEngine();
    Close();
}

int32_t ZqQorFamilyDevice::PollThreadEntry(void* device) {
    if (device == nullptr) {
        return -1;
    }
    return static_cast<ZqQorFamilyDevice*>(device)->PollLoop();
}

bool ZqQorFamilyDevice::OnPollThread() const {
    return tlPollingDevice == this;
}

bool ZqQorFamilyDevice::MustYield() const {
    // Inside a cycle the polling thread also gives way to an Open or Close that waits for the
    // ports.
    if (OnUpdateThread()) {
        return updateAbort_.load();
    }
    return OnPollThread() &&
           (!pollRunning_.load() || (inPollCycle_.load() && portsWaiters_.load() > 0));
}

void ZqQorFamilyDevice::YieldPollCycle() {
    if (portsOwner_.load() == std::this_thread::get_id()) {
        return;  // the polling cycle itself, or a caller that already holds the ports
    }
    std::shared_ptr<ZqSystemMidiMsgPort> port;
    {
        // Taken under the reference lock that SendRequest checks MustYield under: either the
        // cycle's next send sees the waiter and is not made, or the port it sends on is the
        // one closed here, which ends that send at once.
        std::lock_guard<std::mutex> ref(portRefLock_);
        if (!inPollCycle_.load()) {
            return;
        }
        port = sysExRef_;
    }
    if (port) {
        port->Close();
    }
}

bool ZqQorFamilyDevice::WaitOrStop(uint32_t ms) {
    // Everything that makes a thread give way (Stop, an Open or Close waiting for the ports, the
    // device's destruction) notifies the condition, so the wait needs no polling.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::nanoseconds(ZqScaledNanoseconds(ms));
    std::unique_lock<std::mutex> lock(yieldLock_);
    while (!MustYield()) {
        if (yieldChanged_.wait_until(lock, deadline) == std::cv_status::timeout) {
            return !MustYield();
        }
    }
    return false;
}

void ZqQorFamilyDevice::NotifyYield() {
    { std::lock_guard<std::mutex> lock(yieldLock_); }
    yieldChanged_.notify_all();
}

bool ZqQorFamilyDevice::WaitForReply(uint32_t ms) {
    std::shared_ptr<ZqSystemMidiMsgPort> port = SysExRef();
    if (!port) {
        return WaitOrStop(ms);
    }
    // A thread that must give way closes the port first (YieldPollCycle), which wakes the wait.
    const uint32_t limit = ZqReplyWaitMs(ms);
    for (uint32_t waited = 0; waited < limit; waited += kWaitSliceMs) {
        if (MustYield()) {
            return false;
        }
        const uint32_t slice = limit - waited < kWaitSliceMs ? limit - waited : kWaitSliceMs;
        if (port->WaitForSysEx(slice)) {
            break;
        }
    }
    return !MustYield();
}

bool ZqQorFamilyDevice::TakeAccess(uint32_t attempts) {
    // A poll cycle under way gives way, as it does to an Open or Close: its dialogue with a
    // vezurozer that answers slowly can last longer than the attempts, and an identification or
    // an update would otherwise fail for a round of polling.
    const bool cutsPollingShort = !OnPollThread();
    if (cutsPollingShort) {
        portsWaiters_.fetch_add(1);
        NotifyYield();
        YieldPollCycle();
    }
    bool taken = false;
    for (uint32_t attempt = 0; attempt < attempts && !taken; ++attempt) {
        if (attempt > 0 && !WaitOrStop(kSemaphoreRetryMs)) {
            break;
        }
        taken = access_.wait(0);
    }
    if (cutsPollingShort) {
        portsWaiters_.fetch_sub(1);
    }
    return taken;
}

void ZqQorFamilyDevice::ReleaseAccess() {
    access_.signal();
}

int32_t ZqQorFamilyDevice::PollLoop() {
    tlPollingDevice = this;
    int32_t result = kZqDeviceOK;
    while (pollRunning_.load()) {
        if (!WaitOrStop(kPollIntervalMs)) {
            break;
        }
        if (!pollEnabled_.load() || GetState() == kDeviceStateUpdateRequired) {
            continue;
        }
        if (!access_.wait(0)) {
            continue;
        }
        result = PollCycle(result);
        ReleaseAccess();
    }
    tlPollingDevice = nullptr;
    return result;
}

int32_t ZqQorFamilyDevice::PollCycle(int32_t lastResult) {
    // The whole cycle holds the ports mutex, so that the engine's Open never meets a port set
    // that is being replaced; the states it reports are posted when it ends.
    PortsGuard guard(*this);
    if (bootedFirmware_.load() != kFirmwareMain || sysExPort_.load() == nullptr ||
        portsOpen_.load()) {
        return lastResult;
    }
    inPollCycle_.store(true);
    // A waiter that came before the cycle marked itself saw no cycle to cut short.
    const int32_t result = MustYield() ? lastResult : PollPorts(lastResult);
    inPollCycle_.store(false);
    return result;
}

int32_t ZqQorFamilyDevice::PollPorts(int32_t lastResult) {
    ClosePorts();
    // The cycle runs the ports for its own dialogue without marking the device opened: the
    // engine's OpenDevice meanwhile waits for the cycle instead of being refused as "already
    // open".
    if (OpenPorts(kDeviceInfoMode, profile_.pollBindAttempts) == kZqDeviceOK &&
        StartPortsOrReportRefusal() >= 0) {
        if (PollTransmitter() && owner_ != nullptr) {
            // The transmitter came or went: the device list is announced as changed.
            ZqVariant none;
            owner_->PostNotification(nullptr, ZqString(kDeviceDisconnect), &none);
        }
        StopPorts();
    }
    ClosePorts();
    int32_t result = lastResult;
    for (uint32_t opening = 0; opening < profile_.pollEditorOpenings && pollRunning_.load();
         ++opening) {
        if (opening > 0 && !WaitOrStop(kBindRetryMs)) {
            break;
        }
        result = OpenPorts(kEditorMode, profile_.pollBindAttempts);
        if (result >= 0) {
            break;
        }
    }
    return result;
}

bool ZqQorFamilyDevice::PollTransmitter() {
    return false;
}

void ZqQorFamilyDevice::OnReidentified() {}

void ZqQorFamilyDevice::OnUpdateCompleted() {}

int32_t ZqQorFamilyDevice::Reactivate(const DeviceTransportDescriptor*, uint32_t reidentify) {
    // An update preparation waiting for this re-identification goes on only once the
    // reactivation has finished with the ports.
    {
        std::lock_guard<std::mutex> guard(reactivationLock_);
        ++reactivations_;
    }
    struct Done {
        ZqQorFamilyDevice& device;
        ~Done() {
            std::lock_guard<std::mutex> guard(device.reactivationLock_);
            --device.reactivations_;
            device.reactivationDone_.notify_all();
        }
    } done{*this};
    ZqSleep(kReactivateDelayMs);
    if (reidentify == 0) {
        return kZqDeviceOK;
    }
    const int32_t identified = IdentifyModel();
    if (identified < 0) {
        return identified;
    }
    OnReidentified();
    InitLinkParameters();
    const int32_t result = Connect(&transport_);
    if (result != kZqDeviceOK) {
        Disconnect();
    }
    return result;
}

bool ZqQorFamilyDevice::HasLostItsEndpoints() {
    // The identified attachment counts, not only the ports bound now: a polling cycle may have
    // bound them again, by name, to the vezurozer plugged in again before the rescan looked.
    if (ZqSystemMidiMsgPort::IsEndpointGone(identifiedSource_.load()) ||
        ZqSystemMidiMsgPort::IsEndpointGone(identifiedDestination_.load())) {
        return true;
    }
    const std::shared_ptr<ZqSystemMidiMsgPort> port = SysExRef();
    return port && port->AreEndpointsGone();
}

void ZqQorFamilyDevice::SetDeviceState(uint32_t state, uint32_t) {
    if (portsOwner_.load() == std::this_thread::get_id()) {
        // The ports mutex is held by this thread: the post waits until it is let go.
        deferredStates_.push_back(state);
        return;
    }
    ChangeState(state);
}

void ZqQorFamilyDevice::OnPortNotification(IDevicePort* port, const ZqString& name, const ZqVariant&) {
    if (name == kZqPortHandshakeFailed || name == kZqPortConnectionFailed) {
        SetDeviceState(kDeviceStateConnectionFailed, kReasonConnectionFailed);
    } else if (name == kZqPortHandshakeSucceeded && port != nullptr &&
               port == static_cast<IDevicePort*>(librarianPort_.load())) {
        SetDeviceState(kDeviceStateConnected, kReasonHandshakeSucceeded);
    }
}

ZqString ZqQorFamilyDevice::GetFirmwareVersionText() {
    stateLock_.lock();
    ZqString text(firmwareVersionText_);
    stateLock_.unlock();
    return text;
}

void ZqQorFamilyDevice::GetDeviceInfo(ZqVariant& out) {
    std::lock_guard<ZqMutex> guard(infoLock_);
    ZqDevice::GetDeviceInfo(out);
}

void ZqQorFamilyDevice::InitLinkParameters() {}

int32_t ZqQorFamilyDevice::ReservedOperation() {
    return kZqDeviceNotSupported;
}

bool ZqQorFamilyDevice::HasWirelessReceiver() {
    return false;
}

int32_t ZqQorFamilyDevice::IdentifyModel() {
    {
        std::lock_guard<ZqMutex> guard(infoLock_);
        provider_.assign(profile_.provider);
    }
    if (const int32_t provisional = ApplyProvisionalIdentity(); provisional != kZqDeviceOK) {
        identified_.set();
        return provisional;
    }

    if (!TakeAccess(kSemaphoreAttempts)) {
        identified_.set();
        return kZqDeviceInterlockHeld;
    }
    int32_t result = OpenPorts(kDeviceInfoMode);
    if (result == kZqDeviceOK) {
        if (const std::shared_ptr<ZqSystemMidiMsgPort> port = SysExRef()) {
            identifiedSource_.store(port->GetBoundSource());
            identifiedDestination_.store(port->GetBoundDestination());
        }
        result = Open();
        if (result == kZqDeviceOK) {
            // Asked again while no identity reply comes, as often as the family wants.
            result = RefreshFirmwareVersion();
            for (uint32_t attempt = 1; result == kZqDeviceNoIdentityReply &&
                                       attempt < profile_.identityAttempts && !MustYield();
                 ++attempt) {
                result = RefreshFirmwareVersion();
            }
            Close();
        }
    }
    Disconnect();
    ReleaseAccess();
    identified_.set();
    return result;
}

std::shared_ptr<ZqSystemMidiMsgPort> ZqQorFamilyDevice::SysExRef() {
    std::lock_guard<std::mutex> ref(portRefLock_);
    return sysExRef_;
}

int32_t ZqQorFamilyDevice::SendRequest(const uint8_t* bytes, uint32_t length) {
    // The send runs without the ports mutex: a send that waits for its completion (5 s) and
    // retries a busy output (6.25 s) must never hold up Open, Close or Stop. The reference
    // keeps the port alive if they release it meanwhile.
    std::shared_ptr<ZqSystemMidiMsgPort> sysEx;
    {
        std::lock_guard<std::mutex> ref(portRefLock_);
        if (MustYield()) {
            return kZqDeviceNoSysExPort;
        }
        sysEx = sysExRef_;
    }
    return sysEx ? sysEx->SendSysEx(bytes, length) : kZqDeviceNoSysExPort;
}

int32_t ZqQorFamilyDevice::ReadSysExMessage(uint8_t* buffer, uint32_t size) {
    std::shared_ptr<ZqSystemMidiMsgPort> sysEx = SysExRef();
    return sysEx ? sysEx->ReadSysEx(buffer, size) : 0;
}

uint32_t ZqQorFamilyDevice::ReadReply(uint8_t* buffer, uint32_t size) {
    std::memset(buffer, 0, size);
    const int32_t length = ReadSysExMessage(buffer, size);
    if (length <= 0) {
        return 0;
    }
    // A message longer than the buffer was cut to it: only what was copied may be read.
    return static_cast<uint32_t>(length) < size ? static_cast<uint32_t>(length) : size;
}

int32_t ZqQorFamilyDevice::QueryIdentity() {
    const auto request = ZqQorSysEx::IdentityRequest();
    SendRequest(request.data(), static_cast<uint32_t>(request.size()));

    bool universal = false;
    for (uint32_t read = 0; read < profile_.universalReplyReads && !universal; ++read) {
        if (!WaitForReply(kUniversalReadDelayMs)) {
            return kZqDeviceNoIdentityReply;
        }
        uint8_t buffer[kUniversalBufferSize];
        // The reply must be exactly 17 bytes long as the port reports it, not as it was cut.
        std::memset(buffer, 0, sizeof buffer);
        const int32_t length = ReadSysExMessage(buffer, sizeof buffer);
        universal = length > 0 && static_cast<uint32_t>(length) <= sizeof buffer &&
                    ZqQorSysEx::IsUniversalIdentityReply(buffer, static_cast<uint32_t>(length));
    }
    if (!universal) {
        return kZqDeviceNoIdentityReply;
    }

    ZqQorSysEx::Identity identity;
    bool found = false;
    const uint8_t family = ZqQorSysEx::FamilyByte(midiDeviceId_);
    for (uint32_t read = 0; read < kDialogueReads && !found; ++read) {
        if (!WaitForReply(kMakerReadDelayMs)) {
            return kZqDeviceNoIdentityReply;
        }
        uint8_t buffer[kMakerBufferSize];
        const uint32_t length = ReadReply(buffer, sizeof buffer);
        found = ZqQorSysEx::ParseIdentityMessage(buffer, length, family, identity,
                                                 profile_.versionTextDistance);
    }
    if (!found) {
        return kZqDeviceNoIdentityReply;
    }

    ApplyModel(identity.model);
    if (identity.firmware == ZqQorSysEx::Firmware::kMain) {
        bootedFirmware_.store(kFirmwareMain);
        std::lock_guard<ZqMutex> guard(infoLock_);
        stateLock_.lock();
        firmwareVersionText_ = identity.versionText;
        stateLock_.unlock();
        firmwareVersion_ = identity.version;
    } else if (identity.firmware == ZqQorSysEx::Firmware::kUpdater) {
        bootedFirmware_.store(kFirmwareUpdater);
    }
    return kZqDeviceOK;
}

int32_t ZqQorFamilyDevice::QueryVersions() {
    if (!VersionQueryAllowed()) {
        return kZqDeviceNotSupported;
    }
    const uint8_t model = ZqQorSysEx::ModelByte(midiDeviceId_);
    const auto query = ZqQorSysEx::VersionQuery(model);
    const int32_t result = SendRequest(query.data(), static_cast<uint32_t>(query.size()));

    const uint8_t family = ZqQorSysEx::FamilyByte(midiDeviceId_);
    for (uint32_t read = 0; read < kDialogueReads; ++read) {
        if (!WaitForReply(kVersionReadDelayMs)) {
            break;
        }
        uint8_t buffer[kVersionBufferSize];
        const uint32_t length = ReadReply(buffer, sizeof buffer);
        ZqQorSysEx::Versions versions;
        if (!ZqQorSysEx::ParseVersionReply(buffer, length, family, model, versions)) {
            continue;
        }
        const uint32_t transmitterId = ZqQorSysEx::TransmitterMidiId(versions.transmitter.userCode);
        std::lock_guard<ZqMutex> guard(infoLock_);
        receiverRecord_ = versions.receiver;
        receiverUniqueId_ = versions.receiverUniqueId;
        transmitterRecord_ = versions.transmitter;
        transmitterUniqueId_ = versions.transmitterUniqueId;
        transmitterMidiId_.store(transmitterId);
        transmitterPresent_.store(versions.transmitterPresent &&
                                  transmitterId != ZqQorSysEx::kTransmitterUnknown);
        versionReplies_.fetch_add(1);
        break;
    }
    return result;
}

int32_t ZqQorFamilyDevice::QueryComponentVersions() {
    int32_t result = kZqDeviceOK;
    const uint8_t model = ZqQorSysEx::ModelByte(midiDeviceId_);
    const uint8_t family = ZqQorSysEx::FamilyByte(midiDeviceId_);
    for (uint8_t n = 0; n < ZqQorSysEx::kComponentCount; ++n) {
        const auto query = ZqQorSysEx::ComponentQuery(model, n);
        result = SendRequest(query.data(), static_cast<uint32_t>(query.size()));
        for (uint32_t read = 0; read < kDialogueReads; ++read) {
            if (!WaitForReply(kComponentReadDelayMs)) {
                return result;
            }
            uint8_t buffer[kComponentBufferSize];
            std::memset(buffer, 0, sizeof buffer);
            const uint32_t length = ReadReply(buffer, kComponentReadSize);
            ZqQorSysEx::Component reply;
            if (!ZqQorSysEx::ParseComponentReply(buffer, length, family, model, n, reply)) {
                continue;
            }
            std::lock_guard<ZqMutex> guard(infoLock_);
            ZqQorComponentEntry& entry = components_[n];
            if (reply.wordA != 0) {
                entry.present = 1;
                entry.wordA = reply.wordA;
                entry.wordB = reply.wordB;
                entry.version = reply.version;
                entry.versionText = ZqFirmwareVersionToString(reply.version);
            } else {
                entry = ZqQorComponentEntry();
                entry.versionText.assign(kUnknownText);
            }
            break;
        }
    }
    return result;
}

bool ZqQorFamilyDevice::VersionQueryAllowed() {
    return firmwareVersion_ >= profile_.versionQueryMinimum;
}

int32_t ZqQorFamilyDevice::RefreshFirmwareVersion() {
    const int32_t result = QueryIdentity();
    if (result < 0 || bootedFirmware_.load() == kFirmwareMain) {
        return result;
    }
    QueryComponentVersions();
    uint32_t version = 0;
    {
        std::lock_guard<ZqMutex> guard(infoLock_);
        version = components_[kMainFirmwareComponent].version;
    }
    const ZqString text = ZqFirmwareVersionToString(version);
    std::lock_guard<ZqMutex> guard(infoLock_);
    firmwareVersion_ = version;
    stateLock_.lock();
    firmwareVersionText_ = text;
    stateLock_.unlock();
    return result;
}

ZqQorTraceRecord ZqQorFamilyDevice::GetReceiverRecord() {
    std::lock_guard<ZqMutex> guard(infoLock_);
    return receiverRecord_;
}

ZqQorTraceRecord ZqQorFamilyDevice::GetTransmitterRecord() {
    std::lock_guard<ZqMutex> guard(infoLock_);
    return transmitterRecord_;
}

uint64_t ZqQorFamilyDevice::GetReceiverUniqueId() {
    std::lock_guard<ZqMutex> guard(infoLock_);
    return receiverUniqueId_;
}

uint64_t ZqQorFamilyDevice::GetTransmitterUniqueId() {
    std::lock_guard<ZqMutex> guard(infoLock_);
    return transmitterUniqueId_;
}

ZqQorComponentEntry ZqQorFamilyDevice::GetComponent(uint32_t index) {
    std::lock_guard<ZqMutex> guard(infoLock_);
    if (index >= ZqQorSysEx::kComponentCount) {
        return ZqQorComponentEntry();
    }
    return components_[index];
}

// ---- Firmware update ----

namespace {

// Results of the update.
constexpr int32_t kUpdateNoPort = -1;
constexpr int32_t kUpdateNoImage = -2;
constexpr int32_t kUpdatePortsFailed = -3;
// What the SysEx port's Open answers for firmware that it refuses or that must be updated.
constexpr int32_t kPortFirmwareRefused = -2008;
constexpr int32_t kPortUpdateRequired = -2006;
// Reasons given with the update's state changes.
constexpr uint32_t kReasonUpdateReady = 7;
constexpr uint32_t kReasonUpdateRequired = 8;
constexpr uint32_t kReasonIncompatibleForUpdate = 9;

constexpr uint32_t kVezurozerImageMask = 0xFFFFFF00;
constexpr uint32_t kTransmitterImageMask = 0xFFFFFFFF;

constexpr char kPortWillBeginUpdate[] = "WillBeginUpdate";
constexpr char kTransmitterSection[] = "wgit=";
constexpr uint32_t kTemporaryFolderMode = 0700;
constexpr uint32_t kTemporaryFileMode = 0600;
constexpr int kUniqueNameAttempts = 16;

// The device whose update thread the calling thread is, and the device whose engine report
// the calling thread is inside; null on every other thread.
thread_local const ZqQorFamilyDevice* tlUpdatingDevice = nullptr;
thread_local const ZqQorFamilyDevice* tlReportingDevice = nullptr;

// Marks the calling thread as inside an engine report of the device for its lifetime.
class ReportScope {
public:
    explicit ReportScope(const ZqQorFamilyDevice* device) : previous_(tlReportingDevice) {
        tlReportingDevice = device;
    }
    ~ReportScope() { tlReportingDevice = previous_; }
    ReportScope(const ReportScope&) = delete;
    ReportScope& operator=(const ReportScope&) = delete;

private:
    const ZqQorFamilyDevice* previous_;
};

// Creates a new, empty file of a unique name in the folder, exclusively and without following
// a link planted at the name; 0 with its path, or a negative file code.
int32_t createUniqueFile(const ZqString& folder, const char* prefix, ZqString& path) {
    for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
        const int32_t named = ZqFileSystem::makeUniqueTempName(folder, ZqString(prefix), path);
        if (named < 0) {
            return named;
        }
        const int descriptor = ::open(path.text(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                      kTemporaryFileMode);
        if (descriptor >= 0) {
            ::close(descriptor);
            return kZqFileNoError;
        }
        if (errno != EEXIST) {
            return ZqFileSystem::errnoToFileError(errno);
        }
    }
    return kZqFileAlreadyExists;
}

}  // namespace

bool ZqQorFamilyDevice::OnUpdateThread() const {
    return tlUpdatingDevice == this;
}

int32_t ZqQorFamilyDevice::BeginUpdate(const ZqBuffer& image, uint32_t target) {
    // One update at a time: a second one while the first is still being prepared would share
    // its engine and ports.
    bool idle = false;
    if (!updateThreadRunning_.compare_exchange_strong(idle, true)) {
        return -1;
    }
    ZqThreadPool* pool = ZqThreadPool::instance();
    if (const uint32_t finished = updateThreadId_.exchange(0); finished != 0) {
        pool->waitForThread(finished, kZqWaitForever);
    }
    {
        auto copy = std::make_shared<const ZqBuffer>(image);
        std::lock_guard<std::mutex> guard(updateLock_);
        updateImage_ = std::move(copy);
    }
    updateTarget_.store(target);
    uint32_t id = 0;
    if (!pool->startThread(&ZqQorFamilyDevice::RunUpdateThread, this, &id)) {
        updateThreadRunning_.store(false);
        return -1;
    }
    updateThreadId_.store(id);
    return 1;
}

int32_t ZqQorFamilyDevice::RunUpdateThread(void* device) {
    if (device == nullptr) {
        return -1;
    }
    auto* self = static_cast<ZqQorFamilyDevice*>(device);
    tlUpdatingDevice = self;
    const int32_t result = self->RunUpdate();
    tlUpdatingDevice = nullptr;
    return result;
}

int32_t ZqQorFamilyDevice::RunUpdate() {
    const int32_t result = RunUpdateSteps();
    updateThreadRunning_.store(false);
    return result;
}

int32_t ZqQorFamilyDevice::RunUpdateSteps() {
    std::shared_ptr<const ZqBuffer> image;
    {
        std::lock_guard<std::mutex> guard(updateLock_);
        image = updateImage_;
    }
    int32_t result = image ? WillBeginUpdate() : kUpdateNoImage;
    if (result >= 0) {
        const uint32_t target = updateTarget_.load();
        BeginComponentUpdate(target);
        // A family without a transmitter sends its own image whatever the target.
        const bool own = target == kUpdateTargetVezurozer || profile_.transmitterImageName == nullptr;
        ZqSystemMidiMsgPort* port = sysExPort_.load();
        std::unique_ptr<ZqMidiFileDumpUpdateEngine> engine;
        if (port == nullptr) {
            result = kUpdateNoPort;
        } else if (own) {
            engine = std::make_unique<ZqMidiFileDumpUpdateEngine>(
                midiDeviceId_, kVezurozerImageMask, kUpdatePacketSize,
                profile_.vezurozerImageName);
        } else {
            uint32_t transmitter = 0;
            result = TransmitterImageId(transmitter);
            if (result >= 0) {
                engine = std::make_unique<ZqMidiFileDumpUpdateEngine>(
                    transmitter, kTransmitterImageMask, kUpdatePacketSize,
                    profile_.transmitterImageName);
            }
        }
        if (engine) {
            engine->AllocateBuffers();
            engine->SetListener(this);
            if (!own) {
                // The transmitter's messages go to the vezurozer that carries it.
                engine->SetSysExDeviceId(midiDeviceId_);
            }
            int32_t started = 0;
            std::shared_ptr<ZqSystemMidiMsgPort> held = SysExRef();
            {
                std::lock_guard<std::mutex> guard(engineLock_);
                engine_ = std::move(engine);
                engineImage_ = image;
                enginePort_ = std::move(held);
                const uint64_t length = image->length();
                started = length > UINT32_MAX
                              ? -4
                              : engine_->Start(port, length > 0 ? image->data() : nullptr,
                                               static_cast<uint32_t>(length));
            }
            // An engine that did not start reports nothing: the update fails as if it had.
            if (started < 0) {
                HandleUpdateStatus(kUpdateFailed);
            }
            return 1;
        }
    }
    HandleUpdateStatus(kUpdateFailed);
    return result;
}

int32_t ZqQorFamilyDevice::SendRebootCommand(uint8_t argument) {
    const auto command = ZqQorSysEx::RebootCommand(ZqQorSysEx::ModelByte(midiDeviceId_), argument,
                                                   profile_.rebootFamily);
    return SendRequest(command.data(), static_cast<uint32_t>(command.size()));
}

int32_t ZqQorFamilyDevice::RebootIntoUpdater() {
    // The command goes out under the access semaphore, so that no poll cycle rebuilds the port
    // meanwhile; it is given back before the wait, which the re-identification needs it for.
    if (!TakeAccess(kSemaphoreAttempts)) {
        return kZqDeviceInterlockHeld;
    }
    std::shared_ptr<ZqSystemMidiMsgPort> sysEx = SysExRef();
    if (!sysEx) {
        ReleaseAccess();
        return kZqDeviceNoSysExPort;
    }
    bootedFirmware_.store(kFirmwareUnidentified);
    identified_.reset();
    {
        PortsGuard guard(*this);
        sysEx->Open();
    }
    int32_t sent = SendRebootCommand(0);
    // The vezurozer restarts as soon as it has the command, and may be gone before the send of
    // it completes (or before the sender looks): the send then fails with the endpoints gone.
    // The command arrived; the wait for the restarted vezurozer decides.
    if (sent < 0 && sysEx->AreEndpointsGone()) {
        sent = 0;
    }
    {
        PortsGuard guard(*this);
        sysEx->Close();
    }
    ReleaseAccess();
    return sent;
}

void ZqQorFamilyDevice::WaitForReactivation() {
    std::unique_lock<std::mutex> lock(reactivationLock_);
    reactivationDone_.wait(lock, [this] { return reactivations_ == 0 || updateAbort_.load(); });
}

int32_t ZqQorFamilyDevice::WillBeginUpdate() {
    // The engine of an earlier update goes first.
    EndEngine();

    // An earlier update that failed left the vezurozer attached (in its updater) and the device
    // without ports and unidentified: nothing re-identifies it until it leaves and comes back.
    // It is identified and connected again here, as a reactivation does, so that the update can
    // be asked for again; without that the reboot command has no port to go out on.
    if (bootedFirmware_.load() == kFirmwareUnidentified && !SysExRef()) {
        const int32_t identified = IdentifyModel();
        if (identified < 0) {
            return identified;
        }
        const int32_t connected = Connect(&transport_);
        if (connected != kZqDeviceOK) {
            Disconnect();
            return connected;
        }
    }

    if (bootedFirmware_.load() != kFirmwareUpdater) {
        const int32_t sent = RebootIntoUpdater();
        if (sent < 0) {
            return sent;
        }
        if (sent == 0) {
            // The vezurozer leaves and comes back in its updater; the device center parks the
            // device and takes it back, and the identification that it runs sets the event.
            if (!identified_.wait(kRebootWaitMs) || updateAbort_.load()) {
                return kZqDeviceNotReidentified;
            }
            if (!WaitOrStop(kRebootSettleMs)) {
                return kZqDeviceNotReidentified;
            }
            WaitForReactivation();
            if (updateAbort_.load()) {
                return kZqDeviceNotReidentified;
            }
        }
        if (bootedFirmware_.load() != kFirmwareUpdater) {
            return kZqDeviceUpdaterNotBack;
        }
    }

    if (!TakeAccess(kSemaphoreAttempts)) {
        return kZqDeviceInterlockHeld;
    }
    semaphoreHeldForUpdate_.store(true);
    Disconnect();
    if (OpenPorts(kUpdateMode) < 0) {
        return kUpdatePortsFailed;
    }
    ZqSystemMidiMsgPort* sysEx = nullptr;
    int32_t opened = kZqDeviceNoSysExPort;
    {
        PortsGuard guard(*this);
        sysEx = sysExPort_.load();
        if (sysEx != nullptr) {
            opened = sysEx->Open();
        }
    }
    if (opened == kPortFirmwareRefused) {
        SetDeviceState(kDeviceStateIncompatible, kReasonIncompatibleForUpdate);
        return kZqDeviceFirmwareRefused;
    }
    if (opened == kPortUpdateRequired) {
        SetDeviceState(kDeviceStateUpdateRequired, kReasonUpdateRequired);
        return kZqDeviceUpdateRequired;
    }
    if (opened != kZqDeviceOK) {
        return opened;
    }
    SetDeviceState(kDeviceStateUpdateReady, kReasonUpdateReady);
    sysEx->NotifyObservers(ZqString(kPortWillBeginUpdate), ZqVariant());
    sysEx->ConfigureOutPort(0);
    return kZqDeviceOK;
}

void ZqQorFamilyDevice::EndEngine() {
    // The engine's last report runs OnUpdateEngineFinished, which needs the ports mutex: on the
    // engine's own thread, or while this thread holds that mutex, the engine is only cancelled.
    const bool mayWait = tlReportingDevice != this &&
                         portsOwner_.load() != std::this_thread::get_id();
    std::unique_ptr<ZqMidiFileDumpUpdateEngine> engine;
    std::shared_ptr<const ZqBuffer> image;
    std::shared_ptr<ZqSystemMidiMsgPort> port;
    {
        std::lock_guard<std::mutex> guard(engineLock_);
        if (!engine_) {
            return;
        }
        if (!mayWait) {
            engine_->Cancel();
            return;
        }
        engine = std::move(engine_);
        image = std::move(engineImage_);
        port = std::move(enginePort_);
    }
    engine->Cancel();
    engine.reset();  // waits for both of its threads
}

int32_t ZqQorFamilyDevice::OnUpdateEngineFinished() {
    const int32_t result = Disconnect();
    bootedFirmware_.store(kFirmwareUnidentified);
    SetUpdating(false);
    if (semaphoreHeldForUpdate_.exchange(false)) {
        ReleaseAccess();
    }
    return result;
}

void ZqQorFamilyDevice::OnUpdateStatus(uint32_t status, uint32_t) {
    ReportScope scope(this);
    HandleUpdateStatus(status);
}

void ZqQorFamilyDevice::HandleUpdateStatus(uint32_t status) {
    const ZqUpdateStatusNotification notification = ZqNotificationForUpdateStatus(status);
    if (notification.name == nullptr) {
        return;
    }
    if (status == kUpdateComplete) {
        OnUpdateCompleted();
        ZqString text(profile_.waitingForResetText);
        std::lock_guard<ZqMutex> guard(infoLock_);
        stateLock_.lock();
        firmwareVersionText_ = std::move(text);
        stateLock_.unlock();
    }
    if (notification.ends) {
        OnUpdateEngineFinished();
    }
    ZqVariant none;
    Post(notification.name, &none);
}

void ZqQorFamilyDevice::OnUpdateProgress(float progress) {
    ReportScope scope(this);
    ZqVariant value(progress);
    Post(kDeviceUpdateStatus, &value);
}

ZqString ZqQorFamilyDevice::UpdateTemporaryFolder(const ZqQorFamilyProfile& profile) {
    ZqString folder;
    if (ZqFileSystem::getSpecialFolder(kZqSpecialFolderApplicationSupport, kZqDomainUser, folder) <
        0) {
        return ZqString();
    }
    folder.append("/");
    folder.append(profile.makerFolder);
    folder.append("/");
    folder.append(profile.applicationFolder);
    return folder;
}

int32_t ZqQorFamilyDevice::PackImageFile(const ZqString& argument, const ZqString& outputPath) {
    return PackUimgImageFile(argument, outputPath);
}

int32_t ZqQorFamilyDevice::GetUpdateImage(const DataInfo*, uint8_t*& image, uint32_t& size) {
    ReportScope scope(this);
    if (updateTarget_.load() != kUpdateTargetTransmitter || profile_.transmitterImageName == nullptr) {
        return kZqDeviceOK;
    }
    ZqBuffer raw(kZqBufferGrowDoubling, kZqBufferDefaultBlockSize);
    if (size > 0 && (image == nullptr || !raw.append(image, size))) {
        return kZqFileTooLarge;
    }
    const ZqString folder = UpdateTemporaryFolder(profile_);
    if (folder.length() == 0) {
        return kZqFileNoSuchSpecialFolder;
    }
    int32_t result = ZqFileSystem::createFolder(folder, kTemporaryFolderMode);
    if (result < 0) {
        return result;
    }
    // Two names of this update's own, each reserved by creating its file exclusively: neither
    // another update nor a link planted in the folder can take the place of either.
    ZqString imagePath;
    ZqString outputPath;
    result = createUniqueFile(folder, "tmp.zqlogic.", imagePath);
    if (result >= 0) {
        result = createUniqueFile(folder, "tmp.bin.", outputPath);
    }
    if (result >= 0) {
        ZqFile file(imagePath);
        result = file.writeAll(raw, kTemporaryFileMode);
    }
    if (result >= 0) {
        ZqString argument(kTransmitterSection);
        argument.append(imagePath);
        result = PackImageFile(argument, outputPath);
    }
    if (result >= 0) {
        ZqBuffer packed(kZqBufferGrowDoubling, kZqBufferDefaultBlockSize);
        ZqFile file(outputPath);
        result = file.readAll(packed, UINT32_MAX);
        if (result >= 0 && packed.length() > UINT32_MAX) {
            result = kZqFileTooLarge;
        }
        if (result >= 0) {
            auto* bytes = new uint8_t[packed.length() > 0 ? packed.length() : 1];
            if (packed.length() > 0) {
                std::memcpy(bytes, packed.data(), packed.length());
            }
            delete[] image;
            image = bytes;
            size = static_cast<uint32_t>(packed.length());
        }
    }
    for (const ZqString* path : {&imagePath, &outputPath}) {
        if (path->length() > 0) {
            ZqFileSystem::deleteFile(*path);
        }
    }
    return result;
}
