#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EditorTestSupport.h"
#include "EventInjector.h"
#include "PlatformUtils.h"
#include "RenderedImage.h"
#include "Screenshot.h"
#include "SwitchView.h"

namespace {

// Records what the switch tells its owner; answers beginUserEdit as told.
class Owner : public IndexDelegate {
public:
    bool grants = true;
    std::vector<std::string> calls;
    void indexChanged(int64_t index, const std::string& childID) override {
        calls.push_back("index " + std::to_string(index) + " " + childID);
    }
    bool beginUserEdit(const std::string&) override {
        calls.push_back("begin");
        return grants;
    }
    void endUserEdit() override { calls.push_back("end"); }
};

class SwitchViewTest : public EditorScreenTest {
protected:
    std::shared_ptr<SwitchView> addSwitch(std::vector<SwitchPosition> positions = {{1, 0}, {30, 1}}) {
        auto view = std::dynamic_pointer_cast<SwitchView>(PlatformUtils::loadViewFromNib("SwitchViewHorizontal"));
        EXPECT_TRUE(view);
        view->positionData = std::move(positions);
        view->indexDelegate = owner;
        view->setFrame({40, 100, view->frame().size.width, view->frame().size.height});
        host->view()->addSubview(view);
        pump();
        return view;
    }

    kit::Point thumbCentre(const SwitchView& view) const {
        auto thumb = view.thumb.lock();
        const kit::Rect frame = thumb->convertRectToView(thumb->bounds(), nullptr);
        return {frame.midX(), frame.midY()};
    }

    // A press on the thumb, drags by the given horizontal travels, and the release.
    void dragThumb(SwitchView& view, const std::vector<double>& travels) {
        advance(1);  // never the second press of a double click
        kit::EventInjector input(*window);
        const kit::Point start = thumbCentre(view);
        input.mouseDown(start);
        double x = start.x;
        for (double travel : travels) {
            x += travel;
            input.drag({x, start.y});
        }
        input.mouseUp({x, start.y});
        pump();
    }

    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
};

TEST_F(SwitchViewTest, NibsConnectEveryOutlet) {
    for (const char* nib : {"SwitchViewHorizontal", "SwitchViewHorizontalAcoustic"}) {
        SCOPED_TRACE(nib);
        auto view = std::dynamic_pointer_cast<SwitchView>(PlatformUtils::loadViewFromNib(nib));
        ASSERT_TRUE(view);
        EXPECT_TRUE(view->thumb.lock() && view->track.lock());
        EXPECT_TRUE(view->thumbLeadingConstraint.lock());
        EXPECT_TRUE(view->offLabel.lock() && view->onLabel.lock());
        EXPECT_FALSE(view->thumb.lock()->image()->isPlaceholder());
    }
}

TEST_F(SwitchViewTest, ThumbGestures) {
    const std::vector<SwitchPosition> two{{1, 0}, {30, 1}};
    const std::vector<SwitchPosition> three{{1, 0}, {15, 1}, {30, 2}};
    const std::vector<SwitchPosition> rightToLeft{{30, 0}, {1, 1}};
    const std::vector<SwitchPosition> reversedValues{{10, 1}, {10, 0}};
    struct Row {
        const char* name;
        std::vector<SwitchPosition> positions;
        int64_t startIndex;
        std::vector<double> travels;
        int64_t index;
        std::vector<std::string> calls;
    };
    const std::vector<Row> rows{
        {"press and release toggles once", two, 0, {}, 1, {"begin", "index 1 switch", "end"}},
        {"24 points do nothing but the release toggles", two, 0, {24}, 1, {"begin", "index 1 switch", "end"}},
        {"25 points move one position, the release does not toggle back", two, 0, {25}, 1,
         {"begin", "index 1 switch", "end"}},
        {"away and back toggles at the release", two, 0, {25, -25}, 1,
         {"begin", "index 1 switch", "index 0 switch", "index 1 switch", "end"}},
        {"60 points in one event move one position", three, 0, {60}, 1, {"begin", "index 1 switch", "end"}},
        {"past the last position nothing; 25 back after a reversal", three, 2, {40, -24, -1}, 1,
         {"begin", "index 1 switch", "end"}},
        {"three positions pressed without a step keep their place", three, 1, {}, 1, {"begin", "end"}},
        {"positions listed right to left: dragging right lowers the index", rightToLeft, 1, {25}, 0,
         {"begin", "index 0 switch", "end"}},
        {"equal places with falling values are reversed too", reversedValues, 0, {-25}, 1,
         {"begin", "index 1 switch", "end"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto view = addSwitch(row.positions);
        view->setPositionIndex(row.startIndex);
        pump();
        owner->calls.clear();
        dragThumb(*view, row.travels);
        EXPECT_EQ(view->currentPositionIndex, row.index);
        EXPECT_EQ(owner->calls, row.calls);
        EXPECT_EQ(cursor->count(), 0);
        view->removeFromSuperview();
    }
}

TEST_F(SwitchViewTest, ClickBesideTheThumbStepsOnePosition) {
    auto view = addSwitch({{1, 0}, {15, 1}, {30, 2}});
    kit::EventInjector input(*window);
    const kit::Rect frame = view->convertRectToView(view->bounds(), nullptr);
    // Below the track, on the switch itself: p is the distance from the leading edge.
    const auto clickAt = [&](double p) {
        advance(1);
        input.click({frame.minX() + p, frame.minY() + 2});
        pump();
    };
    clickAt(58);
    EXPECT_EQ(view->currentPositionIndex, 1) << "one position, never two";
    clickAt(15);
    EXPECT_EQ(view->currentPositionIndex, 1) << "exactly at the thumb: nothing";
    clickAt(3);
    EXPECT_EQ(view->currentPositionIndex, 0);
    EXPECT_EQ(owner->calls, (std::vector<std::string>{"index 1 switch", "index 0 switch"}));
    EXPECT_TRUE(cursor->calls().empty()) << "a click neither hides nor shows the pointer";
}

TEST_F(SwitchViewTest, AVerticalSwitchMeasuresFromTheTop) {
    auto view = addSwitch({{0, 0}, {10, 1}});
    view->isHorizontal = false;
    auto top = kit::LayoutConstraint::make(view->thumb.lock(), kit::LayoutAttribute::top, view,
                                           kit::LayoutAttribute::top, 1, 0);
    view->thumbTopConstraint = top;
    view->track.lock()->removeFromSuperview();  // the click below lands on the switch itself
    // A downward drag of 25 points raises the index.
    advance(1);
    kit::EventInjector input(*window);
    const kit::Point start = thumbCentre(*view);
    input.mouseDown(start);
    input.drag({start.x, start.y - 25});
    input.mouseUp({start.x, start.y - 25});
    EXPECT_EQ(view->currentPositionIndex, 1);
    EXPECT_EQ(top->constant(), 10);
    // A click 5 points below the top edge lies above the thumb's place: one position back.
    const kit::Rect frame = view->convertRectToView(view->bounds(), nullptr);
    advance(1);
    input.click({frame.minX() + 50, frame.maxY() - 5});
    EXPECT_EQ(view->currentPositionIndex, 0);
}

TEST_F(SwitchViewTest, ASwitchDisabledWhileHeldEndsTheGesture) {
    auto view = addSwitch();
    kit::EventInjector input(*window);
    const kit::Point start = thumbCentre(*view);
    input.mouseDown(start);
    EXPECT_EQ(cursor->count(), 1);
    view->isEnabled = false;
    input.mouseUp(start);
    EXPECT_EQ(cursor->count(), 0);
    EXPECT_EQ(owner->calls, (std::vector<std::string>{"begin", "end"}));
    EXPECT_EQ(view->currentPositionIndex, 0) << "no toggle while disabled";

    // A refused press: hidden and shown, no steps, no bracket to end.
    view->isEnabled = true;
    owner->grants = false;
    owner->calls.clear();
    dragThumb(*view, {30});
    EXPECT_EQ(owner->calls, std::vector<std::string>{"begin"});
    EXPECT_EQ(view->currentPositionIndex, 0);
    EXPECT_EQ(cursor->count(), 0);
}

TEST_F(SwitchViewTest, PositionsMoveTheThumbAndTheLabels) {
    auto view = addSwitch();
    auto leading = view->thumbLeadingConstraint.lock();
    view->setPositionIndex(1);
    EXPECT_EQ(leading->constant(), 30);
    EXPECT_TRUE(view->offLabel.lock()->isHidden());
    EXPECT_FALSE(view->onLabel.lock()->isHidden());
    advance(0.05);
    EXPECT_GT(leading->presentationConstant(), 1);
    EXPECT_LT(leading->presentationConstant(), 30);
    advance(0.05);
    EXPECT_EQ(leading->presentationConstant(), 30);
    captureStandardOutput();
    view->setPositionIndex(2);
    EXPECT_EQ(capturedStandardOutput(), "!!!SwitchView.setPositionIndex: index 2 is outside the positions!!!\n");
    EXPECT_EQ(view->currentPositionIndex, 1);
}

TEST_F(SwitchViewTest, SwitchPictures) {
    SKIP_RENDERING_UNDER_TSAN();
    for (const char* nib : {"SwitchViewHorizontal", "SwitchViewHorizontalAcoustic"}) {
        auto view = std::dynamic_pointer_cast<SwitchView>(PlatformUtils::loadViewFromNib(nib));
        view->setFrame({40, 100, view->frame().size.width, view->frame().size.height});
        host->view()->addSubview(view);
        for (int64_t index : {0, 1}) {
            view->setPositionIndex(index);
            advance(0.2);
            kit::saveScreenshot(*window, std::string(nib) + "-" + std::to_string(index));
        }
        if (std::string(nib) == "SwitchViewHorizontal") {
            // At position 1 the thumb lies right of 30 points: its light colour is there.
            const auto image = kit::renderWindow(*window);
            const kit::Rect frame = view->convertRectToView(view->bounds(), nullptr);
            const int y = static_cast<int>(window->frame().size.height - frame.maxY() + 10);
            EXPECT_TRUE(image.isNear(static_cast<int>(frame.minX()) + 44, y, kit::Color::rgb255(236, 214, 184), 24));
            EXPECT_FALSE(image.isNear(static_cast<int>(frame.minX()) + 14, y, kit::Color::rgb255(236, 214, 184), 24));
        }
        view->removeFromSuperview();
    }
}

}  // namespace
