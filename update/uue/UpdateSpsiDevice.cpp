/*
 * Turns each device operation into one command transaction: the command number and request fields
 * go out, then the reply fields are read in the same fixed order as the device sends them.
 * QueryDevice has to come first, because it learns the field widths that the other commands use.
 * NegotiateUpdate likewise sets reply time-outs for the commands after it. Transport failures
 * leave as exceptions, while the device's own verdict comes back in a status argument that the
 * caller must check.
 */
#include "UpdateSpsiDevice.h"

#include <algorithm>
#include <cassert>

namespace ZqUUE {
namespace {

// These numbers are sent to the device as they are, so they must not be renumbered.
enum Command : uint32_t {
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

// Negotiated time-outs: the constraint key, and the command whose reply wait it sets.
constexpr uint32_t kTimeoutKind = 1;
constexpr std::pair<uint32_t, uint32_t> kTimeoutKeys[] = {{1, kStartUpdate}, {2, kSendChunk}, {3, kEndUpdate}};
constexpr uint32_t kMaxWireWidth = 15;

bool ValidWidth(uint32_t width) { return width >= 1 && width <= 4; }

}  // namespace

// Builds the bytes by shifting, low byte first, so the result does not depend on the host's byte
// order. 0x1234 goes out as 34 12 at width 2, as 34 12 00 00 at width 4, and as 34 alone at width
// 1.
void WriteSpsiField(IO_Stream& stream, uint32_t value, uint32_t memberSize, uint32_t wireWidth) {
    assert(wireWidth >= 1 && wireWidth <= kMaxWireWidth && "SPSI wire width");
    uint8_t bytes[kMaxWireWidth] = {};
    for (uint32_t i = 0; i < wireWidth && i < memberSize && i < 4; ++i) bytes[i] = uint8_t(value >> (8 * i));
    stream.Write(bytes, wireWidth, 1);
}

// The full wire width is consumed even when the member is narrower, which keeps the stream in step
// for the next field. With memberSize 1 and width 4, the bytes 05 01 00 00 give 5.
uint32_t ReadSpsiField(IO_Stream& stream, uint32_t memberSize, uint32_t wireWidth) {
    assert(wireWidth >= 1 && wireWidth <= kMaxWireWidth && "SPSI wire width");
    uint8_t bytes[kMaxWireWidth] = {};
    stream.Read(bytes, wireWidth, 1);
    uint32_t value = 0;
    for (uint32_t i = 0; i < wireWidth && i < memberSize && i < 4; ++i) value |= uint32_t(bytes[i]) << (8 * i);
    return value;
}

UpdateSpsiDevice::UpdateSpsiDevice(IMsgLayer& layer, SIHandle session) : layer_(layer), session_(session) {}

const char* UpdateSpsiDevice::DeviceResultToString(int32_t) { return "unknown DeviceResult"; }

uint32_t UpdateSpsiDevice::TimeoutOf(uint32_t command) const {
    auto it = timeouts_.find(command);
    return it == timeouts_.end() ? kDefaultTimeoutMs : it->second;
}

// The command number itself uses smallWidth, which is 1 until a query reply has been accepted.
// Both callbacks run before this returns, so they may capture the caller's locals by reference; a
// null one means no fields in that direction.
void UpdateSpsiDevice::CommandTransaction(uint32_t command, const Fields& request, const Fields& reply) {
    MsgTransaction transaction;
    const UUEResult begun = transaction.Begin(layer_, session_);
    if (UUEFailed(begun)) throw UpdateException("transaction could not begin", begun);
    WriteSmall(transaction, command);
    if (request) request(transaction);
    transaction.Transact(TimeoutOf(command));
    if (reply) reply(transaction);
}

// The kUUEOk returned here says only that a reply came; a refusal by the device shows as a
// negative status.
UUEResult UpdateSpsiDevice::StatusCommand(uint32_t command, int32_t& status) {
    CommandTransaction(command, nullptr, [&](IO_Stream& s) { status = ReadStatus(s); });
    return kUUEOk;
}

// The cap bounds the reserve calls and loops that a device's count drives: an announced 1048576 is
// taken as 65535.
uint32_t UpdateSpsiDevice::ReadEntryCount(IO_Stream& s) const { return std::min(ReadCount(s), kMaxCount); }

// The count sent is the clamped one, so it matches the number of entries that follow. Keys are cut
// to smallWidth: at width 1, key 300 goes out as 44.
void UpdateSpsiDevice::WritePairs(IO_Stream& s, const std::vector<PairEntry>& pairs) const {
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(pairs.size(), kMaxCount));
    WriteCount(s, count);
    for (uint32_t i = 0; i < count; ++i) {
        WriteSmall(s, pairs[i].key);
        WriteSmall(s, pairs[i].first);
        WriteCount(s, pairs[i].second);
    }
}

void UpdateSpsiDevice::ReadPairs(IO_Stream& s, std::vector<PairEntry>& pairs) const {
    const uint32_t count = ReadEntryCount(s);
    pairs.clear();
    pairs.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        PairEntry entry;
        entry.key = ReadSmall(s);
        entry.first = ReadSmall(s);
        entry.second = ReadCount(s);
        pairs.push_back(entry);
    }
}

// The count is in elements, not bytes: 100 words of 4 bytes send count 100 and then 400 bytes. A
// blob with null data is sent as count 0 with nothing after it.
void UpdateSpsiDevice::WriteBlob(IO_Stream& s, const DataBlob& blob) const {
    const uint32_t count = blob.data ? std::min(blob.count, kMaxCount) : 0;
    WriteCount(s, count);
    if (count) s.Write(blob.data, blob.elementSize, count);
}

UUEResult UpdateSpsiDevice::QueryDevice(DeviceQueryInfo& info) {
    CommandTransaction(kQueryDevice, nullptr, [&](IO_Stream& s) {
        // The width is a literal 1 for these four fields, since the announced widths are not known
        // until this reply has been read.
        info.interfaceVersion = ReadSpsiField(s, 4, 1);
        info.firstWidth = ReadSpsiField(s, 4, 1);
        info.countWidth = ReadSpsiField(s, 4, 1);
        info.smallWidth = ReadSpsiField(s, 4, 1);
    });
    if (!ValidWidth(info.firstWidth) || !ValidWidth(info.countWidth) || !ValidWidth(info.smallWidth))
        return kUUEBadArgument;
    // Reached only with all three widths in range, so a refused reply leaves the earlier widths in
    // force, although info has already been overwritten.
    widths_ = {info.interfaceVersion, info.firstWidth, info.countWidth, info.smallWidth};
    return kUUEOk;
}

IDevUpdateInterface_V1* UpdateSpsiDevice::QueryInterface(uint32_t) { return this; }

UUEResult UpdateSpsiDevice::BeginSession(int32_t& status) {
    // Time-outs negotiated in an earlier session are dropped, so each command waits
    // kDefaultTimeoutMs until the next negotiation.
    timeouts_.clear();
    return StatusCommand(kBeginSession, status);
}

UUEResult UpdateSpsiDevice::GetDeviceInfo(DeviceInfo& info) {
    CommandTransaction(kGetDeviceInfo, nullptr, [&](IO_Stream& s) {
        info.imageCount = ReadSmall(s);
        const uint32_t count = ReadEntryCount(s);
        info.smallValues.clear();
        info.smallValues.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            SmallEntry entry;
            entry.key = ReadSmall(s);
            entry.value = static_cast<uint8_t>(ReadSmall(s, 1));
            info.smallValues.push_back(entry);
        }
        ReadPairs(s, info.pairs);
    });
    return kUUEOk;
}

UUEResult UpdateSpsiDevice::GetImageInfo(uint32_t imageIndex, DevImageInfo& info) {
    CommandTransaction(
        kGetImageInfo, [&](IO_Stream& s) { WriteSmall(s, imageIndex); },
        [&](IO_Stream& s) {
            info.status = ReadSmall(s);
            // The version is 4 bytes on the wire whatever widths were announced, as is the status
            // in other replies.
            info.version = ReadSpsiField(s, 4, 4);
            info.type = ReadSmall(s);
            info.wordSize = ReadSmall(s);
            info.unnamedByte = static_cast<uint8_t>(ReadSmall(s, 1));
            info.selectionFlag = static_cast<uint8_t>(ReadSmall(s, 1));
            ReadPairs(s, info.pairs);
        });
    return kUUEOk;
}

UUEResult UpdateSpsiDevice::NegotiateUpdate(const UpdateRequest& request, UpdateConstraints& constraints) {
    CommandTransaction(
        kNegotiateUpdate,
        [&](IO_Stream& s) {
            WriteSmall(s, request.imageId);
            WriteCount(s, request.flags);
            WriteCount(s, request.wordCount);
            WriteCount(s, request.fifthWord);
            WriteCount(s, request.sixthWord);
            WriteBlob(s, request.blob);
            WritePairs(s, request.pairs);
        },
        [&](IO_Stream& s) {
            constraints.maxChunkSize = ReadCount(s);
            ReadPairs(s, constraints.timeouts);
        });
    StoreCommandTimeouts(constraints);
    return kUUEOk;
}

// An entry with key 2, first 1 and second 8000 makes SendChunk wait up to 8000 ms. Entries of
// another kind or with an unlisted key are ignored, the last of several duplicates wins, and a
// command without an entry keeps the time-out it had.
void UpdateSpsiDevice::StoreCommandTimeouts(const UpdateConstraints& constraints) {
    for (const PairEntry& entry : constraints.timeouts) {
        if (entry.first != kTimeoutKind) continue;
        for (auto [key, command] : kTimeoutKeys)
            if (entry.key == key) timeouts_[command] = entry.second;
    }
}

UUEResult UpdateSpsiDevice::StartUpdate(int32_t& status) { return StatusCommand(kStartUpdate, status); }

UUEResult UpdateSpsiDevice::SendChunk(const ChunkInfo& chunk, int32_t& status, uint32_t& nextChunkSize) {
    CommandTransaction(
        kSendChunk,
        [&](IO_Stream& s) {
            WriteCount(s, chunk.chunkIndex);
            WriteCount(s, chunk.firstSum);
            WriteCount(s, chunk.secondSum);
            WriteBlob(s, chunk.data);
        },
        [&](IO_Stream& s) {
            status = ReadStatus(s);
            // Zero here means the device has no wish, and the engine then falls back to its own
            // chunk size.
            nextChunkSize = ReadCount(s);
        });
    return kUUEOk;
}

UUEResult UpdateSpsiDevice::AbortUpdate(int32_t& status) { return StatusCommand(kAbortUpdate, status); }

UUEResult UpdateSpsiDevice::EndUpdate(int32_t& status) { return StatusCommand(kEndUpdate, status); }

UUEResult UpdateSpsiDevice::CloseSession(uint8_t mode, int32_t& status, CloseResult& result) {
    CommandTransaction(
        kCloseSession,
        [&](IO_Stream& s) {
            WriteSmall(s, mode);
            WriteSmall(s, 0);
        },
        [&](IO_Stream& s) {
            status = ReadStatus(s);
            // Keeps only the low byte of the field but still consumes smallWidth bytes, so the
            // word after it is read from the right place.
            result.byte = static_cast<uint8_t>(ReadSmall(s, 1));
            result.word = ReadSmall(s);
        });
    return kUUEOk;
}

UUEResult UpdateSpsiDevice::SendWord(uint32_t argument, int32_t& status) {
    CommandTransaction(
        kSendWord, [&](IO_Stream& s) { WriteSmall(s, argument); },
        [&](IO_Stream& s) { status = ReadStatus(s); });
    return kUUEOk;
}

UUEResult UpdateSpsiDevice::ReadChunk(uint32_t first, uint32_t second, ChunkInfo& chunk) {
    CommandTransaction(
        kReadChunk,
        [&](IO_Stream& s) {
            WriteSmall(s, first);
            WriteSmall(s, second);
        },
        [&](IO_Stream& s) {
            chunk.chunkIndex = ReadCount(s);
            chunk.firstSum = ReadCount(s);
            chunk.secondSum = ReadCount(s);
            chunk.data = DataBlob{nullptr, 1, ReadEntryCount(s)};
        });
    return kUUEOk;
}

}  // namespace ZqUUE
