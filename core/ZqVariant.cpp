#include "ZqVariant.h"

#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

#include "ZqException.h"

namespace {

// Containers made for a variant without a source to copy.
constexpr uint32_t kEmptyArrayGrowBy = 8;
constexpr uint32_t kEmptyArrayCapacity = 8;

// The text of a variant is formatted into an area of this size (at most 30 bytes of text).
constexpr size_t kTextAreaSize = 31;

constexpr uint64_t kUInt64SignBit = uint64_t{1} << 63;

template <class T, class... Args>
T* makeOwned(Args&&... args) {
    if constexpr (std::is_base_of_v<ZqSmallBlockObject, T>) {
        return ZqMakeSmallBlockObject<T>(kZqExceptionNoStorage, std::forward<Args>(args)...);
    } else {
        T* object = new (std::nothrow) T(std::forward<Args>(args)...);
        if (object == nullptr) {
            throw kZqExceptionNoStorage;
        }
        return object;
    }
}

bool isInteger(ZqVariantType type) {
    return type <= kVarUInt64;
}

const char* textOf(const ZqString* string) {
    return string == nullptr ? "" : string->text();
}

// Decimal text to a signed 64-bit value for the integer conversions. Text that does not begin
// with '-' is read as unsigned and counts only when the whole text is consumed and the value,
// read as signed, is above 0; text that begins with '-' is read as signed and counts when the
// whole text is consumed. Anything else gives 0.
int64_t parseDecimal(const char* text) {
    char* end = nullptr;
    if (text[0] != '-') {
        const unsigned long long value = std::strtoull(text, &end, 10);
        const int64_t asSigned = static_cast<int64_t>(value);
        return (*end == '\0' && asSigned > 0) ? asSigned : 0;
    }
    const long long value = std::strtoll(text, &end, 10);
    return *end == '\0' ? value : 0;
}

// Decimal text to an unsigned 64-bit value for comparisons with uint64 variants: the whole text
// must be consumed, and text beginning with '-' counts as 0.
uint64_t parseUnsignedDecimal(const char* text) {
    if (text[0] == '-') {
        return 0;
    }
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return *end == '\0' ? value : 0;
}

// True when the text parses entirely as a non-zero unsigned decimal number.
bool isNonZeroDecimal(const char* text) {
    if (text[0] == '-') {
        return false;
    }
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return *end == '\0' && value != 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction, copy and release

ZqVariant::ZqVariant(const char* text) : tag_(kVarString) {
    payload_.string = makeOwned<ZqString>(text);
}

ZqVariant::ZqVariant(const ZqString& text) : tag_(kVarString) {
    payload_.string = makeOwned<ZqString>(text);
}

ZqVariant::ZqVariant(ZqString&& text) : tag_(kVarString) {
    payload_.string = makeOwned<ZqString>(std::move(text));
}

ZqVariant::ZqVariant(const Array& array) : tag_(kVarArray) {
    payload_.array = makeOwned<Array>(array);
}

ZqVariant::ZqVariant(const Dictionary& dictionary) : tag_(kVarDictionary) {
    payload_.dictionary = makeOwned<Dictionary>(dictionary);
}

ZqVariant::ZqVariant(const ZqBuffer& buffer) : tag_(kVarBuffer) {
    payload_.buffer = makeOwned<ZqBuffer>(buffer);
}

ZqVariant::ZqVariant(ZqVariantType type) : tag_(type) {
    payload_.uint64 = 0;
    switch (type) {
        case kVarString:
            payload_.string = makeOwned<ZqString>("");
            break;
        case kVarArray:
            payload_.array = makeOwned<Array>(kEmptyArrayGrowBy, kEmptyArrayCapacity);
            break;
        case kVarDictionary:
            payload_.dictionary = makeOwned<Dictionary>();
            break;
        case kVarBuffer:
            payload_.buffer = makeOwned<ZqBuffer>();
            break;
        default:
            break;
    }
}

ZqVariant::ZqVariant(const ZqVariant& other) {
    payload_.pointer = nullptr;
    copyFrom(other);
}

ZqVariant::ZqVariant(ZqVariant&& other) noexcept : tag_(other.tag_), payload_(other.payload_) {
    other.tag_ = kVarPointer;
    other.payload_.pointer = nullptr;
}

// The copy is made before the old payload is released, so assigning a variant from a member
// of its own tree copies a live value.
ZqVariant& ZqVariant::operator=(const ZqVariant& other) {
    if (&other != this) {
        ZqVariant copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void ZqVariant::release() {
    switch (tag_) {
        case kVarString:
            delete payload_.string;
            payload_.string = nullptr;
            break;
        case kVarArray:
            delete payload_.array;
            payload_.array = nullptr;
            break;
        case kVarDictionary:
            delete payload_.dictionary;
            payload_.dictionary = nullptr;
            break;
        case kVarBuffer:
            delete payload_.buffer;
            payload_.buffer = nullptr;
            break;
        default:
            break;
    }
}

// Copies into a variant that holds no payload object. The tag is set only once the payload is
// in place, so a copy that throws leaves a null variant behind.
void ZqVariant::copyFrom(const ZqVariant& other) {
    Payload payload = other.payload_;
    switch (other.tag_) {
        case kVarInt8:
        case kVarUInt8:
        case kVarBool:
            payload.uint64 = 0;
            payload.uint8 = other.payload_.uint8;
            break;
        case kVarInt32:
        case kVarUInt32:
        case kVarFloat:
            payload.uint64 = 0;
            payload.uint32 = other.payload_.uint32;
            break;
        case kVarString:
            // The copy of a null string is an empty string without a block, not null.
            payload.string = other.payload_.string != nullptr
                                 ? makeOwned<ZqString>(*other.payload_.string)
                                 : makeOwned<ZqString>();
            break;
        case kVarArray:
            payload.array = other.payload_.array != nullptr
                                ? makeOwned<Array>(*other.payload_.array)
                                : makeOwned<Array>(kEmptyArrayGrowBy, kEmptyArrayCapacity);
            break;
        case kVarDictionary:
            payload.dictionary = other.payload_.dictionary != nullptr
                                     ? makeOwned<Dictionary>(*other.payload_.dictionary)
                                     : makeOwned<Dictionary>();
            break;
        case kVarBuffer:
            payload.buffer = other.payload_.buffer != nullptr
                                 ? makeOwned<ZqBuffer>(*other.payload_.buffer)
                                 : makeOwned<ZqBuffer>();
            break;
        default:
            // 64-bit scalars, pointers (copied, not owned) and unknown tags keep the payload.
            break;
    }
    tag_ = other.tag_;
    payload_ = payload;
}

bool ZqVariant::isNull() const {
    return (tag_ == kVarPointer && payload_.pointer == nullptr) ||
           (tag_ == kVarString && payload_.string == nullptr);
}

// ---------------------------------------------------------------------------------------------
// Element access

namespace {

// Each lookup that can miss has its own shared null variant. A caller that wrongly wrote
// through one would leak that value into every later miss, so it is put back to null before
// it is handed out again.
ZqVariant& sharedNull(ZqVariant& shared) {
    if (!shared.isNull() || shared.type() != kVarPointer) {
        shared = ZqVariant();
    }
    return shared;
}

}  // namespace

// A string variant for one search by text key that allocates nothing: it reads the caller's
// text (or string) in place and forgets it before the variant's own destructor runs. It orders
// exactly as ZqVariant(text) would; a key that must be inserted is built for real.
class ZqVariant::LookupKey {
public:
    explicit LookupKey(const char* text) : string_(&block_) {
        ZqString::borrow(block_, text);
        key_.tag_ = kVarString;
        key_.payload_.string = &string_;
    }
    explicit LookupKey(const ZqString& text) {
        key_.tag_ = kVarString;
        key_.payload_.string = const_cast<ZqString*>(&text);  // only read while searching
    }
    LookupKey(const LookupKey&) = delete;
    LookupKey& operator=(const LookupKey&) = delete;
    ~LookupKey() {
        key_.tag_ = kVarPointer;
        key_.payload_.pointer = nullptr;
    }

    const ZqVariant& key() const { return key_; }

private:
    ZqStringBlock block_{};
    ZqString string_;
    ZqVariant key_;
};

ZqVariant& ZqVariant::operator[](const char* key) {
    Dictionary* members = dictionary();
    if (members == nullptr) {
        static ZqVariant missing;
        return sharedNull(missing);
    }
    Dictionary::Node* node = members->findNode(LookupKey(key).key());
    return node != nullptr ? node->value : (*members)[ZqVariant(key)];
}

ZqVariant& ZqVariant::operator[](const ZqString& key) {
    Dictionary* members = dictionary();
    if (members == nullptr) {
        static ZqVariant missing;
        return sharedNull(missing);
    }
    Dictionary::Node* node = members->findNode(LookupKey(key).key());
    return node != nullptr ? node->value : (*members)[ZqVariant(key)];
}

const ZqVariant& ZqVariant::get(const char* key) const {
    static ZqVariant missing;
    const Dictionary* members = dictionary();
    if (members != nullptr) {
        const Dictionary::Node* node = members->findNode(LookupKey(key).key());
        if (node != nullptr) {
            return node->value;
        }
    }
    return sharedNull(missing);
}

ZqVariant& ZqVariant::operator[](unsigned index) {
    Array* elements = array();
    if (elements == nullptr || index >= elements->count()) {
        static ZqVariant missing;
        return sharedNull(missing);
    }
    return (*elements)[index];
}

ZqVariant& ZqVariant::operator[](int index) {
    if (index < 0) {
        static ZqVariant missing;
        return sharedNull(missing);
    }
    return (*this)[static_cast<unsigned>(index)];
}

uint32_t ZqVariant::count() const {
    switch (tag_) {
        case kVarArray:
            return payload_.array != nullptr ? payload_.array->count() : 0;
        case kVarDictionary:
            return payload_.dictionary != nullptr ? payload_.dictionary->count() : 0;
        case kVarBuffer:
            return payload_.buffer != nullptr ? static_cast<uint32_t>(payload_.buffer->length())
                                              : 0;
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Conversions

int8_t ZqVariant::toInt8() const {
    switch (tag_) {
        case kVarInt8:
            return payload_.int8;
        case kVarUInt8:
        case kVarBool:
            return payload_.uint8 < 128 ? static_cast<int8_t>(payload_.uint8) : 0;
        case kVarInt32:
            return payload_.int32 >= -128 && payload_.int32 <= 127
                       ? static_cast<int8_t>(payload_.int32)
                       : 0;
        case kVarUInt32:
            return payload_.uint32 < 128 ? static_cast<int8_t>(payload_.uint32) : 0;
        case kVarInt64:
            return payload_.int64 >= -128 && payload_.int64 <= 127
                       ? static_cast<int8_t>(payload_.int64)
                       : 0;
        case kVarUInt64:
            return payload_.uint64 < 128 ? static_cast<int8_t>(payload_.uint64) : 0;
        case kVarString: {
            const int64_t value = parseDecimal(textOf(payload_.string));
            return value >= -128 && value <= 127 ? static_cast<int8_t>(value) : 0;
        }
        default:
            return 0;
    }
}

uint8_t ZqVariant::toUInt8() const {
    switch (tag_) {
        case kVarInt8:
            return payload_.int8 < 0 ? 0 : static_cast<uint8_t>(payload_.int8);
        case kVarUInt8:
        case kVarBool:
            return payload_.uint8;
        case kVarInt32:
            return static_cast<uint32_t>(payload_.int32) < 256
                       ? static_cast<uint8_t>(payload_.int32)
                       : 0;
        case kVarUInt32:
            return payload_.uint32 < 256 ? static_cast<uint8_t>(payload_.uint32) : 0;
        case kVarInt64:
        case kVarUInt64:
            return payload_.uint64 < 256 ? static_cast<uint8_t>(payload_.uint64) : 0;
        case kVarString: {
            const uint64_t value = static_cast<uint64_t>(parseDecimal(textOf(payload_.string)));
            return value < 256 ? static_cast<uint8_t>(value) : 0;
        }
        default:
            return 0;
    }
}

int32_t ZqVariant::toInt32() const {
    switch (tag_) {
        case kVarInt8:
            return payload_.int8;
        case kVarUInt8:
        case kVarBool:
            return payload_.uint8;
        case kVarInt32:
            return payload_.int32;
        case kVarUInt32:
            return payload_.uint32 <= INT32_MAX ? static_cast<int32_t>(payload_.uint32) : 0;
        case kVarInt64:
            return payload_.int64 >= INT32_MIN && payload_.int64 <= INT32_MAX
                       ? static_cast<int32_t>(payload_.int64)
                       : 0;
        case kVarUInt64:
            return payload_.uint64 <= INT32_MAX ? static_cast<int32_t>(payload_.uint64) : 0;
        case kVarString: {
            const int64_t value = parseDecimal(textOf(payload_.string));
            return value >= INT32_MIN && value <= INT32_MAX ? static_cast<int32_t>(value) : 0;
        }
        default:
            return 0;
    }
}

uint32_t ZqVariant::toUInt32() const {
    switch (tag_) {
        case kVarInt8:
            return payload_.int8 < 0 ? 0 : static_cast<uint32_t>(payload_.int8);
        case kVarUInt8:
        case kVarBool:
            return payload_.uint8;
        case kVarInt32:
            return payload_.int32 < 0 ? 0 : static_cast<uint32_t>(payload_.int32);
        case kVarUInt32:
            return payload_.uint32;
        case kVarInt64:
        case kVarUInt64:
            return payload_.uint64 <= UINT32_MAX ? static_cast<uint32_t>(payload_.uint64) : 0;
        case kVarString: {
            const uint64_t value = static_cast<uint64_t>(parseDecimal(textOf(payload_.string)));
            return value <= UINT32_MAX ? static_cast<uint32_t>(value) : 0;
        }
        default:
            return 0;
    }
}

bool ZqVariant::toBool() const {
    switch (tag_) {
        case kVarInt8:
        case kVarUInt8:
        case kVarBool:
            return payload_.uint8 != 0;
        case kVarInt32:
        case kVarUInt32:
            return payload_.uint32 != 0;
        case kVarInt64:
        case kVarUInt64:
            return payload_.uint64 != 0;
        case kVarFloat:
            // NaN is not equal to 0 and therefore true.
            return !(payload_.real == 0.0f);
        case kVarString: {
            const char* text = textOf(payload_.string);
            if (isNonZeroDecimal(text)) {
                return true;
            }
            static const char* const kTrueWords[] = {"true", "True", "TRUE", "yes", "Yes", "YES"};
            const ZqString* string = payload_.string;
            for (const char* word : kTrueWords) {
                if (string != nullptr && *string == word) {
                    return true;
                }
            }
            return false;
        }
        default:
            return false;
    }
}

ZqString::ZqString(const ZqVariant& value, bool hex) {
    char text[kTextAreaSize] = {};
    const ZqVariant::Payload& payload = value.payload_;
    switch (value.type()) {
        case kVarInt8:
            ZqSnprintf(text, sizeof text, hex ? "%02x" : "%d", int32_t{payload.int8});
            break;
        case kVarUInt8:
            ZqSnprintf(text, sizeof text, hex ? "%02x" : "%u", uint32_t{payload.uint8});
            break;
        case kVarInt32:
            ZqSnprintf(text, sizeof text, hex ? "%08x" : "%d", payload.int32);
            break;
        case kVarUInt32:
            ZqSnprintf(text, sizeof text, hex ? "%08x" : "%u", payload.uint32);
            break;
        case kVarInt64:
            ZqSnprintf(text, sizeof text, hex ? "%016llx" : "%lld",
                       static_cast<long long>(payload.int64));
            break;
        case kVarUInt64:
            ZqSnprintf(text, sizeof text, hex ? "%016llx" : "%llu",
                       static_cast<unsigned long long>(payload.uint64));
            break;
        case kVarFloat:
            ZqSnprintf(text, sizeof text, "%f", static_cast<double>(payload.real));
            break;
        case kVarBool:
            ZqSnprintf(text, sizeof text, "%s", payload.boolean ? "true" : "false");
            break;
        case kVarString:
            if (payload.string != nullptr) {
                assign(*payload.string);
                return;
            }
            break;
        default:
            break;
    }
    assign(text);
}

// ---------------------------------------------------------------------------------------------
// Comparison

// Integers of different widths are compared as signed 64-bit values (signed payloads
// sign-extended, unsigned ones zero-extended); a uint64 of 2^63 or more is handled before.
int64_t ZqVariant::widenedInteger() const {
    switch (tag_) {
        case kVarInt8:
            return payload_.int8;
        case kVarUInt8:
            return payload_.uint8;
        case kVarInt32:
            return payload_.int32;
        case kVarUInt32:
            return payload_.uint32;
        default:
            return payload_.int64;
    }
}

// Compares an integer variant with a string variant by converting the string to the integer's
// own type: 0 when equal, -1 otherwise.
int32_t ZqVariant::compareIntegerWithText(const ZqVariant& integer, const ZqVariant& text) {
    bool equal = false;
    switch (integer.tag_) {
        case kVarInt8:
            equal = integer.payload_.int8 == text.toInt8();
            break;
        case kVarUInt8:
            equal = integer.payload_.uint8 == text.toUInt8();
            break;
        case kVarInt32:
            equal = integer.payload_.int32 == text.toInt32();
            break;
        case kVarUInt32:
            equal = integer.payload_.uint32 == text.toUInt32();
            break;
        case kVarInt64:
            equal = integer.payload_.int64 == parseDecimal(textOf(text.payload_.string));
            break;
        case kVarUInt64:
            equal = integer.payload_.uint64 == parseUnsignedDecimal(textOf(text.payload_.string));
            break;
        default:
            break;
    }
    return equal ? 0 : -1;
}

int32_t ZqVariant::compare(const ZqVariant& a, const ZqVariant& b) {
    if (a.isNull()) {
        return b.isNull() ? 0 : -1;
    }
    if (b.isNull()) {
        return 1;
    }
    const ZqVariantType typeA = a.type();
    const ZqVariantType typeB = b.type();
    if (isInteger(typeA)) {
        if (isInteger(typeB)) {
            if (typeA == kVarUInt64 && typeB == kVarUInt64) {
                return a.payload_.uint64 < b.payload_.uint64   ? -1
                       : a.payload_.uint64 > b.payload_.uint64 ? 1
                                                               : 0;
            }
            if (typeA == kVarUInt64 && a.payload_.uint64 >= kUInt64SignBit) {
                return 1;
            }
            if (typeB == kVarUInt64 && b.payload_.uint64 >= kUInt64SignBit) {
                return -1;
            }
            const int64_t left = a.widenedInteger();
            const int64_t right = b.widenedInteger();
            return left < right ? -1 : left > right ? 1 : 0;
        }
        if (typeB == kVarString) {
            return compareIntegerWithText(a, b);
        }
        if (typeB == kVarBool) {
            return a.toBool() == b.toBool() ? 0 : -1;
        }
        return -1;
    }
    if (typeA == kVarBool) {
        if (isInteger(typeB) || typeB == kVarBool) {
            return a.toBool() == b.toBool() ? 0 : -1;
        }
        return -1;
    }
    if (typeB == kVarBool) {
        return -1;
    }
    if (typeA == kVarFloat && typeB == kVarFloat) {
        // A NaN is neither below nor above anything and so compares equal to everything.
        return a.payload_.real < b.payload_.real ? -1 : a.payload_.real > b.payload_.real ? 1 : 0;
    }
    if (typeA == kVarString && typeB == kVarString) {
        return ZqCompareText(*a.payload_.string, *b.payload_.string);
    }
    if (typeA == kVarString && isInteger(typeB)) {
        return compareIntegerWithText(b, a);
    }
    // Pointers, arrays, dictionaries and buffers never compare equal, not even to themselves.
    return -1;
}
