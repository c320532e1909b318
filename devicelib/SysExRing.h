#pragma once

#include <cstdint>
#include <memory>

// The reassembly ring of incoming SysEx: pieces of messages go in as they arrive, complete
// messages (F0 to F7) come out one at a time. Not locked: the owning port guards it with its
// ring lock, because pieces arrive on the MIDI input thread and readers run elsewhere.
//
// The ring keeps its own read position so that a writer that runs out of room drops whole
// unread messages, oldest first, and a reader always starts at the F0 of a complete message.
class SysExRing {
public:
    // Allocates size bytes; the longest message the ring can hold is size - 1 bytes.
    explicit SysExRing(uint32_t size);
    SysExRing(const SysExRing&) = delete;
    SysExRing& operator=(const SysExRing&) = delete;

    // Empties the ring (unread and in-progress messages alike), keeping its storage.
    void reset();

    // Appends one piece of MIDI bytes. F0 starts a message (dropping an unfinished one), F7 ends
    // it, any other status byte drops the unfinished message, and data bytes outside a message
    // are ignored. Returns false when the message in progress outgrew the ring; the ring is
    // then reset and everything in it is lost.
    bool append(const uint8_t* bytes, uint32_t length);

    // Takes the next complete message: copies at most bufferSize bytes of it into buffer and
    // returns the whole message's length including F0 and F7, or 0 when none is waiting.
    uint32_t takeMessage(uint8_t* buffer, uint32_t bufferSize);

    uint32_t size() const { return size_; }
    // Bytes of complete messages not yet taken.
    uint32_t unreadBytes() const { return used_ - messageLength_; }
    // Complete messages dropped unread since construction to make room for newer ones.
    uint64_t droppedMessages() const { return droppedMessages_; }

private:
    bool inMessage() const { return messageStart_ >= 0; }
    void abandonMessage();
    bool writeByte(uint8_t byte);
    void dropOldestMessage();
    uint32_t advance(uint32_t position, uint32_t count = 1) const {
        return static_cast<uint32_t>((uint64_t{position} + count) % size_);
    }

    std::unique_ptr<uint8_t[]> data_;
    uint32_t size_ = 0;
    uint32_t writePosition_ = 0;
    // Ring position of the F0 of the message being received, or -1 when none is.
    int32_t messageStart_ = -1;
    uint32_t messageLength_ = 0;
    uint32_t readPosition_ = 0;
    // Bytes from the read position to the write position, the message in progress included.
    uint32_t used_ = 0;
    uint64_t droppedMessages_ = 0;
};
