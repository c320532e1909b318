#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "IndexDelegate.h"
#include "Color.h"
#include "View.h"

namespace kit {
class ImageView;
class TextField;
}  // namespace kit

// One position of a stepped selector: an image with a caption. The button inside it has this
// view as target and "buttonPressed:" as action; a press makes the view its window's first
// responder and reports its index and child ID to the index delegate. Main thread.
class PositionIndicatorButton : public kit::View {
public:
    using View::View;

    std::weak_ptr<kit::ImageView> indicatorImage;
    std::weak_ptr<kit::TextField> indicatorTitle;
    int64_t index = -1;
    std::string childID = "positionIndicatorButton";
    std::weak_ptr<IndexDelegate> indexDelegate;

    void buttonPressed(kit::Object* sender);
    // The caption's text again, in the given colour (black for none), left aligned, in the bold
    // or the regular system font at the caption's present size. Nothing without a caption.
    void setBoldTitle(std::optional<kit::Color> color);
    void setRegularTitle(std::optional<kit::Color> color);

    bool performAction(std::string_view action, kit::Object* sender) override;

private:
    void setTitle(std::optional<kit::Color> color, bool bold);
};
