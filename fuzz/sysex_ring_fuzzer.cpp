// SysEx reassembly (devicelib/SysExRing.h): pieces of MIDI bytes go in as the input port hands
// them over, complete messages come out one at a time.
//
// The input is a ring size (two bytes) and then operations: a byte below 0x80 appends the next
// byte + 1 bytes as one piece, any other takes a message into a buffer of (byte - 0x80) * 4
// bytes. Property: the messages taken are exactly those of a model of the byte stream (F0 starts
// a message and drops an unfinished one, F7 ends it, any other status byte drops it), less the
// oldest ones that the ring says it dropped for room, and less everything before a message that
// outgrew the ring; each comes out whole, its length told and its bytes copied as far as the
// buffer goes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "SysExRing.h"

namespace {

using Message = std::vector<uint8_t>;

class StreamModel {
public:
    // Feeds one byte; false when the message in progress is now longer than a ring of `size`
    // can hold (the ring then starts over).
    bool feed(uint8_t byte, uint32_t size) {
        if (byte == 0xF0) {
            current_ = Message{byte};
        } else if (byte == 0xF7) {
            if (current_) {
                current_->push_back(byte);
                if (current_->size() >= size) {
                    return overflow();
                }
                complete_.push_back(*current_);
                current_.reset();
            }
            return true;
        } else if (byte >= 0x80) {
            current_.reset();
        } else if (current_) {
            current_->push_back(byte);
        }
        if (current_ && current_->size() >= size) {
            return overflow();
        }
        return true;
    }

    std::deque<Message>& complete() { return complete_; }

private:
    bool overflow() {
        complete_.clear();
        current_.reset();
        return false;
    }

    std::deque<Message> complete_;
    std::optional<Message> current_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    zqfuzz::ByteReader input(data, size);
    const uint32_t ringSize = 2 + input.u16() % 2048;
    SysExRing ring(ringSize);
    StreamModel model;
    uint64_t droppedSeen = 0;
    std::vector<uint8_t> buffer(512);

    auto take = [&](uint32_t bufferSize) -> bool {
        std::fill(buffer.begin(), buffer.end(), uint8_t{0xAA});
        const uint32_t length = ring.takeMessage(buffer.data(), bufferSize);
        // The ring drops the oldest whole messages for room; the model still has them.
        const uint64_t dropped = ring.droppedMessages() - droppedSeen;
        droppedSeen = ring.droppedMessages();
        std::deque<Message>& expected = model.complete();
        for (uint64_t i = 0; i < dropped && !expected.empty(); ++i) {
            expected.pop_front();
        }
        if (length == 0) {
            ZQ_FUZZ_CHECK(expected.empty(), "the ring has no message where the stream has " +
                                                std::to_string(expected.size()));
            expected.clear();
            return false;
        }
        ZQ_FUZZ_CHECK(!expected.empty(), "the ring gave a message the stream does not have");
        if (expected.empty()) {
            return false;
        }
        const Message message = expected.front();
        expected.pop_front();
        ZQ_FUZZ_CHECK(length == message.size(), "a message of " + std::to_string(message.size()) +
                                                    " bytes came out as " + std::to_string(length));
        const size_t copied = std::min<size_t>({length, bufferSize, message.size()});
        ZQ_FUZZ_CHECK(
            std::equal(message.begin(), message.begin() + copied, buffer.begin()),
            "a message came out with other bytes: " + zqfuzz::hexPrefix(buffer.data(), copied));
        ZQ_FUZZ_CHECK(copied == bufferSize || buffer[copied] == 0xAA,
                      "the ring wrote past the message into the buffer");
        return true;
    };

    while (!input.atEnd()) {
        const uint8_t operation = input.byte();
        if (operation < 0x80) {
            const std::vector<uint8_t> piece = input.bytes(operation + 1u);
            // The ring stops reading a piece at the byte that overflows it, and so does the model.
            bool modelKept = true;
            for (size_t i = 0; i < piece.size() && modelKept; ++i) {
                modelKept = model.feed(piece[i], ringSize);
            }
            const bool ringKept = ring.append(piece.data(), static_cast<uint32_t>(piece.size()));
            if (!ringKept || !modelKept) {
                ZQ_FUZZ_CHECK(ringKept == modelKept, std::string("the ring ") +
                                                         (ringKept ? "kept" : "refused") +
                                                         " a piece whose message " +
                                                         (modelKept ? "fits" : "does not fit"));
                // Whatever happened before the overflow is gone on both sides.
                droppedSeen = ring.droppedMessages();
            }
        } else {
            take(std::min<uint32_t>((operation - 0x80u) * 4u, 512u));
        }
    }
    while (take(512)) {
    }
    return 0;
}
