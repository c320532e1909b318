#pragma once

#include <cstdint>

class IDevicePort;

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
    };

    explicit CommandFrameReader(IDevicePort* port) : port_(port) {}

    // 0 with the header; the port's negative code, -41 when it gave no bytes, -24 for another
    // count than 8.
    int32_t readHeader(Header* out);
    // Reads and drops length bytes in pieces of at most piece bytes. Stops early when a read
    // gives nothing; returns a negative read result, else 0. The count dropped goes to dropped.
    int32_t drop(uint32_t length, uint32_t piece, uint64_t* dropped = nullptr);
    // Reads a reply payload of length bytes into its target and drops what is left of it.
    Reply readReply(uint32_t length, const ReplyTarget& target);

private:
    IDevicePort* port_;
};
