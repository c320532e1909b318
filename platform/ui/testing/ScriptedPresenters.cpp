/*
 * Plays the user's part for alerts, panels and menus. A test queues expectations and scripts their
 * answers through chained setters; when a piece opens, the first unmatched expectation that fits
 * records what was shown, runs its whileShown, and only then is the answer worked out, so a quit
 * requested in whileShown turns it into a cancel. Sheets may instead wait in keptSheets_ until
 * answerSheet or runUntil takes them. The references that the expect calls return are valid only
 * until verify, which destroys the expectations.
 */
#include "ScriptedPresenters.h"

#include <gtest/gtest.h>

#include "Application.h"
#include "Kit.h"
#include "MainQueue.h"

namespace kit {

AlertExpectation& AlertExpectation::answer(long response) {
    response_ = response;
    press_ = Press::button;
    return *this;
}
AlertExpectation& AlertExpectation::pressReturn() {
    press_ = Press::returnKey;
    return *this;
}
AlertExpectation& AlertExpectation::pressEscape() {
    press_ = Press::escapeKey;
    return *this;
}
AlertExpectation& AlertExpectation::pressCloseBox() {
    press_ = Press::closeBox;
    return *this;
}
AlertExpectation& AlertExpectation::tickSuppression() {
    tick_ = true;
    return *this;
}
AlertExpectation& AlertExpectation::keepUp() {
    keepUp_ = true;
    return *this;
}
AlertExpectation& AlertExpectation::whileShown(std::function<void()> shown) {
    whileShown_ = std::move(shown);
    return *this;
}

PanelExpectation& PanelExpectation::choose(std::vector<std::string> paths) {
    paths_ = std::move(paths);
    whereOpened_ = false;
    return *this;
}
PanelExpectation& PanelExpectation::chooseWhereOpened() {
    // The list is empty but present, because runModal reads absent paths as a cancel; the
    // directory itself is known only once the panel opens.
    paths_ = std::vector<std::string>{};
    whereOpened_ = true;
    return *this;
}
PanelExpectation& PanelExpectation::cancel() {
    paths_.reset();
    whereOpened_ = false;
    return *this;
}
PanelExpectation& PanelExpectation::whileShown(std::function<void()> shown) {
    whileShown_ = std::move(shown);
    return *this;
}

MenuExpectation& MenuExpectation::choose(std::string title) {
    choice_ = std::move(title);
    return *this;
}
MenuExpectation& MenuExpectation::dismiss() {
    choice_.reset();
    return *this;
}
MenuExpectation& MenuExpectation::whileShown(std::function<void()> shown) {
    whileShown_ = std::move(shown);
    return *this;
}

AlertExpectation& ScriptedPresenters::expectAlert(std::string title) {
    alerts_.push_back(std::make_unique<AlertExpectation>(std::move(title)));
    return *alerts_.back();
}

PanelExpectation& ScriptedPresenters::expectPanel(PanelKind kind) {
    panels_.push_back(std::make_unique<PanelExpectation>(kind));
    return *panels_.back();
}

MenuExpectation& ScriptedPresenters::expectMenu() {
    menus_.push_back(std::make_unique<MenuExpectation>());
    return *menus_.back();
}

void ScriptedPresenters::verify() {
    for (const auto& alert : alerts_) {
        if (!alert->matched()) {
            ADD_FAILURE() << "an expected alert \"" << alert->title() << "\" was not shown";
        }
    }
    for (const auto& panel : panels_) {
        if (!panel->matched()) {
            ADD_FAILURE() << "an expected " << (panel->kind() == PanelKind::open ? "open" : "save")
                          << " panel was not shown";
        }
    }
    for (const auto& menu : menus_) {
        if (!menu->matched()) {
            ADD_FAILURE() << "an expected menu was not shown";
        }
    }
    // keptSheets_ is left as it is, so a sheet still up can be answered after this.
    alerts_.clear();
    panels_.clear();
    menus_.clear();
}

void ScriptedPresenters::whileShown(const std::function<void()>& shown) {
    if (!shown) {
        return;
    }
    // Decided once, before the callback runs, so that heldDepth_ is lowered exactly when it was
    // raised. It is a count because pieces can open inside one another.
    const bool fromTask = mainQueue().isCurrent();
    heldDepth_ += fromTask ? 1 : 0;
    shown();
    heldDepth_ -= fromTask ? 1 : 0;
}

AlertExpectation* ScriptedPresenters::match(const AlertSpec& spec, const Window* sheetWindow) {
    for (auto& expectation : alerts_) {
        // Titles must be equal in full. Matched expectations stay in the list and are passed over,
        // so two with the same title serve two alerts in the order they were expected.
        if (expectation->matched() || expectation->title() != spec.messageText) {
            continue;
        }
        expectation->shown_ = spec;
        expectation->sheetWindow_ = sheetWindow;
        // The new alert does not count itself, as modalDepth_ rises only after the match: a first
        // alert records 0, and one run from its whileShown records 1.
        expectation->alertsUpWhenShown_ = static_cast<int>(keptSheets_.size()) + modalDepth_;
        return expectation.get();
    }
    ADD_FAILURE() << "an unexpected alert \"" << spec.messageText << "\" was shown";
    return nullptr;
}

AlertAnswer ScriptedPresenters::answerOf(const AlertExpectation& expectation, const AlertSpec& spec) const {
    if (Application::isTerminating()) {
        // A quit asked for while it was up closed it, as the loop closes the real box.
        return {spec.cancelResponse(), spec.suppressionChecked};
    }
    AlertAnswer answer;
    switch (expectation.press_) {
        case AlertExpectation::Press::button: answer.response = expectation.response_; break;
        case AlertExpectation::Press::returnKey: answer.response = spec.responseForReturn(); break;
        case AlertExpectation::Press::escapeKey: answer.response = spec.responseForEscape(); break;
        case AlertExpectation::Press::closeBox:
            answer.response = spec.responseForEscape();
            // A 0 from responseForEscape() counts as no answer. With one button the close box then
            // gives 1000; with two, the test fails and the cancel response is used so the caller
            // can go on.
            if (answer.response == 0 && spec.buttons.size() == 1) answer.response = 1000;
            if (answer.response == 0) {
                ADD_FAILURE() << "the close box cannot close the alert \"" << spec.messageText << "\"";
                answer.response = spec.cancelResponse();
            }
            break;
    }
    // The script can tick the box but not untick it, and an alert that shows no box answers false
    // whatever the spec or script says.
    answer.suppressionChecked = spec.showsSuppressionButton && (spec.suppressionChecked || expectation.tick_);
    return answer;
}

AlertAnswer ScriptedPresenters::answerAlert(const AlertSpec& spec, const Window* sheetWindow) {
    AlertExpectation* expectation = match(spec, sheetWindow);
    if (expectation == nullptr) {
        return {spec.cancelResponse(), false};
    }
    ++modalDepth_;
    whileShown(expectation->whileShown_);
    --modalDepth_;
    // Worked out after whileShown, so that answerOf sees a quit requested there.
    return answerOf(*expectation, spec);
}

AlertAnswer ScriptedPresenters::runModal(const AlertSpec& spec) {
    return answerAlert(spec, nullptr);
}

// Unless the sheet is kept up, `answered` runs before this returns, so callers must be ready for
// the answer inside the call.
void ScriptedPresenters::beginSheet(const AlertSpec& spec, Window& window, std::function<void(AlertAnswer)> answered) {
    AlertExpectation* expectation = match(spec, &window);
    if (expectation == nullptr) {
        answered({spec.cancelResponse(), false});
        return;
    }
    whileShown(expectation->whileShown_);
    // Once the application is terminating the sheet is not kept; it falls through and is answered
    // at once as cancelled.
    if (expectation->keepUp_ && !Application::isTerminating()) {
        // The answer is taken now: the expectation may be forgotten before the sheet is answered.
        keptSheets_.push_back({answerOf(*expectation, spec), {spec.cancelResponse(), spec.suppressionChecked},
                               std::move(answered)});
        return;
    }
    answered(answerOf(*expectation, spec));
}

bool ScriptedPresenters::answerSheet() {
    if (keptSheets_.empty()) {
        return false;
    }
    // Taken off the queue before its callback runs, because the callback may begin another sheet
    // or answer the next one.
    KeptSheet sheet = std::move(keptSheets_.front());
    keptSheets_.pop_front();
    // The scripted answer was fixed when the sheet opened, so a quit requested since then has to
    // be checked here.
    sheet.answered(Application::isTerminating() ? sheet.cancelled : sheet.answer);
    return true;
}

void ScriptedPresenters::runUntil(const std::function<bool()>& done) {
    // The condition is tested before each answer: if it holds after the first of two sheets, the
    // second stays up. Running out of sheets fails the test instead of looping forever.
    while (!done()) {
        if (!answerSheet()) {
            ADD_FAILURE() << "a question waits for a sheet that is not up";
            return;
        }
    }
}

PanelAnswer ScriptedPresenters::runModal(const PanelSpec& spec) {
    for (auto& expectation : panels_) {
        if (expectation->matched() || expectation->kind() != spec.kind) {
            continue;
        }
        expectation->shown_ = spec;
        // The callback may queue further expectations. Adding at the end of a deque keeps this
        // reference valid but not the loop's iterator, so every path after this must return
        // without another pass.
        whileShown(expectation->whileShown_);
        if (!expectation->paths_ || Application::isTerminating()) {
            return {};
        }
        if (expectation->whereOpened_) {
            return {true, {spec.directory}};
        }
        return {true, *expectation->paths_};
    }
    ADD_FAILURE() << "an unexpected panel \"" << spec.title << "\" was shown";
    return {};
}

MenuItem* ScriptedPresenters::popUp(Menu& menu, Point, View*) {
    for (auto& expectation : menus_) {
        if (expectation->matched()) {
            continue;
        }
        std::vector<MenuExpectation::ShownItem> shown;
        for (const auto& item : menu.items()) {
            shown.push_back({item->title(), item->attributedTitle(), item->keyEquivalent(), item->isHidden()});
        }
        // Recorded before whileShown runs, so the callback can already inspect the items, hidden
        // ones included.
        expectation->shown_ = std::move(shown);
        // A menu opened from another menu's whileShown replaces the tracking state for its
        // duration; restoring it afterwards keeps a cancel of the inner menu from dismissing the
        // outer one.
        Menu* outer = trackedMenu_;
        const bool outerCancelled = trackingCancelled_;
        trackedMenu_ = &menu;
        trackingCancelled_ = false;
        whileShown(expectation->whileShown_);
        const bool cancelled = trackingCancelled_ || Application::isTerminating();
        trackedMenu_ = outer;
        trackingCancelled_ = outerCancelled;
        if (cancelled || !expectation->choice_) {
            return nullptr;
        }
        // The items are read again here, so changes made by whileShown count. The first visible
        // item with the title wins, and a hidden one cannot be chosen.
        for (const auto& item : menu.items()) {
            if (!item->isHidden() && item->title() == *expectation->choice_) {
                return item.get();
            }
        }
        ADD_FAILURE() << "the menu has no visible item \"" << *expectation->choice_ << "\" to choose";
        return nullptr;
    }
    ADD_FAILURE() << "an unexpected menu \"" << menu.title() << "\" was shown";
    return nullptr;
}

void ScriptedPresenters::cancelTracking(Menu& menu) {
    // Just the innermost open menu can be cancelled; a call for any other menu, or with none open,
    // does nothing.
    if (trackedMenu_ == &menu) {
        trackingCancelled_ = true;
    }
}

}  // namespace kit
