/*
 * Lets one engine string show either in a drop-down or in a free-text field, one of them at a
 * time. Engine values and menu choices arrive through dropDownStringValueChanged, which picks the
 * side to show; the custom button flips it by hand. Typed text takes the opposite path: beginning
 * an edit arms shouldSendValueToEngine, and Return or the end of editing runs commit, which
 * disarms it, checks the text and sends it under the drop-down's IDs. configure must run first,
 * since it sets the delegates and those IDs.
 */
#include "CustomizableDropDownView.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "AttributedString.h"
#include "Url.h"
#include "Window.h"

namespace {

// About 252, 176, 48 on a scale of 0 to 255: an orange that marks the text field as the side in
// use.
const kit::Color kHighlighted = kit::Color::rgb(0.9882352941176471, 0.6901960784313725, 0.18823529411764706, 1.0);

}  // namespace

// ---- the formatter ----

bool CustomValueFormatter::isAcceptable(const std::string& text) const { return names_.isAcceptableName(text); }

bool CustomValueFormatter::isPartialStringValid(const std::string& partial, std::string* newEditingString,
                                                std::string*) const {
    // The field editor hands the text before the edit in as the replacement.
    return names_.isAcceptableEdit(newEditingString ? *newEditingString : std::string(), partial);
}

// ---- the control ----

void CustomizableDropDownView::viewWillMoveToSuperview(kit::View* newSuperview) {
    kit::View::viewWillMoveToSuperview(newSuperview);
    if (auto button = customButton.lock()) button->cell().highlightsBy = 1;
    unhighlightCustomButton();
}

void CustomizableDropDownView::styleCustomButton(kit::Color color) {
    auto button = customButton.lock();
    if (!button) return;
    button->setAttributedTitle(
        kit::AttributedString(button->title(), kit::Font::system(12.0), color, kit::TextAlignment::center));
}

void CustomizableDropDownView::highlightCustomButton() { styleCustomButton(kHighlighted); }
void CustomizableDropDownView::unhighlightCustomButton() { styleCustomButton(kit::Color::white()); }

void CustomizableDropDownView::configure(std::vector<std::string> menuItemNames, std::string groupID,
                                         std::string paramID, bool isIntParamValueType,
                                         bool autoUpdateOnConnectToDevice) {
    if (auto field = textField.lock()) {
        field->setDelegate(weakSelf<CustomizableDropDownView>());
        field->setFormatter(kit::make<CustomValueFormatter>());
    }
    auto dropDown = dropDownView.lock();
    if (!dropDown) return;
    dropDown->setDropDownEnabled(true);
    // For an integer parameter, menu choices and steps do not call dropDownStringValueChanged, so
    // they leave the shown side as it is.
    dropDown->configure(weakSelf<CustomizableDropDownView>(), isIntParamValueType, autoUpdateOnConnectToDevice,
                        {std::move(groupID), std::move(paramID)}, std::move(menuItemNames), false);
}

void CustomizableDropDownView::showState() {
    if (auto field = textField.lock()) field->setHidden(!isShowingTextField);
    if (auto dropDown = dropDownView.lock()) dropDown->setHidden(isShowingTextField);
}

void CustomizableDropDownView::dropDownStringValueChanged(const std::string& value) {
    // The field is filled even while hidden, so pressing the custom button starts the user from
    // the current value.
    if (auto field = textField.lock()) field->setStringValue(value);
    auto dropDown = dropDownView.lock();
    const auto names = dropDown ? dropDown->menuItemNames() : std::vector<std::string>{};
    // An empty value counts as listed, so it shows the drop-down. With names A and B, value B
    // shows the drop-down and value C the text field.
    const bool inList = value.empty() || std::find(names.begin(), names.end(), value) != names.end();
    isShowingTextField = !inList;
    if (inList)
        unhighlightCustomButton();
    else
        highlightCustomButton();
    showState();
}

void CustomizableDropDownView::customButtonClicked(kit::Object*) {
    if (!isShowingTextField)
        highlightCustomButton();
    else
        unhighlightCustomButton();
    isShowingTextField = !isShowingTextField;
    showState();
}

bool CustomizableDropDownView::performAction(std::string_view action, kit::Object* sender) {
    if (action == "customButtonClicked:") {
        customButtonClicked(sender);
        return true;
    }
    return kit::View::performAction(action, sender);
}

// ---- typing ----

void CustomizableDropDownView::controlTextDidBeginEditing(kit::TextField&) { shouldSendValueToEngine = true; }

void CustomizableDropDownView::commit() {
    auto field = textField.lock();
    auto dropDown = dropDownView.lock();
    if (!field || !dropDown) return;
    const std::string text = field->stringValue();
    // Disarmed before the check and before focus moves, so the end of editing that follows Return
    // sends nothing again and refused text is not retried.
    shouldSendValueToEngine = false;
    if (!CustomValueFormatter().isAcceptable(text)) {
        std::printf("!!!CustomizableDropDownView: text refused (over 63 bytes, not UTF-8 or a control character); "
                    "nothing sent!!!\n");
        std::fflush(stdout);
        return;
    }
    const auto ids = dropDown->engineIDs();
    const auto registry = dropDown->paramValueServer();
    if (ids && registry)
        if (const auto setter = registry->paramValueSetDelegate())
            setter->setStringValue(text, ids->groupID, ids->paramID, false);
    // The sent text becomes the drop-down's title, from which it finds its current index; text
    // that is not in the list gives no index.
    if (auto title = dropDown->valueTitle.lock()) title->setStringValue(text);
}

void CustomizableDropDownView::controlTextDidEndEditing(kit::TextField&) {
    if (shouldSendValueToEngine) commit();
}

bool CustomizableDropDownView::control(kit::TextField&, std::string_view selector) {
    if (selector != "insertNewline:" || !shouldSendValueToEngine) return false;
    commit();
    if (auto* host = window()) host->makeFirstResponder(nullptr);
    // False even after a commit, so Return still gets the field's own handling.
    return false;
}
