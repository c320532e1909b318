/*
 * Pins the answers of QorEditorLibUtils, the lookup object that tells the editor how one device
 * family names its groups, slots, parameters and files. Most tests walk a table of literal inputs
 * and expected answers, with near misses such as wrong case, a shortened name or a number one past
 * the end. Some answers depend on the device id stored by setDeviceId, others on an id and version
 * passed to the call. The last two tests follow an upload from the utils through the registered
 * engine to a fake librarian service, which records the bytes it is given.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "FakeEditorEngine.h"
#include "FakeLibrarianService.h"
#include "QorEditorLibUtils.h"
#include "RegistrationGuard.h"
#include "TempFolder.h"
#include "ZqBuffer.h"
#include "ZqVariant.h"

namespace {

// Turns the library string into a std::string, so that EXPECT_EQ compares the characters and
// prints them on a failure.
std::string str(const ZqString& text) {
    return text.text();
}

// The first seventeen names are the ones with a row in stateValuesInBothForms. The last five have
// no row there: another mix name, an unknown word, the empty text, a name in lower case and one
// with a suffix.
const char* const kAllStateNames[] = {
    "FX1Enable",  "FX2Enable",  "FX3Enable",    "FX4Enable",        "GateEnable", "FX2Mix",
    "FX3Mix",     "FX4WetSend", "Thresh",       "Decay",            "SpkSimType", "StereoImagerType",
    "MicRevMix",  "MicHPFEnable", "MicLowGain", "MicMidGain",       "MicHiGain",  "FX1Mix",
    "Unknown",    "",           "fx1enable",    "FX1EnableState",
};

TEST(QorEditorLibUtils, groupAndSlotTables) {
    QorEditorLibUtils utils;
    const ZqArray<ZqString> groups = utils.getGroupNames();
    const std::vector<std::string> expected = {
        "global", "QorGroupFX1Compressor", "QorGroupFX2Effect", "QorGroupFX3EffectEcho",
        "QorGroupFX4EffectReverb", "QorGroupAmp", "QorGroupGate", "QorGroupCab", "QorGroupMic",
        "QorGroupStereoImagerAcoustic"};
    // The loop below indexes expected by the count of groups, so a longer answer has to stop the
    // test here before it reads past the end of the vector.
    ASSERT_EQ(groups.count(), expected.size());
    for (uint32_t i = 0; i < groups.count(); ++i) {
        EXPECT_EQ(str(groups[i]), expected[i]);
        EXPECT_EQ(utils.requiresModel(groups[i].text()),
                  expected[i] == "QorGroupFX2Effect" || expected[i] == "QorGroupFX4EffectReverb" ||
                      expected[i] == "QorGroupAmp")
            << expected[i];
    }
    EXPECT_FALSE(utils.requiresModel("QorGroupVolume"));

    // Slot numbers start at 1 and the names are case-sensitive, so "stereoimager" gets -1.
    // StereoImager is the odd row: number 7 leads to QorGroupStereoImagerAcoustic, but pairing by
    // name hands "StereoImager" back unchanged. A null group marks a row whose number has no group
    // to compare; numbers out of range are checked after the loop.
    const struct {
        const char* slot;
        int32_t number;
        const char* group;   // getSlotGroupName of the number
        const char* paired;  // getGroupForSlotName of the slot
    } slots[] = {
        {"GuitarProc", 1, "GuitarProc", "GuitarProc"},
        {"FX1", 2, "QorGroupFX1Compressor", "QorGroupFX1Compressor"},
        {"FX2", 3, "QorGroupFX2Effect", "QorGroupFX2Effect"},
        {"FX3", 4, "QorGroupFX3EffectEcho", "QorGroupFX3EffectEcho"},
        {"FX4", 5, "QorGroupFX4EffectReverb", "QorGroupFX4EffectReverb"},
        {"Amp", 6, "QorGroupAmp", "QorGroupAmp"},
        {"StereoImager", 7, "QorGroupStereoImagerAcoustic", "StereoImager"},
        {"stereoimager", -1, nullptr, "stereoimager"},
        {"", -1, nullptr, ""},
    };
    for (const auto& s : slots) {
        EXPECT_EQ(utils.getSlotIndex(s.slot), s.number) << s.slot;
        EXPECT_EQ(str(utils.getGroupForSlotName(s.slot)), s.paired) << s.slot;
        // Goes back from the paired name to the slot, so for these rows the two lookups undo each
        // other, including the names that merely pass through.
        EXPECT_EQ(str(utils.getSlotNameForGroup(s.paired)), s.slot) << s.slot;
        if (s.group != nullptr) {
            EXPECT_STREQ(utils.getSlotGroupName(s.number), s.group);
        }
        EXPECT_EQ(utils.isFlowSlot(s.slot), s.number == 1);
    }
    EXPECT_EQ(utils.getSlotIndex(nullptr), -1);
    // One below the first number, one above the last, and the -1 that getSlotIndex gives for an
    // unknown slot. Feeding that -1 straight back yields the text "Error" and not a null pointer.
    for (int32_t number : {0, 8, -1}) {
        EXPECT_STREQ(utils.getSlotGroupName(number), "Error");
    }
    for (int32_t number = -1; number <= 8; ++number) {
        EXPECT_EQ(utils.isFlowSlotIndex(number), number == 1) << number;
    }
    // The group reached by number 7 has no way back to its slot: it passes through unchanged and
    // does not become "StereoImager".
    EXPECT_EQ(str(utils.getSlotNameForGroup("QorGroupStereoImagerAcoustic")),
              "QorGroupStereoImagerAcoustic");
    EXPECT_EQ(str(utils.getFlowSlotName()), "GuitarProc");
}

TEST(QorEditorLibUtils, presetParamsAndSystemSettings) {
    QorEditorLibUtils utils;
    const char* const presetParams[] = {"QorPresetParamName", "QorPresetParamUUIDLow",
                                        "QorPresetParamUUIDHigh", "QorPresetParamTempo"};
    for (int32_t number = 0; number < 4; ++number) {
        // The number of a preset parameter is its position in the list. The group text used here
        // is no real group name, and the numbers come back all the same.
        EXPECT_EQ(utils.getPresetParamId("any group", presetParams[number]), number);
        EXPECT_EQ(str(utils.getPresetParamName(number)), presetParams[number]);
    }
    // This is the beginning of QorPresetParamTempo, so -1 shows that a name has to match in full.
    EXPECT_EQ(utils.getPresetParamId("global", "QorPresetParamTemp"), -1);
    EXPECT_EQ(str(utils.getPresetParamName(-1)), "");
    EXPECT_EQ(str(utils.getPresetParamName(4)), "");

    // The two directions are not exact inverses. Number 1 has a name, but that name gives -2 when
    // looked up; its number comes from getDirtyStateSettingId. Numbers 5, 6 and 10 are gaps inside
    // the range and give an empty name, just like -1 and 17 outside it. The empty name gives -2
    // and never the number of a gap.
    const struct {
        int32_t number;
        const char* name;
        int32_t back;  // getSystemParamId of the name
    } settings[] = {
        {0, "QorSystemParamPresetIndex", 0},
        {1, "QorSystemParamDirtyState", -2},
        {2, "QorSystemDeviceFrontLight", 2},
        {3, "QorSystemParamWirelessMode", 3},
        {4, "QorSystemParamWirelessChannel", 4},
        {5, "", -2},
        {6, "", -2},
        {7, "QorSystemParamGlobalEQMode", 7},
        {8, "QorSystemParamLineOutAudioMix", 8},
        {9, "QorSystemParamUSBOutputLevel", 9},
        {10, "", -2},
        {11, "QorSystemParamW40TNeedsUpdate", 11},
        {12, "QorSystemParamDeviceBatteryLevel", 12},
        {13, "QorSystemParamGuitarDIMode", 13},
        {14, "QorSystemParamCabinetTuning", 14},
        {15, "QorSystemEcoRecharge", 15},
        {16, "QorSystemParamGuitarInputGain", 16},
        {17, "", -2},
        {-1, "", -2},
    };
    for (const auto& s : settings) {
        EXPECT_EQ(str(utils.getSystemParamName(s.number)), s.name) << s.number;
        EXPECT_EQ(utils.getSystemParamId(s.name), s.back) << s.name;
    }
    // The tuner switch is a setting without a row: its exact name alone has a number.
    const struct {
        const char* name;
        // TunerEnable shares 13 with QorSystemParamGuitarDIMode. Going from 13 back to a name
        // yields the guitar setting, so a caller cannot recover the tuner switch from its number.
        int32_t id;
    } tuner[] = {{"TunerEnable", 13}, {"Tuner", -2}, {"TunerEnabled", -2}, {"tunerenable", -2}};
    for (const auto& t : tuner) {
        EXPECT_EQ(utils.getSystemParamId(t.name), t.id) << t.name;
    }
    EXPECT_EQ(utils.getDirtyStateSettingId(), 1);
}

TEST(QorEditorLibUtils, stateValuesInBothForms) {
    QorEditorLibUtils utils;
    // Each state name stands for a group and a parameter in it. Parameters that begin with @ occur
    // in several groups, so only the pair is unique: @enabled means FX1Enable in the compressor
    // group and GateEnable in the gate group. An empty asset means that the state has none, as for
    // the @ rows and MicHPFEnable.
    const struct {
        const char* state;
        const char* group;
        const char* param;
        const char* asset;
    } rows[] = {
        {"FX1Enable", "QorGroupFX1Compressor", "@enabled", ""},
        {"FX2Enable", "QorGroupFX2Effect", "@enabled", ""},
        {"FX3Enable", "QorGroupFX3EffectEcho", "@enabled", ""},
        {"FX4Enable", "QorGroupFX4EffectReverb", "@enabled", ""},
        {"GateEnable", "QorGroupGate", "@enabled", ""},
        {"FX2Mix", "QorGroupFX2Effect", "@wetDry", ""},
        {"FX3Mix", "QorGroupFX3EffectEcho", "@wetDry", ""},
        {"FX4WetSend", "QorGroupFX4EffectReverb", "@wetDry", ""},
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
    for (const auto& r : rows) {
        EXPECT_STREQ(utils.groupForStateValue(r.state), r.group);
        EXPECT_STREQ(utils.paramForStateValue(r.state), r.param);
        EXPECT_STREQ(utils.assetForStateValue(r.state), r.asset);
        EXPECT_TRUE(utils.isStateParam(r.group, r.param)) << r.state;
        // The way back gives the state name only for the @ parameters. The others keep their own
        // name, so Thresh in QorGroupGate comes back as Thresh.
        EXPECT_EQ(str(utils.getStateParamName(r.group, r.param)),
                  r.param[0] == '@' ? r.state : r.param);
    }
    // Both forms answer alike for every name, listed or not; unknown names pass through.
    for (const char* name : kAllStateNames) {
        EXPECT_EQ(str(utils.getStateParamGroup(name)), utils.groupForStateValue(name)) << name;
        EXPECT_EQ(str(utils.getParamForStateParam(name)), utils.paramForStateValue(name)) << name;
    }
    const char* unknown = "Unknown";
    // Both sides are const char pointers, so EXPECT_EQ compares addresses and not characters. The
    // result for an unknown name is the caller's own pointer, which means that it stays valid only
    // as long as the argument does.
    EXPECT_EQ(utils.paramForStateValue(unknown), unknown) << "the very text it was given";
    EXPECT_STREQ(utils.groupForStateValue("Unknown"), "");

    // The two @ parameters count as state parameters in any group, even in one with no state name
    // for them. A plain parameter counts only in its own group: Thresh does in QorGroupGate but
    // not in QorGroupAmp.
    EXPECT_TRUE(utils.isStateParam("QorGroupAmp", "@enabled"));
    EXPECT_TRUE(utils.isStateParam("anything", "@wetDry"));
    EXPECT_FALSE(utils.isStateParam("QorGroupAmp", "Thresh"));
    EXPECT_FALSE(utils.isStateParam("QorGroupMic", "MicVolume"));
    // No state name exists for these pairs, so the parameter comes back as it was given.
    EXPECT_EQ(str(utils.getStateParamName("QorGroupAmp", "@enabled")), "@enabled");
    EXPECT_EQ(str(utils.getStateParamName("QorGroupFX1Compressor", "@wetDry")), "@wetDry");
    EXPECT_EQ(str(utils.getStateParamName("QorGroupGate", "Thresh")), "Thresh");
}

TEST(QorEditorLibUtils, answersThatDependOnTheModel) {
    QorEditorLibUtils utils;
    // The same questions are asked of two models. An empty group means that the model has no group
    // for that volume: 0x240002 lacks one for MicVolume and 0x240003 lacks one for AudioVolume.
    const struct {
        uint32_t device;
        const char* micVolumeGroup;
        const char* guitarVolumeGroup;
        const char* audioVolumeGroup;
        bool masterStateHidden;
        bool spkSimTypeHiddenInFlow;
        bool masterHiddenInFx1;
    } models[] = {
        {0x240002, "", "QorZrGroupVolume", "QorZrGroupVolume", false, false, false},
        {0x240003, "QorGroupVolume", "QorGroupVolume", "", true, true, true},
    };
    for (const auto& m : models) {
        // The calls in this loop take no device argument, so the stored id has to be set before
        // any of them is asked.
        utils.setDeviceId(m.device);
        SCOPED_TRACE(m.device);
        EXPECT_EQ(str(utils.getVolumeGroup("MicVolume")), m.micVolumeGroup);
        EXPECT_EQ(str(utils.getVolumeGroup("GuitarVolume")), m.guitarVolumeGroup);
        EXPECT_EQ(str(utils.getVolumeGroup("AudioVolume")), m.audioVolumeGroup);
        EXPECT_EQ(str(utils.getVolumeGroup("Volume")), "");
        EXPECT_EQ(utils.isHiddenStateValue("MasterState"), m.masterStateHidden);
        EXPECT_EQ(utils.isHiddenParam("SpkSimType", "GuitarProc"), m.spkSimTypeHiddenInFlow);
        EXPECT_EQ(utils.isHiddenParam("Master", "FX1"), m.masterHiddenInFx1);
        // From here on both models must agree. Whether a parameter is hidden depends on the slot
        // as well: Phase is hidden in StereoImager but not in GuitarProc.
        EXPECT_TRUE(utils.isHiddenParam("Phase", "StereoImager"));
        EXPECT_TRUE(utils.isHiddenParam("MSWidth", "GuitarProc"));
        EXPECT_FALSE(utils.isHiddenParam("Master", "StereoImager"));
        EXPECT_FALSE(utils.isHiddenParam("Phase", "GuitarProc"));
        EXPECT_TRUE(utils.isHiddenStateValue("SyncSelectState"));
        EXPECT_FALSE(utils.isHiddenStateValue("FX1EnableState"));
    }
    // The loop leaves 0x240003 behind, so the id is put back before the remaining checks.
    utils.setDeviceId(0x240002);
    for (const char* name : {"MicVolume", "GuitarVolume", "AudioVolume"}) {
        EXPECT_TRUE(utils.isVolumeParam("any", name));
        // For the three volume names the group decides: without one they do not count as grouped.
        // Gain counts as grouped even with an empty group.
        EXPECT_FALSE(utils.isGroupedParam(name, ""));
        EXPECT_TRUE(utils.isGroupedParam(name, "QorGroupVolume"));
    }
    EXPECT_FALSE(utils.isVolumeParam("QorGroupVolume", "Volume"));
    EXPECT_TRUE(utils.isGroupedParam("Gain", ""));
}

TEST(QorEditorLibUtils, hiddenObjectsSettingsAndNotifications) {
    QorEditorLibUtils utils;
    for (const char* slot : {"Tuner", "MicReverb", "Looper", "SpkSimSubR", "AudioEQL", "DEQ_L",
                             "AudioEQR", "DEQ_R", "TrevaneStereoWide", "GuitarEQL", "DEQ_L_GT",
                             "GuitarEQR", "DEQ_R_GT"}) {
        EXPECT_TRUE(utils.isHiddenSlot(slot)) << slot;
    }
    for (const char* asset : {"XjGuitarFlow", "XjAGuitarFlow", "ZqSineChorus",
                              "BypassMonoToStereo"}) {
        EXPECT_TRUE(utils.isHiddenAsset(asset)) << asset;
    }
    // An ordinary name, the empty text and a listed name in lower case are not hidden, which shows
    // that the lists match whole names and their case.
    for (const char* name : {"Amp", "GuitarProc", "", "tuner"}) {
        EXPECT_FALSE(utils.isHiddenSlot(name)) << name;
        EXPECT_FALSE(utils.isHiddenAsset(name)) << name;
    }
    EXPECT_FALSE(utils.isHiddenSlot(nullptr));
    for (const char* name : {"SYMBOL_Thresh", "SYMBOL_Decay", "SYMBOL_SpkSimType", "TunerEnable",
                             "MicVolume", "GuitarVolume", "AudioVolume"}) {
        EXPECT_TRUE(utils.isEditBufferSetting(name)) << name;
    }
    // The same word is a setting only with its SYMBOL_ prefix.
    EXPECT_FALSE(utils.isEditBufferSetting("Thresh"));
    for (const char* name : {"EditBuffer_ParamChanged", "EditBuffer_PropChanged",
                             "EditBuffer_PresetContentsWillChange",
                             "EditBuffer_PresetContentsDidChange",
                             "EditBuffer_DevicePresetChanged", "EditBuffer_PresetSavedToDevice",
                             "ZeDor_TaskProgress", "Device_SettingChanged"}) {
        EXPECT_TRUE(utils.shouldForwardNotification(name)) << name;
    }
    // This name resembles several entries of the list but is not one of them, so a match on the
    // EditBuffer_ prefix alone would fail here.
    EXPECT_FALSE(utils.shouldForwardNotification("EditBuffer_PresetChanged"));
    EXPECT_FALSE(utils.shouldForwardNotification(""));
}

TEST(QorEditorLibUtils, deviceRangeAndCapabilities) {
    QorEditorLibUtils utils;
    // Holds the four ids of the family and the nearest id on either side, so a range check that is
    // off by one at either end is caught.
    for (uint32_t device : {0x23FFFFu, 0x240000u, 0x240001u, 0x240002u, 0x240003u, 0x240004u}) {
        const bool family = device >= 0x240000 && device <= 0x240003;
        EXPECT_EQ(utils.isSupportedDevice(device), family) << device;
        // The lowest and the highest possible version must give the same answers, because these
        // capabilities depend on the device alone.
        for (uint32_t version : {0u, 0xFFFFFFFFu}) {
            const bool answers[] = {
                utils.supportsCapabilityA(device, version),
                utils.supportsCapabilityB(device, version),
                utils.supportsSystemSettings(device, version),
                utils.supportsDeviceParams(device, version),
                utils.sendsPresetChangeEvents(device, version),
                utils.sendsAssetChangeEvents(device, version),
                utils.sendsParamChangeEvents(device, version),
                utils.sendsGlobalChangeEvents(device, version),
                utils.sendsSettingChangeEvents(device, version),
            };
            for (bool answer : answers) {
                EXPECT_EQ(answer, family) << device << " " << version;
            }
        }
    }
}

TEST(QorEditorLibUtils, deviceUrlsMatchTheirDevice) {
    QorEditorLibUtils utils;
    // The device has to be in the family before the key counts: with 0x250000 neither the right
    // udid nor OFFLINE matches. Inside the family an empty udid accepts any key and the key
    // OFFLINE accepts any udid. Otherwise the two texts must be equal, including their case, so
    // "abc" does not match "ABC".
    const struct {
        const char* udid;  // null: no member
        uint32_t device;
        const char* key;
        bool matches;
    } cases[] = {
        {"ABC", 0x240001, "ABC", true},   {"ABC", 0x240001, "OFFLINE", true},
        {"ABC", 0x240001, "XYZ", false},  {"", 0x240001, "XYZ", true},
        {"", 0x240001, "OFFLINE", true},  {"ABC", 0x250000, "ABC", false},
        {"", 0x250000, "OFFLINE", false}, {"abc", 0x240003, "ABC", false},
    };
    for (const auto& c : cases) {
        ZqVariant url(kVarDictionary);
        url["udid"] = ZqVariant(c.udid);
        url["device"] = ZqVariant(c.device);
        const ZqVariant before = url;
        EXPECT_EQ(utils.isDeviceURLForDevice(url, c.key), c.matches)
            << c.udid << " " << c.device << " " << c.key;
        // Indexing is how the members were added above, so the count is compared to show that
        // asking about a URL does not add any.
        EXPECT_EQ(url.count(), before.count());
    }
    // A URL without members names no device of the family, and stays without members.
    const ZqVariant empty(kVarDictionary);
    EXPECT_FALSE(utils.isDeviceURLForDevice(empty, "ABC"));
    EXPECT_EQ(empty.count(), 0u);
    ZqVariant numericUdid(kVarDictionary);
    numericUdid["udid"] = ZqVariant(int32_t{7});
    numericUdid["device"] = ZqVariant(uint32_t{0x240000});
    // The number 7 is not turned into the text "7". It is treated as an empty udid, and so any key
    // matches.
    EXPECT_TRUE(utils.isDeviceURLForDevice(numericUdid, "XYZ")) << "a udid that is no text is empty";
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnvironment {
public:
    // A null value removes the variable for the scope. The name is kept as a pointer and used
    // again in the destructor, so it has to outlive the object; the tests pass literals. The
    // environment belongs to the whole process, so nothing else may read or change it at the same
    // time.
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        hadValue_ = old != nullptr;
        if (hadValue_) {
            // The old value is copied because the pointer from getenv may stop being valid once
            // setenv or unsetenv runs.
            old_ = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        // hadValue_ tells a variable that was unset from one that was set to an empty text; old_
        // alone is empty in both cases.
        if (hadValue_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, possibly in the middle of a later scope, so
    // copying is ruled out.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
    bool hadValue_ = false;
    std::string old_;
};

TEST(QorEditorLibUtils, connectionFileLivesInTheApplicationSupportFolder) {
    QorEditorLibUtils utils;
    zqtest::TempFolder data;
    {
        ScopedEnvironment xdg("XDG_DATA_HOME", data.path().c_str());
        EXPECT_EQ(str(utils.getDeviceConnectionFilePath()),
                  data.path().string() + "/Taloran/Qor Dozore/deviceConnection.json");
    }
    zqtest::TempFolder home;
    {
        // XDG_DATA_HOME has to be absent here, or a value from the machine running the test could
        // take the place of the fallback under HOME.
        ScopedEnvironment xdg("XDG_DATA_HOME", nullptr);
        ScopedEnvironment homeVariable("HOME", home.path().c_str());
        EXPECT_EQ(str(utils.getDeviceConnectionFilePath()),
                  home.path().string() + "/.local/share/Taloran/Qor Dozore/deviceConnection.json");
    }
    // Both folders are still empty after the calls, so the path is only put together and a caller
    // that writes the file has to create the folders itself.
    EXPECT_TRUE(std::filesystem::is_empty(data.path())) << "nothing is created";
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

TEST(QorEditorLibUtils, resourceNamesByModelAndExactFirmware) {
    QorEditorLibUtils utils;
    // Model 0x240003 gets its own table at both versions tried. For the other ids only an exact
    // version picks a special table: 0x01300063 gives the 130 file, while 0x01300062 and
    // 0x01300064, one to either side, fall back to the plain one.
    const struct {
        uint32_t device;
        uint32_t version;
        const char* table;
    } tables[] = {
        {0x240003, 0x01300063, "XjAMainSymTab.dat"}, {0x240003, 0, "XjAMainSymTab.dat"},
        {0x240002, 0x01300063, "XjMainSymTab130.dat"}, {0x240000, 0x0131006B, "XjMainSymTab131.dat"},
        {0x240002, 0x01300064, "XjMainSymTab.dat"},    {0x240002, 0x0131006C, "XjMainSymTab.dat"},
        {0x240002, 0x01300062, "XjMainSymTab.dat"},    {0x240001, 0, "XjMainSymTab.dat"},
    };
    for (const auto& t : tables) {
        EXPECT_EQ(str(utils.getSymbolTableFileName(t.device, t.version)), t.table)
            << std::hex << t.device << " " << t.version;
    }
    EXPECT_EQ(str(utils.getDefaultPresetFileName(0x240003)), "default_preset_acoustic.json");
    EXPECT_EQ(str(utils.getDefaultPresetFileName(0x240002)), "default_preset.json");
    EXPECT_EQ(str(utils.getSymbolTableCacheKey(0x240003)), "CachedQorSymbolTableAcoustic");
    EXPECT_EQ(str(utils.getSymbolTableCacheKey(0x240000)), "CachedQorSymbolTable");
}

TEST(QorEditorLibUtils, constantAnswers) {
    QorEditorLibUtils utils;
    // A new object already answers as 0x240002 with version 0, so it can be asked before any
    // device has been set.
    EXPECT_EQ(utils.getDeviceId(), 0x240002u);
    EXPECT_EQ(utils.getDeviceVersion(), 0u);
    EXPECT_EQ(utils.getDefaultDeviceId(), 0x240002u);
    utils.setDeviceVersion(0x0131006B);
    EXPECT_EQ(utils.getDeviceVersion(), 0x0131006Bu);
    bool flag = true;
    EXPECT_EQ(utils.supportsDeviceFlagQuery(&flag), 1);
    // The call answers 1 but does not write through the pointer, so a caller has to give the flag
    // a value beforehand.
    EXPECT_TRUE(flag);
    const struct {
        const char* name;
        // 64 bits hold both the negative codes and 0xFFFFFFFF without mixing them up. A tag
        // returned as a signed -1 would not equal 4294967295 here, so the check covers the
        // signedness too. The calls all run while the array is being built, before the first
        // comparison.
        int64_t answer;
        int64_t expected;
    } numbers[] = {
        {"usesObjectTransfer", utils.usesObjectTransfer(), 1},
        {"allowsDeviceControl", utils.allowsDeviceControl(), 1},
        {"objectNameReadMode", utils.objectNameReadMode(), 0},
        {"objectWriteMode", utils.objectWriteMode(), 0},
        {"chunkedImpulseResponseRead", utils.chunkedImpulseResponseRead(), 0},
        {"assetThrottleIntervalMs", utils.assetThrottleIntervalMs(), 100},
        {"deviceTickIntervalMs", utils.deviceTickIntervalMs(), 0},
        {"reservedQueryA", utils.reservedQueryA(), 0},
        {"librarianReplyTimeoutMs", utils.librarianReplyTimeoutMs(), 10000},
        {"librarianWriteSettleMs", utils.librarianWriteSettleMs(), 300},
        {"getPresetCount", utils.getPresetCount(), 5},
        {"deviceReportsPresetCount", utils.deviceReportsPresetCount(nullptr, nullptr), 0},
        {"getReservedPresetIndex", utils.getReservedPresetIndex(), -1},
        {"getImpulseResponseSlotCount", utils.getImpulseResponseSlotCount(0, nullptr, nullptr, 0), 0},
        {"getImpulseResponseSourceSlot", utils.getImpulseResponseSourceSlot(3, nullptr), 2},
        {"readEditBuffer", utils.readEditBuffer(nullptr), -3},
        {"writeEditBuffer", utils.writeEditBuffer(nullptr), -3},
        {"beginSetlistRead", utils.beginSetlistRead(), -3},
        {"endSetlistRead", utils.endSetlistRead(), -3},
        {"beginSetlistWrite", utils.beginSetlistWrite(), -3},
        {"endSetlistWrite", utils.endSetlistWrite(), -3},
        {"readPresetFromDevice", utils.readPresetFromDevice(0, nullptr), -3},
        {"writePresetToDevice", utils.writePresetToDevice(0, nullptr), -3},
        {"globalChangeFlagA", utils.globalChangeFlagA(1), 0},
        {"globalChangeFlagB", utils.globalChangeFlagB(1), 0},
        {"handlesGlobalChange", utils.handlesGlobalChange(ZqVariant()), 0},
        {"sendsDeviceTick", utils.sendsDeviceTick(), 0},
        {"reservedQueryB", utils.reservedQueryB(), 0},
        {"skipsQueuedEvent", utils.skipsQueuedEvent(), 0},
        {"handlesSettingChange", utils.handlesSettingChange(ZqVariant()), 0},
        {"getPresetIndexValueId", utils.getPresetIndexValueId(), 0},
        {"reservedIdA", utils.reservedIdA(), -2},
        {"clearsDirtyState", utils.clearsDirtyState("QorSystemParamPresetIndex"), 0},
        {"settingPollDelayMs", utils.settingPollDelayMs(), 0},
        {"skipsModelParamCollection", utils.skipsModelParamCollection("ZqAmpCrunchBox"), 1},
        {"readsBackModelParams", utils.readsBackModelParams("ZqAmpCrunchBox"), 0},
        {"rereadEditBuffer", utils.rereadEditBuffer(nullptr), -3},
        {"presetNeedsConversion", utils.presetNeedsConversion(0x240002, 0), 0},
        {"convertPreset", utils.convertPreset(nullptr), -3},
        {"handlesEditBufferSetting", utils.handlesEditBufferSetting("MicVolume"), 0},
        {"isNamedDeviceSetting", utils.isNamedDeviceSetting("MicVolume"), 0},
        {"readsBackParam", utils.readsBackParam("QorGroupAmp", "Gain"), 0},
        {"isTrackedGlobal", utils.isTrackedGlobal(0), 0},
        {"reservedQueryC", utils.reservedQueryC(), 0},
        {"reservedIdB", utils.reservedIdB(), -1},
        {"reservedCommandA", utils.reservedCommandA(), -3},
        {"getObjectInfo", utils.getObjectInfo(0, nullptr), -3},
        {"interceptsParamSet", utils.interceptsParamSet("x", ZqVariant()), 0},
        {"getRejectedObjectTag", utils.getRejectedObjectTag(), 0xFFFFFFFF},
        {"uploadObjectHook", utils.uploadObjectHook(0, ZqBuffer()), -3},
    };
    for (const auto& n : numbers) {
        EXPECT_EQ(n.answer, n.expected) << n.name;
    }
    const struct {
        const char* name;
        ZqString answer;
        const char* expected;
    } texts[] = {
        {"getGlobalGroupName", utils.getGlobalGroupName(3), ""},
        {"reservedTextA", utils.reservedTextA(), "Not Implemented"},
        {"reservedTextB", utils.reservedTextB(), "Not Implemented"},
        {"getPolledSettingName", utils.getPolledSettingName(), ""},
        {"getGlobalValueKey", utils.getGlobalValueKey(1, ZqVariant()), ""},
        {"toEditorAssetName", utils.toEditorAssetName("Amp X"), "Amp X"},
        {"getDeviceGroupForSetting", utils.getDeviceGroupForSetting("MicVolume"), ""},
        {"getDeviceParamForSetting", utils.getDeviceParamForSetting("MicVolume"), ""},
        {"toDeviceParamName", utils.toDeviceParamName("Gain"), "Gain"},
        {"toDeviceValueName", utils.toDeviceValueName("Gain"), "Gain"},
    };
    for (const auto& t : texts) {
        EXPECT_EQ(str(t.answer), t.expected) << t.name;
    }
    // The call gets pointers and could rewrite both texts, so they are read again afterwards to
    // show that neither has changed.
    ZqString group("QorGroupAmp");
    ZqString param("Gain");
    utils.adjustOutgoingParam(&group, &param);
    EXPECT_EQ(str(group), "QorGroupAmp");
    EXPECT_EQ(str(param), "Gain");
    // The numbers describe one channel of 2048 samples at 4 bytes each, which makes 8192 bytes of
    // sample data.
    const ImpulseResponseFormat format = utils.getImpulseResponseFormat();
    EXPECT_EQ(format.firstWord, 0u);
    EXPECT_EQ(format.secondWord, 1u);
    EXPECT_STREQ(format.name, "");
    EXPECT_EQ(format.channels, 1u);
    EXPECT_EQ(format.sampleCount, 2048u);
    EXPECT_EQ(format.bytesPerSample, 4u);
    EXPECT_EQ(format.sampleRate, 48000u);
    EXPECT_EQ(utils.getHashProvider(), nullptr);
}

TEST(QorEditorLibUtils, uploadPresetPropertySendsANameOnlyPresetSection) {
    QorEditorLibUtils utils;
    // The engine holds pointers to the utils and the service, and the registration points to the
    // engine. Declared in this order they are destroyed in reverse, so the engine is unregistered
    // while everything it refers to still exists.
    FakeLibrarianService service(0x240002, 0x0131006B, 5);
    FakeEditorEngine engine(&utils, &service);
    RegistrationGuard registration(&engine);
    // The upload goes out only with a non-null handle; a call with null further down returns 0 and
    // sends nothing.
    const int handle = 0;

    ASSERT_EQ(utils.uploadPresetProperty("name", ZqVariant("abc"), 0, &handle), 0);
    ASSERT_EQ(service.writes.size(), 1u);
    // "abc" takes 4 bytes with its NUL, so the message has 20 + 10 + 4 + 6 = 40 bytes. The sizes
    // checked below are the same sum with another text length.
    const std::vector<uint8_t> expected = {
        0x00, 0x00, 0x00, 0x80, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x80,
        0x02, 0x00, 0x50, 0x53, 0x52, 0x50, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00,
        0x00, 0x00, 0x61, 0x62, 0x63, 0x00, 0x02, 0x00, 0x00, 0x80, 0x00, 0x00};
    EXPECT_EQ(service.writes[0].bytes, expected);
    EXPECT_EQ(service.writes[0].index, 0xFFFFFFFFu);

    // Another property and a missing handle both return 0 although nothing is sent. A result of 0
    // therefore does not prove a write, and the count of recorded writes has to be checked as
    // well.
    EXPECT_EQ(utils.uploadPresetProperty("tempo", ZqVariant("abc"), 0, &handle), 0);
    EXPECT_EQ(utils.uploadPresetProperty("name", ZqVariant("abc"), 0, nullptr), 0);
    EXPECT_EQ(service.writes.size(), 1u) << "nothing more was sent";

    // 62 ASCII bytes, a two-byte character at bytes 63 and 64, then more text.
    const std::string longName = std::string(62, 'n') + "\xC3\xA9" + std::string(6, 'x');
    // The name has 62 + 2 + 6 = 70 bytes and is shortened. A cut after byte 63 would leave half of
    // the two-byte character, so the whole character goes and 62 bytes remain. With the NUL that
    // is 63, and 99 for the message.
    ASSERT_EQ(utils.uploadPresetProperty("name", ZqVariant(longName.c_str()), 0, &handle), 0);
    // This refers into the recorded writes, which the next upload adds to, so it must not be used
    // after that call.
    const std::vector<uint8_t>& sent = service.writes.back().bytes;
    ASSERT_EQ(sent.size(), 20u + 10u + 63u + 6u);
    EXPECT_EQ(sent[26], 63) << "length field: 62 bytes and the NUL";
    EXPECT_EQ(std::string(sent.begin() + 30, sent.begin() + 92), std::string(62, 'n'));

    // A number is not converted to the text "5". An empty name is sent with only its NUL, which
    // gives 20 + 10 + 1 + 6 = 37 bytes.
    ASSERT_EQ(utils.uploadPresetProperty("name", ZqVariant(int32_t{5}), 0, &handle), 0);
    EXPECT_EQ(service.writes.back().bytes.size(), 20u + 11u + 6u) << "the empty text";

    service.ready = false;
    // The service's own code reaches the caller unchanged, so it can be told apart from the -1 for
    // a missing engine or service.
    EXPECT_EQ(utils.uploadPresetProperty("name", ZqVariant("abc"), 0, &handle),
              FakeLibrarianService::kNotReady);
}

TEST(QorEditorLibUtils, uploadWithoutEngineOrServiceSendsNothing) {
    QorEditorLibUtils utils;
    const int handle = 0;
    {
        // The block ends this registration before the next one is made. With no engine registered
        // the upload answers -1, and an engine without a service gives the same answer, so the two
        // cases look alike to a caller.
        RegistrationGuard registration(nullptr);
        EXPECT_EQ(utils.uploadPresetProperty("name", ZqVariant("abc"), 0, &handle), -1);
    }
    FakeEditorEngine engine(&utils, nullptr);
    RegistrationGuard registration(&engine);
    EXPECT_EQ(utils.uploadPresetProperty("name", ZqVariant("abc"), 0, &handle), -1);
}

}  // namespace
