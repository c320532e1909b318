#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

class ParamValueServer;

// The toolbar's questions: application-modal alerts with an optional suppression box. Main
// thread.
struct ToolbarQuestion {
    std::string title;
    std::string text;
    // Whether the alert carries a suppression box, its title (none keeps the kit's default) and
    // the user default a ticked box switches off.
    bool suppressible = false;
    std::optional<std::string> suppressionTitle;
    std::string suppressionKey;
    std::vector<std::string> buttons;
};

// Runs the question and answers its response (1000 for the first button); a ticked box writes
// false into its default whichever button was pressed.
long askToolbarQuestion(const ToolbarQuestion& question);

// "Unsaved Changes" before a load: true at once when the edit buffer is clean (or its state
// cannot be read) or "WarnOfUnsavedChanges" is off; else the No/Yes question, true for Yes.
bool confirmDiscardingUnsavedChanges(const std::shared_ptr<ParamValueServer>& registry);
