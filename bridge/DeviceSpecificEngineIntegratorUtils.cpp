/*
 * Translates names and values between the screens and the engine, and gives fixed answers to
 * questions about what the device family supports. Engine changes enter through
 * handleEngineParamChange, which translates the names, converts the values it recognises and hands
 * them to the event delegate through the push methods; a false answer leaves the change to the
 * caller. In the other direction the conversion methods only return a result and send nothing. The
 * constant tables are shared by both directions, so editing a row or moving one can change what is
 * shown as well as what is sent.
 */
#include "DeviceSpecificEngineIntegratorUtils.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <iterator>

#include "QPAEngineClientBridge.h"
#include "UserDefaults.h"
#include "ZqFileSystem.h"
#include "ZqSpecialFolder.h"

namespace {

// Used by cloudApiKey only when the user defaults hold no text for the key, or an empty one.
constexpr const char* kBuiltInCloudApiKey = "c7298c8c90d611bc18d7d0f7a76621f4";
constexpr const char* kSpeakerSimulatorAsset = "speakerSimulatorAsset";

// One row of the translation table: the name the screens use and its counterpart in the engine.
// Both point at string literals, so nothing has to be freed.
struct NamePair {
    const char* ui;
    const char* engine;
};

// Screen parameter IDs and their engine names. The first 17 rows are the preset properties of the
// group "meta"; only the rows after them translate back.
constexpr NamePair kParamNames[] = {
    {"currentPresetName", "name"},
    {"currentPresetID", "tnid"},
    {"currentPresetRating", "rating"},
    {"currentPresetAuthor", "author"},
    {"currentPresetPostedDate", "modifieddate"},
    {"currentPresetSong", "song"},
    {"currentPresetBand", "band"},
    {"currentPresetGuitarist", "guitarist"},
    {"currentPresetAmp", "amp"},
    {"currentPresetStyle", "style"},
    {"currentPresetSubStyle", "substyle"},
    {"currentPresetPresetType", "ptyp"},
    {"currentPresetPickupType", "pickuptype"},
    {"currentPresetPickupPosition", "pickupconfig"},
    {"currentPresetInstument", "instrument"},
    {"currentPresetNotes", "comments"},
    {"tempo", "QorPresetParamTempo"},
    {"graphSlot_AssetEngineID", "@asset"},
    {"graphSlot_EnabledState", "@enabled"},
    {"graphSlot_WetDryState", "@wetDry"},
    {"deviceGlobalEQMode", "QorSystemParamGlobalEQMode"},
    {"lineOutAudioMix", "QorSystemParamLineOutAudioMix"},
    {"uSBOutputLevel", "QorSystemParamUSBOutputLevel"},
    {"wirelessMode", "QorSystemParamWirelessMode"},
    {"wirelessChannel", "QorSystemParamWirelessChannel"},
    {"wirelessTransmitterNeedsUpdate", "QorSystemParamW40TNeedsUpdate"},
    {"speakerSimulatorAsset", "SpkSimType"},
    {"deviceBatteryLevel", "QorSystemParamDeviceBatteryLevel"},
    {"deviceGuitarInputGain", "QorSystemParamGuitarInputGain"},
    {"dIModeActive", "QorSystemParamGuitarDIMode"},
    {"cabinetTuning", "QorSystemParamCabinetTuning"},
    {"ecoRecharge", "QorSystemEcoRecharge"},
    {"deviceFrontLight", "QorSystemDeviceFrontLight"},
};
// The index of the first row that engineParamToUIParam looks at. The table has 33 rows, so 33 - 17
// = 16, which is the "tempo" row. The start is counted from the end: appending a row without
// raising the 17 would move it to 17 and drop "tempo" from the reverse lookup.
constexpr size_t kReversibleFrom = std::size(kParamNames) - 17;

// These are screen names, as isSystemStateParam expects. MicVolume, GuitarVolume and AudioVolume
// have no row in kParamNames, so their names pass through translation unchanged.
constexpr const char* kSystemStateParams[] = {
    "deviceGlobalEQMode", "MicVolume",      "GuitarVolume",
    "AudioVolume",        "lineOutAudioMix", "uSBOutputLevel",
    "wirelessMode",       "wirelessChannel", "wirelessTransmitterNeedsUpdate",
    "deviceBatteryLevel", "deviceGuitarInputGain", "cabinetTuning",
    "dIModeActive",       "ecoRecharge",     "deviceFrontLight",
};

// The position of a name is the number exchanged with the engine: "British4x12" is 0 and
// "BypassCabinet" is 16. Reordering or inserting entries would make existing numbers select other
// cabinets.
constexpr const char* kCabinets[] = {
    "British4x12",   "American4x12",   "Brown4x12",        "Vintage4x12",  "Fuel4x12",
    "Juicy4x12",     "Mods4x12",       "American2x12",     "British2x12",  "BritishBlues2x12",
    "Boutique2x12",  "Taloran2x12",    "California1x12",   "American1x12", "American4x10",
    "Boutique1x12",  "BypassCabinet",
};

// The processing slots whose "@enabled" the screens show as a switch.
constexpr const char* kSwitchableSlots[] = {"QorGroupGate", "QorGroupFX1Compressor",
                                            "QorGroupFX2Effect", "QorGroupFX3EffectEcho",
                                            "QorGroupFX4EffectReverb"};

// Byte-for-byte equality, the empty string included.
bool same(const ZqString& text, const char* name) {
    // The lengths are compared first, so memcmp never reads beyond either text. For an empty text
    // a literal stands in for text.text(), because memcmp must not be given a null pointer even
    // for zero bytes.
    return text.length() == std::strlen(name) &&
           std::memcmp(text.length() == 0 ? "" : text.text(), name, text.length()) == 0;
}

}  // namespace

// The delegate may be null; the push methods then do nothing, while the translations work as
// usual. It is kept as a raw pointer and must outlive the pushes made through it.
DeviceSpecificEngineIntegratorUtils::DeviceSpecificEngineIntegratorUtils(
    QPAEngineClientBridge* eventDelegate)
    : eventDelegate_(eventDelegate) {}

DeviceSpecificEngineIntegratorUtils::~DeviceSpecificEngineIntegratorUtils() = default;

// A value in the user defaults wins over the built-in one, but an empty string there counts as not
// configured.
ZqString DeviceSpecificEngineIntegratorUtils::cloudApiKey() const {
    const std::optional<std::string> configured =
        UserDefaults::standard().stringForKey(kCloudApiKeyDefaultsKey);
    if (configured && !configured->empty()) {
        return ZqString(configured->c_str());
    }
    return kBuiltInCloudApiKey;
}

ZqString DeviceSpecificEngineIntegratorUtils::presetFileExtension(uint32_t) const {
    return ".qorzqp";
}

// Only builds the path below the user's application support folder; it neither creates nor opens
// the file. The appended part brings its own leading slash.
ZqString DeviceSpecificEngineIntegratorUtils::deviceConnectionFilePath() const {
    ZqString path;
    ZqFileSystem::getSpecialFolder(kZqSpecialFolderApplicationSupport, kZqDomainUser, path);
    path.append("/Taloran/Qor Dozore/deviceConnection.json");
    return path;
}

// This and the following capability answers ignore the product id, so they are the same for every
// product.
int32_t DeviceSpecificEngineIntegratorUtils::devicePresetCount(uint32_t) const { return 5; }
int32_t DeviceSpecificEngineIntegratorUtils::presetColorIndexCount(uint32_t) const { return 0; }
bool DeviceSpecificEngineIntegratorUtils::supportsImpulseResponseList(uint32_t) const {
    return false;
}
int32_t DeviceSpecificEngineIntegratorUtils::impulseResponseCount(uint32_t) const { return 0; }
bool DeviceSpecificEngineIntegratorUtils::hasTunerState(uint32_t) const { return false; }
bool DeviceSpecificEngineIntegratorUtils::usesCachedFootswitchState(uint32_t) const {
    return false;
}

namespace {

// Makes an owned std::string for the delegate, copying by length so that zero bytes inside the
// text are kept.
std::string copyOf(const ZqString& text) {
    return std::string(text.text(), text.length());
}

}  // namespace

// The three push methods are the only way values leave this class for the delegate. Without a
// delegate the value is dropped silently, and callers get no sign of it.
void DeviceSpecificEngineIntegratorUtils::pushStringValue(const ZqString& groupID,
                                                          const ZqString& paramID,
                                                          const ZqString& value,
                                                          bool onDevice) const {
    if (eventDelegate_ != nullptr) {
        eventDelegate_->setStringValue(copyOf(groupID), copyOf(paramID), copyOf(value), onDevice);
    }
}

void DeviceSpecificEngineIntegratorUtils::pushBoolValue(const ZqString& groupID,
                                                        const ZqString& paramID, bool value,
                                                        bool onDevice) const {
    if (eventDelegate_ != nullptr) {
        eventDelegate_->setBoolValue(copyOf(groupID), copyOf(paramID), value, onDevice);
    }
}

void DeviceSpecificEngineIntegratorUtils::pushIntegerValue(const ZqString& groupID,
                                                           const ZqString& paramID, int32_t value,
                                                           bool onDevice) const {
    if (eventDelegate_ != nullptr) {
        eventDelegate_->setIntegerValue(copyOf(groupID), copyOf(paramID), value, onDevice);
    }
}

// Returns true when the change is dealt with here, and false when the caller still has to handle
// it. The tests compare the engine's names, while the delegate mostly receives the translated
// ones, so a "global" change is reported under "systemState".
bool DeviceSpecificEngineIntegratorUtils::handleEngineParamChange(const ZqString& group,
                                                                  const ZqString& param,
                                                                  const ZqVariant& value,
                                                                  bool onDevice) const {
    const ZqString screenGroup = engineGroupToUIGroup(group);
    const ZqString screenParam = engineParamToUIParam(group, param);
    // The engine sends a cabinet number and the screens expect a name: 3 is pushed as
    // "Vintage4x12", and a number outside the table as an empty string.
    if (same(param, "SpkSimType")) {
        pushStringValue(screenGroup, screenParam, cabinetNameForIndex(value.toInt32()), onDevice);
        return true;
    }
    if (same(param, "QorSystemParamGuitarDIMode")) {
        pushBoolValue(screenGroup, screenParam, value.toInt32() != 0, onDevice);
        return true;
    }
    if (same(param, "@enabled")) {
        // Only the listed slots are treated as switches. For another group the loop ends without a
        // match, no later test accepts "@enabled", and the method returns false.
        for (const char* slot : kSwitchableSlots) {
            if (!same(group, slot)) {
                continue;
            }
            // The switch state may arrive as a bool or as a float. The float comparison is strict,
            // so 0.5 still means off and 0.51 means on.
            if (value.type() == kVarBool) {
                pushBoolValue(screenGroup, screenParam, value.toBool(), onDevice);
            } else if (value.type() == kVarFloat) {
                pushBoolValue(screenGroup, screenParam, value.floatValue() > 0.5F, onDevice);
            }
            // Reached for a value of another type too: nothing is pushed then, yet the change
            // counts as handled and the caller will not process it.
            return true;
        }
    }
    if (same(param, "QorSystemParamWirelessMode") || same(param, "QorSystemParamGlobalEQMode")) {
        // The screens count these modes from 1.
        pushIntegerValue(screenGroup, screenParam, value.toInt32() + 1, onDevice);
        return true;
    }
    // Pushed under the group and parameter names as received, not the translated ones.
    if (same(param, "StereoImagerType")) {
        pushIntegerValue(group, param, value.toInt32(), onDevice);
        return true;
    }
    // Nothing has been pushed at this point.
    return false;
}

// Reacts to two settings and ignores the rest. The last argument is not used: both pushes report
// the value as being on the device, whatever the caller passed.
void DeviceSpecificEngineIntegratorUtils::handleDeviceSettingChange(const ZqString& setting,
                                                                    const ZqVariant& value,
                                                                    bool) const {
    if (same(setting, "QorSystemParamDirtyState")) {
        pushBoolValue("systemState", "currentPresetDirtyState", value.toBool(), true);
    } else if (same(setting, "QorSystemParamW40TNeedsUpdate")) {
        pushIntegerValue("systemState", "wirelessTransmitterNeedsUpdate", value.toInt32(), true);
    }
}

// Expects the screen's name, matched exactly and with case. An engine name such as
// "QorSystemParamWirelessMode" gives false, so ask before translating to engine names.
bool DeviceSpecificEngineIntegratorUtils::isSystemStateParam(const ZqString& paramID) const {
    for (const char* name : kSystemStateParams) {
        if (same(paramID, name)) {
            return true;
        }
    }
    return false;
}

// Searches all rows, the preset properties included, so "currentPresetName" gives "name". A name
// without a row is returned unchanged, which lets callers pass names that are the same on both
// sides.
ZqString DeviceSpecificEngineIntegratorUtils::uiParamToEngineParam(const ZqString& paramID) const {
    for (const NamePair& row : kParamNames) {
        if (same(paramID, row.ui)) {
            return row.engine;
        }
    }
    return paramID;
}

// Starts at kReversibleFrom, so "QorPresetParamTempo" becomes "tempo", but "name" stays "name"
// rather than turning into "currentPresetName". The group has no influence, and unknown names come
// back unchanged.
ZqString DeviceSpecificEngineIntegratorUtils::engineParamToUIParam(
    const ZqString&, const ZqString& engineParam) const {
    for (size_t row = kReversibleFrom; row < std::size(kParamNames); ++row) {
        if (same(engineParam, kParamNames[row].engine)) {
            return kParamNames[row].ui;
        }
    }
    return engineParam;
}

ZqString DeviceSpecificEngineIntegratorUtils::uiGroupToEngineGroup(const ZqString& groupID) const {
    return same(groupID, "systemState") ? ZqString("global") : groupID;
}

// Mirrors uiGroupToEngineGroup: only this one pair of names differs, and other groups keep their
// name in both directions.
ZqString DeviceSpecificEngineIntegratorUtils::engineGroupToUIGroup(
    const ZqString& engineGroup) const {
    return same(engineGroup, "global") ? ZqString("systemState") : engineGroup;
}

ZqVariant DeviceSpecificEngineIntegratorUtils::boolToEngineValue(bool value, const ZqString&,
                                                                 const ZqString&) const {
    return ZqVariant(value);
}

ZqVariant DeviceSpecificEngineIntegratorUtils::floatToEngineValue(float value, const ZqString&,
                                                                  const ZqString&) const {
    return ZqVariant(value);
}

// For the speaker simulator a cabinet name becomes its table position, so "Brown4x12" gives 2. A
// name missing from the table falls through and is sent as text, as are the values of other
// parameters. The test uses the screen's parameter name, not "SpkSimType".
ZqVariant DeviceSpecificEngineIntegratorUtils::stringToEngineValue(const ZqString& value,
                                                                   const ZqString&,
                                                                   const ZqString& paramID) const {
    if (same(paramID, kSpeakerSimulatorAsset)) {
        for (size_t index = 0; index < std::size(kCabinets); ++index) {
            if (same(value, kCabinets[index])) {
                return ZqVariant(static_cast<int32_t>(index));
            }
        }
    }
    return ZqVariant(value);
}

// Valid positions are 0 to 16; -1 and 17 give an empty string. The negative test comes first, so
// the cast to size_t only ever sees values it can represent.
ZqString DeviceSpecificEngineIntegratorUtils::cabinetNameForIndex(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= std::size(kCabinets)) {
        return ZqString("");
    }
    return kCabinets[index];
}

// The reverse of stringToEngineValue for cabinets, so 2 gives "Brown4x12". It also looks for the
// screen's parameter name: called with "SpkSimType" it would format the number itself instead of
// finding the cabinet.
ZqString DeviceSpecificEngineIntegratorUtils::engineValueToString(const ZqVariant& value,
                                                                  const ZqString&,
                                                                  const ZqString& paramID) const {
    if (same(paramID, kSpeakerSimulatorAsset)) {
        return cabinetNameForIndex(value.toInt32());
    }
    return ZqString(value, false);
}

ZqVariant DeviceSpecificEngineIntegratorUtils::integerToEngineValue(int32_t value, const ZqString&,
                                                                    const ZqString& paramID) const {
    if (same(paramID, "deviceGlobalEQMode") || same(paramID, "wirelessMode") ||
        same(paramID, "wirelessChannel")) {
        // The largest integer has no successor; the engine refuses it either way.
        return ZqVariant(value < INT32_MAX ? value + 1 : value);
    }
    return ZqVariant(value);
}
