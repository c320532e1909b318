/*
 * Passes work items from queuing threads to a thread that waits on a semaphore and then drains the
 * list. Queuing links the item under the mutex and posts afterwards; the serving thread alternates
 * WorkQueue_Wait and WorkQueue_RunAll. The semaphore is only a wake-up hint, not an item count:
 * one drain can take several items, so later waits may return with nothing to run.
 */
#include "BspWorkQueue.h"

#include "BspPlatform.h"

int32_t WorkQueue_Init(BspWorkQueue* queue) {
    if (queue == nullptr) {
        return kBspInvalidHandle;
    }
    List_Init(&queue->items);
    queue->mutex = nullptr;
    queue->semaphore = nullptr;
    int32_t status = Mutex_Create(&queue->mutex);
    if (status != kBspOK) {
        return status;
    }
    status = Semaphore_Create(&queue->semaphore, 0, 0);
    if (status != kBspOK) {
        Mutex_Destroy(&queue->mutex);
    }
    return status;
}

int32_t WorkQueue_Destroy(BspWorkQueue* queue) {
    if (queue == nullptr || queue->mutex == nullptr) {
        return kBspInvalidHandle;
    }
    {
        BspLock lock(queue->mutex);
        while (BspListNode* node = List_PopHead(&queue->items)) {
            // Items outlive the queue, so their pointer to it is cleared; a later cancel then
            // returns 1 without touching the queue.
            __atomic_store_n(&reinterpret_cast<BspWorkItem*>(node)->queue, nullptr, __ATOMIC_RELEASE);
        }
    }
    Semaphore_Destroy(&queue->semaphore);
    return Mutex_Destroy(&queue->mutex);
}

void WorkItem_Init(BspWorkItem* item, BspWorkFunction function, void* context) {
    // Null links mark the item as not queued, which WorkQueue_Queue relies on. Calling this on a
    // queued item would break the list.
    item->links = {nullptr, nullptr};
    item->queue = nullptr;
    item->function = function;
    item->context = context;
}

int32_t WorkQueue_Queue(BspWorkQueue* queue, BspWorkItem* item) {
    if (queue == nullptr || item == nullptr || queue->mutex == nullptr) {
        return kBspInvalidHandle;
    }
    {
        BspLock lock(queue->mutex);
        if (List_IsLinked(&item->links)) {
            return 1;
        }
        __atomic_store_n(&item->queue, queue, __ATOMIC_RELEASE);
        List_InsertTail(&queue->items, &item->links);
    }
    // Posted after the lock is released, so the woken thread does not run straight into a held
    // mutex. An item that was already queued posts nothing.
    return Semaphore_Post(queue->semaphore);
}

int32_t WorkQueue_Cancel(BspWorkItem* item) {
    if (item == nullptr) {
        return kBspInvalidHandle;
    }
    BspWorkQueue* queue = __atomic_load_n(&item->queue, __ATOMIC_ACQUIRE);
    if (queue == nullptr) {
        return 1;
    }
    BspLock lock(queue->mutex);
    // Also the case once WorkQueue_RunAll has taken the item, so a result of 1 does not mean its
    // function has finished.
    if (!List_IsLinked(&item->links)) {
        return 1;
    }
    // The post made for this item stays, so the serving thread may wake to an empty queue.
    List_Remove(&item->links);
    return kBspOK;
}

int32_t WorkQueue_RunAll(BspWorkQueue* queue) {
    if (queue == nullptr || queue->mutex == nullptr) {
        return kBspInvalidHandle;
    }
    for (;;) {
        BspWorkItem* item;
        {
            BspLock lock(queue->mutex);
            item = reinterpret_cast<BspWorkItem*>(List_PopHead(&queue->items));
        }
        if (item == nullptr) {
            return kBspOK;
        }
        // The item is already unlinked and the lock released, so its function may queue it again;
        // this same loop then runs it once more. The item is not touched after the call.
        item->function(item, item->context);
    }
}

int32_t WorkQueue_Wait(BspWorkQueue* queue) {
    if (queue == nullptr) {
        return kBspInvalidHandle;
    }
    return Semaphore_Wait(queue->semaphore);
}

int32_t WorkQueue_Wake(BspWorkQueue* queue) {
    if (queue == nullptr) {
        return kBspInvalidHandle;
    }
    return Semaphore_Post(queue->semaphore);
}
