#include "ZqZeDorNotificationCenter.h"

#include <cstring>

#include "ZqTime.h"

namespace {

// Bucket count of the name table for the whole life of a center.
constexpr uint32_t kNameBuckets = 31;

// The deliveries running on this thread, innermost first, one frame per post on the stack. A
// nested post on a center that this thread is already delivering on must not wait for a writer:
// the writer waits for the outer delivery, which waits for the nested post. Frames name their
// center, so a post on another center still waits for that center's writers.
struct DeliveryFrame {
    const ZqZeDorNotificationCenter* center;
    DeliveryFrame* outer;
};
thread_local DeliveryFrame* tDeliveries = nullptr;

class FrameScope {
public:
    explicit FrameScope(const ZqZeDorNotificationCenter* center)
        : frame_{center, tDeliveries} {
        tDeliveries = &frame_;
    }
    ~FrameScope() { tDeliveries = frame_.outer; }
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;

private:
    DeliveryFrame frame_;
};

}  // namespace

ZqZeDorNotificationCenter::ZqZeDorNotificationCenter()
    : observersByName_(kNameBuckets, &ZqHashString) {}

ZqZeDorNotificationCenter::~ZqZeDorNotificationCenter() {
    enterWriter();
    for (auto list = observerLists_.begin(); !list.atEnd(); ++list) {
        delete list.value();
    }
    observerLists_.removeAll();
    observersByName_.removeAll();
    leaveWriter();
}

void ZqZeDorNotificationCenter::addObserver(ZqZeDorNotificationHandler* observer,
                                            const ZqString& name, void* context) {
    enterWriter();
    ObserverList* list = nullptr;
    if (!observersByName_.find(name, list)) {
        list = new ObserverList();
        observerLists_.addTail(list);
        observersByName_.set(name, list, true);
    }
    bool registered = false;
    for (auto entry = list->begin(); !entry.atEnd(); ++entry) {
        if (entry.value().observer == observer && entry.value().context == context) {
            registered = true;
            break;
        }
    }
    if (!registered) {
        list->addTail(Observer{observer, context});
    }
    leaveWriter();
}

void ZqZeDorNotificationCenter::removeObserver(ZqZeDorNotificationHandler* observer,
                                               const ZqString& name, void* context) {
    enterWriter();
    ObserverList* list = nullptr;
    if (observersByName_.find(name, list)) {
        for (auto entry = list->begin(); !entry.atEnd(); ++entry) {
            if (entry.value().observer == observer && entry.value().context == context) {
                list->remove(entry);
                break;
            }
        }
        if (list->count() == 0) {
            observersByName_.remove(name);
            for (auto owned = observerLists_.begin(); !owned.atEnd(); ++owned) {
                if (owned.value() == list) {
                    observerLists_.remove(owned);
                    break;
                }
            }
            delete list;
        }
    }
    leaveWriter();
}

void ZqZeDorNotificationCenter::post(const ZqString& name, void* sender,
                                     const ZqVariant& userInfo) {
    enterDelivery();
    ObserverList* list = nullptr;
    if (observersByName_.find(name, list)) {
        deliver(name, list, sender, userInfo);
    }
    leaveDelivery();
}

void ZqZeDorNotificationCenter::post(const char* name, void* sender, const ZqVariant& userInfo) {
    const char* text = name != nullptr ? name : "";
    const size_t length = std::strlen(text);
    enterDelivery();
    ObserverList* list = nullptr;
    const ZqString* storedName = nullptr;
    const auto matches = [text, length](const ZqString& key) {
        return key.length() == length && std::memcmp(key.text(), text, length) == 0;
    };
    if (observersByName_.findMatching(ZqHashFNV1a(text), matches, list, &storedName)) {
        // The table's own key goes to the handlers: it lives as long as the registration, which
        // no writer can drop while this delivery runs.
        deliver(*storedName, list, sender, userInfo);
    }
    leaveDelivery();
}

void ZqZeDorNotificationCenter::deliver(const ZqString& name, ObserverList* list, void* sender,
                                        const ZqVariant& userInfo) {
    FrameScope frame(this);
    for (auto entry = list->begin(); !entry.atEnd(); ++entry) {
        const Observer& registration = entry.value();
        if (registration.context == nullptr || registration.context == sender) {
            registration.observer->handleNotification(name, userInfo, sender);
        }
    }
}

bool ZqZeDorNotificationCenter::isDeliveringOnThisThread() const {
    for (const DeliveryFrame* frame = tDeliveries; frame != nullptr; frame = frame->outer) {
        if (frame->center == this) {
            return true;
        }
    }
    return false;
}

void ZqZeDorNotificationCenter::enterDelivery() {
    const bool nested = isDeliveringOnThisThread();
    stateLock_.lock();
    // A waiting writer has not begun its work yet: it waits for this thread's outer delivery,
    // so a nested delivery may join the running ones without any danger of meeting its changes.
    while (!nested && activeWriters_ > 0) {
        writerDone_.wait(stateLock_, kZqWaitForever);
    }
    ++activeDeliveries_;
    stateLock_.unlock();
}

void ZqZeDorNotificationCenter::leaveDelivery() {
    stateLock_.lock();
    if (--activeDeliveries_ == 0) {
        deliveriesDone_.broadcast();
    }
    stateLock_.unlock();
}

void ZqZeDorNotificationCenter::enterWriter() {
    stateLock_.lock();
    while (activeWriters_ > 0) {
        writerDone_.wait(stateLock_, kZqWaitForever);
    }
    ++activeWriters_;
    while (activeDeliveries_ > 0) {
        deliveriesDone_.wait(stateLock_, kZqWaitForever);
    }
    stateLock_.unlock();
}

void ZqZeDorNotificationCenter::leaveWriter() {
    stateLock_.lock();
    if (--activeWriters_ == 0) {
        writerDone_.broadcast();
    }
    stateLock_.unlock();
}
