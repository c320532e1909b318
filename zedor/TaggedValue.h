#pragma once

// One value and one keyed state record of the device state stream in memory. A value never
// owns what it points to: the writer's caller keeps texts and arrays alive until the record is
// written, and the reader's strings and arrays live in its scratch area until the next value.

#include <cstdint>

// Payload types of a record.
enum TaggedValueTag : uint32_t {
    kTagEmpty = 0,
    kTagBool = 1,
    kTagInt = 2,
    kTagFloat = 3,
    kTagString = 4,
    kTagArray = 6,
    kTagSymbol = 7,
};

// Control keys; every key from 0 to 0x7FFFFFFF is a value key, and keys above the state count
// are undefined.
enum TaggedValueKey : uint32_t {
    kKeySectionId = 0x80000000u,
    kKeySectionArg = 0x80000001u,
    kKeySectionEnd = 0x80000002u,
    kKeySlotStart = 0x80000003u,
    kKeySlotEnd = 0x80000004u,
    kKeyAsset = 0x80000005u,
    kKeyStateCount = 0x80000006u,
};

inline constexpr uint32_t kSectionTone = 1;
inline constexpr uint32_t kSectionPreset = 2;
inline constexpr uint32_t kToneSectionArg = 0x47545254u;    // "GTRT" read big-endian
inline constexpr uint32_t kPresetSectionArg = 0x50525350u;  // "PRSP" read big-endian

struct TaggedValue {
    // One of TaggedValueTag.
    uint32_t type = kTagEmpty;
    // Items of an array that the reader delivered (at most what its scratch area holds); the
    // writer takes the count from the array block instead. It fills what would be padding.
    uint32_t deliveredCount = 0;
    union {
        // Bool, int, float (its bits) and symbol.
        uint32_t word;
        // String: NUL-terminated text.
        const char* text;
        // Array: for the writer a block {count; items[count]}; from the reader the items alone.
        const uint32_t* array;
    };

    TaggedValue() : array(nullptr) {}

    static TaggedValue makeWord(uint32_t tag, uint32_t value) {
        TaggedValue result;
        result.type = tag;
        result.word = value;
        return result;
    }
    static TaggedValue makeText(const char* value) {
        TaggedValue result;
        result.type = kTagString;
        result.text = value;
        return result;
    }
    static TaggedValue makeArray(const uint32_t* block) {
        TaggedValue result;
        result.type = kTagArray;
        result.array = block;
        return result;
    }
};

static_assert(sizeof(TaggedValue) == 16, "a tagged value is a u32 type and an 8-byte payload");

// One state record of an asset block: the symbol of a state name and its value.
struct StateValueEntry {
    uint32_t key = 0;
    TaggedValue value;
};
