#include "ComputeCrc32.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

constexpr uint32_t kReflectedPolynomial = 0xEDB88320u;
// Bytes folded per step. Eight per step stays near half of zlib's speed; sixteen, with the
// lookups that do not need the register taken first, comes close to it.
constexpr int kSlices = 16;

using SliceTables = std::array<std::array<uint32_t, 256>, kSlices>;

// Table 0 is the classic byte table. Table k advances a byte's contribution by k further zero
// bytes, so sixteen bytes are folded into the register with one lookup each and no carried
// dependency between them (slicing by 16).
constexpr SliceTables buildTables() {
    SliceTables tables{};
    for (uint32_t index = 0; index < 256; ++index) {
        uint32_t value = index;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1u) != 0 ? (value >> 1) ^ kReflectedPolynomial : value >> 1;
        }
        tables[0][index] = value;
    }
    for (int slice = 1; slice < kSlices; ++slice) {
        for (uint32_t index = 0; index < 256; ++index) {
            const uint32_t previous = tables[slice - 1][index];
            tables[slice][index] = (previous >> 8) ^ tables[0][previous & 0xFFu];
        }
    }
    return tables;
}

constexpr SliceTables kTables = buildTables();
static_assert(kTables[0][1] == 0x77073096u, "CRC-32 byte table");
static_assert(kTables[0][255] == 0x2D02EF8Du, "CRC-32 byte table");

inline uint32_t foldByte(uint32_t crc, uint8_t byte) {
    return kTables[0][(crc ^ byte) & 0xFFu] ^ (crc >> 8);
}

}  // namespace

uint32_t ComputeCrc32(const void* bytes, uint64_t length) {
    return ComputeCrc32(bytes, length, 0);
}

uint32_t ComputeCrc32(const void* bytes, uint64_t length, uint32_t previous) {
    if (length == 0 || bytes == nullptr) {
        return previous;
    }
    const auto* cursor = static_cast<const uint8_t*>(bytes);
    // The finished value of the bytes before is the complemented register; undoing the
    // complement continues from where they stopped (a previous value of 0 starts afresh).
    uint32_t crc = ~previous;
    if constexpr (std::endian::native == std::endian::little) {
        for (; length >= kSlices; length -= kSlices, cursor += kSlices) {
            // Read through memcpy: the bytes need not be aligned.
            uint64_t low = 0;
            uint64_t high = 0;
            std::memcpy(&low, cursor, sizeof low);
            std::memcpy(&high, cursor + sizeof low, sizeof high);
            // Twelve of the sixteen lookups do not depend on the register; they are combined
            // first, so the chain from one step to the next is only four lookups long.
            const uint32_t ahead =
                kTables[7][high & 0xFFu] ^ kTables[6][(high >> 8) & 0xFFu] ^
                kTables[5][(high >> 16) & 0xFFu] ^ kTables[4][(high >> 24) & 0xFFu] ^
                kTables[3][(high >> 32) & 0xFFu] ^ kTables[2][(high >> 40) & 0xFFu] ^
                kTables[1][(high >> 48) & 0xFFu] ^ kTables[0][high >> 56] ^
                kTables[11][(low >> 32) & 0xFFu] ^ kTables[10][(low >> 40) & 0xFFu] ^
                kTables[9][(low >> 48) & 0xFFu] ^ kTables[8][low >> 56];
            const uint32_t first = static_cast<uint32_t>(low) ^ crc;
            crc = (kTables[15][first & 0xFFu] ^ kTables[14][(first >> 8) & 0xFFu]) ^
                  (kTables[13][(first >> 16) & 0xFFu] ^ kTables[12][first >> 24]) ^ ahead;
        }
    }
    for (; length > 0; --length, ++cursor) {
        crc = foldByte(crc, *cursor);
    }
    return ~crc;
}
