#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Responder.h"

namespace kit {

class TextField;
class Window;

// The one editor of a window's text fields. A session runs from the field becoming first
// responder (the editor then stands in for it as the window's first responder) until the
// editor resigns. The field's delegate hears of the first change and of the end; editing
// commands go to the delegate first. Every change (typing, paste, cut, delete, undo) is put to
// the field's formatter, and a refused change leaves the text as it was (a replacement the
// formatter offers is shown instead). Selection offsets are in bytes, always on character
// boundaries. Headless this is the whole editor; the Qt backend shows it with a line edit.
// Main thread.
class FieldEditor : public Responder {
public:
    explicit FieldEditor(Window& window) : window_(window) {}

    TextField* field() const;
    bool isEditing() const { return field() != nullptr; }
    const std::string& string() const { return text_; }
    std::size_t selectionStart() const { return selectionStart_; }
    std::size_t selectionLength() const { return selectionLength_; }
    void setSelectedRange(std::size_t start, std::size_t length);
    // Whether "undo:" would change the text now: something was changed in this session and not
    // undone yet.
    bool canUndo() const { return !undo_.empty(); }

    // Replaces the selection with `text` (typing, a paste), cut to what fits (below).
    void insertText(std::string_view text);
    // The first part of `inserted` that fits `field` when it replaces `length` bytes at `start` of
    // `text`: within the field's characters and its formatter's bytes, never cut inside a
    // character. Only what is kept is walked, however long `inserted` is.
    static std::string_view fittingInsertion(const TextField& field, std::string_view text, std::size_t start,
                                             std::size_t length, std::string_view inserted);
    // Ends the session: the field keeps the text and the delegate hears of the end. The window
    // then has `field` (or nothing) as first responder.
    void endEditing();

    void keyDown(const Event& event) override;
    bool performAction(std::string_view action, Object* sender) override;
    // Undo, Cut, Copy, Paste and Select All while a field is edited: whether each would change
    // something (Copy and Cut never for a secure field; Paste with text on the pasteboard, not read
    // from the desktop for this).
    std::optional<bool> validateAction(std::string_view action) override;
    bool resignFirstResponder() override;
    // Unhandled events and actions go on from the field.
    Responder* nextResponder() const override;

private:
    friend class Window;
    friend class TextField;
    // Starts editing `field` (its text selected); the window installs the editor as its first
    // responder.
    void begin(TextField& field);
    // Applies a change after asking the formatter; answers whether the text changed.
    bool change(std::string text, std::size_t caret);
    void doCommand(std::string_view selector);
    void noteChanged();

    Window& window_;
    std::weak_ptr<TextField> field_;
    std::string text_;
    std::size_t selectionStart_ = 0;
    std::size_t selectionLength_ = 0;
    bool changed_ = false;
    struct State {
        std::string text;
        std::size_t selectionStart;
        std::size_t selectionLength;
    };
    std::vector<State> undo_;
};

}  // namespace kit
