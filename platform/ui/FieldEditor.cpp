/*
 * Edits the text of one field at a time, working on its own copy and handing each accepted change
 * back to the field. begin() loads the copy; keyDown() then turns keys into insertText(),
 * performAction() or doCommand(). Typing, pastes, cuts, deletions and undo all meet in change(),
 * which asks the formatter, records an undo step, updates text and selection, and only then tells
 * the field and the delegate. A live field_ marks the session: endEditing() and
 * resignFirstResponder() clear it before they call the delegate, and later edits do nothing
 * without it.
 */
#include "FieldEditor.h"

#include <algorithm>
#include <optional>

#include "Event.h"
#include "Formatter.h"
#include "Kit.h"
#include "Pasteboard.h"
#include "TextField.h"
#include "Window.h"

namespace kit {
namespace {

// macOS key codes.
constexpr std::uint16_t returnKeyCode = 36;
constexpr std::uint16_t keypadEnterKeyCode = 76;
constexpr std::uint16_t tabKeyCode = 48;
constexpr std::uint16_t escapeKeyCode = 53;
constexpr std::uint16_t deleteKeyCode = 51;
constexpr std::uint16_t forwardDeleteKeyCode = 117;
constexpr std::uint16_t leftArrowKeyCode = 123;
constexpr std::uint16_t rightArrowKeyCode = 124;
constexpr std::uint16_t upArrowKeyCode = 126;
constexpr std::uint16_t downArrowKeyCode = 125;
constexpr std::uint16_t homeKeyCode = 115;
constexpr std::uint16_t endKeyCode = 119;
constexpr std::uint16_t pageUpKeyCode = 116;
constexpr std::uint16_t pageDownKeyCode = 121;

// The undo steps one session keeps.
constexpr std::size_t undoLimit = 100;

// UTF-8 continuation bytes have the bit pattern 10xxxxxx. The character é is C3 A9: A9 masked with
// C0 gives 80, so it continues a character, while C3 gives C0 and starts one.
bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Steps back one byte and then over at most three continuation bytes, as a UTF-8 character has at
// most four bytes. In "aé" (61 C3 A9), offset 3 gives 1. The offset must not exceed the text's
// size.
std::size_t previousBoundary(const std::string& text, std::size_t offset) {
    if (offset == 0) {
        return 0;
    }
    std::size_t at = offset - 1;
    for (int steps = 0; at > 0 && steps < 3 && isContinuation(text[at]); ++steps) {
        --at;
    }
    return at;
}

// The forward counterpart: in "aé", offset 1 gives 3. The size check comes before each read, so
// the end of the text stops the walk.
std::size_t nextBoundary(const std::string& text, std::size_t offset) {
    if (offset >= text.size()) {
        return text.size();
    }
    std::size_t at = offset + 1;
    for (int steps = 0; at < text.size() && steps < 3 && isContinuation(text[at]); ++steps) {
        ++at;
    }
    return at;
}

std::size_t codePoints(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !isContinuation(c); }));
}

// The first `count` code points of `text`: only what is kept is walked, however long the text.
std::string_view firstCodePoints(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size(); ++at) {
        // The counter moves only on bytes that start a character, and the walk stops at the start
        // of the first character too many. For "aéb" and a count of 2 it stops at offset 3, which
        // keeps both bytes of é.
        if (!isContinuation(text[at]) && seen++ == count) {
            break;
        }
    }
    return text.substr(0, at);
}

// Clamps to the text's size and moves back to the start of the character the offset falls in. The
// end of the text is a valid result, so it is tested before the byte there would be read.
std::size_t snapped(const std::string& text, std::size_t offset) {
    offset = std::min(offset, text.size());
    while (offset > 0 && offset < text.size() && isContinuation(text[offset])) {
        --offset;
    }
    return offset;
}

// The function keys' characters, U+F700 to U+F8FF (arrows, F-keys, Home, End, the page keys),
// are EF 9C 80 to EF A3 BF in UTF-8.
bool holdsFunctionKeyCharacter(const std::string& characters) {
    // Adding 1 to the index, not subtracting 1 from the size, keeps the test right for an empty
    // string, where the unsigned size would wrap.
    for (std::size_t at = 0; at + 1 < characters.size(); ++at) {
        const auto lead = static_cast<unsigned char>(characters[at]);
        const auto next = static_cast<unsigned char>(characters[at + 1]);
        if (lead == 0xEF && next >= 0x9C && next <= 0xA3) {
            return true;
        }
    }
    return false;
}

// Text a key types: no control characters and no function key's character.
bool isTypedText(const std::string& characters) {
    if (characters.empty() || holdsFunctionKeyCharacter(characters)) {
        return false;
    }
    return std::none_of(characters.begin(), characters.end(), [](char c) {
        // Where char is signed, a byte such as C3 would be negative and pass for a control
        // character; the cast lets non-ASCII text through.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

}  // namespace

TextField* FieldEditor::field() const {
    return field_.lock().get();
}

void FieldEditor::setSelectedRange(std::size_t start, std::size_t length) {
    KIT_ASSERT_MAIN_THREAD();
    start = snapped(text_, start);
    // Limiting the length to what remains keeps the sum from overflowing for huge lengths. The end
    // also snaps backwards: in "aé", start 0 and length 2 select only the "a".
    const std::size_t end = snapped(text_, start + std::min(length, text_.size() - start));
    selectionStart_ = start;
    selectionLength_ = end - start;
}

void FieldEditor::begin(TextField& field) {
    field_ = field.weakSelf<TextField>();
    text_ = field.stringValue();
    selectionStart_ = 0;
    selectionLength_ = text_.size();
    // The delegate is not told here that editing begins; the cleared flag lets noteChanged() do
    // that at the first change.
    changed_ = false;
    undo_.clear();
}

void FieldEditor::endEditing() {
    KIT_ASSERT_MAIN_THREAD();
    auto field = field_.lock();
    if (!field) {
        return;
    }
    // The calls below may drop the last other reference to the editor, so one is held until the
    // method returns.
    const auto keepAlive = weak_from_this().lock();
    // Cleared before anything outside is called: if a callback ends the session again, that call
    // finds no field and returns, so the delegate hears of this end once.
    field_.reset();
    undo_.clear();
    if (window_.firstResponder() == this) {
        // The field takes over as first responder only if it still belongs to this window;
        // otherwise the window gets none.
        window_.setFirstResponderQuietly(field->window() == &window_ ? field.get() : nullptr);
    }
    if (auto delegate = field->delegate()) {
        delegate->controlTextDidEndEditing(*field);
    }
}

// Ends the session as endEditing() does but leaves the window's first responder alone. It returns
// true in each case, so the editor does not refuse to give up focus.
bool FieldEditor::resignFirstResponder() {
    auto field = field_.lock();
    if (!field) {
        return true;
    }
    const auto keepAlive = weak_from_this().lock();
    field_.reset();
    undo_.clear();
    if (auto delegate = field->delegate()) {
        delegate->controlTextDidEndEditing(*field);
    }
    return true;
}

Responder* FieldEditor::nextResponder() const {
    if (TextField* f = field()) {
        return f;
    }
    return &window_;
}

void FieldEditor::insertText(std::string_view text) {
    KIT_ASSERT_MAIN_THREAD();
    auto field = field_.lock();
    if (!field) {
        return;
    }
    // The field's room: what is typed or pasted past it is left out, so a text of any size costs
    // only what the field can keep. When none of it fits, the text stays as it is.
    const std::string_view fitting = fittingInsertion(*field, text_, selectionStart_, selectionLength_, text);
    // Empty input with a selection passes through and deletes the selection. Input of which
    // nothing fits returns here, so the selected text is not lost for it.
    if (fitting.empty() && (!text.empty() || selectionLength_ == 0)) {
        return;
    }
    text = fitting;
    std::string next = text_;
    // The edit is made on a copy, because change() still needs the old text to compare, to offer
    // to the formatter and to store for undo.
    next.replace(selectionStart_, selectionLength_, text);
    change(std::move(next), selectionStart_ + text.size());
}

std::string_view FieldEditor::fittingInsertion(const TextField& field, std::string_view text, std::size_t start,
                                               std::size_t length, std::string_view inserted) {
    start = std::min(start, text.size());
    length = std::min(length, text.size() - start);
    // The replaced characters free their room. With a maximum of 5, "hello" and two characters
    // selected, 3 are kept and 2 may come in, so "abc" is cut to "ab".
    const std::size_t keptPoints = codePoints(text) - codePoints(text.substr(start, length));
    // Compared before subtracting, since the sizes are unsigned: a text already over the limit
    // gives room 0, not a huge number.
    const std::size_t pointRoom = field.maximumLength() > keptPoints ? field.maximumLength() - keptPoints : 0;
    std::string_view fitting = firstCodePoints(inserted, pointRoom);
    if (const auto& formatter = field.formatter()) {
        if (const std::optional<std::size_t> bytes = formatter->maximumByteLength()) {
            const std::size_t kept = text.size() - length;
            std::size_t room = *bytes > kept ? *bytes - kept : 0;
            // This test also keeps the index below in range. With a limit of 4 bytes and 3 kept,
            // room is 1; inserting é finds a continuation byte at index 1, so room drops to 0 and
            // nothing is inserted.
            if (room < fitting.size()) {
                while (room > 0 && isContinuation(fitting[room])) {
                    --room;  // the whole character or none of it
                }
                fitting = fitting.substr(0, room);
            }
        }
    }
    return fitting;
}

bool FieldEditor::change(std::string text, std::size_t caret) {
    auto field = field_.lock();
    if (!field || !field->isEditable()) {
        return false;
    }
    // An edit that alters nothing, such as deleting backwards at the start, leaves no undo step
    // and notifies nobody.
    if (text == text_) {
        return false;
    }
    if (const auto& formatter = field->formatter()) {
        // The replacement starts as the current text, so a formatter that rejects without writing
        // to it counts as a plain refusal. If "12" becomes "12a" and the replacement is still
        // "12", nothing changes. The error text is not used.
        std::string replacement = text_;
        std::string error;
        if (!formatter->isPartialStringValid(text, &replacement, &error)) {
            if (replacement == text_) {
                return false;  // refused as a whole: the old text stays
            }
            text = std::move(replacement);
            // The caret was computed for the proposed text and may mean nothing in the
            // replacement, so it goes to the end.
            caret = text.size();
        }
    }
    // At the limit the oldest step makes way, so the latest 100 remain.
    if (undo_.size() == undoLimit) {
        undo_.erase(undo_.begin());
    }
    undo_.push_back({text_, selectionStart_, selectionLength_});
    // Text and selection are final before the field and the delegate are told, so code they call
    // that reads the editor sees the new state.
    text_ = std::move(text);
    selectionStart_ = snapped(text_, caret);
    selectionLength_ = 0;
    field->takeEditedText(text_);
    noteChanged();
    return true;
}

void FieldEditor::noteChanged() {
    if (changed_) {
        return;
    }
    // Set before the delegate is called, so a change made from inside that call does not announce
    // the beginning again.
    changed_ = true;
    if (auto field = field_.lock()) {
        if (auto delegate = field->delegate()) {
            delegate->controlTextDidBeginEditing(*field);
        }
    }
}

void FieldEditor::doCommand(std::string_view selector) {
    auto field = field_.lock();
    if (!field) {
        return;
    }
    const auto keepAlive = weak_from_this().lock();
    // A delegate that answers true has handled the command, and the editor's own behaviour is
    // skipped.
    if (auto delegate = field->delegate(); delegate && delegate->control(*field, selector)) {
        return;
    }
    // Comparing with the field held above catches both a session that ended and one that moved on
    // to another field.
    if (field_.lock() != field) {
        // The delegate ended the session; an escape still travels the chain from the field.
        if (selector != "cancelOperation:") {
            return;
        }
    }
    if (selector == "insertNewline:") {
        endEditing();
    } else if (selector == "insertTab:") {
        window_.selectNextKeyView(field.get());
    } else if (selector == "insertBacktab:") {
        window_.selectPreviousKeyView(field.get());
    } else if (selector == "cancelOperation:") {
        field->tryToPerform("cancelOperation:", field.get());
    }
}

void FieldEditor::keyDown(const Event& event) {
    const auto keepAlive = weak_from_this().lock();
    const ModifierFlags flags = event.modifierFlags();
    switch (event.keyCode()) {
        case returnKeyCode:
        case keypadEnterKeyCode:
            // A held Return ends no edit by repeating (the field's delegate may send a form).
            if (!event.isARepeat()) doCommand("insertNewline:");
            // A repeated Return is consumed here too; it does not go on to the responder chain.
            return;
        case tabKeyCode: doCommand((flags & EventModifierFlags::shift) != 0 ? "insertBacktab:" : "insertTab:"); return;
        case escapeKeyCode: doCommand("cancelOperation:"); return;
        case deleteKeyCode: performAction("deleteBackward:", this); return;
        case forwardDeleteKeyCode: performAction("deleteForward:", this); return;
        case leftArrowKeyCode: performAction("moveLeft:", this); return;
        case rightArrowKeyCode: performAction("moveRight:", this); return;
        // The text is treated as one line, so Up and Page Up act like Home, and below Down and
        // Page Down act like End.
        case homeKeyCode:
        case upArrowKeyCode:
        case pageUpKeyCode:
            performAction((flags & EventModifierFlags::shift) != 0 ? "moveToBeginningOfLineAndModifySelection:"
                                                                    : "moveToBeginningOfLine:",
                          this);
            return;
        case endKeyCode:
        case downArrowKeyCode:
        case pageDownKeyCode:
            performAction((flags & EventModifierFlags::shift) != 0 ? "moveToEndOfLineAndModifySelection:"
                                                                    : "moveToEndOfLine:",
                          this);
            return;
        default: break;
    }
    // Shift and Option may take part in typing. With Command or Control held, the key goes to the
    // base class even if it carries printable characters.
    if ((flags & (EventModifierFlags::command | EventModifierFlags::control)) == 0 && isTypedText(event.characters())) {
        insertText(event.characters());
        return;
    }
    Responder::keyDown(event);
}

std::optional<bool> FieldEditor::validateAction(std::string_view action) {
    KIT_ASSERT_MAIN_THREAD();
    const TextField* edited = field();
    if (edited == nullptr) {
        // An empty optional means the editor gives no verdict, which differs from false, a known
        // action that would do nothing now.
        return std::nullopt;
    }
    const bool editable = edited->isEditable();
    // A secure field counts as having no selection here, matching the refusal of copy and cut in
    // performAction().
    const bool selection = selectionLength_ > 0 && !edited->isSecure();
    if (action == "undo:") return editable && canUndo();
    // Known text, or a desktop clipboard not read since it changed: the desktop is read only
    // when the Edit menu opens or a paste needs it, never for a key.
    if (action == "paste:") return editable && Pasteboard::general().mayHoldText();
    if (action == "cut:") return editable && selection;
    if (action == "copy:") return selection;
    if (action == "selectAll:") return !text_.empty();
    return std::nullopt;
}

bool FieldEditor::performAction(std::string_view action, Object*) {
    KIT_ASSERT_MAIN_THREAD();
    auto field = field_.lock();
    if (!field) {
        return false;
    }
    const auto keepAlive = weak_from_this().lock();
    // Copied first because a cut goes through change(), which removes this text and clears the
    // selection.
    const std::string selected = text_.substr(selectionStart_, selectionLength_);
    if (action == "copy:" || action == "cut:") {
        if (field->isSecure()) {
            return false;  // a password never reaches the pasteboard
        }
        // Nothing selected still counts as handled, and the pasteboard keeps its contents.
        if (selected.empty()) {
            return true;
        }
        if (action == "cut:") {
            if (!field->isEditable()) {
                return false;
            }
            std::string next = text_;
            next.erase(selectionStart_, selectionLength_);
            if (!change(std::move(next), selectionStart_)) {
                return true;  // refused: nothing leaves the field
            }
        }
        Pasteboard::general().setString(selected);
        return true;
    }
    if (action == "paste:") {
        if (const auto& text = Pasteboard::general().currentString()) {
            insertText(*text);
        }
        return true;
    }
    if (action == "undo:") {
        if (!undo_.empty()) {
            // A copy, not a reference, since change() adds to undo_ and may move its elements. The
            // old text goes to the formatter like any other edit; if it is refused, the steps stay
            // as they were.
            const State previous = undo_.back();
            if (change(previous.text, previous.selectionStart + previous.selectionLength)) {
                undo_.pop_back();  // the restoring step itself
                undo_.pop_back();  // and the step it undid
                selectionStart_ = previous.selectionStart;
                selectionLength_ = previous.selectionLength;
            }
        }
        return true;
    }
    if (action == "selectAll:") {
        selectionStart_ = 0;
        selectionLength_ = text_.size();
        return true;
    }
    if (action == "deleteBackward:" || action == "deleteForward:") {
        std::size_t from = selectionStart_;
        std::size_t to = selectionStart_ + selectionLength_;
        // Without a selection one whole character is removed: in "aé" with the caret at 3,
        // deleting backwards erases bytes 1 and 2. With a selection both directions erase just
        // that.
        if (selectionLength_ == 0) {
            if (action == "deleteBackward:") {
                from = previousBoundary(text_, from);
            } else {
                to = nextBoundary(text_, to);
            }
        }
        std::string next = text_;
        next.erase(from, to - from);
        change(std::move(next), from);
        return true;
    }
    if (action == "moveLeft:" || action == "moveRight:") {
        // A selection collapses to its edge and the caret goes no further: with bytes 1 to 4 of
        // "hello" selected, left gives 1 and right gives 4.
        if (selectionLength_ > 0) {
            selectionStart_ = action == "moveLeft:" ? selectionStart_ : selectionStart_ + selectionLength_;
        } else {
            selectionStart_ = action == "moveLeft:" ? previousBoundary(text_, selectionStart_)
                                                    : nextBoundary(text_, selectionStart_);
        }
        selectionLength_ = 0;
        return true;
    }
    if (action == "moveToBeginningOfLine:" || action == "moveToEndOfLine:") {
        selectionStart_ = action == "moveToBeginningOfLine:" ? 0 : text_.size();
        selectionLength_ = 0;
        return true;
    }
    if (action == "moveToBeginningOfLineAndModifySelection:" || action == "moveToEndOfLineAndModifySelection:") {
        // From the selection's far end to the start, or from its near end to the end.
        const std::size_t end = selectionStart_ + selectionLength_;
        // With start 1 and length 2 in "hello", the first case selects bytes 0 to 3 and the second
        // bytes 1 to 5.
        if (action == "moveToBeginningOfLineAndModifySelection:") {
            selectionLength_ = end;
            selectionStart_ = 0;
        } else {
            selectionLength_ = text_.size() - selectionStart_;
        }
        return true;
    }
    // Sent through doCommand() so that the delegate is asked first, just as when the command comes
    // from a key.
    if (action == "insertNewline:" || action == "insertTab:" || action == "insertBacktab:" ||
        action == "cancelOperation:") {
        doCommand(action);
        return true;
    }
    return Responder::performAction(action, this);
}

}  // namespace kit
