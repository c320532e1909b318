#include "KitFixture.h"

#include <chrono>

#include "AnimationContext.h"
#include "Application.h"
#include "DeterministicTextMeasurer.h"
#include "DiscardingGraphicsContext.h"
#include "Event.h"
#include "Kit.h"
#include "Popover.h"
#include "ResourceLocator.h"
#include "Screen.h"
#include "TextMeasurer.h"
#include "UiRegistry.h"
#include "Window.h"

namespace kit {
namespace {

constexpr int settleRounds = 1000;

}  // namespace

KitFixture::KitFixture() {
    initialize(queue_);
    threadViolationHandler() = {};
    debugLineSink() = [this](const std::string& line) { debugLines_.push_back(line); };
    UiRegistry::resetShared();
    TextMeasurer::setShared(std::make_shared<DeterministicTextMeasurer>());
    Screen::setMainFrame({0, 0, 1920, 1080});
    Application::setShared(make<Application>());
    Event::resetClickCounting();
    Event::setDoubleClickInterval(0.5);
    AnimationContext::discardAll();
    ResourceLocator::setShared(nullptr);
    PopoverPresenter::setShared(nullptr);
}

KitFixture::~KitFixture() {
    AnimationContext::discardAll();
    ResourceLocator::setShared(nullptr);
    PopoverPresenter::setShared(nullptr);
    Application::setShared(nullptr);
    UiRegistry::resetShared();
    debugLineSink() = {};
    threadViolationHandler() = {};
    initialize(zq::dispatch::MainQueue::shared());
}

void KitFixture::pump() {
    int rounds = 0;
    while (queue_.runPending() > 0) {
        if (++rounds == settleRounds) {
            ADD_FAILURE() << "the main queue did not settle in " << settleRounds << " rounds";
            break;
        }
    }
    DiscardingGraphicsContext context;
    for (Window* window : Application::windows()) {
        window->displayIfNeeded(context);
    }
}

void KitFixture::advance(double seconds) {
    clock_.advance(std::chrono::duration_cast<zq::dispatch::DispatchClock::Duration>(
        std::chrono::duration<double>(seconds)));
    pump();
}

}  // namespace kit
