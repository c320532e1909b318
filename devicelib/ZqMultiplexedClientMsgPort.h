#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "BspRingBuffer.h"
#include "ZqMsgPort.h"
#include "ZqMutex.h"

class ZqMsgPortMultiplexor;

// One client channel of a multiplexor seen as an ordinary message port: writes go to the
// multiplexor with the channel number, and the multiplexor's receiver delivers the bytes that
// arrive for the channel into a 64 KiB receive ring that Read drains. Deliver runs on the
// receiver's thread, Read and Write on the caller's; the ring lock is held only for moments.
// A read sleeps until bytes arrive or the port closes; Close returns once every read has left.
//
// Lifetime: the port counts holds, one for its creator. The creator gives its hold back with
// Release instead of deleting the port after Detach, and whoever took a hold with Retain (the
// engine's services, a caller between taking the port and handing it on) keeps a closed,
// detached port until it releases it; the last Release deletes it. A port nobody retains may
// still be deleted directly.
class ZqMultiplexedClientMsgPort : public ZqMsgPort {
public:
    // What a read that gives up waiting does with the bytes it could not complete.
    enum class Strictness {
        // The partial bytes stay for the next read, which answers 0.
        kLenient,
        // The partial bytes are discarded (and counted, see DiscardedCount) and the read
        // answers -9303, so a reader of fixed-size frames never resynchronises in the middle of
        // a frame. Whether the rest of that frame still comes only the reader can tell: the
        // engine's channels read it and drop it in its place when it does.
        kStrict,
    };

    static constexpr uint32_t kReceiveRingSize = 65536;

    ZqMultiplexedClientMsgPort(uint32_t channel, uint32_t mode);
    ~ZqMultiplexedClientMsgPort() override;

    int32_t Open() override;
    int32_t Close() override;
    int32_t Read(uint8_t* buffer, uint32_t length) override;
    int32_t ReadExact(uint8_t* buffer, uint32_t length) override;
    int32_t Write(const uint8_t* bytes, uint32_t length) override;
    bool Retain() override;
    void Release() override;
    uint64_t DiscardedCount() override;

    // Remembers the multiplexor and sets up an empty receive ring; -4 for a null multiplexor.
    // Registering on the channel is the owner's separate step (RegisterClient).
    virtual int32_t Attach(ZqMsgPortMultiplexor* multiplexor, Strictness strictness);
    // Appends bytes that arrived for this channel; a chunk that does not fit whole is dropped.
    virtual void Deliver(const uint8_t* bytes, uint32_t length);
    // Forgets the multiplexor before it goes: waits for a write in progress on it to return;
    // later writes answer -9001. Attach may bind the port again.
    void Detach();

    uint32_t GetChannel() const { return channel_; }
    // Bytes waiting in the receive ring.
    uint32_t GetWaitingCount();

protected:
    using Deadline = std::chrono::steady_clock::time_point;
    // Sleeps, with the ring lock held once by ring, until Deliver or Close wakes it or the
    // deadline passes; true when woken before the deadline. The reader looks at the ring again
    // whatever the answer.
    virtual bool WaitForDelivery(std::unique_lock<ZqMutex>& ring, Deadline deadline);

private:
    const uint32_t channel_;
    // Writes share it while they use the multiplexor; Attach and Detach take it alone.
    std::shared_mutex multiplexorLock_;
    ZqMsgPortMultiplexor* multiplexor_ = nullptr;
    std::atomic<uint32_t> holds_{1};
    ZqMutex ringLock_;
    BspRingBuffer ring_;
    std::unique_ptr<uint8_t[]> ringStorage_;
    Strictness strictness_ = Strictness::kLenient;
    // Bytes discarded by strict reads that gave up, counted under the ring lock.
    uint64_t discarded_ = 0;
    // Signalled under the ring lock when bytes are appended and when the port closes.
    std::condition_variable_any ringChanged_;
    // Reads in progress, counted under the ring lock; Close waits until none is left.
    uint32_t readers_ = 0;
    std::condition_variable_any readersLeft_;

    static Deadline StallDeadline();
};
