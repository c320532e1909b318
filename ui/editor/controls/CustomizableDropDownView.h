#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Button.h"
#include "DropDownView.h"
#include "TextField.h"
#include "TextValueFormatter.h"
#include "ToneNameFormatter.h"
#include "View.h"

// The owner of a customizable drop-down. The control makes no call through it.
class CustomizableDropDownViewDelegate {
public:
    virtual ~CustomizableDropDownViewDelegate() = default;
};

// The formatter of the free-text field: the rule of every preset-name field
// (ToneNameFormatter: valid UTF-8, no control character, at most 63 bytes), since the text goes
// to the engine and from there into presets and the cloud.
class CustomValueFormatter : public TextValueFormatter {
public:
    // Whether a text may be kept and sent.
    bool isAcceptable(const std::string& text) const;

    bool isPartialStringValid(const std::string& partial, std::string* newEditingString,
                              std::string* error) const override;
    // A paste past the name's bytes keeps the first characters that fit.
    std::optional<std::size_t> maximumByteLength() const override { return static_cast<std::size_t>(names_.maxLength); }

private:
    ToneNameFormatter names_;
};

// A drop-down with a custom button and a text field, so that the user may type a value that is
// not in the list. An engine value outside the list shows in the text field with the custom
// button highlighted; the text typed is sent once per edit, at Return or at the end of editing.
// Main thread (the inner drop-down posts its engine values to the main queue).
class CustomizableDropDownView : public kit::View,
                                 public DropDownViewDelegate,
                                 public kit::TextFieldDelegate {
public:
    using View::View;

    // Outlets, filled by the nib.
    std::weak_ptr<DropDownView> dropDownView;
    std::weak_ptr<kit::Button> customButton;
    std::weak_ptr<kit::TextField> textField;

    std::weak_ptr<CustomizableDropDownViewDelegate> customizableDropDownViewDelegate;
    bool isShowingTextField = false;
    bool shouldSendValueToEngine = false;

    // Binds the inner drop-down (enabled, no step buttons) with this view as its delegate.
    void configure(std::vector<std::string> menuItemNames, std::string groupID, std::string paramID,
                   bool isIntParamValueType, bool autoUpdateOnConnectToDevice);

    void highlightCustomButton();
    void unhighlightCustomButton();
    void customButtonClicked(kit::Object* sender);

    // DropDownViewDelegate
    void dropDownStringValueChanged(const std::string& value) override;
    // kit::TextFieldDelegate
    void controlTextDidBeginEditing(kit::TextField& field) override;
    void controlTextDidEndEditing(kit::TextField& field) override;
    bool control(kit::TextField& field, std::string_view doCommandBySelector) override;
    // kit::View
    void viewWillMoveToSuperview(kit::View* newSuperview) override;
    bool performAction(std::string_view action, kit::Object* sender) override;

private:
    void styleCustomButton(kit::Color color);
    void showState();
    // Sends the field's text once per edit; answers whether a commit ran.
    void commit();
};
