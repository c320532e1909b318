#pragma once

#include <cstdint>

#include "BspPacket.h"

// Where a route delivers: the local port manager, or a transport towards other nodes.
class BspRouteTarget {
public:
    virtual ~BspRouteTarget() = default;
    // Takes the packet (0: the target completes it, now or later) or refuses it with a negative
    // code (the caller completes it with that code).
    virtual int32_t Receive(BspPacket* packet) = 0;
    // The largest packet this target carries; type 2 packets lower their path size to it.
    virtual uint16_t SizeLimit() const = 0;
};

// Hands a packet to a target; a missing target or a refusal completes the packet with its code.
int32_t BspHandOver(BspRouteTarget* target, BspPacket* packet);
