#include "Crc32.h"

#include "ComputeCrc32.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>

namespace {

using CrcTable = std::array<uint32_t, 256>;

constexpr uint32_t reflect(uint32_t value, int bits) {
    uint32_t result = 0;
    for (int i = 0; i < bits; ++i) {
        if ((value >> i) & 1u) {
            result |= 1u << (bits - 1 - i);
        }
    }
    return result;
}

// Each entry is computed MSB-first on the reflected index and reflected back, which gives the
// same table as the LSB-first form with the reversed polynomial.
constexpr CrcTable buildTable(uint32_t polynomial) {
    CrcTable table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = reflect(i, 8) << 24;
        for (int round = 0; round < 8; ++round) {
            const bool carry = (c & 0x80000000u) != 0;
            c <<= 1;
            if (carry) {
                c ^= polynomial;
            }
        }
        table[i] = reflect(c, 32);
    }
    return table;
}

static_assert(buildTable(kCrc32Polynomial)[1] == 0x77073096u, "standard CRC-32 table");

// Tables of polynomials other than the standard one, which ComputeCrc32 serves.
const CrcTable& tableFor(uint32_t polynomial) {
    static std::mutex lock;
    static std::map<uint32_t, std::unique_ptr<CrcTable>> tables;
    std::lock_guard<std::mutex> guard(lock);
    auto& table = tables[polynomial];
    if (!table) {
        table = std::make_unique<CrcTable>(buildTable(polynomial));
    }
    return *table;
}

}  // namespace

uint32_t calcCrc32(const void* bytes, uint64_t length, uint32_t polynomial) {
    if (polynomial == kCrc32Polynomial) {
        // The project's one CRC-32 loop for the standard polynomial.
        return ComputeCrc32(bytes, length);
    }
    if (length == 0) {
        return 0;
    }
    const CrcTable& table = tableFor(polynomial);
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint32_t c = 0xFFFFFFFFu;
    for (uint64_t i = 0; i < length; ++i) {
        c = table[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
    }
    return ~c;
}
