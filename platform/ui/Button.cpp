#include "Button.h"

#include <algorithm>

#include "Kit.h"
#include "Menu.h"
#include "Path.h"
#include "TextMeasurer.h"

namespace kit {
namespace {

// macOS key code of the space bar.
constexpr std::uint16_t spaceKeyCode = 49;
// Room around a bordered title, and the box of a check box or radio button.
constexpr double borderPadding = 12;
constexpr double boxSize = 18;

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

void Button::draw(GraphicsContext& context, Rect) {
    const Rect area = bounds();
    if (bordered_ && type_ != ButtonType::switchButton && type_ != ButtonType::radio) {
        context.setFillColor(highlighted_ || state_ != 0 ? Color::systemGray() : Color::darkGray());
        context.fillRect(area);
    }
    if (image_) {
        Rect shown = area;
        const Size size = image_->size();
        if (!image_->isPlaceholder() && size.width > 0 && size.height > 0) {
            const double scale = std::min(area.size.width / size.width, area.size.height / size.height);
            shown = {area.midX() - size.width * scale / 2, area.midY() - size.height * scale / 2, size.width * scale,
                     size.height * scale};
        }
        context.drawImage(*image_, shown, isEnabled() ? 1 : 0.5);
    }
    const bool alternate = (highlighted_ || state_ != 0) && alternateTitle_;
    context.drawText(cell_->titleToDraw(alternate ? *alternateTitle_ : title_, isEnabled()), area);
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
    if (event.keyCode() == spaceKeyCode && isEnabled()) {
        performClick();
        return;
    }
    Control::keyDown(event);
}

}  // namespace kit
