#pragma once

// A reader delegate that prints one indented line per event of a device state stream, naming
// symbols through the device's symbol table, into a buffer or to standard output. It lives on
// its caller's stack and owns nothing.

#include <cstdint>

#include "EditorLibrarianPresetParserDelegate.h"

class SymbolTable;
class ZqBuffer;
class ZqZeDorPresetV5;
struct DeviceDataContext;

class ZqSPeParseDebug : public EditorLibrarianPresetParserDelegate {
public:
    // A formatted line longer than this is cut here.
    static constexpr uint32_t kLineCapacity = 2016;
    // The value text of a state line holds at most 255 characters.
    static constexpr uint32_t kValueCapacity = 256;

    // Null out prints to standard output.
    ZqSPeParseDebug(const SymbolTable* symbols, ZqBuffer* out) : symbols_(symbols), out_(out) {}
    ~ZqSPeParseDebug() override = default;

    int32_t HandleAsset(uint32_t assetSymbol) override;
    int32_t HandleStateValue(uint32_t stateKey, const TaggedValue* value) override;
    int32_t HandleGlobalValue(uint32_t key, const TaggedValue* value) override;
    int32_t HandleSlotStart(uint32_t slotSymbol) override;
    int32_t HandleSlotEnd(uint32_t slotSymbol) override;
    int32_t HandleSectionStart(uint32_t sectionId, uint32_t sectionArg) override;
    int32_t HandleSectionEnd(uint32_t sectionId, uint32_t sectionArg) override;

    // Writes one line with the current indentation.
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The value text of a state line.
    static void formatValue(const TaggedValue* value, char (&text)[kValueCapacity]);

private:
    const char* nameOf(uint32_t symbol, const char* handler) const;

    uint32_t depth_ = 0;
    const SymbolTable* symbols_;
    ZqBuffer* out_;
};

// Turns the preset into its device state stream and prints the stream's events into out, which
// it replaces (unless out works over foreign memory): 0, a negative result of toDeviceData
// (out untouched) or of the parse.
int32_t dumpPresetDeviceState(ZqZeDorPresetV5& preset, const DeviceDataContext* context,
                              ZqBuffer* out, void* info);
