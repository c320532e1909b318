/*
 * Runs the messaging node of the process: one thread executes queued work, a second advances the
 * timers, and a periodic tick reaches the endpoints through the port manager. Start builds the
 * parts in order of dependence and starts the threads last; the destructor stops the threads
 * before it takes the parts down. BspInit and BspTerminate share a single router by counting, and
 * the other free functions look it up through the same locked holder. A router pointer obtained
 * that way adds nothing to the count, so its user must keep an initialisation of its own open
 * meanwhile.
 */
#include "BspRouter.h"

#include <ctime>
#include <mutex>
#include <new>

#include "BspDatagram.h"
#include "BspPlatform.h"
#include "BspResult.h"

namespace {

// A priority with only its sign bit set: first-in first-out scheduling at priority 0.
constexpr int32_t kRouterThreadPriority = INT32_MIN;

// Setting the wall clock does not move this clock, so differences between two readings are true
// elapsed time. 5 s and 250000000 ns give 5250.
uint64_t monotonicMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace

BspRouter::BspRouter(uint16_t baseAddress) : baseAddress_(baseAddress) {}

BspRouter::~BspRouter() {
    // The timer thread stops first, so no tick reaches an endpoint during the teardown.
    if (timerThread_ != nullptr) {
        Thread_RequestStop(timerThread_);
        Thread_Destroy(&timerThread_);
    }
    if (routerThread_ != nullptr) {
        Thread_RequestStop(routerThread_);
        // The router thread may be blocked waiting for work. The stop request must come before the
        // wake, so that the thread finds it when it checks again.
        WorkQueue_Wake(&queue_);
        Thread_Destroy(&routerThread_);
    }
    if (timersReady_) {
        Timer_Stop(&tickTimer_);
        TimerList_Destroy(&timers_);
    }
    // The link holds pointers to the manager, the queue and the descriptor pool, so it goes before
    // all three.
    delete link_;
    delete manager_;
    if (queueReady_) {
        WorkQueue_Destroy(&queue_);
    }
    if (poolReady_) {
        Pool_Destroy(&descriptors_);
    }
    if (started_ != nullptr) {
        Semaphore_Destroy(&started_);
    }
}

// A failing step returns without undoing the earlier ones. The ready flags and non-null pointers
// record how far the start got, and the destructor takes down just those parts, so a router whose
// Start failed must be deleted, as BspInit does.
int32_t BspRouter::Start() {
    if (Pool_Init(&descriptors_, sizeof(BspPacket), kDescriptorsPerBlock) != 0) {
        return kBspNotInitialised;
    }
    poolReady_ = true;
    if (WorkQueue_Init(&queue_) != 0) {
        return kBspNotInitialised;
    }
    queueReady_ = true;
    if (TimerList_Init(&timers_) != 0) {
        return kBspNotInitialised;
    }
    timersReady_ = true;
    Timer_Init(&tickTimer_, &timers_, Tick, this, true);
    manager_ = new (std::nothrow) BspPortManager(baseAddress_);
    if (manager_ == nullptr || manager_->Init() != 0) {
        return kBspNotInitialised;
    }
    link_ = new (std::nothrow) BspLink(&queue_, &descriptors_, manager_);
    if (link_ == nullptr || link_->Init() != 0) {
        return kBspNotInitialised;
    }
    // Mask 0xFF ignores the port byte, so every address of this node leads to the port manager:
    // base 0x0100 covers 0x0100 to 0x01FF. A route with a smaller mask can still take single
    // addresses out of this range.
    if (link_->AddRoute(baseAddress_, 0xFF, manager_) != 0) {
        return kBspNotInitialised;
    }
    if (Semaphore_Create(&started_, 0, 0) != 0) {
        return kBspNotInitialised;
    }
    BspThreadAttributes router{kRouterThreadPriority, "UxBsp Router thread"};
    if (Thread_Create(&routerThread_, &router) != 0 ||
        Thread_Start(routerThread_, RouterThread, this) != 0) {
        return kBspNotInitialised;
    }
    // Holds back the timer thread until the router thread has armed the tick timer.
    Semaphore_Wait(started_);
    BspThreadAttributes timer{kRouterThreadPriority, "UxBsp Timer thread"};
    if (Thread_Create(&timerThread_, &timer) != 0 ||
        Thread_Start(timerThread_, TimerThread, this) != 0) {
        return kBspNotInitialised;
    }
    return kBspResultOK;
}

void* BspRouter::RouterThread(void* argument) {
    auto* router = static_cast<BspRouter*>(argument);
    Timer_ArmPeriodic(&router->tickTimer_, kTickPeriodMs);
    Semaphore_Post(router->started_);
    while (!Thread_IsStopRequested()) {
        WorkQueue_Wait(&router->queue_);
        // The wait also ends when the destructor wakes the queue; this check then leaves the loop
        // without starting another round of work.
        if (Thread_IsStopRequested()) {
            break;
        }
        WorkQueue_RunAll(&router->queue_);
    }
    return nullptr;
}

void* BspRouter::TimerThread(void* argument) {
    auto* router = static_cast<BspRouter*>(argument);
    uint64_t last = monotonicMs();
    while (!Thread_IsStopRequested()) {
        BspSleepMs(kTimerPassMs);
        uint64_t now = monotonicMs();
        // The timers advance by the time measured, not by the nominal sleep, so a late wake-up
        // does not make them fall behind.
        TimerList_Advance(&router->timers_, static_cast<uint32_t>(now - last));
        last = now;
    }
    return nullptr;
}

void BspRouter::Tick(BspTimer*, void* context) {
    auto* router = static_cast<BspRouter*>(context);
    uint64_t now = monotonicMs();
    // The first tick has no earlier one to measure from, so it only records the time. With ticks
    // at 1000 and 1105 ms, the first delivers nothing and the second delivers 105.
    if (router->firstTick_) {
        router->firstTick_ = false;
        router->lastTickMs_ = now;
        return;
    }
    uint32_t elapsed = static_cast<uint32_t>(now - router->lastTickMs_);
    router->lastTickMs_ = now;
    router->manager_->DeliverEvent(kBspEventTick, elapsed);
}

namespace {

struct SyncMark {
    BspWorkItem item;
    BspSemaphore* done;
};

void markReached(BspWorkItem*, void* context) {
    Semaphore_Post(static_cast<SyncMark*>(context)->done);
}

}  // namespace

// Queues a marker and blocks until the router thread has run it. On the router thread itself that
// wait could never end, because the same thread would have to run the marker, so the call returns
// at once there.
void BspRouter::Sync() {
    if (Thread_Current() == routerThread_) {
        return;
    }
    SyncMark mark{};
    if (Semaphore_Create(&mark.done, 0, 0) != 0) {
        return;
    }
    WorkItem_Init(&mark.item, markReached, &mark);
    WorkQueue_Queue(&queue_, &mark.item);
    // The marker and its work item live on this stack frame, so the function must not return
    // before the handler has posted.
    Semaphore_Wait(mark.done);
    Semaphore_Destroy(&mark.done);
}

namespace {

// The process-wide router holder; a router still alive at exit is destroyed with it.
struct RouterHolder {
    std::mutex lock;
    BspRouter* router = nullptr;
    uint32_t count = 0;
    // After a balanced BspTerminate the pointer is null and this delete does nothing.
    ~RouterHolder() { delete router; }
};

RouterHolder& holder() {
    // Built on first use, which C++ makes safe for several threads calling at once.
    static RouterHolder instance;
    return instance;
}

}  // namespace

int32_t BspInit(uint16_t baseAddress) {
    RouterHolder& h = holder();
    std::lock_guard<std::mutex> guard(h.lock);
    // A further call only raises the count and its address is ignored: after BspInit(0x0100),
    // BspInit(0x0200) succeeds and the node keeps 0x0100. Each successful call needs its own
    // BspTerminate.
    if (h.router != nullptr) {
        ++h.count;
        return kBspResultOK;
    }
    auto* router = new (std::nothrow) BspRouter(baseAddress);
    if (router == nullptr) {
        return kBspNotInitialised;
    }
    // Start runs with the holder's lock held, so BspGetRouter in another thread waits and sees
    // either no router or one that is fully started.
    if (router->Start() != kBspResultOK) {
        delete router;
        return kBspNotInitialised;
    }
    h.router = router;
    h.count = 1;
    return kBspResultOK;
}

int32_t BspTerminate() {
    RouterHolder& h = holder();
    BspRouter* doomed = nullptr;
    {
        std::lock_guard<std::mutex> guard(h.lock);
        if (h.router == nullptr) {
            return kBspNotInitialised;
        }
        if (--h.count == 0) {
            // The router is detached under the lock but deleted after it is released. A handler
            // still running during the teardown can then call BspGetRouter and get null instead of
            // blocking on the lock.
            doomed = h.router;
            h.router = nullptr;
        }
    }
    delete doomed;
    return kBspResultOK;
}

BspRouter* BspGetRouter() {
    RouterHolder& h = holder();
    std::lock_guard<std::mutex> guard(h.lock);
    return h.router;
}

BspLink* BspGetLink() {
    BspRouter* router = BspGetRouter();
    return router == nullptr ? nullptr : router->Link();
}

int32_t BspCheckInit() {
    return BspGetRouter() == nullptr ? kBspNotInitialised : kBspResultOK;
}

BspDatagram* BspCreateDatagram() {
    BspRouter* router = BspGetRouter();
    if (router == nullptr) {
        return nullptr;
    }
    auto* datagram = new (std::nothrow) BspDatagram(router->Manager(), router->Link());
    // A datagram that fails to initialise is deleted here, so the caller gets either a usable one
    // or null. The caller owns it and gives it back through BspDestroyDatagram.
    if (datagram != nullptr && datagram->Init() != 0) {
        delete datagram;
        return nullptr;
    }
    return datagram;
}

void BspDestroyDatagram(BspDatagram* datagram) {
    delete datagram;
}

// No channel is ever created: a null owner gives -1, any other owner -2, and the remaining
// arguments are ignored.
int32_t BspCreateChannel(void* owner, uint32_t, uint32_t, const char*, uint32_t) {
    return owner == nullptr ? kBspNotInitialised : kBspChannelsUnavailable;
}
