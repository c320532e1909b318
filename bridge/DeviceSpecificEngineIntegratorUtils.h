#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZqString.h"
#include "ZqVariant.h"

class IZqEditorLibrarian;
class QPAEngineClientBridge;

// What the bridge knows of the vezurozer family it serves: the application's identity towards the
// cloud service, the default product, the family answers that steer the integrator's general
// code, and the translation between the screens' names and values and the engine's. Names are
// compared byte for byte, case-sensitively; tables are searched in order and an unknown name
// passes through unchanged.
class DeviceSpecificEngineIntegratorUtils {
public:
    // The user-defaults key that overrides the built-in cloud service key.
    static constexpr const char* kCloudApiKeyDefaultsKey = "CloudApiKey";

    explicit DeviceSpecificEngineIntegratorUtils(QPAEngineClientBridge* eventDelegate);
    virtual ~DeviceSpecificEngineIntegratorUtils();
    DeviceSpecificEngineIntegratorUtils(const DeviceSpecificEngineIntegratorUtils&) = delete;
    DeviceSpecificEngineIntegratorUtils& operator=(const DeviceSpecificEngineIntegratorUtils&) =
        delete;

    // Identity and cloud constants.
    ZqString applicationName() const { return "Qor Dozore"; }
    bool cloudServicesEnabled() const { return true; }
    // The service key: the user-defaults value of "CloudApiKey" when it is a non-empty string,
    // else the built-in one. Never printed.
    ZqString cloudApiKey() const;
    int32_t cloudServerIndex() const { return 0; }
    ZqString presetFileExtension(uint32_t productId) const;
    virtual bool cloudFirmwareServiceEnabled() const { return false; }
    bool cloudSecondOption() const { return false; }
    ZqString noDeviceConnectionText() const { return "No Device Connection"; }
    uint32_t defaultProductId() const { return 0x240002; }
    // <application support>/Taloran/Qor Dozore/deviceConnection.json
    ZqString deviceConnectionFilePath() const;

    // Family answers. Virtual, so that the integrator's code for other families can be reached
    // through a stand-in of these constants.
    virtual bool selectsDeviceByTransport() const { return true; }
    bool connectsActiveDeviceAutomatically() const { return false; }
    virtual int32_t devicePresetCount(uint32_t productId) const;
    virtual int32_t presetColorIndexCount(uint32_t productId) const;
    virtual bool usesLibrarianDataDictionary() const { return false; }
    virtual bool supportsImpulseResponseList(uint32_t productId) const;
    virtual int32_t impulseResponseCount(uint32_t productId) const;
    virtual int32_t impulseResponseSyncRetryCount() const { return 0; }
    virtual bool hasTunerState(uint32_t productId) const;
    virtual bool usesCachedFootswitchState(uint32_t productId) const;
    uint32_t wirelessTransmitterComponent() const { return 1; }
    uint32_t accessorySettleDelayMs() const { return 5000; }
    // After the settling pause, how long the transmitter read waits at most for the device to
    // take a version reply (its polling asks every 2000 ms while the device is closed), and how
    // often it looks.
    uint32_t accessoryAnswerWaitMs() const { return 60000; }
    uint32_t accessoryAnswerCheckMs() const { return 100; }
    virtual bool acceptsDevicePresetChange() const { return true; }
    bool reloadsPresetAfterCloudSave() const { return true; }
    bool dirtyStateAfterPresetLoad() const { return false; }
    // Hooks around a device archive transfer: nothing to prepare for this family, and the
    // preset list is always read again after a restore.
    virtual void prepareDeviceArchiveTransfer() {}
    virtual bool refreshAfterArchiveRestore() { return true; }
    // The extension (without the dot) of a raw binary preset file.
    static constexpr const char* kBinaryPresetFileExtension = "bin";
    // No device of this family is a generic one.
    bool isGenericDevice(uint32_t /*midiId*/) const { return false; }
    // The engine group under which per-preset object information is asked.
    ZqString globalGroupName() const { return "global"; }

    // Device fields.
    void setEngine(IZqEditorLibrarian* engine) { engine_ = engine; }
    IZqEditorLibrarian* engine() const { return engine_; }
    void setProductId(uint32_t productId) { productId_ = productId; }
    uint32_t productId() const { return productId_; }
    void setFirmwareVersion(uint32_t version) { firmwareVersion_ = version; }
    uint32_t firmwareVersion() const { return firmwareVersion_; }
    void setTargetPresetBank(int32_t bank) { targetPresetBank_ = bank; }
    int32_t targetPresetBank() const { return targetPresetBank_; }
    void setTargetPresetIndex(int32_t index) { targetPresetIndex_ = index; }
    int32_t targetPresetIndex() const { return targetPresetIndex_; }

    // The integer writes' family points. The screens count the global EQ mode, the wireless
    // mode and the wireless channel from 0, the engine from 1; every other integer passes
    // unchanged, as a signed 32-bit variant.
    ZqVariant integerToEngineValue(int32_t value, const ZqString& groupID,
                                   const ZqString& paramID) const;
    // A system-state write while the engine is not connected is not taken over (false).
    virtual bool handleOfflineSystemStateInteger(int32_t /*value*/, const ZqString& /*groupID*/,
                                                 const ZqString& /*paramID*/) const {
        return false;
    }
    // No system-state write is taken over (false); one taken over leaves its engine result in
    // status.
    virtual bool interceptSystemStateInteger(int32_t& /*status*/, const ZqString& /*groupID*/,
                                             const ZqString& /*paramID*/,
                                             const ZqVariant& /*value*/) const {
        return false;
    }
    // The device-side preset save target; -1: the family has none.
    virtual int32_t getDevicePresetSaveTarget() const { return -1; }

    // True for the statuses below 3 (handled, or ignored under the user's control).
    bool isHandledStatus(uint32_t status) const { return status < 3; }
    // Hand a value to the event delegate, when there is one; the status is dropped.
    void pushStringValue(const ZqString& groupID, const ZqString& paramID, const ZqString& value,
                         bool onDevice) const;
    void pushBoolValue(const ZqString& groupID, const ZqString& paramID, bool value,
                       bool onDevice) const;
    void pushIntegerValue(const ZqString& groupID, const ZqString& paramID, int32_t value,
                          bool onDevice) const;

    // The family's special cases among the engine's reports. handleEngineParamChange answers
    // true when it has published the change itself; handleDeviceSettingChange publishes the two
    // device settings the screens see as system state, always as from the device.
    bool handleEngineParamChange(const ZqString& group, const ZqString& param,
                                 const ZqVariant& value, bool onDevice) const;
    void handleDeviceSettingChange(const ZqString& setting, const ZqVariant& value,
                                   bool onDevice) const;
    // The family's conversion of values on their way to the screens: none for this family.
    bool convertBoolValue(bool value, const ZqString&, const ZqString&) const { return value; }
    int32_t convertIntegerValue(int32_t value, const ZqString&, const ZqString&) const {
        return value;
    }
    float convertFloatValue(float value, const ZqString&, const ZqString&) const { return value; }
    ZqString convertStringValue(const ZqString& value, const ZqString&, const ZqString&) const {
        return value;
    }

    // Name and value translation.
    bool isSystemStateParam(const ZqString& paramID) const;
    ZqString uiParamToEngineParam(const ZqString& paramID) const;
    ZqString engineParamToUIParam(const ZqString& group, const ZqString& engineParam) const;
    ZqString uiGroupToEngineGroup(const ZqString& groupID) const;
    ZqString engineGroupToUIGroup(const ZqString& engineGroup) const;
    ZqVariant boolToEngineValue(bool value, const ZqString& groupID,
                                const ZqString& paramID) const;
    ZqVariant floatToEngineValue(float value, const ZqString& groupID,
                                 const ZqString& paramID) const;
    // For "speakerSimulatorAsset" a cabinet name becomes its index; everything else a string.
    ZqVariant stringToEngineValue(const ZqString& value, const ZqString& groupID,
                                  const ZqString& paramID) const;
    // The cabinet of an index 0 to 16; the empty string for any other index.
    ZqString cabinetNameForIndex(int32_t index) const;
    ZqString engineValueToString(const ZqVariant& value, const ZqString& groupID,
                                 const ZqString& paramID) const;

    // The engine's values as the screens read them (IDs are the screens' IDs). A boolean is
    // read from an integer or boolean value only; a float from a float value only; an integer
    // by the engine's integer rule, with the three modes the screens count from 0 and the
    // cabinet tuning as 0 or 1.
    bool engineValueToBool(const ZqVariant& value, const ZqString& groupID,
                           const ZqString& paramID) const;
    int32_t engineValueToInteger(const ZqVariant& value, const ZqString& groupID,
                                 const ZqString& paramID) const;
    float engineValueToFloat(const ZqVariant& value, const ZqString& groupID,
                             const ZqString& paramID) const;
    // Family hooks of the reads: nothing is logically disabled, and no system-state value has
    // an offline answer (value untouched, false).
    bool isLogicallyDisabled(const ZqString& paramID) const;
    bool getOfflineSystemStateValue(int32_t& value, const ZqString& groupID,
                                    const ZqString& paramID) const;
    // The two master-volume groups and the control each stands for.
    bool isMasterVolumeGroup(const ZqString& groupID) const;
    ZqString masterVolumeControlsID(const ZqString& groupID) const;
    // What a foot controller (0, 1: foot switches; 2, 3: expression pedals) can control: nothing
    // in this family.
    std::vector<ZqString> footControlTargetNames(uint32_t controller) const;

private:
    QPAEngineClientBridge* eventDelegate_;
    IZqEditorLibrarian* engine_ = nullptr;
    uint32_t productId_ = 0;
    uint32_t firmwareVersion_ = 0;
    int32_t targetPresetBank_ = 0;
    int32_t targetPresetIndex_ = 0;
};
