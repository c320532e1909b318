#pragma once

// The engine's concrete preset: a ZqZeDorPresetV5 that also knows the vezurozer's device state
// stream. It writes itself into a stream through the utilities' builder, rebuilds itself from a
// stream the device sent (it is its own reader delegate), compares presets by their streams,
// imports preset files with the family's model checks and offers the model-checked parameter
// write of the edit buffer. The utilities and the model definitions are the process-wide ones
// (ZqZeDorRegistrations.h). No lock: the engine serialises every call under its own.

#include <cstdint>

#include "EditorLibrarianPresetParserDelegate.h"
#include "ZqStack.h"
#include "ZqString.h"
#include "ZqVariant.h"
#include "ZqZeDorPresetV5.h"
#include "ZqZeDorResult.h"

class SymbolTable;
class TaggedValueCodec;
struct StateValueEntry;

class EditorLibrarianPreset : public ZqZeDorPresetV5, public EditorLibrarianPresetParserDelegate {
public:
    // Results of the device-state conversions.
    static constexpr int32_t kUnknownModel = kZeDorUnknownModel;
    static constexpr int32_t kNoContext = kZeDorNoDeviceContext;
    static constexpr int32_t kBadSlot = kZeDorBadSlotSymbol;
    static constexpr int32_t kBadAsset = kZeDorBadAssetSymbol;
    static constexpr int32_t kBadState = kZeDorBadStateSymbol;
    static constexpr int32_t kNoData = kZeDorNoDeviceData;
    static constexpr int32_t kOutOfPlace = kZeDorOutOfPlace;
    static constexpr int32_t kBadSlotIndex = kZeDorBadSlotIndex;
    static constexpr int32_t kBadValue = kZeDorBadStateValue;

    // The preset name's longest form in bytes.
    static constexpr uint32_t kNameBytes = 63;

    // A preset of no device yet takes kNoDevice and kNoDeviceVersion. The device version is also
    // the version whose limits the model checks use until a load names another.
    EditorLibrarianPreset(uint32_t deviceId, uint32_t deviceVersion);
    EditorLibrarianPreset(const EditorLibrarianPreset& other) = default;
    // Takes over everything of the other preset: groups, device, modified flag, validated device
    // and parser state (an edit buffer adopting a preset it was handed).
    EditorLibrarianPreset& operator=(const EditorLibrarianPreset& other) = default;
    ~EditorLibrarianPreset() override;

    ZqZeDorPresetV5* clone() const override;
    int32_t reservedOperation() override;
    bool validateDeviceId(uint32_t deviceId) override;
    int32_t validateDeviceVersion(uint32_t deviceVersion) override;

    // Replaces out's content (unless it works over foreign memory) by the preset's device state
    // stream: 0, -8500 without a context or symbol table, -8309 for another device, or the
    // builder's code. info is not used.
    int32_t toDeviceData(const DeviceDataContext* context, ZqBuffer* out, void* info) override;
    // Rebuilds the preset from a device state stream: 0, -8504, -8500, -8309, or the code with
    // which the parse failed (the preset then unchanged). info is not used.
    int32_t fromDeviceData(const DeviceDataContext* context, const uint8_t* data, uint64_t length,
                           void* info, uint32_t clearModified) override;
    int32_t deviceWillChange(uint32_t oldId, uint32_t oldVersion, uint32_t newId,
                             uint32_t newVersion) override;

    // Loads preset file text, keeps a device already bound, cuts the name to 63 bytes and, unless
    // bit 0 of metaOnly is set, normalises every group of the family (-8312 for a group whose
    // required model is unknown).
    int32_t importFromText(const char* text, uint64_t length, uint32_t clearModified,
                           uint32_t metaOnly);
    // The group and its model (the "@asset" text) for which the last importFromText answered
    // -8312; false when it answered otherwise.
    bool unknownModelOfLastImport(ZqString& groupName, ZqString& modelName) const;
    // True when both presets give the same stream under the context.
    bool isSameDeviceData(const DeviceDataContext* context, ZqZeDorPresetV5& other);
    // The model-checked parameter write: false (nothing written) for a group without a model or
    // a value the model refuses.
    bool setParamChecked(const ZqString& groupName, const ZqString& paramName,
                         const ZqVariant& value, uint32_t create);
    bool hasGroupParams(const char* groupName) const;

    // Pieces of the stream builder.
    bool getFlowParamValue(const ZqString& groupName, const ZqString& paramName,
                           ZqVariant& value) const;
    static int32_t makeStateValue(const SymbolTable* symbols, const char* paramName,
                                  const ZqVariant& value, StateValueEntry& entry);
    int32_t writeGroupBlock(const SymbolTable* symbols, TaggedValueCodec& codec,
                            const char* groupName) const;

    uint32_t getValidatedDeviceId() const { return validatedDeviceId_; }
    uint32_t getValidatedDeviceVersion() const { return validatedDeviceVersion_; }

    // The reader's events; meant for the parse that fromDeviceData runs.
    int32_t HandleAsset(uint32_t assetSymbol) override;
    int32_t HandleStateValue(uint32_t stateKey, const TaggedValue* value) override;
    int32_t HandleGlobalValue(uint32_t key, const TaggedValue* value) override;
    int32_t HandleSlotStart(uint32_t slotSymbol) override;
    int32_t HandleSlotEnd(uint32_t slotSymbol) override;
    int32_t HandleSectionStart(uint32_t sectionId, uint32_t sectionArg) override;
    int32_t HandleSectionEnd(uint32_t sectionId, uint32_t sectionArg) override;

    static ZqVariant taggedValueToVariant(const TaggedValue* value);
    bool hasKnownModel(const ZqString& groupName) const;
    void normalizeGroupParams(const ZqString& groupName);
    void applyModelDefaults(const ZqString& groupName, const ZqString& modelName);

private:
    // The model a group's values are checked against: "@global_params" for the global group,
    // else the group's "@asset" text (empty for a value that is no text); false when the group
    // has no "@asset".
    bool modelNameOf(const ZqString& groupName, ZqString& modelName) const;
    bool topSlot(int32_t& index);
    void resetParseState();

    const SymbolTable* symbols_ = nullptr;
    EditorLibrarianPreset* target_ = nullptr;
    uint32_t sectionArg_ = 0;
    ZqStack<int> slotStack_;
    bool skipSlot_ = false;
    uint64_t toneId_ = 0;
    uint32_t validatedDeviceId_ = kNoDevice;
    uint32_t validatedDeviceVersion_;
    ZqString unknownModelGroup_;
    ZqString unknownModelName_;
};
