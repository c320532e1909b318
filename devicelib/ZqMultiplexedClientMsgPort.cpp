#include "ZqMultiplexedClientMsgPort.h"

#include <mutex>

#include "ZqMsgPortMultiplexor.h"
#include "ZqMsgPortResult.h"
#include "ZqTime.h"

namespace {

// A read waits as long as bytes keep arriving and gives up once the number of waiting bytes has
// not changed for one second. It sleeps until Deliver or Close wakes it, never in fixed passes.
constexpr uint32_t kReadStallMs = 1000;

}  // namespace

ZqMultiplexedClientMsgPort::ZqMultiplexedClientMsgPort(uint32_t channel, uint32_t mode)
    : ZqMsgPort(mode, 0, 0, 0), channel_(channel) {}

ZqMultiplexedClientMsgPort::~ZqMultiplexedClientMsgPort() {
    // A reader still inside Read leaves it before the ring goes, and the observers that stop
    // their readers on "WillDestroy" do so while the ring and its lock still exist. Observers
    // leave the list under its own lock, so nothing needs to be waited out for them here.
    Close();
    AnnounceDestroy();
}

int32_t ZqMultiplexedClientMsgPort::Attach(ZqMsgPortMultiplexor* multiplexor,
                                           Strictness strictness) {
    if (multiplexor == nullptr) {
        return kZqPortNullArgument;
    }
    std::unique_lock<std::shared_mutex> binding(multiplexorLock_);
    std::lock_guard<ZqMutex> ring(ringLock_);
    multiplexor_ = multiplexor;
    if (!ringStorage_) {
        ringStorage_.reset(new uint8_t[kReceiveRingSize]);
    }
    ring_.Init(ringStorage_.get(), 1, kReceiveRingSize);
    strictness_ = strictness;
    return kZqPortOK;
}

int32_t ZqMultiplexedClientMsgPort::Open() {
    std::lock_guard<ZqMutex> ring(ringLock_);
    ring_.Reset();
    open_ = true;
    return kZqPortOK;
}

int32_t ZqMultiplexedClientMsgPort::Close() {
    std::unique_lock<ZqMutex> ring(ringLock_);
    // A port already closed has nobody left to tell: it answers at once.
    if (!open_.exchange(false)) {
        return kZqPortOK;
    }
    // Every read in progress wakes, sees the closed port and leaves; the close returns once the
    // last one has, so the owner may delete the port right after.
    ringChanged_.notify_all();
    readersLeft_.wait(ring, [this] { return readers_ == 0; });
    return kZqPortOK;
}

int32_t ZqMultiplexedClientMsgPort::Read(uint8_t* buffer, uint32_t length) {
    if (buffer == nullptr || length == 0) {
        return 0;
    }
    std::unique_lock<ZqMutex> ring(ringLock_);
    if (!open_) {
        return 0;
    }
    ++readers_;
    struct Leave {
        ZqMultiplexedClientMsgPort& port;
        ~Leave() {
            if (--port.readers_ == 0) {
                port.readersLeft_.notify_all();
            }
        }
    } leave{*this};

    // The first look compares with an empty ring, so bytes already waiting start the wait.
    uint64_t lastCount = 0;
    Deadline stallEnd = StallDeadline();
    for (;;) {
        if (!open_) {
            return 0;
        }
        const uint64_t count = ring_.Count();
        if (count >= length) {
            ring_.Read(buffer, length);
            return static_cast<int32_t>(length);
        }
        if (count != lastCount) {
            lastCount = count;
            stallEnd = StallDeadline();
            continue;
        }
        if (WaitForDelivery(ring, stallEnd)) {
            continue;
        }
        // Timed out. The last look is taken under the same lock that Deliver appends under:
        // bytes that came in during the final wait start a new wait instead of being thrown
        // away with the stalled ones.
        if (!open_ || ring_.Count() != lastCount) {
            continue;
        }
        if (strictness_ == Strictness::kStrict) {
            ring_.Skip(count);
            discarded_ += count;
            return kZqPortStrictReadTimedOut;
        }
        return 0;
    }
}

ZqMultiplexedClientMsgPort::Deadline ZqMultiplexedClientMsgPort::StallDeadline() {
    // Bytes coming in end the wait at once: the bound only ends a read of a silent peer.
    const uint64_t ns = ZqScaledNanoseconds(ZqReplyWaitMs(kReadStallMs));
    return std::chrono::steady_clock::now() + std::chrono::nanoseconds(ns);
}

bool ZqMultiplexedClientMsgPort::WaitForDelivery(std::unique_lock<ZqMutex>& ring,
                                                 Deadline deadline) {
    return ringChanged_.wait_until(ring, deadline) == std::cv_status::no_timeout;
}

int32_t ZqMultiplexedClientMsgPort::ReadExact(uint8_t* buffer, uint32_t length) {
    return Read(buffer, length);
}

int32_t ZqMultiplexedClientMsgPort::Write(const uint8_t* bytes, uint32_t length) {
    std::shared_lock<std::shared_mutex> binding(multiplexorLock_);
    if (multiplexor_ == nullptr) {
        return kZqPortNoMultiplexor;
    }
    return multiplexor_->Write(channel_, bytes, length);
}

void ZqMultiplexedClientMsgPort::Detach() {
    std::unique_lock<std::shared_mutex> binding(multiplexorLock_);
    multiplexor_ = nullptr;
}

bool ZqMultiplexedClientMsgPort::Retain() {
    holds_.fetch_add(1);
    return true;
}

void ZqMultiplexedClientMsgPort::Release() {
    if (holds_.fetch_sub(1) == 1) {
        delete this;
    }
}

void ZqMultiplexedClientMsgPort::Deliver(const uint8_t* bytes, uint32_t length) {
    if (bytes == nullptr || length == 0) {
        return;
    }
    std::lock_guard<ZqMutex> ring(ringLock_);
    if (ring_.Free() >= length) {
        ring_.Write(bytes, length);
        ringChanged_.notify_all();
    }
}

uint64_t ZqMultiplexedClientMsgPort::DiscardedCount() {
    std::lock_guard<ZqMutex> ring(ringLock_);
    return discarded_;
}

uint32_t ZqMultiplexedClientMsgPort::GetWaitingCount() {
    std::lock_guard<ZqMutex> ring(ringLock_);
    return static_cast<uint32_t>(ring_.Count());
}
