#include "ZqString.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ZqCaseFoldTable.h"
#include "ZqException.h"
#include "ZqKeyOrder.h"

namespace {

constexpr uint32_t kEmptyBlockCapacity = 32;
// The first step of the fresh-block table at which the capacity follows the text exactly.
constexpr uint64_t kExactCapacityFrom = 1024;
constexpr uint32_t kFormatBufferSize = 4096;
constexpr uint32_t kMaxSequenceLength = 6;

const char kEmptyText[] = "";

// Sequence length announced by a lead byte; 0 for a continuation byte, 0xFE and 0xFF.
uint32_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead < 0xC0) {
        return 0;
    }
    if (lead < 0xE0) {
        return 2;
    }
    if (lead < 0xF0) {
        return 3;
    }
    if (lead < 0xF8) {
        return 4;
    }
    if (lead < 0xFC) {
        return 5;
    }
    if (lead < 0xFE) {
        return 6;
    }
    return 0;
}

// Steps over one character whose lead byte is valid. A sequence that the NUL cuts short ends at
// the NUL, so no walk ever reads past the end of the text.
const char* nextChar(const char* position) {
    const uint32_t count = sequenceLength(static_cast<unsigned char>(*position));
    for (uint32_t i = 1; i < count; ++i) {
        if (position[i] == '\0') {
            return position + i;
        }
    }
    return position + count;
}

// Walks `characters` characters the way truncation does: an invalid lead byte counts as a
// character without advancing. Null when the text ends before that many characters.
const char* walkChars(const char* position, uint32_t characters) {
    for (uint32_t i = 0; i < characters; ++i) {
        if (*position == '\0') {
            return nullptr;
        }
        if (sequenceLength(static_cast<unsigned char>(*position)) != 0) {
            position = nextChar(position);
        }
    }
    return position;
}

// Decodes one code point for comparison and moves past it: an ended side (null), the NUL and an
// invalid lead byte all read as 0, which every caller takes as the end of the text.
// Moves past the character; ASCII, the common case, is taken without the general decoder.
inline uint32_t takeChar(const char*& position) {
    if (position == nullptr) {
        return 0;
    }
    const auto lead = static_cast<unsigned char>(*position);
    if (lead < 0x80) {
        position += lead != 0 ? 1 : 0;
        return lead;
    }
    const uint32_t code = ZqUTF8DecodeChar(position);
    position = nextChar(position);
    return code;
}

uint32_t foldCase(uint32_t code) {
    if (code >= 'A' && code <= 'Z') {
        return code | 0x20;
    }
    // The table holds no other ASCII key, so the common case skips the search.
    if (code < 0x80) {
        return code;
    }
    uint32_t low = 0;
    uint32_t high = kZqCaseFoldPairCount;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (ZqCaseFoldTable[middle][0] < code) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low < kZqCaseFoldPairCount && ZqCaseFoldTable[low][0] == code) {
        return ZqCaseFoldTable[low][1];
    }
    return code;
}

// Steps both texts over their common leading run of plain ASCII characters that compare equal
// (after folding A-Z when asked), eight at a time where both have eight bytes left, and returns
// how many characters it passed; it stops before `limit` characters (0: no limit). Where it stops,
// the general walk goes on and decides, so the order is the general walk's. Neither text holds a
// NUL before its end.
uint32_t compareASCIIRun(const char*& mine, const char* mineEnd, const char*& theirs,
                         const char* theirsEnd, uint32_t limit, bool caseFolding) {
    constexpr uint64_t kHighBits = 0x8080808080808080ULL;
    constexpr uint64_t kToAboveA = 0x3F3F3F3F3F3F3F3FULL;  // 0x80 - 'A' in every byte
    constexpr uint64_t kToAboveZ = 0x2525252525252525ULL;  // 0x80 - ('Z' + 1) in every byte
    const auto fold = [caseFolding](uint64_t word) {
        if (!caseFolding) {
            return word;
        }
        // Bytes below 0x80 plus less than 0x80 never carry into the next byte.
        const uint64_t upper = (word + kToAboveA) & ~(word + kToAboveZ) & kHighBits;
        return word | (upper >> 2);
    };
    uint32_t passed = 0;
    while (mineEnd - mine >= 8 && theirsEnd - theirs >= 8 && (limit == 0 || limit - passed >= 8)) {
        uint64_t a;
        uint64_t b;
        memcpy(&a, mine, sizeof a);
        memcpy(&b, theirs, sizeof b);
        if (((a | b) & kHighBits) != 0 || fold(a) != fold(b)) {
            break;
        }
        mine += 8;
        theirs += 8;
        passed += 8;
    }
    for (;;) {
        if (limit != 0 && passed == limit) {
            return passed;
        }
        const auto a = static_cast<unsigned char>(*mine);
        const auto b = static_cast<unsigned char>(*theirs);
        if (a == 0 || b == 0 || a >= 0x80 || b >= 0x80 ||
            (caseFolding ? foldCase(a) != foldCase(b) : a != b)) {
            return passed;
        }
        ++mine;
        ++theirs;
        ++passed;
    }
}

// Three-way order of two whole texts of plain ASCII (after folding A-Z when asked): the first
// byte that differs decides, else the shorter text sorts first. This is the order the general
// walk gives on such texts, reached sixteen bytes at a time.
int32_t compareWholeASCII(const char* mine, uint32_t mineLength, const char* theirs,
                          uint32_t theirsLength, bool caseFolding) {
    constexpr uint64_t kHighBits = 0x8080808080808080ULL;
    constexpr uint64_t kToAboveA = 0x3F3F3F3F3F3F3F3FULL;
    constexpr uint64_t kToAboveZ = 0x2525252525252525ULL;
    const uint64_t foldMask = caseFolding ? ~uint64_t{0} : 0;
    // Bytes below 0x80 plus less than 0x80 never carry into the next byte.
    const auto fold = [foldMask](uint64_t word) {
        const uint64_t upper = (word + kToAboveA) & ~(word + kToAboveZ) & kHighBits & foldMask;
        return word | (upper >> 2);
    };
    const auto load = [](const char* bytes) {
        uint64_t word;
        memcpy(&word, bytes, sizeof word);
        return word;
    };
    const uint32_t common = std::min(mineLength, theirsLength);
    uint32_t index = 0;
#if defined(__SSE2__)
    {
        const __m128i belowA = _mm_set1_epi8('A' - 1);
        const __m128i aboveZ = _mm_set1_epi8('Z' + 1);
        const __m128i caseBit = _mm_set1_epi8(caseFolding ? 0x20 : 0);
        // Every byte is below 0x80, so the signed byte comparisons order them correctly.
        const auto foldVector = [&](const char* bytes) {
            const __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
            const __m128i upper =
                _mm_and_si128(_mm_cmpgt_epi8(word, belowA), _mm_cmpgt_epi8(aboveZ, word));
            return _mm_or_si128(word, _mm_and_si128(upper, caseBit));
        };
        for (; common - index >= 32; index += 32) {
            const __m128i first =
                _mm_cmpeq_epi8(foldVector(mine + index), foldVector(theirs + index));
            const __m128i second =
                _mm_cmpeq_epi8(foldVector(mine + index + 16), foldVector(theirs + index + 16));
            if (_mm_movemask_epi8(_mm_and_si128(first, second)) != 0xFFFF) {
                break;
            }
        }
        if (common - index >= 16 &&
            _mm_movemask_epi8(_mm_cmpeq_epi8(foldVector(mine + index),
                                             foldVector(theirs + index))) == 0xFFFF) {
            index += 16;
        }
    }
#endif
    for (; common - index >= 16; index += 16) {
        const uint64_t first = fold(load(mine + index)) ^ fold(load(theirs + index));
        const uint64_t second = fold(load(mine + index + 8)) ^ fold(load(theirs + index + 8));
        if ((first | second) != 0) {
            break;
        }
    }
    for (; index < common; ++index) {
        auto a = static_cast<unsigned char>(mine[index]);
        auto b = static_cast<unsigned char>(theirs[index]);
        if (caseFolding) {
            a |= (a >= 'A' && a <= 'Z') ? 0x20 : 0;
            b |= (b >= 'A' && b <= 'Z') ? 0x20 : 0;
        }
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    return mineLength == theirsLength ? 0 : mineLength < theirsLength ? -1 : 1;
}

// Byte length and character count of the block's text, walking from the character that starts
// at `offset` with `count` characters before it. Also notes where a later append resumes.
void countFrom(ZqStringBlock* block, uint32_t offset, uint32_t count) {
    const char* text = block->text;
    const char* end = text + block->capacity;
    const char* position = text + offset;
    const char* last = nullptr;
    bool ended = false;
    // Runs of ASCII are counted a word at a time, reading only inside the block's allocation.
    constexpr uint64_t kLowBits = 0x0101010101010101ULL;
    constexpr uint64_t kHighBits = 0x8080808080808080ULL;
    for (;;) {
        const char* runStart = position;
        while (end - position >= static_cast<ptrdiff_t>(sizeof(uint64_t))) {
            uint64_t word;
            memcpy(&word, position, sizeof word);
            const bool hasZero = ((word - kLowBits) & ~word & kHighBits) != 0;
            if (hasZero || (word & kHighBits) != 0) {
                break;
            }
            count += sizeof word;
            position += sizeof word;
        }
        if (position != runStart) {
            last = position - 1;
        }
        const auto lead = static_cast<unsigned char>(*position);
        if (lead == 0) {
            break;
        }
        if (sequenceLength(lead) == 0) {
            ended = true;
            break;
        }
        ++count;
        last = position;
        position = lead < 0x80 ? position + 1 : nextChar(position);
    }
    block->charCount = count;
    block->countResume =
        ended ? kZqCountEnded : static_cast<uint32_t>((last != nullptr ? last : position) - text);
    block->length = static_cast<uint32_t>(position - text + strlen(position));
}

void recount(ZqStringBlock* block) {
    countFrom(block, 0, 0);
}

// True when none of the bytes has its top bit set.
inline bool isASCII(const char* bytes, uint32_t count) {
    uint64_t highBits = 0;
    uint32_t index = 0;
    for (; count - index >= sizeof(uint64_t); index += sizeof(uint64_t)) {
        uint64_t word;
        memcpy(&word, bytes + index, sizeof word);
        highBits |= word;
    }
    for (; index < count; ++index) {
        highBits |= static_cast<unsigned char>(bytes[index]);
    }
    return (highBits & 0x8080808080808080ULL) == 0;
}

// Counts after `count` bytes were written behind the old text. The walk of the old text passed
// the same character starts up to its last character, whose sequence the new bytes may
// complete, so the count resumes there and gives what a walk from the start gives.
void countAppended(ZqStringBlock* block, uint32_t count, bool addedASCII) {
    const uint32_t resume = block->countResume;
    if (resume == kZqCountEnded) {
        block->length += count;
        return;
    }
    // When the old text ends in a whole ASCII character (or is empty) and the added bytes are
    // all ASCII, each added byte is one more character.
    if (addedASCII &&
        (block->charCount == 0 || static_cast<unsigned char>(block->text[resume]) < 0x80)) {
        block->charCount += count;
        block->length += count;
        block->countResume = block->length - 1;
        return;
    }
    countFrom(block, resume, block->charCount > 0 ? block->charCount - 1 : 0);
}

// Writes `count` bytes (none of them NUL) and the NUL behind the text of a block that has room;
// the bytes may lie in the same block, behind its NUL after a truncation. They are checked
// before the copy, from the caller's side: the processor cannot hand freshly stored bytes back
// a word at a time without a stall.
inline void copyBehind(ZqStringBlock* block, const char* bytes, uint32_t count) {
    const bool ascii = isASCII(bytes, count);
    char* end = block->text + block->length;
    memmove(end, bytes, count);
    end[count] = '\0';
    countAppended(block, count, ascii);
}

// A zero-filled block with reference count 1. Block and text share one allocation; a capacity
// that the 32-bit field cannot hold is an out-of-memory condition. The first `filled` bytes are
// left for the caller, who copies text over them at once.
ZqStringBlock* newBlock(uint64_t capacity, uint64_t filled = 0) {
    if (capacity > UINT32_MAX || capacity + sizeof(ZqStringBlock) > SIZE_MAX) {
        throw std::bad_alloc();
    }
    void* memory = ZqSmallBlocks::allocate(sizeof(ZqStringBlock) + static_cast<size_t>(capacity));
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    auto* block = static_cast<ZqStringBlock*>(memory);
    block->refCount = 1;
    block->length = 0;
    block->charCount = 0;
    block->capacity = static_cast<uint32_t>(capacity);
    block->countResume = 0;
    block->text = static_cast<char*>(memory) + sizeof(ZqStringBlock);
    memset(block->text + filled, 0, static_cast<size_t>(capacity - filled));
    return block;
}

void freeBlock(ZqStringBlock* block) {
    ZqSmallBlocks::release(block, sizeof(ZqStringBlock) + block->capacity);
}

// Grows a private block to `capacity` in place where the allocator can, which spares the copy of
// the text that a fresh block would need; the new bytes are zero-filled as in a fresh block.
ZqStringBlock* grownBlock(ZqStringBlock* block, uint64_t capacity) {
    if (capacity > UINT32_MAX || capacity + sizeof(ZqStringBlock) > SIZE_MAX) {
        throw std::bad_alloc();
    }
    void* memory = ZqSmallBlocks::resize(block, sizeof(ZqStringBlock) + block->capacity,
                                         sizeof(ZqStringBlock) + static_cast<size_t>(capacity));
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    block = static_cast<ZqStringBlock*>(memory);
    block->text = static_cast<char*>(memory) + sizeof(ZqStringBlock);
    memset(block->text + block->length, 0, static_cast<size_t>(capacity - block->length));
    block->capacity = static_cast<uint32_t>(capacity);
    return block;
}

// Capacity of a block built from scratch for a text of `length` bytes.
uint64_t freshCapacity(uint64_t length) {
    const uint64_t needed = length + 1;
    if (needed < 32) {
        return 32;
    }
    if (needed < 64) {
        return 64;
    }
    if (needed < 128) {
        return 128;
    }
    if (needed < 256) {
        return 256;
    }
    if (needed < kExactCapacityFrom) {
        return 1024;
    }
    return length + 2;
}

// Capacity of a block that grows to hold `needed` bytes: generous steps so that repeated appends
// reallocate rarely.
uint64_t grownCapacity(uint64_t needed) {
    if (needed < 16) {
        return 16;
    }
    if (needed < 32) {
        return 32;
    }
    if (needed < 64) {
        return 64;
    }
    if (needed < 128) {
        return 128;
    }
    if (needed < 256) {
        return 256;
    }
    if (needed < 1024) {
        return 1024;
    }
    if (needed < 10240) {
        return needed + 1024;
    }
    return needed + 10240;
}

// Capacity of the first block of a string that reserves `bytes` before it has any text.
uint64_t firstReserveCapacity(uint64_t bytes) {
    if (bytes < 32) {
        return 32;
    }
    if (bytes < 64) {
        return 64;
    }
    if (bytes < 128) {
        return 128;
    }
    if (bytes < 256) {
        return 256;
    }
    if (bytes < 1024) {
        return 1024;
    }
    return bytes + 1;
}

// True when reserving `bytes` keeps the block as it is: it is private and large enough.
bool reserveKeeps(ZqStringBlock* block, uint64_t bytes) {
    const uint64_t current = uint64_t{block->length} + 1;
    const uint64_t needed = current > bytes ? current : bytes + 1;
    return needed <= block->capacity && __atomic_load_n(&block->refCount, __ATOMIC_ACQUIRE) <= 1;
}

ZqStringBlock* freshBlock(const char* text, size_t length) {
    ZqStringBlock* block = newBlock(freshCapacity(length), length);
    memcpy(block->text, text, length);
    recount(block);
    return block;
}

int formatInto(char* buffer, size_t size, const char* format, va_list arguments) {
    va_list copy;
    va_copy(copy, arguments);
    const int result = vsnprintf(buffer, size, format, copy);
    va_end(copy);
    return result;
}

}  // namespace

ZqString::ZqString(const char* text) {
    assign(text);
}

ZqString::ZqString(const ZqString& other) {
    assign(other);
}

ZqString::ZqString(ZqString&& other) noexcept : block_(other.block_) {
    other.block_ = nullptr;
}

ZqString::ZqString(const ZqString& other, unsigned index) {
    const char* tail = walkChars(other.text(), index);
    if (tail == nullptr) {
        assign(static_cast<const char*>(nullptr));
    } else {
        assign(tail);
    }
}

ZqString::~ZqString() {
    release();
}

ZqString& ZqString::operator=(const ZqString& other) {
    assign(other);
    return *this;
}

ZqString& ZqString::operator=(ZqString&& other) noexcept {
    if (this != &other) {
        release();
        block_ = other.block_;
        other.block_ = nullptr;
    }
    return *this;
}

ZqString& ZqString::operator=(const char* text) {
    assign(text);
    return *this;
}

void ZqString::release() {
    if (block_ != nullptr) {
        // Inline rather than through ZqAtomicDecrement32: freeing a tree releases every string.
        // The only holder of a block frees it without the locked decrement: no other thread
        // can take a reference to a block that no other string holds.
        if (__atomic_load_n(&block_->refCount, __ATOMIC_ACQUIRE) == 1 ||
            __atomic_sub_fetch(&block_->refCount, 1, __ATOMIC_SEQ_CST) < 1) {
            freeBlock(block_);
        }
        block_ = nullptr;
    }
}

// Replaces the current block by one that this string already owns.
void ZqString::adopt(ZqStringBlock* block) {
    release();
    block_ = block;
}

bool ZqString::isPlainASCII() const {
    // One character per byte means plain ASCII, except for a lead byte that the end cuts off
    // alone, which also counts as one character.
    const uint32_t bytes = length();
    return charCount() == bytes &&
           (bytes == 0 || static_cast<unsigned char>(block_->text[bytes - 1]) < 0x80);
}

bool ZqString::isShared() const {
    return __atomic_load_n(&block_->refCount, __ATOMIC_ACQUIRE) > 1;
}

int32_t ZqString::referenceCount() const {
    return block_ ? __atomic_load_n(&block_->refCount, __ATOMIC_ACQUIRE) : 0;
}

void ZqString::assign(const char* text) {
    if (text == nullptr || *text == '\0') {
        adopt(newBlock(kEmptyBlockCapacity));
        return;
    }
    if (block_ != nullptr && text == block_->text) {
        return;
    }
    // The new block is complete before the old one goes, so a text that points into this
    // string's own block is still readable while it is copied.
    adopt(freshBlock(text, strlen(text)));
}

bool ZqString::assignChars(const char* text, uint32_t count) {
    if (text == nullptr || *text == '\0' || count == 0) {
        adopt(newBlock(kEmptyBlockCapacity));
        return true;
    }
    size_t offset = 0;
    for (uint32_t taken = 0; taken < count && text[offset] != '\0'; ++taken) {
        uint32_t size = sequenceLength(static_cast<unsigned char>(text[offset]));
        if (size == 0) {
            size = 1;
        }
        uint32_t present = 1;
        while (present < size && text[offset + present] != '\0') {
            ++present;
        }
        if (present < size) {
            break;
        }
        offset += size;
    }
    adopt(offset == 0 ? newBlock(kEmptyBlockCapacity) : freshBlock(text, offset));
    return true;
}

void ZqString::assign(const ZqString& other) {
    if (&other == this) {
        return;
    }
    if (other.block_ == nullptr) {
        release();
        return;
    }
    if (block_ != other.block_) {
        __atomic_add_fetch(&other.block_->refCount, 1, __ATOMIC_SEQ_CST);
        release();
        block_ = other.block_;
    }
}

void ZqString::assignUnpublished(const ZqString& other) {
    if (&other == this || other.block_ == nullptr || block_ == other.block_) {
        assign(other);
        return;
    }
    ZqStringBlock* const block = other.block_;
    block->refCount = block->refCount + 1;
    release();
    block_ = block;
}

void ZqString::assignUTF32(const uint32_t* codePoints, uint32_t count) {
    if (codePoints == nullptr || count == 0) {
        assign(static_cast<const char*>(nullptr));
        return;
    }
    uint64_t length = 0;
    char scratch[kMaxSequenceLength];
    for (uint32_t i = 0; i < count && codePoints[i] != 0; ++i) {
        length += static_cast<uint64_t>(
            ZqUTF8EncodeChar(static_cast<int32_t>(codePoints[i]), scratch) - scratch);
    }
    ZqStringBlock* block = newBlock(freshCapacity(length));
    char* output = block->text;
    for (uint32_t i = 0; i < count && codePoints[i] != 0; ++i) {
        output = ZqUTF8EncodeChar(static_cast<int32_t>(codePoints[i]), output);
    }
    recount(block);
    adopt(block);
}

bool ZqString::format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    size_t size = kFormatBufferSize;
    char* buffer = static_cast<char*>(malloc(size));
    int result = buffer ? formatInto(buffer, size, format, arguments) : -1;
    while (result >= 0 && static_cast<size_t>(result) >= size) {
        free(buffer);
        size = static_cast<size_t>(result) + 1;
        buffer = static_cast<char*>(malloc(size));
        result = buffer ? formatInto(buffer, size, format, arguments) : -1;
    }
    va_end(arguments);
    if (result < 0) {
        free(buffer);
        return false;
    }
    try {
        assign(buffer);
    } catch (...) {
        free(buffer);
        throw;
    }
    free(buffer);
    return true;
}

void ZqString::borrow(ZqStringBlock& block, const char* text) {
    const char* source = text != nullptr ? text : kEmptyText;
    block.refCount = 2;
    block.capacity = static_cast<uint32_t>(strlen(source)) + 1;
    block.text = const_cast<char*>(source);  // never written: the block always reads as shared
    recount(&block);
}

void ZqString::appendBytes(const char* text, size_t added) {
    const uint64_t wanted = uint64_t{length()} + added + 1;
    if (wanted > UINT32_MAX) {
        throw kZqExceptionNoStorage;
    }
    if (block_ == nullptr || !reserveKeeps(block_, wanted)) {
        // A text that lies in this string's own block must outlive the reallocation.
        ZqString keepAlive;
        if (block_ != nullptr && text >= block_->text && text < block_->text + block_->capacity) {
            keepAlive = *this;
        }
        if (!reserve(static_cast<uint32_t>(wanted))) {
            throw kZqExceptionNoStorage;
        }
        copyBehind(block_, text, static_cast<uint32_t>(added));
        return;
    }
    copyBehind(block_, text, static_cast<uint32_t>(added));
}

void ZqString::append(const ZqString& other) {
    const uint32_t added = other.length();
    if (added == 0) {
        return;
    }
    const uint64_t wanted = uint64_t{block_ ? block_->length + 1u : 1u} + added;
    if (wanted > UINT32_MAX || !reserve(static_cast<uint32_t>(wanted))) {
        throw kZqExceptionNoStorage;
    }
    // Read the source only now: when it is this very string, reserve may have moved its text.
    const char* source = other.text();
    copyBehind(block_, source, static_cast<uint32_t>(strnlen(source, added)));
}

void ZqString::append(char32_t codePoint) {
    ZqString single;
    const uint32_t code = codePoint;
    single.assignUTF32(&code, 1);
    append(single);
}

bool ZqString::reserve(uint32_t bytes) {
    if (block_ == nullptr) {
        adopt(newBlock(firstReserveCapacity(bytes)));
        return true;
    }
    if (reserveKeeps(block_, bytes)) {
        return true;
    }
    const uint64_t current = uint64_t{block_->length} + 1;
    const uint64_t needed = current > bytes ? current : uint64_t{bytes} + 1;
    if (!isShared()) {
        block_ = grownBlock(block_, grownCapacity(needed));
        return true;
    }
    ZqStringBlock* block = newBlock(grownCapacity(needed), block_->length);
    block->length = block_->length;
    block->charCount = block_->charCount;
    block->countResume = block_->countResume;
    memcpy(block->text, block_->text, block_->length);
    adopt(block);
    return true;
}

void ZqString::truncate(uint32_t characters) {
    if (block_ == nullptr || isShared()) {
        makeUnique();
    }
    char* position = block_->text;
    bool ended = false;
    for (uint32_t i = 0; i < characters; ++i) {
        if (*position == '\0') {
            ended = true;
            break;
        }
        if (sequenceLength(static_cast<unsigned char>(*position)) != 0) {
            position = const_cast<char*>(nextChar(position));
        }
    }
    if (!ended) {
        *position = '\0';
    }
    recount(block_);
}

void ZqString::truncateUTF8(uint32_t maxBytes) {
    if (block_ == nullptr || isShared()) {
        makeUnique();
    }
    char* text = block_->text;
    const uint32_t length = block_->length;
    uint32_t offset = 0;
    // Only the lead byte of each sequence is read, and only inside the text.
    while (offset < length) {
        uint32_t count = sequenceLength(static_cast<unsigned char>(text[offset]));
        if (count == 0) {
            count = 1;
        }
        if (uint64_t{offset} + count > maxBytes) {
            text[offset] = '\0';
            break;
        }
        offset += count;
    }
    recount(block_);
}

void ZqString::makeUnique() {
    if (block_ == nullptr) {
        block_ = newBlock(kEmptyBlockCapacity);
        return;
    }
    ZqStringBlock* block = newBlock(block_->capacity, block_->capacity);
    block->length = block_->length;
    block->charCount = block_->charCount;
    block->countResume = block_->countResume;
    memcpy(block->text, block_->text, block_->capacity);
    adopt(block);
}

int32_t ZqString::compare(const ZqString& other, uint32_t limit, uint32_t start,
                          bool caseFolding) const {
    const bool thisEmpty = length() == 0;
    const bool otherEmpty = other.length() == 0;
    if (thisEmpty || otherEmpty) {
        if (thisEmpty && otherEmpty) {
            return 0;
        }
        return thisEmpty ? -1 : 1;
    }
    if (static_cast<int32_t>(limit) < 0) {
        return 0;
    }
    if (limit == 0 && start == 0 && isPlainASCII() && other.isPlainASCII()) {
        return compareWholeASCII(text(), length(), other.text(), other.length(), caseFolding);
    }
    const char* mine = walkChars(text(), start);
    const char* theirs = other.text();
    uint32_t compared = 0;
    if (mine != nullptr) {
        compared = compareASCIIRun(mine, text() + length(), theirs, other.text() + other.length(),
                                   limit, caseFolding);
        if (limit != 0 && compared == limit) {
            return 0;
        }
    }
    for (;;) {
        uint32_t a = takeChar(mine);
        uint32_t b = takeChar(theirs);
        if (caseFolding) {
            a = foldCase(a);
            b = foldCase(b);
        }
        if (a == 0) {
            return b == 0 ? 0 : -1;
        }
        if (b == 0) {
            return 1;
        }
        const auto difference = static_cast<int32_t>(a - b);
        if (difference != 0) {
            return difference < 0 ? -1 : 1;
        }
        ++compared;
        if (limit != 0 && compared == limit) {
            return 0;
        }
    }
}

int32_t ZqString::find(const ZqString& needle, uint32_t start) const {
    if (start == UINT32_MAX) {
        start = 0;
    }
    const uint32_t needleChars = needle.charCount();
    if (length() == 0 || needle.length() == 0 || needleChars == 0) {
        return -1;
    }
    const uint32_t haystackChars = charCount();
    if (uint64_t{start} + needleChars > haystackChars) {
        return -1;
    }
    const char* attempt = walkChars(text(), start);
    for (uint32_t index = start; index + needleChars <= haystackChars; ++index) {
        const char* mine = attempt;
        const char* theirs = needle.text();
        uint32_t matched = 0;
        while (matched < needleChars && ZqUTF8DecodeChar(mine) == ZqUTF8DecodeChar(theirs)) {
            mine = nextChar(mine);
            theirs = nextChar(theirs);
            ++matched;
        }
        if (matched == needleChars) {
            return static_cast<int32_t>(index);
        }
        attempt = nextChar(attempt);
    }
    return -1;
}

bool ZqString::operator==(const ZqString& other) const {
    return length() == other.length() && memcmp(text(), other.text(), length()) == 0;
}

bool ZqString::operator==(const char* other) const {
    const char* theirs = other ? other : kEmptyText;
    return strcmp(text(), theirs) == 0;
}

bool ZqString::operator<(const ZqString& other) const {
    return ZqCompareText(*this, other) < 0;
}

int32_t ZqCompareTextDecoded(const ZqString& a, const ZqString& b) {
    const char* mine = a.text();
    const char* theirs = b.text();
    for (;;) {
        const uint32_t x = takeChar(mine);
        const uint32_t y = takeChar(theirs);
        if (x == 0 || y == 0) {
            if (x != y) {
                return x == 0 ? -1 : 1;
            }
            break;
        }
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // Equal code points from different bytes: the bytes decide.
    const uint32_t common = std::min(a.length(), b.length());
    const int bytes = common == 0 ? 0 : std::memcmp(a.text(), b.text(), common);
    if (bytes != 0) {
        return bytes < 0 ? -1 : 1;
    }
    return a.length() < b.length() ? -1 : a.length() > b.length() ? 1 : 0;
}

uint32_t ZqUTF8DecodeChar(const char* position, uint32_t* length) {
    if (position == nullptr) {
        return 0;
    }
    static constexpr unsigned char kPayloadMask[kMaxSequenceLength + 1] = {0,    0x7F, 0x1F, 0x0F,
                                                                           0x07, 0x03, 0x01};
    const auto* bytes = reinterpret_cast<const unsigned char*>(position);
    const uint32_t count = sequenceLength(bytes[0]);
    if (length != nullptr) {
        *length = count;
    }
    if (count == 0) {
        return 0;
    }
    uint32_t code = static_cast<uint32_t>(bytes[0] & kPayloadMask[count]) << (6 * (count - 1));
    for (uint32_t i = 1; i < count && bytes[i] != 0; ++i) {
        code += uint32_t{bytes[i] & 0x7Fu} << (6 * (count - 1 - i));
    }
    return code;
}

char* ZqUTF8EncodeChar(int32_t codePoint, char* output) {
    if (output == nullptr) {
        return nullptr;
    }
    const auto code = static_cast<uint32_t>(codePoint);
    uint32_t count;
    unsigned char lead;
    if (code < 0x80) {
        *output = static_cast<char>(code);
        return output + 1;
    } else if (code < 0x800) {
        count = 2;
        lead = static_cast<unsigned char>(0xC0 | (code >> 6));
    } else if (code < 0x10000) {
        count = 3;
        lead = static_cast<unsigned char>(0xE0 | (code >> 12));
    } else if (code < 0x200000) {
        count = 4;
        lead = static_cast<unsigned char>(0xF0 | (code >> 18));
    } else if (code <= 0x3FFFFFF) {
        count = 5;
        lead = static_cast<unsigned char>(0xF8 | (code >> 24));
    } else {
        count = 6;
        lead = static_cast<unsigned char>(0xFC | ((code >> 30) & 3));
    }
    output[0] = static_cast<char>(lead);
    for (uint32_t i = 1; i < count; ++i) {
        output[i] = static_cast<char>(0x80 | ((code >> (6 * (count - 1 - i))) & 0x3F));
    }
    return output + count;
}

int ZqSnprintf(char* buffer, size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result = vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    return result;
}
