#pragma once

#include <chrono>
#include <cstdint>

#include "ZqCondition.h"
#include "ZqMutex.h"

class IDevicePort;

// What is still to come of a frame whose reading broke off because the strict port gave up in
// its middle: the device paused longer than the port waits, and the port dropped what it had.
// The channel reads the rest and drops it in its place when it comes, before it reads the next
// header, so that the rest is never taken for the next frame (and a reply for the next command's);
// a rest that has made no progress within its wait counts as lost, and the next byte is a frame's
// first again. While a rest is owed, senders wait: a command written now is answered after the
// rest, and were the rest lost, that reply would be taken for it. The receive thread owes and
// pays; any thread may wait.
class FrameRest {
public:
    // Receive thread: count bytes of the frame are still to come, awaited for waitMs (a wait for
    // the device's bytes, as long as the channel waits for a reply).
    void owe(uint64_t count, uint32_t waitMs);
    uint64_t owed();
    // Receive thread: count bytes of the rest came (read, or dropped by the port); the wait
    // starts again.
    void paid(uint64_t count);
    // Receive thread, after a read of the rest gave up: once the rest's wait has passed, it counts
    // as lost and is forgotten (true).
    bool forgetWhenLate();
    // Forgets the rest and lets every waiting sender go (the channel ends).
    void clear();
    // Senders: returns once nothing is owed, at the latest when the rest's wait and two of the
    // port's stalls have passed (the receive thread forgets a lost rest after its next stall).
    void awaitPaid();
    // Senders waiting at the moment.
    uint32_t waiting();

private:
    void settled();

    ZqMutex lock_;
    ZqCondition changed_;
    uint64_t owed_ = 0;
    uint32_t waitMs_ = 0;
    std::chrono::steady_clock::time_point lostAfter_;
    uint32_t waiting_ = 0;
};

// Reads what the device sends on a command channel, for the editor and the librarian channel
// alike: the 8-byte frame header {u32 type; u32 length}, a reply's payload into the storage of
// its transfer, and whatever of a frame is not wanted. Every frame is read to its own end
// whatever it holds, so that the channel stays in step with the device; a reply too short to
// hold what its command must carry fails its transfer without failing the channel.
class CommandFrameReader {
public:
    static constexpr uint32_t kHeaderSize = 8;
    static constexpr uint32_t kStatusSize = 4;

    struct Header {
        uint32_t type = 0;
        uint32_t length = 0;
    };

    // Where a reply goes: a leading i32 status (when withStatus), then up to capacity bytes into
    // buffer (may be null). required counts the bytes (status included) that the command's
    // reply must carry at least.
    struct ReplyTarget {
        bool withStatus = false;
        uint8_t* buffer = nullptr;
        uint64_t capacity = 0;
        uint64_t required = 0;
    };

    struct Reply {
        // The receive side's result: 0, or what ends the channel (the port's code, -41 when the
        // port gave fewer bytes than the frame announced, -19 for a payload longer than the
        // room, which is left unread).
        int32_t code = 0;
        // What fails the transfer: 0, the code above, or -1 for a reply shorter than required.
        int32_t failure = 0;
        int32_t status = 0;
        // Bytes read into the status and the buffer, or drained when there is neither.
        uint64_t received = 0;
        // Bytes of the frame still to come when a read gave up in its middle (the port's stall
        // code); they are to be dropped in their place when they come (see FrameRest).
        uint64_t rest = 0;
    };

    explicit CommandFrameReader(IDevicePort* port) : port_(port) {}

    // 0 with the header; the port's negative code, -41 when it gave no bytes, -24 for another
    // count than 8.
    int32_t readHeader(Header* out);
    // Reads length bytes of a frame: the port's result. What the read took of the stream goes to
    // taken: length when it came whole, the bytes the port dropped when it gave up (the stall
    // code), else nothing.
    int32_t read(uint8_t* buffer, uint32_t length, uint64_t* taken);
    // Reads and drops length bytes in pieces of at most piece bytes. Stops early when a read
    // gives nothing; returns a negative read result, else 0. The count dropped goes to dropped,
    // and when a read gave up, the bytes of the length still to come go to rest.
    int32_t drop(uint32_t length, uint32_t piece, uint64_t* dropped = nullptr,
                 uint64_t* rest = nullptr);
    // Reads a reply payload of length bytes into its target and drops what is left of it.
    Reply readReply(uint32_t length, const ReplyTarget& target);
    // Reads and drops what is owed of a frame that broke off: 0 once it is paid, the stall code
    // when the port gave up first (a rest late beyond its wait is then forgotten), -41 when the
    // port closed (the rest is forgotten), another negative read result as it is.
    int32_t dropRest(FrameRest& rest);

private:
    IDevicePort* port_;
};
