// The cloud account's actions and the search pages of the real panel: what each sends to the
// engine, the overlay's status texts and the page field after the engine's answer.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Layer.h"
#include "LibrarianTestSupport.h"
#include "RecordingOverlay.h"

namespace {

// Triggers the cloud actions by their action names and checks the request sent, the overlay text
// and the page shown afterwards. act() performs an action and waits for the engine's answer, and
// sent() then turns the recorded writes into lines to compare. The search tests depend on two
// values that must agree, the panel's current page number and the text of its page field. The edit
// switch is local to the panel: it changes the rows' delete buttons and the pulse and sends
// nothing.
class CloudActions : public LivePanelTest {
protected:
    // Showing the panel may leave overlay calls and writes behind, so both recorders are emptied
    // last.
    void SetUp() override {
        LivePanelTest::SetUp();
        showPanel();
        overlay.take();
        bridge().clear();
    }

    void act(const char* action) {
        panel->performAction(action, nullptr);
        settle();
    }

    // The cloud writes since the last clear: "param value" or "param {text, page}".
    std::vector<std::string> sent() {
        // Also checks while reading that each write goes to the cloud group and is not marked as a
        // device write, so tests that call it get both checks.
        std::vector<std::string> lines;
        for (const auto& call : bridge().writes()) {
            EXPECT_EQ(call.groupID, "cloud");
            EXPECT_FALSE(call.onDevice);
            if (const auto* request = call.value.dictionaryValue()) {
                // A search carries the text and the page and nothing else.
                EXPECT_EQ(request->size(), 2u);
                const auto text = request->find("performCloudSearch_searchString");
                // The page must be an integer value. One sent as a string would print as "?" and
                // fail the comparison with a line such as "performCloudSearch {fuzz, 2}".
                const auto page = request->find("performCloudSearch_pageNumber");
                lines.push_back(call.paramID + " {" +
                                (text != request->end() ? text->second.stringValue().value_or("?") : "?") + ", " +
                                (page != request->end() && page->second.kind() == PlatformValue::Kind::Integer
                                     ? std::to_string(page->second.integerValue())
                                     : "?") +
                                "}");
            } else {
                // An empty string prints as a pair of quotes and a value that is no string as "?",
                // so the two cannot be confused.
                lines.push_back(call.paramID + " \"" + call.value.stringValue().value_or("?") + "\"");
            }
        }
        return lines;
    }
};

TEST_F(CloudActions, LogoutAndRefreshSendTheirEmptyCommandsOnlyWithAnEngine) {
    act("logoutButtonClicked:");
    act("refreshUserCloudPresetsButtonClicked:");
    EXPECT_EQ(sent(), (std::vector<std::string>{"performLogout \"\"", "performUserCloudSync \"\""}));
    EXPECT_TRUE(overlay.calls.empty());

    bridge().detach();
    act("logoutButtonClicked:");
    act("refreshUserCloudPresetsButtonClicked:");
    // The writes were not cleared, so the count still includes the two from before the engine was
    // detached; a third would mean that an action was sent without one.
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(CloudActions, TheEditSwitchTogglesTheDeleteButtonsAndThePulse) {
    const auto edit = panel->editMyTonesButton.lock();
    ASSERT_TRUE(edit);
    // Pulsing means that the layer has an animation and the button is in its on state; testing
    // both catches a stop that resets only one of them.
    const auto pulsing = [&] {
        return edit->layer() != nullptr && !edit->layer()->animationKeys().empty() && edit->state() == 1;
    };
    // Counts the rows whose delete button exists and is visible. A list without a row count is
    // treated as having none.
    const auto deleteButtonsShown = [&] {
        size_t shown = 0;
        for (int64_t index = 0; index < list->childrenInUseCount().value_or(0); ++index)
            if (const auto button = list->itemAtIndex(index)->deleteButton.lock(); button && !button->isHidden()) ++shown;
        return shown;
    };
    ASSERT_EQ(list->childrenInUseCount(), 5);
    act("editUserCloudPresetsButtonPressed:");
    advance(1);
    EXPECT_TRUE(list->isShowingItemEditControls);
    EXPECT_EQ(deleteButtonsShown(), 5u);
    EXPECT_TRUE(pulsing());
    act("editUserCloudPresetsButtonPressed:");
    advance(1);
    EXPECT_FALSE(list->isShowingItemEditControls);
    EXPECT_EQ(deleteButtonsShown(), 0u);
    EXPECT_FALSE(pulsing());
    EXPECT_EQ(edit->alpha(), 1.0);

    // Without rows the state stays, and so does the pulse's.
    device.setPresets({});
    // The list shows the emptied presets only after a sync, and the assertion makes sure that no
    // row is left before the switch is pressed.
    sync();
    ASSERT_EQ(list->childrenInUseCount().value_or(0), 0);
    act("editUserCloudPresetsButtonPressed:");
    EXPECT_FALSE(list->isShowingItemEditControls);
    EXPECT_FALSE(pulsing());
    EXPECT_TRUE(bridge().writes().empty());
}

// A new search goes to page 1 whatever the engine answers, while the page buttons move only on
// status 0. Previous does nothing on page 1, and both page buttons do nothing with an empty field;
// a new search with empty text is still sent.
TEST_F(CloudActions, SearchPagesFollowOnlySuccessfulAnswers) {
    struct Case {
        const char* name;
        int64_t page;            // the current page before the action
        std::string text;        // the field's text
        const char* action;
        int64_t status;          // the engine's answer
        std::string overlay;     // the static overlay's text, empty for none
        std::string request;     // what was sent, empty for nothing
        std::string pageAfter;
    };
    // Example: "next page past the last" starts on page 1, requests page 2, gets status 12 and
    // stays on 1. With status 0 the same request moves to 2.
    const std::vector<Case> cases = {
        {"new search from page 3", 3, "fuzz", "cloudSearchButtonClicked:", 0, "Searching Corvalt Cloud for fuzz",
         "performCloudSearch {fuzz, 1}", "1"},
        {"failed new search still resets", 3, "fuzz", "cloudSearchButtonClicked:", 12,
         "Searching Corvalt Cloud for fuzz", "performCloudSearch {fuzz, 1}", "1"},
        {"empty search", 2, "", "cloudSearchButtonClicked:", 0, "Searching Corvalt Cloud for ",
         "performCloudSearch {, 1}", "1"},
        {"next page", 1, "fuzz", "pageIncrementButtonPressed:", 0, "Looking for more tones matching fuzz",
         "performCloudSearch {fuzz, 2}", "2"},
        {"next page past the last", 1, "fuzz", "pageIncrementButtonPressed:", 12,
         "Looking for more tones matching fuzz", "performCloudSearch {fuzz, 2}", "1"},
        {"previous page", 3, "jazz blues", "pageDecrementButtonPressed:", 0,
         "Getting previous page of tones matching jazz blues", "performCloudSearch {jazz blues, 2}", "2"},
        {"previous on page 1", 1, "jazz", "pageDecrementButtonPressed:", 0, "", "", "1"},
        {"previous with an empty field", 3, "", "pageDecrementButtonPressed:", 0, "", "", "3"},
        {"next with an empty field", 3, "", "pageIncrementButtonPressed:", 0, "", "", "3"},
    };
    const auto field = panel->pageNumber.lock();
    ASSERT_TRUE(field);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bridge().clear();
        overlay.take();
        bridge().setStatus("cloud", "performCloudSearch", c.status);
        // Number and field are set together, so each case starts from the same page in both and
        // the checks at the end can tell whether both followed.
        panel->currentCloudSearchPageNumber = c.page;
        field->setStringValue(std::to_string(c.page));
        panel->cloudSearchTextField->setStringValue(c.text);
        act(c.action);
        // A search that is sent shows its text and then hides the overlay, also after a failure; a
        // refused action leaves the overlay alone.
        const std::vector<std::string> shown =
            c.overlay.empty() ? std::vector<std::string>{} : std::vector<std::string>{"show " + c.overlay, "hide"};
        EXPECT_EQ(overlay.calls, shown);
        EXPECT_EQ(sent(), c.request.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.request});
        EXPECT_EQ(field->stringValue(), c.pageAfter);
        EXPECT_EQ(panel->currentCloudSearchPageNumber, std::stoll(c.pageAfter));
    }
}

// The text is read from the field at each click, but the page counts on from the last search.
// Changing "fuzz" to "velvet" and pressing next therefore asks for page 2 of "velvet".
TEST_F(CloudActions, TheNextPageAfterAChangedTextSearchesTheNewText) {
    panel->cloudSearchTextField->setStringValue("fuzz");
    act("cloudSearchButtonClicked:");
    panel->cloudSearchTextField->setStringValue("velvet");
    act("pageIncrementButtonPressed:");
    EXPECT_EQ(sent(), (std::vector<std::string>{"performCloudSearch {fuzz, 1}", "performCloudSearch {velvet, 2}"}));
    // Entries 0 and 1 are the show and hide of the first search, so entry 2 is the text for the
    // second.
    EXPECT_EQ(overlay.calls.at(2), "show Looking for more tones matching velvet");
    EXPECT_EQ(panel->pageNumber.lock()->stringValue(), "2");

    // No engine: the search counts as failed and the page stays.
    bridge().detach();
    act("pageIncrementButtonPressed:");
    EXPECT_EQ(panel->pageNumber.lock()->stringValue(), "2");
    EXPECT_EQ(overlay.calls.back(), "hide");
}

}  // namespace
