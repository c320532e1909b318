#include "ZqMsgPort.h"

#include <algorithm>
#include <vector>

#include "ZqMsgPortResult.h"
#include "ZqPortNotifications.h"
#include "ZqString.h"
#include "ZqTime.h"
#include "ZqVariant.h"

namespace {

constexpr uint32_t kObserverGrowBy = 8;
constexpr uint32_t kObserverInitialCapacity = 8;

// The ports whose notifications the current thread is inside. A port posts from inside its own
// notifications (an observer may open or close the port); such a nested notification is already
// counted as running, so it must not wait for a pending change, which itself waits for the
// running notifications to end.
thread_local std::vector<const ZqMsgPort*> notifyingPorts;

}  // namespace

ZqMsgPort::ZqMsgPort(uint32_t mode, uint32_t tag, uint32_t linkParameter1, uint32_t linkParameter2)
    : tag_(tag),
      linkParameter1_(linkParameter1),
      linkParameter2_(linkParameter2),
      mode_(mode),
      observers_(kObserverGrowBy, kObserverInitialCapacity) {}

ZqMsgPort::~ZqMsgPort() {
    AnnounceDestroy();
    // Virtual calls from here reach this class only: the port class has already closed its
    // transport, and the base close does nothing.
    ZqMsgPort::Close();
}

void ZqMsgPort::AnnounceDestroy() {
    if (destroyAnnounced_.exchange(true)) {
        return;
    }
    NotifyObservers(ZqString(kZqPortWillDestroy), ZqVariant());
    ChangeObservers([this] { observers_.removeAll(); });
}

int32_t ZqMsgPort::Open() {
    return kZqPortOK;
}
int32_t ZqMsgPort::Close() {
    return kZqPortOK;
}
int32_t ZqMsgPort::Read(uint8_t*, uint32_t) {
    return kZqPortNotImplemented;
}
int32_t ZqMsgPort::ReadExact(uint8_t*, uint32_t) {
    return kZqPortNotImplemented;
}
int32_t ZqMsgPort::Write(const uint8_t*, uint32_t) {
    return kZqPortNotImplemented;
}
uint32_t ZqMsgPort::GetMode() {
    return mode_;
}
int32_t ZqMsgPort::Control() {
    return kZqPortNotSupported;
}
void* ZqMsgPort::GetTransport() {
    return nullptr;
}
uint32_t ZqMsgPort::GetPortTag() {
    return tag_;
}

bool ZqMsgPort::NotifyingOnThisThread() const {
    return std::find(notifyingPorts.begin(), notifyingPorts.end(), this) != notifyingPorts.end();
}

template <typename Edit>
void ZqMsgPort::ChangeObservers(Edit edit) {
    observerLock_.lock();
    while (pendingChanges_ != 0) {
        changesEnded_.wait(observerLock_, kZqWaitForever);
    }
    ++pendingChanges_;
    while (runningNotifications_ != 0) {
        notificationsEnded_.wait(observerLock_, kZqWaitForever);
    }
    observerLock_.unlock();

    edit();

    observerLock_.lock();
    if (--pendingChanges_ == 0) {
        changesEnded_.broadcast();
    }
    observerLock_.unlock();
}

int32_t ZqMsgPort::AddObserver(IDevicePortObserver* observer) {
    ChangeObservers([this, observer] {
        for (uint32_t i = 0; i < observers_.count(); ++i) {
            if (observers_[i] == observer) {
                return;
            }
        }
        observers_.append(observer);
    });
    return kZqPortOK;
}

int32_t ZqMsgPort::RemoveObserver(IDevicePortObserver* observer) {
    ChangeObservers([this, observer] {
        for (uint32_t i = 0; i < observers_.count(); ++i) {
            if (observers_[i] == observer) {
                observers_.removeAt(i);
                return;
            }
        }
    });
    return kZqPortOK;
}

int32_t ZqMsgPort::NotifyObservers(const ZqString& name, const ZqVariant& payload) {
    const bool nested = NotifyingOnThisThread();
    observerLock_.lock();
    while (!nested && pendingChanges_ != 0) {
        ++waitingNotifications_;
        changesEnded_.wait(observerLock_, kZqWaitForever);
        --waitingNotifications_;
    }
    ++runningNotifications_;
    observerLock_.unlock();

    // Ends the notification also when an observer throws, so that no change waits for ever.
    struct Running {
        ZqMsgPort* port;
        ~Running() {
            notifyingPorts.pop_back();
            port->observerLock_.lock();
            if (--port->runningNotifications_ == 0) {
                port->notificationsEnded_.broadcast();
            }
            port->observerLock_.unlock();
        }
    };
    notifyingPorts.push_back(this);
    Running running{this};
    // No change can edit the list while this notification is counted as running.
    for (uint32_t i = 0; i < observers_.count(); ++i) {
        observers_[i]->OnPortNotification(this, name, payload);
    }
    return kZqPortOK;
}

uint32_t ZqMsgPort::ObserverCount() {
    observerLock_.lock();
    // The list is edited outside the lock while a change is pending.
    while (pendingChanges_ != 0) {
        changesEnded_.wait(observerLock_, kZqWaitForever);
    }
    uint32_t count = observers_.count();
    observerLock_.unlock();
    return count;
}

uint32_t ZqMsgPort::RunningNotifications() {
    observerLock_.lock();
    uint32_t count = runningNotifications_;
    observerLock_.unlock();
    return count;
}

uint32_t ZqMsgPort::PendingChanges() {
    observerLock_.lock();
    uint32_t count = pendingChanges_;
    observerLock_.unlock();
    return count;
}

uint32_t ZqMsgPort::WaitingNotifications() {
    observerLock_.lock();
    uint32_t count = waitingNotifications_;
    observerLock_.unlock();
    return count;
}
