#pragma once

// The callbacks of the device state stream reader. Every handler returns a signed result:
// negative asks the reader to stop, zero or positive lets it go on. A string or array handed in
// lives in the reader's scratch area until it reads the next value; a handler copies what it keeps.

#include <cstdint>

#include "TaggedValue.h"

class EditorLibrarianPresetParserDelegate {
public:
    virtual ~EditorLibrarianPresetParserDelegate() = default;

    virtual int32_t HandleAsset(uint32_t assetSymbol) = 0;
    virtual int32_t HandleStateValue(uint32_t stateKey, const TaggedValue* value) = 0;
    virtual int32_t HandleGlobalValue(uint32_t key, const TaggedValue* value) = 0;
    virtual int32_t HandleSlotStart(uint32_t slotSymbol) = 0;
    virtual int32_t HandleSlotEnd(uint32_t slotSymbol) = 0;
    virtual int32_t HandleSectionStart(uint32_t sectionId, uint32_t sectionArg) = 0;
    virtual int32_t HandleSectionEnd(uint32_t sectionId, uint32_t sectionArg) = 0;
};
