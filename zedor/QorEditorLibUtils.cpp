/*
 * Answers questions about one family of device ids, translating between slot, group, parameter,
 * setting and state names and numbers, and encodes preset data as bytes for such a device. The
 * lookups scan constant tables with one exact comparison, and in several tables a row's position
 * is itself the number or decides how the row is treated. Some answers change when isAcoustic says
 * the model is the acoustic one. The two encoding methods take a TaggedValueCodec through its
 * sections in a fixed order and pass the bytes on only after each step has succeeded.
 */
#include "QorEditorLibUtils.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "EditorLibrarianPreset.h"
#include "IZqEditorEngine.h"
#include "IZqLibrarianService.h"
#include "SymbolTable.h"
#include "TaggedValueCodec.h"
#include "ZqBuffer.h"
#include "ZqFileSystem.h"
#include "ZqSpecialFolder.h"
#include "ZqVariant.h"
#include "ZqZeDorRegistrations.h"
#include "ZqZeDorResult.h"

namespace {

// Clears the low two bits, so the ids 0x240000 to 0x240003 all reduce to kFamilyBase, while
// 0x240004 does not.
constexpr uint32_t kFamilyMask = ~uint32_t{3};
constexpr uint32_t kFamilyBase = 0x240000;
// The low byte is the release letter in ASCII: 0x63 is 'c', and 0x6B in the next constant is 'k'.
constexpr uint32_t kFirmware130 = 0x01300063;  // 1.30c
constexpr uint32_t kFirmware131 = 0x0131006B;  // 1.31k
constexpr uint32_t kPresetNameBytes = 63;
constexpr uint32_t kAllPresetsIndex = 0xFFFFFFFFu;
constexpr uint32_t kTransferBlockSize = 256;
constexpr char kFlowSlot[] = "GuitarProc";
constexpr char kEnabled[] = "@enabled";
constexpr char kWetDry[] = "@wetDry";

// Exact, case-sensitive comparison; an empty or missing name matches nothing.
bool same(const char* a, const char* b) {
    // The null tests must come before strcmp, which may not be given a null pointer; the settings
    // table does hold null names.
    return a != nullptr && b != nullptr && a[0] != '\0' && std::strcmp(a, b) == 0;
}

// The length is deduced from the array itself, so a name added to one of the lists needs no count
// changed.
template <size_t N>
bool listed(const char* const (&names)[N], const char* name) {
    for (const char* candidate : names) {
        if (same(candidate, name)) {
            return true;
        }
    }
    return false;
}

constexpr const char* kGroupNames[] = {
    "global",
    "QorGroupFX1Compressor",
    "QorGroupFX2Effect",
    "QorGroupFX3EffectEcho",
    "QorGroupFX4EffectReverb",
    "QorGroupAmp",
    "QorGroupGate",
    "QorGroupCab",
    "QorGroupMic",
    "QorGroupStereoImagerAcoustic",
};

constexpr const char* kModelCheckedGroups[] = {"QorGroupFX2Effect", "QorGroupFX4EffectReverb",
                                               "QorGroupAmp"};

struct SlotRow {
    const char* slot;
    const char* group;  // the name getSlotGroupName answers
    // A row that is not paired still has a slot number and a group name, but the two name
    // translations pass its names through unchanged.
    bool paired;        // paired by getGroupForSlotName and getSlotNameForGroup
};

// Slot numbers 1 to 7.
constexpr SlotRow kSlots[] = {
    {"GuitarProc", "GuitarProc", false},
    {"FX1", "QorGroupFX1Compressor", true},
    {"FX2", "QorGroupFX2Effect", true},
    {"FX3", "QorGroupFX3EffectEcho", true},
    {"FX4", "QorGroupFX4EffectReverb", true},
    {"Amp", "QorGroupAmp", true},
    {"StereoImager", "QorGroupStereoImagerAcoustic", false},
};

constexpr const char* kPresetParams[] = {"QorPresetParamName", "QorPresetParamUUIDLow",
                                         "QorPresetParamUUIDHigh", "QorPresetParamTempo"};

struct SettingRow {
    const char* name;  // null: the number has no name
    // False keeps a name readable by its number but stops getSystemParamId from finding the number
    // by that name.
    bool mapsBack;
};

// The row's position is the setting's number, from 0 to 16. The null rows hold places 5, 6 and 10;
// taking one out would renumber every setting after it.
constexpr SettingRow kSystemSettings[] = {
    {"QorSystemParamPresetIndex", true},
    {"QorSystemParamDirtyState", false},
    {"QorSystemDeviceFrontLight", true},
    {"QorSystemParamWirelessMode", true},
    {"QorSystemParamWirelessChannel", true},
    {nullptr, false},
    {nullptr, false},
    {"QorSystemParamGlobalEQMode", true},
    {"QorSystemParamLineOutAudioMix", true},
    {"QorSystemParamUSBOutputLevel", true},
    {nullptr, false},
    {"QorSystemParamW40TNeedsUpdate", true},
    {"QorSystemParamDeviceBatteryLevel", true},
    {"QorSystemParamGuitarDIMode", true},
    {"QorSystemParamCabinetTuning", true},
    {"QorSystemEcoRecharge", true},
    {"QorSystemParamGuitarInputGain", true},
};

// The one name that is no row of the settings table but still has a number.
constexpr char kTunerSetting[] = "TunerEnable";
// Row 13 of the table has a name of its own, so two names lead to 13, and getSystemParamName(13)
// answers with the table's name, not with this one.
constexpr int32_t kTunerSettingId = 13;
// Differs from the -1 that getPresetParamId uses for an unknown name, so the two results need
// separate tests.
constexpr int32_t kNoSetting = -2;

struct StateRow {
    const char* state;
    const char* group;
    const char* param;
    const char* asset;  // "" for none
};

// The first eight rows are the enable and mix values that the generic names stand for.
constexpr size_t kGenericStateRows = 8;
// Order matters: several methods compare a row's index with kGenericStateRows. A new enable or mix
// row must go among the first eight and the count be raised with it. In the later rows the state
// and the parameter have the same name, which is why the translations can return those names
// unchanged.
constexpr StateRow kStateValues[] = {
    {"FX1Enable", "QorGroupFX1Compressor", kEnabled, ""},
    {"FX2Enable", "QorGroupFX2Effect", kEnabled, ""},
    {"FX3Enable", "QorGroupFX3EffectEcho", kEnabled, ""},
    {"FX4Enable", "QorGroupFX4EffectReverb", kEnabled, ""},
    {"GateEnable", "QorGroupGate", kEnabled, ""},
    {"FX2Mix", "QorGroupFX2Effect", kWetDry, ""},
    {"FX3Mix", "QorGroupFX3EffectEcho", kWetDry, ""},
    {"FX4WetSend", "QorGroupFX4EffectReverb", kWetDry, ""},
    {"Thresh", "QorGroupGate", "Thresh", "noiseGate"},
    {"Decay", "QorGroupGate", "Decay", "noiseGate"},
    {"SpkSimType", "QorGroupCab", "SpkSimType", "speakerSimulator"},
    {"StereoImagerType", "QorGroupStereoImagerAcoustic", "StereoImagerType", "StereoImager"},
    {"MicRevMix", "QorGroupMic", "MicRevMix", "MIC"},
    {"MicHPFEnable", "QorGroupMic", "MicHPFEnable", ""},
    {"MicLowGain", "QorGroupMic", "MicLowGain", "MIC"},
    {"MicMidGain", "QorGroupMic", "MicMidGain", "MIC"},
    {"MicHiGain", "QorGroupMic", "MicHiGain", "MIC"},
};

const StateRow* stateRow(const char* state) {
    for (const StateRow& row : kStateValues) {
        if (same(row.state, state)) {
            return &row;
        }
    }
    return nullptr;
}

// The group a volume belongs to, depending on the model. An empty text means that the volume has
// no group there, as MicVolume has none on a model that is not acoustic.
struct VolumeRow {
    const char* param;
    const char* acousticGroup;
    const char* otherGroup;
};

constexpr VolumeRow kVolumes[] = {
    {"MicVolume", "QorGroupVolume", ""},
    {"GuitarVolume", "QorGroupVolume", "QorZrGroupVolume"},
    {"AudioVolume", "", "QorZrGroupVolume"},
};

constexpr const char* kEditBufferSettings[] = {"SYMBOL_Thresh", "SYMBOL_Decay",
                                               "SYMBOL_SpkSimType", "TunerEnable",
                                               "MicVolume", "GuitarVolume", "AudioVolume"};

constexpr const char* kHiddenSlots[] = {
    "Tuner", "MicReverb", "Looper", "SpkSimSubR", "AudioEQL", "DEQ_L", "AudioEQR",
    "DEQ_R", "TrevaneStereoWide", "GuitarEQL", "DEQ_L_GT", "GuitarEQR", "DEQ_R_GT"};

constexpr const char* kHiddenAssets[] = {"XjGuitarFlow", "XjAGuitarFlow", "ZqSineChorus",
                                         "BypassMonoToStereo"};

constexpr const char* kHiddenStateValues[] = {
    "FX1MixState",       "FX1MixTypeState",      "FX2MixTypeState",   "FX3MixTypeState",
    "FX4MixState",       "FX4MixTypeState",      "AmpEnableState",    "SpkSimEnableState",
    "AmpStereoToggleState", "MicRevEnableState", "SpkSimInGainState", "SyncSelectState"};
// Consulted only when isAcoustic is true, like the other two single acoustic names below, so on
// the other models these names are not hidden.
constexpr char kAcousticHiddenStateValue[] = "MasterState";

constexpr const char* kHiddenFlowParams[] = {"ResonanceFc",  "ResonanceGain", "ResonanceQ",
                                             "PresenceFc",   "PresenceGain",  "PresenceQ",
                                             "StereoImagerEnable", "MSEnable", "MSWidth"};
constexpr char kAcousticHiddenFlowParam[] = "SpkSimType";
constexpr const char* kHiddenImagerParams[] = {"Time",    "Balance",  "LowFc",
                                               "LowRatio", "EqEnable", "Phase"};
constexpr char kAcousticHiddenParam[] = "Master";

constexpr const char* kForwardedNotifications[] = {
    "EditBuffer_ParamChanged",          "EditBuffer_PropChanged",
    "EditBuffer_PresetContentsWillChange", "EditBuffer_PresetContentsDidChange",
    "EditBuffer_DevicePresetChanged",   "EditBuffer_PresetSavedToDevice",
    "ZeDor_TaskProgress",               "Device_SettingChanged"};

// The preset-section numbers of the preset parameters.
constexpr int32_t kPresetParamName = 0;
constexpr int32_t kPresetParamTempo = 3;

// Size of the stack buffer that buildDeviceState encodes into; the codec is told this size when
// writing begins.
constexpr uint32_t kStreamCapacity = 4096;
constexpr int32_t kBadSlot = kZeDorBadSlotSymbol;
constexpr int32_t kBadAsset = kZeDorBadAssetSymbol;

// The flow block's records: the state (without "State"), its group and parameter.
struct FlowRow {
    const char* state;
    const char* group;
    const char* param;
};

// These counts are the bounds of the two tables below and the record counts written to the stream.
// A count raised without a new row would leave a row of null names. The acoustic count must stay
// the larger, because buildDeviceState sizes its arrays with it.
constexpr uint32_t kElectricFlowRows = 11;
constexpr uint32_t kAcousticFlowRows = 13;

// The first seven rows, the effects' switches and mixes, are the same on every model.
constexpr FlowRow kElectricFlow[kElectricFlowRows] = {
    {"FX1Enable", "QorGroupFX1Compressor", kEnabled},
    {"FX2Enable", "QorGroupFX2Effect", kEnabled},
    {"FX2Mix", "QorGroupFX2Effect", kWetDry},
    {"FX3Enable", "QorGroupFX3EffectEcho", kEnabled},
    {"FX3Mix", "QorGroupFX3EffectEcho", kWetDry},
    {"FX4Enable", "QorGroupFX4EffectReverb", kEnabled},
    {"FX4WetSend", "QorGroupFX4EffectReverb", kWetDry},
    {"GateEnable", "QorGroupGate", kEnabled},
    {"SpkSimType", "QorGroupCab", "SpkSimType"},
    {"Decay", "QorGroupGate", "Decay"},
    {"Thresh", "QorGroupGate", "Thresh"},
};

// After the seven shared rows come the imager type and the microphone's values in place of the
// gate and the speaker simulator.
constexpr FlowRow kAcousticFlow[kAcousticFlowRows] = {
    {"FX1Enable", "QorGroupFX1Compressor", kEnabled},
    {"FX2Enable", "QorGroupFX2Effect", kEnabled},
    {"FX2Mix", "QorGroupFX2Effect", kWetDry},
    {"FX3Enable", "QorGroupFX3EffectEcho", kEnabled},
    {"FX3Mix", "QorGroupFX3EffectEcho", kWetDry},
    {"FX4Enable", "QorGroupFX4EffectReverb", kEnabled},
    {"FX4WetSend", "QorGroupFX4EffectReverb", kWetDry},
    {"StereoImagerType", "QorGroupStereoImagerAcoustic", "StereoImagerType"},
    {"MicRevMix", "QorGroupMic", "MicRevMix"},
    {"MicHPFEnable", "QorGroupMic", "MicHPFEnable"},
    {"MicLowGain", "QorGroupMic", "MicLowGain"},
    {"MicMidGain", "QorGroupMic", "MicMidGain"},
    {"MicHiGain", "QorGroupMic", "MicHiGain"},
};

// The model slots inside the flow slot, in stream order.
struct ModelSlotRow {
    const char* slot;
    const char* group;
};

// Amp comes second here, between FX1 and FX2, although its slot number in kSlots is 6, so neither
// order can be derived from the other.
constexpr ModelSlotRow kModelSlots[] = {
    {"FX1", "QorGroupFX1Compressor"}, {"Amp", "QorGroupAmp"},
    {"FX2", "QorGroupFX2Effect"},     {"FX3", "QorGroupFX3EffectEcho"},
    {"FX4", "QorGroupFX4EffectReverb"},
};

// The tone identity of a meta "tnid" as an unsigned 64-bit number; texts are decimal, and
// anything negative or not a number gives 0.
uint64_t toneIdOf(const ZqVariant& value) {
    // Signed values are tested before they are widened; a plain cast would turn -1 into the
    // largest 64-bit number instead of 0.
    switch (value.type()) {
        case kVarInt8:
        case kVarInt32: {
            const int32_t number = value.toInt32();
            return number < 0 ? 0 : static_cast<uint64_t>(number);
        }
        case kVarInt64:
            return value.int64Value() < 0 ? 0 : static_cast<uint64_t>(value.int64Value());
        case kVarUInt8:
        case kVarUInt32:
            return value.toUInt32();
        case kVarUInt64:
            return value.uint64Value();
        case kVarBool:
            return value.toBool() ? 1 : 0;
        case kVarString: {
            const char* text = value.string() != nullptr ? value.string()->text() : "";
            // A minus sign, also after leading white space, is a negative number: 0.
            const char* first = text;
            // The cast keeps bytes above 0x7F from reaching isspace as negative values, for which
            // its behaviour is undefined.
            while (std::isspace(static_cast<unsigned char>(*first))) {
                ++first;
            }
            // strtoull accepts a minus sign and wraps the result, so "-1" would come back as the
            // largest number unless it were caught here.
            if (*first == '\0' || *first == '-') {
                return 0;
            }
            char* end = nullptr;
            // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE
            // would otherwise be mistaken for a new one.
            errno = 0;
            const unsigned long long number = std::strtoull(text, &end, 10);
            // The whole text has to be a number: "42" gives 42, but "42x" and even "42 " with a
            // trailing space give 0.
            if (end == text || *end != '\0') {
                return 0;
            }
            // A text too large for 64 bits gives the largest value rather than 0.
            return errno == ERANGE ? UINT64_MAX : number;
        }
        default:
            return 0;
    }
}

// The tempo as the device's float: a float as it stands, an integer as its value (a file from
// another program may hold one), anything else 0.
float tempoOf(const ZqVariant& value) {
    // Large integers are rounded to the nearest values a float can hold. A tempo written as text
    // falls to the default and gives 0.
    switch (value.type()) {
        case kVarFloat:
            return value.floatValue();
        case kVarInt8:
        case kVarInt32:
            return static_cast<float>(value.toInt32());
        case kVarUInt8:
        case kVarUInt32:
            return static_cast<float>(value.toUInt32());
        case kVarInt64:
            return static_cast<float>(value.int64Value());
        case kVarUInt64:
            return static_cast<float>(value.uint64Value());
        default:
            return 0.0f;
    }
}

bool inFamily(uint32_t deviceId) {
    return (deviceId & kFamilyMask) == kFamilyBase;
}

}  // namespace

// Decides whether a URL record is meant for the device with the given key. The model must belong
// to the family whatever the key is; only then does the udid count.
bool QorEditorLibUtils::isDeviceURLForDevice(const ZqVariant& urlInfo,
                                             const ZqString& deviceKey) const {
    // Members are read without inserting: the URL record belongs to the caller.
    const ZqString* udidText = urlInfo.get("udid").string();
    const ZqString udid = udidText != nullptr ? *udidText : ZqString();
    if (!isSupportedDevice(urlInfo.get("device").toUInt32())) {
        return false;
    }
    // A record without a udid names no particular device and so fits any key; otherwise the two
    // must be equal.
    if (udid.length() == 0 || deviceKey == udid) {
        return true;
    }
    // With the key "OFFLINE" the record is accepted although its udid names some other device.
    return deviceKey == "OFFLINE";
}

bool QorEditorLibUtils::isSupportedDevice(uint32_t deviceId) const {
    return inFamily(deviceId);
}

// Like the predicates that follow, down to sendsSettingChangeEvents, this ignores the firmware
// version, its unnamed second argument. A feature tied to a version would have to start using it.
bool QorEditorLibUtils::supportsCapabilityA(uint32_t deviceId, uint32_t) const {
    return inFamily(deviceId);
}
bool QorEditorLibUtils::supportsCapabilityB(uint32_t deviceId, uint32_t) const {
    return inFamily(deviceId);
}
bool QorEditorLibUtils::supportsSystemSettings(uint32_t deviceId, uint32_t) const {
    return inFamily(deviceId);
}
bool QorEditorLibUtils::supportsDeviceParams(uint32_t deviceId, uint32_t) const {
    return inFamily(deviceId);
}
bool QorEditorLibUtils::sendsPresetChangeEvents(uint32_t deviceId, uint32_t) const {
    return inFamily(deviceId);
}
bool QorEditorLibUtils::sendsAssetChangeEvents(uint32_t deviceId, uint32_t) const {
    return inFamily(deviceId);
}
bool QorEditorLibUtils::sendsParamChangeEvents(uint32_t deviceId, uint32_t) const {
    return inFamily(deviceId);
}
bool QorEditorLibUtils::sendsGlobalChangeEvents(uint32_t deviceId, uint32_t) const {
    return inFamily(deviceId);
}
bool QorEditorLibUtils::sendsSettingChangeEvents(uint32_t deviceId, uint32_t) const {
    return inFamily(deviceId);
}

ZqString QorEditorLibUtils::getDefaultPresetFileName(uint32_t deviceId) const {
    return deviceId == kAcousticDeviceId ? "default_preset_acoustic.json" : "default_preset.json";
}

// The acoustic model is tested first, so its table does not depend on the version. For the others
// the packed version must match exactly: any version except the two listed gets the general table.
ZqString QorEditorLibUtils::getSymbolTableFileName(uint32_t deviceId, uint32_t version) const {
    if (deviceId == kAcousticDeviceId) {
        return "XjAMainSymTab.dat";
    }
    if (version == kFirmware130) {
        return "XjMainSymTab130.dat";
    }
    if (version == kFirmware131) {
        return "XjMainSymTab131.dat";
    }
    return "XjMainSymTab.dat";
}

// The acoustic model has a key of its own, so its cached table and that of the other models do not
// replace each other.
ZqString QorEditorLibUtils::getSymbolTableCacheKey(uint32_t deviceId) const {
    return deviceId == kAcousticDeviceId ? "CachedQorSymbolTableAcoustic" : "CachedQorSymbolTable";
}

void QorEditorLibUtils::setDeviceId(uint32_t deviceId) {
    // Relaxed order makes the single store atomic but orders nothing around it. Id and version are
    // therefore two independent values, and a reader on another thread may see a new id together
    // with the previous version.
    deviceId_.store(deviceId, std::memory_order_relaxed);
}

uint32_t QorEditorLibUtils::getDeviceId() const {
    return deviceId_.load(std::memory_order_relaxed);
}

void QorEditorLibUtils::setDeviceVersion(uint32_t version) {
    deviceVersion_.store(version, std::memory_order_relaxed);
}

uint32_t QorEditorLibUtils::getDeviceVersion() const {
    return deviceVersion_.load(std::memory_order_relaxed);
}

ZqString QorEditorLibUtils::getDeviceConnectionFilePath() const {
    ZqString folder;
    ZqFileSystem::getSpecialFolder(kZqSpecialFolderApplicationSupport, kZqDomainUser, folder);
    folder.append("/Taloran/Qor Dozore/deviceConnection.json");
    return folder;
}

// The number is the name's position in kPresetParams, so "QorPresetParamTempo" gives 3; an unknown
// or empty name gives -1. The first argument plays no part.
int32_t QorEditorLibUtils::getPresetParamId(const ZqString&, const ZqString& name) const {
    for (int32_t number = 0; number < 4; ++number) {
        if (same(kPresetParams[number], name.text())) {
            return number;
        }
    }
    return -1;
}

ZqString QorEditorLibUtils::getPresetParamName(int32_t number) const {
    return number >= 0 && number < 4 ? ZqString(kPresetParams[number]) : ZqString();
}

// Files a value, identified by its preset-section number, in the preset model. Number 0 goes to
// the meta group as "name" and number 3 to the global group as the tempo. The result is kZeDorOk
// even when nothing was stored; only a null preset is reported.
int32_t QorEditorLibUtils::applyPresetStateValue(EditorLibrarianPreset* preset, int32_t number,
                                                 const ZqVariant& value) {
    if (preset == nullptr) {
        return kZeDorMissingArgument;
    }
    if (number == kPresetParamTempo) {
        // A value the model refuses is simply not taken.
        preset->setParamChecked(ZqString(ZqZeDorPresetV5::kGlobalGroupName),
                                ZqString(kPresetParams[kPresetParamTempo]), value, 1);
    } else if (number == kPresetParamName) {
        preset->setParamValue(ZqVariant(int32_t{ZqZeDorPresetV5::kMetaGroup}), ZqVariant("name"),
                              value);
    }
    // The two halves of the tone identity and every other number are not filed.
    return kZeDorOk;
}

// The table is searched before the extra tuner name. "QorSystemEcoRecharge" gives 15, while
// "QorSystemParamDirtyState" gives -2 because its row does not map back.
int32_t QorEditorLibUtils::getSystemParamId(const ZqString& name) const {
    const int32_t count = static_cast<int32_t>(sizeof kSystemSettings / sizeof kSystemSettings[0]);
    for (int32_t number = 0; number < count; ++number) {
        if (kSystemSettings[number].mapsBack && same(kSystemSettings[number].name, name.text())) {
            return number;
        }
    }
    return same(kTunerSetting, name.text()) ? kTunerSettingId : kNoSetting;
}

ZqString QorEditorLibUtils::getSystemParamName(int32_t number) const {
    const int32_t count = static_cast<int32_t>(sizeof kSystemSettings / sizeof kSystemSettings[0]);
    // The range is tested before the row is read, and the nameless rows 5, 6 and 10 give the same
    // empty text as a number outside the table.
    if (number < 0 || number >= count || kSystemSettings[number].name == nullptr) {
        return ZqString();
    }
    return ZqString(kSystemSettings[number].name);
}

bool QorEditorLibUtils::shouldForwardNotification(const ZqString& name) const {
    return listed(kForwardedNotifications, name.text());
}

ZqArray<ZqString> QorEditorLibUtils::getGroupNames() const {
    ZqArray<ZqString> names(8, 8);
    for (const char* name : kGroupNames) {
        names.append(ZqString(name));
    }
    return names;
}

bool QorEditorLibUtils::requiresModel(const char* group) const {
    return listed(kModelCheckedGroups, group);
}

// Sends a changed preset name to the device as a stream holding just that one record. Any other
// property, or a null handle, returns 0 with nothing sent, so 0 does not prove that a write took
// place. The handle is only tested for null.
int32_t QorEditorLibUtils::uploadPresetProperty(const char* name, const ZqVariant& value,
                                                uint64_t, const void* handle) {
    if (!same(name, "name") || handle == nullptr) {
        return 0;
    }
    TaggedValueCodec codec(256);
    uint8_t stream[4096];
    codec.beginWrite(stream, sizeof stream);
    if (codec.beginPresetSection(kPresetSectionArg) < 0) {
        return -1;
    }
    ZqString text = value.string() != nullptr ? *value.string() : ZqString();
    // The same limit as in buildDeviceState, so a long name is cut alike whether it is sent alone
    // or with the whole preset.
    if (text.length() > kPresetNameBytes) {
        text.truncateUTF8(kPresetNameBytes);
    }
    const TaggedValue record = TaggedValue::makeText(text.text());
    uint32_t length = 0;
    // Key 0 is the name's number in the preset section. The length is asked for only after the
    // section has been closed, so that it covers the complete stream.
    if (codec.writeValue(0, &record) < 0 || codec.endPresetSection() < 0 ||
        codec.getLength(&length) < 0) {
        return -1;
    }
    IZqLibrarianService* service = nullptr;
    if (IZqEditorEngine* engine = ZqZeDorRegistrations::sharedEngine()) {
        service = engine->librarianService();
    }
    if (service == nullptr) {
        // Without an engine or its librarian service there is nobody to write to.
        return -1;
    }
    ZqBuffer bytes(kZqBufferGrowDoubling, kTransferBlockSize);
    if (!bytes.append(stream, length)) {
        return -1;
    }
    // The service's own result is passed on, so a caller can receive codes such as -8207 for a
    // service that is not ready, besides the -1 used above. The fixed index stands where a slot
    // number would otherwise go.
    return service->writeObject(bytes, kAllPresetsIndex);
}

// Encodes the whole preset as one device stream: a preset section with four records, then a tone
// section in which the flow slot encloses the five model slots. The work is done in a local buffer
// and appended to out at the very end, so a failure before that leaves out as it was. Symbol
// numbers come from the caller's table, which has to suit the connected model.
int32_t QorEditorLibUtils::buildDeviceState(EditorLibrarianPreset* preset, ZqBuffer* out,
                                            const SymbolTable* symbols) {
    if (preset == nullptr || symbols == nullptr || out == nullptr) {
        return kZeDorMissingArgument;
    }
    TaggedValueCodec codec(256);
    uint8_t stream[kStreamCapacity];
    codec.beginWrite(stream, sizeof stream);
    if (codec.beginPresetSection(kPresetSectionArg) < 0) {
        return kZeDorFailed;
    }

    // Preset section: name, tone identity, tempo.
    const ZqVariant metaKey(int32_t{ZqZeDorPresetV5::kMetaGroup});
    const ZqVariant name = preset->getInfoParam(metaKey, ZqVariant("name"));
    // A missing name stops the encoding, whereas a name that is present but not a text is sent as
    // an empty one.
    if (name.isNull()) {
        return kZeDorFailed;
    }
    ZqString nameText = name.string() != nullptr ? *name.string() : ZqString("");
    if (nameText.length() > kPresetNameBytes) {
        nameText.truncateUTF8(kPresetNameBytes);
    }
    const ZqVariant tnid = preset->getInfoParam(metaKey, ZqVariant("tnid"));
    // Only a missing identity fails. One that is present but unreadable, such as the text "abc",
    // becomes 0 and is sent.
    if (tnid.isNull()) {
        return kZeDorFailed;
    }
    const uint64_t toneId = toneIdOf(tnid);
    ZqVariant tempoValue;
    // A result of 0 means that the preset gave no tempo; a tempo of an unsuitable type does get
    // through and is sent as 0.
    if (preset->getParam(ZqVariant(ZqZeDorPresetV5::kGlobalGroupName),
                         ZqVariant(kPresetParams[kPresetParamTempo]), tempoValue) == 0) {
        return kZeDorFailed;
    }
    const float tempo = tempoOf(tempoValue);
    uint32_t tempoBits = 0;
    // Copies the float's bit pattern instead of converting its value: 120.0 becomes 0x42F00000,
    // not 120.
    std::memcpy(&tempoBits, &tempo, sizeof tempoBits);

    // The position in this array is the record's key and must agree with the numbering of
    // kPresetParams. The identity is split with its low half first: 0x0000000500000007 is sent as
    // 7 under key 1 and 5 under key 2.
    const TaggedValue presetRecords[] = {
        TaggedValue::makeText(nameText.text()),
        TaggedValue::makeWord(kTagInt, static_cast<uint32_t>(toneId)),
        TaggedValue::makeWord(kTagInt, static_cast<uint32_t>(toneId >> 32)),
        TaggedValue::makeWord(kTagFloat, tempoBits),
    };
    for (uint32_t key = 0; key < 4; ++key) {
        if (codec.writeValue(key, &presetRecords[key]) < 0) {
            return kZeDorFailed;
        }
    }
    // The preset section has to be closed before the tone section is opened.
    if (codec.endPresetSection() < 0 || codec.beginToneSection(kToneSectionArg) < 0) {
        return kZeDorFailed;
    }

    // Tone section: the flow slot with its flow block, then the model slots inside it.
    const int32_t flowSlot = symbols->indexOfName(kFlowSlot);
    // A negative index means that the table lacks the name. It must be caught before the cast to
    // unsigned, which would turn it into a huge symbol number. Missing slots and missing assets
    // have separate codes.
    if (flowSlot < 0) {
        return kBadSlot;
    }
    // This slot stays open while the model slots are written, which is what nests them inside it.
    if (codec.beginSlot(static_cast<uint32_t>(flowSlot)) < 0) {
        return kZeDorFailed;
    }
    // Asked once, so that the asset, the rows and the row count all follow from the same answer.
    const bool acoustic = isAcoustic();
    const int32_t flowAsset = symbols->indexOfName(acoustic ? "XjAGuitarFlow" : "XjGuitarFlow");
    if (flowAsset < 0) {
        return kBadAsset;
    }
    const FlowRow* rows = acoustic ? kAcousticFlow : kElectricFlow;
    const uint32_t rowCount = acoustic ? kAcousticFlowRows : kElectricFlowRows;
    // Sized for the longer, acoustic list; on the other models the last two elements stay unused.
    // Both arrays last until writeAsset has used the records.
    ZqVariant flowValues[kAcousticFlowRows];
    StateValueEntry flowRecords[kAcousticFlowRows];
    for (uint32_t i = 0; i < rowCount; ++i) {
        // The group and parameter fetch the value from the preset, and the state name with the
        // symbol table turns it into a record. One value that cannot be had fails the whole
        // encoding.
        if (!preset->getFlowParamValue(ZqString(rows[i].group), ZqString(rows[i].param),
                                       flowValues[i]) ||
            EditorLibrarianPreset::makeStateValue(symbols, rows[i].state, flowValues[i],
                                                  flowRecords[i]) < 0) {
            return kZeDorFailed;
        }
    }
    if (codec.writeAsset(static_cast<uint32_t>(flowAsset), rowCount, flowRecords) < 0) {
        return kZeDorFailed;
    }
    for (const ModelSlotRow& slot : kModelSlots) {
        const int32_t symbol = symbols->indexOfName(slot.slot);
        if (symbol < 0) {
            return kBadSlot;
        }
        // Each model slot is closed before the next is opened, so the five lie side by side.
        // writeGroupBlock writes the group's block through the same codec in between.
        if (codec.beginSlot(static_cast<uint32_t>(symbol)) < 0 ||
            preset->writeGroupBlock(symbols, codec, slot.group) < 0 || codec.endSlot() < 0) {
            return kZeDorFailed;
        }
    }
    uint32_t length = 0;
    // This endSlot closes the flow slot opened before the loop; the tone section can end only
    // after it.
    if (codec.endSlot() < 0 || codec.endToneSection() < 0 || codec.getLength(&length) < 0) {
        return kZeDorFailed;
    }
    if (!out->append(stream, length)) {
        return kZeDorFailed;
    }
    return kZeDorOk;
}

// The two generic names count as state parameters in any group, even one without a row in the
// table. Other names must match in both group and parameter: "Thresh" counts in "QorGroupGate" but
// not in "QorGroupAmp".
bool QorEditorLibUtils::isStateParam(const ZqString& group, const ZqString& param) const {
    if (param == kEnabled || param == kWetDry) {
        return true;
    }
    // Starts after the generic rows, since their parameters have already been answered above.
    for (size_t i = kGenericStateRows; i < sizeof kStateValues / sizeof kStateValues[0]; ++i) {
        if (same(kStateValues[i].group, group.text()) && same(kStateValues[i].param, param.text())) {
            return true;
        }
    }
    return false;
}

ZqString QorEditorLibUtils::getFlowSlotName() const {
    return kFlowSlot;
}

// Turns a generic name into the state it stands for: "@wetDry" in "QorGroupFX2Effect" becomes
// "FX2Mix". A pair without a generic row returns the parameter unchanged, so "@enabled" in
// "QorGroupAmp" stays "@enabled".
ZqString QorEditorLibUtils::getStateParamName(const ZqString& group, const ZqString& param) const {
    for (size_t i = 0; i < kGenericStateRows; ++i) {
        if (same(kStateValues[i].group, group.text()) && same(kStateValues[i].param, param.text())) {
            return kStateValues[i].state;
        }
    }
    return param;
}

bool QorEditorLibUtils::isVolumeParam(const ZqString&, const ZqString& param) const {
    for (const VolumeRow& row : kVolumes) {
        if (same(row.param, param.text())) {
            return true;
        }
    }
    return false;
}

// An empty result has two meanings: the name is no volume, or the volume has no group on this
// model, as with "AudioVolume" on the acoustic one. isVolumeParam tells them apart.
ZqString QorEditorLibUtils::getVolumeGroup(const ZqString& param) const {
    for (const VolumeRow& row : kVolumes) {
        if (same(row.param, param.text())) {
            return isAcoustic() ? row.acousticGroup : row.otherGroup;
        }
    }
    return ZqString();
}

bool QorEditorLibUtils::isFlowSlot(const ZqString& name) const {
    return name == kFlowSlot;
}

ZqString QorEditorLibUtils::getStateParamGroup(const ZqString& name) const {
    return groupForStateValue(name.text());
}

bool QorEditorLibUtils::isEditBufferSetting(const ZqString& name) const {
    return listed(kEditBufferSettings, name.text());
}

// "FX1" becomes "QorGroupFX1Compressor". A slot that is unpaired or unknown comes back as it was
// given, so "StereoImager" stays itself here although getSlotGroupName(7) names its group.
ZqString QorEditorLibUtils::getGroupForSlotName(const ZqString& slot) const {
    for (const SlotRow& row : kSlots) {
        if (row.paired && same(row.slot, slot.text())) {
            return row.group;
        }
    }
    return slot;
}

ZqString QorEditorLibUtils::getParamForStateParam(const ZqString& name) const {
    const StateRow* row = stateRow(name.text());
    // The pointer difference is the row's index, so this asks whether the row is one of the
    // generic ones. "FX4WetSend" gives "@wetDry"; "Thresh" comes back unchanged.
    if (row != nullptr && row - kStateValues < static_cast<ptrdiff_t>(kGenericStateRows)) {
        return row->param;
    }
    return name;
}

// The reverse of getGroupForSlotName over the paired rows; any other group is returned unchanged.
ZqString QorEditorLibUtils::getSlotNameForGroup(const ZqString& group) const {
    for (const SlotRow& row : kSlots) {
        if (row.paired && same(row.group, group.text())) {
            return row.slot;
        }
    }
    return group;
}

bool QorEditorLibUtils::isGroupedParam(const ZqString& name, const ZqString& group) const {
    // Only a volume parameter given without a group counts as ungrouped. The same volume with a
    // group, or any other name without one, is still grouped.
    return !(group.length() == 0 && isVolumeParam(group, name));
}

// The block decides which list applies, and a name hidden in one block may show in another.
// "SpkSimType" in the flow block is hidden on the acoustic model only, whose flow rows do not
// carry it. Outside the two special blocks just "Master" can be hidden.
bool QorEditorLibUtils::isHiddenParam(const ZqString& param, const ZqString& block) const {
    if (block == kFlowSlot) {
        return listed(kHiddenFlowParams, param.text()) ||
               (isAcoustic() && param == kAcousticHiddenFlowParam);
    }
    if (block == "StereoImager") {
        return listed(kHiddenImagerParams, param.text());
    }
    return isAcoustic() && param == kAcousticHiddenParam;
}

// Slot numbers start at 1, so "GuitarProc" is 1 and "Amp" is 6; an unknown slot gives -1. The 7
// here and in getSlotGroupName is the length of kSlots and must change with it.
int32_t QorEditorLibUtils::getSlotIndex(const char* slot) const {
    for (int32_t i = 0; i < 7; ++i) {
        if (same(kSlots[i].slot, slot)) {
            return i + 1;
        }
    }
    return -1;
}

const char* QorEditorLibUtils::getSlotGroupName(int32_t number) const {
    // A number out of range yields a real text rather than null, so isFlowSlotIndex can hand the
    // result straight to strcmp.
    return number >= 1 && number <= 7 ? kSlots[number - 1].group : "Error";
}

bool QorEditorLibUtils::isFlowSlotIndex(int32_t number) const {
    return std::strcmp(getSlotGroupName(number), kFlowSlot) == 0;
}

// The result points into constant text and stays valid for the whole run; an unknown name gives ""
// rather than null.
const char* QorEditorLibUtils::groupForStateValue(const char* name) const {
    const StateRow* row = stateRow(name);
    return row != nullptr ? row->group : "";
}

// Does for plain pointers what getParamForStateParam does for strings. A name without a generic
// row is returned as the very pointer passed in, so that result lives no longer than the caller's
// text and is null if the caller passed null.
const char* QorEditorLibUtils::paramForStateValue(const char* name) const {
    const StateRow* row = stateRow(name);
    if (row != nullptr && row - kStateValues < static_cast<ptrdiff_t>(kGenericStateRows)) {
        return row->param;
    }
    return name;
}

// "" is the answer both for an unknown name and for a state without an asset, such as
// "MicHPFEnable", so it cannot tell the two apart.
const char* QorEditorLibUtils::assetForStateValue(const char* name) const {
    const StateRow* row = stateRow(name);
    return row != nullptr ? row->asset : "";
}

bool QorEditorLibUtils::isHiddenStateValue(const char* name) const {
    // "MasterState" is hidden only on the acoustic model, in step with the "Master" parameter in
    // isHiddenParam.
    return listed(kHiddenStateValues, name) || (isAcoustic() && same(kAcousticHiddenStateValue, name));
}

bool QorEditorLibUtils::isHiddenAsset(const char* name) const {
    // Both flow assets that buildDeviceState can write are in this list, so hiding an asset here
    // has no effect on what is sent.
    return listed(kHiddenAssets, name);
}

bool QorEditorLibUtils::isHiddenSlot(const char* name) const {
    return listed(kHiddenSlots, name);
}
