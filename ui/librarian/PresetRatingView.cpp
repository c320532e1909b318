/*
 * Draws a rating on five stars and turns a press on one of them into a change in the engine. The
 * mode setters record the value shown and whose it is, and the next press is judged by that
 * record. processButtonPressAtIndex decides on the calling thread, runs the engine exchange on
 * exchangeQueue and brings the outcome back through the main queue. Device and file presets change
 * their stars after the engine answers, cloud-search presets before.
 */
#include "PresetRatingView.h"

#include <cstdio>
#include <optional>

#include "ConcurrentQueue.h"
#include "EngineInterfaceParamIDs.h"
#include "Image.h"
#include "Kit.h"
#include "MainQueue.h"
#include "ParamValueServer.h"

namespace {

using IDs = EngineInterfaceParamIDs;

void printLine(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

}  // namespace

// The view keeps the address of the shared global queue and does not own one.
PresetRatingView::PresetRatingView() : exchangeQueue(&zq::dispatch::ConcurrentQueue::global()) {}

PresetRatingView::PresetRatingView(kit::FromInterfaceFile marker)
    : kit::View(marker), exchangeQueue(&zq::dispatch::ConcurrentQueue::global()) {}

// Locks the weak outlets in star order; a star that is gone gives null but keeps its place in the
// array.
std::array<std::shared_ptr<kit::ImageView>, 5> PresetRatingView::stars() const {
    return {star1ImageView.lock(), star2ImageView.lock(), star3ImageView.lock(), star4ImageView.lock(),
            star5ImageView.lock()};
}

// With a count of 3, stars 1 to 3 get the named image and 4 and 5 the empty one. The number
// advances past a missing star too, so the others keep their meaning.
void PresetRatingView::showStars(int64_t count, const char* imageName) {
    const auto filled = kit::Image::named(imageName);
    const auto empty = kit::Image::named("Star_NoRating");
    int64_t number = 1;
    for (const auto& star : stars()) {
        if (star) star->setImage(number <= count ? filled : empty);
        ++number;
    }
}

// isInUserRatingMode keeps its old value. That does no harm because the 0 stored here never equals
// a press of 1 to 5, so the next press rates and does not take back.
void PresetRatingView::setNoRatingMode() {
    currentRating = 0;
    showStars(0, "Star_NoRating");
}

// An out-of-range value changes neither the record nor the stars.
bool PresetRatingView::setRatingMode(int64_t value, bool userMode, const char* method) {
    if (value < 1 || value > 5) {
        printLine(std::string("!!!PresetRatingView.") + method + ": logic error: received rating value of " +
                  std::to_string(value) + " is out of range. Skipping processing!!!");
        return false;
    }
    isInUserRatingMode = userMode;
    currentRating = value;
    showStars(value, userMode ? "Star_UserRating" : "Star_CommunityRating");
    return true;
}

void PresetRatingView::setUserRatingModeWithValue(int64_t value) {
    setRatingMode(value, true, "setUserRatingModeWithValue");
}

void PresetRatingView::setCommunityRatingModeWithValue(int64_t value) {
    setRatingMode(value, false, "setCommunityRatingModeWithValue");
}

// A 0 is an ordinary answer and clears the stars quietly; only a value outside 0 to 5 is printed
// first.
void PresetRatingView::showCommunityRatingAfterUnrating(int64_t rating) {
    if (rating >= 1 && rating <= 5) {
        setCommunityRatingModeWithValue(rating);
        return;
    }
    if (rating != 0) {
        printLine("!!!PresetRatingView.processButtonPressAtIndex: received community rating of " +
                  std::to_string(rating) + " is out of range. Setting no rating mode!!!");
    }
    setNoRatingMode();
}

void PresetRatingView::processButtonPressAtIndex(int64_t index) {
    if (index < 1 || index > 5) {
        printLine("!!!PresetRatingView.processButtonPressAtIndex: logic error: received rating value of " +
                  std::to_string(index) + " is out of range. Skipping processing!!!");
        return;
    }
    std::weak_ptr<PresetRatingView> weakView = weakSelf<PresetRatingView>();
    // Changes to the view pass through here because the exchange runs on another queue. If the
    // view is gone by then, the engine keeps its new rating and only the display step is dropped.
    const auto onMain = [weakView](auto change) {
        kit::mainQueue().async([weakView, change] {
            if (auto view = weakView.lock()) change(*view);
        });
    };
    const std::shared_ptr<ParamValueServer> registry = ParamValueServer::sharedInstance();

    if (presetSource != PresetSource::cloudSearch) {
        // A press on the rating shown clears it.
        const int64_t rating = index == currentRating ? 0 : index;
        // The rating was fixed before queueing, so the block does not read currentRating from
        // another thread. With 3 shown, a press on 3 sends 0 and a press on 4 sends 4.
        exchangeQueue->async([registry, rating, onMain] {
            const int64_t status =
                registry->setParamValue(IDs::meta(), IDs::currentPresetRating(), IntegerParamValue{rating});
            onMain([status, rating](PresetRatingView& view) {
                if (status != 0) {
                    printLine("!!!PresetRatingView.processButtonPressAtIndex: failed to set preset rating value!!!");
                    view.setNoRatingMode();
                } else if (rating != 0) {
                    view.setUserRatingModeWithValue(rating);
                } else {
                    view.setNoRatingMode();
                }
            });
        });
        return;
    }

    // Copied now, because updateRatingView may give the view another preset's ID before the queued
    // block runs.
    const std::string id = presetID;
    // The mode matters as well as the number: a press on 4 while the community's 4 shows goes on
    // to rate the preset with 4.
    if (isInUserRatingMode && index == currentRating) {
        // A press on the user's own rating takes it back; the community's rating shows afterwards.
        setNoRatingMode();
        exchangeQueue->async([registry, id, onMain] {
            // The unrating is sent before the community rating is read, so that the answer can
            // reflect it.
            if (const auto setter = registry->paramValueSetDelegate()) {
                setter->setStringValue(id, IDs::cloud(), IDs::unrateCloudSearchPreset(), false);
            }
            const auto getter = registry->paramValueGetDelegate();
            if (!getter) {
                onMain([](PresetRatingView& view) {
                    printLine("!!!PresetRatingView.processButtonPressAtIndex: failed to retrieve new community rating "
                              "after unrating the preset. Setting no rating mode!!!");
                    view.setNoRatingMode();
                });
                return;
            }
            // A missing answer counts as no rating.
            const int64_t rating = getter->getIntegerValueForGroupID(IDs::cloudSearchPresetCommunityRating(), id)
                                       .value_or(0);
            onMain([rating](PresetRatingView& view) { view.showCommunityRatingAfterUnrating(rating); });
        });
        return;
    }

    // Shown at once, ahead of the engine's answer; a failure below replaces it with no rating.
    setUserRatingModeWithValue(index);
    PlatformValue::Dictionary request{
        {IDs::rateCloudSearchPreset_ratingKey(), PlatformValue::integer(index)},
        {IDs::rateCloudSearchPreset_presetIDKey(), PlatformValue::string(id)},
    };
    exchangeQueue->async([registry, request, onMain] {
        const auto setter = registry->paramValueSetDelegate();
        const int64_t status =
            setter ? setter->setDictionaryValue(request, IDs::cloud(), IDs::rateCloudSearchPreset(), false) : -1;
        // Success needs no further step, as the stars already show the rating. A missing setter
        // was given -1 above and so takes the failure path.
        if (status == 0) return;
        printLine(setter ? "!!!PresetRatingView.processButtonPressAtIndex: failed to rate the cloud search preset!!!"
                         : "!!!PresetRatingView.processButtonPressAtIndex: no engine to rate the cloud search "
                           "preset!!!");
        onMain([](PresetRatingView& view) { view.setNoRatingMode(); });
    });
}

bool PresetRatingView::performAction(std::string_view action, kit::Object* sender) {
    static constexpr std::string_view actions[] = {"button1Pressed:", "button2Pressed:", "button3Pressed:",
                                                   "button4Pressed:", "button5Pressed:"};
    // Buttons are numbered from 1 and the array from 0, hence the offset. An action that matches
    // none goes to the base class.
    for (int64_t number = 1; number <= 5; ++number) {
        if (action == actions[number - 1]) {
            processButtonPressAtIndex(number);
            return true;
        }
    }
    return kit::View::performAction(action, sender);
}
