#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CustomizableDropDownView.h"
#include "ParamValueContainerDelegate.h"
#include "PresetRatingView.h"
#include "TextField.h"
#include "View.h"
#include "ViewController.h"

// The current preset's descriptive information: name, label, song, band, guitarist and notes
// (typed, each sent to the engine at most once per edit), six categories on customizable
// drop-downs, the read-only author and posted date, and its rating. Every value lives in the
// engine under "meta"; the panel is registered with the registry and refreshes itself whenever
// the preset changes. The scene "PresetInfo"/"PresetInfoViewController" builds it; no screen
// opens it yet.
//
// Threads: `set` and `updateValuesFromEngine` run on the thread that delivers engine values and
// only post to the main queue; everything else, the full refresh with its reads included, is
// main-thread work.
class PresetInfoViewController : public kit::ViewController,
                                 public ParamValueContainerDelegate,
                                 public kit::TextFieldDelegate {
public:
    PresetInfoViewController();
    explicit PresetInfoViewController(kit::FromInterfaceFile);

    // The ten registered pairs; the index is also the tag of the text field showing it.
    static const std::vector<ParamDef>& paramDefinitions();
    // The option lists of the categories, in menu order.
    static const std::vector<std::string>& styleOptions();
    static const std::vector<std::string>& presetTypeOptions();
    static const std::vector<std::string>& instrumentOptions();
    static const std::vector<std::string>& pickupTypeOptions();
    static const std::vector<std::string>& pickupPositionOptions();

    // Outlets.
    std::shared_ptr<kit::TextField> presetNameTextField;
    std::shared_ptr<kit::TextField> presetLabelTextField;
    std::shared_ptr<kit::TextField> songNameTextField;
    std::shared_ptr<kit::TextField> bandNameTextField;
    std::shared_ptr<kit::TextField> guitaristNameTextField;
    std::shared_ptr<kit::TextField> notesTextField;
    std::shared_ptr<kit::TextField> authorLabel;
    std::shared_ptr<kit::TextField> postedDateLabel;
    std::shared_ptr<kit::View> styleContainerView;
    std::shared_ptr<kit::View> subStyleContainerView;
    std::shared_ptr<kit::View> typeContainerView;
    std::shared_ptr<kit::View> instrumentContainerView;
    std::shared_ptr<kit::View> pickupContainerView;
    std::shared_ptr<kit::View> positionContainerView;
    std::shared_ptr<kit::View> ratingContainerView;

    // Made when the view loads; none where the nib gave nothing.
    std::shared_ptr<CustomizableDropDownView> styleEditor;
    std::shared_ptr<CustomizableDropDownView> subStyleEditor;
    std::shared_ptr<CustomizableDropDownView> typeEditor;
    std::shared_ptr<CustomizableDropDownView> instrumentEditor;
    std::shared_ptr<CustomizableDropDownView> pickupEditor;
    std::shared_ptr<CustomizableDropDownView> positionEditor;
    std::shared_ptr<PresetRatingView> presetRatingView;

    // Whether the text typed into a field is still to be sent (main thread).
    bool shouldSendPresetNameToEngine = false;
    bool shouldSendPresetLabelToEngine = false;
    bool shouldSendSongNameToEngine = false;
    bool shouldSendBandNameToEngine = false;
    bool shouldSendGuitaristNameToEngine = false;
    bool shouldSendNotesToEngine = false;

    // Builds the view and connects the outlets (set by the scene).
    std::function<void(PresetInfoViewController&)> viewBuilder;

    // ParamValueContainerDelegate. A full refresh is posted to the main queue.
    void updateValuesFromEngine() override;
    int64_t set(const std::string& paramID, const std::string& groupID, const ParamValue& value,
                bool onDevice) override;
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override { return paramDefinitions(); }

    // kit::TextFieldDelegate: an edit raises the field's send flag; its end or Return sends it.
    void controlTextDidBeginEditing(kit::TextField& field) override;
    void controlTextDidEndEditing(kit::TextField& field) override;
    bool control(kit::TextField& field, std::string_view doCommandBySelector) override;
    void sendTextFieldValueToEngine(int64_t tag);

    std::shared_ptr<CustomizableDropDownView> createCustomizableDropDownView();
    std::shared_ptr<PresetRatingView> createPresetRatingView();
    // Shows the current preset's rating: for a cloud-search preset the user's, else the
    // community's; for any other the preset's own.
    void updateRatingView();
    // 0 to 5: a negative rating counts as 0, one above 5 or a missing one as 0 after a line.
    int64_t getPresetRatingForCurrentPreset();
    // 0 to 5, or -1 (after a line) without a get delegate or for a value outside 0 to 5.
    int64_t getCommunityRatingForPresetID(const std::string& presetID);
    int64_t getUserRatingForPresetID(const std::string& presetID);

    void loadView() override;
    // Fields, categories, rating view, then the registration (which brings the first refresh).
    void viewDidLoad() override;

private:
    // The text field at a tag 0 to 5 and its send flag.
    std::shared_ptr<kit::TextField> textFieldWithTag(int64_t tag) const;
    bool* sendFlagWithTag(int64_t tag);
    void refreshFromEngine();
    // Shows a pushed or read string in the field or label of a paramDefs entry (main thread).
    void showValue(std::size_t index, const std::string& text);
    int64_t readRating(const std::string& groupID, const std::string& paramID, const char* method);

    std::string uuid_;
};
