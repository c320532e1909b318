// The preset information panel: typed text sent once per edit, engine pushes and full refreshes,
// the category drop-downs and the rating shown per preset source.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "CloudTestSupport.h"
#include "PresetInfoViewController.h"
#include "RenderingSkip.h"
#include "Screenshot.h"

namespace {

// What the engine holds for the current preset.
const std::vector<std::pair<std::string, std::string>> kPresetTexts = {
    {"currentPresetName", "Crunch"},       {"currentPresetLabel", "Live"},
    {"currentPresetSong", "Night Drive"},  {"currentPresetBand", "The Qors"},
    {"currentPresetGuitarist", "Jo"},      {"currentPresetNotes", "Bridge pickup"},
    {"currentPresetAuthor", "jo_plays"},   {"currentPresetPostedDate", "2026-11-30 18:04"},
};

// Fixture for the panel with a bridge in the engine's place. Read answers are loaded into the
// bridge, the panel is shown and fills its fields from them, and then a test either types into a
// field or pushes a value from a worker. What the panel sends back is collected from the bridge's
// writes, and what it shows is read from its fields. Answers have to be in place before the panel
// is shown, or before the push that makes it read again.
class PresetInfo : public CloudScreenTest {
protected:
    void SetUp() override {
        CloudScreenTest::SetUp();
        // Every text gets its answer here, ahead of showPanel, because the panel reads them while
        // it loads.
        for (const auto& [paramID, text] : kPresetTexts) bridge().setReadAnswer("meta", paramID, PlatformValue::string(text));
        bridge().setReadAnswer("meta", "currentPresetRating", PlatformValue::integer(0));
    }

    // Kept out of SetUp so that a test can first change an answer or replace a nib. The assertion
    // leaves only this helper when it fails, not the test that called it.
    void showPanel() {
        panel = showScene<PresetInfoViewController>("PresetInfo", "PresetInfoViewController");
        ASSERT_TRUE(panel);
        settle();
    }

    // The typed text fields and labels in paramDefs order.
    std::vector<std::shared_ptr<kit::TextField>> shownFields() {
        // The order must also match kPresetTexts, since the tests use one index for both. The
        // first six can be typed into; the last two, the author and the date, are labels.
        return {panel->presetNameTextField,    panel->presetLabelTextField, panel->songNameTextField,
                panel->bandNameTextField,      panel->guitaristNameTextField, panel->notesTextField,
                panel->authorLabel,            panel->postedDateLabel};
    }

    // Keeps only writes to the "meta" group, in the order sent, as "parameter=text". A value that
    // is not a string shows as "?", so a wrong type makes the comparison fail instead of going
    // unnoticed.
    std::vector<std::string> metaWrites() {
        std::vector<std::string> sent;
        for (const auto& call : bridge().writes()) {
            if (call.groupID == "meta") sent.push_back(call.paramID + "=" + call.value.stringValue().value_or("?"));
        }
        return sent;
    }

    // Null until showPanel has run.
    std::shared_ptr<PresetInfoViewController> panel;
};

// ---- typed text ----

TEST_F(PresetInfo, ReturnSendsAFieldOnceAndTabbingWithoutAnEditSendsNothing) {
    showPanel();
    for (std::size_t index = 0; index < kPresetTexts.size(); ++index) {
        EXPECT_EQ(shownFields()[index]->stringValue(), kPresetTexts[index].second);
    }
    // Drops what was recorded while the panel loaded, so the checks below see only what the typing
    // causes.
    bridge().clear();

    typeInto(panel->bandNameTextField, "Qor Collective");
    pressReturn();
    // After Return the window itself has the focus, so no field is being edited and the next focus
    // change starts a new edit.
    EXPECT_EQ(window->firstResponder(), window.get());
    // Coming back and leaving without typing sends nothing more.
    window->makeFirstResponder(panel->bandNameTextField.get());
    window->makeFirstResponder(nullptr);
    // The field was left twice, once by Return and once by losing the focus, yet there is a single
    // write: ending an edit sends only if something was typed in it.
    EXPECT_EQ(metaWrites(), (std::vector<std::string>{"currentPresetBand=Qor Collective"}));

    // Round the six fields with Tab and back to the first: nothing is sent.
    bridge().clear();
    window->makeFirstResponder(panel->presetNameTextField.get());
    // Six steps over six fields must end where they began, so the check after the loop also shows
    // that Tab stops nowhere else on the way round.
    for (int step = 0; step < 6; ++step) {
        input->keyDown(kTab, "\t");
        pump();
    }
    EXPECT_EQ(editedField(), panel->presetNameTextField.get());
    window->makeFirstResponder(nullptr);
    EXPECT_TRUE(metaWrites().empty());

    // An edit ended by leaving the field is sent once too.
    typeInto(panel->notesTextField, "Neck pickup");
    window->makeFirstResponder(nullptr);
    EXPECT_EQ(metaWrites(), (std::vector<std::string>{"currentPresetNotes=Neck pickup"}));
}

TEST_F(PresetInfo, AnEnginePushForAFieldUnderEditReplacesItAndCancelsTheSend) {
    showPanel();
    bridge().clear();
    typeInto(panel->presetNameTextField, "Mine");
    // Typing only marks the field as having something to send; the text itself waits for the end
    // of the edit.
    EXPECT_TRUE(panel->shouldSendPresetNameToEngine);
    // Waits for the panel's answer to the push, where 0 means it was taken. The pump after it lets
    // pending work on the window finish before the field is read.
    EXPECT_EQ(bridge().pushFromWorker("meta", "currentPresetName", StringParamValue{"From the amp"}).get(), 0);
    pump();
    EXPECT_EQ(panel->presetNameTextField->stringValue(), "From the amp");
    EXPECT_FALSE(panel->shouldSendPresetNameToEngine);
    // Both ways of ending an edit are tried. If the mark were still set, the engine's own text
    // would be sent back to it.
    pressReturn();
    window->makeFirstResponder(nullptr);
    EXPECT_TRUE(metaWrites().empty());
}

// ---- engine values ----

TEST_F(PresetInfo, PushesUpdateTheirFieldsAndAPresetChangeRefreshesEverything) {
    showPanel();
    // One push and its outcome: the answer returned to the worker, the index into shownFields, and
    // the text that field must show afterwards.
    struct Row {
        const char* group;
        const char* param;
        ParamValue value;
        int64_t answer;
        std::size_t field;       // the entry shown, or npos
        std::string shown;       // what it shows afterwards
    };
    // A value that cannot be an index, for the push that has no text field to check.
    constexpr std::size_t none = std::string::npos;
    // The rows build on each other. The label and the posted date answer 9 to a push and keep
    // their text. The integer pushed for the song answers 0 but is not shown, so the field still
    // has "Day Ride" from the earlier row.
    const std::vector<Row> rows = {
        {"meta", "currentPresetName", StringParamValue{"Lead Tone"}, 0, 0, "Lead Tone"},
        {"meta", "currentPresetLabel", StringParamValue{"Studio"}, 9, 1, "Live"},
        {"meta", "currentPresetSong", StringParamValue{"Day Ride"}, 0, 2, "Day Ride"},
        {"meta", "currentPresetBand", StringParamValue{"Four"}, 0, 3, "Four"},
        {"meta", "currentPresetGuitarist", StringParamValue{"Sam"}, 0, 4, "Sam"},
        {"meta", "currentPresetNotes", StringParamValue{"Neck"}, 0, 5, "Neck"},
        {"meta", "currentPresetAuthor", StringParamValue{"sam_plays"}, 0, 6, "sam_plays"},
        {"meta", "currentPresetPostedDate", StringParamValue{"yesterday"}, 9, 7, "2026-11-30 18:04"},
        {"meta", "currentPresetSong", IntegerParamValue{4}, 0, 2, "Day Ride"},
        {"cloud", "cloudSearchPresetRatingChanged", StringParamValue{"t1"}, 0, none, ""},
    };
    captureStandardOutput();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.param);
        EXPECT_EQ(bridge().pushFromWorker(row.group, row.param, row.value).get(), row.answer);
        pump();
        if (row.field != none) {
            EXPECT_EQ(shownFields()[row.field]->stringValue(), row.shown);
        }
    }
    // The capture covers the whole table, so this single line also shows that none of the other
    // pushes printed anything.
    EXPECT_EQ(capturedStandardOutput(),
              "!!!PresetInfoViewController.set: received value type for paramID currentPresetSong is not expected type "
              "String!!!\n");
    // The rating is not taken as a direct push either: the panel answers 9, as it does for the
    // label and the date.
    EXPECT_EQ(panel->set("currentPresetRating", "meta", IntegerParamValue{3}, false), 9);

    // A new preset: every field, the label and the date included, reads the engine again.
    bridge().setReadAnswer("meta", "currentPresetLabel", PlatformValue::string("Studio"));
    // The engine's answers are changed before the preset change is pushed, because the refresh
    // reads them at that moment.
    bridge().setReadAnswer("meta", "currentPresetPostedDate", PlatformValue::string("2026-12-01"));
    EXPECT_EQ(bridge().pushFromWorker("systemState", "presetDidChange", BoolParamValue{true}).get(), 0);
    settle();
    std::vector<std::string> expected;
    // The engine's answers are still the original texts except for two, so values that were only
    // pushed must disappear again: the name goes from "Lead Tone" back to "Crunch", and only the
    // label and the date are new.
    for (const auto& [paramID, text] : kPresetTexts) expected.push_back(text);
    expected[1] = "Studio";
    expected[7] = "2026-12-01";
    std::vector<std::string> shown;
    for (const auto& field : shownFields()) shown.push_back(field->stringValue());
    EXPECT_EQ(shown, expected);
}

TEST_F(PresetInfo, CategoriesOfferTheirListsAndSendTheirOwnParameters) {
    showPanel();
    // Pointers to members let the table name an editor and its container without holding the
    // objects; they are resolved on the panel inside the loop.
    struct Row {
        std::shared_ptr<CustomizableDropDownView> PresetInfoViewController::*editor;
        std::shared_ptr<kit::View> PresetInfoViewController::*container;
        const char* param;
        std::vector<std::string> options;
    };
    // Style and sub-style offer the same list, so both rows compare with this one; its size is
    // checked separately below.
    const auto& styles = PresetInfoViewController::styleOptions();
    const std::vector<Row> rows = {
        {&PresetInfoViewController::styleEditor, &PresetInfoViewController::styleContainerView, "currentPresetStyle",
         styles},
        {&PresetInfoViewController::subStyleEditor, &PresetInfoViewController::subStyleContainerView,
         "currentPresetSubStyle", styles},
        {&PresetInfoViewController::typeEditor, &PresetInfoViewController::typeContainerView, "currentPresetPresetType",
         {"Rhythm", "Lead", "Verse", "Chorus", "Bridge", "Other"}},
        {&PresetInfoViewController::instrumentEditor, &PresetInfoViewController::instrumentContainerView,
         "currentPresetInstument",
         {"Electric Guitar", "Acoustic Guitar", "Bass Guitar", "Vocal / Microphone", "Miscellaneous"}},
        {&PresetInfoViewController::pickupEditor, &PresetInfoViewController::pickupContainerView,
         "currentPresetPickupType",
         {"Humbucker Guitar", "Single Coil Guitar", "Piezo-Acoustic Guitar", "Passive Bass", "Active Bass", "Other"}},
        {&PresetInfoViewController::positionEditor, &PresetInfoViewController::positionContainerView,
         "currentPresetPickupPosition",
         {"Bridge", "Middle", "Neck", "Bridge-Middle", "Middle-Neck", "Bridge-Neck", "Bridge-Middle-Neck", "Other"}},
    };
    EXPECT_EQ(styles.size(), 12u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.param);
        // The raw pointer is needed because shared_ptr has no operator for pointers to members.
        const auto& editor = panel.get()->*row.editor;
        ASSERT_TRUE(editor);
        EXPECT_EQ(editor->superview(), (panel.get()->*row.container).get());
        const auto dropDown = editor->dropDownView.lock();
        ASSERT_TRUE(dropDown);
        EXPECT_EQ(dropDown->menuItemNames(), row.options);
        // Each drop-down must carry its own parameter. Two categories wired to the same one would
        // overwrite each other in the engine.
        EXPECT_EQ(dropDown->engineIDs(), (DropDownEngineIDs{"meta", row.param}));
        EXPECT_FALSE(dropDown->isIntParamValueType());
        EXPECT_TRUE(dropDown->autoUpdateOnConnectToDevice());
    }
    // Text typed into a category goes to its own parameter as it stands.
    bridge().clear();
    panel->instrumentEditor->customButtonClicked(nullptr);
    // "Mandolin" is not among the instrument options, so the write shows that typed text is not
    // limited to the list.
    typeInto(panel->instrumentEditor->textField.lock(), "Mandolin");
    pressReturn();
    EXPECT_EQ(metaWrites(), (std::vector<std::string>{"currentPresetInstument=Mandolin"}));
}

TEST_F(PresetInfo, ANibWithoutADropDownLeavesItsCategoryEmpty) {
    // Replaces the nib by one that holds nothing but a plain view, so no drop-down can be found in
    // it. This has to happen before the panel is shown, since the panel makes its drop-downs while
    // loading.
    kit::UiRegistry::shared().registerNib("CustomizableDropDownView", [](kit::FromInterfaceFile, kit::Object*) {
        return std::vector<std::shared_ptr<kit::Object>>{kit::make<kit::View>()};
    });
    captureStandardOutput();
    showPanel();
    const std::string line =
        "!!!PresetInfoViewController.createCustomizableDropDownView: failed to create CustomizableDropDownView. "
        "Check XIB!!!\n";
    std::string sixLines;
    // One message is expected for each of the six categories, which shows that a failure in one
    // does not stop the others from being tried.
    for (int count = 0; count < 6; ++count) sixLines += line;
    EXPECT_EQ(capturedStandardOutput(), sixLines);
    for (const auto& container : {panel->styleContainerView, panel->subStyleContainerView, panel->typeContainerView,
                                  panel->instrumentContainerView, panel->pickupContainerView,
                                  panel->positionContainerView}) {
        EXPECT_TRUE(container->subviews().empty());
    }
    // The rest of the panel works.
    EXPECT_EQ(panel->presetNameTextField->stringValue(), "Crunch");
    // The rating view is still made and placed in its container although all the drop-downs
    // failed.
    ASSERT_TRUE(panel->presetRatingView);
    EXPECT_EQ(panel->presetRatingView->superview(), panel->ratingContainerView.get());
}

// ---- rating ----

TEST_F(PresetInfo, TheRatingFollowsThePresetSource) {
    showPanel();
    // The inputs are the preset's record, the two cloud ratings and the preset's own rating; the
    // rest is what the rating view must hold. An absent cloud rating is answered with an empty
    // value, while 0 is an answer that means not rated.
    struct Row {
        const char* name;
        std::optional<PlatformValue> data;  // "currentPresetData"; none answers an empty dictionary
        std::optional<int64_t> user;        // "cloudSearchPresetUserRating" of "t1"
        std::optional<int64_t> community;   // "cloudSearchPresetCommunityRating" of "t1"
        int64_t own;                        // "meta"/"currentPresetRating"
        int64_t stars;
        bool userMode;
        PresetSource source;
        std::string id;
    };
    // Builds the engine's record of the current preset. The table fixes what the source numbers
    // stand for: 0 is device, 1 userCloud, 2 cloudSearch and 3 userFile.
    const auto record = [](int64_t source, const char* id) {
        return PlatformValue::dictionary({{"currentPresetData_sourceKey", PlatformValue::integer(source)},
                                          {"currentPresetData_iDKey", PlatformValue::string(id)}});
    };
    // A cloud search preset shows the user's rating, or else the community's, and never its own:
    // with neither, an own rating of 4 still gives no stars. A user rating of 9 counts as none, so
    // the community's 2 is shown. Other sources use the own rating, where 7 and -2 give no stars.
    // An absent or unknown source is treated as device.
    const std::vector<Row> rows = {
        {"cloud search, user 3 and community 5", record(2, "t1"), 3, 5, 0, 3, true, PresetSource::cloudSearch, "t1"},
        {"cloud search, community 5 only", record(2, "t1"), 0, 5, 0, 5, false, PresetSource::cloudSearch, "t1"},
        {"cloud search, neither", record(2, "t1"), 0, 0, 4, 0, false, PresetSource::cloudSearch, "t1"},
        {"cloud search, user rating out of range", record(2, "t1"), 9, 2, 0, 2, false, PresetSource::cloudSearch, "t1"},
        {"device preset rated 7", record(0, "slot"), std::nullopt, std::nullopt, 7, 0, false, PresetSource::device, "slot"},
        {"device preset rated 4", record(0, "slot"), std::nullopt, std::nullopt, 4, 4, true, PresetSource::device, "slot"},
        {"user cloud preset rated -2", record(1, "u9"), std::nullopt, std::nullopt, -2, 0, false,
         PresetSource::userCloud, "u9"},
        {"file rated 2", record(3, ""), std::nullopt, std::nullopt, 2, 2, true, PresetSource::userFile, ""},
        {"no source and no ID", std::nullopt, std::nullopt, std::nullopt, 2, 2, true, PresetSource::device, ""},
        {"source 9", record(9, "x"), std::nullopt, std::nullopt, 3, 3, true, PresetSource::device, "x"},
    };
    captureStandardOutput();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        bridge().setReadAnswer("systemState", "currentPresetData", row.data.value_or(PlatformValue::dictionary()));
        // Both cloud answers are written for each row, even when absent, so that a rating from the
        // row before cannot remain.
        bridge().setReadAnswer("cloudSearchPresetUserRating", "t1",
                               row.user ? PlatformValue::integer(*row.user) : PlatformValue());
        bridge().setReadAnswer("cloudSearchPresetCommunityRating", "t1",
                               row.community ? PlatformValue::integer(*row.community) : PlatformValue());
        bridge().setReadAnswer("meta", "currentPresetRating", PlatformValue::integer(row.own));
        // The rating view starts from a display the row must replace.
        panel->presetRatingView->setCommunityRatingModeWithValue(1);
        // This push makes the panel work out the rating anew. It names "t1" in every row, and the
        // display is refreshed even when the current preset has another ID.
        EXPECT_EQ(bridge().pushFromWorker("cloud", "cloudSearchPresetRatingChanged", StringParamValue{"t1"}).get(), 0);
        pump();
        const auto& stars = *panel->presetRatingView;
        EXPECT_EQ(stars.currentRating, row.stars);
        // Without stars the mode is left unchecked, since it makes no difference which kind of
        // rating is missing.
        if (row.stars > 0) {
            EXPECT_EQ(stars.isInUserRatingMode, row.userMode);
        }
        EXPECT_EQ(stars.presetSource, row.source);
        EXPECT_EQ(stars.presetID, row.id);
    }
    // The messages of all rows are gathered together, so these checks only show that each kind
    // appeared, not how often or in which row.
    const std::string printed = capturedStandardOutput();
    EXPECT_NE(printed.find("getPresetRatingForCurrentPreset"), std::string::npos);  // the 7
    EXPECT_NE(printed.find("getUserRatingForPresetID"), std::string::npos);         // the 9
    EXPECT_NE(printed.find("preset source 9"), std::string::npos);
}

TEST_F(PresetInfo, Screenshot) {
    SKIP_RENDERING_UNDER_TSAN();
    // The answers are set before the panel is shown, so the picture has them from the first load.
    // "Mandolin" is not an instrument option, so it also shows how a text from outside the list
    // looks.
    bridge().setReadAnswer("meta", "currentPresetStyle", PlatformValue::string("Rock"));
    bridge().setReadAnswer("meta", "currentPresetInstument", PlatformValue::string("Mandolin"));
    bridge().setReadAnswer("meta", "currentPresetRating", PlatformValue::integer(4));
    showPanel();
    kit::saveScreenshot(*window, "presetInfo");
}

}  // namespace
