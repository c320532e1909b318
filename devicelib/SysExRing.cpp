#include "SysExRing.h"

namespace {

constexpr uint8_t kSysExStart = 0xF0;
constexpr uint8_t kSysExEnd = 0xF7;
constexpr uint8_t kStatusBit = 0x80;

}  // namespace

SysExRing::SysExRing(uint32_t size) : data_(new uint8_t[size]), size_(size) {}

void SysExRing::reset() {
    writePosition_ = 0;
    messageStart_ = -1;
    messageLength_ = 0;
    readPosition_ = 0;
    used_ = 0;
}

void SysExRing::abandonMessage() {
    writePosition_ = static_cast<uint32_t>(messageStart_);
    used_ -= messageLength_;
    messageStart_ = -1;
    messageLength_ = 0;
}

void SysExRing::dropOldestMessage() {
    // Only complete messages lie before the one in progress, and each ends with F7; dropping up
    // to and including the next F7 leaves the read position on the F0 of the following message.
    uint32_t complete = used_ - messageLength_;
    while (complete > 0) {
        const uint8_t byte = data_[readPosition_];
        readPosition_ = advance(readPosition_);
        --used_;
        --complete;
        if (byte == kSysExEnd) {
            break;
        }
    }
    ++droppedMessages_;
}

bool SysExRing::writeByte(uint8_t byte) {
    // A message may take the whole ring but one byte; a longer one cannot be reassembled.
    if (messageLength_ + 1 >= size_) {
        reset();
        return false;
    }
    if (used_ == size_) {
        dropOldestMessage();
    }
    data_[writePosition_] = byte;
    writePosition_ = advance(writePosition_);
    ++used_;
    ++messageLength_;
    return true;
}

bool SysExRing::append(const uint8_t* bytes, uint32_t length) {
    if (bytes == nullptr || size_ < 2) {
        return true;
    }
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t byte = bytes[i];
        if (byte == kSysExStart) {
            if (inMessage()) {
                abandonMessage();
            }
            // Making room drops only complete messages and never moves the write position.
            messageStart_ = static_cast<int32_t>(writePosition_);
            messageLength_ = 0;
            if (!writeByte(byte)) {
                return false;
            }
        } else if (byte == kSysExEnd) {
            if (inMessage()) {
                if (!writeByte(byte)) {
                    return false;
                }
                messageStart_ = -1;
                messageLength_ = 0;
            }
        } else if ((byte & kStatusBit) != 0) {
            if (inMessage()) {
                abandonMessage();
            }
        } else if (inMessage()) {
            if (!writeByte(byte)) {
                return false;
            }
        }
    }
    return true;
}

uint32_t SysExRing::takeMessage(uint8_t* buffer, uint32_t bufferSize) {
    uint32_t complete = unreadBytes();
    uint32_t count = 0;
    while (complete > 0) {
        const uint8_t byte = data_[readPosition_];
        if (buffer != nullptr && count < bufferSize) {
            buffer[count] = byte;
        }
        ++count;
        readPosition_ = advance(readPosition_);
        --used_;
        --complete;
        if (byte == kSysExEnd) {
            break;
        }
    }
    return count;
}
