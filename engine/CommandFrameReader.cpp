/*
 * Reads length-prefixed frames from a device port and keeps the byte stream aligned with frame
 * boundaries, even when a read gives up in the middle of a frame. A header comes first, and its
 * length then bounds what readReply or drop takes. When the port stalls, both report how much of
 * the frame is still to come; FrameRest keeps that count with a deadline, and dropRest works it
 * off before the next header may be read. FrameRest is shared between the reading thread and
 * threads blocked in awaitPaid, so its state is touched only under its lock.
 */
#include "CommandFrameReader.h"

#include <algorithm>
#include <cmath>

#include "IDevicePort.h"
#include "ZqEngineResult.h"
#include "ZqMsgPortResult.h"
#include "ZqTime.h"

namespace {

constexpr uint32_t kDrainPieceSize = 256;

// How long the strict client port waits for a byte before it gives up (a wait for the device).
constexpr uint32_t kPortStallMs = 1000;

std::chrono::steady_clock::time_point replyDeadline(uint32_t ms) {
    return std::chrono::steady_clock::now() +
           std::chrono::nanoseconds(ZqScaledNanoseconds(ZqReplyWaitMs(ms)));
}

uint32_t getWord(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

}  // namespace

// A count of zero changes nothing, so it cannot push out the deadline of a rest already owed.
// Otherwise the count is added to what is owed, while waitMs replaces the earlier wait and is what
// paid restarts the deadline from.
void FrameRest::owe(uint64_t count, uint32_t waitMs) {
    if (count == 0) {
        return;
    }
    lock_.lock();
    owed_ += count;
    waitMs_ = waitMs;
    lostAfter_ = replyDeadline(waitMs);
    lock_.unlock();
}

uint64_t FrameRest::owed() {
    lock_.lock();
    const uint64_t owed = owed_;
    lock_.unlock();
    return owed;
}

void FrameRest::paid(uint64_t count) {
    if (count == 0) {
        return;
    }
    lock_.lock();
    // After a stall the count comes from the port's own tally and may exceed the rest. The clamp
    // keeps the unsigned total from wrapping: with 10 owed and 12 taken, 10 is subtracted and 0
    // stays.
    owed_ -= std::min(count, owed_);
    lostAfter_ = replyDeadline(waitMs_);
    settled();
    lock_.unlock();
}

bool FrameRest::forgetWhenLate() {
    lock_.lock();
    const bool late = owed_ != 0 && std::chrono::steady_clock::now() >= lostAfter_;
    if (late) {
        owed_ = 0;
        settled();
    }
    lock_.unlock();
    return late;
}

void FrameRest::clear() {
    lock_.lock();
    owed_ = 0;
    settled();
    lock_.unlock();
}

// Called under the lock.
void FrameRest::settled() {
    // Waiters are woken only at zero, and all of them, since several senders may be blocked. A
    // partial payment wakes nobody; a waiter finds the later deadline when its own timed wait
    // ends.
    if (owed_ == 0) {
        changed_.broadcast();
    }
}

void FrameRest::awaitPaid() {
    lock_.lock();
    if (owed_ == 0) {
        lock_.unlock();
        return;
    }
    waiting_ += 1;
    for (;;) {
        // The bound follows the rest's own wait, which starts again as bytes of it come.
        const auto end = lostAfter_ + std::chrono::nanoseconds(
                                          ZqScaledNanoseconds(ZqReplyWaitMs(2 * kPortStallMs)));
        const auto now = std::chrono::steady_clock::now();
        if (owed_ == 0 || now >= end) {
            break;
        }
        // The condition's wait runs under the time scale: the real time left, scaled back.
        const double left = std::chrono::duration<double, std::milli>(end - now).count();
        const double scale = ZqTimeScale();
        const double ms = scale > 0.0 ? std::ceil(left / scale) : 0.0;
        // Rounding up and adding 1 keeps the wait from ending just short of the deadline and
        // spinning: 1500.2 ms left at scale 2 gives 751, so 752 is waited. The cap leaves the
        // argument at kZqWaitForever - 1 at most, so a long wait never turns into an endless one.
        changed_.wait(lock_, static_cast<uint32_t>(std::min(ms, double(kZqWaitForever - 2))) + 1);
    }
    waiting_ -= 1;
    lock_.unlock();
}

uint32_t FrameRest::waiting() {
    lock_.lock();
    const uint32_t count = waiting_;
    lock_.unlock();
    return count;
}

int32_t CommandFrameReader::read(uint8_t* buffer, uint32_t length, uint64_t* taken) {
    // The port offers only a running total of dropped bytes, so it is sampled before the read. A
    // total of 100 before and 105 after a stall means this read took 5 bytes of the stream.
    const uint64_t discardedBefore = port_->DiscardedCount();
    const int32_t count = port_->Read(buffer, length);
    if (count > 0) {
        *taken = static_cast<uint64_t>(count);
    } else if (count == kZqPortStrictReadTimedOut) {
        *taken = port_->DiscardedCount() - discardedBefore;
    } else {
        *taken = 0;
    }
    return count;
}

int32_t CommandFrameReader::dropRest(FrameRest& rest) {
    uint8_t scratch[kDrainPieceSize];
    for (;;) {
        const uint64_t owed = rest.owed();
        if (owed == 0) {
            return kZqEngineOK;
        }
        uint64_t taken = 0;
        const int32_t count =
            read(scratch, static_cast<uint32_t>(std::min<uint64_t>(owed, kDrainPieceSize)), &taken);
        // Paid before the result is examined, because a read that stalled may still have used up
        // bytes of the rest. Progress also restarts the deadline, so forgetWhenLate below gives up
        // only on a rest that has stopped coming.
        rest.paid(taken);
        if (count == kZqPortStrictReadTimedOut) {
            rest.forgetWhenLate();
            return count;
        }
        if (count <= 0) {
            // The port closed or failed: the channel ends, and nobody waits for the rest.
            rest.clear();
            return count == 0 ? kZqChannelClosed : count;
        }
    }
}

int32_t CommandFrameReader::readHeader(Header* out) {
    uint8_t header[kHeaderSize];
    const int32_t count = port_->Read(header, kHeaderSize);
    if (count < 0) {
        return count;
    }
    if (count == 0) {
        return kZqChannelClosed;
    }
    if (count != static_cast<int32_t>(kHeaderSize)) {
        return kZqChannelShortHeader;
    }
    out->type = getWord(header);
    out->length = getWord(header + 4);
    return kZqEngineOK;
}

int32_t CommandFrameReader::drop(uint32_t length, uint32_t piece, uint64_t* dropped,
                                 uint64_t* rest) {
    uint8_t scratch[kDrainPieceSize];
    // A piece of 0 would ask for nothing and end the loop at once, and one above 256 would overrun
    // scratch.
    piece = std::clamp<uint32_t>(piece, 1, kDrainPieceSize);
    uint32_t remaining = length;
    int32_t result = kZqEngineOK;
    uint64_t restLeft = 0;
    while (remaining != 0) {
        uint64_t taken = 0;
        const int32_t count = read(scratch, std::min(remaining, piece), &taken);
        if (count <= 0) {
            result = count;
            if (count == kZqPortStrictReadTimedOut) {
                // With 300 bytes remaining and a stall that dropped 20, the rest is 280. For any
                // other failure it stays 0, since the channel does not go on after it.
                restLeft = remaining - std::min<uint64_t>(taken, remaining);
            }
            break;
        }
        remaining -= static_cast<uint32_t>(count);
    }
    if (dropped != nullptr) {
        *dropped = length - remaining;
    }
    if (rest != nullptr) {
        *rest = restLeft;
    }
    return result;
}

CommandFrameReader::Reply CommandFrameReader::readReply(uint32_t length,
                                                        const ReplyTarget& target) {
    Reply reply;
    uint32_t remaining = length;
    // A read that gave up leaves the frame's bytes after what the port dropped still to come.
    auto broke = [&](int32_t count, uint64_t taken) {
        if (count == kZqPortStrictReadTimedOut) {
            reply.rest = remaining - std::min<uint64_t>(taken, remaining);
        }
    };
    if (target.buffer == nullptr && !target.withStatus) {
        reply.code = drop(length, kDrainPieceSize, &reply.received, &reply.rest);
        reply.failure = reply.code;
        if (reply.failure == kZqEngineOK && reply.received < target.required) {
            reply.failure = kZqChannelFailed;
        }
        return reply;
    }
    const uint64_t room = target.capacity + (target.withStatus ? kStatusSize : 0);
    // A status plus a 16-byte buffer gives a room of 20, so a length of 21 is refused before a
    // single byte is read.
    if (length > room) {
        // Never read past the caller's storage: the rest stays unread and the channel ends.
        reply.code = reply.failure = kZqChannelNoRoom;
        return reply;
    }
    if (target.withStatus) {
        if (remaining < kStatusSize) {
            // No status word: nothing says the device did what it was asked.
            reply.code = drop(remaining, kStatusSize, nullptr, &reply.rest);
            reply.failure = reply.code < 0 ? reply.code : kZqChannelFailed;
            return reply;
        }
        uint8_t word[kStatusSize];
        uint64_t taken = 0;
        const int32_t count = read(word, kStatusSize, &taken);
        if (count < 0 || static_cast<uint32_t>(count) < kStatusSize) {
            broke(count, taken);
            reply.code = reply.failure = count < 0 ? count : kZqChannelClosed;
            return reply;
        }
        reply.status = static_cast<int32_t>(getWord(word));
        reply.received += kStatusSize;
        remaining -= kStatusSize;
    }
    if (target.buffer != nullptr && remaining != 0) {
        const uint32_t want =
            static_cast<uint32_t>(std::min<uint64_t>(remaining, target.capacity));
        uint64_t taken = 0;
        const int32_t count = read(target.buffer, want, &taken);
        if (count < 0 || static_cast<uint32_t>(count) < want) {
            broke(count, taken);
            reply.received += count > 0 ? static_cast<uint64_t>(count) : 0;
            reply.code = reply.failure = count < 0 ? count : kZqChannelClosed;
            return reply;
        }
        reply.received += want;
        remaining -= want;
    }
    // Bytes are left here only when a status was read without a buffer: the room check lets at
    // most capacity bytes follow the status, and a buffer takes them all.
    if (remaining != 0) {
        reply.code = reply.failure = drop(remaining, kDrainPieceSize, nullptr, &reply.rest);
        if (reply.code < 0) {
            return reply;
        }
    }
    if (reply.received < target.required) {
        reply.failure = kZqChannelFailed;
    }
    return reply;
}
