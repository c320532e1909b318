#include "Alert.h"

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

}  // namespace

long AlertSpec::responseForEscape() const {
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (buttons[i] == "Cancel") {
            return 1000 + static_cast<long>(i);
        }
    }
    return 0;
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
    const auto keepAlive = sharedSelf<Alert>();
    // Sheets go on the first window, whichever window asked.
    Window* first = Application::shared().mainWindow();
    AlertPresenter* presenter = AlertPresenter::shared();
    if (first == nullptr || presenter == nullptr) {
        const long response = runModal();
        if (completion) {
            mainQueue().async([completion = std::move(completion), response] { completion(response); });
        }
        return;
    }
    presenter->beginSheet(spec(), *first,
                          // The sheet keeps its alert until it is answered.
                          [keepAlive, completion = std::move(completion)](AlertAnswer answer) {
                              keepAlive->take(answer);
                              if (completion) {
                                  mainQueue().async([completion, response = answer.response] { completion(response); });
                              }
                          });
}

}  // namespace kit
