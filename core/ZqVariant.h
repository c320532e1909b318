#pragma once

// The one dynamic value type of the native subsystems: a 16-byte tagged value. Scalars live in
// the payload; strings, arrays, dictionaries and buffers are heap objects that the variant owns
// and copies deeply. A variant tree belongs to one thread at a time.

#include <cstddef>
#include <cstdint>

#include "ZqArray.h"
#include "ZqBuffer.h"
#include "ZqDictionary.h"
#include "ZqString.h"

enum ZqVariantType : uint32_t {
    kVarInt8 = 0,
    kVarUInt8 = 1,
    kVarInt32 = 2,
    kVarUInt32 = 3,
    kVarInt64 = 4,
    kVarUInt64 = 5,
    kVarFloat = 6,
    kVarPointer = 7,  // not owned; the null pointer is the null value
    kVarString = 8,
    kVarBool = 9,
    kVarArray = 10,
    kVarDictionary = 11,
    kVarBuffer = 12,
};

class ZqVariant;
// Defined below the class; declared here so that no use of a variant dictionary can reach the
// general key order first.
template <>
struct ZqKeyOrder<ZqVariant>;

class ZqVariant {
public:
    using Array = ZqArray<ZqVariant>;
    using Dictionary = ZqDictionary<ZqVariant, ZqVariant>;

    // The default variant is null (a null pointer).
    ZqVariant() { payload_.pointer = nullptr; }
    ZqVariant(std::nullptr_t) : ZqVariant() {}
    ZqVariant(int8_t value) : tag_(kVarInt8) { payload_.int8 = value; }
    ZqVariant(uint8_t value) : tag_(kVarUInt8) { payload_.uint8 = value; }
    ZqVariant(int32_t value) : tag_(kVarInt32) { payload_.int32 = value; }
    ZqVariant(uint32_t value) : tag_(kVarUInt32) { payload_.uint32 = value; }
    ZqVariant(long value) : tag_(kVarInt64) { payload_.int64 = value; }
    ZqVariant(long long value) : tag_(kVarInt64) { payload_.int64 = value; }
    ZqVariant(unsigned long value) : tag_(kVarUInt64) { payload_.uint64 = value; }
    ZqVariant(unsigned long long value) : tag_(kVarUInt64) { payload_.uint64 = value; }
    ZqVariant(float value) : tag_(kVarFloat) { payload_.real = value; }
    // The variant holds 32-bit floats only; a double is narrowed.
    ZqVariant(double value) : tag_(kVarFloat) { payload_.real = static_cast<float>(value); }
    ZqVariant(bool value) : tag_(kVarBool) { payload_.boolean = value; }
    // A raw pointer that the variant does not own.
    ZqVariant(void* pointer) : tag_(kVarPointer) { payload_.pointer = pointer; }
    // Other pointer types would otherwise silently become bool; pass them as void*.
    template <class T>
    ZqVariant(T*) = delete;
    ZqVariant(const char* text);
    ZqVariant(char* text) : ZqVariant(static_cast<const char*>(text)) {}
    // Shares the string's text block.
    ZqVariant(const ZqString& text);
    // Takes over the string's text block.
    ZqVariant(ZqString&& text);
    explicit ZqVariant(const Array& array);
    explicit ZqVariant(const Dictionary& dictionary);
    explicit ZqVariant(const ZqBuffer& buffer);
    // An empty value of the given type: 0, false, null, the empty string, an empty array
    // (grow-by 8, capacity 8), an empty dictionary or an empty buffer.
    explicit ZqVariant(ZqVariantType type);

    // Deep copy: strings share their text block, arrays, dictionaries and buffers are cloned.
    // Throws eZqException 1 when storage cannot be had.
    ZqVariant(const ZqVariant& other);
    ZqVariant(ZqVariant&& other) noexcept;
    ZqVariant& operator=(const ZqVariant& other);
    // The other's payload is taken before this variant's is released, so moving a member of
    // this variant's own tree into it is safe.
    ZqVariant& operator=(ZqVariant&& other) noexcept {
        if (&other != this) {
            const uint32_t tag = other.tag_;
            const Payload payload = other.payload_;
            other.tag_ = kVarPointer;
            other.payload_.pointer = nullptr;
            if (ownsPayload()) {
                release();
            }
            tag_ = tag;
            payload_ = payload;
        }
        return *this;
    }
    // Scalars, pointers and moved-from variants go without a call.
    ~ZqVariant() {
        if (ownsPayload()) {
            release();
        }
    }

    ZqVariantType type() const { return static_cast<ZqVariantType>(tag_); }
    // Null is a null pointer, or a string variant without a string.
    bool isNull() const;

    // The payload objects, or null when the variant holds another type.
    ZqString* string() const { return tag_ == kVarString ? payload_.string : nullptr; }
    Array* array() const { return tag_ == kVarArray ? payload_.array : nullptr; }
    Dictionary* dictionary() const {
        return tag_ == kVarDictionary ? payload_.dictionary : nullptr;
    }
    ZqBuffer* buffer() const { return tag_ == kVarBuffer ? payload_.buffer : nullptr; }
    // The float payload, 0 for every other type.
    float floatValue() const { return tag_ == kVarFloat ? payload_.real : 0.0f; }
    // The 64-bit integer payloads, 0 for every other type.
    int64_t int64Value() const { return tag_ == kVarInt64 ? payload_.int64 : 0; }
    uint64_t uint64Value() const { return tag_ == kVarUInt64 ? payload_.uint64 : 0; }
    // The pointer payload, null for every other type.
    void* pointerValue() const { return tag_ == kVarPointer ? payload_.pointer : nullptr; }

    // Member of a dictionary variant by text key, inserted as null when absent. On any other
    // variant a shared null variant that callers must never write through.
    ZqVariant& operator[](const char* key);
    ZqVariant& operator[](const ZqString& key);
    ZqVariant& at(const char* key) { return (*this)[key]; }
    // Member without inserting: a shared null variant when absent or not a dictionary.
    const ZqVariant& get(const char* key) const;
    // Element of an array variant; a shared null variant when out of range or not an array.
    ZqVariant& operator[](unsigned index);
    ZqVariant& operator[](int index);

    // Elements of an array, entries of a dictionary (counted by a walk), bytes of a buffer;
    // 0 for every other type.
    uint32_t count() const;

    // Conversions by fixed rules; an unconvertible or out-of-range value gives 0 or false.
    int8_t toInt8() const;
    uint8_t toUInt8() const;
    int32_t toInt32() const;
    uint32_t toUInt32() const;
    bool toBool() const;

    // Three-way order, -1, 0 or 1: the key order of variant dictionaries and the key equality
    // of variant hash tables. Total only within one kind of key (integers, strings, floats).
    static int32_t compare(const ZqVariant& a, const ZqVariant& b);

    // Pretty-printed JSON text of an array or dictionary variant, replacing what the buffer
    // held. Members that cannot be written (buffers) are left out; false, with the buffer
    // empty, for any other top-level value, a non-null pointer, a non-finite float or nesting
    // deeper than the reader accepts.
    bool toJSON(ZqBuffer& output) const;
    // The largest JSON text that the reader takes whole whatever length its texts have: up to
    // this size a text of long texts (a file with one long text in it) unfolds within the memory
    // the reader allows itself. Readers of whole files bound them by this size or less. Any text
    // that unfolds into many small values may still be refused as too large.
    static constexpr uint64_t kLargestJSONText = uint64_t{64} << 20;
    // Parses JSON text whose top level is an object or an array. On failure the target is an
    // empty dictionary and the error (when given) holds the reason; `tooLarge` (when given) tells
    // a text refused because its tree would pass the reader's memory bound, or memory ran out,
    // from one that is not well-formed JSON.
    static bool fromJSON(const ZqBuffer& input, ZqVariant& target, ZqString* error = nullptr,
                         bool* tooLarge = nullptr);
    // True when the text is well-formed UTF-8, which toJSON writes as it stands; it writes any
    // other text with U+FFFD in place of each stray byte (a lone surrogate escape reads as such
    // bytes), so that text does not read back the same.
    static bool isJSONText(const ZqString& text);

private:
    friend class ZqString;
    class LookupKey;

    // True for the types whose payload may be an object the variant owns.
    bool ownsPayload() const { return tag_ >= kVarString; }
    void release();
    void copyFrom(const ZqVariant& other);
    int64_t widenedInteger() const;
    static int32_t compareIntegerWithText(const ZqVariant& integer, const ZqVariant& text);

    uint32_t tag_ = kVarPointer;
    union Payload {
        int8_t int8;
        uint8_t uint8;
        int32_t int32;
        uint32_t uint32;
        int64_t int64;
        uint64_t uint64;
        float real;
        bool boolean;
        void* pointer;
        ZqString* string;
        Array* array;
        Dictionary* dictionary;
        ZqBuffer* buffer;
    } payload_;
};

static_assert(sizeof(ZqVariant) == 16, "a variant is a u32 tag and an 8-byte payload");

// Variant keys are ordered and matched by the variant's three-way comparison. Two texts, the
// common keys, go straight to the text order, as the comparison itself takes them.
template <>
struct ZqKeyOrder<ZqVariant> {
    static int32_t order(const ZqVariant& a, const ZqVariant& b) {
        const ZqString* textA = a.string();
        const ZqString* textB = b.string();
        if (textA != nullptr && textB != nullptr) {
            return ZqCompareText(*textA, *textB);
        }
        return ZqVariant::compare(a, b);
    }
    static bool equal(const ZqVariant& a, const ZqVariant& b) { return order(a, b) == 0; }
    // Only texts have a usable digest: every other comparison goes to the variants.
    static constexpr bool kDigested = true;
    static uint64_t digest(const ZqVariant& key) {
        const ZqString* text = key.string();
        return text != nullptr ? ZqTextDigest(*text) : kZqNoDigest;
    }
};
