// The librarian command channel's receive side (engine/LibrarianDeviceController.h): the frames
// a vezurozer sends in answer to the commands queued before.
//
// Properties, against a model of the frame stream: each receive reads exactly one frame to its
// end (a type-0 frame is drained) or fails with one of the channel's codes, after which the
// receive thread would end; a reply goes to the oldest pending command, its leading status word
// to the status destination and the rest byte for byte into the reply buffer, never past it; a
// reply longer than the room refuses the transfer with -1 in its status word. Where the device
// falls silent longer than the port waits (a stall), the frame it breaks off fails (a reply's
// command with the port's code) and its rest is dropped in its place by the next receive, after
// which the next frame is read whole; a header broken off is lost.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "FuzzPort.h"
#include "FuzzSupport.h"
#include "LibrarianDeviceController.h"
#include "ZqEngineResult.h"
#include "ZqMsgPortResult.h"

namespace {

struct Pending {
    bool withStatus = false;
    bool withBuffer = false;
    int32_t status = 0x5A5A5A5A;
    std::vector<uint8_t> buffer;
    ChannelTransferOutcome outcome;
};

constexpr uint32_t kMaxReceives = 64;
constexpr uint32_t kStatusSize = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    zqfuzz::ByteReader reader(data, size);
    const uint32_t commands = reader.byte() & 7;
    std::deque<Pending> pending(commands);
    for (Pending& command : pending) {
        const uint8_t choice = reader.byte();
        command.withStatus = (choice & 0x80) != 0;
        command.withBuffer = (choice & 0x40) == 0;
        if (command.withBuffer) {
            command.buffer.resize(choice & 0x3F);
        }
    }
    // Where the device falls silent for longer than the port waits.
    std::vector<size_t> stalls(reader.byte() % 4);
    for (size_t& stall : stalls) {
        stall = reader.u16();
    }
    const std::vector<uint8_t> stream = reader.rest();

    zqfuzz::StreamPort port(stream.data(), stream.size(), stalls);
    LibrarianDeviceController channel;
    channel.init(&port, 16);
    uint8_t noRoom[1];
    for (Pending& command : pending) {
        LibrarianXferToken* token = nullptr;
        uint8_t* buffer = command.withBuffer
                              ? (command.buffer.empty() ? noRoom : command.buffer.data())
                              : nullptr;
        const int32_t sent = channel.send(5, nullptr, 0, 0,
                                          command.withStatus ? &command.status : nullptr, buffer,
                                          command.buffer.size(), &token, &command.outcome);
        ZQ_FUZZ_CHECK(sent == 0, "a command could not be queued: " + std::to_string(sent));
    }
    // Each command went out as its frame: command 5, no payload.
    std::vector<uint8_t> frames;
    for (size_t i = 0; i < pending.size(); ++i) {
        const uint8_t header[8] = {5, 0, 0, 0, 0, 0, 0, 0};
        frames.insert(frames.end(), header, header + 8);
    }
    ZQ_FUZZ_CHECK(port.written() == frames, "the commands wrote " +
                                                std::to_string(port.written().size()) +
                                                " bytes, not their frames");

    size_t position = 0;
    uint64_t owed = 0;  // what is still to come of a frame a stall broke off
    for (uint32_t round = 0; round < kMaxReceives; ++round) {
        const size_t stall = port.nextStall();
        bool stop = false;
        if (zqfuzz::modelStalledReceive(port, stream, position, owed, stop,
                                        [&channel] { return channel.receive(); })) {
            if (stop) {
                break;
            }
            continue;
        }
        const size_t left = stream.size() - position;
        const uint32_t type = zqfuzz::littleWord(stream.data() + position, left);
        const uint32_t length = left >= 8 ? zqfuzz::littleWord(stream.data() + position + 4, 4) : 0;
        const uint8_t* payload = stream.data() + position + (left >= 8 ? 8 : left);
        const size_t payloadLeft = left >= 8 ? left - 8 : 0;
        // A frame whose payload a stall breaks off, when the channel reads that payload: a
        // type-0 frame's receive succeeds, a reply's gives up with the port's code and fails its
        // command (a status word kept reads -1); either owes the rest of the frame.
        bool reads = type == LibrarianDeviceController::kMessageNothing;
        if (type == LibrarianDeviceController::kMessageReply && !pending.empty()) {
            const Pending& next = pending.front();
            const bool keeps = next.withStatus || next.withBuffer;
            reads = !keeps || length <= next.buffer.size() + (next.withStatus ? kStatusSize : 0);
        }
        if (reads && stall - position < 8 + uint64_t{length}) {
            const int32_t result = channel.receive();
            const bool reply = type == LibrarianDeviceController::kMessageReply;
            ZQ_FUZZ_CHECK(result == (reply ? kZqPortStrictReadTimedOut : 0) &&
                              port.position() == stall,
                          "frame " + std::to_string(round) + " (type " + std::to_string(type) +
                              ") cut by a stall gave " + std::to_string(result));
            if (reply) {
                const Pending& command = pending.front();
                ZQ_FUZZ_CHECK(command.outcome.failure == kZqPortStrictReadTimedOut &&
                                  (!command.withStatus || command.status == kZqChannelFailed),
                              "a reply cut by a stall failed its command with " +
                                  std::to_string(command.outcome.failure) + ", status " +
                                  std::to_string(command.status));
                pending.pop_front();
            }
            owed = position + 8 + uint64_t{length} - stall;
            position = stall;
            continue;
        }
        const int32_t result = channel.receive();
        const std::string frame = "frame " + std::to_string(round) + " (type " +
                                  std::to_string(type) + ", length " + std::to_string(length) +
                                  ")";
        if (left < 8) {
            ZQ_FUZZ_CHECK(result == (left == 0 ? kZqChannelClosed : kZqChannelShortHeader),
                          "a header of " + std::to_string(left) + " bytes gave " +
                              std::to_string(result));
            break;
        }
        if (type == LibrarianDeviceController::kMessageNothing) {
            ZQ_FUZZ_CHECK(result == 0, frame + ": a type-0 frame gave " + std::to_string(result));
            if (payloadLeft < length) {
                break;
            }
            ZQ_FUZZ_CHECK(port.position() == position + 8 + length,
                          frame + ": a type-0 frame was not drained to its end");
            position += 8 + length;
            continue;
        }
        if (type != LibrarianDeviceController::kMessageReply) {
            ZQ_FUZZ_CHECK(result == kZqChannelUnknownMessage,
                          frame + ": an unknown type gave " + std::to_string(result));
            break;
        }
        if (pending.empty()) {
            ZQ_FUZZ_CHECK(result == kZqChannelFailed,
                          frame + ": a reply to nothing gave " + std::to_string(result));
            break;
        }
        Pending command = std::move(pending.front());
        pending.pop_front();
        const bool keeps = command.withStatus || command.withBuffer;
        const uint64_t room = command.buffer.size() + (command.withStatus ? kStatusSize : 0);
        if (keeps && length > room) {
            ZQ_FUZZ_CHECK(result == kZqChannelNoRoom && command.outcome.failure == result,
                          frame + ": a reply longer than its room gave " + std::to_string(result));
            ZQ_FUZZ_CHECK(!command.withStatus || command.status == kZqChannelFailed,
                          frame + ": a refused reply left status " +
                              std::to_string(command.status));
            break;
        }
        if (payloadLeft < length) {
            // The port closed inside the reply: a status word or buffer left short ends the
            // channel and fails the transfer; a drain just stops (a reply too short to hold its
            // status word still fails its command, and a status word read keeps its value).
            int32_t code = 0;
            int32_t failure = 0;
            if (command.withStatus && length < kStatusSize) {
                failure = kZqChannelFailed;
            } else if ((command.withStatus && payloadLeft < kStatusSize) || command.withBuffer) {
                code = failure = kZqChannelClosed;
            }
            ZQ_FUZZ_CHECK(result == code && command.outcome.failure == failure,
                          frame + ": a reply cut short after " + std::to_string(payloadLeft) +
                              " bytes gave " + std::to_string(result) + ", failure " +
                              std::to_string(command.outcome.failure));
            const auto status = failure != 0 || !command.withStatus
                                    ? kZqChannelFailed
                                    : static_cast<int32_t>(zqfuzz::littleWord(payload, kStatusSize));
            ZQ_FUZZ_CHECK(!command.withStatus || command.status == status,
                          frame + ": a reply cut short left status " +
                              std::to_string(command.status));
            break;
        }
        if (command.withStatus && length < kStatusSize) {
            // A reply too short to hold its status word is read to its end and fails its
            // command: nothing in it says the device did what it was asked.
            ZQ_FUZZ_CHECK(result == 0 && command.outcome.failure == kZqChannelFailed,
                          frame + ": a reply without its status gave " + std::to_string(result) +
                              " and failure " + std::to_string(command.outcome.failure));
            ZQ_FUZZ_CHECK(command.status == kZqChannelFailed,
                          frame + ": a reply without its status left status " +
                              std::to_string(command.status));
            ZQ_FUZZ_CHECK(port.position() == position + 8 + length,
                          frame + ": the short reply was not read to its end");
            position += 8 + length;
            continue;
        }
        ZQ_FUZZ_CHECK(result == 0 && command.outcome.failure == 0,
                      frame + ": a whole reply gave " + std::to_string(result));
        ZQ_FUZZ_CHECK(port.position() == position + 8 + length,
                      frame + ": the reply was not read to its end");
        size_t offset = 0;
        if (command.withStatus) {
            const size_t statusBytes = std::min<size_t>(length, kStatusSize);
            const auto expected =
                static_cast<int32_t>(length == 0 ? 0 : zqfuzz::littleWord(payload, statusBytes));
            ZQ_FUZZ_CHECK(command.status == expected,
                          frame + ": status " + std::to_string(command.status) + " instead of " +
                              std::to_string(expected));
            offset = statusBytes;
        }
        if (keeps) {
            ZQ_FUZZ_CHECK(command.outcome.received == length,
                          frame + ": " + std::to_string(command.outcome.received) +
                              " bytes received");
        }
        if (command.withBuffer && length > offset) {
            ZQ_FUZZ_CHECK(std::memcmp(command.buffer.data(), payload + offset, length - offset) == 0,
                          frame + ": the reply's bytes differ");
        }
        position += 8 + length;
    }
    channel.failPendingTransfers();
    channel.release();
    return 0;
}
