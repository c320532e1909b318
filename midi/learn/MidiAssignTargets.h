#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "AssetParam.h"
#include "PlatformValue.h"

class MidiControlManager;

// The kind of target a MIDI learn view is for; the raw values are the order.
enum class MidiAssignViewMode : int {
    assignModeAssetParam = 0,
    assignModeSlotAsset = 1,
    assignModeDevicePresetIndex = 2,
    assignModeDeviceSpecific = 3,
    assignModeNone = 4,
};

// One parameter of an amplifier, cabinet or effect model, known by its group and the parameter's
// engine ID; the parameter is the catalogue's own shared description.
struct MidiAssignAssetParamTarget {
    std::string groupID;
    std::shared_ptr<const AssetParam> assetParam;
    std::string targetTitle;
};

// The model chosen in one effect slot, known by the slot's group alone.
struct MidiAssignSlotAssetTarget {
    std::string groupID;
    std::string paramID;
    std::string assetCategoryEngineID;
    std::string targetTitle;
};

// One of the vezurozer's preset slots (0-based).
struct MidiAssignDevicePresetIndexTarget {
    int64_t presetIndex = 0;
    std::string targetTitle;
};

// A control that the device-specific MIDI processor handles.
struct MidiAssignDeviceSpecificTarget {
    std::string groupID;
    std::string paramID;
    std::string targetTitle;
};

// What the learn views show of one binding: the channel as carried in the status byte (0-15) and
// the controller or program number, each optional.
struct MidiAssignmentSummary {
    int64_t channel = 0;
    std::optional<int64_t> cCNumber;
    std::optional<int64_t> programChangeNumber;
    bool operator==(const MidiAssignmentSummary&) const = default;
};

// The mode and the four descriptors that both learn views keep, and what both do with them:
// look the target's binding up in the manager's tables and recognise the announcements of its
// bindings. Only the descriptor of the mode counts. Main thread (a plain value; the views keep
// it on the main thread).
struct MidiAssignTargets {
    MidiAssignViewMode mode = MidiAssignViewMode::assignModeNone;
    std::optional<MidiAssignAssetParamTarget> dataAssignModeAssetParam;
    std::optional<MidiAssignSlotAssetTarget> dataAssignModeSlotAsset;
    std::optional<MidiAssignDevicePresetIndexTarget> dataAssignModeDevicePresetIndex;
    std::optional<MidiAssignDeviceSpecificTarget> dataAssignModeDeviceSpecific;

    // Whether the mode names a target and its descriptor is there (an asset-parameter descriptor
    // also needs its parameter).
    bool hasTarget() const;
    // The target title of the mode's descriptor; none without a target.
    std::optional<std::string> targetTitle() const;

    // The target's current binding in the manager's tables (each table read under the manager's
    // lock); none when it has no binding or there is no target.
    std::optional<MidiAssignmentSummary> currentBinding(const MidiControlManager& manager) const;

    // How strictly an announcement is read. The launcher checks the type key and tells a slot's
    // dictionaries from device-specific ones by the missing parameter ID; the popover reads only
    // the identity and the numbers.
    enum class Reading { launcher, popover };
    // The binding a "midiAssignmentMade" dictionary announces for this target; none when the
    // dictionary is for another target or lacks a required value.
    std::optional<MidiAssignmentSummary> madeBinding(const PlatformValue::Dictionary& made,
                                                     Reading reading) const;
    // Whether a "midiAssignmentRemoved" dictionary removes this target's binding.
    bool isRemoval(const PlatformValue::Dictionary& removed, Reading reading) const;
};

