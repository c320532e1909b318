#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BasicAnimation.h"
#include "Color.h"
#include "Geometry.h"
#include "Transform.h"

namespace kit {

class View;

// The layer of a layer-backed view: a background painted under the view's draw(), clipping and
// a rotation about the anchor point. Setters never animate. Owned by its view. Main thread.
class Layer {
public:
    explicit Layer(View& view) : view_(view) {}
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    std::optional<Color> backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Color> color);
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool masks) { masksToBounds_ = masks; }
    // The view's frame (a rotation about the centre keeps the centre).
    Rect frame() const;
    Point anchorPoint() const { return anchorPoint_; }
    void setAnchorPoint(Point point) { anchorPoint_ = point; }
    Transform affineTransform() const { return transform_; }
    void setAffineTransform(const Transform& transform);

    // Runs `animation` from now under `key`, replacing one already there. The model value stays
    // as it is; only the presentation moves.
    void addAnimation(BasicAnimation animation, std::string key);
    void removeAnimation(const std::string& key);
    void removeAllAnimations();
    std::vector<std::string> animationKeys() const;
    // The opacity and rotation (radians) being shown: a running animation's value, else the
    // model's (the view's presentation alpha, the transform's rotation).
    double presentationOpacity() const;
    double presentationRotation() const;

private:
    View& view_;
    std::optional<Color> backgroundColor_;
    bool masksToBounds_ = false;
    Point anchorPoint_{0.5, 0.5};
    Transform transform_;
    struct Running {
        BasicAnimation animation;
        double start;
    };
    std::map<std::string, Running> animations_;
    std::optional<double> animatedValue(std::string_view keyPath) const;
};

}  // namespace kit
