/*
 * Runs layer animations on the fixture's clock and compares the presented values with the model's.
 * Each test adds an animation under a key, advances the time and reads the presentation; keys
 * disappear on removal or when a finite animation ends.
 */
#include <cfloat>
#include <memory>

#include <gtest/gtest.h>

#include "KitFixture.h"
#include "View.h"

namespace kit {
namespace {

class LayerAnimationTest : public KitFixture {
protected:
    std::shared_ptr<View> view = [] {
        auto v = make<View>(Rect{0, 0, 40, 40});
        v->setWantsLayer(true);
        return v;
    }();
};

TEST_F(LayerAnimationTest, anEndlessPulseRunsUntilRemoved) {
    Layer& layer = *view->layer();
    layer.addAnimation({"opacity", 0.4, 1.0, 1.0, true, FLT_MAX}, "pulse");
    advance(1.5);
    // One way takes 1 second and the way back another. At 1.5 the value is halfway back from 1.0
    // to 0.4; at 1000.25, a quarter into a new cycle, it is 0.4 + 0.6 * 0.25.
    EXPECT_NEAR(layer.presentationOpacity(), 0.7, 1e-9);
    advance(998.75);
    EXPECT_NEAR(layer.presentationOpacity(), 0.55, 1e-9);
    EXPECT_EQ(layer.animationKeys(), (std::vector<std::string>{"pulse"}));
    // A second pulse under the same key replaces the first.
    layer.addAnimation({"opacity", 0.0, 1.0, 2.0, false, 1}, "pulse");
    advance(1);
    EXPECT_NEAR(layer.presentationOpacity(), 0.5, 1e-9);
    layer.removeAnimation("pulse");
    EXPECT_EQ(layer.presentationOpacity(), 1);
    EXPECT_TRUE(layer.animationKeys().empty());
}

TEST_F(LayerAnimationTest, aRotationEasesWhileTheModelJumps) {
    Layer& layer = *view->layer();
    const double a = 0.5, b = 1.5;
    layer.setAffineTransform(Transform::rotation(-a));
    EXPECT_NEAR(layer.presentationRotation(), -a, 1e-12);  // no animation: nothing moves on the clock
    layer.setAffineTransform(Transform::rotation(-b));
    layer.addAnimation({"transform.rotation", -a, -b, 0.1, false, 1}, "turn");
    EXPECT_NEAR(layer.affineTransform().rotationRadians(), -b, 1e-12);
    // Half of the 0.1 seconds gives the midpoint of -0.5 and -1.5, while the model already holds
    // -1.5.
    advance(0.05);
    EXPECT_NEAR(layer.presentationRotation(), -1.0, 1e-9);
    advance(0.05);
    EXPECT_NEAR(layer.presentationRotation(), -b, 1e-9);
    EXPECT_TRUE(layer.animationKeys().empty());
}

}  // namespace
}  // namespace kit
