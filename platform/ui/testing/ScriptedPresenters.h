#pragma once

#include <deque>
#include <memory>

#include "Alert.h"
#include "Expectations.h"
#include "Menu.h"
#include "Panel.h"

namespace kit {

// The fixture's alert, panel and menu presenters: each piece is matched to the oldest pending
// expectation of its kind (alerts by title); a piece nothing expects fails the test and answers
// as a cancel ("Cancel", else the last button; the panel cancelled; the menu dismissed), so the
// code under test runs to its end. While a piece is up, its whileShown runs; a piece opened
// from a main-queue task holds queued work (the fixture's pumps then only draw) until it closes.
// A quit requested while a piece is up closes it as cancelled, as the Qt loop does. A sheet
// expected with keepUp stays up until the test answers it or a question waits for it.
class ScriptedPresenters : public AlertPresenter, public PanelPresenter, public MenuPresenter {
public:
    AlertExpectation& expectAlert(std::string title);
    PanelExpectation& expectPanel(PanelKind kind);
    MenuExpectation& expectMenu();
    // Fails the test for every expectation left unmatched, then forgets them.
    void verify();
    // Whether pumps must leave queued work alone (a piece opened from a task is up).
    bool holdsQueuedWork() const { return heldDepth_ > 0; }
    // Answers the oldest sheet kept up, as scripted; false when none is up.
    bool answerSheet();

    AlertAnswer runModal(const AlertSpec& spec) override;
    void beginSheet(const AlertSpec& spec, Window& window, std::function<void(AlertAnswer)> answered) override;
    // The user answers the sheets kept up, oldest first, until `done` holds.
    void runUntil(const std::function<bool()>& done) override;
    PanelAnswer runModal(const PanelSpec& spec) override;
    MenuItem* popUp(Menu& menu, Point location, View* view) override;
    void cancelTracking(Menu& menu) override;

private:
    struct KeptSheet {
        AlertAnswer answer;
        AlertAnswer cancelled;
        std::function<void(AlertAnswer)> answered;
    };
    // The expectation the alert matches (shown and counted), none when nothing expects it.
    AlertExpectation* match(const AlertSpec& spec, const Window* sheetWindow);
    AlertAnswer answerOf(const AlertExpectation& expectation, const AlertSpec& spec) const;
    AlertAnswer answerAlert(const AlertSpec& spec, const Window* sheetWindow);
    void whileShown(const std::function<void()>& shown);

    std::deque<std::unique_ptr<AlertExpectation>> alerts_;
    std::deque<std::unique_ptr<PanelExpectation>> panels_;
    std::deque<std::unique_ptr<MenuExpectation>> menus_;
    std::deque<KeptSheet> keptSheets_;
    // Modal alerts up now (one shown inside another's whileShown).
    int modalDepth_ = 0;
    int heldDepth_ = 0;
    Menu* trackedMenu_ = nullptr;
    bool trackingCancelled_ = false;
};

}  // namespace kit
