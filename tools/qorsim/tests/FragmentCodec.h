#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The test side of the channel fragments, written apart from the simulator's own packer, for
// data too long to type in: 7-bit packing in groups of eight and the fragment message around
// it. The typed fragments of the simulator's tests check it.

inline std::vector<uint8_t> packGroups(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    for (std::size_t start = 0; start < data.size(); start += 7) {
        std::vector<uint8_t> group(8, 0);
        for (std::size_t i = 0; i < 7 && start + i < data.size(); ++i) {
            group[0] |= static_cast<uint8_t>((data[start + i] >> 7) << (6 - i));
            group[1 + i] = data[start + i] & 0x7F;
        }
        out.insert(out.end(), group.begin(), group.end());
    }
    return out;
}

inline std::vector<uint8_t> unpackGroups(const std::vector<uint8_t>& packed) {
    std::vector<uint8_t> out;
    for (std::size_t start = 0; start + 8 <= packed.size(); start += 8) {
        for (std::size_t i = 0; i < 7; ++i) {
            out.push_back(static_cast<uint8_t>(packed[start + 1 + i] |
                                               (((packed[start] >> (6 - i)) & 1) << 7)));
        }
    }
    return out;
}

inline std::vector<uint8_t> fragment(uint8_t model, uint8_t channel, uint8_t sequence,
                                     uint8_t index, const std::vector<uint8_t>& data) {
    const std::size_t last = data.size() - 1;
    std::vector<uint8_t> out = {0xF0,     0x00,    0x01,     0x0C,  0x24,
                                model,    0x4D,    channel,  sequence, index,
                                static_cast<uint8_t>(last >> 4),
                                static_cast<uint8_t>(last & 0x0F)};
    const std::vector<uint8_t> packed = packGroups(data);
    out.insert(out.end(), packed.begin(), packed.end());
    out.push_back(0xF7);
    return out;
}
