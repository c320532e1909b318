#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Cursor.h"
#include "EventInjector.h"
#include "Layer.h"
#include "SAMDropLocationView.h"
#include "Screenshot.h"
#include "SlotLayoutFixture.h"
#include "Window.h"

using kit::Point;

namespace {

// Indexes the table with the enumerator's integer value, so the strings have to stay in the enum's
// numeric order, starting at 0. The expected call lists are spelled with these names.
std::string name(SelectionState s) {
    static const char* names[] = {"unSelected", "editSelected", "activeSelected", "activeEditSelected", "errorNone"};
    return names[int(s)];
}

// A manager stand-in that records what a child asks of it.
struct RecordingManager : PositionManagementDelegate {
    // Answer handed to the view on a press. As the press table shows, 0 selects only, 1 brings the
    // child to the front and drags without selecting, 2 selects first and then drags, and 3 does
    // neither.
    int64_t verdict = 0;
    int64_t editCount = 0;
    std::vector<std::string> calls;
    // Logs the slot ID but not the properties, so the expectations say nothing about which
    // dictionary the view passed.
    int64_t enterEditModeForChildWithSlotID(const std::optional<PropertyDict>&, int64_t slotID) override {
        calls.push_back("enter " + std::to_string(slotID));
        return verdict;
    }
    void exitEditModeForChildWithSlotID(int64_t) override { calls.push_back("exit"); }
    void processAutoGrowForChildWithSlotID(int64_t) override { calls.push_back("autoGrow"); }
    // Offsets are cut to whole numbers, which is enough for the whole-number points used here. The
    // direction words come from the view's own arguments and not from the signs, so a wrong
    // pairing of direction and offset would show in the log.
    void childWithSlotID(int64_t, DragDirectionX x, DragDirectionY y, double dx, double dy) override {
        calls.push_back(std::string("drag ") + (x == DragDirectionX::left ? "left " : "right ") +
                        (y == DragDirectionY::up ? "up " : "down ") + std::to_string(int(dx)) + " " +
                        std::to_string(int(dy)));
    }
    bool bringChildToFrontWithSlotID(int64_t) override {
        calls.push_back("front");
        return true;
    }
    // A flag is written only when it is true and the order is fixed: extend, transmit, notify,
    // user. A missing word in an expected string therefore asserts that the flag was false.
    void selectChild(SelectionState state, int64_t, bool extend, bool transmit, bool notify, bool user) override {
        calls.push_back("select " + name(state) + (extend ? " extend" : "") + (transmit ? " transmit" : "") +
                        (notify ? " notify" : "") + (user ? " user" : ""));
    }
    int64_t editSelectionCount() override { return editCount; }
    void clearMultiSelection() override { calls.push_back("clear"); }
};

// Gives the same answer to each press until a test changes it, whatever the state, event, slot or
// time passed in. An empty answer stands for a processor that refuses the press.
struct ScriptedProcessor : MouseDownProcessorDelegate {
    std::optional<MouseDownSelectionData> answer;
    std::optional<MouseDownSelectionData> getSelectionDataForItemWithSelectionState(SelectionState,
                                                                                    const kit::Event&, int64_t,
                                                                                    double) override {
        return answer;
    }
};

// With editing set, the view ignores a press altogether. The entered counter shows whether the
// slot edit timer has fired, and states keeps the order of the state changes reported to the slot.
struct RecordingSlot : SlotDelegate {
    bool editing = false;
    int entered = 0;
    std::vector<SelectionState> states;
    void handleSlotStateChange(SelectionState state) override { states.push_back(state); }
    void enterSlotEditMode() override { ++entered; }
    bool isInSlotEditMode() override { return editing; }
};

// A child that shows its state: grey, blue when active, light blue when edit-selected, darker
// when maximized.
class TintedChild : public SAMDraggableView {
public:
    TintedChild() : SAMDraggableView(kit::Rect{0, 0, 10, 10}) {
        // The layer has to be asked for before the first colouring, because the handler writes to
        // layer() straight away. Called from this constructor, the virtual handler resolves to the
        // version in this class.
        setWantsLayer(true);
        handleSelectionStateChange(SelectionState::unSelected);
    }
    void handleSelectionStateChange(SelectionState state) override {
        kit::Color colour = kit::Color::rgb(0.5, 0.5, 0.5);
        if (state == SelectionState::activeSelected || state == SelectionState::activeEditSelected) {
            colour = kit::Color::rgb(0, 0.3, 1);
        } else if (state == SelectionState::editSelected) {
            colour = kit::Color::rgb(0.6, 0.8, 1);
        }
        layer()->setBackgroundColor(colour);
    }
};

// Holds one view wired to recording delegates, plus helpers for tests that use a real Manager
// instead. SetUp may be called again inside a test: it replaces the window, the view and the
// injector, but the manager, slot and processor objects live on with their verdict, flags and
// recorded calls. A test that calls it again has to reset those itself.
class SlotSelectionTest : public SlotLayoutFixture {
protected:
    // A 100 x 50 child at the window's bottom left, with a recording manager and slot delegate.
    void SetUp() override {
        window = kit::make<kit::Window>(Rect{0, 0, 300, 200});
        window->makeKeyAndOrderFront();
        view = kit::make<SAMDraggableView>(Rect{0, 0, 100, 50});
        view->slotID = 4;
        window->contentView()->addSubview(view);
        view->positionManagementDelegate = manager;
        view->slotDelegate = slot;
        // The injector is bound to one window, so it is rebuilt whenever the window is.
        events.emplace(*window);
    }
    // Attaches the shared processor to the current view and sets its answer for the presses that
    // follow. A view made by a later SetUp starts without a processor, which brings back the
    // default selection.
    void useProcessor(std::optional<MouseDownSelectionData> answer) {
        processor->answer = std::move(answer);
        view->mouseDownProcessorDelegate = processor;
    }
    // Without the optional arguments the answer leaves the edit timer alone and carries no clear
    // record, so a test spells out only the part it is about.
    static MouseDownSelectionData selection(SelectionState state, SlotEditTimerAction timer = SlotEditTimerAction::keep,
                                            std::optional<ClearEditSelectionData> clear = std::nullopt) {
        MouseDownSelectionData data;
        data.selectionState = state;
        data.slotEditTimerAction = timer;
        data.clearEditSelectionData = clear;
        return data;
    }
    // A vertical list of n children (100 x 60, every 64 from y 10) that selects several at once.
    std::shared_ptr<Manager> makeSelectingList(size_t n) {
        auto m = makeList(600, 200);
        m->slotArrangementType = SlotArrangementType::vertical;
        m->supportsMultipleEditSelections = true;
        addChildren(*m, n);
        return m;
    }
    // Reads the states in the order of views(), which in these lists is also the slot ID order, so
    // index 3 of the result is slot 3.
    static std::vector<SelectionState> states(Manager& m) {
        std::vector<SelectionState> result;
        for (const auto& c : m.views()) result.push_back(c->selectionState);
        return result;
    }
    std::shared_ptr<kit::Window> window;
    std::shared_ptr<SAMDraggableView> view;
    // GoogleTest builds a new fixture object for each test, so the recordings start empty per
    // test, though not per SetUp call.
    std::shared_ptr<RecordingManager> manager = std::make_shared<RecordingManager>();
    std::shared_ptr<RecordingSlot> slot = std::make_shared<RecordingSlot>();
    std::shared_ptr<ScriptedProcessor> processor = std::make_shared<ScriptedProcessor>();
    // Optional because it needs a window, which exists only once SetUp has run.
    std::optional<kit::EventInjector> events;
};

// Lies within the 100 x 50 child. As the child sits at the window's origin, window points and
// points in the child have the same numbers.
constexpr Point kInside{20, 20};

}  // namespace

// Runs one press per table row and checks four results: the printed text, the manager's calls in
// order, whether the view became draggable and whether it took the keyboard focus. The second half
// follows the state that a press leaves on the view until its release.
TEST_F(SlotSelectionTest, aPressAsksTheProcessorAndTheManager) {
    using V = std::vector<std::string>;
    // A record meant for the release. The press must only store it, so the matching row expects no
    // clear call, while the row that clears immediately expects clear ahead of enter.
    const ClearEditSelectionData onRelease{ClearEditSelectionAction::clearOnMouseUpIfPositionUnchanged, std::nullopt,
                                           false, false};
    struct Case {
        const char* name;
        std::function<void()> setUp;
        V calls;
        std::string printed;
        bool draggable;
    };
    // The row order matters. Verdicts and the editing flag sit on shared objects that SetUp does
    // not reset, so each verdict row overwrites the one before it, and the row that turns editing
    // on has to stay last or the rows after it would have their presses ignored.
    const Case cases[] = {
        {"no processor: the default selection", [] {}, V{"enter 4", "select activeSelected transmit user"}, "", false},
        {"a processor answering nothing", [&] { useProcessor(std::nullopt); }, V{},
         "!!!SAMDraggableView.mouseDown: Error: The pointerProcessorDelegate returned nil. Skipping processing!!!\n",
         false},
        {"clear immediately",
         [&] {
             useProcessor(selection(SelectionState::editSelected, SlotEditTimerAction::keep,
                                    ClearEditSelectionData{ClearEditSelectionAction::clearImmediately, {}, false, false}));
         },
         V{"clear", "enter 4", "select editSelected user"}, "", false},
        {"a stored record",
         [&] { useProcessor(selection(SelectionState::editSelected, SlotEditTimerAction::keep, onRelease)); },
         V{"enter 4", "select editSelected user"}, "", false},
        {"verdict 1 drags without selecting", [&] { manager->verdict = 1; }, V{"enter 4", "front"}, "", true},
        {"verdict 2 selects, then drags", [&] { manager->verdict = 2; },
         V{"enter 4", "select activeSelected transmit user", "front"}, "", true},
        {"verdict 3 does neither", [&] { manager->verdict = 3; }, V{"enter 4"}, "", false},
        {"slot edit mode running", [&] { slot->editing = true; }, V{}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives the row a new window and view. The press made below is never released, so reusing
        // the view would carry its pressed state into the next row.
        SetUp();
        // Takes the focus away first, so that finding the view as first responder afterwards can
        // only be the work of the press.
        window->makeFirstResponder(nullptr);
        c.setUp();
        EXPECT_EQ(captured([&] { events->mouseDown(kInside); }), c.printed);
        EXPECT_EQ(manager->calls, c.calls);
        EXPECT_EQ(view->isDraggable, c.draggable);
        // Only a running slot edit mode keeps the view from taking the focus. A press refused by
        // the processor prints its error and still makes the view first responder.
        const bool ignored = slot->editing;
        EXPECT_EQ(window->firstResponder() == view.get(), !ignored);
        // The manager is shared by all rows, so its log is emptied before the next one.
        manager->calls.clear();
    }
    // The record, the waiting flag and the time stamp follow the processor only.
    SetUp();
    // Undoes what the last rows left on the shared objects: editing would make the view ignore the
    // press, and verdict 3 would keep it from selecting.
    slot->editing = false;
    manager->verdict = 0;
    // This view has no processor yet, so the press selects by default but sets neither the waiting
    // flag nor the time stamp.
    events->mouseDown(kInside);
    EXPECT_FALSE(view->isWaitingForMouseUp);
    EXPECT_EQ(view->lastMouseDownTimeStamp, 0);
    events->mouseUp(kInside);
    advance(1);
    useProcessor(selection(SelectionState::editSelected, SlotEditTimerAction::keep, onRelease));
    events->mouseDown(kInside);
    EXPECT_TRUE(view->isWaitingForMouseUp);
    EXPECT_GT(view->lastMouseDownTimeStamp, 0);
    ASSERT_TRUE(view->clearEditSelectionData);
    EXPECT_EQ(view->clearEditSelectionData->clearAction, ClearEditSelectionAction::clearOnMouseUpIfPositionUnchanged);
    events->mouseUp(kInside);
    // A refused press still waits for its release.
    useProcessor(std::nullopt);
    // The text of the refusal was checked in the table, so here the captured output is dropped and
    // only the flag matters.
    captured([&] { events->mouseDown(kInside); });
    EXPECT_TRUE(view->isWaitingForMouseUp);
    events->mouseUp(kInside);
    EXPECT_FALSE(view->isWaitingForMouseUp);

    SetUp();
    // Press and release each look for the manager on their own, so without one each prints its own
    // message and stops.
    view->positionManagementDelegate.reset();
    EXPECT_EQ(captured([&] { events->mouseDown(kInside); }),
              "!!!SAMDraggableView.mouseDown: positionManagementDelegate is nil. Skipping processing\n");
    EXPECT_EQ(captured([&] { events->mouseUp(kInside); }),
              "!!!SAMDraggableView.mouseUp: positionManagementDelegate is nil. Skipping processing\n");
}

// One view goes through five sequences against the same counter. It reaches 1 in the first and has
// to stay there through the others, each of which stops the timer in a different way.
TEST_F(SlotSelectionTest, theSlotEditTimer) {
    const auto armed = selection(SelectionState::activeSelected, SlotEditTimerAction::arm);
    // A click armed by the processor enters slot edit mode 0.25 s after the press.
    useProcessor(armed);
    events->click(kInside);
    // The two steps bracket the delay: 0.2 s after the press nothing has happened, and at 0.26 s
    // the 0.25 s limit has passed.
    advance(0.2);
    EXPECT_EQ(slot->entered, 0);
    advance(0.06);
    EXPECT_EQ(slot->entered, 1);
    // Held past 0.25 s, then released: never.
    events->mouseDown(kInside);
    // The limit passes while the button is still down. The later release must not enter edit mode
    // at once or start a new wait, which the second advance checks.
    advance(0.3);
    events->mouseUp(kInside);
    advance(0.3);
    EXPECT_EQ(slot->entered, 1);
    // A later press answered disarm cancels it.
    events->click(kInside);
    useProcessor(selection(SelectionState::activeSelected, SlotEditTimerAction::disarm));
    events->click(kInside);
    advance(0.3);
    EXPECT_EQ(slot->entered, 1);
    // So does a drag.
    manager->verdict = 1;
    useProcessor(armed);
    events->mouseDown(kInside);
    events->drag({30, 20});
    events->mouseUp({30, 20});
    advance(0.3);
    EXPECT_EQ(slot->entered, 1);
    // A view released before the timer fires is not touched.
    manager->verdict = 0;
    events->click(kInside);
    view->removeFromSuperview();
    view.reset();
    advance(0.3);
    EXPECT_EQ(slot->entered, 1);
}

// Checks how pointer moves turn into manager calls and what a release does. A draggable child ends
// with exit, one that is not draggable asks for auto-grow, and a stored clear record is used only
// after a click.
TEST_F(SlotSelectionTest, dragStepsAndTheRelease) {
    using V = std::vector<std::string>;
    manager->verdict = 1;
    events->mouseDown({50, 40});
    // Window y grows upwards while the reported dy grows downwards, so going from 40 to 30 gives
    // 10. The unchanged x gives 0, which is reported as left; likewise the 0 in dy of the next
    // step is reported as down.
    events->drag({50, 30});  // straight down on screen
    events->drag({58, 30});  // straight right
    // Each step is measured from the previous event and not from the press: 52 - 58 gives -6, and
    // rising from 30 to 35 gives -5.
    events->drag({52, 35});  // left and up
    events->mouseUp({52, 35});
    EXPECT_EQ(manager->calls, (V{"enter 4", "front", "drag left down 0 10", "drag right down 8 0",
                                 "drag left up -6 -5", "exit"}));
    // Not draggable: no steps; the release asks for auto-grow.
    manager->calls.clear();
    manager->verdict = 3;
    events->mouseDown({50, 40});
    events->drag({50, 30});
    events->mouseUp({50, 30});
    EXPECT_EQ(manager->calls, (V{"enter 4", "autoGrow"}));

    struct Case {
        const char* name;
        ClearEditSelectionData record;
        bool drag;
        V calls;
    };
    // The fields are the action, the state to select after clearing, and two flags, of which the
    // first appears as transmit in the expected call. The first row shows that a record with a
    // state clears and reselects even when its action is none. The second has no state, so it
    // stops after clearing.
    const Case cases[] = {
        {"a click reselects",
         {ClearEditSelectionAction::none, SelectionState::activeEditSelected, true, false},
         false,
         V{"autoGrow", "clear", "select activeEditSelected transmit user"}},
        {"a click only clears",
         {ClearEditSelectionAction::clearOnMouseUpIfPositionUnchanged, std::nullopt, false, false},
         false,
         V{"autoGrow", "clear"}},
        {"after a drag the record goes unused",
         {ClearEditSelectionAction::clearOnMouseUpIfPositionUnchanged, SelectionState::activeSelected, false, false},
         true,
         V{"drag left down 0 10", "exit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Verdict 1 makes the child draggable for the drag row; verdict 3 keeps the press from
        // selecting or dragging in the click rows.
        manager->verdict = c.drag ? 1 : 3;
        useProcessor(selection(SelectionState::editSelected, SlotEditTimerAction::keep, c.record));
        events->mouseDown({50, 40});
        // Drops the calls of the press, so that only the drag step and the release are compared.
        manager->calls.clear();
        if (c.drag) events->drag({50, 30});
        // The click rows also release 10 below the press, but with no drag in between, and their
        // record is still applied.
        events->mouseUp({50, 30});
        EXPECT_EQ(manager->calls, c.calls);
        // The record lasts for one release, whether it was used or not, so it cannot leak into the
        // next click.
        EXPECT_FALSE(view->clearEditSelectionData);
    }
}

// Checks the real manager's side of a drag: the verdict it gives, the edit mode it enters and
// leaves, the fading of the drop markers, and the limits it sets for the dragged child.
TEST_F(SlotSelectionTest, theManagersVerdictAndDragBoundaries) {
    auto m = makeSelectingList(5);
    EXPECT_EQ(m->enterEditModeForChildWithSlotID(std::nullopt, 1), 0);  // no reorder client
    // This plain client is the one that lets a drag start; the client that says no is the local
    // type below. Without a client or with a refusing one the verdict is 0, so the child can be
    // selected but not dragged.
    auto refusing = std::make_shared<SilentReorderClient>();
    struct Refusing : SilentReorderClient {
        bool canReorderListItems() override { return false; }
    };
    m->reorderManagementDelegate = std::make_shared<Refusing>();
    EXPECT_EQ(m->enterEditModeForChildWithSlotID(std::nullopt, 1), 0);
    m->reorderManagementDelegate = refusing;
    // The list holds slots 0 to 4, so 7 has no child and the press is turned down completely.
    EXPECT_EQ(m->enterEditModeForChildWithSlotID(std::nullopt, 7), 3);
    // The count belongs to the cursor class and not to this manager, so the test compares against
    // a starting value instead of assuming 0.
    const int hiddenBefore = kit::Cursor::hiddenCount();
    EXPECT_EQ(m->enterEditModeForChildWithSlotID(std::nullopt, 1), 2);
    EXPECT_TRUE(m->isInEditMode);
    EXPECT_EQ(m->editTargetedSlotID, 1);
    EXPECT_EQ(kit::Cursor::hiddenCount(), hiddenBefore + 1);
    EXPECT_EQ(m->enterEditModeForChildWithSlotID(std::nullopt, 2), 3);  // another child is in edit mode
    // The drop ends it, shows the pointer again, puts the child back on its slot and fades the markers.
    auto marker = kit::make<SAMDropLocationView>();
    marker->isVisible = true;
    marker->hideShowAnimationDuration = 0.2;
    m->dropLocationViews = std::vector<std::shared_ptr<SAMDropLocationView>>{marker};
    m->views()[1]->topConstraint->setConstant(150);  // where the pointer left it
    // Slot 1 is the one in edit mode, so an exit for slot 2 must leave everything as it is.
    m->exitEditModeForChildWithSlotID(2);
    EXPECT_TRUE(m->isInEditMode);
    m->exitEditModeForChildWithSlotID(1);
    EXPECT_FALSE(m->isInEditMode);
    EXPECT_EQ(kit::Cursor::hiddenCount(), hiddenBefore);
    EXPECT_EQ(m->slotIDAtEditStart, -2);
    // Slot 1 starts at 10 + 64 = 74, so the 150 left by the simulated drag has been replaced by
    // the slot's own position.
    EXPECT_EQ(m->views()[1]->topConstraint->constant(), 74);
    // The flag and the alpha change at once, while the presented alpha follows over 0.2 s: still
    // above 0 after 0.1 s, and 0 once 0.3 s have passed.
    EXPECT_FALSE(marker->isVisible);
    EXPECT_EQ(marker->alpha(), 0);
    advance(0.1);
    EXPECT_GT(marker->presentationAlpha(), 0);
    advance(0.2);
    EXPECT_EQ(marker->presentationAlpha(), 0);
    // Leaves an empty list rather than no list, so the message expected at the end of this test
    // comes from the child's missing properties.
    m->dropLocationViews->clear();

    // Boundaries, in a manager view 400 x 300 with margins 10.
    struct Case {
        bool client;
        SlotArrangementType arrangement;
        std::optional<double> start, end;
    };
    // The limits run along the scrolling direction, from the margin to the view's size less the
    // margin: 300 - 10 = 290 for the vertical kinds and 400 - 10 = 390 for the horizontally
    // scrolling grid. A horizontal list with a reorder client gets no limits.
    const Case cases[] = {
        {false, SlotArrangementType::vertical, 10, 290},
        {false, SlotArrangementType::gridHorizontalScroll, 10, 390},
        {true, SlotArrangementType::horizontal, std::nullopt, std::nullopt},
        {true, SlotArrangementType::gridVerticalScroll, 10, 290},
        {true, SlotArrangementType::gridHorizontalScroll, 10, 390},
    };
    m->setView(kit::make<kit::View>(Rect{0, 0, 400, 300}));
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.arrangement));
        m->reorderManagementDelegate.reset();
        if (c.client) m->reorderManagementDelegate = refusing;
        m->slotArrangementType = c.arrangement;
        // A value that no row expects, so an untouched boundary can be told from one set to 10 and
        // from one cleared to empty.
        m->startingDragBoundary = m->endingDragBoundary = -1;
        m->updateDragBoundaries(0);
        EXPECT_EQ(m->startingDragBoundary, -1);  // no properties, no boundaries
        m->views()[0]->propertyDict = PropertyDict{{"k", "v"}};
        m->updateDragBoundaries(0);
        EXPECT_EQ(m->startingDragBoundary, c.start);
        EXPECT_EQ(m->endingDragBoundary, c.end);
        // The next row again starts with a call on a child without properties, and so does the
        // marker check after the loop.
        m->views()[0]->propertyDict.reset();
    }
    // In marker mode a child without properties says so, and comes to the front all the same.
    m->autoPositionSiblingType = AutoPositionSiblingType::duringDragWithReorderManagementDelegate;
    EXPECT_EQ(captured([&] { m->updateDropLocationViewVisibilityStatesForSlotID(0); }),
              "!!!SAMPositionManager.updateDropLocationViewVisibilityStatesForSlotID: self.dropLocationViews and child "
              "propertyDicts should not be nil when AutoPositionSiblingType is set to DuringDragDropBeforeOrAfter!!!\n");
    EXPECT_EQ(m->contentView()->subviews().back(), m->views()[0]);
}

// Covers single and multiple selection, range selection, clearing and the return to the prior
// active child. The arguments of selectChild after the slot are extend, transmit, notify and user.
TEST_F(SlotSelectionTest, selectionRules) {
    using S = SelectionState;
    const S u = S::unSelected, e = S::editSelected, a = S::activeSelected, ae = S::activeEditSelected;
    // Single selection: activating 3 unselects the rest; edit-selecting 3 changes 3 only.
    auto single = makeList();
    addChildren(*single, 5);
    single->applySelectionState(1, a, true);
    single->applySelectionState(4, e, true);
    single->applySelectionState(3, a, true);
    EXPECT_EQ(states(*single), (std::vector<S>{u, u, u, a, u}));
    single->applySelectionState(2, e, true);
    EXPECT_EQ(states(*single), (std::vector<S>{u, u, e, a, u}));

    // Multiple: activating 3 while 5 is active-edit demotes 5 to a member and records it.
    auto m = makeSelectingList(10);
    m->selectChild(ae, 5, false, false, false, true);
    m->selectChild(a, 3, false, false, false, true);
    EXPECT_EQ(states(*m)[5], e);
    EXPECT_EQ(states(*m)[3], a);
    EXPECT_EQ(m->editSelectedSlotIDs, std::vector<int64_t>{5});
    EXPECT_EQ(m->priorActiveSelectionData.slotID, 5);
    EXPECT_TRUE(m->priorActiveSelectionData.isActiveEditSelected);

    struct Range {
        std::vector<int64_t> members;
        int64_t slot;
        std::vector<int64_t> result;
    };
    // The new slot is paired with the lowest or the highest member, whichever lies farther away,
    // and equal distances go to the lowest. The range between them replaces the list, so members
    // outside it are dropped, as 7 is in the first row and 2 in the second. With 8 alone, 5 - 8 =
    // -3 is below 8 - 5 = 3, which gives 5 to 8.
    const Range ranges[] = {
        {{2, 3, 7}, 6, {2, 3, 4, 5, 6}},  // 6 - 2 is not below 7 - 6: [2, 6]
        {{2, 9}, 4, {4, 5, 6, 7, 8, 9}},  // 4 - 2 is below 9 - 4: [4, 9]
        {{}, 6, {6}},                     // no anchor: a range of one
        {{8}, 5, {5, 6, 7, 8}},
    };
    for (const Range& r : ranges) {
        auto list = makeSelectingList(10);
        // Without extend, each call adds a single member, so a list with gaps such as 2, 3, 7 can
        // be built first.
        for (const int64_t member : r.members) list->selectChild(e, member, false, false, false, true);
        list->selectChild(e, r.slot, true, false, false, true);
        EXPECT_EQ(list->editSelectedSlotIDs, r.result) << r.slot;
        for (size_t k = 0; k < 10; ++k) {
            // The states have to agree with the list for all ten children, including old members
            // that fell outside the new range.
            const bool member = std::find(r.result.begin(), r.result.end(), int64_t(k)) != r.result.end();
            EXPECT_EQ(states(*list)[k], member ? e : u) << k;
        }
    }
    // The active child anchors a range and becomes an active member.
    auto anchored = makeSelectingList(6);
    anchored->selectChild(a, 1, false, false, false, true);
    anchored->selectChild(e, 3, true, false, false, true);
    EXPECT_EQ(states(*anchored), (std::vector<S>{u, ae, e, e, u, u}));
    EXPECT_TRUE(anchored->selectionGroupIsContiguous());
    ASSERT_EQ(anchored->preReorderEditSelectionData().size(), 3u);

    // Clearing keeps the active child active and drops the derived records with the list.
    anchored->clearMultiSelection();
    EXPECT_EQ(states(*anchored), (std::vector<S>{u, a, u, u, u, u}));
    EXPECT_FALSE(anchored->selectionGroupIsContiguous());
    EXPECT_TRUE(anchored->preReorderEditSelectionData().empty());
    // A member in an unexpected state says so, keeps its state, and the list still empties.
    anchored->editSelectedSlotIDs = {4};
    EXPECT_EQ(captured([&] { anchored->clearMultiSelection(); }),
              "!!!SAMPositionManager.clearMultiSelection: A slot with unselected state was present in the "
              "Multi-selection array!!!\n");
    EXPECT_TRUE(anchored->editSelectedSlotIDs.empty());
    // Six children have IDs 0 to 5, so 6 is the first one out of range.
    EXPECT_EQ(captured([&] { anchored->selectChild(a, 6, false, false, false, true); }),
              "!!!Invalid child index passed to SAMPositionManager.selectChild!!!\n");

    // Restoring the prior active item.
    auto restored = makeSelectingList(4);
    EXPECT_FALSE(restored->restorePriorActiveSelection());
    restored->setSelectionState(a, 2);
    // Activating 3 after 2 records 2 as the prior active child, which is what the restore goes
    // back to.
    restored->setSelectionState(a, 3);
    EXPECT_EQ(restored->priorActiveSelectionData.slotID, 2);
    EXPECT_TRUE(restored->restorePriorActiveSelection());
    EXPECT_EQ(states(*restored), (std::vector<S>{u, u, a, u}));
    // Slot 7 does not exist among four children. The restore reports failure, yet the child that
    // was active is still unselected, so the list ends with no selection.
    restored->priorActiveSelectionData = {7, false};
    EXPECT_FALSE(restored->restorePriorActiveSelection());
    EXPECT_EQ(states(*restored), (std::vector<S>{u, u, u, u}));
    // The owner's setter is ignored while another child is dragged.
    restored->isInEditMode = true;
    // Slot 0 becomes the dragged child. A state set for slot 1 is then dropped, while one for slot
    // 0 itself goes through.
    restored->editTargetedSlotID = 0;
    restored->setSelectionState(a, 1);
    EXPECT_EQ(states(*restored)[1], u);
    restored->setSelectionState(a, 0);
    EXPECT_EQ(states(*restored)[0], a);
}

// Pins down which overridable methods selectChild reaches. With transmit it goes through the
// virtual setter, with notify it calls the configuration hook, and the slot's own delegate hears
// of its changes in both cases.
TEST_F(SlotSelectionTest, overridesAndHooks) {
    struct Subclass : Manager {
        using Manager::Manager;
        using Manager::setSelectionState;
        std::vector<std::string> calls;
        void setSelectionState(SelectionState state, int64_t slotID, bool user, bool flag) override {
            calls.push_back("set " + name(state) + " " + std::to_string(slotID) + (user ? " user" : "") +
                            (flag ? " flag" : ""));
            // Passes the call on after logging it, so that the base class still performs the
            // selection.
            Manager::setSelectionState(state, slotID, user, flag);
        }
        void selectionConfigurationDidChange() override { calls.push_back("configuration"); }
    };
    auto m = kit::make<Subclass>(kit::FromInterfaceFile{});
    m->setScrollView(kit::make<kit::ScrollView>(Rect{0, 0, 300, 300}));
    m->maxSlotWidth = m->maxSlotHeight = 50;
    auto children = addChildren(*m, 3);
    auto tracked = std::make_shared<RecordingSlot>();
    children[2]->slotDelegate = tracked;
    m->selectChild(SelectionState::activeSelected, 2, false, true, false, true);
    // Transmit is false here, so the setter is not called again. Activating slot 1 still unselects
    // slot 2, which is the second state its delegate records.
    m->selectChild(SelectionState::activeSelected, 1, false, false, true, true);
    EXPECT_EQ(m->calls, (std::vector<std::string>{"set activeSelected 2 user", "configuration"}));
    EXPECT_EQ(tracked->states, (std::vector<SelectionState>{SelectionState::activeSelected,
                                                             SelectionState::unSelected}));
}

TEST_F(SlotSelectionTest, selectionGroupDataAndRectangle) {
    auto m = makeSelectingList(6);
    EXPECT_EQ(captured([&] { EXPECT_FALSE(m->getSelectionGroupData()); }),
              "!!!SAMPositionManager.getSelectionGroupData: Logic Error: there is no selection group!!!\n");
    EXPECT_EQ(captured([&] { EXPECT_FALSE(m->getSelectionGroupRect()); }),
              "!!!SAMPositionManager.getSelectionGroupRect: Logic Error: there is no selection group!!!\n");
    m->views()[4]->propertyDict = PropertyDict{{"name", "four"}};
    m->selectChild(SelectionState::editSelected, 2, false, false, false, true);
    m->selectChild(SelectionState::editSelected, 4, false, false, false, true);
    // Slots 2 and 4 are not neighbours: the data holds one record per selected slot, together with
    // that child's properties, and nothing for slot 3.
    const auto data = m->getSelectionGroupData();
    ASSERT_TRUE(data);
    ASSERT_EQ(data->size(), 2u);
    EXPECT_EQ((*data)[1].slotID, 4);
    EXPECT_EQ((*data)[1].propertyDict, (PropertyDict{{"name", "four"}}));
    // From the constraints: x 10, y 138, the width measured from 0, down to the end of slot 4.
    EXPECT_EQ(m->getSelectionGroupRect(), (Rect{10, 138, 10 + 100, 266 + 60 - 138}));
    // The selection is still in place, so it is the arrangement alone that makes the next call
    // fail.
    m->slotArrangementType = SlotArrangementType::horizontal;
    EXPECT_EQ(captured([&] { EXPECT_FALSE(m->getSelectionGroupRect()); }),
              "!!!SAMPositionManager.getSelectionGroupRect: only SlotArrangementType.vertical is currently "
              "supported!!!\n");
}

// Checks how far children grow and shrink, when a resize is refused, and how a click with
// auto-grow passes the maximized state from one child to another.
TEST_F(SlotSelectionTest, sizeLimitsAndAutoGrow) {
    // A vertical list of 60-high slots between 20 and 100.
    auto m = makeSelectingList(10);
    // A child's own limit takes precedence over the list's: slot 1 stops at 70 instead of 100 and
    // slot 2 at 30 instead of 20. Slot 3 has no limit of its own and shrinks to 20.
    m->views()[1]->maxHeightOrWidth = 70;
    m->views()[2]->minHeightOrWidth = 30;
    m->bypassAllAnimations = true;
    EXPECT_TRUE(m->maximizeChildWithSlotID(1));
    EXPECT_TRUE(m->minimizeChildWithSlotID(2));
    EXPECT_EQ(m->slots()[1].height(), 70);
    EXPECT_EQ(m->slots()[2].height(), 30);
    EXPECT_TRUE(m->views()[1]->isMaximized);
    EXPECT_TRUE(m->minimizeChildWithSlotID(3));
    EXPECT_EQ(m->slots()[3].height(), 20);
    EXPECT_TRUE(m->childSlotIDsChangingSize().empty());  // not marked without animation
    m->isInEditMode = true;
    // A resize during edit mode is refused without a message, unlike the bad index below, which is
    // reported.
    EXPECT_EQ(captured([&] { EXPECT_FALSE(m->maximizeChildWithSlotID(3)); }), "");
    m->isInEditMode = false;
    EXPECT_EQ(captured([&] { EXPECT_FALSE(m->maximizeChildWithSlotID(10)); }),
              "!!!Invalid child index passed to SAMPositionManager.maximizeChildWithSlotID!!!\n");

    // Auto-grow keeps at most the clicked child maximized; a second click minimizes it.
    m->autoGrowSelectedSlot = true;
    m->processAutoGrowForChildWithSlotID(4);
    EXPECT_TRUE(m->views()[1]->isMaximized);  // nothing without an active child
    // An active child anywhere in the list is enough; it need not be the one clicked.
    m->setSelectionState(SelectionState::activeSelected, 0);
    m->processAutoGrowForChildWithSlotID(4);
    EXPECT_TRUE(m->views()[4]->isMaximized);
    EXPECT_FALSE(m->views()[1]->isMaximized);
    EXPECT_EQ(m->slots()[4].height(), 100);
    // The child that loses its maximized state goes down to the minimum, not back to the 60 it
    // started with. The second click on slot 4 does the same.
    EXPECT_EQ(m->slots()[1].height(), 20);
    m->processAutoGrowForChildWithSlotID(4);
    EXPECT_FALSE(m->views()[4]->isMaximized);
    EXPECT_EQ(m->slots()[4].height(), 20);

    // With animation a maximized child is scrolled into view when its placement ends.
    m->bypassAllAnimations = false;
    // Visible positions are measured from the document's bottom, so at the top maxY equals the
    // content height, while near the end minY gets close to 0.
    const auto visible = [&] { return m->scrollView()->documentVisibleRect(); };
    ASSERT_EQ(visible().maxY(), contentHeight->constant());  // selecting slot 0 showed the top
    EXPECT_TRUE(m->maximizeChildWithSlotID(9));
    // While the animation runs, the slot is listed as changing size and the scroll position stays
    // put. Both change only when the placement has ended.
    EXPECT_EQ(m->childSlotIDsChangingSize(), std::vector<int64_t>{9});
    EXPECT_EQ(visible().maxY(), contentHeight->constant());
    advance(1);
    EXPECT_TRUE(m->childSlotIDsChangingSize().empty());
    EXPECT_EQ(visible().minY(), 10);  // the last slot, 10 above the document's bottom

    // Grids print the wording of their direction.
    m->slotArrangementType = SlotArrangementType::gridVerticalScroll;
    EXPECT_EQ(captured([&] { EXPECT_FALSE(m->minimizeChildWithSlotID(0)); }),
              "!!!SAMPositionManager.minimizeChildWithSlotID: Current SlotArrangementType requires that all slots are "
              "the same size!!!\n");
    EXPECT_EQ(captured([&] { EXPECT_FALSE(m->maximizeChildWithSlotID(0)); }),
              "!!!SAMPositionManager.maximizeChildWithSlotID: Current SlotArrangementType requires that all slots are "
              "the same size!!!\n");
    // With true as its first argument the shared method prints the minimize wording, so true
    // stands for shrinking.
    EXPECT_EQ(captured([&] { EXPECT_FALSE(m->switchChildToSizeLimit(true, 0)); }),
              "!!!SAMPositionManager.minimizeChildWithSlotID: Current SlotArrangementType requires that all slots are "
              "the same size!!!\n");
}

// After the leading flag the arguments are the minimum, the maximum and the current height, in
// that order. A call with values that contradict each other is refused with a message.
TEST_F(SlotSelectionTest, slotMinimumHeight) {
    auto m = makeSelectingList(3);
    pump();
    m->updateSlotMinimumHeight(true, 40, 40, 40);
    EXPECT_EQ(m->minSlotHeight, 40);
    EXPECT_EQ(m->maxSlotHeight, 40);
    EXPECT_EQ(m->currentSlotHeight(), 40);
    EXPECT_FALSE(m->bypassAllAnimations);
    // Laid out at once: the children stand on their new slots without an animation.
    EXPECT_EQ(m->slots()[2], (Rect{10, 10 + 2 * 44, 100, 40}));
    // With 40-high slots the spacing drops from 64 to 44, so slot 2 starts at 98. The presented
    // value already being there shows that no animation is under way.
    EXPECT_EQ(m->views()[2]->topConstraint->presentationConstant(), 10 + 2 * 44);
    EXPECT_EQ(captured([&] { m->updateSlotMinimumHeight(true, 50, 40, 45); }),
              "!!!SAMPositionManager.updateSlotMinimumHeight: logic error: received minHeight is > received "
              "maxHeight!!!\n");
    EXPECT_EQ(captured([&] { m->updateSlotMinimumHeight(true, 20, 40, 45); }),
              "!!!SAMPositionManager.updateSlotMinimumHeight: logic error: received currentHeight is not within "
              "range of received minHeight and received maxHeight!!\n");
    // The two refused calls asked for minimums of 50 and 20, and neither was stored.
    EXPECT_EQ(m->minSlotHeight, 40);
}

// Builds one list that shows several selection states next to a maximized child and saves it as a
// picture; the body has no expectations of its own.
TEST_F(SlotSelectionTest, screenshotOfSelectionStates) {
    auto m = makeList(240, 420);
    m->slotArrangementType = SlotArrangementType::vertical;
    m->supportsMultipleEditSelections = true;
    m->autoGrowSelectedSlot = true;
    for (int i = 0; i < 6; ++i) m->manageChildController(kit::make<TintedChild>(), -1, false);
    m->selectChild(SelectionState::activeSelected, 0, false, false, false, true);
    m->selectChild(SelectionState::editSelected, 2, false, false, false, true);
    m->selectChild(SelectionState::editSelected, 4, true, false, false, true);
    m->maximizeChildWithSlotID(5);
    auto shown = kit::make<kit::Window>(Rect{0, 0, 240, 420});
    shown->contentView()->addSubview(m->scrollView());
    shown->makeKeyAndOrderFront();
    // Gives the resize started above time to finish before the picture is taken.
    advance(1);
    saveScreenshot(*shown, "active-range-maximized");
}
