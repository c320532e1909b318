/*
 * Turns each update operation into one request and one reply on the byte stream. A Command object
 * gathers the header and fields, EndRequest sends them in one write and marks the end, and the
 * getters then take the reply in the order the device sends it. Field widths come from the device
 * object and change only through QueryDevice, so that call has to precede the others when a device
 * uses widths other than the defaults. Negotiation also leaves reply time-outs in a map keyed by
 * command number, which BeginSession empties.
 */
#include "UpdateDevice.h"

#include <algorithm>
#include <vector>

#include "UpdateDevice_TypeIO.h"

namespace ZqUUE {
namespace {

enum CommandNumber : uint8_t {
    kQueryDevice = 1,
    kBeginSession = 2,
    kGetDeviceInfo = 3,
    kGetImageInfo = 4,
    kNegotiateUpdate = 5,
    kStartUpdate = 6,
    kSendChunk = 7,
    kAbortUpdate = 8,
    kEndUpdate = 9,
    kCloseSession = 10,
    kSendWord = 11,
    kReadChunk = 12,
};

constexpr uint32_t kMaxCount = UpdateSpsiDevice::kMaxCount;
constexpr uint32_t kTimeoutKind = 1;
// Pairs the key of a negotiated time-out with the command it applies to: key 2, for example, sets
// the time-out of command 7.
constexpr std::pair<uint32_t, uint32_t> kTimeoutKeys[] = {{1, kStartUpdate}, {2, kSendChunk}, {3, kEndUpdate}};
constexpr uint32_t kDecisionAccepted = 1;
constexpr uint32_t kDecisionRefused = 0;

bool ValidWidth(uint32_t width) { return width >= 1 && width <= 4; }

// The request is gathered here and written at its end in one piece, so that a command costs as
// few control transfers as its bytes need.
struct RequestBuffer {
    std::vector<uint8_t> bytes;
    int32_t Write(const uint8_t* data, uint32_t length) {
        bytes.insert(bytes.end(), data, data + length);
        return 0;
    }
};

}  // namespace

// One command on the stream. After the first failure every further field is skipped and the
// command answers 0x80000008.
class UpdateDevice::Command {
public:
    Command(ZqIoStreamItf& stream, const SpsiFieldWidths& widths, uint8_t number) : stream_(stream), widths_(widths) {
        request_.bytes = {kHeader[0], kHeader[1], kHeader[2], number};
    }

    // The value is held in four bytes and sent at the wire width, low byte first, so high bytes
    // that do not fit are lost: 0x0102 at width 1 goes out as 02.
    void Put(uint32_t value, uint32_t wire) { WriteAs(request_, &value, 4, wire, 1); }
    void PutSmall(uint32_t value) { Put(value, widths_.smallWidth); }
    void PutCount(uint32_t value) { Put(value, widths_.countWidth); }
    void PutRaw(const void* data, uint32_t elementSize, uint32_t count) {
        WriteAs(request_, data, elementSize, elementSize, count);
    }
    void PutPairs(const std::vector<PairEntry>& pairs) {
        // The announced count is clipped together with the loop, so the device is never told of
        // more entries than follow.
        const uint32_t count = uint32_t(std::min<size_t>(pairs.size(), kMaxCount));
        PutCount(count);
        for (uint32_t i = 0; i < count; ++i) {
            PutSmall(pairs[i].key);
            PutSmall(pairs[i].first);
            PutCount(pairs[i].second);
        }
    }
    void PutBlob(const DataBlob& blob) {
        // A blob without data is announced as empty whatever its count says, and no pointer is
        // read.
        const uint32_t count = blob.data ? std::min(blob.count, kMaxCount) : 0;
        PutCount(count);
        if (count) PutRaw(blob.data, blob.elementSize, count);
    }

    // Writes the request and marks its end (the stream's fourth operation, with 0).
    void EndRequest() {
        // The end is marked only after a successful write. A failure of either clears ok_, which
        // makes the getters answer 0 without touching the stream.
        if (stream_.Write(request_.bytes.data(), uint32_t(request_.bytes.size())) < 0 || stream_.Tell(0) < 0)
            ok_ = false;
    }

    // With memberSize 1 the field still takes its full wire width from the stream, but only its
    // low byte is kept. This keeps the following fields in step when a byte travels at a wider
    // width.
    uint32_t Get(uint32_t wire, uint32_t memberSize = 4) {
        if (!ok_) return 0;
        uint32_t value = 0;
        uint8_t byte = 0;
        const int32_t result = memberSize == 1 ? ReadAs(stream_, &byte, 1, wire, 1) : ReadAs(stream_, &value, 4, wire, 1);
        if (result < 0) ok_ = false;
        return memberSize == 1 ? byte : value;
    }
    uint32_t GetSmall(uint32_t memberSize = 4) { return Get(widths_.smallWidth, memberSize); }
    uint32_t GetCount() { return Get(widths_.countWidth); }
    uint32_t GetEntryCount() { return std::min(GetCount(), kMaxCount); }
    int32_t GetStatus() { return int32_t(Get(4)); }
    void GetPairs(std::vector<PairEntry>& pairs) {
        const uint32_t count = GetEntryCount();
        pairs.clear();
        // A failed read ends the loop, so a large count cannot keep it going. The entry being read
        // at that moment is still added, so the list may be used only when ok() holds afterwards.
        for (uint32_t i = 0; i < count && ok_; ++i) {
            PairEntry entry;
            entry.key = GetSmall();
            entry.first = GetSmall();
            entry.second = GetCount();
            pairs.push_back(entry);
        }
    }

    UUEResult Result() const { return ok_ ? kUUEOk : kUUETransferFailed; }
    bool ok() const { return ok_; }

private:
    ZqIoStreamItf& stream_;
    // A reference to the device's widths, not a copy: a change to them would affect the very next
    // field of a running command.
    const SpsiFieldWidths& widths_;
    RequestBuffer request_;
    bool ok_ = true;
};

UpdateDevice::UpdateDevice(ZqIoStreamItf* stream) : stream_(stream) {}

const char* UpdateDevice::DeviceResultToString(int32_t) { return "unknown DeviceResult"; }

IDevUpdateInterface_V1* UpdateDevice::QueryInterface(uint32_t) { return this; }

// Serves the commands that have no request fields and answer with a single 4-byte status. The
// status is the device's own verdict and may be negative while the call returns kUUEOk, so callers
// have to check both.
UUEResult UpdateDevice::StatusCommand(uint32_t number, int32_t& status) {
    if (!stream_) return kUUENoStream;
    Command command(*stream_, widths_, uint8_t(number));
    command.EndRequest();
    status = command.GetStatus();
    return command.Result();
}

UUEResult UpdateDevice::QueryDevice(DeviceQueryInfo& info) {
    if (!stream_) return kUUENoStream;
    Command command(*stream_, widths_, kQueryDevice);
    command.EndRequest();
    DeviceQueryInfo reply;
    // These four fields are read at a fixed width of one byte, because the reply is what announces
    // the other widths.
    reply.interfaceVersion = command.Get(1);
    reply.firstWidth = command.Get(1);
    reply.countWidth = command.Get(1);
    reply.smallWidth = command.Get(1);
    if (!command.ok()) return kUUETransferFailed;
    // The caller receives the announced values even when they are refused below; widths_ then
    // keeps its earlier contents.
    info = reply;
    if (!ValidWidth(reply.firstWidth) || !ValidWidth(reply.countWidth) || !ValidWidth(reply.smallWidth))
        return kUUEBadArgument;
    widths_ = {reply.interfaceVersion, reply.firstWidth, reply.countWidth, reply.smallWidth};
    return kUUEOk;
}

UUEResult UpdateDevice::BeginSession(int32_t& status) {
    // Time-outs belong to one negotiation, so those of an earlier session are dropped even if the
    // command then fails.
    timeouts_.clear();
    return StatusCommand(kBeginSession, status);
}

UUEResult UpdateDevice::GetDeviceInfo(DeviceInfo& info) {
    if (!stream_) return kUUENoStream;
    Command command(*stream_, widths_, kGetDeviceInfo);
    command.EndRequest();
    // The reads follow the reply layout: image count, number of small entries, those entries, then
    // the pairs. Swapping any two would misread everything after them.
    info.imageCount = command.GetSmall();
    const uint32_t count = command.GetEntryCount();
    info.smallValues.clear();
    for (uint32_t i = 0; i < count && command.ok(); ++i) {
        SmallEntry entry;
        entry.key = command.GetSmall();
        entry.value = uint8_t(command.GetSmall(1));
        info.smallValues.push_back(entry);
    }
    command.GetPairs(info.pairs);
    return command.Result();
}

UUEResult UpdateDevice::GetImageInfo(uint32_t imageIndex, DevImageInfo& info) {
    if (!stream_) return kUUENoStream;
    Command command(*stream_, widths_, kGetImageInfo);
    command.PutSmall(imageIndex);
    command.EndRequest();
    info.status = command.GetSmall();
    info.version = command.Get(4);
    info.type = command.GetSmall();
    info.wordSize = command.GetSmall();
    info.unnamedByte = uint8_t(command.GetSmall(1));
    info.selectionFlag = uint8_t(command.GetSmall(1));
    command.GetPairs(info.pairs);
    return command.Result();
}

UUEResult UpdateDevice::NegotiateUpdate(const UpdateRequest& request, UpdateConstraints& constraints) {
    if (!stream_) return kUUENoStream;
    Command command(*stream_, widths_, kNegotiateUpdate);
    command.PutSmall(request.imageId);
    command.PutCount(request.flags);
    command.PutCount(request.wordCount);
    command.PutCount(request.fifthWord);
    command.PutCount(request.sixthWord);
    command.PutBlob(request.blob);
    command.PutPairs(request.pairs);
    command.EndRequest();
    const uint32_t decision = command.GetSmall();
    if (!command.ok()) return kUUETransferFailed;
    if (decision == kDecisionRefused) {
        // A refusal is followed by a 4-byte word. It is read and dropped so that it is not taken
        // for the start of the next reply; if it is cut short, the transfer failure outranks the
        // refusal.
        command.Get(4);
        return command.ok() ? kUUECancelled : kUUETransferFailed;
    }
    // For an unknown decision nothing further is read.
    if (decision != kDecisionAccepted) return kUUEFailed;
    constraints.maxChunkSize = command.GetCount();
    command.GetPairs(constraints.timeouts);
    if (!command.ok()) return kUUETransferFailed;
    for (const PairEntry& entry : constraints.timeouts) {
        // Entries of other kinds stay in constraints.timeouts for the caller but set no time-out
        // here. Key 2 with kind 1 and value 700 stores 700 under command 7; a later entry with the
        // same key replaces it.
        if (entry.first != kTimeoutKind) continue;
        for (auto [key, number] : kTimeoutKeys)
            if (entry.key == key) timeouts_[number] = entry.second;
    }
    return kUUEOk;
}

UUEResult UpdateDevice::StartUpdate(int32_t& status) { return StatusCommand(kStartUpdate, status); }

UUEResult UpdateDevice::SendChunk(const ChunkInfo& chunk, int32_t& status, uint32_t& nextChunkSize) {
    if (!stream_) return kUUENoStream;
    Command command(*stream_, widths_, kSendChunk);
    command.PutCount(chunk.chunkIndex);
    command.PutCount(chunk.firstSum);
    command.PutCount(chunk.secondSum);
    command.PutBlob(chunk.data);
    command.EndRequest();
    status = command.GetStatus();
    // Travels at the small width, although the sizes in the request and the negotiated maximum use
    // the count width.
    nextChunkSize = command.GetSmall();
    return command.Result();
}

UUEResult UpdateDevice::AbortUpdate(int32_t& status) { return StatusCommand(kAbortUpdate, status); }

UUEResult UpdateDevice::EndUpdate(int32_t& status) { return StatusCommand(kEndUpdate, status); }

UUEResult UpdateDevice::CloseSession(uint8_t mode, int32_t& status, CloseResult& result) {
    if (!stream_) return kUUENoStream;
    Command command(*stream_, widths_, kCloseSession);
    command.PutSmall(mode);
    // The request has a second small field, which is sent as 0 for every mode.
    command.PutSmall(0);
    command.EndRequest();
    status = command.GetStatus();
    result.byte = uint8_t(command.GetSmall(1));
    result.word = command.GetSmall();
    return command.Result();
}

UUEResult UpdateDevice::SendWord(uint32_t argument, int32_t& status) {
    if (!stream_) return kUUENoStream;
    Command command(*stream_, widths_, kSendWord);
    command.PutSmall(argument);
    command.EndRequest();
    status = command.GetStatus();
    return command.Result();
}

UUEResult UpdateDevice::ReadChunk(uint32_t first, uint32_t second, ChunkInfo& chunk) {
    if (!stream_) return kUUENoStream;
    Command command(*stream_, widths_, kReadChunk);
    command.PutSmall(first);
    command.PutSmall(second);
    command.EndRequest();
    chunk.chunkIndex = command.GetCount();
    chunk.firstSum = command.GetCount();
    chunk.secondSum = command.GetCount();
    // The blob carries the clipped count with a null pointer, so a caller learns the size but must
    // not read through it.
    chunk.data = DataBlob{nullptr, 1, command.GetEntryCount()};
    return command.Result();
}

}  // namespace ZqUUE
