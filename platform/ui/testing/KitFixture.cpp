/*
 * Replaces the kit's process-wide services with test doubles for the life of one test. The
 * constructor installs them, the test scripts its expectations and drives work through pump and
 * advance, and the destructor verifies what is left and takes the doubles out again. Time is the
 * virtual clock's, so delayed work waits until that clock is moved.
 */
#include "KitFixture.h"

#include <chrono>

#include "AnimationContext.h"
#include "Application.h"
#include "DeterministicTextMeasurer.h"
#include "DiscardingGraphicsContext.h"
#include "Event.h"
#include "FrameStore.h"
#include "Kit.h"
#include "Popover.h"
#include "ResourceLocator.h"
#include "Screen.h"
#include "ScriptedPresenters.h"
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
    // Captures this, so the destructor has to clear the sink before debugLines_ is gone.
    debugLineSink() = [this](const std::string& line) { debugLines_.push_back(line); };
    UiRegistry::resetShared();
    TextMeasurer::setShared(std::make_shared<DeterministicTextMeasurer>());
    Screen::setMainFrame({0, 0, 1920, 1080});
    Application::setShared(make<Application>());
    Event::resetClickCounting();
    Event::setDoubleClickInterval(0.5);
    AnimationContext::discardAll();
    ResourceLocator::setShared(std::make_shared<NoResourceLocator>());
    PopoverPresenter::setShared(nullptr);
    FrameStore::setShared(std::make_shared<MemoryFrameStore>());
    // One object plays all three presenters, for alerts, panels and menus.
    presenters_ = std::make_shared<ScriptedPresenters>();
    urlOpener_ = std::make_shared<FakeUrlOpener>();
    webBackend_ = std::make_shared<FakeWebBackend>();
    AlertPresenter::setShared(presenters_);
    PanelPresenter::setShared(presenters_);
    MenuPresenter::setShared(presenters_);
    UrlOpener::setShared(urlOpener_);
    WebBackend::setShared(webBackend_);
}

KitFixture::~KitFixture() {
    verifyExpectations();
    AlertPresenter::setShared(nullptr);
    PanelPresenter::setShared(nullptr);
    MenuPresenter::setShared(nullptr);
    UrlOpener::setShared(nullptr);
    WebBackend::setShared(nullptr);
    FrameStore::setShared(std::make_shared<MemoryFrameStore>());
    AnimationContext::discardAll();
    ResourceLocator::setShared(std::make_shared<NoResourceLocator>());
    PopoverPresenter::setShared(nullptr);
    Application::setShared(nullptr);
    UiRegistry::resetShared();
    debugLineSink() = {};
    threadViolationHandler() = {};
    // queue_ dies with the fixture, so the kit is pointed back at the shared main queue.
    initialize(zq::dispatch::MainQueue::shared());
}

AlertExpectation& KitFixture::expectAlert(std::string title) {
    return presenters_->expectAlert(std::move(title));
}

PanelExpectation& KitFixture::expectPanel(PanelKind kind) {
    return presenters_->expectPanel(kind);
}

MenuExpectation& KitFixture::expectMenu() {
    return presenters_->expectMenu();
}

bool KitFixture::answerSheet() {
    return presenters_->answerSheet();
}

void KitFixture::verifyExpectations() {
    presenters_->verify();
}

void KitFixture::pump() {
    int rounds = 0;
    // A round may queue more work, so this repeats until one runs nothing. The hold is tested
    // again before each round.
    while (!presenters_->holdsQueuedWork() && queue_.runPending() > 0) {
        // The 1,000th round that ran something counts as the failure, even if it emptied the
        // queue; drawing still follows the break.
        if (++rounds == settleRounds) {
            ADD_FAILURE() << "the main queue did not settle in " << settleRounds << " rounds";
            break;
        }
    }
    // Drawing comes after the queue, so views dirtied by queued work are covered by the same pump.
    DiscardingGraphicsContext context;
    for (Window* window : Application::windows()) {
        window->displayIfNeeded(context);
    }
}

void KitFixture::advance(double seconds) {
    // The cast truncates to the clock's tick. The pump comes once, after the whole step:
    // advance(2) does not pump at 1 second on the way.
    clock_.advance(std::chrono::duration_cast<zq::dispatch::DispatchClock::Duration>(
        std::chrono::duration<double>(seconds)));
    pump();
}

}  // namespace kit
