/*
 * Moves a port's bytes over one stream connection that is created with the port and destroyed with
 * it. Open binds the local port, then connects to the remote one, and sets open_ only once both
 * have succeeded. Read and Write check open_ and hand the call straight to the connection without
 * taking the port lock.
 */
#include "ZqBspMsgPort.h"

#include <algorithm>
#include <climits>
#include <mutex>

#include "BspStreamConnection.h"
#include "ZqMsgPortResult.h"
#include "ZqVariant.h"

namespace {

// The connection takes signed lengths, so larger values are capped: 0xFFFFFFFF becomes 2147483647
// instead of turning into -1.
int32_t clampLength(uint32_t length) {
    return static_cast<int32_t>(std::min<uint32_t>(length, INT32_MAX));
}

}  // namespace

ZqBspMsgPort::ZqBspMsgPort(uint32_t mode, uint32_t localPort, uint32_t remotePort,
                           uint32_t idleTimeoutMs, uint32_t keepAliveMs)
    : ZqMsgPort(mode, 0, idleTimeoutMs, keepAliveMs),
      localPort_(localPort),
      remotePort_(remotePort),
      connection_(BspCreateStream(kRingSize, kRingSize)) {}

ZqBspMsgPort::~ZqBspMsgPort() {
    Close();
    std::lock_guard<ZqMutex> portLock(portLock_);
    BspDestroyStream(connection_);
    connection_ = nullptr;
}

// The link parameters are read at this moment, and only Open calls this, so values changed later
// reach the connection at the next Open.
void ZqBspMsgPort::ApplyTimeouts() {
    connection_->SetTimeouts(clampLength(LinkParameter1()), clampLength(LinkParameter2()));
}

int32_t ZqBspMsgPort::Open() {
    std::lock_guard<ZqMutex> portLock(portLock_);
    if (open_) {
        return kZqPortAlreadyOpen;
    }
    if (connection_ == nullptr) {
        return kZqPortOK;
    }
    NotifyObservers("WillOpen", ZqVariant());
    connection_->SetSendAtOnce(true);
    ApplyTimeouts();
    int32_t result = connection_->Bind(localPort_, nullptr);
    if (result < 0) {
        return result;
    }
    result = connection_->Connect(static_cast<uint16_t>(remotePort_));
    if (result < 0) {
        return result;
    }
    ApplyTimeouts();
    NotifyObservers("DidOpen", ZqVariant());
    open_ = true;
    return kZqPortOK;
}

int32_t ZqBspMsgPort::Close() {
    {
        std::lock_guard<ZqMutex> portLock(portLock_);
        // closing_ makes a second Close, such as one from a "WillClose" observer, return at once
        // while the lock is released; open_ stays true until the connection is closed.
        if (!open_ || closing_) {
            return kZqPortOK;
        }
        closing_ = true;
    }
    NotifyObservers("WillClose", ZqVariant());
    {
        std::lock_guard<ZqMutex> portLock(portLock_);
        if (connection_ != nullptr) {
            connection_->Close();
        }
        open_ = false;
        closing_ = false;
    }
    NotifyObservers("DidClose", ZqVariant());
    return kZqPortOK;
}

int32_t ZqBspMsgPort::Read(uint8_t* buffer, uint32_t length) {
    if (connection_ == nullptr || !open_) {
        return kZqPortNotImplemented;
    }
    return connection_->Read(buffer, clampLength(length));
}

int32_t ZqBspMsgPort::ReadExact(uint8_t* buffer, uint32_t length) {
    int32_t result = Read(buffer, length);
    // Negative codes pass through unchanged; a count such as 10 for a length of 16 becomes
    // kZqPortShortRead, though those 10 bytes are already consumed.
    if (result >= 0 && static_cast<uint32_t>(result) != length) {
        return kZqPortShortRead;
    }
    return result;
}

int32_t ZqBspMsgPort::Write(const uint8_t* bytes, uint32_t length) {
    if (connection_ == nullptr || !open_) {
        return kZqPortNotImplemented;
    }
    return connection_->Write(bytes, clampLength(length));
}

void* ZqBspMsgPort::GetTransport() {
    return connection_;
}
