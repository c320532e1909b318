/*
 * Builds one fixed window that shows the kit's controls and layer effects side by side. The
 * constructor makes the content view first, then adds each group to it at hand-placed frames
 * measured from the bottom left, while small local views draw the arc, the marked edge and the
 * rows. The gallery itself keeps just the window, so the views live through its content view. The
 * swatch and the empty corner must stay where the header's points look for them.
 */
#include "KitGallery.h"

#include <numbers>

#include "Button.h"
#include "Image.h"
#include "ImageView.h"
#include "Layer.h"
#include "Path.h"
#include "ProgressIndicator.h"
#include "ScrollView.h"
#include "TextField.h"
#include "View.h"
#include "Window.h"

namespace kit {
namespace {

// The buttons and text fields are placed down from height and the rest at plain numbers, so a new
// height moves only the former.
constexpr double width = 800;
constexpr double height = 520;

// A view that strokes an arc, as knobs draw their ring.
class ArcView : public View {
public:
    using View::View;
    void draw(GraphicsContext& context, Rect) override {
        const Rect area = bounds();
        Path ring;
        // The radius keeps the 6-point line inside the bounds: at 100 wide it is 44 and the stroke
        // spans 41 to 47. From 225 down to -45 degrees is a sweep of 270.
        ring.appendArcWithCenter({area.midX(), area.midY()}, area.width() / 2 - 6, 225, -45, true);
        context.setLineWidth(6);
        context.setStrokeColor(Color::systemGray());
        context.stroke(ring);
        Path value;
        // From 225 down to 90 is 135 degrees, half of the ring, stroked second so that it lies on
        // top.
        value.appendArcWithCenter({area.midX(), area.midY()}, area.width() / 2 - 6, 225, 90, true);
        context.setStrokeColor(Color::systemOrange());
        context.stroke(value);
    }
};

// A view whose top edge is marked, to show where a rotation turns it.
class MarkedView : public View {
public:
    using View::View;
    void draw(GraphicsContext& context, Rect) override {
        const Rect area = bounds();
        context.setFillColor(Color::white());
        // The view is not flipped, so its top edge is at the full height: 60 tall puts the strip
        // at 54 to 60.
        context.fillRect({0, area.height() - 6, area.width(), 6});
    }
};

// A document of numbered rows for the scroll view.
class RowsView : public View {
public:
    using View::View;
    bool isFlipped() const override { return true; }
    void draw(GraphicsContext& context, Rect) override {
        // 40 rows of 20 points fill the 800-point document exactly; if either changes, the frame
        // given to the scroll view must follow.
        for (int row = 0; row < 40; ++row) {
            context.setFillColor(row % 2 == 0 ? Color::white(0.15, 1) : Color::white(0.2, 1));
            context.fillRect({0, row * 20.0, bounds().width(), 20});
            context.drawText(AttributedString("Row " + std::to_string(row + 1), Font::system(12)), {6, row * 20.0 + 3, 150, 16});
        }
    }
};

std::shared_ptr<View> swatch(Rect frame, Color color) {
    auto view = make<View>(frame);
    view->setWantsLayer(true);
    view->layer()->setBackgroundColor(color);
    return view;
}

}  // namespace

KitGallery::KitGallery() {
    window_ = make<Window>(Rect{100, 100, width, height});
    window_->setTitle("Kit gallery");
    window_->setBackgroundColor(backgroundColor());
    auto content = make<View>(Rect{0, 0, width, height});
    window_->setContentView(content);

    // Buttons: each type off, on and disabled, top rows.
    const ButtonType types[] = {ButtonType::momentaryPushIn, ButtonType::toggle, ButtonType::switchButton, ButtonType::radio};
    const char* names[] = {"Push", "Toggle", "Switch", "Radio"};
    for (int t = 0; t < 4; ++t) {
        for (int s = 0; s < 3; ++s) {
            // Column 0 is off, column 1 on and column 2 disabled; " off" in a title marks the
            // disabled one.
            auto button = make<Button>(std::string(names[t]) + (s == 1 ? " on" : s == 2 ? " off" : ""), types[t]);
            // The last column runs from 280 to 400, clear of the text fields at 420. The lowest
            // row sits at 520 - 40 - 102 = 378.
            button->setFrame({20 + s * 130.0, height - 40 - t * 34.0, 120, 26});
            button->setState(s == 1 ? 1 : 0);
            button->setEnabled(s != 2);
            content->addSubview(button);
        }
    }

    // Text fields.
    auto label = TextField::labelWithString("A label");
    label->setFrame({420, height - 40, 160, 20});
    content->addSubview(label);
    auto editable = make<TextField>("Editable field");
    editable->setFrame({420, height - 74, 160, 24});
    content->addSubview(editable);
    auto secure = make<SecureTextField>("secret");
    secure->setFrame({420, height - 108, 160, 24});
    content->addSubview(secure);
    auto disabled = make<TextField>("Disabled field");
    disabled->setFrame({420, height - 142, 160, 24});
    disabled->setEnabled(false);
    content->addSubview(disabled);

    // Progress indicators.
    const double values[] = {0, 50, 100};
    for (int n = 0; n < 3; ++n) {
        auto bar = make<ProgressIndicator>(Rect{20, 300 - n * 24.0, 240, 12});
        bar->setStyle(ProgressIndicatorStyle::bar);
        bar->setIndeterminate(false);
        bar->setMaxValue(100);
        bar->setDoubleValue(values[n]);
        content->addSubview(bar);
    }
    auto busy = make<ProgressIndicator>(Rect{20, 228, 240, 12});
    busy->setStyle(ProgressIndicatorStyle::bar);
    busy->setIndeterminate(true);
    content->addSubview(busy);
    auto spinner = make<ProgressIndicator>(Rect{280, 250, 40, 40});
    spinner->setStyle(ProgressIndicatorStyle::spinning);
    // Nothing here starts the spinner, so it has to be shown while stopped.
    spinner->setDisplayedWhenStopped(true);
    content->addSubview(spinner);

    // An image that is not in the resources draws as its placeholder.
    auto image = make<ImageView>(Rect{340, 220, 80, 80});
    image->setImage(Image::placeholder("AppIcon"));
    content->addSubview(image);

    // A scroll view with a long document.
    auto scroll = make<ScrollView>(Rect{600, 200, 180, 180});
    scroll->setHasVerticalScroller(true);
    // The document is 800 points tall in a 180-point view, so about nine rows show at a time.
    scroll->setDocumentView(make<RowsView>(Rect{0, 0, 180, 800}));
    content->addSubview(scroll);

    // Layers: a swatch, a translucent group of two overlapping squares, a rotated marked view,
    // and an arc.
    content->addSubview(swatch({10, 10, 40, 40}, swatchColor()));
    auto group = make<View>(Rect{80, 20, 120, 80});
    // The squares overlap from x = 40 to 80. The alpha is the group's, so blended as one they show
    // an even colour there; fading each square alone would make the overlap 0.75 opaque.
    group->setAlpha(0.5);
    group->addSubview(swatch({0, 0, 80, 80}, Color::rgb(0.2, 0.6, 1)));
    group->addSubview(swatch({40, 0, 80, 80}, Color::rgb(0.2, 0.6, 1)));
    content->addSubview(group);
    auto marked = make<MarkedView>(Rect{240, 30, 60, 60});
    marked->setWantsLayer(true);
    marked->layer()->setBackgroundColor(Color::darkGray());
    // A quarter turn, so the white strip lies along a side instead of the top.
    marked->layer()->setAffineTransform(Transform::rotation(-std::numbers::pi / 2));
    content->addSubview(marked);
    content->addSubview(make<ArcView>(Rect{340, 20, 100, 100}));
}

}  // namespace kit
