#pragma once

// Writer and reader of the device state stream: little-endian tagged records without header,
// alignment or padding (docs/DeviceStateStream.md). The writer fills a buffer that the caller
// owns; the reader reports each record to a delegate and delivers strings and arrays in one
// scratch area allocated at construction. One codec serves one thread; it never allocates
// while writing or parsing.

#include <cstdint>

#include "EditorLibrarianPresetParserDelegate.h"
#include "TaggedValue.h"

class TaggedValueCodec {
public:
    // Slot levels that the reader opens inside the tone section; the program's own streams
    // nest two.
    static constexpr uint32_t kMaxSlotDepth = 32;

    explicit TaggedValueCodec(uint32_t scratchSize);
    ~TaggedValueCodec();
    TaggedValueCodec(const TaggedValueCodec&) = delete;
    TaggedValueCodec& operator=(const TaggedValueCodec&) = delete;

    // Writing: each returns 0, or -2 when the next field does not fit (the fields before it stay
    // written and counted; the caller abandons the stream).
    int32_t beginWrite(uint8_t* buffer, uint64_t capacity);
    int32_t writeValue(uint32_t key, const TaggedValue* value);
    int32_t beginSection(uint32_t id, uint32_t arg);
    int32_t endSection();
    int32_t beginPresetSection(uint32_t arg);
    int32_t endPresetSection();
    int32_t beginToneSection(uint32_t arg);
    int32_t endToneSection();
    int32_t beginSlot(uint32_t slotSymbol);
    int32_t endSlot();
    int32_t writeAsset(uint32_t assetSymbol, uint32_t count, const StateValueEntry* entries);
    int32_t getLength(uint32_t* out) const;

    // Reads the stream and reports it to the delegate: 0, -1 for bad arguments, or a negative
    // result of a top-level handler.
    int32_t parse(EditorLibrarianPresetParserDelegate* delegate, const uint8_t* data,
                  uint64_t length);

private:
    int32_t writeBytes(const void* bytes, uint64_t count);
    int32_t writeU32(uint32_t value);

    bool readU32(uint32_t& value);
    int32_t readValue(TaggedValue& value);
    int32_t parseToneSection();
    int32_t parseSlotLevel(uint32_t slotSymbol, uint32_t depth);

    const uint8_t* inputStart_ = nullptr;
    const uint8_t* inputCursor_ = nullptr;
    uint64_t inputRemaining_ = 0;
    uint8_t* scratch_ = nullptr;
    uint32_t scratchSize_ = 0;
    uint32_t sectionId_ = 0;
    uint32_t sectionArg_ = 0;
    EditorLibrarianPresetParserDelegate* delegate_ = nullptr;
    uint8_t* outputStart_ = nullptr;
    uint8_t* outputCursor_ = nullptr;
    uint64_t bytesWritten_ = 0;
    uint64_t outputCapacity_ = 0;
};
