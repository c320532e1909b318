#pragma once

#include <cstdint>

#include "BspList.h"
#include "BspPacket.h"
#include "BspRouteTarget.h"

class BspPortManager;
class BspLink;

// Events that reach a bound endpoint besides packets.
inline constexpr int32_t kBspEventTick = 1;       // with the milliseconds since the last tick
inline constexpr int32_t kBspEventLinkDown = 2;   // the link went away
inline constexpr int32_t kBspEventLinkLost = 3;

// What datagram endpoints and stream connections share: a local address bound at the port
// manager, a remote address with the route towards it, and the handler the manager delivers to.
class BspEndpoint {
public:
    BspEndpoint(BspPortManager* manager, BspLink* link);
    virtual ~BspEndpoint();
    BspEndpoint(const BspEndpoint&) = delete;
    BspEndpoint& operator=(const BspEndpoint&) = delete;

    // Local port 1 to 255 takes that port; 0 takes the first free one from 128 (see
    // BspPortManager). A remote address other than 0 is looked up in the route table.
    int32_t Bind(uint32_t localPort, uint16_t remoteAddress, uint16_t* address);
    int32_t Unbind();
    // 0 clears the remote; otherwise the route for it is looked up and remembered.
    int32_t SetDozore(uint16_t address);

    uint16_t LocalAddress() const { return localAddress_; }
    uint16_t RemoteAddress() const { return remoteAddress_; }

protected:
    friend class BspPortManager;

    // A packet for this endpoint, on the sender's thread with the manager locked: 0 when taken
    // (the endpoint completes it), or a negative code when refused.
    virtual int32_t OnPacket(BspPacket* packet) = 0;
    virtual void OnEvent(int32_t event, uint32_t ms);
    // Hands the packet to the remembered route (-4 when there is none).
    int32_t SendPacket(BspPacket* packet);
    BspRouteTarget* RemoteRoute() const { return remoteRoute_; }
    BspLink* Link() const { return link_; }

    struct Links {
        BspListNode node;
        BspEndpoint* owner;
    };
    Links links_{};
    BspPortManager* manager_;
    BspLink* link_;
    BspRouteTarget* remoteRoute_ = nullptr;
    uint16_t localAddress_ = 0;
    uint16_t remoteAddress_ = 0;
};
