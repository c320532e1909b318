// JSON text of variant trees: ZqVariant::toJSON and ZqVariant::fromJSON. The text is written by
// RapidJSON's pretty writer and read by its SAX reader straight into variants, with no document
// in between.

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ZqKeyOrder.h"
#include "ZqVariant.h"

namespace {

// Containers nested deeper than this are refused both ways: the reader fails such input as
// malformed, and the writer will not produce text that the reader would refuse.
constexpr int kMaxJSONDepth = 512;

constexpr unsigned kIndentWidth = 2;

// Text is read first without the reader's own check of the bytes in strings: the builder checks
// each finished text at once, mostly a word at a time. Any failure of that first reading (bytes
// that are not UTF-8 among them) is read again with the reader's check, whose outcome and
// message are the ones reported.
// The first reading descends by recursion, which is quicker than the reader's own stack of
// states; it gives up (and the checked reading, with its state stack, takes over) past a nesting
// depth that keeps its use of the thread's stack small.
constexpr unsigned kFastParseFlags = 0;
constexpr size_t kFastParseDepth = 64;
constexpr unsigned kCheckedParseFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;

// Length of the well-formed UTF-8 sequence at index (no overlong forms, surrogates or code
// points above U+10FFFF), 0 when the byte there starts none.
size_t sequenceAt(const unsigned char* bytes, size_t length, size_t index) {
    const unsigned char lead = bytes[index];
    if (lead < 0x80) {
        return 1;
    }
    size_t extra = 0;
    uint32_t codePoint = 0;
    uint32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        codePoint = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        codePoint = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        codePoint = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (length - index <= extra) {
        return 0;
    }
    for (size_t k = 1; k <= extra; ++k) {
        const unsigned char next = bytes[index + k];
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return 0;
    }
    return extra + 1;
}

// True when the bytes are well-formed UTF-8. JSON text must be UTF-8.
bool isValidUTF8(const ZqString& text) {
    if (text.isPlainASCII()) {
        return true;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.text());
    const size_t length = text.length();
    size_t index = 0;
    while (index < length) {
        const size_t step = sequenceAt(bytes, length, index);
        if (step == 0) {
            return false;
        }
        index += step;
    }
    return true;
}

// The text with every byte that is not part of well-formed UTF-8 replaced by U+FFFD, so that
// text from a device or an old file is written visibly instead of being lost.
std::string withReplacementCharacters(const ZqString& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.text());
    const size_t length = text.length();
    std::string out;
    out.reserve(length + 16);
    size_t index = 0;
    while (index < length) {
        const size_t step = sequenceAt(bytes, length, index);
        if (step == 0) {
            out += "\xEF\xBF\xBD";
            ++index;
        } else {
            out.append(text.text() + index, step);
            index += step;
        }
    }
    return out;
}

// The JSON text as the reader sees it, with a quicker way over white space found by the reader's
// unqualified call: indentation goes eight spaces at a time, and no step tests the end twice.
struct TextStream : rapidjson::MemoryStream {
    TextStream(const char* bytes, size_t length) : rapidjson::MemoryStream(bytes, length) {}
};

inline void SkipWhitespace(TextStream& stream) {
    constexpr uint64_t kEightSpaces = 0x2020202020202020ULL;
    const char* position = stream.src_;
    const char* const end = stream.end_;
    for (;;) {
        while (end - position >= static_cast<ptrdiff_t>(sizeof(uint64_t))) {
            uint64_t word;
            std::memcpy(&word, position, sizeof word);
            if (word != kEightSpaces) {
                break;
            }
            position += sizeof word;
        }
        if (position == end) {
            break;
        }
        const char c = *position;
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
            break;
        }
        ++position;
    }
    stream.src_ = position;
}

// Swallows what the reader's UTF-8 check copies.
struct DiscardingStream {
    using Ch = char;
    void Put(char) {}
};

// True when the checked reader would have taken the text's bytes in a string: well-formed UTF-8
// by the reader's own rule, plain ASCII found a word at a time. A sequence cut short by the end
// fails, as it does when a quote or a backslash cuts it short in the text.
bool passesReaderCheck(const char* text, size_t length) {
    constexpr uint64_t kHighBits = 0x8080808080808080ULL;
    size_t index = 0;
    for (; length - index >= sizeof(uint64_t); index += sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, text + index, sizeof word);
        if ((word & kHighBits) != 0) {
            break;
        }
    }
    while (index < length && static_cast<unsigned char>(text[index]) < 0x80) {
        ++index;
    }
    if (index == length) {
        return true;
    }
    rapidjson::MemoryStream bytes(text + index, length - index);
    DiscardingStream discarded;
    while (bytes.Tell() < length - index) {
        if (!rapidjson::UTF8<>::Validate(bytes, discarded)) {
            return false;
        }
    }
    return true;
}

// Writes the text straight into the buffer's storage. The storage grows without zero-filling,
// since the writer fills what it adds at once, and geometrically (by half at a time once it is
// large, so a large text ends in a block not far above its size). toJSON then sets the length
// and zeroes whatever of the storage the text left unwritten. A growth that fails ends the walk
// by an exception that toJSON catches: the writer's reserved puts must never run past the end.
class BufferOutputStream {
public:
    using Ch = char;
    struct GrowthFailed {};

    // Writes from the buffer's length on.
    explicit BufferOutputStream(ZqBuffer& buffer) : buffer_(buffer) { rebase(buffer.length()); }

    void Put(char c) {
        Reserve(1);
        *next_++ = c;
    }
    // After a Reserve of at least as many characters.
    void PutUnsafe(char c) { *next_++ = c; }
    // A run of one character: the writer's indentation, a few bytes at a time.
    void PutN(char c, size_t count) {
        Reserve(count);
        char* out = next_;
        for (char* const end = out + count; out != end; ++out) {
            *out = c;
        }
        next_ = out;
    }
    // Copies the text from `from` up to the first byte that JSON must escape (a control
    // character, a quote or a backslash) or to `end`, after a Reserve of at least as many bytes;
    // returns where it stopped. Other bytes go out as they are, as the writer would put them.
    const char* PutUnescaped(const char* from, const char* end) {
        char* out = next_;
        for (; from != end; ++from, ++out) {
            const auto c = static_cast<unsigned char>(*from);
            if (c < 0x20 || c == '"' || c == '\\') {
                break;
            }
            *out = static_cast<char>(c);
        }
        next_ = out;
        return from;
    }
    void Reserve(size_t count) {
        if (static_cast<size_t>(end_ - next_) < count) {
            grow(count);
        }
    }
    void Flush() {}

    // The offset in the buffer's storage up to which the text is written.
    uint64_t written() const { return static_cast<uint64_t>(next_ - base_); }
    bool grown() const { return grown_; }

private:
    [[gnu::noinline]] void grow(size_t count) {
        const uint64_t used = written();
        const uint64_t capacity = buffer_.capacity();
        const uint64_t need = used + count;
        const uint64_t geometric =
            capacity > std::numeric_limits<uint64_t>::max() / 3 ? need : capacity + capacity / 2;
        if (!buffer_.reserveUnfilled(std::max(need, geometric)) && !buffer_.reserveUnfilled(need)) {
            throw GrowthFailed{};
        }
        grown_ = true;
        rebase(used);
    }
    void rebase(uint64_t used) {
        base_ = reinterpret_cast<char*>(buffer_.data());
        next_ = base_ + used;
        end_ = base_ + buffer_.capacity();
    }

    ZqBuffer& buffer_;
    char* base_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    bool grown_ = false;
};

// Found by the writer's unqualified calls in place of its generic ones: one check of the room
// per token instead of one per character, and indentation written as one run.
inline void PutReserve(BufferOutputStream& stream, size_t count) {
    stream.Reserve(count);
}
inline void PutUnsafe(BufferOutputStream& stream, char c) {
    stream.PutUnsafe(c);
}
inline void PutN(BufferOutputStream& stream, char c, size_t count) {
    stream.PutN(c, count);
}

}  // namespace

// The writer copies a string's plain runs a character at a time through the stream; this takes
// them in one loop and leaves only the bytes to escape to the writer.
template <>
inline bool rapidjson::Writer<BufferOutputStream>::ScanWriteUnescapedString(StringStream& is,
                                                                             size_t length) {
    is.src_ = os_->PutUnescaped(is.src_, is.head_ + length);
    return is.Tell() < length;
}

namespace {

// Walks a variant tree into the pretty writer. A value that has no JSON form (a buffer, a
// non-finite float, an array or dictionary without its container, an unknown tag) is left out
// of its array or object; a value that makes the whole document unwritable (a non-null pointer,
// nesting past the limit) stops the walk with false. Text that is not well-formed UTF-8 is
// written with U+FFFD for each stray byte.
class VariantWriter {
public:
    explicit VariantWriter(BufferOutputStream& stream) : writer_(stream) {
        writer_.SetIndent(' ', kIndentWidth);
    }

    static bool hasJSONForm(const ZqVariant& value) {
        switch (value.type()) {
            case kVarFloat:
                return std::isfinite(value.floatValue());
            case kVarArray:
                return value.array() != nullptr;
            case kVarDictionary:
                return value.dictionary() != nullptr;
            case kVarBuffer:
                return false;
            default:
                return value.type() <= kVarBuffer;
        }
    }

    bool write(const ZqVariant& value, int depth) {
        switch (value.type()) {
            case kVarInt8:
            case kVarUInt8:
            case kVarInt32:
                return writer_.Int(value.toInt32());
            case kVarUInt32:
                return writer_.Uint(value.toUInt32());
            case kVarInt64:
                return writer_.Int64(value.int64Value());
            case kVarUInt64:
                return writer_.Uint64(value.uint64Value());
            case kVarFloat:
                return writeFloat(value.floatValue());
            case kVarBool:
                return writer_.Bool(value.toBool());
            case kVarPointer:
                return value.pointerValue() == nullptr && writer_.Null();
            case kVarString:
                if (value.string() == nullptr) {
                    return writer_.Null();
                }
                return writeString(*value.string(), false);
            case kVarArray:
                return writeArray(*value.array(), depth + 1);
            case kVarDictionary:
                return writeDictionary(*value.dictionary(), depth + 1);
            default:
                return false;
        }
    }

private:
    bool writeString(const ZqString& text, bool asKey) {
        if (isValidUTF8(text)) {
            return asKey ? writer_.Key(text.text(), text.length())
                         : writer_.String(text.text(), text.length());
        }
        const std::string replaced = withReplacementCharacters(text);
        const auto length = static_cast<rapidjson::SizeType>(replaced.size());
        return asKey ? writer_.Key(replaced.data(), length)
                     : writer_.String(replaced.data(), length);
    }

    // The shortest text that reads back as the same float, always with a fraction or an
    // exponent so that a reader takes it for a real number and not an integer.
    bool writeFloat(float value) {
        if (!std::isfinite(value)) {
            return false;
        }
        char text[32];
        const std::to_chars_result result = std::to_chars(text, text + sizeof text - 3, value);
        if (result.ec != std::errc()) {
            return false;
        }
        char* end = result.ptr;
        if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
            *end++ = '.';
            *end++ = '0';
        }
        return writer_.RawValue(text, end - text, rapidjson::kNumberType);
    }

    // A large tree lies scattered over memory, and a walk that waited for each of its objects
    // in turn would spend most of its time waiting. The walk asks ahead for what it reaches
    // next: the object that an element or member holds (a text, an array or a dictionary) a
    // little before it is written, the first storage inside that object once the object itself
    // has come, and the right subtree of every member node while the left one is walked.
    static void prefetchHeld(const ZqVariant& value) {
        switch (value.type()) {
            case kVarString:
                __builtin_prefetch(value.string());
                break;
            case kVarArray:
                __builtin_prefetch(value.array());
                break;
            case kVarDictionary:
                __builtin_prefetch(value.dictionary());
                break;
            default:
                break;
        }
    }
    static void prefetchInside(const ZqVariant& value) {
        if (const ZqVariant::Dictionary* members = value.dictionary()) {
            __builtin_prefetch(members->rootNode());
        } else if (const ZqVariant::Array* elements = value.array()) {
            if (elements->count() > 0) {
                __builtin_prefetch(&(*elements)[0]);
            }
        }
    }

    // The member nodes in key order (the dictionary's own order).
    using Node = ZqVariant::Dictionary::Node;
    static const Node* firstMember(const Node* node) {
        if (node == nullptr) {
            return nullptr;
        }
        for (;;) {
            __builtin_prefetch(node->right);
            if (node->left == nullptr) {
                return node;
            }
            node = node->left;
        }
    }
    static const Node* nextMember(const Node* node) {
        if (node->right != nullptr) {
            return firstMember(node->right);
        }
        const Node* parent = node->parent;
        while (parent != nullptr && node == parent->right) {
            node = parent;
            parent = parent->parent;
        }
        return parent;
    }

    bool writeArray(const ZqVariant::Array& elements, int depth) {
        if (depth > kMaxJSONDepth) {
            return false;
        }
        writer_.StartArray();
        const uint32_t count = elements.count();
        for (uint32_t index = 0; index < count && index < 2; ++index) {
            prefetchHeld(elements[index]);
        }
        for (uint32_t index = 0; index < count; ++index) {
            const ZqVariant& element = elements[index];
            if (index + 2 < count) {
                prefetchHeld(elements[index + 2]);
            }
            if (index + 1 < count) {
                prefetchInside(elements[index + 1]);
            }
            if (hasJSONForm(element) && !write(element, depth)) {
                return false;
            }
        }
        return writer_.EndArray();
    }

    // Members are named by the text of their keys. Distinct keys can share a text (the integer
    // 1 and the float 1.0 do not, but a bool and the string "true" do); the later key in key
    // order then replaces the earlier, so every name appears once.
    bool writeDictionary(const ZqVariant::Dictionary& members, int depth) {
        if (depth > kMaxJSONDepth) {
            return false;
        }
        writer_.StartObject();
        bool onlyValidTextKeys = true;
        for (const Node* node = firstMember(members.rootNode()); node != nullptr;
             node = nextMember(node)) {
            prefetchHeld(node->value);
            if (node->key.string() == nullptr || !isValidUTF8(*node->key.string())) {
                onlyValidTextKeys = false;
                break;
            }
        }
        if (onlyValidTextKeys) {
            // Non-null string keys are distinct texts already.
            const Node* next = firstMember(members.rootNode());
            if (next != nullptr) {
                prefetchInside(next->value);
            }
            while (next != nullptr) {
                const Node* member = next;
                next = nextMember(member);
                if (next != nullptr) {
                    prefetchInside(next->value);
                }
                if (!hasJSONForm(member->value)) {
                    continue;
                }
                const ZqString& name = *member->key.string();
                writer_.Key(name.text(), name.length());
                if (!write(member->value, depth)) {
                    return false;
                }
            }
            return writer_.EndObject();
        }
        // Keys that are not text, or text with stray bytes, can share a name once written.
        std::vector<std::pair<std::string, const ZqVariant*>> named;
        std::unordered_map<std::string_view, size_t> positions;
        for (auto it = members.begin(); !it.atEnd(); ++it) {
            if (!hasJSONForm(it.value())) {
                continue;
            }
            const ZqString name(it.key(), false);
            named.emplace_back(withReplacementCharacters(name), &it.value());
        }
        std::vector<size_t> kept;
        for (size_t index = 0; index < named.size(); ++index) {
            const std::string_view text(named[index].first);
            auto [where, inserted] = positions.emplace(text, index);
            if (inserted) {
                kept.push_back(index);
            } else {
                named[where->second].second = named[index].second;
            }
        }
        // The written names can sort otherwise than the keys they came from (a stray byte
        // becomes U+FFFD), so the members go out in the order of their written names: the
        // order the text reads back in, and so the order a second writing keeps.
        std::vector<ZqString> texts;
        texts.reserve(named.size());
        for (const auto& member : named) {
            texts.emplace_back(member.first.c_str());
        }
        std::stable_sort(kept.begin(), kept.end(), [&texts](size_t left, size_t right) {
            return ZqCompareText(texts[left], texts[right]) < 0;
        });
        for (const size_t index : kept) {
            writer_.Key(named[index].first.data(),
                        static_cast<rapidjson::SizeType>(named[index].first.size()));
            if (!write(*named[index].second, depth)) {
                return false;
            }
        }
        return writer_.EndObject();
    }

    rapidjson::PrettyWriter<BufferOutputStream> writer_;
};

// What each part of the tree asks of the allocator, rounded up.
// - A text: its string object, block header and text (at most twice the length, at least 32
//   bytes), and the reader's own copy of it while it is unescaped.
constexpr uint64_t kTextBytes = sizeof(ZqString) + sizeof(ZqStringBlock) + 64;
constexpr uint64_t kTextBytesPerByte = 5;

// Memory that reading may ask of the allocator, all allocations counted whether freed later or
// not: 64 bytes per byte of text and 256 KiB besides (the 1 KiB text of 512 nested arrays takes
// about 130 KiB), at most what a text of kLargestJSONText bytes of long texts asks, with 16 MiB
// for the values around them (336 MiB). A text that would unfold into a larger tree is refused as
// too large.
constexpr uint64_t kTreeBytesPerTextByte = 64;
constexpr uint64_t kTreeBytesBesides = 256 * 1024;
constexpr uint64_t kMaximumTreeBudget =
    kTextBytesPerByte * ZqVariant::kLargestJSONText + (uint64_t{16} << 20);
// - A member: a tree node with the key and value variants, and the key's second string object.
constexpr uint64_t kMemberBytes = 2 * sizeof(ZqVariant) + 4 * sizeof(void*) + sizeof(ZqString);
// - A container: its object, and for an array its first block of 8 places. The gathering stack
//   and the stack of open containers are counted as they grow.
constexpr uint64_t kDictionaryBytes = sizeof(ZqVariant::Dictionary);
constexpr uint64_t kArrayBytes = sizeof(ZqVariant::Array) + 8 * sizeof(ZqVariant);

// Arrays read from JSON have grow-by 8 and a capacity of 8 or the next multiple of 8 that holds
// their elements, as appending them one by one to a fresh array would leave them.
constexpr uint32_t kArrayStep = 8;

constexpr const char* kOutOfMemory = "Out of memory while reading the JSON text.";
constexpr const char* kTooLarge = "The JSON text unfolds into more values than it may hold.";

// The member names of one text, made once each: names repeat from object to object, and every
// key spelled alike shares the one name's text block, as copies of a string do. Only short
// names are kept, and only so many, so the table stays small and the lookups cheap.
class NameTable {
public:
    static constexpr uint32_t kLongestName = 64;

    // The string of a name met before, or null.
    const ZqString* find(const char* text, uint32_t length) const {
        if (length > kLongestName || slots_.empty()) {
            return nullptr;
        }
        const Slot& slot = slots_[slotOf(text, length, hashOf(text, length))];
        return slot.name.hasBlock() ? &slot.name : nullptr;
    }

    // Keeps a name that find did not know; null when it is too long to keep or the table is
    // full (the caller then makes its own string).
    const ZqString* add(const char* text, uint32_t length) {
        if (length > kLongestName || used_ == kMostNames) {
            return nullptr;
        }
        if (2 * (used_ + 1) > slots_.size()) {
            grow();
        }
        const uint64_t hash = hashOf(text, length);
        Slot& slot = slots_[slotOf(text, length, hash)];
        slot.hash = hash;
        slot.name = ZqString(text);
        ++used_;
        return &slot.name;
    }

private:
    static constexpr uint32_t kFirstSlots = 32;
    static constexpr uint32_t kMostNames = 256;

    struct Slot {
        uint64_t hash = 0;
        ZqString name;
    };

    // Doubles the table (it is at most half full), moving the names over.
    void grow() {
        std::vector<Slot> old(slots_.empty() ? kFirstSlots : 2 * slots_.size());
        old.swap(slots_);
        for (Slot& slot : old) {
            if (slot.name.hasBlock()) {
                Slot& place = slots_[slotOf(slot.name.text(), slot.name.length(), slot.hash)];
                place.hash = slot.hash;
                place.name = std::move(slot.name);
            }
        }
    }

    // The slot that holds the name, or the free slot where it belongs.
    uint32_t slotOf(const char* text, uint32_t length, uint64_t hash) const {
        const uint32_t mask = static_cast<uint32_t>(slots_.size()) - 1;
        for (uint32_t index = static_cast<uint32_t>(hash) & mask;; index = (index + 1) & mask) {
            const Slot& slot = slots_[index];
            if (!slot.name.hasBlock() ||
                (slot.hash == hash && slot.name.length() == length &&
                 std::memcmp(slot.name.text(), text, length) == 0)) {
                return index;
            }
        }
    }

    static uint64_t hashOf(const char* text, uint32_t length) {
        uint64_t hash = 0x9E3779B97F4A7C15ULL ^ length;
        uint32_t index = 0;
        for (; length - index >= sizeof(uint64_t); index += sizeof(uint64_t)) {
            uint64_t word;
            std::memcpy(&word, text + index, sizeof word);
            hash = (hash ^ word) * 0xFF51AFD7ED558CCDULL;
            hash ^= hash >> 32;
        }
        // The last bytes are read in pieces of fixed size (overlapping where they must), which
        // spares a byte-by-byte copy and the stall of reading it back as one word.
        const uint32_t rest = length - index;
        uint64_t tail = 0;
        if (rest >= 4) {
            uint32_t first;
            uint32_t last;
            std::memcpy(&first, text + index, sizeof first);
            std::memcpy(&last, text + length - sizeof last, sizeof last);
            tail = first | (uint64_t{last} << 32);
        } else if (rest > 0) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(text + index);
            tail = bytes[0] | (uint64_t{bytes[rest / 2]} << 8) | (uint64_t{bytes[rest - 1]} << 16);
        }
        hash = (hash ^ tail) * 0xC4CEB9FE1A85EC53ULL;
        return hash ^ (hash >> 29);
    }

    std::vector<Slot> slots_;
    uint32_t used_ = 0;
};

// Receives the reader's events and grows the variant tree. The elements of open arrays are
// gathered on one stack and each array is made once, at its full size, when it closes, so
// reading takes time in proportion to the text. An open dictionary is kept as its payload,
// which does not move; a closing array goes to the member, the root or the stack place that
// was kept for it.
class VariantBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, VariantBuilder> {
public:
    // `checkBytes`: the first reading, where the reader does not check the bytes of strings and
    // the builder does.
    VariantBuilder(ZqVariant& root, size_t textLength, bool checkBytes)
        : root_(root), checkBytes_(checkBytes) {
        const uint64_t limit = (kMaximumTreeBudget - kTreeBytesBesides) / kTreeBytesPerTextByte;
        budget_ = textLength >= limit ? kMaximumTreeBudget
                                      : textLength * kTreeBytesPerTextByte + kTreeBytesBesides;
    }

    const char* failure() const { return failure_; }
    // The text was refused for the memory its tree would take, not for its form.
    bool tooLarge() const { return failure_ == kTooLarge || failure_ == kOutOfMemory; }

    bool Null() { return place(ZqVariant()); }
    bool Bool(bool value) { return place(ZqVariant(value)); }
    bool Int(int value) { return place(ZqVariant(int32_t{value})); }
    bool Uint(unsigned value) { return Uint64(value); }
    bool Int64(int64_t value) {
        if (value >= INT32_MIN && value <= INT32_MAX) {
            return place(ZqVariant(static_cast<int32_t>(value)));
        }
        return place(ZqVariant(static_cast<long long>(value)));
    }
    // Integers come back as the narrowest of int32, int64 and uint64 that holds them.
    bool Uint64(uint64_t value) {
        if (value <= static_cast<uint64_t>(INT64_MAX)) {
            return Int64(static_cast<int64_t>(value));
        }
        return place(ZqVariant(static_cast<unsigned long long>(value)));
    }
    // Real numbers become 32-bit floats; one beyond the float range becomes the largest finite
    // float of its sign, so a tree read from JSON never holds an infinity.
    bool Double(double value) {
        constexpr double kLargest = std::numeric_limits<float>::max();
        return place(ZqVariant(static_cast<float>(std::clamp(value, -kLargest, kLargest))));
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        return acceptText(text, length) && place(ZqVariant(text));
    }

    bool StartObject() { return open(true); }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        // A name met before was looked at then: it holds no NUL.
        const ZqString* name = names_.find(text, length);
        if (name != nullptr ? !charge(textCharge(length)) : !acceptText(text, length)) {
            return false;
        }
        if (!charge(kMemberBytes)) {
            return false;
        }
        if (name == nullptr) {
            name = names_.add(text, length);
        }
        // A repeated name replaces the earlier member's value. The names' blocks are this
        // reading's own until the tree is handed out, so a key counts its share without a lock.
        ZqVariant key;
        if (name != nullptr) {
            ZqString shared;
            shared.assignUnpublished(*name);
            key = ZqVariant(std::move(shared));
        } else {
            key = ZqVariant(text);
        }
        ZqVariant& member = (*open_.back().dictionary)[std::move(key)];
        member = ZqVariant();
        slot_ = &member;
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        open_.pop_back();
        return true;
    }
    bool StartArray() { return open(false); }
    bool EndArray(rapidjson::SizeType) {
        const Frame frame = open_.back();
        open_.pop_back();
        const size_t count = gathered_.size() - frame.firstElement;
        if (count > UINT32_MAX - kArrayStep) {
            failure_ = kTooLarge;
            return false;
        }
        const uint32_t capacity = std::max(
            kArrayStep, static_cast<uint32_t>((count + kArrayStep - 1) / kArrayStep * kArrayStep));
        if (!charge(kArrayBytes +
                    (capacity > kArrayStep ? uint64_t{capacity} * sizeof(ZqVariant) : 0))) {
            return false;
        }
        try {
            ZqVariant array(kVarArray);
            ZqVariant::Array& elements = *array.array();
            if (!elements.reserve(capacity)) {
                failure_ = kOutOfMemory;
                return false;
            }
            // A null element is appended and the value moved into it, so no payload is copied.
            for (size_t index = frame.firstElement; index < gathered_.size(); ++index) {
                elements.append(ZqVariant());
                elements[elements.count() - 1] = std::move(gathered_[index]);
            }
            gathered_.resize(frame.firstElement);
            ZqVariant& destination = frame.slot != nullptr ? *frame.slot : gathered_[frame.place];
            destination = std::move(array);
        } catch (...) {
            failure_ = kOutOfMemory;
            return false;
        }
        return true;
    }

private:
    struct Frame {
        ZqVariant::Dictionary* dictionary;  // an open object's members; null for an open array
        ZqVariant* slot;                    // an open array's member or root variant, or null
        size_t place;                       // ... else its place on the gathering stack
        size_t firstElement;                // an open array's first place on the stack
    };

    // Texts cannot hold the NUL character: a text with an escaped NUL would be cut short, and
    // two keys that differ after it would become one.
    bool acceptText(const char* text, rapidjson::SizeType length) {
        if (std::memchr(text, '\0', length) != nullptr) {
            failure_ = "A text holds the NUL character (\\u0000).";
            return false;
        }
        if (checkBytes_ && !passesReaderCheck(text, length)) {
            failure_ = "Invalid encoding in string.";
            return false;
        }
        return charge(textCharge(length));
    }

    static uint64_t textCharge(rapidjson::SizeType length) {
        return kTextBytes + uint64_t{length} * kTextBytesPerByte;
    }

    // The block a vector asks for when one more element would make it grow (by doubling).
    template <class Vector>
    bool chargeGrowth(const Vector& vector) {
        if (vector.size() < vector.capacity()) {
            return true;
        }
        const uint64_t places = vector.capacity() == 0 ? 1 : 2 * uint64_t{vector.capacity()};
        return charge(places * sizeof(typename Vector::value_type));
    }

    bool charge(uint64_t bytes) {
        if (bytes > budget_) {
            failure_ = kTooLarge;
            return false;
        }
        budget_ -= bytes;
        return true;
    }

    // Puts a value into the open container: the member named last, or the gathering stack.
    bool place(ZqVariant&& value) {
        if (open_.empty()) {
            failure_ = "The top level of the JSON text must be an object or an array.";
            return false;
        }
        if (open_.back().dictionary != nullptr) {
            *slot_ = std::move(value);
            return true;
        }
        if (!chargeGrowth(gathered_)) {
            return false;
        }
        try {
            gathered_.push_back(std::move(value));
        } catch (...) {
            failure_ = kOutOfMemory;
            return false;
        }
        return true;
    }

    bool open(bool isObject) {
        if (checkBytes_ && open_.size() >= kFastParseDepth) {
            failure_ = "The text nests too deep for the first reading.";
            return false;
        }
        if (open_.size() >= static_cast<size_t>(kMaxJSONDepth)) {
            failure_ = "The JSON text nests deeper than 512 levels.";
            return false;
        }
        if (!chargeGrowth(open_) || !charge(isObject ? kDictionaryBytes : 0)) {
            return false;
        }
        try {
            Frame frame{nullptr, nullptr, 0, 0};
            if (open_.empty()) {
                root_ = isObject ? ZqVariant(kVarDictionary) : ZqVariant();
                frame.slot = &root_;
                frame.dictionary = root_.dictionary();
            } else {
                const bool intoMember = open_.back().dictionary != nullptr;
                // An array waits as null in its place and becomes an array when it closes.
                if (!place(isObject ? ZqVariant(kVarDictionary) : ZqVariant())) {
                    return false;
                }
                ZqVariant& placed = intoMember ? *slot_ : gathered_.back();
                frame.dictionary = placed.dictionary();
                frame.slot = intoMember ? slot_ : nullptr;
                frame.place = intoMember ? 0 : gathered_.size() - 1;
            }
            frame.firstElement = gathered_.size();
            open_.push_back(frame);
        } catch (...) {
            failure_ = kOutOfMemory;
            return false;
        }
        return true;
    }

    ZqVariant& root_;
    const bool checkBytes_;
    NameTable names_;
    std::vector<Frame> open_;
    std::vector<ZqVariant> gathered_;
    ZqVariant* slot_ = nullptr;
    const char* failure_ = nullptr;
    uint64_t budget_;
};

}  // namespace

bool ZqVariant::toJSON(ZqBuffer& output) const {
    // The text replaces what the buffer held. A buffer with storage keeps it, so saving again
    // into the same buffer writes into memory it already has instead of freeing it and growing a
    // new block. At the end the old text past the new one, and all that the growth added past
    // the new text, is zeroed: the bytes past the length are zero as a fresh block's would be
    // (bytes that a caller's own shrink left behind the old length stay as they were). Foreign
    // memory is never written.
    if (output.isForeignMemory()) {
        return false;
    }
    const uint64_t held = output.length();
    if (!(output.data() != nullptr ? output.setLength(0) : output.allocate())) {
        return false;
    }
    BufferOutputStream stream(output);
    // What the old text or this one wrote past the length becomes zero again; on a failure that
    // is all of the partial text.
    const auto finish = [&](bool written) {
        if (written) {
            output.setWrittenLength(stream.written());
        }
        const uint64_t end =
            stream.grown() ? output.capacity() : std::max(held, stream.written());
        if (output.length() < end) {
            std::memset(output.data() + output.length(), 0, end - output.length());
        }
        return written;
    };
    if ((type() != kVarArray && type() != kVarDictionary) || !VariantWriter::hasJSONForm(*this)) {
        return finish(false);
    }
    bool written = false;
    try {
        VariantWriter writer(stream);
        written = writer.write(*this, 0);
    } catch (const BufferOutputStream::GrowthFailed&) {
        written = false;
    } catch (...) {
        finish(false);
        throw;
    }
    return finish(written);
}

bool ZqVariant::fromJSON(const ZqBuffer& input, ZqVariant& target, ZqString* error, bool* tooLarge) {
    if (error != nullptr) {
        error->assign("");
    }
    if (tooLarge != nullptr) {
        *tooLarge = false;
    }
    // The text is read into a fresh tree and only then handed to the target, so input that
    // lives inside the target's own tree stays readable while it is parsed.
    ZqVariant parsed(kVarDictionary);
    static const char kEmpty = '\0';
    const char* bytes =
        input.data() != nullptr ? reinterpret_cast<const char*>(input.data()) : &kEmpty;
    const size_t length = input.data() != nullptr ? input.length() : 0;
    rapidjson::Reader reader;
    {
        TextStream stream(bytes, length);
        VariantBuilder builder(parsed, length, true);
        if (reader.Parse<kFastParseFlags>(stream, builder)) {
            target = std::move(parsed);
            return true;
        }
    }
    parsed = ZqVariant(kVarDictionary);
    TextStream stream(bytes, length);
    VariantBuilder builder(parsed, length, false);
    const rapidjson::ParseResult result = reader.Parse<kCheckedParseFlags>(stream, builder);
    if (!result) {
        target = ZqVariant(kVarDictionary);
        if (tooLarge != nullptr) {
            *tooLarge = builder.tooLarge();
        }
        if (error != nullptr) {
            if (builder.failure() != nullptr) {
                error->format("%s (at byte %zu)", builder.failure(), result.Offset());
            } else {
                error->format("%s (at byte %zu)", rapidjson::GetParseError_En(result.Code()),
                              result.Offset());
            }
        }
        return false;
    }
    target = std::move(parsed);
    return true;
}

bool ZqVariant::isJSONText(const ZqString& text) {
    return isValidUTF8(text);
}
