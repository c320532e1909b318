#pragma once

#include <cstdint>

#include "BspList.h"
#include "BspRouteTarget.h"
#include "Mutex.h"

class BspEndpoint;
class BspLink;

// Hands out the local port numbers of this node and delivers packets and events to the bound
// endpoints. Its lock guards the port bitmap and the endpoint list and is held while a handler
// runs, so an endpoint that has been unbound receives nothing more.
class BspPortManager : public BspRouteTarget {
public:
    static constexpr uint32_t kFirstAutomaticPort = 128;
    static constexpr uint32_t kLastAutomaticPort = 238;

    explicit BspPortManager(uint16_t baseAddress);
    ~BspPortManager() override;
    int32_t Init();

    int32_t Receive(BspPacket* packet) override;
    uint16_t SizeLimit() const override { return 0xFFFF; }

    int32_t Bind(BspEndpoint* endpoint, uint32_t localPort, uint16_t remoteAddress,
                 BspLink* link, uint16_t* address);
    void Unbind(BspEndpoint* endpoint);
    // Passes an event (a tick with its milliseconds, or a link event) to every bound endpoint.
    void DeliverEvent(int32_t event, uint32_t ms);
    uint16_t BaseAddress() const { return baseAddress_; }

private:
    static BspEndpoint* OwnerOf(BspListNode* node);
    void ReleasePortLocked(BspEndpoint* endpoint);

    uint16_t baseAddress_;
    BspMutex* lock_ = nullptr;
    uint32_t freePorts_[8];  // bit set = port free
    BspListNode endpoints_;
};
