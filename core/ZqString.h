#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ZqSmallBlocks.h"

class ZqVariant;

// The shared text block behind one or more strings. It is changed in place only while a single
// string points at it; the reference count is the only field touched by several threads.
struct ZqStringBlock {
    // Strings pointing at this block, changed atomically once another thread can reach it.
    volatile int32_t refCount;
    uint32_t length;            // bytes before the terminating NUL
    uint32_t charCount;         // UTF-8 characters, counted up to the first invalid lead byte
    uint32_t capacity;          // bytes allocated for the text, the NUL included
    // Where an append resumes the count: the offset of the last character counted, or
    // kZqCountEnded when an invalid lead byte ended the count for good.
    uint32_t countResume;
    char* text;  // NUL-terminated, owned by the block
};

constexpr uint32_t kZqCountEnded = UINT32_MAX;

// Reference-counted UTF-8 text with copy on write. Copies share one block and every change
// first makes the block private, so a copy handed to another thread never sees later changes;
// a single ZqString object is not locked and must not be changed while another thread reads it.
class ZqString : public ZqSmallBlockObject {
public:
    ZqString() = default;
    ZqString(const char* text);  // NOLINT(google-explicit-constructor): used as a text literal
    ZqString(const ZqString& other);
    ZqString(ZqString&& other) noexcept;
    // The characters of `other` from the character `index` on; empty when the index is at or
    // past the end. The result always owns a new block.
    ZqString(const ZqString& other, unsigned index);
    // The text form of a variant; defined with the variant type.
    ZqString(const ZqVariant& value, bool hex);
    virtual ~ZqString();

    ZqString& operator=(const ZqString& other);
    ZqString& operator=(ZqString&& other) noexcept;
    ZqString& operator=(const char* text);

    // Always builds a new owned block (an empty one for a null or empty text), unless `text` is
    // this string's own text.
    void assign(const char* text);
    // Shares the other string's block.
    void assign(const ZqString& other);
    // Shares the other string's block, counting the new holder with a plain increment instead
    // of the locked one: only for a block that no other thread can reach yet, such as one made
    // on this thread for a tree that has not been handed out.
    void assignUnpublished(const ZqString& other);
    // The first `count` characters of a UTF-8 text (fewer when it ends first); a null or empty
    // text, or count 0, gives the empty string. A byte that cannot begin a character counts as
    // one; a character cut short by the end of the text is left out. Always true.
    bool assignChars(const char* text, uint32_t count);
    // Encodes up to `count` code points, stopping early at a 0 code point.
    void assignUTF32(const uint32_t* codePoints, uint32_t count);
    // printf-style formatting into the string; false on an encoding error or a failed
    // allocation, with the string unchanged.
    bool format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Never null: the empty text for a string without a block.
    const char* text() const { return block_ != nullptr ? block_->text : ""; }
    uint32_t length() const { return block_ ? block_->length : 0; }
    uint32_t charCount() const { return block_ ? block_->charCount : 0; }

    // Read-only views of the block for callers that tune allocation and for tests: 0 without a
    // block.
    uint32_t capacity() const { return block_ ? block_->capacity : 0; }
    int32_t referenceCount() const;
    bool hasBlock() const { return block_ != nullptr; }
    // True when every byte of the text is below 0x80 (also for the empty text).
    bool isPlainASCII() const;

    // Throw eZqException 1 when storage cannot be reserved. The text's length is taken here, so
    // that a constant text costs no count at run time.
    void append(const char* text) {
        if (text != nullptr && *text != '\0') {
            const size_t count = std::strlen(text);
            if (!appendASCIIInPlace(text, count)) {
                appendBytes(text, count);
            }
        }
    }
    void append(const ZqString& other);
    void append(char32_t codePoint);

    // Makes the block private and large enough for `bytes` bytes plus the NUL; always true
    // (a failed allocation throws std::bad_alloc).
    bool reserve(uint32_t bytes);
    // Keeps the first `characters` characters.
    void truncate(uint32_t characters);
    // Keeps at most `maxBytes` bytes without splitting a UTF-8 sequence (a field of fixed size,
    // such as a preset name of 63 bytes). A byte that cannot begin a sequence counts as one.
    void truncateUTF8(uint32_t maxBytes);
    // Makes the block private to this string, copying it even when it is not shared.
    void makeUnique();

    // Three-way comparison (-1, 0, 1) of this string from character `start` with `other` from
    // its first character, over at most `limit` characters (0: to the end). Two characters that
    // differ decide by the sign of their code points' difference taken as a signed 32-bit value
    // (malformed sequences decode above U+7FFFFFFF and so sort before plain text). A limit with
    // the top bit set compares as equal at once.
    int32_t compare(const ZqString& other, uint32_t limit = 0, uint32_t start = 0,
                    bool caseFolding = false) const;
    // Character index of the first occurrence of `needle` at or after character `start`
    // (0xFFFFFFFF counts as 0), compared by code points; -1 when there is none.
    int32_t find(const ZqString& needle, uint32_t start = 0) const;

    // Byte equality; a string without a block equals the empty text.
    bool operator==(const ZqString& other) const;
    bool operator==(const char* other) const;
    bool operator!=(const ZqString& other) const { return !(*this == other); }
    bool operator!=(const char* other) const { return !(*this == other); }
    // Strict total ordering, the key order of string dictionaries (ZqCompareText below zero).
    bool operator<(const ZqString& other) const;

private:
    friend class ZqVariant;
    // A string over a block that the caller keeps on its stack for one lookup: `borrow` points
    // the block at the caller's text, counted but not copied, with a reference count that never
    // lets the block be freed or changed in place. Such a string is never copied.
    static void borrow(ZqStringBlock& block, const char* text);
    explicit ZqString(ZqStringBlock* borrowed) : block_(borrowed) {}

    // Appends `count` bytes, none of them NUL.
    void appendBytes(const char* bytes, size_t count);
    // The common append, kept inline so that a short constant piece costs a few stores: ASCII
    // bytes behind a counted text that ends in a whole ASCII character (or is empty), in a
    // private block with room for them and the NUL. Each byte is one more character, so the
    // count needs no walk. False, with nothing changed, leaves the append to appendBytes.
    bool appendASCIIInPlace(const char* bytes, size_t count) {
        ZqStringBlock* block = block_;
        if (block == nullptr || count >= block->capacity - block->length ||
            __atomic_load_n(&block->refCount, __ATOMIC_ACQUIRE) > 1) {
            return false;
        }
        const uint32_t resume = block->countResume;
        if (resume == kZqCountEnded ||
            (block->charCount != 0 && static_cast<unsigned char>(block->text[resume]) >= 0x80)) {
            return false;
        }
        // Checked before the copy: the bytes may lie behind the NUL of this very block.
        uint64_t highBits = 0;
        size_t index = 0;
        for (; count - index >= sizeof(uint64_t); index += sizeof(uint64_t)) {
            uint64_t word;
            std::memcpy(&word, bytes + index, sizeof word);
            highBits |= word;
        }
        for (; index < count; ++index) {
            highBits |= static_cast<unsigned char>(bytes[index]);
        }
        if ((highBits & 0x8080808080808080ULL) != 0) {
            return false;
        }
        char* end = block->text + block->length;
        std::memmove(end, bytes, count);
        end[count] = '\0';
        block->length += static_cast<uint32_t>(count);
        block->charCount += static_cast<uint32_t>(count);
        block->countResume = block->length - 1;
        return true;
    }
    void release();
    void adopt(ZqStringBlock* block);
    bool isShared() const;

    ZqStringBlock* block_ = nullptr;
};

// Decodes the code point that starts at `position` and writes the length of its sequence
// (0 for an invalid lead byte) through `length` when one is given. A null position gives 0
// and leaves the length alone.
uint32_t ZqUTF8DecodeChar(const char* position, uint32_t* length = nullptr);

// The full form of ZqCompareText (ZqKeyOrder.h): code points compared as unsigned values, then
// the bytes when the code points agree.
int32_t ZqCompareTextDecoded(const ZqString& a, const ZqString& b);

// Writes one code point as UTF-8 (up to six bytes) and returns the position after it; a null
// output position returns null.
char* ZqUTF8EncodeChar(int32_t codePoint, char* output);

// Bounded formatting into a caller's buffer; the result is that of vsnprintf.
int ZqSnprintf(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
