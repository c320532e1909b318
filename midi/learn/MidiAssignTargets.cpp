/*
 * Answers, for the one target a learn view points at, whether it exists, what it is called, what
 * it is bound to now, and whether an announced dictionary makes or removes its binding. The mode
 * picks the descriptor, and hasTarget() is the gate the other methods pass before they dereference
 * it. Current bindings come from the manager's tables; announced ones are matched by identity
 * first and only then turned into a summary. Nothing here changes the targets or the manager, so
 * the calls can come in any order.
 */
#include "MidiAssignTargets.h"

#include "EngineInterfaceParamIDs.h"
#include "MidiControlManager.h"

namespace {

using IDs = EngineInterfaceParamIDs;
using Dictionary = PlatformValue::Dictionary;

// A member that is a string (none when missing or of another kind).
std::optional<std::string> stringMember(const Dictionary& dictionary, const std::string& key) {
    const auto it = dictionary.find(key);
    if (it == dictionary.end()) return std::nullopt;
    return it->second.stringValue();
}

// A member that is an integer; announcements carry their numbers as integers, so a real or a
// boolean is the wrong type.
std::optional<int64_t> intMember(const Dictionary& dictionary, const std::string& key) {
    const auto it = dictionary.find(key);
    // The kind is tested before the value is read, so a channel held as a real 3.0 or as a boolean
    // gives none instead of a number.
    if (it == dictionary.end() || it->second.kind() != PlatformValue::Kind::Integer)
        return std::nullopt;
    return it->second.integerValue();
}

// A missing or non-string member counts as a mismatch, so a dictionary without the key cannot pass
// for a target whose own ID is empty.
bool stringEquals(const Dictionary& dictionary, const std::string& key, const std::string& value) {
    const auto member = stringMember(dictionary, key);
    return member && *member == value;
}

}  // namespace

// The other methods dereference the mode's descriptor, and for asset parameters its assetParam
// pointer too, on the strength of this answer alone. A new mode has to be given its presence test
// here before those switches may use its descriptor.
bool MidiAssignTargets::hasTarget() const {
    switch (mode) {
        case MidiAssignViewMode::assignModeAssetParam:
            return dataAssignModeAssetParam && dataAssignModeAssetParam->assetParam;
        case MidiAssignViewMode::assignModeSlotAsset: return dataAssignModeSlotAsset.has_value();
        case MidiAssignViewMode::assignModeDevicePresetIndex:
            return dataAssignModeDevicePresetIndex.has_value();
        case MidiAssignViewMode::assignModeDeviceSpecific:
            return dataAssignModeDeviceSpecific.has_value();
        case MidiAssignViewMode::assignModeNone: return false;
    }
    // Reached only when mode holds a number outside the enumerators, such as a cast 7; it then
    // counts as no target.
    return false;
}

std::optional<std::string> MidiAssignTargets::targetTitle() const {
    if (!hasTarget()) return std::nullopt;
    switch (mode) {
        case MidiAssignViewMode::assignModeAssetParam: return dataAssignModeAssetParam->targetTitle;
        case MidiAssignViewMode::assignModeSlotAsset: return dataAssignModeSlotAsset->targetTitle;
        case MidiAssignViewMode::assignModeDevicePresetIndex:
            return dataAssignModeDevicePresetIndex->targetTitle;
        case MidiAssignViewMode::assignModeDeviceSpecific:
            return dataAssignModeDeviceSpecific->targetTitle;
        // hasTarget() has already turned this mode away; the case keeps the switch complete
        // without a default.
        case MidiAssignViewMode::assignModeNone: break;
    }
    return std::nullopt;
}

std::optional<MidiAssignmentSummary> MidiAssignTargets::currentBinding(
    const MidiControlManager& manager) const {
    if (!hasTarget()) return std::nullopt;
    // Shared by the two lookups that yield a controller address; such a binding has no program
    // number, so that field stays empty.
    const auto fromAddress =
        [](const std::optional<MidiControllerAddress>& address) -> std::optional<MidiAssignmentSummary> {
        if (!address) return std::nullopt;
        return MidiAssignmentSummary{address->channel, address->cCNumber, std::nullopt};
    };
    switch (mode) {
        case MidiAssignViewMode::assignModeAssetParam:
            return fromAddress(manager.currentAssetParamAssignment(
                dataAssignModeAssetParam->groupID, dataAssignModeAssetParam->assetParam->engineID));
        case MidiAssignViewMode::assignModeDeviceSpecific:
            return fromAddress(manager.currentDeviceSpecificAssignment(
                dataAssignModeDeviceSpecific->groupID, dataAssignModeDeviceSpecific->paramID));
        case MidiAssignViewMode::assignModeSlotAsset: {
            // The slot is looked up by group alone; the descriptor's paramID and
            // assetCategoryEngineID play no part.
            const auto slot = manager.currentSlotAssetAssignment(dataAssignModeSlotAsset->groupID);
            if (!slot) return std::nullopt;
            return MidiAssignmentSummary{slot->channel, slot->cCNumber, std::nullopt};
        }
        case MidiAssignViewMode::assignModeDevicePresetIndex: {
            const auto preset = manager.currentDevicePresetIndexAssignment(
                dataAssignModeDevicePresetIndex->presetIndex);
            if (!preset) return std::nullopt;
            // A preset binding can report a program number as well as a controller number, so both
            // fields are carried over.
            return MidiAssignmentSummary{preset->channel, preset->continuousControllerNumber,
                                         preset->programChangeNumber};
        }
        case MidiAssignViewMode::assignModeNone: break;
    }
    return std::nullopt;
}

std::optional<MidiAssignmentSummary> MidiAssignTargets::madeBinding(const Dictionary& made,
                                                                    Reading reading) const {
    if (!hasTarget() || made.empty()) return std::nullopt;
    const bool launcher = reading == Reading::launcher;
    const auto type = stringMember(made, IDs::midiAssignmentMade_TypeKey());
    // This return must come before typeIs is called: the lambda dereferences type for the launcher
    // without checking it.
    if (launcher && !type) return std::nullopt;
    // For the popover this is true whatever the type key holds, which leaves the identity tests
    // below to decide.
    const auto typeIs = [&](const std::string& expected) { return !launcher || *type == expected; };

    const auto channel = intMember(made, IDs::midiAssignmentMade_ChannelKey());
    const auto controller = intMember(made, IDs::midiAssignmentMade_CCNumberKey());
    // Presence is what counts, not the value: channel 0 with controller 7 gives {0, 7, none},
    // while a channel without a controller gives none. The cases call this only after the identity
    // has matched.
    const auto controllerBinding = [&]() -> std::optional<MidiAssignmentSummary> {
        if (!channel || !controller) return std::nullopt;
        return MidiAssignmentSummary{*channel, *controller, std::nullopt};
    };
    const std::string& groupKey = IDs::midiAssignmentMade_GroupIDKey();
    const std::string& paramKey = IDs::midiAssignmentMade_ParamIDKey();

    switch (mode) {
        case MidiAssignViewMode::assignModeAssetParam:
            if (!typeIs(IDs::midiAssignmentType_AssetParam()) ||
                !stringEquals(made, groupKey, dataAssignModeAssetParam->groupID) ||
                !stringEquals(made, paramKey, dataAssignModeAssetParam->assetParam->engineID))
                return std::nullopt;
            return controllerBinding();
        case MidiAssignViewMode::assignModeSlotAsset:
            // For the launcher, a string under the parameter key marks the dictionary as not a
            // slot's, even when type and group match. A parameter member of another kind reads as
            // missing and does not reject it.
            if (!typeIs(IDs::midiAssignmentType_Asset()) ||
                !stringEquals(made, groupKey, dataAssignModeSlotAsset->groupID) ||
                (launcher && stringMember(made, paramKey)))
                return std::nullopt;
            return controllerBinding();
        case MidiAssignViewMode::assignModeDeviceSpecific:
            if (!typeIs(IDs::midiAssignmentType_DeviceSpecific()) ||
                !stringEquals(made, groupKey, dataAssignModeDeviceSpecific->groupID) ||
                !stringEquals(made, paramKey, dataAssignModeDeviceSpecific->paramID))
                return std::nullopt;
            return controllerBinding();
        case MidiAssignViewMode::assignModeDevicePresetIndex: {
            const auto index = intMember(made, IDs::midiAssignmentMade_DevicePresetIndexKey());
            // Index and channel are required, but neither number is. For preset index 3, an
            // announcement with index 3, channel 2 and program 12 gives {2, none, 12}.
            if (!typeIs(IDs::midiAssignmentType_DevicePresetIndex()) || !index ||
                *index != dataAssignModeDevicePresetIndex->presetIndex || !channel)
                return std::nullopt;
            return MidiAssignmentSummary{
                *channel, controller,
                intMember(made, IDs::midiAssignmentMade_ProgramChangeNumberKey())};
        }
        case MidiAssignViewMode::assignModeNone: break;
    }
    return std::nullopt;
}

// Matches identity as madeBinding() does, but through the removal keys and without reading a
// channel or number, so a removal that omits them is still recognised. Keep the tests of the two
// methods in step, or a binding could be announced as made and its removal go unnoticed.
bool MidiAssignTargets::isRemoval(const Dictionary& removed, Reading reading) const {
    if (!hasTarget() || removed.empty()) return false;
    const bool launcher = reading == Reading::launcher;
    const auto type = stringMember(removed, IDs::midiAssignmentRemoved_TypeKey());
    // As in madeBinding(), this protects the dereference inside typeIs.
    if (launcher && !type) return false;
    const auto typeIs = [&](const std::string& expected) { return !launcher || *type == expected; };
    const std::string& groupKey = IDs::midiAssignmentRemoved_GroupIDKey();
    const std::string& paramKey = IDs::midiAssignmentRemoved_ParamIDKey();

    switch (mode) {
        case MidiAssignViewMode::assignModeAssetParam:
            return typeIs(IDs::midiAssignmentType_AssetParam()) &&
                   stringEquals(removed, groupKey, dataAssignModeAssetParam->groupID) &&
                   stringEquals(removed, paramKey, dataAssignModeAssetParam->assetParam->engineID);
        case MidiAssignViewMode::assignModeSlotAsset:
            return typeIs(IDs::midiAssignmentType_Asset()) &&
                   stringEquals(removed, groupKey, dataAssignModeSlotAsset->groupID) &&
                   !(launcher && stringMember(removed, paramKey));
        case MidiAssignViewMode::assignModeDeviceSpecific:
            return typeIs(IDs::midiAssignmentType_DeviceSpecific()) &&
                   stringEquals(removed, groupKey, dataAssignModeDeviceSpecific->groupID) &&
                   stringEquals(removed, paramKey, dataAssignModeDeviceSpecific->paramID);
        case MidiAssignViewMode::assignModeDevicePresetIndex: {
            const auto index =
                intMember(removed, IDs::midiAssignmentRemoved_DevicePresetIndexKey());
            // The presence test stands before the comparison because *index on an empty optional
            // is undefined; a removal without an integer index therefore matches no preset, not
            // even index 0.
            return typeIs(IDs::midiAssignmentType_DevicePresetIndex()) && index &&
                   *index == dataAssignModeDevicePresetIndex->presetIndex;
        }
        case MidiAssignViewMode::assignModeNone: break;
    }
    return false;
}
