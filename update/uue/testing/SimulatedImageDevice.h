#pragma once

#include <cstdint>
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
    uint32_t interfaceVersion = 1;
    uint32_t firstWidth = 1, countWidth = 4, smallWidth = 1;  // announced by command 1
    uint32_t maxChunkSize = 256;
    std::deque<uint32_t> nextChunkWishes;  // one per chunk reply; 0 when empty
    std::vector<SimTimeout> timeouts;
    std::map<uint32_t, int32_t> scriptedStatus;  // command -> status

    // What happened.
    std::vector<uint32_t> commandLog;
    std::map<uint32_t, std::vector<uint8_t>> receivedWords;  // image ID -> bytes of its words
    std::vector<int32_t> chunkStatuses;

    // The SPSI front end: answers the frames sent on the transport as the device b on channel c.
    void AttachSpsi(LoopbackSIService& transport);

private:
    std::vector<SIFrame> AnswerSpsi(const SIFrame& request);

    uint32_t w2_ = 4, w3_ = 1;  // widths in use: the defaults until command 1 was answered
    uint32_t currentImage_ = 0;
    uint32_t expectedChunk_ = 0;
};

}  // namespace zqtest
