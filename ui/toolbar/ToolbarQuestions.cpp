/*
 * Shows modal questions and reduces the unsaved-changes one to go ahead or stop.
 * confirmDiscardingUnsavedChanges first tries two ways to leave without asking, then passes a
 * filled-in question to askToolbarQuestion, which waits in runModal until a button is pressed. The
 * two functions meet in one user default: the box ticked in the alert stores false under the key
 * that the next confirmation consults.
 */
#include "ToolbarQuestions.h"

#include "Alert.h"
#include "Button.h"
#include "EngineReads.h"
#include "Kit.h"
#include "UserDefaults.h"

namespace {

constexpr const char* kWarnOfUnsavedChanges = "WarnOfUnsavedChanges";
// The second button lets the operation go on.
constexpr long kSecondButton = 1001;

}  // namespace

long askToolbarQuestion(const ToolbarQuestion& question) {
    auto alert = kit::make<kit::Alert>();
    alert->setMessageText(question.title);
    alert->setInformativeText(question.text);
    if (question.suppressible) {
        alert->setShowsSuppressionButton(true);
        if (question.suppressionTitle) alert->suppressionButton()->setTitle(*question.suppressionTitle);
    }
    for (const std::string& title : question.buttons) alert->addButton(title);
    const long response = alert->runModal();
    // The box has its final state only after runModal returns, and it exists to be read only when
    // one was requested.
    if (question.suppressible && alert->suppressionButton()->state() != 0)
        (void)UserDefaults::standard().setBool(question.suppressionKey, false);
    return response;
}

bool confirmDiscardingUnsavedChanges(const std::shared_ptr<ParamValueServer>& registry) {
    const auto dirty = readEngineValue<BoolParamValue>(registry, "systemState", "currentPresetDirtyState");
    if (!dirty || !dirty->value) return true;
    if (!UserDefaults::standard().boolForKey(kWarnOfUnsavedChanges)) return true;
    // Buttons answer in the order listed, so No gives 1000 and Yes 1001; any other response counts
    // as a refusal.
    return askToolbarQuestion({"Unsaved Changes",
                               "The active preset contains unsaved changes. Would you like to discard these changes, "
                               "and continue loading?",
                               true,
                               std::nullopt,
                               kWarnOfUnsavedChanges,
                               {"No", "Yes"}}) == kSecondButton;
}
