/*
 * Answers small application-specific questions from fixed tables and short calculations: colours,
 * file types, icon and nib names, slot labels and time estimates. The file types for presets and
 * archives depend on the model last connected, which is asked of the parameter engine at each
 * call, while knob colours and icon names take the device ID from their caller. The first-run
 * defaults are written to a store that the caller may pass in. Lookups without a match answer
 * none, and numeric helpers that cannot answer print a line and return a fixed value.
 */
#include "AppSpecificUtils.h"

#include <cstdio>

#include "ParamValueInterposer.h"
#include "ParamValueServer.h"
#include "UserDefaults.h"
#include "Image.h"
#include "Nib.h"
#include "View.h"

namespace {

// Without a delegate or a stored value the answer is false, so callers fall back to the electric
// file types. The ID comes from the engine's "systemState" group, not from the UserDefaults entry
// of the same name that setInitialUserDefaults writes.
bool connectedModelIsAcoustic() {
    auto getter = ParamValueServer::sharedInstance()->paramValueGetDelegate();
    if (!getter) return false;
    auto model = getter->getIntegerValueForGroupID("systemState", "lastConnectedDeviceID");
    return model && *model == AppSpecificUtils::acousticDeviceID;
}

}  // namespace

kit::Color AppSpecificUtils::knobStandardColor() { return kit::Color::rgb255(135, 109, 73); }
kit::Color AppSpecificUtils::knobAlternateColor() { return kit::Color::rgb255(245, 188, 134); }
kit::Color AppSpecificUtils::panelBackgroundColor() { return kit::Color::rgb255(47, 34, 25); }
kit::Color AppSpecificUtils::listItemActiveIndicatorColor() {
    return kit::Color::rgb255(240, 214, 81);
}

std::shared_ptr<const kit::Image> AppSpecificUtils::genericKnobImage() {
    return kit::Image::named("GenericKnob");
}

std::optional<std::string> AppSpecificUtils::assetCatalogBackgroundImageName() { return std::nullopt; }

const std::vector<std::string>& AppSpecificUtils::binaryPresetFileTypes() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid. The model-dependent lists below are returned by value instead, because their
    // content can differ between calls.
    static const std::vector<std::string> types{"bin"};
    return types;
}

const std::vector<std::string>& AppSpecificUtils::impulseResponseFileTypes() {
    static const std::vector<std::string> types{"wav"};
    return types;
}

std::vector<std::string> AppSpecificUtils::presetFileTypes() {
    return {connectedModelIsAcoustic() ? "qorazqp" : "qorzqp"};
}

std::vector<std::string> AppSpecificUtils::archiveFileTypes() {
    return {connectedModelIsAcoustic() ? "qorazqa" : "qorzqa"};
}

void AppSpecificUtils::setInitialUserDefaults() { setInitialUserDefaults(UserDefaults::standard()); }

void AppSpecificUtils::setInitialUserDefaults(UserDefaults& store) {
    // Tests for presence, not for the value: a warning the user has switched off is stored as
    // false and must not be turned on again at the next start.
    auto missing = [&](const std::string& key) { return !store.objectForKey(key).has_value(); };
    if (missing("WarnOfUnsavedChanges")) store.setBool("WarnOfUnsavedChanges", true);
    if (missing("WarnOfDeviceToneOverwrite")) store.setBool("WarnOfDeviceToneOverwrite", true);
    if (missing("EulaAccepted")) store.setBool("EulaAccepted", false);
    if (missing("lastConnectedDeviceID")) store.setInteger("lastConnectedDeviceID", defaultDeviceID);
    if (missing("lastAcousticLandscapeLayoutID"))
        store.setString("lastAcousticLandscapeLayoutID", "Vertical Dual Column");
}

std::pair<kit::Color, kit::Color> AppSpecificUtils::knobColors(const std::string& groupID,
                                                               int64_t deviceID) {
    // Both conditions are needed for the light pair: on the acoustic model the group
    // "systemAudioOutputs" still gets the dark pair that every other model uses.
    if (deviceID == acousticDeviceID && groupID != "systemAudioOutputs")
        return {kit::Color::rgb255(245, 194, 132), kit::Color::rgb255(245, 188, 134)};
    return {kit::Color::rgb255(104, 76, 56), kit::Color::rgb255(122, 97, 66)};
}

std::optional<std::string> AppSpecificUtils::midiAssignLauncherNibName(const std::string& groupID,
                                                                       const std::string& paramID) {
    static const std::pair<const char*, const char*> unassignable[] = {
        {"QorGroupVolume", "graphSlot_EnabledState"},
        {"QorZrGroupVolume", "graphSlot_EnabledState"},
        {"systemState", "uSBOutputLevel"},
        {"systemState", "lineOutAudioMix"},
    };
    // Group and parameter must match in the same row. "lineOutAudioMix" under a group other than
    // "systemState" still gets the launcher. Comparing a std::string with the table's pointer
    // compares the text, not the address.
    for (const auto& [group, param] : unassignable)
        if (groupID == group && paramID == param) return std::nullopt;
    return "MidiAssignViewLauncher";
}

std::string AppSpecificUtils::presetLocationName(int64_t index) {
    // C++ division truncates toward zero and the remainder takes the sign of the index.
    const int64_t bank = index / 4 + 1;
    // Four slots make a bank, lettered A to D, and banks count from 1. Index 6 gives bank 6 / 4 +
    // 1 = 2 and letter 6 % 4 = 2, so "<02C>". Index -1 has remainder -1, which has no letter.
    const int64_t letter = index % 4;
    if (letter < 0) return "<--->";
    std::string label = "<";
    // Index 35 is the last slot of bank 9 (35 / 4 + 1), labelled "<09D>". From index 36, "<10A>",
    // the bank has two digits of its own and needs no padding.
    if (index <= 35) label += "0";
    label += std::to_string(bank);
    label += static_cast<char>('A' + letter);
    label += ">";
    return label;
}

double AppSpecificUtils::reorderDurationForDeviceToneGroupAtStartingIndices(
    const std::vector<int64_t>& startingIndices, const std::vector<int64_t>& endingIndices) {
    // The loop below indexes both lists with one counter, so unequal lengths must be turned away
    // first. The negative result cannot be confused with the 0 seconds of two empty lists.
    if (startingIndices.size() != endingIndices.size()) {
        std::printf("!!!AppSpecificUtils.reorderDurationForDeviceToneGroupAtStartingIndices: "
                    "starting and ending indices arrays differ in their count!!!\n");
        std::fflush(stdout);
        return -1.0;
    }
    // Each moved preset costs a fixed 0.31 seconds, and each slot of distance beyond the first
    // adds 0.140831. One preset going from 5 to 2 has distance 3, so the estimate is 0.31 + 2 *
    // 0.140831 = 0.591662.
    double seconds = static_cast<double>(startingIndices.size()) * 0.31;
    // Must come before the direction is taken, which reads element 0 of both lists.
    if (startingIndices.empty()) return seconds;
    // The direction of the first entry holds for every entry.
    const bool downward = startingIndices[0] >= endingIndices[0];
    for (size_t i = 0; i < startingIndices.size(); ++i) {
        const int64_t distance = downward ? startingIndices[i] - endingIndices[i]
                                          : endingIndices[i] - startingIndices[i];
        seconds += static_cast<double>(distance - 1) * 0.140831;
    }
    return seconds;
}

std::optional<std::string> AppSpecificUtils::iconName(const std::string& baseName, int64_t deviceID) {
    const bool acoustic = deviceID == acousticDeviceID;
    if (baseName == "HallReverbIcon")
        return acoustic ? "HallReverbIconAcoustic" : "HallReverbIconBlack";
    if (baseName == "PlateReverbIcon")
        return acoustic ? "PlateReverbIconAcoustic" : "PlateReverbIconBlack";
    // These icons have a single variant, so the device ID plays no part here. Only the two reverb
    // names handled above have an acoustic image. The match is exact and case-sensitive, and an
    // unlisted name answers none.
    static const std::pair<const char*, const char*> table[] = {
        {"ChorusIcon", "ChorusIconBlack"},
        {"PhaserIcon", "PhaserIconBlack"},
        {"FlangerIcon", "FlangerIconBlack"},
        {"TremoloIcon", "TremoloIconBlack"},
        {"RoomReverbIcon", "RoomReverbIconBlack"},
        {"SpringReverbIcon", "SpringReverbIconBlack"},
        {"OneSpeakerCabWhite", "OneSpeakerCabBlack"},
        {"TwoSpeakerCabWhite", "TwoSpeakerCabBlack"},
        {"FourSpeakerCabWhite", "FourSpeakerCabBlack"},
        {"BypassCabWhite", "BypassCabBlack"},
        {"DigitalDelayIcon", "DigitalDelayIconBlack"},
        {"EchoIcon", "EchoIconBlack"},
    };
    for (const auto& [base, image] : table)
        if (baseName == base) return image;
    return std::nullopt;
}

std::shared_ptr<kit::View> AppSpecificUtils::loadListViewHighlightGrouper() {
    auto objects = kit::Nib::loadTopLevelObjects("ListViewHighlightGrouper", nullptr);
    if (!objects) return nullptr;
    // The top-level objects need not all be views. The cast gives null for any other kind, which
    // skips it, and the shared pointer returned keeps the view alive after the list is gone.
    for (const auto& object : *objects)
        if (auto view = std::dynamic_pointer_cast<kit::View>(object)) return view;
    return nullptr;
}

// ParamControlUtils calls this for curve identifier 5, so a parameter with that curve gets 0 as
// its engine value whatever the control's position. The index is left unnamed because it does not
// affect the result.
float AppSpecificUtils::paramValueForControlIndex(const std::string& groupID,
                                                  const std::string& paramID, int64_t) {
    std::printf("!!!AppSpecificUtils.paramValueForControlIndex: Unrecognized groupID %s and/or "
                "paramID %s!!!\n",
                groupID.c_str(), paramID.c_str());
    std::fflush(stdout);
    return 0.0f;
}
