#pragma once

#include <cstddef>
#include <cstdint>

#include "BspList.h"

// Packets of the packet-messaging library and the descriptors that carry them between link,
// router and endpoints. On the wire a packet is two little-endian u32 header words and a payload
// (docs/PacketMessaging.md). A descriptor points at the packet's bytes in up to four pieces and
// is completed exactly once with a result code, which gives it back to whoever sent it.

inline constexpr uint32_t kBspHeaderSize = 8;
inline constexpr uint8_t kBspTypeDatagram = 1;
inline constexpr uint8_t kBspTypeRouted = 2;  // the payload starts with a route word
inline constexpr uint8_t kBspEndpointField = 2;
inline constexpr uint32_t kBspMaximumPieces = 4;

// The decoded header.
struct BspHeader {
    uint8_t type;
    uint8_t field;
    uint16_t length;
    uint16_t source;
    uint16_t destination;
};

uint32_t BspReadWord(const uint8_t* bytes);
void BspWriteWord(uint8_t* bytes, uint32_t word);
// Encoding keeps the low 4 bits of the type and the low 2 bits of the field.
void BspEncodeHeader(const BspHeader& header, uint8_t* bytes);
BspHeader BspDecodeHeader(const uint8_t* bytes);

// Route word of type 2 packets: hop count in bits 0 to 7, path size in bits 16 to 31.
inline uint8_t BspRouteHops(uint32_t word) { return static_cast<uint8_t>(word); }
inline uint16_t BspRoutePathSize(uint32_t word) { return static_cast<uint16_t>(word >> 16); }
inline uint32_t BspRouteWord(uint8_t hops, uint16_t pathSize) {
    return static_cast<uint32_t>(pathSize) << 16 | hops;
}

struct BspPacket;
struct BspPacketBuffer;
using BspPacketCompletion = void (*)(BspPacket* packet, void* context, int32_t result);
using BspBufferCompletion = void (*)(BspPacketBuffer* buffer, void* context, int32_t result);

struct BspPiece {
    const uint8_t* data;
    uint32_t length;
};

struct BspPacket {
    BspListNode links;  // on a receiver's queue while it holds the packet
    BspPiece pieces[kBspMaximumPieces];
    uint32_t pieceCount;
    uint32_t totalLength;
    BspPacketBuffer* buffer;  // the link buffer it came from, if any
    BspPacketCompletion completion;
    void* context;
};

// Kind of a buffer that holds whole packets one after another.
inline constexpr uint32_t kBspBufferPackets = 1;

// A buffer a transport hands to the link.
struct BspPacketBuffer {
    BspListNode links;
    uint32_t kind;
    uint8_t* data;
    uint32_t length;
    int32_t references;
    BspBufferCompletion completion;
    void* context;
};

void BspPacketInit(BspPacket* packet, BspPacketCompletion completion, void* context);
void BspPacketAddPiece(BspPacket* packet, const uint8_t* data, uint32_t length);
// Calls the completion once; a second call does nothing.
void BspCompletePacket(BspPacket* packet, int32_t result);
// Copies up to n bytes from `offset` of the packet's pieces; returns the count copied.
uint32_t BspPacketCopy(const BspPacket* packet, uint32_t offset, uint8_t* output, uint32_t n);
// Reads the header; false when the packet is shorter than a header.
bool BspPacketHeader(const BspPacket* packet, BspHeader* header);
