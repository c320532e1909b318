#pragma once

#include <cstdint>

#include "BspList.h"
#include "Mutex.h"
#include "Semaphore.h"

// Work items queued for one serving thread. An item is queued at most once at a time; each
// queuing posts the semaphore that the serving thread waits on. The queue locks itself and runs
// every item outside its lock.

struct BspWorkQueue;
struct BspWorkItem;
using BspWorkFunction = void (*)(BspWorkItem* item, void* context);

struct BspWorkItem {
    BspListNode links;
    BspWorkQueue* queue;
    BspWorkFunction function;
    void* context;
};

struct BspWorkQueue {
    BspMutex* mutex;
    BspSemaphore* semaphore;
    BspListNode items;
};

int32_t WorkQueue_Init(BspWorkQueue* queue);
int32_t WorkQueue_Destroy(BspWorkQueue* queue);
void WorkItem_Init(BspWorkItem* item, BspWorkFunction function, void* context);
// Appends the item unless it is queued already (then 1) and posts the semaphore.
int32_t WorkQueue_Queue(BspWorkQueue* queue, BspWorkItem* item);
// Takes a queued item off the queue; 1 when it was not queued.
int32_t WorkQueue_Cancel(BspWorkItem* item);
// Runs the queued items in order until none is left.
int32_t WorkQueue_RunAll(BspWorkQueue* queue);
// Waits for the semaphore (posted once per queuing, and to wake the server for a stop).
int32_t WorkQueue_Wait(BspWorkQueue* queue);
int32_t WorkQueue_Wake(BspWorkQueue* queue);
