#pragma once

#include <cstdint>

#include "BspList.h"
#include "BspPacket.h"
#include "BspPool.h"
#include "BspRouteTarget.h"
#include "BspWorkQueue.h"
#include "Mutex.h"

class BspPortManager;

// The router's link: it takes buffers of packets from a transport, cuts them into packet
// descriptors on the router thread and hands each to the route of its destination. It also holds
// the route table: an address matches an entry when it equals the entry's value outside the
// entry's mask; the entry with the smallest mask wins, the earlier one on equal masks.
class BspLink {
public:
    static constexpr uint32_t kMaximumRoutes = 64;

    BspLink(BspWorkQueue* queue, BspPool* descriptors, BspPortManager* manager);
    ~BspLink();
    BspLink(const BspLink&) = delete;
    BspLink& operator=(const BspLink&) = delete;
    int32_t Init();

    // -31 when the table is full.
    int32_t AddRoute(uint16_t value, uint16_t mask, BspRouteTarget* target);
    // Removes every entry of the target.
    void RemoveRoutes(BspRouteTarget* target);
    BspRouteTarget* FindRoute(uint16_t address);

    // Queues a buffer from a transport; it is completed once all its packets are done (0), or at
    // once with -3 when it is not a buffer of packets or holds no data.
    int32_t SubmitBuffer(BspPacketBuffer* buffer);

    // The link went away (events 2 and 3): every bound endpoint hears of it. The transports
    // that raise these belong to other systems; tests raise them here.
    void RaiseEvent(int32_t event);

private:
    struct Route {
        uint16_t value;
        uint16_t mask;
        BspRouteTarget* target;
    };

    static void RunIncoming(BspWorkItem* item, void* context);
    static void PacketDone(BspPacket* packet, void* context, int32_t result);
    void ProcessBuffer(BspPacketBuffer* buffer);
    static void ReleaseBuffer(BspPacketBuffer* buffer);

    BspWorkQueue* queue_;
    BspPool* descriptors_;
    BspPortManager* manager_;
    BspMutex* routeLock_ = nullptr;
    Route routes_[kMaximumRoutes] = {};
    uint32_t routeCount_ = 0;
    BspMutex* incomingLock_ = nullptr;
    BspListNode incoming_;
    BspWorkItem work_;
};
