#pragma once

#include <cstdint>
#include <climits>
#include <deque>
#include <map>
#include <vector>

#include "LoopbackSIService.h"

// A simulated image-transfer device for tests: one device model (image table, announced field
// widths, chunk constraints, negotiated time-outs, checks of every chunk, scripted statuses and a
// log) with front ends that speak its commands. Its codec is its own, written from the command
// tables, so it checks the device code instead of mirroring it.
namespace zqtest {

struct SimImage {
    uint32_t id = 0;
    uint32_t status = 1;
    uint32_t version = 1;
    uint32_t type = 2;
    uint32_t wordSize = 4;
    uint8_t selectionFlag = 0;
};

struct SimTimeout {
    uint32_t key = 0;
    uint32_t kind = 0;
    uint32_t value = 0;
};

// Chunk statuses of the model.
inline constexpr int32_t kSimBadChunkIndex = -20;
inline constexpr int32_t kSimBadChecksum = -21;

class SimulatedImageDevice {
public:
    // The model; tests set it up before the first command.
    std::vector<SimImage> images;
    uint32_t imageCount = UINT32_MAX;  // announced by command 3; the size of images when left alone
    uint32_t interfaceVersion = 1;
    uint32_t firstWidth = 1, countWidth = 4, smallWidth = 1;  // announced by command 1
    uint32_t maxChunkSize = 256;
    std::deque<uint32_t> nextChunkWishes;  // one per chunk reply; 0 when empty
    std::vector<SimTimeout> timeouts;
    std::map<uint32_t, int32_t> scriptedStatus;  // command -> status
    // Byte-stream front end only: the negotiation's decision word (1 accept, 0 refuse).
    uint32_t negotiationDecision = 1;
    // Answers of command 1 still to come with a bad small width (0), before the real ones.
    uint32_t badQueryReplies = 0;

    // What happened.
    std::vector<uint32_t> commandLog;
    std::map<uint32_t, std::vector<uint8_t>> receivedWords;  // image ID -> bytes of its words
    std::vector<int32_t> chunkStatuses;
    std::vector<uint32_t> chunkSizes;  // words per accepted chunk, in order

    // The SPSI front end: answers the frames sent on the transport as the device b on channel c.
    void AttachSpsi(LoopbackSIService& transport);

    // The byte-stream front end: requests "AA 00 00 command" and their fields, packed
    // little-endian at the announced widths without alignment, arrive in pieces of any size; the
    // reply of each complete request is queued for the host to read.
    void StreamOut(const uint8_t* bytes, uint32_t length);
    // Hands out up to length reply bytes; the count given.
    uint32_t StreamIn(uint8_t* buffer, uint32_t length);
    size_t StreamReplyBytesPending() const { return streamReply_.size(); }

private:
    struct Reader;
    struct Writer;
    enum class Front { spsi, stream };

    // Parses one request from in (after the command number) and, when it is complete, applies
    // it and writes the reply fields. False when the request is incomplete (stream) or unknown.
    bool Answer(uint32_t command, Reader& in, Writer& out, Front front);
    std::vector<SIFrame> AnswerSpsi(const SIFrame& request);

    uint32_t w2_ = 4, w3_ = 1;  // widths in use: the defaults until command 1 was answered
    uint32_t currentImage_ = 0;
    uint32_t expectedChunk_ = 0;
    bool pendingWidths_ = false;
    std::vector<uint8_t> streamRequest_;
    std::deque<uint8_t> streamReply_;
};

}  // namespace zqtest
