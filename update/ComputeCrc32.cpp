#include "ComputeCrc32.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// Runs at least this long are folded with carry-less multiplication where the processor has it.
constexpr uint64_t kFoldFrom = 64;
static_assert(kTables[0][1] == 0x77073096u, "CRC-32 byte table");
static_assert(kTables[0][255] == 0x2D02EF8Du, "CRC-32 byte table");

inline uint32_t foldByte(uint32_t crc, uint8_t byte) {
    return kTables[0][(crc ^ byte) & 0xFFu] ^ (crc >> 8);
}


#if defined(__x86_64__)

// Multiplier that moves a 64-bit half of the register ahead by `bits` bits: x^bits modulo the
// polynomial, bit-reflected and shifted by one as carry-less multiplication of reflected values
// needs it.
constexpr uint64_t foldMultiplier(int bits) {
    constexpr uint64_t kPolynomial = 0x104C11DB7u;
    uint64_t remainder = 1;
    for (int step = 0; step < bits; ++step) {
        remainder <<= 1;
        if ((remainder >> 32) & 1u) {
            remainder ^= kPolynomial;
        }
    }
    uint64_t reflected = 0;
    for (int bit = 0; bit < 32; ++bit) {
        reflected |= ((remainder >> bit) & 1u) << (31 - bit);
    }
    return reflected << 1;
}

// Moving a 128-bit value ahead by 64 bytes (four lanes) and by 16 bytes (one).
constexpr uint64_t kFoldBy64Low = foldMultiplier(512 + 32);
constexpr uint64_t kFoldBy64High = foldMultiplier(512 - 32);
constexpr uint64_t kFoldBy16Low = foldMultiplier(128 + 32);
constexpr uint64_t kFoldBy16High = foldMultiplier(128 - 32);

inline __m128i load(const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// The 128-bit value moved ahead (its low half by the low multiplier, its high half by the high
// one) and added to the next block.
__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i value, __m128i multipliers,
                                                          __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(value, multipliers, 0x00);
    const __m128i high = _mm_clmulepi64_si128(value, multipliers, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// Folds blocks of 64 bytes, then of 16, with carry-less multiplication: a 128-bit value moved
// ahead by a block's length and added to the block's bytes leaves the same remainder, so the
// whole run shrinks to 16 bytes that the table finishes from a zero register. Needs 64 bytes at
// least; leaves the bytes after the last whole 16 behind.
__attribute__((target("pclmul,sse2"))) uint32_t foldBlocks(uint32_t crc, const uint8_t*& cursor,
                                                          uint64_t& length) {
    const __m128i by64 = _mm_set_epi64x(static_cast<long long>(kFoldBy64High),
                                        static_cast<long long>(kFoldBy64Low));
    const __m128i by16 = _mm_set_epi64x(static_cast<long long>(kFoldBy16High),
                                        static_cast<long long>(kFoldBy16Low));
    __m128i a = _mm_xor_si128(load(cursor), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i b = load(cursor + 16);
    __m128i c = load(cursor + 32);
    __m128i d = load(cursor + 48);
    cursor += 64;
    length -= 64;
    for (; length >= 64; cursor += 64, length -= 64) {
        a = fold(a, by64, load(cursor));
        b = fold(b, by64, load(cursor + 16));
        c = fold(c, by64, load(cursor + 32));
        d = fold(d, by64, load(cursor + 48));
    }
    a = fold(a, by16, b);
    a = fold(a, by16, c);
    a = fold(a, by16, d);
    for (; length >= 16; cursor += 16, length -= 16) {
        a = fold(a, by16, load(cursor));
    }
    uint8_t rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), a);
    uint32_t folded = 0;
    for (const uint8_t byte : rest) {
        folded = foldByte(folded, byte);
    }
    return folded;
}

bool hasCarrylessMultiply() {
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") != 0;
    }();
    return available;
}

#endif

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
#if defined(__x86_64__)
    if (length >= kFoldFrom && hasCarrylessMultiply()) {
        crc = foldBlocks(crc, cursor, length);
    }
#endif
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
