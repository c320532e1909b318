#pragma once

#include <atomic>
#include <cstdint>

#include "IDevicePort.h"
#include "ZqArray.h"
#include "ZqCondition.h"
#include "ZqMutex.h"

// The base of every message port: its mode, the open and closing flags, the port lock that the
// port classes hold over Open and Close, and the observer list. Any number of notifications may
// walk the list at once with no lock held; a change to the list waits until the running
// notifications end, and notifications that arrive after a change wait for it. Observers are not
// owned. Destruction tells every observer "WillDestroy" once and then forgets them all.
class ZqMsgPort : public IDevicePort {
public:
    ZqMsgPort(uint32_t mode, uint32_t tag, uint32_t linkParameter1, uint32_t linkParameter2);
    ~ZqMsgPort() override;
    ZqMsgPort(const ZqMsgPort&) = delete;
    ZqMsgPort& operator=(const ZqMsgPort&) = delete;

    int32_t Open() override;
    int32_t Close() override;
    int32_t Read(uint8_t* buffer, uint32_t length) override;
    int32_t ReadExact(uint8_t* buffer, uint32_t length) override;
    int32_t Write(const uint8_t* bytes, uint32_t length) override;
    uint32_t GetMode() override;
    int32_t Control() override;
    void* GetTransport() override;
    int32_t AddObserver(IDevicePortObserver* observer) override;
    int32_t RemoveObserver(IDevicePortObserver* observer) override;
    int32_t NotifyObservers(const ZqString& name, const ZqVariant& payload) override;
    uint32_t GetPortTag() override;

    uint32_t ObserverCount();

protected:
    // Tells every observer "WillDestroy" and forgets them, once. A port class whose members an
    // observer may still be using (a reader inside Read) calls it first in its own destructor,
    // while those members still exist; the base destructor calls it otherwise.
    void AnnounceDestroy();

    uint32_t LinkParameter1() const { return linkParameter1_; }
    uint32_t LinkParameter2() const { return linkParameter2_; }
    // For tests of the list protocol: the counters, read under the observer lock.
    uint32_t RunningNotifications();
    uint32_t PendingChanges();
    // Notifications that wait for a pending change to end before they start.
    uint32_t WaitingNotifications();

    ZqMutex portLock_;
    std::atomic<bool> open_{false};
    std::atomic<bool> closing_{false};
    std::atomic<bool> destroyAnnounced_{false};

private:
    // Runs an edit of the observer list under the change protocol.
    template <typename Edit>
    void ChangeObservers(Edit edit);
    bool NotifyingOnThisThread() const;

    ZqMutex observerLock_;
    uint32_t tag_;
    uint32_t linkParameter1_;
    uint32_t linkParameter2_;
    uint32_t mode_;
    ZqArray<IDevicePortObserver*> observers_;
    uint32_t runningNotifications_ = 0;
    uint32_t pendingChanges_ = 0;
    uint32_t waitingNotifications_ = 0;
    ZqCondition notificationsEnded_;
    ZqCondition changesEnded_;
};
