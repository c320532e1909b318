#include "Button.h"

#include <algorithm>

#include "GraphicsContext.h"
#include "Kit.h"
#include "Menu.h"
#include "Path.h"
#include "TextMeasurer.h"
#include "Window.h"

namespace kit {
namespace {

// macOS key codes of the space bar, Return and the keypad's Enter.
constexpr std::uint16_t spaceKeyCode = 49;
constexpr std::uint16_t returnKeyCode = 36;
constexpr std::uint16_t keypadEnterKeyCode = 76;
// The keyboard focus and the default button's edge: the desktop's blue, which stands apart from
// the screens' browns and the orange of a ticked box.
const Color focusColor = Color::rgb255(64, 156, 255);
// Room around a bordered title, and the box of a check box or radio button.
constexpr double borderPadding = 12;
constexpr double boxSize = 18;
// The drawn box of a check box or radio button, the room after it, and a bezel's side margin.
constexpr double boxMark = 14;
constexpr double boxGap = 6;
constexpr double titleInset = 6;

}  // namespace

AttributedString ButtonCell::titleToDraw(const AttributedString& title, bool enabled) const {
    if (enabled) {
        return title;
    }
    AttributedString dimmed = title;
    dimmed.color = title.color.withAlpha(title.color.alpha * 0.5);
    return dimmed;
}

Button::Button() : title_(AttributedString("Button")) {}

Button::Button(std::string title, ButtonType type) : type_(type), title_(AttributedString(std::move(title))) {}

void Button::setButtonType(ButtonType type) {
    KIT_ASSERT_MAIN_THREAD();
    type_ = type;
    // A switch or radio button is as wide as its title and box.
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

std::string Button::title() const {
    KIT_ASSERT_MAIN_THREAD();
    return title_.string;
}

void Button::setTitle(std::string title) {
    KIT_ASSERT_MAIN_THREAD();
    title_.string = std::move(title);
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void Button::setAttributedTitle(AttributedString title) {
    KIT_ASSERT_MAIN_THREAD();
    title_ = std::move(title);
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void Button::setAttributedAlternateTitle(AttributedString title) {
    KIT_ASSERT_MAIN_THREAD();
    alternateTitle_ = std::move(title);
    setNeedsDisplay();
}

void Button::setState(int state) {
    KIT_ASSERT_MAIN_THREAD();
    state_ = state != 0 ? 1 : 0;
    setNeedsDisplay();
}

void Button::setImage(std::shared_ptr<const Image> image) {
    KIT_ASSERT_MAIN_THREAD();
    image_ = std::move(image);
    setNeedsDisplay();
}

void Button::setMenu(std::shared_ptr<Menu> menu) {
    KIT_ASSERT_MAIN_THREAD();
    menu_ = std::move(menu);
}

void Button::setBordered(bool bordered) {
    KIT_ASSERT_MAIN_THREAD();
    bordered_ = bordered;
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void Button::setCell(std::unique_ptr<ButtonCell> cell) {
    KIT_ASSERT_MAIN_THREAD();
    cell_ = cell ? std::move(cell) : std::make_unique<ButtonCell>();
    setNeedsDisplay();
}

void Button::setKeyEquivalent(std::string key) {
    KIT_ASSERT_MAIN_THREAD();
    keyEquivalent_ = std::move(key);
    setNeedsDisplay();
}

namespace {

bool isPushButton(ButtonType type) {
    return type == ButtonType::momentaryPushIn || type == ButtonType::toggle;
}

}  // namespace

bool Button::showsFocusRing() const {
    const Window* host = window();
    return host != nullptr && host->showsKeyboardFocus() && host->firstResponder() == this;
}

bool Button::isDefaultNow() const {
    const Window* host = window();
    if (host == nullptr || !isPushButton(type_)) {
        return false;
    }
    if (host->showsKeyboardFocus()) {
        if (const auto* focused = dynamic_cast<const Button*>(host->firstResponder());
            focused != nullptr && isPushButton(focused->buttonType())) {
            return focused == this;
        }
    }
    return keyEquivalent_ == "\r";
}

void Button::performClick() {
    KIT_ASSERT_MAIN_THREAD();
    if (!isEnabled()) {
        return;
    }
    const auto keepAlive = weak_from_this().lock();
    switch (type_) {
        case ButtonType::toggle:
        case ButtonType::switchButton: setState(state_ == 0 ? 1 : 0); break;
        case ButtonType::radio: setState(1); break;
        case ButtonType::momentaryPushIn: break;
    }
    sendAction();
}

bool Button::acceptsFirstResponder() const {
    return true;
}

std::optional<Size> Button::intrinsicContentSize() const {
    const Size text = TextMeasurer::shared().measure(title_.string, title_.font);
    switch (type_) {
        case ButtonType::switchButton:
        case ButtonType::radio: return Size{text.width + boxSize + 4, std::max(text.height, boxSize)};
        default: break;
    }
    return bordered_ ? Size{text.width + 2 * borderPadding, text.height + borderPadding / 2} : text;
}

namespace {

// A rectangle with rounded corners, as a closed path.
Path roundedRect(const Rect& r, double radius) {
    radius = std::max(0.0, std::min(radius, std::min(r.width(), r.height()) / 2));
    Path path;
    path.moveTo({r.minX() + radius, r.minY()});
    path.appendArcFromPoint({r.maxX(), r.minY()}, {r.maxX(), r.maxY()}, radius);
    path.appendArcFromPoint({r.maxX(), r.maxY()}, {r.minX(), r.maxY()}, radius);
    path.appendArcFromPoint({r.minX(), r.maxY()}, {r.minX(), r.minY()}, radius);
    path.appendArcFromPoint({r.minX(), r.minY()}, {r.maxX(), r.minY()}, radius);
    path.closePath();
    return path;
}

// Whether a colour reads as light (its title wants a dark bezel under it).
bool isLight(const Color& color) {
    return 0.299 * color.red + 0.587 * color.green + 0.114 * color.blue > 0.5;
}

Color dimmed(Color color, bool enabled) {
    return enabled ? color : color.withAlpha(color.alpha * 0.5);
}

// The text's own height, centred on the area's middle; the width stays the area's.
Rect centredLine(const AttributedString& text, const Rect& area) {
    const double height = TextMeasurer::shared().measure(text.string.empty() ? "X" : text.string, text.font).height;
    return {area.minX(), area.midY() - height / 2, area.width(), height};
}

}  // namespace

void Button::drawBezel(GraphicsContext& context, const Rect& area) const {
    // The bezel takes its tones from the title colour, so it stands out from whatever page the
    // screen chose that colour for: a dark face under a light title, a light one under a dark
    // title. Pressed buttons and toggles that are on show a stronger face.
    const Color ink = title_.color;
    const bool light = isLight(ink);
    const bool pressed = highlighted_;
    const bool on = type_ == ButtonType::toggle && state_ != 0;
    Color face = light ? Color::rgb(0, 0, 0, 0.38) : Color::rgb(1, 1, 1, 0.72);
    if (pressed) {
        face = light ? ink.withAlpha(0.32) : Color::rgb(0, 0, 0, 0.18);
    } else if (on) {
        face = light ? ink.withAlpha(0.2) : Color::rgb(0, 0, 0, 0.1);
    }
    Color edge = light ? ink.withAlpha(pressed || on ? 0.75 : 0.45) : Color::rgb(0, 0, 0, pressed ? 0.55 : 0.35);
    const bool enabled = isEnabled();
    // The button Return presses has the focus colour for its edge.
    const bool returnPresses = enabled && isDefaultNow();
    if (returnPresses) {
        edge = focusColor;
    }
    const Rect outer{area.minX() + 0.5, area.minY() + 0.5, std::max(0.0, area.width() - 1),
                     std::max(0.0, area.height() - 1)};
    const Path shape = roundedRect(outer, std::min(5.0, outer.height() / 2));
    context.setFillColor(dimmed(face, enabled));
    context.fill(shape);
    context.setLineWidth(returnPresses ? 1.5 : 1);
    context.setStrokeColor(dimmed(edge, enabled));
    context.stroke(shape);
}

void Button::drawBox(GraphicsContext& context, const Rect& box) const {
    const Color ink = title_.color;
    const bool enabled = isEnabled();
    const bool on = state_ != 0;
    const bool radio = type_ == ButtonType::radio;
    const Rect outer{box.minX() + 0.5, box.minY() + 0.5, box.width() - 1, box.height() - 1};
    const Path shape = roundedRect(outer, radio ? outer.width() / 2 : 3);
    Color face = on ? Color::systemOrange() : (isLight(ink) ? Color::rgb(0, 0, 0, 0.3) : Color::rgb(1, 1, 1, 0.8));
    if (highlighted_) {
        face = on ? Color::rgb255(214, 128, 0) : (isLight(ink) ? ink.withAlpha(0.3) : Color::rgb(0, 0, 0, 0.15));
    }
    context.setFillColor(dimmed(face, enabled));
    context.fill(shape);
    context.setLineWidth(1);
    context.setStrokeColor(dimmed(on ? Color::rgb255(196, 112, 0) : ink.withAlpha(ink.alpha * 0.8), enabled));
    context.stroke(shape);
    if (!on) {
        return;
    }
    const Color mark = dimmed(Color::white(), enabled);
    if (radio) {
        const double r = box.width() * 0.2;
        Path dot;
        dot.appendArcWithCenter({box.midX(), box.midY()}, r, 0, 360, false);
        dot.closePath();
        context.setFillColor(mark);
        context.fill(dot);
        return;
    }
    // A tick from the left middle down to the lower third and up to the top right.
    const double w = box.width();
    const double h = box.height();
    Path tick;
    tick.moveTo({box.minX() + w * 0.22, box.minY() + h * 0.52});
    tick.lineTo({box.minX() + w * 0.42, box.minY() + h * 0.28});
    tick.lineTo({box.minX() + w * 0.78, box.minY() + h * 0.74});
    tick.setLineWidth(2);
    context.setStrokeColor(mark);
    context.stroke(tick);
}

void Button::draw(GraphicsContext& context, Rect dirtyRect) {
    drawContent(context, dirtyRect);
    if (!showsFocusRing()) {
        return;
    }
    // The keyboard focus: a ring just inside the bounds, over whatever the button drew.
    const Rect area = bounds();
    const Rect ring{area.minX() + 1, area.minY() + 1, std::max(0.0, area.width() - 2), std::max(0.0, area.height() - 2)};
    context.setLineWidth(2);
    context.setStrokeColor(focusColor);
    context.stroke(roundedRect(ring, std::min(5.0, ring.height() / 2)));
}

void Button::drawContent(GraphicsContext& context, Rect) {
    const Rect area = bounds();
    const bool enabled = isEnabled();
    const bool alternate = (highlighted_ || state_ != 0) && alternateTitle_;
    AttributedString title = cell_->titleToDraw(alternate ? *alternateTitle_ : title_, enabled);

    if (type_ == ButtonType::switchButton || type_ == ButtonType::radio) {
        // The box at the left, vertically centred, and the title beside it.
        const double side = std::min(boxMark, area.height());
        const Rect box{area.minX() + 1, area.midY() - side / 2, side, side};
        drawBox(context, box);
        if (title.alignment == TextAlignment::natural || title.alignment == TextAlignment::justified) {
            title.alignment = TextAlignment::left;
        }
        const double textLeft = box.maxX() + boxGap;
        title.string = elidedText(title.string, title.font, std::max(0.0, area.maxX() - textLeft));
        context.drawText(title, centredLine(title, {textLeft, area.minY(), std::max(0.0, area.maxX() - textLeft),
                                                    area.height()}));
        return;
    }

    if (bordered_) {
        drawBezel(context, area);
    }
    if (image_) {
        Rect shown = area;
        const Size size = image_->size();
        if (!image_->isPlaceholder() && size.width > 0 && size.height > 0) {
            const double scale = std::min(area.size.width / size.width, area.size.height / size.height);
            shown = {area.midX() - size.width * scale / 2, area.midY() - size.height * scale / 2, size.width * scale,
                     size.height * scale};
        }
        context.drawImage(*image_, shown, enabled ? 1 : 0.5);
    }
    if (title.string.empty()) {
        return;
    }
    // Push and toggle buttons centre their title both ways unless the screen aligned it.
    if (title.alignment == TextAlignment::natural || title.alignment == TextAlignment::justified) {
        title.alignment = TextAlignment::center;
    }
    // A bezel keeps the title 6 points from its sides (a quarter of a narrow button's width).
    const double inset = titleInsetFor(area);
    title.string = elidedText(title.string, title.font, std::max(0.0, area.width() - 2 * inset));
    context.drawText(title, centredLine(title, {area.minX() + inset, area.minY(), std::max(0.0, area.width() - 2 * inset),
                                                area.height()}));
}

double Button::titleInsetFor(const Rect& area) const {
    return bordered_ ? bezelTitleInset(area.width()) : 0;
}

double Button::bezelTitleInset(double width) {
    return std::min(titleInset, width / 4);
}

double Button::titleWidth() const {
    const Rect area = bounds();
    if (type_ == ButtonType::switchButton || type_ == ButtonType::radio) {
        return std::max(0.0, area.width() - 1 - std::min(boxMark, area.height()) - boxGap);
    }
    return std::max(0.0, area.width() - 2 * titleInsetFor(area));
}

bool Button::isInside(const Event& event) const {
    const Point local = convertPoint(event.locationInWindow(), nullptr);
    return bounds().containsPoint(local, isFlipped());
}

void Button::mouseDown(const Event& event) {
    if (!isEnabled()) {
        return;  // swallowed
    }
    highlighted_ = isInside(event);
    setNeedsDisplay();
}

void Button::mouseDragged(const Event& event) {
    if (!isEnabled()) {
        return;
    }
    const bool inside = isInside(event);
    if (inside != highlighted_) {
        highlighted_ = inside;
        setNeedsDisplay();
    }
}

void Button::mouseUp(const Event& event) {
    if (!isEnabled()) {
        return;
    }
    highlighted_ = false;
    setNeedsDisplay();
    if (isInside(event)) {
        performClick();
    }
}

void Button::keyDown(const Event& event) {
    if (event.isARepeat() && (event.keyCode() == spaceKeyCode || event.keyCode() == returnKeyCode ||
                              event.keyCode() == keypadEnterKeyCode)) {
        return;  // a held key presses nothing by repeating
    }
    if (event.keyCode() == spaceKeyCode && isEnabled()) {
        performClick();
        return;
    }
    // Return presses the push button the user moved the focus to, as the desktop's dialogs do;
    // otherwise it goes on to the window, whose default button takes it.
    if ((event.keyCode() == returnKeyCode || event.keyCode() == keypadEnterKeyCode) && isEnabled() &&
        isPushButton(type_) && showsFocusRing()) {
        performClick();
        return;
    }
    Control::keyDown(event);
}

}  // namespace kit
