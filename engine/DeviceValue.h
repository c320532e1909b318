#pragma once

#include <cstdint>
#include <cstring>

// The 8-byte value record of the editor channel: a type word and the value's bits, both
// little-endian on the wire. Symbol-valued (enumerated) values carry a symbol index.
struct DeviceValue {
    enum Type : uint32_t {
        kNone = 0,
        kUnsigned = 1,  // for enumerated values, a symbol index
        kSigned = 2,
        kBoolean = 3,   // non-zero is true
        kFloat = 4,     // IEEE 754 single precision
    };
    static constexpr uint32_t kSize = 8;

    uint32_t type = kNone;
    uint32_t bits = 0;

    static DeviceValue fromUnsigned(uint32_t value) { return {kUnsigned, value}; }
    static DeviceValue fromSigned(int32_t value) { return {kSigned, static_cast<uint32_t>(value)}; }
    static DeviceValue fromBool(bool value) { return {kBoolean, value ? 1u : 0u}; }
    static DeviceValue fromFloat(float value) {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return {kFloat, bits};
    }

    int32_t asSigned() const { return static_cast<int32_t>(bits); }
    float asFloat() const {
        float value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    bool operator==(const DeviceValue&) const = default;
};
