/*
 * Splits buffers from transports into packets and hands each one to the target that the route
 * table gives for its destination. SubmitBuffer only queues a buffer and wakes the work queue;
 * RunIncoming then drains the list there and ProcessBuffer cuts the packets out. The packets point
 * into the buffer, so a reference count keeps it alive until the last of them completes.
 * routeLock_ guards the table and incomingLock_ the list, and neither is held while a packet is
 * handed over.
 */
#include "BspLink.h"

#include "BspPlatform.h"
#include "BspPortManager.h"
#include "BspResult.h"

// On failure the packet is completed here, whether the target is missing or refuses it; a target
// that accepts it takes over that duty. The packet may already be completed on return, so a caller
// must not rely on it afterwards.
int32_t BspHandOver(BspRouteTarget* target, BspPacket* packet) {
    int32_t result = target == nullptr ? kBspNoRoute : target->Receive(packet);
    if (result < 0) {
        BspCompletePacket(packet, result);
    }
    return result;
}

BspLink::BspLink(BspWorkQueue* queue, BspPool* descriptors, BspPortManager* manager)
    : queue_(queue), descriptors_(descriptors), manager_(manager) {
    List_Init(&incoming_);
    WorkItem_Init(&work_, RunIncoming, this);
}

BspLink::~BspLink() {
    if (incomingLock_ != nullptr) {
        // Buffers that never reached the router thread are given back to their transports.
        BspListNode pending;
        List_Init(&pending);
        {
            BspLock lock(incomingLock_);
            List_Splice(&pending, &incoming_);
        }
        while (BspListNode* node = List_PopHead(&pending)) {
            auto* buffer = reinterpret_cast<BspPacketBuffer*>(node);
            if (buffer->completion != nullptr) {
                buffer->completion(buffer, buffer->context, kBspNotInitialised);
            }
        }
        Mutex_Destroy(&incomingLock_);
    }
    if (routeLock_ != nullptr) {
        Mutex_Destroy(&routeLock_);
    }
}

int32_t BspLink::Init() {
    int32_t status = Mutex_Create(&routeLock_);
    if (status == 0) {
        status = Mutex_Create(&incomingLock_);
    }
    return status;
}

int32_t BspLink::AddRoute(uint16_t value, uint16_t mask, BspRouteTarget* target) {
    if (target == nullptr) {
        return kBspNotInitialised;
    }
    BspLock lock(routeLock_);
    if (routeCount_ >= kMaximumRoutes) {
        return kBspRouteTableFull;
    }
    routes_[routeCount_++] = {value, mask, target};
    return kBspResultOK;
}

void BspLink::RemoveRoutes(BspRouteTarget* target) {
    BspLock lock(routeLock_);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < routeCount_; ++i) {
        if (routes_[i].target != target) {
            // Compacts the table in place and keeps the order of the remaining entries, which
            // settles ties in FindRoute.
            routes_[kept++] = routes_[i];
        }
    }
    routeCount_ = kept;
}

BspRouteTarget* BspLink::FindRoute(uint16_t address) {
    BspLock lock(routeLock_);
    const Route* best = nullptr;
    for (uint32_t i = 0; i < routeCount_; ++i) {
        const Route& route = routes_[i];
        // The value is compared outside the mask too, so bits of the value that fall under the
        // mask do not keep an entry from matching.
        uint16_t outside = static_cast<uint16_t>(~route.mask);
        // Bits set in the mask are ignored, and the numerically smallest mask wins. For address
        // 0x0105, an entry 0x0100 with mask 0x00FF matches because both sides reduce to 0x0100,
        // but an entry 0x0105 with mask 0 is preferred. With equal masks the entry added first
        // stays.
        if ((address & outside) == (route.value & outside) &&
            (best == nullptr || route.mask < best->mask)) {
            best = &route;
        }
    }
    return best == nullptr ? nullptr : best->target;
}

int32_t BspLink::SubmitBuffer(BspPacketBuffer* buffer) {
    if (buffer == nullptr) {
        return kBspNotInitialised;
    }
    {
        BspLock lock(incomingLock_);
        List_InsertTail(&incoming_, &buffer->links);
    }
    WorkQueue_Queue(queue_, &work_);
    return kBspResultOK;
}

void BspLink::RaiseEvent(int32_t event) {
    manager_->DeliverEvent(event, 0);
}

void BspLink::RunIncoming(BspWorkItem*, void* context) {
    auto* link = static_cast<BspLink*>(context);
    // One run empties the list, so it does not matter how many submissions a single wake-up stands
    // for. The lock covers only the pop, which lets transports submit while a buffer is processed.
    for (;;) {
        BspPacketBuffer* buffer;
        {
            BspLock lock(link->incomingLock_);
            buffer = reinterpret_cast<BspPacketBuffer*>(List_PopHead(&link->incoming_));
        }
        if (buffer == nullptr) {
            return;
        }
        link->ProcessBuffer(buffer);
    }
}

void BspLink::ReleaseBuffer(BspPacketBuffer* buffer) {
    // Whoever drops the last reference, the loop or a packet's completion on another thread, gives
    // the buffer back to its transport.
    if (__atomic_sub_fetch(&buffer->references, 1, __ATOMIC_ACQ_REL) == 0 &&
        buffer->completion != nullptr) {
        buffer->completion(buffer, buffer->context, kBspResultOK);
    }
}

void BspLink::PacketDone(BspPacket* packet, void* context, int32_t) {
    auto* link = static_cast<BspLink*>(context);
    // The buffer pointer is read first, because the descriptor belongs to the pool again after
    // Pool_Free.
    BspPacketBuffer* buffer = packet->buffer;
    Pool_Free(link->descriptors_, packet);
    ReleaseBuffer(buffer);
}

void BspLink::ProcessBuffer(BspPacketBuffer* buffer) {
    if (buffer->kind != kBspBufferPackets || buffer->data == nullptr || buffer->length == 0) {
        if (buffer->completion != nullptr) {
            buffer->completion(buffer, buffer->context, kBspNotPacketBuffer);
        }
        return;
    }
    // The loop holds one reference, so the buffer completes only after the last packet.
    __atomic_store_n(&buffer->references, 1, __ATOMIC_RELEASE);
    uint32_t offset = 0;
    // Only whole packets inside the buffer's length are read; a header or a packet that does
    // not fit in what is left ends the buffer.
    while (buffer->length - offset >= kBspHeaderSize) {
        uint8_t* start = buffer->data + offset;
        BspHeader header = BspDecodeHeader(start);
        uint32_t size = kBspHeaderSize + header.length;
        // Comparing with what is left cannot wrap, since offset never exceeds the length at this
        // point.
        if (size > buffer->length - offset) {
            break;
        }
        auto* packet = static_cast<BspPacket*>(Pool_Alloc(descriptors_));
        if (packet == nullptr) {
            break;
        }
        BspPacketInit(packet, PacketDone, this);
        BspPacketAddPiece(packet, start, size);
        packet->buffer = buffer;
        // Taken before the hand-over, because the target may complete the packet inside that call
        // and PacketDone drops this reference.
        __atomic_add_fetch(&buffer->references, 1, __ATOMIC_ACQ_REL);
        BspRouteTarget* target = FindRoute(header.destination);
        // A routed packet has its first payload word rewritten in the buffer before the target
        // sees it: one more hop, and a path size no larger than the target accepts. With 2 hops,
        // size 1000 and a limit of 500, it leaves with 3 hops and size 500.
        if (target != nullptr && header.type == kBspTypeRouted && header.length >= 4) {
            uint8_t* routeWord = start + kBspHeaderSize;
            uint32_t word = BspReadWord(routeWord);
            uint16_t pathSize = BspRoutePathSize(word);
            if (target->SizeLimit() < pathSize) {
                pathSize = target->SizeLimit();
            }
            BspWriteWord(routeWord,
                         BspRouteWord(static_cast<uint8_t>(BspRouteHops(word) + 1), pathSize));
        }
        BspHandOver(target, packet);
        // Packets start on four-byte steps, so a payload of 5 bytes advances by 8. The last packet
        // may lack its padding, which puts offset past the end; the loop must stop then, or the
        // unsigned subtraction in its condition would wrap.
        offset += kBspHeaderSize + ((header.length + 3u) & ~3u);
        if (offset > buffer->length) {
            break;
        }
    }
    ReleaseBuffer(buffer);
}
