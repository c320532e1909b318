#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "AttributedString.h"
#include "Control.h"
#include "Formatter.h"

namespace kit {

class TextField;

// How a field shows a text wider than itself. Whatever the mode, the text is drawn whole or ends
// in an ellipsis, never cut through a letter; truncatingTail says that a cut is expected (a name
// of any length in a list row), which the layout check then accepts.
enum class LineBreakMode { clipping, truncatingTail };

// Told about the edits of a text field. Kept weak by the field.
class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    // At the first change of an editing session.
    virtual void controlTextDidBeginEditing(TextField& field);
    // When a session ends, changed or not.
    virtual void controlTextDidEndEditing(TextField& field);
    // Asked for each editing command ("insertNewline:", "insertTab:", "insertBacktab:",
    // "cancelOperation:"); true when the delegate handled it and the field must not.
    virtual bool control(TextField& field, std::string_view doCommandBySelector);
};

// A line of text: a label, or an editable field edited through its window's field editor while
// it is first responder. A formatter turns values into text and judges every edit. Main thread.
class TextField : public Control {
public:
    TextField();
    explicit TextField(std::string text);
    explicit TextField(FromInterfaceFile);

    // A label: not editable, not selectable, no bezel, no background.
    static std::shared_ptr<TextField> labelWithString(std::string text);

    // While the field is edited, the text being edited.
    const std::string& stringValue() const { return text_.string; }
    void setStringValue(std::string text);
    const AttributedString& attributedStringValue() const { return text_; }
    void setAttributedStringValue(AttributedString text);
    // Through the formatter when there is one; none when it refuses the text.
    std::optional<FormatterValue> objectValue() const;
    // Through the formatter when there is one (a refused value leaves the text); a number
    // without one is written plainly.
    void setObjectValue(const FormatterValue& value);
    double doubleValue() const;
    void setDoubleValue(double value);

    bool isEditable() const { return editable_; }
    void setEditable(bool editable);
    bool isSelectable() const { return selectable_ || editable_; }
    void setSelectable(bool selectable) { selectable_ = selectable; }
    bool isBezeled() const { return bezeled_; }
    void setBezeled(bool bezeled);
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool draws);
    Color backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(Color color);
    Color textColor() const { return text_.color; }
    void setTextColor(Color color);
    Font font() const { return text_.font; }
    void setFont(Font font);
    TextAlignment alignment() const { return text_.alignment; }
    void setAlignment(TextAlignment alignment);
    LineBreakMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(LineBreakMode mode) { lineBreakMode_ = mode; }
    // The text as drawn now: displayedString(), ended with an ellipsis when it is wider than the
    // room the field gives it.
    std::string drawnString() const;
    // The most characters (code points) an edit leaves in the field: typing and pasting stop
    // there, a paste keeps its first characters. Where a service or the unit has a limit of its
    // own, a formatter says so as well; the program's own setStringValue is not cut.
    static constexpr std::size_t defaultMaximumLength = 32767;
    std::size_t maximumLength() const { return maximumLength_; }
    void setMaximumLength(std::size_t length) { maximumLength_ = length; }
    const std::shared_ptr<Formatter>& formatter() const { return formatter_; }
    void setFormatter(std::shared_ptr<Formatter> formatter) { formatter_ = std::move(formatter); }
    std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<TextFieldDelegate> delegate) { delegate_ = std::move(delegate); }

    // Whether the window's field editor is editing this field now.
    bool isBeingEdited() const;
    // Secure fields keep their text out of logs, descriptions and clipboards.
    virtual bool isSecure() const { return false; }
    // What the field shows: the text, or one bullet per character for a secure field.
    std::string displayedString() const;
    virtual std::string description() const;

    bool acceptsFirstResponder() const override;
    std::optional<Size> intrinsicContentSize() const override;
    void draw(GraphicsContext& context, Rect dirtyRect) override;
    void mouseDown(const Event& event) override;
    // A key typed into a field that is first responder without a session starts one.
    void keyDown(const Event& event) override;

private:
    friend class FieldEditor;
    // The field editor's changes: no session bookkeeping.
    void takeEditedText(std::string text);

    AttributedString text_;
    bool editable_ = true;
    bool selectable_ = true;
    bool bezeled_ = true;
    bool drawsBackground_ = true;
    Color backgroundColor_ = Color::rgb255(20, 20, 20);
    LineBreakMode lineBreakMode_ = LineBreakMode::clipping;
    std::size_t maximumLength_ = defaultMaximumLength;
    std::shared_ptr<Formatter> formatter_;
    std::weak_ptr<TextFieldDelegate> delegate_;
};

// A text field for passwords: shows bullets, and its text never appears in descriptions, debug
// lines or a test's output; the field editor does not copy or cut it.
class SecureTextField : public TextField {
public:
    using TextField::TextField;
    bool isSecure() const override { return true; }
};

// Prints the field's description (without a secure field's text).
std::ostream& operator<<(std::ostream& out, const TextField& field);

}  // namespace kit
