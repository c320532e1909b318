/*
 * Separates the engine from the device family through pure virtual methods, so that calling code
 * needs no family-specific type. Some queries receive a device id and version and can be asked
 * about any device; others receive neither and can depend only on what the object holds, such as
 * the values given to setDeviceId and setDeviceVersion. Further methods translate between names,
 * numbers and groups, and the non-const ones may change the object or exchange data with the
 * device. Results beyond the return value go into objects that the caller passes by pointer.
 */
#pragma once

// Every question of the editor/librarian engine whose answer depends on the device family, its
// model or its firmware: one abstract interface, answered for the vezurozer family by
// QorEditorLibUtils. The engine owns one instance for its life and calls it from all its
// threads; implementations keep their answers constant apart from the current device.

#include <cstdint>

#include "ZqArray.h"
#include "ZqString.h"

// Forward declarations suffice because these types appear only behind pointers and references.
// ZqString and ZqArray are returned by value, so a caller needs their full definitions, which the
// includes supply.
class EditorLibrarianPreset;
class IZqHashProvider;
class IZqLibrarianService;
class SymbolTable;
class ZqBuffer;
class ZqVariant;

// The audio format of an impulse response stored on the device (56 bytes).
struct ImpulseResponseFormat {
    // The fields follow each other without padding: two words, the name at offset 8, then four
    // words from offset 40, which makes 8 + 32 + 16 = 56 bytes. Their order is part of the record.
    uint32_t firstWord = 0;
    uint32_t secondWord = 1;
    // Zero-filled by default. A text of 31 characters still leaves room for a NUL; one of 32 would
    // fill the array without a terminator.
    char name[32] = {};
    // The defaults describe one channel of 2048 samples at 4 bytes each, or 8192 bytes of sample
    // data, about 43 ms at 48000 samples per second.
    uint32_t channels = 1;
    uint32_t sampleCount = 2048;
    uint32_t bytesPerSample = 4;
    uint32_t sampleRate = 48000;
};

// Stops the build when a field is added, removed or resized. Swapping two fields of equal size
// would still pass, so the order needs care by hand.
static_assert(sizeof(ImpulseResponseFormat) == 56, "the device's impulse-response format record");

class DeviceSpecificEditorLibUtils {
public:
    // Virtual so that an implementation can be deleted through a pointer to this interface.
    virtual ~DeviceSpecificEditorLibUtils() = default;

    virtual bool isDeviceURLForDevice(const ZqVariant& urlInfo, const ZqString& deviceKey) const = 0;
    virtual bool isSupportedDevice(uint32_t deviceId) const = 0;
    virtual bool usesObjectTransfer() const = 0;
    // Id and version are arguments here, so the answer can be obtained before the device becomes
    // the current one and without touching the stored id and version.
    virtual bool supportsCapabilityA(uint32_t deviceId, uint32_t version) const = 0;
    virtual bool supportsCapabilityB(uint32_t deviceId, uint32_t version) const = 0;
    virtual bool supportsSystemSettings(uint32_t deviceId, uint32_t version) const = 0;
    virtual bool supportsDeviceParams(uint32_t deviceId, uint32_t version) const = 0;
    // Five separate answers, one for each kind of event, so a firmware version can report some
    // changes and leave out others.
    virtual bool sendsPresetChangeEvents(uint32_t deviceId, uint32_t version) const = 0;
    virtual bool sendsAssetChangeEvents(uint32_t deviceId, uint32_t version) const = 0;
    virtual bool sendsParamChangeEvents(uint32_t deviceId, uint32_t version) const = 0;
    virtual bool sendsGlobalChangeEvents(uint32_t deviceId, uint32_t version) const = 0;
    virtual bool sendsSettingChangeEvents(uint32_t deviceId, uint32_t version) const = 0;
    virtual bool allowsDeviceControl() const = 0;
    // Has two outputs: the int32_t result and the flag behind the pointer. They are separate
    // values, so neither can stand in for the other.
    virtual int32_t supportsDeviceFlagQuery(bool* flag) const = 0;
    virtual uint32_t objectNameReadMode() const = 0;
    virtual uint32_t objectWriteMode() const = 0;
    virtual bool chunkedImpulseResponseRead() const = 0;
    virtual uint32_t assetThrottleIntervalMs() const = 0;
    virtual uint32_t deviceTickIntervalMs() const = 0;
    virtual uint32_t reservedQueryA() const = 0;
    virtual uint32_t librarianReplyTimeoutMs() const = 0;
    virtual uint32_t librarianWriteSettleMs() const = 0;
    virtual uint32_t getPresetCount() const = 0;
    virtual ZqString getDefaultPresetFileName(uint32_t deviceId) const = 0;
    virtual bool deviceReportsPresetCount(IZqLibrarianService* service,
                                          ZqVariant* taskPayload) const = 0;
    // Signed, while the preset read and write methods take a uint32_t index. A negative result has
    // to be sorted out before it is passed on: -1 would turn into 4294967295.
    virtual int32_t getReservedPresetIndex() const = 0;
    // The const covers only this object. The buffer and the format are reached through non-const
    // pointers, so the call may fill both.
    virtual uint32_t getImpulseResponseSlotCount(uint32_t index, ZqBuffer* buffer,
                                                 ImpulseResponseFormat* format,
                                                 uint32_t flag) const = 0;
    virtual int32_t getImpulseResponseSourceSlot(uint32_t index, ZqVariant* out) const = 0;
    virtual ZqString getSymbolTableFileName(uint32_t deviceId, uint32_t version) const = 0;
    virtual ZqString getSymbolTableCacheKey(uint32_t deviceId) const = 0;
    virtual uint32_t getDefaultDeviceId() const = 0;
    // Id and version are set by two separate calls, and no call changes both at once. Code that
    // needs a matching pair has to read them after both setters have run.
    virtual void setDeviceId(uint32_t deviceId) = 0;
    virtual uint32_t getDeviceId() const = 0;
    virtual void setDeviceVersion(uint32_t version) = 0;
    virtual uint32_t getDeviceVersion() const = 0;
    virtual ZqString getDeviceConnectionFilePath() const = 0;
    virtual int32_t readEditBuffer(EditorLibrarianPreset* target) = 0;
    virtual int32_t writeEditBuffer(EditorLibrarianPreset* preset) = 0;
    // These four calls take no argument and hand out no token, so whatever ties an end to its
    // begin has to be kept by the implementing object.
    virtual int32_t beginSetlistRead() = 0;
    virtual int32_t endSetlistRead() = 0;
    virtual int32_t beginSetlistWrite() = 0;
    virtual int32_t endSetlistWrite() = 0;
    virtual int32_t readPresetFromDevice(uint32_t index, EditorLibrarianPreset* preset) = 0;
    virtual int32_t writePresetToDevice(uint32_t index, EditorLibrarianPreset* preset) = 0;
    virtual bool globalChangeFlagA(uint32_t number) const = 0;
    virtual bool globalChangeFlagB(uint32_t number) const = 0;
    // Group and name together select the number, but the way back takes the number alone and
    // returns a single string. A caller that needs the group later has to keep it.
    virtual int32_t getPresetParamId(const ZqString& group, const ZqString& name) const = 0;
    virtual ZqString getPresetParamName(int32_t number) const = 0;
    virtual ZqString getGlobalGroupName(uint32_t number) const = 0;
    // Not const, unlike most of the yes-or-no methods: an implementation may act on the event
    // while answering. Asking twice about one event may therefore act twice; handlesSettingChange
    // and interceptsParamSet are declared the same way.
    virtual bool handlesGlobalChange(const ZqVariant& event) = 0;
    // Separate from deviceTickIntervalMs, which every concrete implementation must define even
    // when the answer here is false. The interval alone does not tell whether ticks are wanted.
    virtual bool sendsDeviceTick() const = 0;
    virtual ZqString reservedTextA() const = 0;
    virtual uint32_t reservedQueryB() const = 0;
    // Files one value of a device stream's preset section into the preset.
    virtual int32_t applyPresetStateValue(EditorLibrarianPreset* preset, int32_t number,
                                          const ZqVariant& value) = 0;
    virtual bool skipsQueuedEvent() const = 0;
    virtual bool handlesSettingChange(const ZqVariant& event) = 0;
    virtual int32_t getSystemParamId(const ZqString& name) const = 0;
    virtual ZqString getSystemParamName(int32_t number) const = 0;
    virtual uint32_t getPresetIndexValueId() const = 0;
    virtual int32_t reservedIdA() const = 0;
    virtual ZqString reservedTextB() const = 0;
    virtual int32_t getDirtyStateSettingId() const = 0;
    virtual bool clearsDirtyState(const ZqString& name) const = 0;
    virtual uint32_t settingPollDelayMs() const = 0;
    virtual ZqString getPolledSettingName() const = 0;
    virtual bool shouldForwardNotification(const ZqString& name) const = 0;
    virtual ZqArray<ZqString> getGroupNames() const = 0;
    virtual bool skipsModelParamCollection(const char* model) const = 0;
    virtual bool readsBackModelParams(const char* model) const = 0;
    virtual bool requiresModel(const char* group) const = 0;
    // Sends a changed preset name to the device; the handle is only tested for null.
    virtual int32_t uploadPresetProperty(const char* name, const ZqVariant& value,
                                         uint64_t device, const void* handle) = 0;
    // Builds the device state stream of a preset over the firmware's symbol table.
    virtual int32_t buildDeviceState(EditorLibrarianPreset* preset, ZqBuffer* out,
                                     const SymbolTable* symbols) = 0;
    virtual int32_t rereadEditBuffer(EditorLibrarianPreset* target) = 0;
    virtual bool presetNeedsConversion(uint32_t deviceId, uint32_t version) const = 0;
    // Takes no target id or version, unlike presetNeedsConversion, so the target can come only
    // from the object's own state or from the preset. The preset is passed by non-const pointer
    // and may be changed in place.
    virtual int32_t convertPreset(EditorLibrarianPreset* preset) = 0;
    virtual bool isStateParam(const ZqString& group, const ZqString& param) const = 0;
    virtual ZqString getFlowSlotName() const = 0;
    virtual ZqString getStateParamName(const ZqString& group, const ZqString& param) const = 0;
    virtual bool isVolumeParam(const ZqString& group, const ZqString& param) const = 0;
    virtual ZqString getVolumeGroup(const ZqString& param) const = 0;
    virtual bool handlesEditBufferSetting(const ZqString& name) const = 0;
    virtual bool isFlowSlot(const ZqString& name) const = 0;
    // A state parameter has one flat name in place of a group and a parameter. Going back takes
    // two calls, this one for the group and getParamForStateParam for the parameter; both have to
    // agree with getStateParamName, or a name would not lead back to its pair.
    virtual ZqString getStateParamGroup(const ZqString& name) const = 0;
    virtual bool isEditBufferSetting(const ZqString& name) const = 0;
    virtual bool isNamedDeviceSetting(const ZqString& name) const = 0;
    virtual bool readsBackParam(const ZqString& group, const ZqString& param) const = 0;
    virtual bool isTrackedGlobal(uint32_t number) const = 0;
    virtual uint32_t reservedQueryC() const = 0;
    virtual int32_t reservedIdB() const = 0;
    virtual ZqString getGlobalValueKey(uint32_t number, const ZqVariant& value) const = 0;
    virtual ZqString getGroupForSlotName(const ZqString& slot) const = 0;
    virtual ZqString toEditorAssetName(const ZqString& name) const = 0;
    virtual ZqString getParamForStateParam(const ZqString& name) const = 0;
    virtual ZqString getSlotNameForGroup(const ZqString& group) const = 0;
    virtual ZqString getDeviceGroupForSetting(const ZqString& name) const = 0;
    virtual ZqString getDeviceParamForSetting(const ZqString& name) const = 0;
    virtual ZqString toDeviceParamName(const ZqString& name) const = 0;
    virtual ZqString toDeviceValueName(const ZqString& name) const = 0;
    virtual int32_t reservedCommandA() = 0;
    virtual int32_t getObjectInfo(uint32_t index, ZqVariant* info) = 0;
    // Both strings are input and output: the call may replace the caller's group and parameter.
    // Nothing is returned to tell whether it did, so a caller that still needs the old names
    // copies them first.
    virtual void adjustOutgoingParam(ZqString* group, ZqString* param) const = 0;
    virtual bool interceptsParamSet(const ZqString& name, const ZqVariant& value) = 0;
    // The parameter comes first here and in isHiddenParam, while isStateParam and isVolumeParam
    // take the group first. Both arguments are ZqString, so swapped ones compile without a
    // warning.
    virtual bool isGroupedParam(const ZqString& name, const ZqString& group) const = 0;
    virtual bool isHiddenParam(const ZqString& param, const ZqString& block) const = 0;
    virtual int32_t getSlotIndex(const char* slot) const = 0;
    // Returns a bare pointer where other lookups return a ZqString by value. The interface has no
    // call to release it, so the text's storage stays the implementation's concern; the three
    // lookups for state values below follow the same form.
    virtual const char* getSlotGroupName(int32_t number) const = 0;
    virtual bool isFlowSlotIndex(int32_t number) const = 0;
    virtual const char* groupForStateValue(const char* name) const = 0;
    virtual const char* paramForStateValue(const char* name) const = 0;
    virtual const char* assetForStateValue(const char* name) const = 0;
    virtual bool isHiddenStateValue(const char* name) const = 0;
    virtual bool isHiddenAsset(const char* name) const = 0;
    virtual bool isHiddenSlot(const char* name) const = 0;
    // Called after the edit buffer applied or sent a parameter change; the edit buffer is the
    // engine's own object.
    virtual void paramChangeHook(const char* paramId, bool fromDevice, void* editBuffer) = 0;
    virtual uint32_t getRejectedObjectTag() const = 0;
    virtual ImpulseResponseFormat getImpulseResponseFormat() const = 0;
    virtual int32_t uploadObjectHook(uint32_t index, const ZqBuffer& data) = 0;
    // The const does not extend to the provider: the caller receives a non-const pointer and can
    // call its modifying methods.
    virtual IZqHashProvider* getHashProvider() const = 0;

    // Asked only on the impulse-response and indexed-asset roads, which the vezurozer family
    // never takes. Whether impulse-response sample words go to the device reversed.
    virtual bool reverseImpulseResponseWords() const = 0;
    // Converts impulse-response data for the device; nothing produced when not supported.
    virtual int32_t convertIRForDevice(const uint8_t* data, uint32_t length, uint32_t mode,
                                       const ZqString& name, ZqBuffer* out,
                                       uint32_t* outLength) = 0;
    // Tells the device which indexed asset a group selected.
    virtual void selectIndexedAsset(const ZqString& groupId, const ZqString& assetId) = 0;
};
