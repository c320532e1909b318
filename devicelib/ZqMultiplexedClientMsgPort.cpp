#include "ZqMultiplexedClientMsgPort.h"

#include <mutex>

#include "ZqMsgPortMultiplexor.h"
#include "ZqMsgPortResult.h"
#include "ZqTime.h"

namespace {

// A read polls the ring every 10 ms and gives up after 100 passes in which the number of
// waiting bytes did not change, so it waits as long as bytes keep trickling in.
constexpr uint32_t kReadPollMs = 10;
constexpr uint32_t kReadStallPasses = 100;

// Close lets a read in progress notice the closed port within one of its polls.
constexpr uint32_t kClosePollMs = 10;
constexpr uint32_t kClosePolls = 10;

// Destruction waits a little for observers to detach before the base tells the rest it ends.
constexpr uint32_t kDetachPollMs = 10;
constexpr uint32_t kDetachPolls = 10;

}  // namespace

ZqMultiplexedClientMsgPort::ZqMultiplexedClientMsgPort(uint32_t channel, uint32_t mode)
    : ZqMsgPort(mode, 0, 0, 0), channel_(channel) {}

ZqMultiplexedClientMsgPort::~ZqMultiplexedClientMsgPort() {
    for (uint32_t i = 0; i < kDetachPolls && ObserverCount() != 0; ++i) {
        ZqSleep(kDetachPollMs);
    }
    // A reader still inside Read leaves it once the port is closed, and the observers that stop
    // their readers on "WillDestroy" do so while the ring and its lock still exist.
    if (open_) {
        Close();
    }
    AnnounceDestroy();
}

int32_t ZqMultiplexedClientMsgPort::Attach(ZqMsgPortMultiplexor* multiplexor,
                                           Strictness strictness) {
    if (multiplexor == nullptr) {
        return kZqPortNullArgument;
    }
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
    {
        std::lock_guard<ZqMutex> ring(ringLock_);
        ring_.Reset();
    }
    open_ = true;
    return kZqPortOK;
}

int32_t ZqMultiplexedClientMsgPort::Close() {
    open_ = false;
    for (uint32_t i = 0; i < kClosePolls; ++i) {
        ZqSleep(kClosePollMs);
    }
    return kZqPortOK;
}

int32_t ZqMultiplexedClientMsgPort::Read(uint8_t* buffer, uint32_t length) {
    if (buffer == nullptr || length == 0) {
        return 0;
    }
    uint64_t lastCount = 0;
    uint32_t stalls = 0;
    for (;;) {
        if (!open_) {
            return 0;
        }
        {
            std::lock_guard<ZqMutex> ring(ringLock_);
            const uint64_t count = ring_.Count();
            if (count >= length) {
                ring_.Read(buffer, length);
                return static_cast<int32_t>(length);
            }
            if (count != lastCount) {
                stalls = 0;
                lastCount = count;
            } else if (stalls == kReadStallPasses) {
                // Given up only after a last look, under the same lock, that finds the count where
                // it stalled: bytes that came in during the final pause start a new wait instead
                // of being thrown away with the stalled ones.
                if (open_ && strictness_ == Strictness::kStrict) {
                    ring_.Skip(count);
                    return kZqPortStrictReadTimedOut;
                }
                return 0;
            } else {
                ++stalls;
            }
        }
        PauseBetweenPolls();
    }
}

void ZqMultiplexedClientMsgPort::PauseBetweenPolls() {
    ZqSleep(kReadPollMs);
}

int32_t ZqMultiplexedClientMsgPort::ReadExact(uint8_t* buffer, uint32_t length) {
    return Read(buffer, length);
}

int32_t ZqMultiplexedClientMsgPort::Write(const uint8_t* bytes, uint32_t length) {
    if (multiplexor_ == nullptr) {
        return kZqPortNoMultiplexor;
    }
    return multiplexor_->Write(channel_, bytes, length);
}

void ZqMultiplexedClientMsgPort::Deliver(const uint8_t* bytes, uint32_t length) {
    if (bytes == nullptr || length == 0) {
        return;
    }
    std::lock_guard<ZqMutex> ring(ringLock_);
    if (ring_.Free() >= length) {
        ring_.Write(bytes, length);
    }
}

uint32_t ZqMultiplexedClientMsgPort::GetWaitingCount() {
    std::lock_guard<ZqMutex> ring(ringLock_);
    return static_cast<uint32_t>(ring_.Count());
}
