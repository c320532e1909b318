#include "CommandFrameReader.h"

#include <algorithm>

#include "IDevicePort.h"
#include "ZqEngineResult.h"

namespace {

constexpr uint32_t kDrainPieceSize = 256;

uint32_t getWord(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

}  // namespace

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

int32_t CommandFrameReader::drop(uint32_t length, uint32_t piece, uint64_t* dropped) {
    uint8_t scratch[kDrainPieceSize];
    piece = std::clamp<uint32_t>(piece, 1, kDrainPieceSize);
    uint32_t remaining = length;
    int32_t result = kZqEngineOK;
    while (remaining != 0) {
        const int32_t count = port_->Read(scratch, std::min(remaining, piece));
        if (count <= 0) {
            result = count;
            break;
        }
        remaining -= static_cast<uint32_t>(count);
    }
    if (dropped != nullptr) {
        *dropped = length - remaining;
    }
    return result;
}

CommandFrameReader::Reply CommandFrameReader::readReply(uint32_t length,
                                                        const ReplyTarget& target) {
    Reply reply;
    uint32_t remaining = length;
    if (target.buffer == nullptr && !target.withStatus) {
        reply.code = drop(length, kDrainPieceSize, &reply.received);
        reply.failure = reply.code;
        if (reply.failure == kZqEngineOK && reply.received < target.required) {
            reply.failure = kZqChannelFailed;
        }
        return reply;
    }
    const uint64_t room = target.capacity + (target.withStatus ? kStatusSize : 0);
    if (length > room) {
        // Never read past the caller's storage: the rest stays unread and the channel ends.
        reply.code = reply.failure = kZqChannelNoRoom;
        return reply;
    }
    if (target.withStatus) {
        if (remaining < kStatusSize) {
            // No status word: nothing says the device did what it was asked.
            reply.code = drop(remaining, kStatusSize);
            reply.failure = reply.code < 0 ? reply.code : kZqChannelFailed;
            return reply;
        }
        uint8_t word[kStatusSize];
        const int32_t count = port_->Read(word, kStatusSize);
        if (count < 0 || static_cast<uint32_t>(count) < kStatusSize) {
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
        const int32_t count = port_->Read(target.buffer, want);
        if (count < 0 || static_cast<uint32_t>(count) < want) {
            reply.received += count > 0 ? static_cast<uint64_t>(count) : 0;
            reply.code = reply.failure = count < 0 ? count : kZqChannelClosed;
            return reply;
        }
        reply.received += want;
        remaining -= want;
    }
    if (remaining != 0) {
        reply.code = reply.failure = drop(remaining, kDrainPieceSize);
        if (reply.code < 0) {
            return reply;
        }
    }
    if (reply.received < target.required) {
        reply.failure = kZqChannelFailed;
    }
    return reply;
}
