/*
 * Translates packet headers between their struct and their eight wire bytes, and keeps the
 * descriptors that point at a packet's bytes without owning them. A descriptor is initialised,
 * given its pieces in wire order, passed along and finally completed, which runs the callback
 * stored at the start. Reading goes through BspPacketCopy, which treats the pieces as one run of
 * bytes, so a header split over two pieces still decodes.
 */
#include "BspPacket.h"

#include <algorithm>
#include <cstring>

uint32_t BspReadWord(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void BspWriteWord(uint8_t* bytes, uint32_t word) {
    bytes[0] = static_cast<uint8_t>(word);
    bytes[1] = static_cast<uint8_t>(word >> 8);
    bytes[2] = static_cast<uint8_t>(word >> 16);
    bytes[3] = static_cast<uint8_t>(word >> 24);
}

void BspEncodeHeader(const BspHeader& header, uint8_t* bytes) {
    // Type 1, field 2 and length 16 give 0x10000000 | 0x08000000 | 0x10 = 0x18000010. The length
    // has 16 bits and cannot spill into the field, so bits 16 to 25 stay zero.
    uint32_t word0 = static_cast<uint32_t>(header.type & 0x0F) << 28 |
                     static_cast<uint32_t>(header.field & 0x03) << 26 | header.length;
    uint32_t word1 = static_cast<uint32_t>(header.destination) << 16 | header.source;
    BspWriteWord(bytes, word0);
    BspWriteWord(bytes + 4, word1);
}

BspHeader BspDecodeHeader(const uint8_t* bytes) {
    uint32_t word0 = BspReadWord(bytes);
    uint32_t word1 = BspReadWord(bytes + 4);
    BspHeader header;
    header.type = static_cast<uint8_t>(word0 >> 28);
    header.field = static_cast<uint8_t>((word0 >> 26) & 0x03);
    header.length = static_cast<uint16_t>(word0);
    header.source = static_cast<uint16_t>(word1);
    header.destination = static_cast<uint16_t>(word1 >> 16);
    return header;
}

void BspPacketInit(BspPacket* packet, BspPacketCompletion completion, void* context) {
    // This wipes the list links too, so a descriptor must be off every queue before it is
    // initialised again.
    std::memset(packet, 0, sizeof(*packet));
    packet->completion = completion;
    packet->context = context;
}

void BspPacketAddPiece(BspPacket* packet, const uint8_t* data, uint32_t length) {
    // A piece beyond the fourth is dropped without a report; totalLength then stays as it was,
    // which is how a caller can tell.
    if (length == 0 || packet->pieceCount >= kBspMaximumPieces) {
        return;
    }
    packet->pieces[packet->pieceCount++] = {data, length};
    packet->totalLength += length;
}

void BspCompletePacket(BspPacket* packet, int32_t result) {
    BspPacketCompletion completion = packet->completion;
    if (completion == nullptr) {
        return;
    }
    // Cleared first: the completion may give the descriptor to its next user.
    packet->completion = nullptr;
    completion(packet, packet->context, result);
}

uint32_t BspPacketCopy(const BspPacket* packet, uint32_t offset, uint8_t* output, uint32_t n) {
    uint32_t copied = 0;
    for (uint32_t i = 0; i < packet->pieceCount && copied < n; ++i) {
        const BspPiece& piece = packet->pieces[i];
        // Whole pieces before the offset are skipped and their length is taken off it. With pieces
        // of 8 and 20 bytes, offset 10 and n 4, the first piece leaves offset 2 and bytes 2 to 5
        // of the second are copied.
        if (offset >= piece.length) {
            offset -= piece.length;
            continue;
        }
        uint32_t take = std::min(piece.length - offset, n - copied);
        std::memcpy(output + copied, piece.data + offset, take);
        copied += take;
        offset = 0;
    }
    return copied;
}

bool BspPacketHeader(const BspPacket* packet, BspHeader* header) {
    uint8_t bytes[kBspHeaderSize];
    if (BspPacketCopy(packet, 0, bytes, kBspHeaderSize) != kBspHeaderSize) {
        return false;
    }
    *header = BspDecodeHeader(bytes);
    return true;
}
