#include "Alert.h"

#include <deque>
#include <utility>

#include "Application.h"
#include "Button.h"
#include "Kit.h"
#include "MainQueue.h"
#include "Window.h"

namespace kit {
namespace {

std::shared_ptr<AlertPresenter>& installed() {
    static std::shared_ptr<AlertPresenter> presenter;
    return presenter;
}

// Whose turn it is to ask: the sheet up, the modal alerts waiting for it, and the sheets asked
// for meanwhile, in the order asked. Main thread; a new presenter starts afresh.
struct Turns {
    bool sheetUp = false;
    int modalsWaiting = 0;
    std::deque<std::function<void()>> waitingSheets;
    bool openPosted = false;
};

Turns& turns() {
    static Turns state;
    return state;
}

bool sheetMayOpen() {
    const Turns& state = turns();
    return !state.sheetUp && state.modalsWaiting == 0 && !Application::isRunningModalSession();
}

void openWaitingSheets() {
    Turns& state = turns();
    while (!state.waitingSheets.empty() && sheetMayOpen()) {
        std::function<void()> open = std::move(state.waitingSheets.front());
        state.waitingSheets.pop_front();
        open();
    }
}

// From the main queue, so that a question the answered one leads to (asked by the same task)
// comes before the sheets that waited.
void postOpenWaitingSheets() {
    Turns& state = turns();
    if (state.waitingSheets.empty() || std::exchange(state.openPosted, true)) {
        return;
    }
    mainQueue().async([] {
        turns().openPosted = false;
        openWaitingSheets();
    });
}

}  // namespace

void AlertPresenter::runUntil(const std::function<bool()>&) {}

long AlertSpec::responseForEscape() const {
    // The refusing answer: "Cancel", else "No" (a question of No and Yes refused as a whole),
    // else the one button of a notice.
    for (const char* refusal : {"Cancel", "No"}) {
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            if (buttons[i] == refusal) {
                return 1000 + static_cast<long>(i);
            }
        }
    }
    return buttons.size() <= 1 ? 1000 : 0;
}

long AlertSpec::cancelResponse() const {
    if (const long escape = responseForEscape(); escape != 0) {
        return escape;
    }
    return 1000 + static_cast<long>(buttons.empty() ? 0 : buttons.size() - 1);
}

AlertPresenter* AlertPresenter::shared() {
    KIT_ASSERT_MAIN_THREAD();
    return installed().get();
}

void AlertPresenter::setShared(std::shared_ptr<AlertPresenter> presenter) {
    KIT_ASSERT_MAIN_THREAD();
    installed() = std::move(presenter);
    turns() = Turns{};
}

void Alert::modalSessionEnded() {
    KIT_ASSERT_MAIN_THREAD();
    postOpenWaitingSheets();
}

Alert::Alert() : suppression_(make<Button>("Do not show this message again", ButtonType::switchButton)) {}

Button* Alert::addButton(std::string title) {
    KIT_ASSERT_MAIN_THREAD();
    auto button = make<Button>(std::move(title), ButtonType::momentaryPushIn);
    button->setTag(1000 + static_cast<std::int64_t>(buttons_.size()));
    buttons_.push_back(button);
    return button.get();
}

AlertSpec Alert::spec() const {
    AlertSpec spec = spec_;
    spec.buttons.clear();
    for (const auto& button : buttons_) {
        spec.buttons.push_back(button->title());
    }
    if (spec.buttons.empty()) {
        spec.buttons.push_back("OK");
    }
    spec.suppressionTitle = suppression_->title();
    spec.suppressionChecked = suppression_->state() != 0;
    return spec;
}

void Alert::take(const AlertAnswer& answer) {
    suppression_->setState(answer.suppressionChecked ? 1 : 0);
}

long Alert::runModal() {
    KIT_ASSERT_MAIN_THREAD();
    const auto keepAlive = weak_from_this().lock();
    const AlertSpec shown = spec();
    if (Application::isTerminating()) {
        return shown.cancelResponse();  // the quit goes on; nobody is asked any more
    }
    AlertPresenter* presenter = AlertPresenter::shared();
    if (presenter == nullptr) {
        debugLine("kit: no alert presenter; the alert \"" + shown.messageText + "\" answers as a cancel");
        return shown.cancelResponse();
    }
    if (turns().sheetUp) {
        // The sheet up is answered first; this question opens after it.
        ++turns().modalsWaiting;
        presenter->runUntil([] { return !turns().sheetUp || Application::isTerminating(); });
        --turns().modalsWaiting;
        if (Application::isTerminating()) {
            return shown.cancelResponse();
        }
    }
    AlertAnswer answer;
    {
        const ModalSessionMark session;
        answer = presenter->runModal(shown);
    }
    take(answer);
    return answer.response;
}

void Alert::beginSheetModal(Window*, std::function<void(long)> completion) {
    KIT_ASSERT_MAIN_THREAD();
    Turns& state = turns();
    if (!state.waitingSheets.empty() || !sheetMayOpen()) {
        state.waitingSheets.push_back([keepAlive = sharedSelf<Alert>(), completion = std::move(completion)]() mutable {
            keepAlive->openSheet(std::move(completion));
        });
        return;
    }
    openSheet(std::move(completion));
}

void Alert::openSheet(std::function<void(long)> completion) {
    const auto keepAlive = sharedSelf<Alert>();
    // Sheets go on the first window, whichever window asked.
    Window* first = Application::shared().mainWindow();
    AlertPresenter* presenter = AlertPresenter::shared();
    if (first == nullptr || presenter == nullptr || Application::isTerminating()) {
        const long response = runModal();
        if (completion) {
            mainQueue().async([completion = std::move(completion), response] { completion(response); });
        }
        return;
    }
    turns().sheetUp = true;
    presenter->beginSheet(spec(), *first,
                          // The sheet keeps its alert until it is answered.
                          [keepAlive, completion = std::move(completion)](AlertAnswer answer) {
                              turns().sheetUp = false;
                              keepAlive->take(answer);
                              if (completion) {
                                  mainQueue().async([completion, response = answer.response] { completion(response); });
                              }
                              postOpenWaitingSheets();
                          });
}

}  // namespace kit
