#pragma once

#include <cstdint>

#include "BspLink.h"
#include "BspPool.h"
#include "BspPortManager.h"
#include "BspTimer.h"
#include "BspWorkQueue.h"
#include "Semaphore.h"
#include "Thread.h"

// The one router of a process: its link with the route table, the local port manager, the pool
// of packet descriptors, the work queue served by the router thread (all link work, and so every
// packet handler for packets from the link) and the timer list driven by the timer thread, whose
// 50 ms periodic timer ticks every bound endpoint.
class BspRouter {
public:
    static constexpr uint32_t kDescriptorsPerBlock = 64;
    static constexpr uint32_t kTickPeriodMs = 50;
    static constexpr uint32_t kTimerPassMs = 25;

    explicit BspRouter(uint16_t baseAddress);
    virtual ~BspRouter();
    BspRouter(const BspRouter&) = delete;
    BspRouter& operator=(const BspRouter&) = delete;

    // Builds everything and starts both threads; on failure the caller destroys the router.
    int32_t Start();

    uint16_t BaseAddress() const { return baseAddress_; }
    BspLink* Link() { return link_; }
    BspPortManager* Manager() { return manager_; }
    BspWorkQueue* Queue() { return &queue_; }
    BspPool* Descriptors() { return &descriptors_; }
    BspTimerList* Timers() { return &timers_; }
    // Waits until every work item queued before the call has run (nothing when called on the
    // router thread itself).
    void Sync();

private:
    static void* RouterThread(void* argument);
    static void* TimerThread(void* argument);
    static void Tick(BspTimer* timer, void* context);

    uint16_t baseAddress_;
    BspLink* link_ = nullptr;
    BspPortManager* manager_ = nullptr;
    BspWorkQueue queue_{};
    bool queueReady_ = false;
    BspPool descriptors_{};
    bool poolReady_ = false;
    BspTimerList timers_{};
    bool timersReady_ = false;
    BspTimer tickTimer_{};
    BspSemaphore* started_ = nullptr;
    BspThread* routerThread_ = nullptr;
    BspThread* timerThread_ = nullptr;
    uint64_t lastTickMs_ = 0;  // timer thread only
    bool firstTick_ = true;
};

// The library's entry points over handles.
class BspDatagram;

// Creates the router on the first call and counts further calls; -1 when starting it failed.
int32_t BspInit(uint16_t baseAddress);
// One count less; the router is destroyed at zero. -1 when not initialised.
int32_t BspTerminate();
BspRouter* BspGetRouter();
BspLink* BspGetLink();
int32_t BspCheckInit();
BspDatagram* BspCreateDatagram();
void BspDestroyDatagram(BspDatagram* datagram);
// Channels are not available: -1 without an owner, else -2.
int32_t BspCreateChannel(void* owner, uint32_t value1, uint32_t value2, const char* name,
                         uint32_t maximumPacketSize);
