#pragma once

#include <cstdint>

#include "IZqHashProvider.h"
#include "ZqArray.h"
#include "ZqBuffer.h"
#include "ZqDictionary.h"
#include "ZqString.h"
#include "ZqVariant.h"
#include "ZqZeDorParamGroup.h"

struct DeviceDataContext;

// The device-independent model of one vezurozer preset: the device it belongs to, info groups
// (the one under int32 2 is the meta record), a global group and tone groups addressed by a
// signed DSP index and a group key, and a modified flag for unsaved changes. The class is
// abstract: the engine's preset supplies cloning, device validation and the device data form.
// It takes no lock; the engine serialises access to the presets it holds.
class ZqZeDorPresetV5 {
public:
    using GroupDictionary = ZqDictionary<ZqVariant, ZqZeDorParamGroup>;

    // The single-DSP layout that the engine uses and the two-DSP layout with shared groups.
    static constexpr uint32_t kSingleDspKind = 5;
    static constexpr uint32_t kDualDspKind = 6;
    static constexpr uint32_t kNoDevice = 0xFFFFFFFF;
    static constexpr uint32_t kNoDeviceVersion = 0;
    static constexpr int32_t kMetaGroup = 2;
    static constexpr int32_t kGlobalDspIndex = -1;
    static constexpr const char* kGlobalGroupName = "global";
    static constexpr const char* kFileSchema = "ZqPreset";

    // Bits of clearParams.
    static constexpr uint32_t kClearParamValues = 1;
    static constexpr uint32_t kRemoveToneGroups = 2;
    static constexpr uint32_t kRemoveInfoGroups = 4;
    // Bit of clearGroup that keeps the emptied group in place.
    static constexpr uint32_t kKeepGroup = 1;

    explicit ZqZeDorPresetV5(uint32_t kind);
    ZqZeDorPresetV5(const ZqZeDorPresetV5& other);
    ZqZeDorPresetV5& operator=(const ZqZeDorPresetV5& other);
    virtual ~ZqZeDorPresetV5();

    // A new heap copy of the concrete preset, owned by the caller.
    virtual ZqZeDorPresetV5* clone() const = 0;
    // Stores the device; with askHook the deviceWillChange hook may refuse first.
    virtual int32_t setDevice(uint32_t deviceId, uint32_t deviceVersion, bool askHook);
    virtual int32_t clearGroup(int32_t dspIndex, const ZqVariant& groupKey, uint32_t flags);
    virtual int32_t reservedOperation() = 0;
    // Asked with the device of a preset being loaded; true (or non-zero) accepts it.
    virtual bool validateDeviceId(uint32_t deviceId) = 0;
    virtual int32_t validateDeviceVersion(uint32_t deviceVersion) = 0;

    // File form: the data variant in a JSON envelope of schema "ZqPreset", version = kind.
    virtual int32_t saveToText(ZqBuffer& out, IZqHashProvider* provider) const;
    // A failed load leaves the preset exactly as it was before the call.
    virtual int32_t loadFromText(const char* text, uint32_t length, bool clearModified,
                                 bool metaOnly, IZqHashProvider* provider);
    virtual int32_t toVariant(ZqVariant& out) const;
    virtual int32_t fromVariant(const ZqVariant& data, bool clearModified, bool metaOnly);
    virtual int32_t toEnvelopeVariant(ZqVariant& out, IZqHashProvider* provider) const;
    virtual int32_t fromEnvelopeVariant(const ZqVariant& envelope, IZqHashProvider* provider);

    virtual int32_t toDeviceData(const DeviceDataContext* context, ZqBuffer* out, void* info) = 0;
    virtual int32_t fromDeviceData(const DeviceDataContext* context, const uint8_t* data,
                                   uint64_t length, void* info, uint32_t clearModified) = 0;

    // Called at the end of a full fromVariant; a negative answer fails the load.
    virtual int32_t finishLoad();
    virtual void clearParams(uint32_t flags, bool clearModified);
    // Asked by setDevice with askHook; this class does not support changing the device.
    virtual int32_t deviceWillChange(uint32_t oldId, uint32_t oldVersion, uint32_t newId,
                                     uint32_t newVersion);

    uint32_t getKind() const { return kind_; }
    uint32_t getDeviceId() const { return deviceId_; }
    uint32_t getDeviceVersion() const { return deviceVersion_; }
    bool isModified() const { return modified_; }
    void setModified(bool modified) { modified_ = modified; }

    // Tone groups; results are 1 for success and 0 for failure or absence.
    ZqZeDorParamGroup* findGroup(int32_t dspIndex, const ZqVariant& groupKey);
    const ZqZeDorParamGroup* findGroup(int32_t dspIndex, const ZqVariant& groupKey) const;
    int32_t createGroup(int32_t dspIndex, const ZqVariant& groupKey);
    int32_t setGroupParamValue(int32_t dspIndex, const ZqVariant& groupKey,
                               const ZqVariant& paramKey, const ZqVariant& value, uint32_t flags);
    int32_t getParamValue(int32_t dspIndex, const ZqVariant& groupKey, const ZqVariant& paramKey,
                          ZqVariant& out) const;
    int32_t removeParam(int32_t dspIndex, const ZqVariant& groupKey, const ZqVariant& paramKey);
    uint32_t getParamElementCount(int32_t dspIndex, const ZqVariant& groupKey,
                                  const ZqVariant& paramKey) const;
    ZqZeDorParamGroup getGroupCopy(int32_t dspIndex, const ZqVariant& groupKey) const;
    int32_t setGroup(int32_t dspIndex, const ZqVariant& groupKey, const ZqZeDorParamGroup& group);
    void getGroupKeys(int32_t dspIndex, ZqArray<ZqVariant>& out) const;
    void getGroupParamPaths(int32_t dspIndex, const ZqVariant& groupKey, ZqArray<ZqVariant>& out,
                            bool expandNested) const;
    static void appendLeafPaths(const ZqString& prefix, const ZqVariant& value,
                                ZqArray<ZqVariant>& out);

    // One parameter by group and parameter identifier: "global" (exact bytes) names the global
    // group, every other group identifier a group of the first DSP.
    int32_t getParam(const ZqVariant& groupID, const ZqVariant& paramID, ZqVariant& value) const {
        return getParamValue(dspIndexOf(groupID), groupID, paramID, value);
    }
    int32_t setParam(const ZqVariant& groupID, const ZqVariant& paramID, const ZqVariant& value,
                     uint32_t create) {
        return setGroupParamValue(dspIndexOf(groupID), groupID, paramID, value, create);
    }

    // Info groups (the meta record and any other group outside the tone).
    int32_t setParamValue(const ZqVariant& groupKey, const ZqVariant& paramKey,
                          const ZqVariant& value);
    ZqVariant getInfoParam(const ZqVariant& groupKey, const ZqVariant& paramKey) const;
    uint32_t getGroupParamCount(const ZqVariant& groupKey) const;
    int32_t getGroupParamAt(const ZqVariant& groupKey, uint32_t index, ZqVariant& outKey,
                            ZqVariant& outValue) const;

    // Equality of parameter values for the modified flag: floats closer than 1e-5 are equal.
    static bool paramValuesEqual(const ZqVariant& a, const ZqVariant& b);

private:
    // A copy of everything a load replaces, put back when the load fails half way.
    struct Snapshot;

    static int32_t dspIndexOf(const ZqVariant& groupID);
    GroupDictionary* toneGroups(int32_t dspIndex);
    const GroupDictionary* toneGroups(int32_t dspIndex) const;
    int32_t loadContents(const ZqVariant& data, bool metaOnly);
    void readGroups(const ZqVariant& groups, int32_t dspIndex);

    uint32_t kind_;
    uint32_t deviceId_ = kNoDevice;
    uint32_t deviceVersion_ = kNoDeviceVersion;
    GroupDictionary infoGroups_;
    ZqZeDorParamGroup globalGroup_;
    GroupDictionary sharedGroups_;
    GroupDictionary dsp0Groups_;
    GroupDictionary dsp1Groups_;
    bool modified_ = false;
};
