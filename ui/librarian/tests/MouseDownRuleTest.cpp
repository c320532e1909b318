// The rule that turns a press on a list row into a selection, one row of the table per case.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "Event.h"
#include "KitFixture.h"
#include "LibrarianTestSupport.h"
#include "SAMListViewMouseDownProcessorDelegate.h"

namespace {

using S = SelectionState;
using Flags = kit::EventModifierFlags;

// Flattens an answer of the rule into one line, so that a table row can compare the whole decision
// as a string and a failure shows it in full. The order is fixed: state, the three flags, the
// clear part, then the timer. A refused press gives just "nil", and an answer without clear data
// gives "clear=nil".
std::string describe(const std::optional<MouseDownSelectionData>& data) {
    if (!data) return "nil";
    // The enum value is used as the index here and for the clear actions below, so both arrays
    // must keep the order in which the enumerators are declared, or the names would be swapped.
    static const char* timers[] = {"arm", "disarm", "keep"};
    std::string text = stateName(data->selectionState);
    text += std::string(" transmit=") + (data->transmitSelection ? "1" : "0");
    text += std::string(" notify=") + (data->notifyOfSelectionConfigurationChange ? "1" : "0");
    text += std::string(" extend=") + (data->extendSelectionRange ? "1" : "0");
    if (const auto& clear = data->clearEditSelectionData) {
        static const char* actions[] = {"clearImmediately", "clearOnMouseUpIfPositionUnchanged", "none"};
        // The four parts are action, state to reselect, transmit and notify. For example
        // "clearOnMouseUpIfPositionUnchanged/editSelected/0/1" waits for the release, reselects as
        // editSelected, transmits nothing and notifies.
        text += std::string(" clear=") + actions[int(clear->clearAction)] + "/" +
                (clear->reselectState ? stateName(*clear->reselectState) : "nil") + "/" +
                (clear->transmitSelection ? "1" : "0") + "/" + (clear->notifyOfSelectionConfigurationChange ? "1" : "0");
    } else {
        text += " clear=nil";
    }
    return text + " timer=" + timers[int(data->slotEditTimerAction)];
}

// The first five fields are the situation of the press, the last two the described answer and the
// printed text. The time since the last press is in seconds and may be negative or NaN.
struct Case {
    S state;
    kit::ModifierFlags flags;
    int64_t count;
    double sinceLastPress;
    bool canHaveActiveSelection;
    std::string expected;
    std::string printed;
};

// Well past the double-click limit, which the table pins from both sides: 0.24 seconds still makes
// a picked row active, 0.25 no longer does.
constexpr double kSlow = 1.0;
// Comparisons with NaN are false, so such a gap does not count as short and the press is handled
// as a single one.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::string kNone;
// The clear part of a press that drops the other picks at once, with no state to reselect, nothing
// transmitted and no notification.
const std::string kImmediately = "clear=clearImmediately/nil/0/0";

class MouseDownRule : public kit::KitFixture {};

TEST_F(MouseDownRule, EveryStateKeyAndConditionOfTheRule) {
    // Neighbouring rows differ in few inputs, to show which of them decides. A plain slow press on
    // an editSelected row with count 1 arms the timer; with count 3 it keeps the timer and puts
    // off the clearing until the mouse is released. A quick press arms it too when no active
    // selection is allowed.
    const Case cases[] = {
        // unSelected
        {S::unSelected, Flags::command, 0, kSlow, true, "editSelected transmit=1 notify=0 extend=0 clear=nil timer=keep", kNone},
        {S::unSelected, Flags::shift, 2, kSlow, true, "editSelected transmit=1 notify=0 extend=1 clear=nil timer=keep", kNone},
        {S::unSelected, Flags::command | Flags::shift, 2, kSlow, true, "editSelected transmit=1 notify=0 extend=0 clear=nil timer=keep", kNone},
        {S::unSelected, 0, 1, kSlow, true, "editSelected transmit=1 notify=0 extend=0 " + kImmediately + " timer=keep", kNone},
        {S::unSelected, 0, 0, kSlow, true, "editSelected transmit=1 notify=0 extend=0 clear=nil timer=keep", kNone},
        // editSelected
        {S::editSelected, Flags::command, 1, kSlow, true, "unSelected transmit=1 notify=0 extend=0 clear=nil timer=keep", kNone},
        {S::editSelected, Flags::shift, 1, kSlow, true, "editSelected transmit=1 notify=0 extend=1 clear=nil timer=keep", kNone},
        {S::editSelected, 0, 1, 0.24, true, "activeSelected transmit=1 notify=0 extend=0 " + kImmediately + " timer=disarm", kNone},
        {S::editSelected, 0, 1, 0.25, true, "editSelected transmit=1 notify=0 extend=0 clear=nil timer=arm", kNone},
        {S::editSelected, 0, 1, 0.24, false, "editSelected transmit=1 notify=0 extend=0 clear=nil timer=arm", kNone},
        {S::editSelected, 0, 3, kSlow, true,
         "editSelected transmit=1 notify=0 extend=0 clear=clearOnMouseUpIfPositionUnchanged/editSelected/0/1 timer=keep", kNone},
        {S::editSelected, 0, 1, -0.1, true, "editSelected transmit=1 notify=0 extend=0 clear=nil timer=arm", kNone},
        {S::editSelected, 0, 1, kNaN, true, "editSelected transmit=1 notify=0 extend=0 clear=nil timer=arm", kNone},
        // activeSelected
        {S::activeSelected, Flags::command, 2, kSlow, true, "activeEditSelected transmit=0 notify=1 extend=0 clear=nil timer=keep", kNone},
        {S::activeSelected, Flags::command, 0, kSlow, true, "activeSelected transmit=0 notify=1 extend=0 clear=nil timer=keep", kNone},
        {S::activeSelected, Flags::shift, 1, kSlow, true, "activeEditSelected transmit=0 notify=1 extend=1 clear=nil timer=keep", kNone},
        {S::activeSelected, Flags::shift, 0, kSlow, true, "activeSelected transmit=0 notify=1 extend=0 clear=nil timer=keep", kNone},
        {S::activeSelected, 0, 2, 0.1, true, "activeSelected transmit=1 notify=0 extend=0 clear=nil timer=disarm", kNone},
        {S::activeSelected, 0, 1, kSlow, true, "activeSelected transmit=0 notify=1 extend=0 " + kImmediately + " timer=keep", kNone},
        {S::activeSelected, 0, 0, kSlow, true, "activeSelected transmit=0 notify=1 extend=0 clear=nil timer=arm", kNone},
        // activeEditSelected
        {S::activeEditSelected, Flags::command, 2, kSlow, true, "activeSelected transmit=0 notify=1 extend=0 clear=nil timer=keep", kNone},
        {S::activeEditSelected, Flags::shift, 2, kSlow, true, "activeEditSelected transmit=0 notify=1 extend=1 clear=nil timer=keep", kNone},
        {S::activeEditSelected, 0, 2, 0.1, true, "activeSelected transmit=1 notify=0 extend=0 " + kImmediately + " timer=disarm", kNone},
        {S::activeEditSelected, 0, 2, kSlow, true,
         "activeEditSelected transmit=0 notify=1 extend=0 clear=clearOnMouseUpIfPositionUnchanged/activeSelected/0/1 timer=keep", kNone},
        // Refusals
        {S::activeSelected, Flags::command, 0, 0.1, false, "nil",
         "!!!SAMListViewMouseDownProcessorDelegate.getSelectionDataForItemWithSelectionState: activeSelected state "
         "detected when canHaveActiveSelection == false!!!\n"},
        {S::activeEditSelected, 0, 1, kSlow, false, "nil",
         "!!!SAMListViewMouseDownProcessorDelegate.getSelectionDataForItemWithSelectionState: activeEditSelected state "
         "detected when canHaveActiveSelection == false!!!\n"},
        {S::errorNone, 0, 0, kSlow, true, "nil",
         "!!!SAMListViewMouseDownProcessorDelegate: Logic Error: received SelectionState value == errorNone. returning "
         "nil!!!\n"},
    };
    // One rule object serves all the cases, and only canHaveActiveSelection is changed between
    // them. An answer that depended on earlier presses would show up as a mismatch.
    SAMListViewMouseDownProcessorDelegate rule;
    for (const Case& c : cases) {
        rule.canHaveActiveSelection = c.canHaveActiveSelection;
        // Other modifiers held beside Command or Shift change nothing.
        for (const kit::ModifierFlags extra : {kit::ModifierFlags(0), Flags::capsLock | Flags::option}) {
            const kit::Event press = kit::Event::mouseEvent(kit::EventType::leftMouseDown, {5, 5}, c.flags | extra, nullptr);
            testing::internal::CaptureStdout();
            // The time of the last press is counted back from this one: a press at 10.0 with a gap
            // of 0.24 gives 9.76. A gap of -0.1 puts the last press later than the current one.
            const auto answer =
                rule.getSelectionDataForItemWithSelectionState(c.state, press, c.count, press.timestamp() - c.sinceLastPress);
            // The capture ends before the checks, so that messages of a failing check are not
            // swallowed with the rule's own output.
            const std::string printed = testing::internal::GetCapturedStdout();
            // The table rows have no names, so the trace spells out the inputs to identify the
            // failing one.
            SCOPED_TRACE(stateName(c.state) + " flags " + std::to_string(c.flags | extra) + " count " +
                         std::to_string(c.count) + " since " + std::to_string(c.sinceLastPress));
            EXPECT_EQ(describe(answer), c.expected);
            EXPECT_EQ(printed, c.printed);
        }
    }
}

}  // namespace
