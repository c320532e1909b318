#include "FirmwareServiceInterfaceBase.h"

#include "IDevicePort.h"
#include "ZqEngineResult.h"
#include "ZqMsgPortResult.h"
#include "ZqPortNotifications.h"
#include "ZqThreadPool.h"

#include <chrono>
#include <thread>

namespace {
// The interface whose "WillDestroy" handler runs on this thread, if any.
thread_local const FirmwareServiceInterfaceBase* handlingDestroyNotice = nullptr;
}  // namespace

namespace {

// open waits at most this long for the receive thread to run; it goes on as soon as it does.
constexpr uint32_t kReceiveStartMs = 1000;
// A join fails the pending transfers again at this interval, so that a command that the joined
// thread sent after the first release cannot hold it up.
constexpr uint32_t kJoinPollMs = 50;

}  // namespace

void FirmwareServiceInterfaceBase::Candidate::take(std::vector<uint8_t> bytes) {
    image = std::move(bytes);
    table.reset();
    if (image.empty()) {
        return;
    }
    auto made = std::make_unique<SymbolTable>();
    if (made->attach(image.data(), image.size(), false) == 0) {
        table = std::move(made);
    }
}

FirmwareServiceInterfaceBase::FirmwareServiceInterfaceBase(IDevicePort* port, uint32_t deviceId,
                                                           StatusCallback callback,
                                                           void* context)
    : port_(port), deviceId_(deviceId), serviceName_("Undefined"), callback_(callback),
      context_(context) {
    portOwned_.store(true);
    // Held until shutdown: a device that lets go of the port meanwhile leaves it closed, and
    // the interface's threads and channel never read a deleted one. A port that counts no holds
    // stays its owner's, who tells "WillDestroy" before it goes.
    if (port != nullptr && port->Retain()) {
        heldPort_.store(port);
    }
}

void FirmwareServiceInterfaceBase::observePort() {
    if (IDevicePort* port = port_.load()) {
        port->AddObserver(this);
    }
}

FirmwareServiceInterfaceBase::~FirmwareServiceInterfaceBase() { shutdown(); }

void FirmwareServiceInterfaceBase::shutdown() {
    close();
    stop();
    // Leaving the port's observers waits out a notification that is running on another thread,
    // so none reaches the interface once its destruction goes on.
    IDevicePort* const watched = port_.exchange(nullptr);
    if (watched != nullptr) {
        watched->RemoveObserver(this);
    }
    // A "WillDestroy" or "Released" that forgot the port first is still inside this interface on
    // the port's thread: the interface stays until it has left (unless that is this very thread).
    const int own = handlingDestroyNotice == this ? 1 : 0;
    while (destroyNoticesRunning_.load() > own) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The hold goes last; it may delete the port. A port forgotten on "Released" is still
    // watched: the interface leaves it only now, after that handler, so that the change never
    // holds up a notification the handler is waiting for. Destroyed from inside that handler,
    // the interface can neither leave the list (the notification runs on this thread) nor let
    // the port go (its deletion would tell this interface), so it keeps the hold: the closed
    // port stays. (A port forgotten on "WillDestroy" is held no more: that handler lets go of
    // the hold first.)
    if (IDevicePort* held = heldPort_.exchange(nullptr)) {
        if (held == watched) {
            held->Release();
        } else if (own == 0) {
            held->RemoveObserver(this);
            held->Release();
        }
    }
}

std::vector<uint8_t> FirmwareServiceInterfaceBase::chosenImage() {
    interfaceLock_.lock();
    std::vector<uint8_t> image = chosenImage_;
    interfaceLock_.unlock();
    return image;
}

bool FirmwareServiceInterfaceBase::onOwnThread() const {
    const uint32_t self = ZqThreadPool::instance()->currentThreadId();
    return self != 0 && (self == receiveThreadId_.load() || self == handshakeThreadId_.load());
}

void FirmwareServiceInterfaceBase::report(int32_t kind, int32_t code) {
    if (callback_ != nullptr) {
        callback_(context_, kind, code);
    }
}

int32_t FirmwareServiceInterfaceBase::open(const std::vector<uint8_t>& first,
                                           const std::vector<uint8_t>& second) {
    interfaceLock_.lock();
    IDevicePort* port = port_.load();
    if (open_.load() || port == nullptr || receiveThreadId_.load() != 0) {
        interfaceLock_.unlock();
        return kZqInterfaceFailed;
    }
    stopRequested_.store(false);
    int32_t result = port->Open();
    if (result >= 0) {
        result = createController();
    }
    if (result == 0) {
        uint32_t id = 0;
        receiveStarted_.reset();
        if (!ZqThreadPool::instance()->startThread(&receiveEntry, this, &id)) {
            result = kZqInterfaceFailed;
        } else {
            receiveThreadId_.store(id);
            receiveStarted_.wait(kReceiveStartMs);
        }
    }
    if (result == 0) {
        candidates_[0].take(first);
        candidates_[1].take(second);
        candidates_[2].take({});
        handshakeRunning_.store(false);
        if (!hasFlags(kOptionInlineHandshake)) {
            uint32_t id = 0;
            if (!ZqThreadPool::instance()->startThread(&handshakeEntry, this, &id)) {
                result = kZqInterfaceFailed;
            } else {
                handshakeThreadId_.store(id);
            }
        }
    }
    portOwned_.store(true);
    closing_.store(false);
    endReported_.store(false);
    interfaceLock_.unlock();
    // The inline handshake runs without the interface lock, as on its own thread: its commands
    // take the lock one at a time.
    if (result == 0 && hasFlags(kOptionInlineHandshake)) {
        result = handshake();
    }
    if (result != 0 && result != kPortBusy && result != kPortNotReady) {
        stop();
    }
    return result;
}

int32_t FirmwareServiceInterfaceBase::close() {
    interfaceLock_.lock();
    if (!ready_.load() && !open_.load()) {
        interfaceLock_.unlock();
        return kZqInterfaceFailed;
    }
    if (open_.load()) {
        IDevicePort* port = port_.load();
        if (port != nullptr && portOwned_.load()) {
            closing_.store(true);
            port->Close();
        }
    }
    open_.store(false);
    ready_.store(false);
    interfaceLock_.unlock();
    stop();
    return kZqEngineOK;
}

void FirmwareServiceInterfaceBase::stop() {
    stopRequested_.store(true);
    handshakeRunning_.store(false);
    if (onOwnThread()) {
        failPendingTransfers();
        return;
    }
    teardownLock_.lock();
    endThreads();
    teardownLock_.unlock();
}

void FirmwareServiceInterfaceBase::endThreads() {
    // The handshake first: it may be waiting for a reply that only the receive thread reads.
    joinThread(handshakeThreadId_);
    joinThread(receiveThreadId_);
    receiveRunning_.store(false);
}

void FirmwareServiceInterfaceBase::joinThread(std::atomic<uint32_t>& slot) {
    const uint32_t id = slot.load();
    if (id == 0) {
        return;
    }
    ZqThreadPool* pool = ZqThreadPool::instance();
    pool->requestStop(id);
    for (;;) {
        failPendingTransfers();
        if (pool->waitForThread(id, kJoinPollMs) != ZqThreadPool::kTimedOut) {
            break;
        }
    }
    slot.store(0);
}

void FirmwareServiceInterfaceBase::OnPortNotification(IDevicePort* port, const ZqString& name,
                                                      const ZqVariant&) {
    if (name == kZqPortWillClose) {
        ready_.store(false);
        if (onOwnThread()) {
            // The thread that reads the channel is this one: the channel stays until stop.
            failPendingTransfers();
            return;
        }
        // Outside the interface lock, so that a command holding it while it waits for a reply
        // lets go. A stop on another thread deletes the channel under the teardown lock, so the
        // channel is used here only while that lock is held. It is not waited for (this thread
        // may hold the interface lock, which the stop takes after it): whoever holds it is
        // tearing the interface down and fails the pending transfers itself.
        if (teardownLock_.tryLock()) {
            failPendingTransfers();
            teardownLock_.unlock();
        }
        interfaceLock_.lock();
        failPendingTransfers();
        interfaceLock_.unlock();
        return;
    }
    // "Released": the device let go of the port, which stays only for its holders; it is
    // forgotten as on "WillDestroy", but the hold is given back at shutdown.
    const bool destroyed = name == kZqPortWillDestroy;
    if ((!destroyed && name != kZqPortReleased) || port == nullptr) {
        return;
    }
    // Counted before the port is forgotten: a shutdown that finds the port already forgotten
    // waits for this handler to end before the interface goes.
    struct Counted {
        std::atomic<int>& count;
        explicit Counted(std::atomic<int>& c) : count(c) { ++count; }
        ~Counted() { --count; }
    } counted(destroyNoticesRunning_);
    const FirmwareServiceInterfaceBase* outer = handlingDestroyNotice;
    handlingDestroyNotice = this;
    struct Restore {
        const FirmwareServiceInterfaceBase* previous;
        ~Restore() { handlingDestroyNotice = previous; }
    } restore{outer};
    // The port is forgotten first, so that a destruction under way does not leave it; a port
    // being destroyed is not held any more either.
    if (destroyed) {
        IDevicePort* held = port;
        heldPort_.compare_exchange_strong(held, nullptr);
    }
    IDevicePort* expected = port;
    if (!port_.compare_exchange_strong(expected, nullptr)) {
        return;
    }
    ready_.store(false);
    if (onOwnThread()) {
        // The thread that reads the channel is this one: the channel stays until stop.
        failPendingTransfers();
        return;
    }
    // Nothing the receive thread still uses is released: it ends first, outside the lock.
    teardownLock_.lock();
    endThreads();
    interfaceLock_.lock();
    releaseController();
    interfaceLock_.unlock();
    teardownLock_.unlock();
    // The threads were stopped before they could tell of the lost port (a handshake cut off in
    // the middle of a reply ends silently): the connection's end is reported here, once.
    if (callback_ != nullptr && !stopRequested_.load() && !closing_.load() &&
        !endReported_.exchange(true)) {
        portOwned_.store(false);
        report(kStatusConnectionEnded, kZqChannelClosed);
    }
}

int32_t FirmwareServiceInterfaceBase::receiveEntry(void* self) {
    return static_cast<FirmwareServiceInterfaceBase*>(self)->receiveLoop();
}

int32_t FirmwareServiceInterfaceBase::handshakeEntry(void* self) {
    return static_cast<FirmwareServiceInterfaceBase*>(self)->handshake();
}

int32_t FirmwareServiceInterfaceBase::receiveLoop() {
    ZqThreadPool* pool = ZqThreadPool::instance();
    const uint32_t self = pool->currentThreadId();
    receiveRunning_.store(true);
    receiveStarted_.set();
    if (pool->isStopRequested(self)) {
        waitUntilIdle();
        receiveRunning_.store(false);
        return 0;
    }
    int32_t result = 0;
    bool failed = false;
    for (;;) {
        result = receiveOne();
        if (result < 0 && result != kZqPortStrictReadTimedOut) {
            failed = true;
            break;
        }
        if (pool->isStopRequested(self) || stopRequested_.load()) {
            if (result == 0) {
                waitUntilIdle();
            }
            break;
        }
    }
    if (failed) {
        ready_.store(false);
        failPendingTransfers();
        interfaceLock_.lock();
        failPendingTransfers();
        interfaceLock_.unlock();
        // A stop under way has already decided what happens; a failure after it is no news.
        if (callback_ != nullptr && !stopRequested_.load()) {
            portOwned_.store(false);
            if (result == kZqChannelClosed) {
                if (!closing_.load() && !endReported_.exchange(true)) {
                    report(kStatusConnectionEnded, kZqChannelClosed);
                }
            } else if (!endReported_.exchange(true)) {
                report(kStatusReceiveFailed, result);
            }
        }
    }
    receiveRunning_.store(false);
    ready_.store(false);
    return result;
}

bool FirmwareServiceInterfaceBase::handshakeStopping() const {
    ZqThreadPool* pool = ZqThreadPool::instance();
    return stopRequested_.load() || pool->isStopRequested(pool->currentThreadId());
}

int32_t FirmwareServiceInterfaceBase::handshake() {
    handshakeRunning_.store(true);
    int32_t result = queryVersion();
    if (handshakeStopping()) {
        handshakeRunning_.store(false);
        return result < 0 ? result : kZqInterfaceFailed;
    }
    if (result < 0) {
        // A device that never answers the version is reported like any failed handshake, so
        // that the connection ends instead of waiting for ever.
        portOwned_.store(false);
        handshakeRunning_.store(false);
        report(kStatusHandshake, result);
        return result;
    }
    Candidate* accepted = nullptr;
    for (int i = 0; i < 2 && accepted == nullptr && !handshakeStopping(); ++i) {
        if (candidates_[i].table != nullptr && verifySymbolTable(*candidates_[i].table) == 0) {
            accepted = &candidates_[i];
        }
    }
    if (accepted == nullptr && !handshakeStopping()) {
        result = fetchDeviceSymbolTable();
        if (result == 0 && candidates_[2].table == nullptr) {
            result = kZqInterfaceFailed;
        }
        if (result == 0 && !handshakeStopping()) {
            result = verifySymbolTable(*candidates_[2].table);
        }
        if (result != 0 && !handshakeStopping()) {
            portOwned_.store(false);
            handshakeRunning_.store(false);
            report(kStatusHandshake, result);
            return result;
        }
        accepted = &candidates_[2];
    }
    if (handshakeStopping()) {
        handshakeRunning_.store(false);
        return kZqInterfaceFailed;
    }
    interfaceLock_.lock();
    chosenImage_ = accepted->image;
    chosen_.store(accepted->table.get());
    ready_.store(true);
    interfaceLock_.unlock();
    adoptSymbolTable();
    report(kStatusHandshake, 0);
    open_.store(true);
    handshakeRunning_.store(false);
    return 0;
}
