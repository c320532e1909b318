// The star rating view: presses on device and cloud-search presets with what the engine saw,
// refusals, and the display operations.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "LibrarianTestSupport.h"
#include "PresetRatingView.h"

namespace {

using Calls = std::vector<std::string>;

// Loads a fresh view for a test and turns its display and the engine's call log into plain
// strings, so that one comparison covers a whole display or a whole exchange.
class StarView : public LibrarianScreenTest {
protected:
    void SetUp() override {
        LibrarianScreenTest::SetUp();
        // The cast gives null when the load failed or produced another kind of view, and the
        // assert then stops SetUp before the pointer is used.
        stars = std::dynamic_pointer_cast<PresetRatingView>(PlatformUtils::loadViewFromNib("PresetRatingView"));
        ASSERT_TRUE(stars);
        // Exchanges with the engine run on this queue, which is why the tests look at the stars
        // once straight after a press and again after settle().
        stars->exchangeQueue = &backgroundQueue();
        stars->presetID = "p-17";
    }

    // "user 3", "community 4", "none": what the stars show, checked against the images.
    std::string shown() {
        // A rating of 0 counts as none whatever the mode flag says; the flag matters only for
        // other ratings.
        std::string mode = stars->currentRating == 0 ? "none"
                           : stars->isInUserRatingMode ? "user " + std::to_string(stars->currentRating)
                                                       : "community " + std::to_string(stars->currentRating);
        const std::string filled = stars->isInUserRatingMode ? "Star_UserRating" : "Star_CommunityRating";
        const std::weak_ptr<kit::ImageView> outlets[] = {stars->star1ImageView, stars->star2ImageView,
                                                         stars->star3ImageView, stars->star4ImageView,
                                                         stars->star5ImageView};
        // Stars up to the rating carry the mode's image, the rest the empty one. With user 3,
        // stars 1 to 3 must be Star_UserRating and stars 4 and 5 Star_NoRating; a filled fourth
        // star gives "user 3 (star 4 wrong)", which matches no expected text. At rating 0 all five
        // must be empty.
        for (int64_t number = 1; number <= 5; ++number) {
            const std::string want = number <= stars->currentRating ? filled : "Star_NoRating";
            if (outlets[number - 1].lock()->image()->name() != want) mode += " (star " + std::to_string(number) + " wrong)";
        }
        return mode;
    }

    // What the engine saw, one line a call: "setIntegerValue meta/currentPresetRating 0".
    Calls engineCalls() {
        Calls lines;
        for (const auto& call : bridge().calls()) {
            std::string value;
            // Members are joined in the dictionary's own order, text as it is and anything else as
            // an integer, for example "rateCloudSearchPreset_ratingKey=4;".
            if (call.operation == "setDictionaryValue") {
                for (const auto& [key, member] : *call.value.dictionaryValue())
                    value += key + "=" + member.stringValue().value_or(std::to_string(member.integerValue())) + ";";
            } else if (call.value.stringValue()) {
                value = *call.value.stringValue();
            } else if (!call.value.isNull()) {
                value = std::to_string(call.value.integerValue());
            }
            // A null or empty value adds nothing, not even the separating space, so expected lines
            // for such calls end with the parameter ID.
            lines.push_back(call.operation + " " + call.groupID + "/" + call.paramID + (value.empty() ? "" : " " + value));
        }
        // Reading empties the log, so the next read reports only later calls. The table loops rely
        // on this between their cases.
        bridge().clear();
        return lines;
    }

    // Goes through the view's own setters, so their range checks apply. The rating is ignored for
    // "none", and a mode other than these three leaves the stars alone.
    void show(const std::string& mode, int64_t rating) {
        if (mode == "user") stars->setUserRatingModeWithValue(rating);
        if (mode == "community") stars->setCommunityRatingModeWithValue(rating);
        if (mode == "none") stars->setNoRatingMode();
    }

    std::shared_ptr<PresetRatingView> stars;
};

TEST_F(StarView, PressesWriteOrRateAndShowTheOutcome) {
    struct Case {
        PresetSource source;
        std::string mode;
        int64_t rating;
        int64_t press;
        int64_t status;
        std::string atOnce;
        std::string afterwards;
        Calls engine;
    };
    const std::string rate = "setDictionaryValue cloud/rateCloudSearchPreset ";
    // On a device preset, pressing the user's current rating writes 0: 3 pressed on user 3 ends as
    // none. A community rating is not the user's own, so 4 pressed on community 4 rates with 4
    // instead of unrating. A status other than 0 is a refusal and ends with no stars, whatever was
    // shown before.
    const Case cases[] = {
        // A preset of the device, the user's cloud or a file: the display follows the engine.
        {PresetSource::device, "user", 3, 3, 0, "user 3", "none", {"setIntegerValue meta/currentPresetRating 0"}},
        {PresetSource::device, "user", 3, 5, 0, "user 3", "user 5", {"setIntegerValue meta/currentPresetRating 5"}},
        {PresetSource::userFile, "none", 0, 2, 0, "none", "user 2", {"setIntegerValue meta/currentPresetRating 2"}},
        {PresetSource::userCloud, "user", 3, 4, 1, "user 3", "none", {"setIntegerValue meta/currentPresetRating 4"}},
        // A cloud-search preset: the display changes at once.
        {PresetSource::cloudSearch, "community", 4, 4, 0, "user 4", "user 4",
         {rate + "rateCloudSearchPreset_presetIDKey=p-17;rateCloudSearchPreset_ratingKey=4;"}},
        {PresetSource::cloudSearch, "user", 2, 3, 5, "user 3", "none",
         {rate + "rateCloudSearchPreset_presetIDKey=p-17;rateCloudSearchPreset_ratingKey=3;"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.source)) + " " + c.mode + " " + std::to_string(c.rating) + " press " +
                     std::to_string(c.press));
        stars->presetSource = c.source;
        show(c.mode, c.rating);
        // Has to be set before the press, because the exchange that the press starts is what
        // receives it.
        bridge().setStatus(c.status);
        captureStandardOutput();
        stars->processButtonPressAtIndex(c.press);
        // Taken before settle(), so this sees only what the press itself changed.
        EXPECT_EQ(shown(), c.atOnce);
        settle();
        EXPECT_EQ(shown(), c.afterwards);
        EXPECT_EQ(engineCalls(), c.engine);
        // Output must appear exactly when the engine refuses: status 0 needs silence, 1 and 5 need
        // some message. Its wording is not compared.
        EXPECT_EQ(capturedStandardOutput().empty(), c.status == 0);
    }
}

TEST_F(StarView, PressingTheUsersOwnCloudRatingUnratesAndShowsTheCommunityRating) {
    struct Case {
        std::optional<int64_t> community;
        std::string afterwards;
    };
    // A community rating of 3 is shown, while 0 and 7, which five stars cannot show, both end as
    // none.
    for (const Case& c : {Case{3, "community 3"}, Case{0, "none"}, Case{7, "none"}}) {
        stars->presetSource = PresetSource::cloudSearch;
        stars->setUserRatingModeWithValue(2);
        // The answer must be in place before the press, since the read follows the unrating
        // without another step by the test.
        bridge().setReadAnswer("cloudSearchPresetCommunityRating", "p-17", PlatformValue::integer(*c.community));
        stars->processButtonPressAtIndex(2);
        EXPECT_EQ(shown(), "none");
        settle();
        EXPECT_EQ(shown(), c.afterwards);
        // The comparison is ordered: a community rating read before the unrating would fail here.
        EXPECT_EQ(engineCalls(), (Calls{"setStringValue cloud/unrateCloudSearchPreset p-17",
                                        "getIntegerValueForGroupID cloudSearchPresetCommunityRating/p-17"}));
    }

    // Without an engine to read from, the stars end empty.
    registry()->setParamValueGetDelegate(nullptr);
    // The source is still cloudSearch from the loop, but the user rating must be set again because
    // the last case ended as none.
    stars->setUserRatingModeWithValue(2);
    captureStandardOutput();
    stars->processButtonPressAtIndex(2);
    settle();
    EXPECT_EQ(shown(), "none");
    EXPECT_EQ(capturedStandardOutput(),
              "!!!PresetRatingView.processButtonPressAtIndex: failed to retrieve new community rating after unrating "
              "the preset. Setting no rating mode!!!\n");
}

TEST_F(StarView, ADevicePresetKeepsItsStarsWhileTheEngineAnswers) {
    stars->setUserRatingModeWithValue(3);
    // The hold must exist before the press; otherwise the write could finish before the test looks
    // at the stars.
    const auto gate = bridge().holdWrite("meta", "currentPresetRating");
    stars->processButtonPressAtIndex(5);
    ASSERT_TRUE(gate->waitUntilReached());
    // Gives work queued for the main thread a chance to run while the write is held, so a display
    // change made too early is caught below.
    pump();
    EXPECT_EQ(shown(), "user 3");
    gate->release();
    settle();
    EXPECT_EQ(shown(), "user 5");
}

TEST_F(StarView, OutOfRangeValuesChangeNothing) {
    stars->setCommunityRatingModeWithValue(4);
    struct Case {
        std::string operation;
        int64_t value;
    };
    // These values lie just outside the accepted range on both sides. A user rating of 0 is
    // refused too, so it is not a way to clear the stars; setNoRatingMode() is.
    for (const Case& c : {Case{"user", 0}, Case{"user", 6}, Case{"community", -1}, Case{"community", 6}, Case{"press", 0},
                          Case{"press", 6}}) {
        captureStandardOutput();
        if (c.operation == "press") {
            stars->processButtonPressAtIndex(c.value);
        } else {
            show(c.operation, c.value);
        }
        settle();
        const std::string method = c.operation == "user"        ? "setUserRatingModeWithValue"
                                   : c.operation == "community" ? "setCommunityRatingModeWithValue"
                                                                : "processButtonPressAtIndex";
        // The whole output is compared, so a second message would fail as well. Pressing 6 must
        // name processButtonPressAtIndex and the value 6.
        EXPECT_EQ(capturedStandardOutput(), "!!!PresetRatingView." + method + ": logic error: received rating value of " +
                                                std::to_string(c.value) + " is out of range. Skipping processing!!!\n");
        EXPECT_EQ(shown(), "community 4");
    }
    // Read once after the loop, so it covers all six cases, the setter calls as well as the
    // presses.
    EXPECT_EQ(engineCalls(), Calls{});
}

TEST_F(StarView, TheStarButtonsPressTheirStar) {
    // Cloud-search presets change their stars at once, so the click can be checked before
    // settle().
    stars->presetSource = PresetSource::cloudSearch;
    stars->setNoRatingMode();
    std::vector<kit::Button*> buttons;
    for (const auto& subview : stars->subviews())
        if (auto* button = dynamic_cast<kit::Button*>(subview.get())) buttons.push_back(button);
    // Stops the test before the indexing below if the view has a different number of buttons.
    ASSERT_EQ(buttons.size(), 5u);
    // Index 3 is the fourth button in subview order, so the expected rating of 4 also depends on
    // the buttons standing in star order.
    buttons[3]->performClick();
    EXPECT_EQ(shown(), "user 4");
    // Lets the exchange started by the click finish before the fixture is torn down.
    settle();
}

}  // namespace
