#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EventInjector.h"
#include "SlotLayoutFixture.h"
#include "Window.h"

// The drag tests' fixture: vertical lists in a window, driven through the event injector, with a
// reorder client that writes down every report.
inline std::string ids(const std::vector<EditSelectionEntry>& entries) {
    std::string text = "{";
    for (const EditSelectionEntry& entry : entries) text += (text.size() > 1 ? "," : "") + std::to_string(entry.slotID);
    return text + "}";
}

inline std::string optional(std::optional<int64_t> value) { return value ? std::to_string(*value) : "-"; }

// A reorder client that allows reorders and writes down every report.
struct RecordingReorderClient : ReorderManagementDelegate {
    std::vector<std::string> reports;
    bool canReorderListItems() override { return true; }
    void childMoved(int64_t from, int64_t to, std::optional<int64_t> active, std::optional<int64_t> edit,
                    bool dragEnded) override {
        reports.push_back("moved " + std::to_string(from) + ">" + std::to_string(to) + " a" + optional(active) + " e" +
                          optional(edit) + (dragEnded ? " ended" : ""));
    }
    void childSelectionGroup(const std::vector<EditSelectionEntry>& before,
                             const std::vector<EditSelectionEntry>& after, int64_t active, bool dragEnded) override {
        reports.push_back("group " + ids(before) + ">" + ids(after) + " a" + std::to_string(active) +
                          (dragEnded ? " ended" : ""));
    }
    void childSelectionGroup(const std::vector<EditSelectionEntry>& before,
                             const std::vector<EditSelectionEntry>& compactedTo) override {
        reports.push_back("compacted " + ids(before) + ">" + ids(compactedTo));
    }
};

using Reports = std::vector<std::string>;

class SlotDragFixture : public SlotLayoutFixture {
protected:
    // A vertical list of `count` 100 x 60 children (slot i at top 10 + 64 i; rows of another
    // height are as far apart plus 4) shown whole or in part by a window `visibleHeight` high,
    // with the recording reorder client.
    std::shared_ptr<Manager> makeDragList(size_t count = 5, double visibleHeight = 400, double rowHeight = 60) {
        auto m = makeList(600, visibleHeight);
        m->slotArrangementType = SlotArrangementType::vertical;
        m->setCurrentSlotHeight(rowHeight);
        children = addChildren(*m, count);
        m->reorderManagementDelegate = client;
        window = kit::make<kit::Window>(Rect{0, 0, 600, visibleHeight});
        window->contentView()->addSubview(m->scrollView());
        window->makeKeyAndOrderFront();
        events.emplace(*window);
        pump();
        return m;
    }
    kit::Point centreInWindow(const SAMDraggableView& child) {
        const Rect bounds = child.bounds();
        return child.convertPointToView({bounds.midX(), bounds.midY()}, nullptr);
    }
    // Presses the child of `slot` and drags it by each distance in turn (positive: down the list).
    kit::Point pressAndDrag(Manager& m, int64_t slot, const std::vector<double>& distances) {
        kit::Point at = centreInWindow(*m.views()[size_t(slot)]);
        events->mouseDown(at);
        for (const double distance : distances) {
            at.y -= distance;
            events->drag(at);
        }
        return at;
    }
    // When each child's shown top reaches its model top, sampled every 5 ms for 0.4 s.
    std::vector<double> settleTimes(const std::vector<std::shared_ptr<SAMDraggableView>>& watched) {
        std::vector<double> times(watched.size(), -1);
        for (int step = 0; step <= 80; ++step) {
            for (size_t i = 0; i < watched.size(); ++i) {
                const auto& top = watched[i]->topConstraint;
                if (times[i] < 0 && top->presentationConstant() == top->constant()) times[i] = step * 0.005;
            }
            advance(0.005);
        }
        return times;
    }
    // The original index of the child in each slot.
    std::vector<size_t> order(Manager& m) {
        std::vector<size_t> result;
        for (const auto& c : m.views()) {
            for (size_t i = 0; i < children.size(); ++i) {
                if (children[i] == c) result.push_back(i);
            }
        }
        return result;
    }
    // Presses make the pressed child the active member of the edit selection, as a list does for
    // a press on a selected row.
    void pressesKeepMembership(Manager& m) {
        for (const auto& c : m.views()) c->mouseDownProcessorDelegate = memberPress;
    }
    struct MemberPress : MouseDownProcessorDelegate {
        std::optional<MouseDownSelectionData> getSelectionDataForItemWithSelectionState(SelectionState,
                                                                                        const kit::Event&, int64_t,
                                                                                        double) override {
            MouseDownSelectionData data;
            data.selectionState = SelectionState::activeEditSelected;
            return data;
        }
    };
    std::shared_ptr<MemberPress> memberPress = std::make_shared<MemberPress>();
    std::shared_ptr<RecordingReorderClient> client = std::make_shared<RecordingReorderClient>();
    std::vector<std::shared_ptr<SAMDraggableView>> children;
    std::shared_ptr<kit::Window> window;
    std::optional<kit::EventInjector> events;
};
