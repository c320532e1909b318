// The editor command channel's receive side (engine/EditorDeviceController.h): the frames a
// vezurozer sends, replies to the commands queued before and its own events, read from the port.
//
// Properties, against a model of the frame stream: each receive reads exactly one frame to its
// end (a type-0 frame's payload is drained) or fails with one of the channel's codes, after
// which the receive thread would end; a reply goes to the oldest pending command, whole and byte
// for byte into its buffer when it fits, never past the buffer, and fails that command (only)
// when it is shorter than the bytes the command requires; an event of a known type reaches its
// handler with its own bytes when it is long enough, and nothing reaches a handler otherwise.
// Where the device falls silent longer than the port waits (a stall), the frame it breaks off
// fails (a reply's command with the port's code) and its rest is dropped in its place by the
// next receive, after which the next frame is read whole; a header broken off is lost.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "EditorDeviceController.h"
#include "FuzzPort.h"
#include "FuzzSupport.h"
#include "ZqEngineResult.h"
#include "ZqMsgPortResult.h"

namespace {

struct Pending {
    std::vector<uint8_t> buffer;  // empty and without storage: no reply buffer
    bool withBuffer = false;
    uint64_t required = 0;  // the bytes the reply must carry at least
    ChannelTransferOutcome outcome;
};

struct Event {
    uint32_t type = 0;
    std::vector<uint8_t> payload;
};

struct Events {
    std::vector<Event> seen;
};

template <uint32_t Type>
int32_t onEvent(const uint8_t* payload, uint32_t length, void* context) {
    static_cast<Events*>(context)->seen.push_back({Type, {payload, payload + length}});
    return 0;
}

constexpr EditorDeviceController::EventHandler kHandlers[] = {onEvent<2>, onEvent<3>, onEvent<4>,
                                                              onEvent<5>, onEvent<6>};
constexpr uint32_t kEventSizes[] = {16, 8, 16, 12, 12};
constexpr uint32_t kMaxReceives = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    zqfuzz::ByteReader reader(data, size);
    const uint8_t setup = reader.byte();
    const uint32_t commands = setup & 7;
    const uint32_t handlerMask = setup >> 3;
    std::deque<Pending> pending(commands);
    for (Pending& command : pending) {
        const uint8_t choice = reader.byte();
        command.withBuffer = (choice & 0x80) == 0;
        if (command.withBuffer) {
            command.buffer.resize(choice & 0x3F);
        }
        if ((choice & 0x40) != 0) {
            command.required = reader.byte();
        }
    }
    // Where the device falls silent for longer than the port waits.
    std::vector<size_t> stalls(reader.byte() % 4);
    for (size_t& stall : stalls) {
        stall = reader.u16();
    }
    const std::vector<uint8_t> stream = reader.rest();

    zqfuzz::StreamPort port(stream.data(), stream.size(), stalls);
    EditorDeviceController channel;
    channel.init(&port, 16, EditorDeviceController::kEventTokenCount,
                 EditorDeviceController::kEventBufferSize);
    Events events;
    for (uint32_t type = 2; type <= 6; ++type) {
        if ((handlerMask >> (type - 2) & 1) != 0) {
            channel.registerEventHandler(type, kHandlers[type - 2], &events);
        }
    }
    // Storage that outlives every read: a zero-length buffer still has an address of its own.
    uint8_t noRoom[1];
    for (Pending& command : pending) {
        EditorXferToken* token = nullptr;
        uint8_t* buffer = command.withBuffer
                              ? (command.buffer.empty() ? noRoom : command.buffer.data())
                              : nullptr;
        const int32_t sent = channel.send(1, nullptr, 0, buffer, command.buffer.size(), &token,
                                          &command.outcome, command.required);
        ZQ_FUZZ_CHECK(sent == 0, "a command could not be queued: " + std::to_string(sent));
    }
    // Each command went out as its frame: command 1, no payload.
    std::vector<uint8_t> frames;
    for (size_t i = 0; i < pending.size(); ++i) {
        const uint8_t header[8] = {1, 0, 0, 0, 0, 0, 0, 0};
        frames.insert(frames.end(), header, header + 8);
    }
    ZQ_FUZZ_CHECK(port.written() == frames, "the commands wrote " +
                                                std::to_string(port.written().size()) +
                                                " bytes, not their frames");

    size_t position = 0;  // the model's place in the stream
    uint64_t owed = 0;    // what is still to come of a frame a stall broke off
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
        const size_t eventsBefore = events.seen.size();
        // A frame whose payload a stall breaks off, when the channel reads that payload: the
        // receive gives up with the port's code, failing a reply's command with it, and owes
        // the rest of the frame.
        const bool reads = type == EditorDeviceController::kMessageNothing ||
                           (type == EditorDeviceController::kMessageReply && !pending.empty() &&
                            !(pending.front().withBuffer &&
                              length > pending.front().buffer.size())) ||
                           (type >= 2 && type <= 6 &&
                            length <= EditorDeviceController::kEventBufferSize);
        if (reads && stall - position < 8 + uint64_t{length}) {
            const int32_t result = channel.receive();
            ZQ_FUZZ_CHECK(result == kZqPortStrictReadTimedOut && port.position() == stall &&
                              events.seen.size() == eventsBefore,
                          "frame " + std::to_string(round) + " (type " + std::to_string(type) +
                              ") cut by a stall gave " + std::to_string(result));
            if (type == EditorDeviceController::kMessageReply) {
                ZQ_FUZZ_CHECK(pending.front().outcome.failure == kZqPortStrictReadTimedOut,
                              "a reply cut by a stall failed its command with " +
                                  std::to_string(pending.front().outcome.failure));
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
        if (type == EditorDeviceController::kMessageNothing) {
            ZQ_FUZZ_CHECK(result == 0, frame + ": a type-0 frame gave " + std::to_string(result));
            if (payloadLeft < length) {
                break;  // the port has closed
            }
            ZQ_FUZZ_CHECK(port.position() == position + 8 + length,
                          frame + ": a type-0 frame was not drained to its end");
            position += 8 + length;
            continue;
        }
        if (type == EditorDeviceController::kMessageReply) {
            if (pending.empty()) {
                ZQ_FUZZ_CHECK(result == kZqChannelFailed, frame + ": a reply to nothing gave " +
                                                              std::to_string(result));
                break;
            }
            Pending command = std::move(pending.front());
            pending.pop_front();
            if (command.withBuffer && length > command.buffer.size()) {
                ZQ_FUZZ_CHECK(result == kZqChannelNoRoom &&
                                  command.outcome.failure == kZqChannelNoRoom,
                              frame + ": a reply longer than its buffer gave " +
                                  std::to_string(result));
                break;
            }
            const size_t arrived = std::min<size_t>(length, payloadLeft);
            ZQ_FUZZ_CHECK(command.outcome.received == arrived,
                          frame + ": " + std::to_string(command.outcome.received) +
                              " bytes received of " + std::to_string(arrived));
            if (command.withBuffer && arrived != 0 && command.outcome.received == arrived) {
                ZQ_FUZZ_CHECK(std::memcmp(command.buffer.data(), payload, arrived) == 0,
                              frame + ": the reply's bytes differ");
            }
            if (arrived < length) {
                // The port has closed: a buffer left short ends the channel and fails its
                // command; a drain just stops, and what it read may still be too short.
                const int32_t cut = command.withBuffer ? kZqChannelClosed : 0;
                const int32_t failure = command.withBuffer        ? kZqChannelClosed
                                        : arrived < command.required ? kZqChannelFailed
                                                                     : 0;
                ZQ_FUZZ_CHECK(result == cut && command.outcome.failure == failure,
                              frame + ": a reply cut short gave " + std::to_string(result) +
                                  ", failure " + std::to_string(command.outcome.failure));
                break;
            }
            const int32_t failure = length < command.required ? kZqChannelFailed : 0;
            ZQ_FUZZ_CHECK(result == 0 && command.outcome.failure == failure &&
                              port.position() == position + 8 + length,
                          frame + ": a whole reply of " + std::to_string(length) + " bytes (" +
                              std::to_string(command.required) + " required) gave " +
                              std::to_string(result) + ", failure " +
                              std::to_string(command.outcome.failure));
            position += 8 + length;
            continue;
        }
        if (type >= 2 && type <= 6) {
            if (length > EditorDeviceController::kEventBufferSize) {
                ZQ_FUZZ_CHECK(result == kZqChannelNoRoom && events.seen.size() == eventsBefore,
                              frame + ": an event longer than the buffer gave " +
                                  std::to_string(result));
                break;
            }
            const bool whole = payloadLeft >= length;
            const bool handled = whole && length >= kEventSizes[type - 2] &&
                                 (handlerMask >> (type - 2) & 1) != 0;
            ZQ_FUZZ_CHECK(result == 0, frame + ": an event gave " + std::to_string(result));
            ZQ_FUZZ_CHECK(events.seen.size() == eventsBefore + (handled ? 1 : 0),
                          frame + (handled ? ": the event did not reach its handler"
                                           : ": a handler got an event it should not"));
            if (handled && events.seen.size() == eventsBefore + 1) {
                const Event& event = events.seen.back();
                ZQ_FUZZ_CHECK(event.type == type &&
                                  event.payload == std::vector<uint8_t>(payload, payload + length),
                              frame + ": the handler got other bytes");
            }
            if (!whole) {
                break;
            }
            ZQ_FUZZ_CHECK(port.position() == position + 8 + length,
                          frame + ": the event was not read to its end");
            position += 8 + length;
            continue;
        }
        ZQ_FUZZ_CHECK(result == kZqChannelUnknownMessage,
                      frame + ": an unknown type gave " + std::to_string(result));
        break;
    }
    channel.failPendingTransfers();
    channel.release();
    return 0;
}
