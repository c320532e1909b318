/*
 * Tracks which of the node's 256 port numbers are free and which endpoints are bound, and routes
 * incoming packets and events to those endpoints. Bind claims a port, looks up the remote route
 * and only then puts the endpoint on the list that Receive and DeliverEvent walk. The bitmap and
 * the list change together under one lock, which Init must have created before any of these calls.
 */
#include "BspPortManager.h"

#include "BspEndpoint.h"
#include "BspLink.h"
#include "BspResult.h"

namespace {

bool isFree(const uint32_t* bits, uint32_t port) {
    // Port 130 is bit 2 of word 4: 130 / 32 = 4, remainder 2.
    return (bits[port / 32] & (1u << (port % 32))) != 0;
}

void setFree(uint32_t* bits, uint32_t port, bool free) {
    if (free) {
        bits[port / 32] |= 1u << (port % 32);
    } else {
        bits[port / 32] &= ~(1u << (port % 32));
    }
}

}  // namespace

BspEndpoint* BspPortManager::OwnerOf(BspListNode* node) {
    // The list node sits first in the endpoint's Links record.
    return reinterpret_cast<BspEndpoint::Links*>(node)->owner;
}

BspPortManager::BspPortManager(uint16_t baseAddress) : baseAddress_(baseAddress) {
    for (uint32_t& word : freePorts_) {
        word = 0xFFFFFFFFu;
    }
    List_Init(&endpoints_);
}

BspPortManager::~BspPortManager() {
    if (lock_ != nullptr) {
        Mutex_Destroy(&lock_);
    }
}

int32_t BspPortManager::Init() {
    return Mutex_Create(&lock_);
}

int32_t BspPortManager::Receive(BspPacket* packet) {
    BspHeader header;
    if (!BspPacketHeader(packet, &header)) {
        return kBspNotPacketBuffer;
    }
    BspLock lock(lock_);
    for (BspListNode* node = endpoints_.next; node != &endpoints_; node = node->next) {
        BspEndpoint* endpoint = OwnerOf(node);
        // The whole 16-bit address is compared, so a packet matches only with the right node part
        // as well as the right port.
        if (endpoint->localAddress_ == header.destination) {
            return endpoint->OnPacket(packet);
        }
    }
    return kBspNoEndpoint;
}

void BspPortManager::ReleasePortLocked(BspEndpoint* endpoint) {
    // Only a linked endpoint holds a port, so releasing one that was never bound, or was already
    // released, leaves the bitmap alone. The port is the low byte of the address, as Bind composed
    // it.
    if (List_IsLinked(&endpoint->links_.node)) {
        List_Remove(&endpoint->links_.node);
        setFree(freePorts_, endpoint->localAddress_ & 0xFFu, true);
    }
    endpoint->localAddress_ = 0;
}

int32_t BspPortManager::Bind(BspEndpoint* endpoint, uint32_t localPort, uint16_t remoteAddress,
                             BspLink* link, uint16_t* address) {
    if (endpoint == nullptr || localPort > 255) {
        return kBspNotInitialised;
    }
    BspLock lock(lock_);
    // The old binding goes first, so an endpoint can ask for its own port again. It also means
    // that a Bind which fails further on leaves the endpoint unbound.
    ReleasePortLocked(endpoint);
    uint32_t port = localPort;
    if (port == 0) {
        // Automatic ports come from 128 to 238 only; 239 to 255 are bound by number.
        for (port = kFirstAutomaticPort; port <= kLastAutomaticPort; ++port) {
            if (isFree(freePorts_, port)) {
                break;
            }
        }
        // The loop ran to its end, at 239, without finding a free port: all 111 automatic ports
        // are taken.
        if (port > kLastAutomaticPort) {
            return kBspNoFreePort;
        }
    } else if (!isFree(freePorts_, port)) {
        return kBspPortInUse;
    }
    setFree(freePorts_, port, false);
    // The base address supplies only its high byte: base 0x0100 with port 130 gives 0x0182.
    uint16_t own = static_cast<uint16_t>((baseAddress_ & 0xFF00u) | port);
    if (remoteAddress != 0) {
        BspRouteTarget* route = link == nullptr ? nullptr : link->FindRoute(remoteAddress);
        if (route == nullptr) {
            // The endpoint is not on the list yet, so ReleasePortLocked would not free this port
            // later; it has to be given back here.
            setFree(freePorts_, port, true);
            return kBspNoRouteToRemote;
        }
        endpoint->remoteRoute_ = route;
        endpoint->remoteAddress_ = remoteAddress;
    }
    endpoint->localAddress_ = own;
    endpoint->links_.owner = endpoint;
    List_InsertTail(&endpoints_, &endpoint->links_.node);
    if (address != nullptr) {
        *address = own;
    }
    return kBspResultOK;
}

void BspPortManager::Unbind(BspEndpoint* endpoint) {
    BspLock lock(lock_);
    ReleasePortLocked(endpoint);
}

void BspPortManager::DeliverEvent(int32_t event, uint32_t ms) {
    BspLock lock(lock_);
    for (BspListNode* node = endpoints_.next; node != &endpoints_;) {
        // The successor is read before the handler runs, so the walk does not depend on this
        // node's links afterwards.
        BspListNode* next = node->next;
        OwnerOf(node)->OnEvent(event, ms);
        node = next;
    }
}
