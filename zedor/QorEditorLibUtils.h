/*
 * Settles how the editor treats one device family by overriding the questions that
 * DeviceSpecificEditorLibUtils poses. Answers that hold for the whole family are constants written
 * inline, and the rest are declared here and defined out of line. The current id and version start
 * at defaults and change through setDeviceId and setDeviceVersion, so code that asks about the
 * current device depends on those calls having come first. Transfers of edit buffers, setlists and
 * whole presets are refused with kNotSupported, while usesObjectTransfer answers true.
 */
#pragma once

// The vezurozer family's answers to the engine's device questions, read from the constant
// tables of its vocabulary (groups, slots, state values, settings, resource names) and the
// current device. Takes no lock: the current device id and version are relaxed atomics, and
// every other answer reads constant data.

#include <atomic>
#include <cstdint>

#include "DeviceSpecificEditorLibUtils.h"

// The atomic members make this class impossible to copy or assign, so one instance has to be
// shared by pointer or reference. The inline overrides that receive output pointers leave them
// unwritten, so a caller must go by the return value and keep its own defaults in those variables.
class QorEditorLibUtils : public DeviceSpecificEditorLibUtils {
public:
    static constexpr uint32_t kDefaultDeviceId = 0x240002;
    // One above the default id. isAcoustic compares the whole 32-bit value without a mask, so an
    // id that differs in a single bit does not count as acoustic.
    static constexpr uint32_t kAcousticDeviceId = 0x240003;

    QorEditorLibUtils() = default;
    ~QorEditorLibUtils() override = default;

    bool isDeviceURLForDevice(const ZqVariant& urlInfo, const ZqString& deviceKey) const override;
    bool isSupportedDevice(uint32_t deviceId) const override;
    bool usesObjectTransfer() const override { return true; }
    bool supportsCapabilityA(uint32_t deviceId, uint32_t version) const override;
    bool supportsCapabilityB(uint32_t deviceId, uint32_t version) const override;
    bool supportsSystemSettings(uint32_t deviceId, uint32_t version) const override;
    bool supportsDeviceParams(uint32_t deviceId, uint32_t version) const override;
    bool sendsPresetChangeEvents(uint32_t deviceId, uint32_t version) const override;
    bool sendsAssetChangeEvents(uint32_t deviceId, uint32_t version) const override;
    bool sendsParamChangeEvents(uint32_t deviceId, uint32_t version) const override;
    bool sendsGlobalChangeEvents(uint32_t deviceId, uint32_t version) const override;
    bool sendsSettingChangeEvents(uint32_t deviceId, uint32_t version) const override;
    bool allowsDeviceControl() const override { return true; }
    // Answers 1 without writing through the pointer, so the caller's bool still holds whatever it
    // held before the call.
    int32_t supportsDeviceFlagQuery(bool*) const override { return 1; }
    uint32_t objectNameReadMode() const override { return 0; }
    uint32_t objectWriteMode() const override { return 0; }
    bool chunkedImpulseResponseRead() const override { return false; }
    uint32_t assetThrottleIntervalMs() const override { return 100; }
    // The zero interval belongs with sendsDeviceTick answering false. Turning the tick on means
    // changing both, or the tick would be announced with no time between beats.
    uint32_t deviceTickIntervalMs() const override { return 0; }
    uint32_t reservedQueryA() const override { return 0; }
    uint32_t librarianReplyTimeoutMs() const override { return 10000; }
    uint32_t librarianWriteSettleMs() const override { return 300; }
    // A fixed count, paired with deviceReportsPresetCount answering false and leaving its variant
    // unwritten. This number is therefore the only preset count the class supplies, and a device
    // with another count would need both answers changed.
    uint32_t getPresetCount() const override { return 5; }
    ZqString getDefaultPresetFileName(uint32_t deviceId) const override;
    bool deviceReportsPresetCount(IZqLibrarianService*, ZqVariant*) const override { return false; }
    // Preset indices are passed elsewhere as uint32_t, where -1 turns into 4294967295. Test the
    // sign before converting this result to an index.
    int32_t getReservedPresetIndex() const override { return -1; }
    uint32_t getImpulseResponseSlotCount(uint32_t, ZqBuffer*, ImpulseResponseFormat*,
                                         uint32_t) const override {
        return 0;
    }
    int32_t getImpulseResponseSourceSlot(uint32_t, ZqVariant*) const override { return 2; }
    ZqString getSymbolTableFileName(uint32_t deviceId, uint32_t version) const override;
    ZqString getSymbolTableCacheKey(uint32_t deviceId) const override;
    // Returns the constant even after setDeviceId has chosen another device. Use getDeviceId for
    // the device in use.
    uint32_t getDefaultDeviceId() const override { return kDefaultDeviceId; }
    void setDeviceId(uint32_t deviceId) override;
    uint32_t getDeviceId() const override;
    void setDeviceVersion(uint32_t version) override;
    uint32_t getDeviceVersion() const override;
    ZqString getDeviceConnectionFilePath() const override;
    // The refusals from here to writePresetToDevice ignore their arguments and have no side
    // effects. A preset passed to a read keeps its old contents, so a caller that overlooks the
    // result would go on with stale data.
    int32_t readEditBuffer(EditorLibrarianPreset*) override { return kNotSupported; }
    int32_t writeEditBuffer(EditorLibrarianPreset*) override { return kNotSupported; }
    int32_t beginSetlistRead() override { return kNotSupported; }
    int32_t endSetlistRead() override { return kNotSupported; }
    int32_t beginSetlistWrite() override { return kNotSupported; }
    int32_t endSetlistWrite() override { return kNotSupported; }
    int32_t readPresetFromDevice(uint32_t, EditorLibrarianPreset*) override {
        return kNotSupported;
    }
    int32_t writePresetToDevice(uint32_t, EditorLibrarianPreset*) override {
        return kNotSupported;
    }
    bool globalChangeFlagA(uint32_t) const override { return false; }
    bool globalChangeFlagB(uint32_t) const override { return false; }
    int32_t getPresetParamId(const ZqString& group, const ZqString& name) const override;
    ZqString getPresetParamName(int32_t number) const override;
    ZqString getGlobalGroupName(uint32_t) const override { return ZqString(); }
    bool handlesGlobalChange(const ZqVariant&) override { return false; }
    bool sendsDeviceTick() const override { return false; }
    ZqString reservedTextA() const override { return ZqString("Not Implemented"); }
    uint32_t reservedQueryB() const override { return 0; }
    // One of the few operations on a preset that is not refused inline. It is not const, unlike
    // the lookups around it, so it cannot be called through a const reference to this class.
    int32_t applyPresetStateValue(EditorLibrarianPreset* preset, int32_t number,
                                  const ZqVariant& value) override;
    bool skipsQueuedEvent() const override { return false; }
    bool handlesSettingChange(const ZqVariant&) override { return false; }
    int32_t getSystemParamId(const ZqString& name) const override;
    ZqString getSystemParamName(int32_t number) const override;
    uint32_t getPresetIndexValueId() const override { return 0; }
    int32_t reservedIdA() const override { return -2; }
    ZqString reservedTextB() const override { return ZqString("Not Implemented"); }
    int32_t getDirtyStateSettingId() const override { return 1; }
    bool clearsDirtyState(const ZqString&) const override { return false; }
    uint32_t settingPollDelayMs() const override { return 0; }
    ZqString getPolledSettingName() const override { return ZqString(); }
    bool shouldForwardNotification(const ZqString& name) const override;
    ZqArray<ZqString> getGroupNames() const override;
    bool skipsModelParamCollection(const char*) const override { return true; }
    bool readsBackModelParams(const char*) const override { return false; }
    bool requiresModel(const char* group) const override;
    int32_t uploadPresetProperty(const char* name, const ZqVariant& value, uint64_t device,
                                 const void* handle) override;
    int32_t buildDeviceState(EditorLibrarianPreset* preset, ZqBuffer* out,
                             const SymbolTable* symbols) override;
    int32_t rereadEditBuffer(EditorLibrarianPreset*) override { return kNotSupported; }
    // Answering false keeps convertPreset out of use for callers that ask first. If this ever
    // answers true for some pair of versions, convertPreset must stop returning kNotSupported in
    // the same change.
    bool presetNeedsConversion(uint32_t, uint32_t) const override { return false; }
    int32_t convertPreset(EditorLibrarianPreset*) override { return kNotSupported; }
    bool isStateParam(const ZqString& group, const ZqString& param) const override;
    ZqString getFlowSlotName() const override;
    ZqString getStateParamName(const ZqString& group, const ZqString& param) const override;
    bool isVolumeParam(const ZqString& group, const ZqString& param) const override;
    ZqString getVolumeGroup(const ZqString& param) const override;
    bool handlesEditBufferSetting(const ZqString&) const override { return false; }
    bool isFlowSlot(const ZqString& name) const override;
    ZqString getStateParamGroup(const ZqString& name) const override;
    bool isEditBufferSetting(const ZqString& name) const override;
    bool isNamedDeviceSetting(const ZqString&) const override { return false; }
    bool readsBackParam(const ZqString&, const ZqString&) const override { return false; }
    bool isTrackedGlobal(uint32_t) const override { return false; }
    uint32_t reservedQueryC() const override { return 0; }
    int32_t reservedIdB() const override { return -1; }
    ZqString getGlobalValueKey(uint32_t, const ZqVariant&) const override { return ZqString(); }
    ZqString getGroupForSlotName(const ZqString& slot) const override;
    // Names pass through unchanged, as they do in toDeviceParamName and toDeviceValueName. Editor
    // and device spellings are thus one and the same, and a translation added in one direction
    // needs its counterpart in the other.
    ZqString toEditorAssetName(const ZqString& name) const override { return name; }
    ZqString getParamForStateParam(const ZqString& name) const override;
    ZqString getSlotNameForGroup(const ZqString& group) const override;
    ZqString getDeviceGroupForSetting(const ZqString&) const override { return ZqString(); }
    ZqString getDeviceParamForSetting(const ZqString&) const override { return ZqString(); }
    ZqString toDeviceParamName(const ZqString& name) const override { return name; }
    ZqString toDeviceValueName(const ZqString& name) const override { return name; }
    int32_t reservedCommandA() override { return kNotSupported; }
    int32_t getObjectInfo(uint32_t, ZqVariant*) override { return kNotSupported; }
    void adjustOutgoingParam(ZqString*, ZqString*) const override {}
    bool interceptsParamSet(const ZqString&, const ZqVariant&) override { return false; }
    bool isGroupedParam(const ZqString& name, const ZqString& group) const override;
    bool isHiddenParam(const ZqString& param, const ZqString& block) const override;
    int32_t getSlotIndex(const char* slot) const override;
    const char* getSlotGroupName(int32_t number) const override;
    bool isFlowSlotIndex(int32_t number) const override;
    const char* groupForStateValue(const char* name) const override;
    const char* paramForStateValue(const char* name) const override;
    const char* assetForStateValue(const char* name) const override;
    bool isHiddenStateValue(const char* name) const override;
    bool isHiddenAsset(const char* name) const override;
    bool isHiddenSlot(const char* name) const override;
    void paramChangeHook(const char*, bool, void*) override {}
    // All 32 bits set, the largest uint32_t. Compare it as unsigned, since widening it to 64 bits
    // gives 4294967295 and not -1.
    uint32_t getRejectedObjectTag() const override { return 0xFFFFFFFFu; }
    ImpulseResponseFormat getImpulseResponseFormat() const override {
        return ImpulseResponseFormat();
    }
    int32_t uploadObjectHook(uint32_t, const ZqBuffer&) override { return kNotSupported; }
    // Hands out the stored pointer without passing on ownership. It may be null, so check it
    // before use.
    IZqHashProvider* getHashProvider() const override { return hashProvider_; }
    bool reverseImpulseResponseWords() const override { return false; }
    // Neither the output buffer nor the count is written, so the result must be checked before
    // either is read.
    int32_t convertIRForDevice(const uint8_t*, uint32_t, uint32_t, const ZqString&, ZqBuffer*,
                               uint32_t*) override {
        return kNotSupported;
    }
    void selectIndexedAsset(const ZqString&, const ZqString&) override {}

private:
    // Negative, and distinct from the -1 and -2 that other members return as plain answers, so a
    // refusal can be told apart from them by value.
    static constexpr int32_t kNotSupported = -3;

    // Reads the current id again on each call. Code that tests it twice in one operation can get
    // two answers if setDeviceId runs in between, so keep the first result.
    bool isAcoustic() const { return getDeviceId() == kAcousticDeviceId; }

    // The defaulted destructor does not delete this object, so whoever supplies it must keep it
    // alive for as long as it can be fetched here.
    IZqHashProvider* hashProvider_ = nullptr;
    std::atomic<uint32_t> deviceId_{kDefaultDeviceId};
    // Separate from deviceId_, so there is no moment at which both change together. A reader on
    // another thread can see the new id with the old version.
    std::atomic<uint32_t> deviceVersion_{0};
};
