#pragma once

#include <cstdint>

#include "ZqCondition.h"
#include "ZqHashTable.h"
#include "ZqList.h"
#include "ZqMutex.h"
#include "ZqString.h"
#include "ZqZeDorNotificationHandler.h"

class ZqVariant;

// The engine's internal bus: named notifications with an opaque sender and a variant payload,
// delivered synchronously on the posting thread to every handler registered for the name.
// Posts from several threads deliver concurrently; an add or a remove waits until running
// deliveries have drained and holds new ones back meanwhile. A post allocates nothing.
class ZqZeDorNotificationCenter {
public:
    // One registration. A null context accepts posts from every sender; any other context accepts
    // only posts whose sender equals it.
    struct Observer {
        ZqZeDorNotificationHandler* observer;
        void* context;
    };

    ZqZeDorNotificationCenter();
    virtual ~ZqZeDorNotificationCenter();
    ZqZeDorNotificationCenter(const ZqZeDorNotificationCenter&) = delete;
    ZqZeDorNotificationCenter& operator=(const ZqZeDorNotificationCenter&) = delete;

    // Registers the observer for the name and context once; a second add of the same pair does
    // nothing. Must not be called from inside a delivery of this center.
    void addObserver(ZqZeDorNotificationHandler* observer, const ZqString& name, void* context);
    // Drops the registration; a name left without observers leaves the table. Must not be called
    // from inside a delivery of this center.
    void removeObserver(ZqZeDorNotificationHandler* observer, const ZqString& name,
                        void* context);

    // Calls every matching handler, in the order they were added, and returns when the last one
    // has returned. A handler may post again; the nested delivery runs before this post returns.
    void post(const ZqString& name, void* sender, const ZqVariant& userInfo);
    // The same for a name given as text (the shared notification constants): no string is built.
    void post(const char* name, void* sender, const ZqVariant& userInfo);

private:
    // Lets tests see a writer that is waiting for deliveries to drain.
    friend struct ZqZeDorNotificationCenterTestAccess;

    using ObserverList = ZqList<Observer>;

    void deliver(const ZqString& name, ObserverList* list, void* sender,
                 const ZqVariant& userInfo);
    void enterDelivery();
    void leaveDelivery();
    void enterWriter();
    void leaveWriter();
    bool isDeliveringOnThisThread() const;

    ZqHashTable<ZqString, ObserverList*> observersByName_;
    ZqList<ObserverList*> observerLists_;
    ZqMutex stateLock_;
    int32_t activeDeliveries_ = 0;
    int32_t activeWriters_ = 0;
    ZqCondition deliveriesDone_;
    ZqCondition writerDone_;
};
