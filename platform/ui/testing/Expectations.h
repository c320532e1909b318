#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Alert.h"
#include "AttributedString.h"
#include "Panel.h"

namespace kit {

class Window;

// What a test expects of the next alert with a title, and how the user answers it. Made by
// KitFixture::expectAlert; chained: expectAlert("Save?").tickSuppression().answer(1001).
class AlertExpectation {
public:
    explicit AlertExpectation(std::string title) : title_(std::move(title)) {}
    AlertExpectation& answer(long response);
    // The first button, as Return presses it.
    AlertExpectation& pressReturn();
    // The button titled "Cancel", as Escape presses it.
    AlertExpectation& pressEscape();
    // The title bar's close box, as the message box answers it: the "Cancel" button, else the
    // only button; an alert with several buttons and no "Cancel" cannot be closed so (the
    // expectation then fails the test).
    AlertExpectation& pressCloseBox();
    AlertExpectation& tickSuppression();
    // Shown as a sheet, the alert stays up unanswered, as a user leaves it, until the test
    // answers it (KitFixture::answerSheet) or a question waits for it; it is then answered as
    // scripted.
    AlertExpectation& keepUp();
    // Runs while the alert is up (pumps there run queued work only for an alert opened from
    // input, not from a main-queue task).
    AlertExpectation& whileShown(std::function<void()> shown);

    const std::string& title() const { return title_; }
    bool matched() const { return shown_.has_value(); }
    // What the alert showed; only after it matched.
    const AlertSpec& shown() const { return *shown_; }
    // The window a sheet went on; null for a modal alert.
    const Window* sheetWindow() const { return sheetWindow_; }
    // How many other alerts were up when it was shown (0: it was the only question).
    int alertsUpWhenShown() const { return alertsUpWhenShown_; }

private:
    friend class ScriptedPresenters;
    enum class Press { button, returnKey, escapeKey, closeBox };
    std::string title_;
    long response_ = 1000;
    Press press_ = Press::button;
    bool tick_ = false;
    bool keepUp_ = false;
    std::function<void()> whileShown_;
    std::optional<AlertSpec> shown_;
    const Window* sheetWindow_ = nullptr;
    int alertsUpWhenShown_ = 0;
};

// The next file panel of a kind, and what the user picks.
class PanelExpectation {
public:
    explicit PanelExpectation(PanelKind kind) : kind_(kind) {}
    PanelExpectation& choose(std::vector<std::string> paths);
    // The user presses the panel's button without naming anything: a folder panel answers the
    // folder it opened in, as the desktop's dialog does.
    PanelExpectation& chooseWhereOpened();
    PanelExpectation& cancel();
    PanelExpectation& whileShown(std::function<void()> shown);

    PanelKind kind() const { return kind_; }
    bool matched() const { return shown_.has_value(); }
    const PanelSpec& shown() const { return *shown_; }

private:
    friend class ScriptedPresenters;
    PanelKind kind_;
    std::optional<std::vector<std::string>> paths_;
    bool whereOpened_ = false;
    std::function<void()> whileShown_;
    std::optional<PanelSpec> shown_;
};

// The next pop-up menu, and the item the user picks (or none).
class MenuExpectation {
public:
    struct ShownItem {
        std::string title;
        std::optional<AttributedString> attributedTitle;
        std::string keyEquivalent;
        bool hidden = false;
    };

    MenuExpectation& choose(std::string title);
    MenuExpectation& dismiss();
    MenuExpectation& whileShown(std::function<void()> shown);

    bool matched() const { return shown_.has_value(); }
    const std::vector<ShownItem>& shown() const { return *shown_; }

private:
    friend class ScriptedPresenters;
    std::optional<std::string> choice_;
    std::function<void()> whileShown_;
    std::optional<std::vector<ShownItem>> shown_;
};

}  // namespace kit
