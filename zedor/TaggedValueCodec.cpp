/*
 * Turns typed calls into a byte stream of keyed values, and walks such a stream back into delegate
 * calls. On the writing side every section, slot and asset call goes through writeValue and from
 * there into writeBytes, which does the bounds check and moves the cursor; beginWrite has to come
 * first, since the capacity is 0 until then. On the reading side parse handles the top level and
 * hands the tone section to parseToneSection, which passes the first slot to the recursive
 * parseSlotLevel. All three share one input cursor, so each continues where the last one stopped.
 * The two sides have no state in common.
 */
#include "TaggedValueCodec.h"

#include <cstdlib>
#include <cstring>

#include "ZqZeDorResult.h"

namespace {

// Keys above the last control key, such as 0x80000007, count as value keys here: parse reports
// them as global values, and a slot level ends at them.
bool isControlKey(uint32_t key) {
    return key >= kKeySectionId && key <= kKeyStateCount;
}

// The number that a section id or arg record carries. A record without a 32-bit payload (the
// empty tag, a string or an array) carries 0.
uint32_t scalarOf(const TaggedValue& value) {
    switch (value.type) {
        case kTagBool:
        case kTagInt:
        case kTagFloat:
        case kTagSymbol:
            return value.word;
        default:
            return 0;
    }
}

}  // namespace

TaggedValueCodec::TaggedValueCodec(uint32_t scratchSize) : scratchSize_(scratchSize) {
    if (scratchSize_ > 0) {
        scratch_ = static_cast<uint8_t*>(std::calloc(scratchSize_, 1));
        // Without the scratch memory the size drops to 0, which readValue takes as its sign to
        // deliver empty texts and arrays of no items while still stepping over their bytes.
        if (scratch_ == nullptr) {
            scratchSize_ = 0;
        }
    }
}

TaggedValueCodec::~TaggedValueCodec() {
    std::free(scratch_);
}

int32_t TaggedValueCodec::beginWrite(uint8_t* buffer, uint64_t capacity) {
    outputStart_ = buffer;
    outputCursor_ = buffer;
    bytesWritten_ = 0;
    // A null buffer gets capacity 0, so the first field written is refused before the cursor is
    // used.
    outputCapacity_ = buffer == nullptr ? 0 : capacity;
    return kZeDorOk;
}

int32_t TaggedValueCodec::writeBytes(const void* bytes, uint64_t count) {
    // bytesWritten_ never exceeds outputCapacity_, so the subtraction cannot wrap. A field is
    // written whole or not at all.
    if (count > outputCapacity_ - bytesWritten_) {
        return kZeDorBufferTooSmall;
    }
    if (count > 0) {
        std::memcpy(outputCursor_, bytes, count);
        outputCursor_ += count;
        bytesWritten_ += count;
    }
    return kZeDorOk;
}

int32_t TaggedValueCodec::writeU32(uint32_t value) {
    // Shifting fixes the byte order whatever the host's: 0x80000003 becomes 03 00 00 80.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 24)};
    return writeBytes(bytes, sizeof bytes);
}

// Writes a 4-byte key, a 2-byte tag and the payload. An empty value takes 6 bytes, a word 10, the
// text "ab" 13 (4 + 2 + a 4-byte length + 3 with the NUL), and an array of three items 22.
int32_t TaggedValueCodec::writeValue(uint32_t key, const TaggedValue* value) {
    if (value == nullptr) {
        return kZeDorMissingArgument;
    }
    // The type is checked before the first byte goes out, so a refused value leaves the stream as
    // it was. It also means that the tag fits the 16 bits written below.
    switch (value->type) {
        case kTagEmpty:
        case kTagBool:
        case kTagInt:
        case kTagFloat:
        case kTagSymbol:
        case kTagString:
        case kTagArray:
            break;
        default:
            // Tags without a defined payload are never written.
            return kZeDorFailed;
    }
    int32_t result = writeU32(key);
    if (result < 0) {
        return result;
    }
    const uint8_t tag[2] = {static_cast<uint8_t>(value->type),
                            static_cast<uint8_t>(value->type >> 8)};
    if ((result = writeBytes(tag, sizeof tag)) < 0) {
        return result;
    }
    switch (value->type) {
        case kTagEmpty:
            return kZeDorOk;
        case kTagString: {
            // A missing text is written as the empty text.
            const char* text = value->text != nullptr ? value->text : "";
            // The stored length counts the NUL, so an empty text has length 1.
            const uint64_t length = std::strlen(text) + uint64_t{1};
            if (length > UINT32_MAX) {
                return kZeDorBufferTooSmall;
            }
            if ((result = writeU32(static_cast<uint32_t>(length))) < 0) {
                return result;
            }
            return writeBytes(text, length);
        }
        case kTagArray: {
            const uint32_t count = value->array != nullptr ? value->array[0] : 0;
            if ((result = writeU32(count)) < 0) {
                return result;
            }
            // The room for all items is checked at once, which is why the loop can ignore the
            // results of writeU32. The product needs 64 bits: a count of 0x40000000 would give 0
            // in 32.
            if (uint64_t{4} * count > outputCapacity_ - bytesWritten_) {
                return kZeDorBufferTooSmall;
            }
            for (uint32_t i = 0; i < count; ++i) {
                writeU32(value->array[1 + i]);
            }
            return kZeDorOk;
        }
        default:
            return writeU32(value->word);
    }
}

// The id has to precede the arg, because the reader stores the id and reports the section start
// when the arg record arrives.
int32_t TaggedValueCodec::beginSection(uint32_t id, uint32_t arg) {
    const TaggedValue idValue = TaggedValue::makeWord(kTagInt, id);
    const int32_t result = writeValue(kKeySectionId, &idValue);
    if (result < 0) {
        return result;
    }
    const TaggedValue argValue = TaggedValue::makeWord(kTagInt, arg);
    return writeValue(kKeySectionArg, &argValue);
}

int32_t TaggedValueCodec::endSection() {
    const TaggedValue empty;
    return writeValue(kKeySectionEnd, &empty);
}

int32_t TaggedValueCodec::beginPresetSection(uint32_t arg) {
    return beginSection(kSectionPreset, arg);
}

int32_t TaggedValueCodec::endPresetSection() {
    return endSection();
}

int32_t TaggedValueCodec::beginToneSection(uint32_t arg) {
    return beginSection(kSectionTone, arg);
}

int32_t TaggedValueCodec::endToneSection() {
    return endSection();
}

int32_t TaggedValueCodec::beginSlot(uint32_t slotSymbol) {
    // The symbol tag matters: the reader gives up the tone section at a slot start with any other
    // type.
    const TaggedValue symbol = TaggedValue::makeWord(kTagSymbol, slotSymbol);
    return writeValue(kKeySlotStart, &symbol);
}

int32_t TaggedValueCodec::endSlot() {
    const TaggedValue empty;
    return writeValue(kKeySlotEnd, &empty);
}

// Writes the asset symbol, the count and then the states with nothing between them; the reader
// takes exactly that many records after the count as states. An error part way leaves the earlier
// records in the buffer.
int32_t TaggedValueCodec::writeAsset(uint32_t assetSymbol, uint32_t count,
                                     const StateValueEntry* entries) {
    if (count > 0 && entries == nullptr) {
        return kZeDorMissingArgument;
    }
    const TaggedValue symbol = TaggedValue::makeWord(kTagSymbol, assetSymbol);
    int32_t result = writeValue(kKeyAsset, &symbol);
    if (result < 0) {
        return result;
    }
    // The count must carry the int tag, since parseSlotLevel fails on any other.
    const TaggedValue countValue = TaggedValue::makeWord(kTagInt, count);
    if ((result = writeValue(kKeyStateCount, &countValue)) < 0) {
        return result;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if ((result = writeValue(entries[i].key, &entries[i].value)) < 0) {
            return result;
        }
    }
    return kZeDorOk;
}

int32_t TaggedValueCodec::getLength(uint32_t* out) const {
    if (out != nullptr) {
        *out = static_cast<uint32_t>(bytesWritten_);
    }
    return kZeDorOk;
}

// On fewer than 4 remaining bytes neither the cursor nor value changes.
bool TaggedValueCodec::readU32(uint32_t& value) {
    if (inputRemaining_ < 4) {
        return false;
    }
    const uint8_t* p = inputCursor_;
    value = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    inputCursor_ += 4;
    inputRemaining_ -= 4;
    return true;
}

// Reads the tag and payload that follow a key already consumed. Strings and arrays are placed at
// the start of the same scratch area, so the next one overwrites them and a delegate must copy
// what it wants to keep.
int32_t TaggedValueCodec::readValue(TaggedValue& value) {
    value = TaggedValue();
    if (inputRemaining_ < 2) {
        return kZeDorStreamTruncated;
    }
    const uint32_t tag = uint32_t{inputCursor_[0]} | uint32_t{inputCursor_[1]} << 8;
    inputCursor_ += 2;
    inputRemaining_ -= 2;
    switch (tag) {
        case kTagEmpty:
            return kZeDorOk;
        case kTagBool:
        case kTagInt:
        case kTagFloat:
        case kTagSymbol:
            value.type = tag;
            return readU32(value.word) ? kZeDorOk : kZeDorStreamTruncated;
        case kTagString: {
            uint32_t length = 0;
            if (!readU32(length)) {
                return kZeDorStreamTruncated;
            }
            // All sizes in 64 bits, so a length near 2^32 cannot wrap past the checks.
            if (uint64_t{length} > inputRemaining_) {
                return kZeDorStreamTruncated;
            }
            value.type = kTagString;
            if (scratchSize_ == 0) {
                value.text = "";
            } else {
                // One byte is reserved for a NUL, which also ends a text that arrives without its
                // own. With a scratch of 8 and a length of 10, 7 bytes are kept and the NUL goes
                // to index 7.
                const uint64_t kept = length < scratchSize_ - 1 ? length : scratchSize_ - 1;
                std::memcpy(scratch_, inputCursor_, kept);
                scratch_[kept] = 0;
                value.text = reinterpret_cast<const char*>(scratch_);
            }
            // The full length is skipped even when the text was cut, so that the cursor lands on
            // the next key.
            inputCursor_ += length;
            inputRemaining_ -= length;
            return kZeDorOk;
        }
        case kTagArray: {
            uint32_t count = 0;
            if (!readU32(count)) {
                return kZeDorStreamTruncated;
            }
            const uint64_t bytes = uint64_t{4} * count;
            if (bytes > inputRemaining_) {
                return kZeDorStreamTruncated;
            }
            const uint32_t room = scratchSize_ / 4;
            // Items beyond the scratch are dropped but still consumed. With 16 bytes of scratch
            // and a count of 6, the loop reads 4 items and the cursor then skips the other 8
            // bytes. Without scratch, kept is 0 and the null items pointer is not followed.
            const uint32_t kept = count < room ? count : room;
            uint32_t* items = reinterpret_cast<uint32_t*>(scratch_);
            for (uint32_t i = 0; i < kept; ++i) {
                readU32(items[i]);
            }
            inputCursor_ += bytes - uint64_t{4} * kept;
            inputRemaining_ -= bytes - uint64_t{4} * kept;
            value.type = kTagArray;
            value.deliveredCount = kept;
            value.array = items;
            return kZeDorOk;
        }
        default:
            // Tags without a defined payload: only the tag is consumed, and the value is empty.
            return kZeDorOk;
    }
}

// A record cut short ends the parse with success, after everything before it has been reported; a
// caller cannot tell a truncated stream from a complete one by the result.
int32_t TaggedValueCodec::parse(EditorLibrarianPresetParserDelegate* delegate,
                                const uint8_t* data, uint64_t length) {
    if (data == nullptr || length == 0 || delegate == nullptr) {
        return kZeDorFailed;
    }
    delegate_ = delegate;
    inputStart_ = data;
    inputCursor_ = data;
    inputRemaining_ = length;
    // Cleared so that a section of an earlier parse cannot colour this one.
    sectionId_ = 0;
    sectionArg_ = 0;
    if (scratch_ != nullptr) {
        std::memset(scratch_, 0, scratchSize_);
    }
    while (inputRemaining_ > 0) {
        uint32_t key = 0;
        if (!readU32(key)) {
            return kZeDorOk;
        }
        TaggedValue value;
        if (readValue(value) < 0) {
            return kZeDorOk;
        }
        int32_t result = kZeDorOk;
        if (!isControlKey(key)) {
            result = delegate_->HandleGlobalValue(key, &value);
            if (result < 0) {
                return result;
            }
            continue;
        }
        switch (key) {
            case kKeySectionEnd:
                // The stored id and arg are reported, as the end record's own value is not used.
                // Only the id is cleared afterwards; the arg stays until the next arg record.
                result = delegate_->HandleSectionEnd(sectionId_, sectionArg_);
                if (result < 0) {
                    return result;
                }
                sectionId_ = 0;
                break;
            case kKeySectionArg:
                sectionArg_ = scalarOf(value);
                // The delegate hears of the section before any of its slots, and a refusal here
                // ends the parse with the delegate's result, unlike a refusal inside the tone
                // section.
                result = delegate_->HandleSectionStart(sectionId_, sectionArg_);
                if (result < 0) {
                    return result;
                }
                // Every failure inside the tone section ends the whole parse, quietly.
                if (sectionId_ == kSectionTone && parseToneSection() < 0) {
                    return kZeDorOk;
                }
                break;
            case kKeySectionId:
                sectionId_ = scalarOf(value);
                break;
            default:
                // Slot, asset and state records outside the tone section are dropped.
                break;
        }
    }
    return kZeDorOk;
}

// Finds the first slot start and lets parseSlotLevel consume the rest. When that level ends
// without an error, parse resumes at the top level from the current cursor.
int32_t TaggedValueCodec::parseToneSection() {
    if (inputRemaining_ == 0) {
        return kZeDorFailed;
    }
    // Records before the first slot start are dropped unseen.
    while (inputRemaining_ > 0) {
        uint32_t key = 0;
        if (!readU32(key)) {
            return kZeDorStreamTruncated;
        }
        TaggedValue value;
        const int32_t result = readValue(value);
        if (result < 0) {
            return result;
        }
        if (key == kKeySlotStart) {
            if (value.type != kTagSymbol) {
                return kZeDorFailed;
            }
            // The first slot is depth 1, so a start met at depth 32 is refused.
            return parseSlotLevel(value.word, 1);
        }
    }
    return kZeDorOk;
}

// A slot level ends at the end of the input, at a value or undefined key, at an asset record
// without a symbol, or at an error; a slot end record is reported but does not close it.
int32_t TaggedValueCodec::parseSlotLevel(uint32_t slotSymbol, uint32_t depth) {
    int32_t result = delegate_->HandleSlotStart(slotSymbol);
    if (result < 0) {
        return result;
    }
    while (inputRemaining_ > 0) {
        uint32_t key = 0;
        if (!readU32(key)) {
            return kZeDorStreamTruncated;
        }
        TaggedValue value;
        if ((result = readValue(value)) < 0) {
            return result;
        }
        // The record that ends the level is already consumed and is not reported; the enclosing
        // level, or parse, goes on with the one after it.
        if (!isControlKey(key)) {
            return kZeDorOk;
        }
        switch (key) {
            case kKeySlotStart:
                if (value.type != kTagSymbol) {
                    return kZeDorFailed;
                }
                // Device data chooses the nesting; the bound keeps the recursion small.
                if (depth >= kMaxSlotDepth) {
                    return kZeDorFailed;
                }
                // A slot start after a slot end also opens a deeper level, since the end record
                // does not close the current one. A negative result unwinds all open levels.
                if ((result = parseSlotLevel(value.word, depth + 1)) < 0) {
                    return result;
                }
                break;
            case kKeySlotEnd:
                if ((result = delegate_->HandleSlotEnd(slotSymbol)) < 0) {
                    return result;
                }
                break;
            case kKeyAsset:
                if (value.type != kTagSymbol) {
                    return kZeDorOk;
                }
                if ((result = delegate_->HandleAsset(value.word)) < 0) {
                    return result;
                }
                break;
            case kKeyStateCount: {
                if (value.type != kTagInt) {
                    return kZeDorFailed;
                }
                // The count is taken as signed: a word of 0xFFFFFFFF becomes -1 and the loop does
                // not run. In that case, as for 0, result still holds the non-negative answer of
                // readValue and the level continues.
                const int32_t count = static_cast<int32_t>(value.word);
                // Only the last state's answer counts: one refused value does not end the block.
                for (int32_t i = 0; i < count; ++i) {
                    // State keys are not compared with the control keys, so within the count any
                    // key is passed on as a state.
                    uint32_t stateKey = 0;
                    if (!readU32(stateKey)) {
                        return kZeDorStreamTruncated;
                    }
                    TaggedValue state;
                    // Kept apart from result, which must carry the delegate's last answer out of
                    // the loop.
                    const int32_t read = readValue(state);
                    if (read < 0) {
                        return read;
                    }
                    result = delegate_->HandleStateValue(stateKey, &state);
                }
                if (result < 0) {
                    return result;
                }
                break;
            }
            default:
                // Section records inside the tone section are not reported.
                break;
        }
    }
    return kZeDorOk;
}
