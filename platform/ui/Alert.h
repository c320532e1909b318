#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Object.h"

namespace kit {

class Button;
class Window;

enum class AlertStyle { warning, informational, critical };

// What an alert shows, in the order the user reads it.
struct AlertSpec {
    std::string messageText;
    std::string informativeText;
    AlertStyle style = AlertStyle::warning;
    // Titles in order; the first answers 1000, the next 1001, and so on.
    std::vector<std::string> buttons;
    bool showsSuppressionButton = false;
    std::string suppressionTitle;
    bool suppressionChecked = false;

    // Return presses the first button; Escape the one titled "Cancel", else the one titled "No",
    // else the only button (0, none, when there are several and none of those).
    long responseForReturn() const { return 1000; }
    long responseForEscape() const;
    // The answer of a piece that must close unanswered: Escape's, else the last button.
    long cancelResponse() const;
};

struct AlertAnswer {
    long response = 1000;
    bool suppressionChecked = false;
};

// Shows alerts: the Qt backend's message boxes, a test's script. Main thread.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Blocks until the user answers.
    virtual AlertAnswer runModal(const AlertSpec& spec) = 0;
    // Shows the alert on `window` and returns at once; `answered` runs when the user answers.
    virtual void beginSheet(const AlertSpec& spec, Window& window, std::function<void(AlertAnswer)> answered) = 0;
    // Lets the user answer the sheet that is up (its window brought forward) until `done` holds
    // or a quit is under way. The base returns at once.
    virtual void runUntil(const std::function<bool()>& done);

    // Null when none is installed: an alert then answers as a cancel, with one diagnostic line.
    static AlertPresenter* shared();
    static void setShared(std::shared_ptr<AlertPresenter> presenter);
};

// A modal message with buttons and an optional "do not show again" box. An alert without
// buttons gets "OK". Main thread.
//
// One question at a time: a sheet asked for while another alert is up (a sheet, or a modal alert
// or panel) waits and opens, in the order asked, once those are answered; a modal alert asked
// for while a sheet is up waits, the user answering the sheet, and opens once it is answered.
// So a key meant for one alert never reaches the next.
class Alert : public Object {
public:
    Alert();

    const std::string& messageText() const { return spec_.messageText; }
    void setMessageText(std::string text) { spec_.messageText = std::move(text); }
    const std::string& informativeText() const { return spec_.informativeText; }
    void setInformativeText(std::string text) { spec_.informativeText = std::move(text); }
    AlertStyle alertStyle() const { return spec_.style; }
    void setAlertStyle(AlertStyle style) { spec_.style = style; }
    Button* addButton(std::string title);
    const std::vector<std::shared_ptr<Button>>& buttons() const { return buttons_; }
    bool showsSuppressionButton() const { return spec_.showsSuppressionButton; }
    void setShowsSuppressionButton(bool shows) { spec_.showsSuppressionButton = shows; }
    // Its title may be set before the alert runs; its state is the box's after.
    Button* suppressionButton() const { return suppression_.get(); }

    // Blocks until answered; the response of the pressed button.
    long runModal();
    // On the application's first window without blocking; the completion (which may be empty)
    // is posted with the response. Without any window the alert runs modal instead.
    void beginSheetModal(Window* window, std::function<void(long response)> completion);

    // What the presenter is shown.
    AlertSpec spec() const;

    // Opens the sheets that waited for a modal session, once none runs. The kit calls it as
    // each modal session ends.
    static void modalSessionEnded();

private:
    void take(const AlertAnswer& answer);
    void openSheet(std::function<void(long response)> completion);

    AlertSpec spec_;
    std::vector<std::shared_ptr<Button>> buttons_;
    std::shared_ptr<Button> suppression_;
};

}  // namespace kit
