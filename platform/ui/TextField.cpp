/*
 * Holds a styled text, paints it, converts it to and from values through an optional formatter,
 * and hands typing to the window's field editor. The string setters and setObjectValue end in
 * takeEditedText, which measures and redraws only when the characters changed. For painting,
 * displayedString puts bullets in place of a secure text, drawnString shortens the result to the
 * width, and draw adds the background and bezel. While the field is being edited the editor has a
 * text of its own, which setStringValue keeps in step.
 */
#include "TextField.h"

#include <ostream>

#include "FieldEditor.h"
#include "GraphicsContext.h"
#include "Kit.h"
#include "Path.h"
#include "TextMeasurer.h"
#include "Window.h"

namespace kit {
namespace {

// Room between a bezel and the text.
constexpr double bezelPadding = 4;

// Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 continue a character. The
// two bytes C3 A9 of "é" thus count as one. The text is not checked for being valid.
std::size_t codePointCount(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

}  // namespace

void TextFieldDelegate::controlTextDidBeginEditing(TextField&) {}
void TextFieldDelegate::controlTextDidEndEditing(TextField&) {}
bool TextFieldDelegate::control(TextField&, std::string_view) { return false; }

TextField::TextField() = default;
TextField::TextField(std::string text) : text_(AttributedString(std::move(text))) {}
TextField::TextField(FromInterfaceFile interfaceFile) : Control(interfaceFile) {}

// Being neither editable nor selectable, a label does not accept first responder and leaves mouse
// clicks to Control. Without a bezel it also has no padding around the text.
std::shared_ptr<TextField> TextField::labelWithString(std::string text) {
    auto label = make<TextField>(std::move(text));
    label->editable_ = false;
    label->selectable_ = false;
    label->bezeled_ = false;
    label->drawsBackground_ = false;
    return label;
}

void TextField::setStringValue(std::string text) {
    KIT_ASSERT_MAIN_THREAD();
    // The editor's copy must change too, or it would go on with the old text. The caret goes to
    // the end, counted in bytes, with nothing selected. isBeingEdited has already established that
    // the window and its editor exist.
    if (isBeingEdited()) {
        FieldEditor* editor = window()->fieldEditor();
        editor->text_ = text;
        editor->selectionStart_ = text.size();
        editor->selectionLength_ = 0;
    }
    takeEditedText(std::move(text));
}

void TextField::setAttributedStringValue(AttributedString text) {
    KIT_ASSERT_MAIN_THREAD();
    // Copied before the move below empties the source. setStringValue still needs it to update an
    // editor at work on this field.
    std::string plain = text.string;
    text_ = std::move(text);
    setStringValue(std::move(plain));
    // The new text is in place already, so setStringValue finds nothing changed: the size is
    // measured again here (the font may be another).
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

// Replaces only the characters; font, colour and alignment stay as they are.
void TextField::takeEditedText(std::string text) {
    if (text == text_.string) {
        return;
    }
    text_.string = std::move(text);
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

// Without a formatter the answer is the text itself, as a string. None means that the formatter
// refused the text; its error message is dropped.
std::optional<FormatterValue> TextField::objectValue() const {
    KIT_ASSERT_MAIN_THREAD();
    if (!formatter_) {
        return FormatterValue(text_.string);
    }
    FormatterValue value;
    std::string error;
    if (!formatter_->getObjectValue(text_.string, &value, &error)) {
        return std::nullopt;
    }
    return value;
}

// When the formatter has no text for the value, the field keeps what it shows. Without a formatter
// a string is taken as it is and a number is written with %g, which keeps six significant digits:
// 0.5 gives "0.5" and 1234567 gives "1.23457e+06".
void TextField::setObjectValue(const FormatterValue& value) {
    KIT_ASSERT_MAIN_THREAD();
    if (formatter_) {
        if (auto text = formatter_->stringForObjectValue(value)) {
            setStringValue(std::move(*text));
        }
        return;
    }
    if (const auto* text = std::get_if<std::string>(&value)) {
        setStringValue(*text);
        return;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", std::get<double>(value));
    setStringValue(buffer);
}

// A string is read as far as it forms a number: "12 kg" gives 12. Text with no leading number, an
// infinite or NaN result and a text the formatter refuses all give 0, so only objectValue can tell
// a refusal from a real zero.
double TextField::doubleValue() const {
    const auto value = objectValue();
    if (!value) {
        return 0;
    }
    if (const double* number = std::get_if<double>(&*value)) {
        return *number;
    }
    const std::string& text = std::get<std::string>(*value);
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    return end != text.c_str() && std::isfinite(number) ? number : 0;
}

void TextField::setDoubleValue(double value) {
    setObjectValue(FormatterValue(value));
}

void TextField::setEditable(bool editable) {
    KIT_ASSERT_MAIN_THREAD();
    editable_ = editable;
}

void TextField::setBezeled(bool bezeled) {
    KIT_ASSERT_MAIN_THREAD();
    bezeled_ = bezeled;
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void TextField::setDrawsBackground(bool draws) {
    KIT_ASSERT_MAIN_THREAD();
    drawsBackground_ = draws;
    setNeedsDisplay();
}

void TextField::setBackgroundColor(Color color) {
    KIT_ASSERT_MAIN_THREAD();
    backgroundColor_ = color;
    setNeedsDisplay();
}

// Colour does not enter the measured size, so a redraw is enough; setFont must drop the size as
// well.
void TextField::setTextColor(Color color) {
    KIT_ASSERT_MAIN_THREAD();
    text_.color = color;
    setNeedsDisplay();
}

void TextField::setFont(Font font) {
    KIT_ASSERT_MAIN_THREAD();
    text_.font = font;
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void TextField::setAlignment(TextAlignment alignment) {
    KIT_ASSERT_MAIN_THREAD();
    text_.alignment = alignment;
    setNeedsDisplay();
}

// The window may have no editor yet, or one that is working for another field, so both are
// checked.
bool TextField::isBeingEdited() const {
    Window* w = window();
    return w != nullptr && w->fieldEditor_ && w->fieldEditor_->field() == this;
}

std::string TextField::displayedString() const {
    if (!isSecure()) {
        return text_.string;
    }
    // One bullet for each code point, not each byte, so an accented letter stored in two bytes
    // does not show as two.
    std::string bullets;
    for (std::size_t i = codePointCount(text_.string); i > 0; --i) {
        bullets += "\u2022";
    }
    return bullets;
}

// Leaves out a secure field's text, and so keeps it out of operator<< too.
std::string TextField::description() const {
    if (isSecure()) {
        return "SecureTextField";
    }
    return "TextField \"" + text_.string + "\"";
}

std::ostream& operator<<(std::ostream& out, const TextField& field) {
    return out << field.description();
}

bool TextField::acceptsFirstResponder() const {
    return isSelectable() && isEnabled();
}

// Measures the whole displayed string, not the shortened one, because shortening depends on the
// present width. A secure field is sized by its bullets. The bezel adds 4 on each side, so a text
// of 50 by 16 asks for 58 by 24.
std::optional<Size> TextField::intrinsicContentSize() const {
    Size size = TextMeasurer::shared().measure(displayedString(), text_.font);
    if (bezeled_) {
        size.width += 2 * bezelPadding;
        size.height += 2 * bezelPadding;
    }
    return size;
}

void TextField::draw(GraphicsContext& context, Rect) {
    const Rect area = bounds();
    if (drawsBackground_) {
        context.setFillColor(backgroundColor_);
        context.fillRect(area);
    }
    if (bezeled_) {
        Path border;
        border.moveTo({area.minX(), area.minY()});
        border.lineTo({area.maxX(), area.minY()});
        border.lineTo({area.maxX(), area.maxY()});
        border.lineTo({area.minX(), area.maxY()});
        border.closePath();
        context.setStrokeColor(Color::systemGray());
        context.stroke(border);
    }
    // Works on a copy, so that shortening and dimming do not reach the stored text.
    AttributedString shown = text_;
    shown.string = drawnString();
    if (!isEnabled()) {
        // Halves the colour's own alpha, so a text at 0.8 is drawn at 0.4.
        shown.color = shown.color.withAlpha(shown.color.alpha * 0.5);
    }
    const double inset = bezeled_ ? bezelPadding : 0;
    // A bezeled field narrower or lower than 8 would give a negative size here, so it is held at
    // zero.
    context.drawText(shown, {area.minX() + inset, area.minY() + inset, std::max(0.0, area.width() - 2 * inset),
                             std::max(0.0, area.height() - 2 * inset)});
}

std::string TextField::drawnString() const {
    // Must match the inset in draw, or the text would be shortened for another width than it is
    // drawn in: a bezeled field 100 wide leaves 92.
    const double inset = bezeled_ ? bezelPadding : 0;
    return elidedText(displayedString(), text_.font, std::max(0.0, bounds().width() - 2 * inset));
}

void TextField::mouseDown(const Event& event) {
    if (!isSelectable()) {
        Control::mouseDown(event);
    }
    // A click on a selectable field made it first responder; the field editor has it now.
}

void TextField::keyDown(const Event& event) {
    Window* w = window();
    // Typing into a focused field that has no editor yet installs one and gives it this same
    // event, so the first key is not lost. Keys that arrive while the editor already works for
    // this field go to Control, not back to the editor, so the two cannot pass an event to and
    // fro.
    if (w != nullptr && !isBeingEdited() && isSelectable() && w->firstResponder() == this) {
        // Handling the key may run code that lets go of the field.
        const auto keepAlive = weak_from_this().lock();
        w->installFieldEditor(*this);
        w->fieldEditor()->keyDown(event);
        return;
    }
    Control::keyDown(event);
}

}  // namespace kit
