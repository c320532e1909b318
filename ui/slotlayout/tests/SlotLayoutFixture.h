#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KitFixture.h"
#include "SAMPositionManagerViewController.h"

// The owner of an auto-mutating manager that answers its scroll view's frame.
struct FixedParent : ResizeParentRequestDelegate {
    std::shared_ptr<kit::ScrollView> scroll;
    kit::Rect parentScrollViewFrame() override { return scroll->frame(); }
};

struct SilentReorderClient : ReorderManagementDelegate {
    bool canReorderListItems() override { return true; }
    void childMoved(int64_t, int64_t, std::optional<int64_t>, std::optional<int64_t>, bool) override {}
    void childSelectionGroup(const std::vector<EditSelectionEntry>&, const std::vector<EditSelectionEntry>&, int64_t,
                             bool) override {}
    void childSelectionGroup(const std::vector<EditSelectionEntry>&, const std::vector<EditSelectionEntry>&) override {}
};

// The slot manager tests' fixture: a manager in a scroll view whose document is the manager's
// content view, sized by two constraints, and a horizontal list of 60 x 100 slots with margins
// 10 and gaps 4.
class SlotLayoutFixture : public kit::KitFixture {
protected:
    using Manager = SAMPositionManagerViewController;
    using Rect = kit::Rect;

    // A manager whose content view is its scroll view's document, sized by two constraints.
    std::shared_ptr<Manager> make(double width, double height) {
        auto m = kit::make<Manager>(kit::FromInterfaceFile{});
        auto scroll = kit::make<kit::ScrollView>(Rect{0, 0, width, height});
        m->setScrollView(scroll);
        auto content = m->contentView();
        content->setTranslatesAutoresizingMaskIntoConstraints(false);
        scroll->setDocumentView(content);
        contentWidth = kit::LayoutConstraint::make(content, kit::LayoutAttribute::width, width);
        contentHeight = kit::LayoutConstraint::make(content, kit::LayoutAttribute::height, height);
        content->addConstraints({contentWidth, contentHeight});
        m->contentViewWidthConstraint = contentWidth;
        m->contentViewHeightConstraint = contentHeight;
        return m;
    }
    // A horizontal list: slots 60 x 100 unless a child asks for its own length, margins 10, gap 4.
    std::shared_ptr<Manager> makeList(double width = 600, double height = 200) {
        auto m = make(width, height);
        m->minSlotWidth = m->minSlotHeight = 20;
        m->maxSlotWidth = m->maxSlotHeight = 100;
        m->maxGapBetweenSlotsX = m->maxGapBetweenSlotsY = 4;
        m->setCurrentSlotWidth(60);
        m->setCurrentSlotHeight(60);
        m->setCurrentGapBetweenSlotsX(4);
        m->setCurrentGapBetweenSlotsY(4);
        m->setCurrentLeftMargin(10);
        m->setCurrentTopMargin(10);
        m->setCurrentRightMargin(10);
        m->setCurrentBottomMargin(10);
        return m;
    }
    static std::shared_ptr<SAMDraggableView> child() { return kit::make<SAMDraggableView>(Rect{0, 0, 10, 10}); }
    static std::vector<std::shared_ptr<SAMDraggableView>> addChildren(Manager& m, size_t count) {
        std::vector<std::shared_ptr<SAMDraggableView>> added;
        for (size_t i = 0; i < count; ++i) {
            added.push_back(child());
            EXPECT_TRUE(m.manageChildController(added.back(), -1, false));
        }
        return added;
    }
    static Rect placed(const SAMDraggableView& c) {
        return {c.leftConstraint->constant(), c.topConstraint->constant(), c.rightOrWidthConstraint->constant(),
                c.bottomOrHeightConstraint->constant()};
    }
    static std::string captured(const std::function<void()>& action) {
        testing::internal::CaptureStdout();
        action();
        return testing::internal::GetCapturedStdout();
    }
    std::shared_ptr<kit::LayoutConstraint> contentWidth;
    std::shared_ptr<kit::LayoutConstraint> contentHeight;
};

