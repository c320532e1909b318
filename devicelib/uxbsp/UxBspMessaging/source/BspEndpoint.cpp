/*
 * Keeps an endpoint's local binding and its remote address with a cached route. Binding is
 * delegated to the port manager, while SetDozore looks the route up in the link and SendPacket
 * uses that stored pointer without another lookup.
 */
#include "BspEndpoint.h"

#include "BspLink.h"
#include "BspPortManager.h"
#include "BspResult.h"

BspEndpoint::BspEndpoint(BspPortManager* manager, BspLink* link)
    : manager_(manager), link_(link) {}

BspEndpoint::~BspEndpoint() {
    // By now the derived OnPacket is gone, so a class that takes packets has to unbind in its own
    // destructor first.
    Unbind();
}

int32_t BspEndpoint::Bind(uint32_t localPort, uint16_t remoteAddress, uint16_t* address) {
    if (manager_ == nullptr) {
        return kBspNotInitialised;
    }
    return manager_->Bind(this, localPort, remoteAddress, link_, address);
}

int32_t BspEndpoint::Unbind() {
    if (manager_ == nullptr) {
        return kBspNotInitialised;
    }
    manager_->Unbind(this);
    return kBspResultOK;
}

int32_t BspEndpoint::SetDozore(uint16_t address) {
    if (address == 0) {
        remoteRoute_ = nullptr;
        remoteAddress_ = 0;
        return kBspResultOK;
    }
    BspRouteTarget* route = link_ == nullptr ? nullptr : link_->FindRoute(address);
    if (route == nullptr) {
        return kBspNoRouteToRemote;
    }
    remoteRoute_ = route;
    remoteAddress_ = address;
    return kBspResultOK;
}

void BspEndpoint::OnEvent(int32_t, uint32_t) {}

int32_t BspEndpoint::SendPacket(BspPacket* packet) {
    return BspHandOver(remoteRoute_, packet);
}
