#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Color.h"

class UserDefaults;

namespace kit {
class Image;
class View;
}  // namespace kit

// The application's own small tables and helpers: colours, file types per vezurozer model, the
// preset slot label, the reorder estimate, icon names, MIDI-assignable parameters and the first
// values of the user defaults.
class AppSpecificUtils {
public:
    AppSpecificUtils() = delete;

    // The acoustic model; every other model ID counts as electric.
    static constexpr int64_t acousticDeviceID = 0x240003;
    static constexpr int64_t defaultDeviceID = 0x240002;

    static kit::Color knobStandardColor();
    static kit::Color knobAlternateColor();
    static kit::Color panelBackgroundColor();
    static kit::Color listItemActiveIndicatorColor();
    static std::shared_ptr<const kit::Image> genericKnobImage();
    // No background image for the asset catalogue.
    static std::optional<std::string> assetCatalogBackgroundImageName();
    static constexpr double librarianPanelWidth = 323.0;
    static constexpr double listItemContentTrailingInset = 60.0;

    // Raw binary preset files.
    static const std::vector<std::string>& binaryPresetFileTypes();
    static const std::vector<std::string>& impulseResponseFileTypes();
    // Asked of the engine at each call (the model last connected); electric types without an
    // engine get delegate.
    static std::vector<std::string> presetFileTypes();
    static std::vector<std::string> archiveFileTypes();

    // Writes each first-run value the store does not hold yet; existing values stay.
    static void setInitialUserDefaults();
    static void setInitialUserDefaults(UserDefaults& store);

    static std::pair<kit::Color, kit::Color> knobColors(const std::string& groupID, int64_t deviceID);
    // "MidiAssignViewLauncher", or none for the parameters that cannot be MIDI-assigned.
    static std::optional<std::string> midiAssignLauncherNibName(const std::string& groupID,
                                                                const std::string& paramID);
    // The slot label "<BBL>" of a device preset index; "<--->" for a negative index that is no
    // multiple of 4.
    static std::string presetLocationName(int64_t index);
    // Estimated seconds for moving presets between slots; -1.0 when the lists differ in length.
    static double reorderDurationForDeviceToneGroupAtStartingIndices(
        const std::vector<int64_t>& startingIndices, const std::vector<int64_t>& endingIndices);
    static std::optional<std::string> iconName(const std::string& baseName, int64_t deviceID);
    // The first view among the top-level objects of the "ListViewHighlightGrouper" nib, or none.
    static std::shared_ptr<kit::View> loadListViewHighlightGrouper();

    // The engine value a control index stands for. The table recognises no group or
    // parameter of this application, so every call reports the pair and answers 0.
    static float paramValueForControlIndex(const std::string& groupID, const std::string& paramID,
                                           int64_t controlIndex);
};
