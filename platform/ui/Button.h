#pragma once

#include <memory>
#include <optional>
#include <string>

#include "AttributedString.h"
#include "Control.h"
#include "Image.h"

namespace kit {

class Menu;

enum class ButtonType { momentaryPushIn, toggle, switchButton, radio };

// Draws a button's title; subclasses change the title shown (a colour for the enabled state).
class ButtonCell {
public:
    virtual ~ButtonCell() = default;
    virtual AttributedString titleToDraw(const AttributedString& title, bool enabled) const;
    // A stored hint for the painter.
    int highlightsBy = 0;
};

// A push, toggle, check box (switch) or radio button. A click flips a toggle or switch, or sets a
// radio, before the action is sent; a disabled button still takes the click and swallows it.
// Buttons accept first responder, so key-view loops reach them. Main thread.
class Button : public Control {
public:
    Button();
    Button(std::string title, ButtonType type);

    ButtonType buttonType() const { return type_; }
    void setButtonType(ButtonType type);
    std::string title() const;
    void setTitle(std::string title);
    const AttributedString& attributedTitle() const { return title_; }
    void setAttributedTitle(AttributedString title);
    const std::optional<AttributedString>& attributedAlternateTitle() const { return alternateTitle_; }
    void setAttributedAlternateTitle(AttributedString title);
    int state() const { return state_; }
    void setState(int state);
    // Drawn as large as fits (proportions kept, centred), under the title.
    const std::shared_ptr<const Image>& image() const { return image_; }
    void setImage(std::shared_ptr<const Image> image);
    // Stored for the owner (a pull-down attached to the button); clicks do not open it.
    const std::shared_ptr<Menu>& menu() const { return menu_; }
    void setMenu(std::shared_ptr<Menu> menu);
    bool isBordered() const { return bordered_; }
    void setBordered(bool bordered);
    bool isHighlighted() const { return highlighted_; }
    ButtonCell& cell() const { return *cell_; }
    void setCell(std::unique_ptr<ButtonCell> cell);

    // "\r" makes the window's default button (Return and Enter press it, and it is drawn so),
    // "\x1b" its cancel button (Escape presses it); any other text is only stored.
    const std::string& keyEquivalent() const { return keyEquivalent_; }
    void setKeyEquivalent(std::string key);
    // Whether Return presses this button now: the window's default button while no other push
    // button has the keyboard focus, or a push button that has it.
    bool isDefaultNow() const;
    // Whether the button has the window's keyboard focus and shows it (a ring).
    bool showsFocusRing() const;

    // What a click does once it is released inside: state change, then the action.
    void performClick();
    // The width the title is drawn in: the bounds less the bezel's side margins, or beside the
    // box of a check box or radio button. A wider title ends in an ellipsis.
    double titleWidth() const;
    // The room a bezel keeps between its sides and its title in a bordered button this wide.
    static double bezelTitleInset(double width);

    bool acceptsFirstResponder() const override;
    std::optional<Size> intrinsicContentSize() const override;
    void draw(GraphicsContext& context, Rect dirtyRect) override;
    void mouseDown(const Event& event) override;
    void mouseDragged(const Event& event) override;
    void mouseUp(const Event& event) override;
    // Space presses a focused button; Return and Enter a push button that shows the focus.
    void keyDown(const Event& event) override;

private:
    void drawContent(GraphicsContext& context, Rect dirtyRect);
    bool isInside(const Event& event) const;
    double titleInsetFor(const Rect& area) const;
    void drawBezel(GraphicsContext& context, const Rect& area) const;
    void drawBox(GraphicsContext& context, const Rect& box) const;

    ButtonType type_ = ButtonType::momentaryPushIn;
    AttributedString title_;
    std::optional<AttributedString> alternateTitle_;
    std::shared_ptr<const Image> image_;
    std::shared_ptr<Menu> menu_;
    std::string keyEquivalent_;
    int state_ = 0;
    bool bordered_ = true;
    bool highlighted_ = false;
    std::unique_ptr<ButtonCell> cell_ = std::make_unique<ButtonCell>();
};

}  // namespace kit
