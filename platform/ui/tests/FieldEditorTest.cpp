/*
 * Tests text editing through the window's field editor, which serves whichever text field has the
 * focus. Keys are injected or actions such as paste are sent through the application, and the
 * outcome is read from the field's string and from the delegate. The delegate logs begin, command
 * selectors and end in one list, so both their order and their number can be checked. Formatters
 * defined here either veto a changed text or also declare a byte limit. A field has to be clicked
 * or made first responder before keys or actions can reach it.
 */
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application.h"
#include "EventInjector.h"
#include "FieldEditor.h"
#include "KitFixture.h"
#include "Pasteboard.h"
#include "TextField.h"
#include "Window.h"

namespace kit {
namespace {

constexpr std::uint16_t returnKey = 36;
constexpr std::uint16_t tabKey = 48;
constexpr std::uint16_t escapeKey = 53;
constexpr std::uint16_t deleteKey = 51;
constexpr std::uint16_t keypadEnterKey = 76;

class Recorder : public TextFieldDelegate {
public:
    std::vector<std::string> calls;
    // An optional reaction to a command. While it is unset, control returns false and so leaves
    // the command to the kit's own handling.
    std::function<bool(TextField&, std::string_view)> onCommand;
    void controlTextDidBeginEditing(TextField&) override { calls.push_back("begin"); }
    void controlTextDidEndEditing(TextField& field) override { calls.push_back("end " + field.stringValue()); }
    bool control(TextField& field, std::string_view selector) override {
        // Logged before the hook runs, so whatever the hook sets off, such as the end of the
        // session, stands after the command in the list.
        calls.push_back(std::string(selector));
        return onCommand ? onCommand(field, selector) : false;
    }
};

// Names up to 63 UTF-8 bytes.
class ByteLimitFormatter : public Formatter {
public:
    std::optional<std::string> stringForObjectValue(const FormatterValue& value) const override {
        // A value that holds something other than a string has no text here and gives nullopt.
        const auto* text = std::get_if<std::string>(&value);
        return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
    }
    bool getObjectValue(const std::string& text, FormatterValue* value, std::string*) const override {
        *value = text;
        return true;
    }
    bool isPartialStringValid(const std::string& partial, std::string*, std::string*) const override {
        // The size is in bytes, not characters: "é" uses up two of the 63.
        return partial.size() <= 63;
    }
};

// Texts of at most `bytes` UTF-8 bytes, a limit the field editor is told of.
class DeclaredByteLimitFormatter : public ByteLimitFormatter {
public:
    explicit DeclaredByteLimitFormatter(std::size_t bytes) : bytes_(bytes) {}
    bool isPartialStringValid(const std::string& partial, std::string*, std::string*) const override {
        return partial.size() <= bytes_;
    }
    // Knowing the number lets the editor shorten a paste until it fits. With isPartialStringValid
    // alone, as in the base class, a text that is too long can just be refused whole.
    std::optional<std::size_t> maximumByteLength() const override { return bytes_; }

private:
    std::size_t bytes_;
};

// Digits with at most one point.
class TempoLikeFormatter : public ByteLimitFormatter {
public:
    // Judges the whole text, so a second point is refused because of the first one. An empty text
    // and a lone point pass, as they can occur on the way to a number.
    bool isPartialStringValid(const std::string& partial, std::string*, std::string*) const override {
        int points = 0;
        for (const char c : partial) {
            if (c == '.') {
                ++points;
            } else if (c < '0' || c > '9') {
                return false;
            }
        }
        return points <= 1;
    }
};

class FieldEditorTest : public KitFixture {
protected:
    FieldEditorTest() {
        window->makeKeyAndOrderFront();
        field->setFrame({10, 10, 200, 24});
        other->setFrame({10, 50, 200, 24});
        window->contentView()->addSubview(field);
        window->contentView()->addSubview(other);
        // The two fields form a ring, so Tab has somewhere to go from either of them.
        field->setNextKeyView(other);
        other->setNextKeyView(field);
        field->setDelegate(recorder);
    }
    // The same editor is handed from field to field, so what this returns belongs to whichever
    // field is being edited at the time of the call.
    FieldEditor& editor() { return *window->fieldEditor(); }

    std::shared_ptr<Window> window = make<Window>(Rect{0, 0, 300, 200});
    EventInjector input{*window};
    std::shared_ptr<TextField> field = make<TextField>("Old");
    std::shared_ptr<TextField> other = make<TextField>("Other");
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(FieldEditorTest, aSessionBeginsAtTheFirstChangeAndEndsOnce) {
    input.click({20, 20});
    EXPECT_EQ(window->firstResponder(), &editor());
    EXPECT_EQ(editor().field(), field.get());
    // Focus alone is no session for the delegate: it hears "begin" with the first change, not with
    // the click.
    EXPECT_TRUE(recorder->calls.empty());
    input.type("Né");  // replaces the selected text
    // Deletes a whole character, both bytes of "é", which leaves "N" for the "w" to follow.
    input.keyDown(deleteKey, "\x7f");
    input.type("w");
    EXPECT_EQ(field->stringValue(), "Nw");
    input.keyDown(returnKey, "\r");
    // The delegate is asked about the command while the session is still open, and the end comes
    // after it with the final text.
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"begin", "insertNewline:", "end Nw"}));
    EXPECT_EQ(window->firstResponder(), field.get());  // the field stays first responder
    EXPECT_FALSE(field->isBeingEdited());

    // Typing again starts a new session over the selected text; leaving without a change still
    // ends it once.
    recorder->calls.clear();
    input.type("x");
    EXPECT_EQ(field->stringValue(), "x");
    window->makeFirstResponder(nullptr);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"begin", "end x"}));
    recorder->calls.clear();
    window->makeFirstResponder(field.get());
    window->makeFirstResponder(nullptr);
    // No text changed this time, so there is an end without a begin.
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"end x"}));
}

TEST_F(FieldEditorTest, aDelegateThatClearsTheFirstResponderOnReturnGetsOneEnd) {
    recorder->onCommand = [&](TextField&, std::string_view selector) {
        if (selector == "insertNewline:") {
            // Ends the session from inside the delegate's own call. Returning true then claims the
            // command, and the Return that is still being handled must not report a second end.
            window->makeFirstResponder(nullptr);
            return true;
        }
        return false;
    };
    window->makeFirstResponder(field.get());
    input.type("a");
    input.keyDown(returnKey, "\r");
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"begin", "insertNewline:", "end a"}));
    // Clearing the first responder leaves the window itself in that role, not a null pointer.
    EXPECT_EQ(window->firstResponder(), window.get());
}

// An editor view over a row that leaves on Escape.
class TitleEditor : public View {
public:
    int cancels = 0;
    bool performAction(std::string_view action, Object* sender) override {
        if (action == "cancelOperation:") {
            ++cancels;
            // The view leaves the tree while the action is still on its way and an edited field is
            // inside it. Returning true stops the action here; other actions go to the base class.
            removeFromSuperview();
            return true;
        }
        return View::performAction(action, sender);
    }
};

TEST_F(FieldEditorTest, tabMovesOnAndEscapeReachesTheSuperview) {
    window->makeFirstResponder(field.get());
    input.type("t");
    input.keyDown(tabKey, "\t");
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"begin", "insertTab:", "end t"}));
    EXPECT_EQ(editor().field(), other.get());

    auto titleEditor = make<TitleEditor>();
    titleEditor->setFrame({0, 100, 300, 40});
    auto title = make<TextField>("Clean");
    title->setFrame({0, 0, 300, 40});
    titleEditor->addSubview(title);
    window->contentView()->addSubview(titleEditor);
    auto titleRecorder = std::make_shared<Recorder>();
    title->setDelegate(titleRecorder);
    // Gaining the focus selects the text, so "Dirty" replaces "Clean" and isn't added to it.
    window->makeFirstResponder(title.get());
    input.type("Dirty");
    input.keyDown(escapeKey, "\x1b");
    EXPECT_EQ(titleEditor->cancels, 1);
    // The delegate is asked first and declines, then the action climbs to the superview, whose
    // removal ends the session. The end reports the typed text: Escape doesn't bring back "Clean".
    EXPECT_EQ(titleRecorder->calls, (std::vector<std::string>{"begin", "cancelOperation:", "end Dirty"}));
    EXPECT_EQ(window->firstResponder(), window.get());
    EXPECT_EQ(titleEditor->superview(), nullptr);
}

// Home, End and the other keys without text move the caret, or with Shift select to an end; no
// key types its function key's private-use character.
TEST_F(FieldEditorTest, keysWithoutTextMoveTheCaretAndTypeNothing) {
    struct Key {
        std::uint16_t code;
        const char* characters;
    };
    const Key home{115, "\xEF\x9C\xA9"}, end{119, "\xEF\x9C\xAB"}, up{126, "\xEF\x9C\x80"},
        down{125, "\xEF\x9C\x81"}, pageUp{116, "\xEF\x9C\xAC"}, pageDown{121, "\xEF\x9C\xAD"},
        f5{96, "\xEF\x9C\x88"}, help{114, "\xEF\x9D\x86"};
    struct Row {
        const char* name;
        Key key;
        ModifierFlags flags;
        std::string after;  // "é|b" after typing "éb" with the caret after "é", then the key, then "x"
    };
    const std::vector<Row> rows = {
        {"Home", home, 0, "xéb"},
        {"End", end, 0, "ébx"},
        {"up arrow", up, 0, "xéb"},
        {"down arrow", down, 0, "ébx"},
        {"page up", pageUp, 0, "xéb"},
        {"page down", pageDown, 0, "ébx"},
        {"Shift+Home selects to the start", home, EventModifierFlags::shift, "xb"},
        {"Shift+End selects to the end", end, EventModifierFlags::shift, "éx"},
        {"F5 types nothing", f5, EventModifierFlags::function, "éxb"},
        {"Help types nothing", help, EventModifierFlags::function, "éxb"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Giving up the focus and taking it again selects the whole text, so typing "éb" replaces
        // whatever the previous row left behind.
        window->makeFirstResponder(nullptr);
        window->makeFirstResponder(field.get());
        input.type("éb");
        input.keyDown(123, "\xEF\x9C\x82");  // left arrow: the caret after "é"
        input.keyDown(row.key.code, row.key.characters, row.flags | EventModifierFlags::function);
        // The typed "x" shows where the caret or selection ended up. With Shift+Home "é" is
        // selected and replaced, giving "xb"; with plain Home it is kept, giving "xéb".
        input.type("x");
        EXPECT_EQ(editor().string(), row.after);
    }
}

TEST_F(FieldEditorTest, theFormatterJudgesEveryChangeAsAWhole) {
    field->setFormatter(std::make_shared<ByteLimitFormatter>());
    window->makeFirstResponder(field.get());
    const std::string sixtyTwo(62, 'a');
    editor().insertText(sixtyTwo);
    input.type("é");  // two bytes: 64
    EXPECT_EQ(field->stringValue(), sixtyTwo);
    input.type("b");
    input.type("c");  // the 64th byte
    EXPECT_EQ(field->stringValue(), sixtyTwo + "b");

    // An over-long paste is refused whole; cut, paste and undo are put to the formatter too.
    Pasteboard::general().setString("xy");
    editor().setSelectedRange(0, 0);
    // The text has 63 bytes, and two more would make 65. The formatter declares no limit, so the
    // paste isn't shortened to fit.
    Application::shared().sendAction("paste:", nullptr, nullptr);
    EXPECT_EQ(field->stringValue(), sixtyTwo + "b");
    editor().setSelectedRange(0, 2);
    // Leaves 60 + 1 = 61 bytes, which is why the same two characters can be pasted back to reach
    // exactly 63. The two undos then take back the paste and the cut, last one first.
    Application::shared().sendAction("cut:", nullptr, nullptr);
    EXPECT_EQ(field->stringValue(), std::string(60, 'a') + "b");
    EXPECT_EQ(Pasteboard::general().string(), "aa");
    Application::shared().sendAction("paste:", nullptr, nullptr);
    EXPECT_EQ(field->stringValue(), sixtyTwo + "b");
    Application::shared().sendAction("undo:", nullptr, nullptr);
    EXPECT_EQ(field->stringValue(), std::string(60, 'a') + "b");
    Application::shared().sendAction("undo:", nullptr, nullptr);
    EXPECT_EQ(field->stringValue(), sixtyTwo + "b");

    other->setFormatter(std::make_shared<TempoLikeFormatter>());
    window->makeFirstResponder(other.get());
    // The old text "Other" would fail this formatter, but it is selected and replaced, so just the
    // typed text is judged.
    input.type("120.5");
    EXPECT_EQ(other->stringValue(), "120.5");
    input.type(".");
    input.type("x");
    EXPECT_EQ(other->stringValue(), "120.5");
    // The refused keys moved nothing: the caret is still behind the five characters.
    EXPECT_EQ(editor().selectionStart(), 5u);
}

TEST_F(FieldEditorTest, aSecureFieldKeepsItsTextToItself) {
    auto secret = make<SecureTextField>("");
    secret->setFrame({10, 100, 200, 24});
    window->contentView()->addSubview(secret);
    window->makeFirstResponder(secret.get());
    input.type("hunter2é");
    EXPECT_EQ(secret->stringValue(), "hunter2é");
    // Eight bullets for eight characters, although the text has nine bytes.
    EXPECT_EQ(secret->displayedString(), "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
    std::ostringstream printed;
    printed << *secret;
    EXPECT_EQ(printed.str().find("hunter"), std::string::npos);
    EXPECT_EQ(secret->description().find("hunter"), std::string::npos);
    // A known text on the pasteboard shows that copy and cut leave it alone. Cut must not delete
    // from the field either.
    Pasteboard::general().setString("before");
    Application::shared().sendAction("selectAll:", nullptr, nullptr);
    Application::shared().sendAction("copy:", nullptr, nullptr);
    Application::shared().sendAction("cut:", nullptr, nullptr);
    EXPECT_EQ(Pasteboard::general().string(), "before");
    EXPECT_EQ(secret->stringValue(), "hunter2é");
    for (const auto& line : debugLines()) {
        EXPECT_EQ(line.find("hunter"), std::string::npos);
    }
    // An ordinary field does show its text in its description, so the searches above would find a
    // secret that was printed the same way.
    EXPECT_NE(field->description().find("Old"), std::string::npos);
}


// Typing and pasting stop at the field's characters, counted as characters whatever their bytes,
// and at the bytes its formatter declares; a paste keeps its first characters (the place of the
// selection counted free), never a part of one, and a text already over the limit is not cut by
// the editor but takes nothing more.
TEST_F(FieldEditorTest, everyEditStopsAtTheFieldsCharacters) {
    constexpr std::size_t noBytes = 0;  // the formatter declares no limit
    struct Case {
        const char* name;
        std::size_t limit;
        std::size_t bytes;
        std::string before;
        // Positions and lengths are in UTF-8 bytes, while the limit counts characters: 2 and 3 in
        // "ab€d" select exactly the "€".
        std::size_t selectionStart, selectionLength;
        std::string pasted;
        std::string after;
    };
    // With 5 bytes, "ab" and "c" make 3 and "€" would need 3 more, so the paste stops there and
    // the "d" behind it is not taken, though it would fit. With a limit of 4 and two of "abcd"
    // selected, the room is 4 - 2 = 2, so "xyz" gives "xy".
    const std::vector<Case> cases = {
        {"room for all", 10, noBytes, "ab", 2, 0, "cdé", "abcdé"},
        {"cut to the room", 5, noBytes, "ab", 2, 0, "cdéfg", "abcdé"},
        {"wide characters count once", 3, noBytes, "", 0, 0, "éé€😀x", "éé€"},
        {"the selection's room is free", 4, noBytes, "abcd", 1, 2, "xyz", "axyd"},
        {"no room: nothing typed", 3, noBytes, "abc", 3, 0, "d", "abc"},
        {"no room: a selection still goes", 3, noBytes, "abc", 0, 1, "", "bc"},
        {"no room: a paste leaves the selection", 3, noBytes, "abcd", 0, 1, "x", "abcd"},
        {"over the limit already: kept", 2, noBytes, "abcd", 4, 0, "e", "abcd"},
        {"the default limit", TextField::defaultMaximumLength, noBytes, "", 0, 0, std::string(40000, 'x'),
         std::string(TextField::defaultMaximumLength, 'x')},
        {"cut to the formatter's bytes", 100, 6, "ab", 2, 0, "cdefgh", "abcdef"},
        {"never inside a character", 100, 5, "ab", 2, 0, "c€d", "abc"},
        {"the selection's bytes are free", 100, 6, "ab€d", 2, 3, "xyzuvw", "abxyzd"},
        {"the tighter limit holds", 3, 6, "", 0, 0, "éééé", "ééé"},
        {"a paste of megabytes", TextField::defaultMaximumLength, 63, "", 0, 0, std::string(8 << 20, 'm'),
         std::string(63, 'm')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        field->setMaximumLength(c.limit);
        field->setFormatter(c.bytes == noBytes ? nullptr : std::make_shared<DeclaredByteLimitFormatter>(c.bytes));
        // Set after the limit: "abcd" under a limit of 2 shows that a value set by the program is
        // not cut.
        field->setStringValue(c.before);
        window->makeFirstResponder(field.get());
        editor().setSelectedRange(c.selectionStart, c.selectionLength);
        Pasteboard::general().setString(c.pasted);
        Application::shared().sendAction("paste:", nullptr, nullptr);
        EXPECT_EQ(field->stringValue(), c.after);
        // Ends the session, so the next round sets its limit, formatter and text on a field that
        // isn't being edited.
        window->makeFirstResponder(nullptr);
    }
    field->setFormatter(nullptr);
    field->setMaximumLength(3);
    field->setStringValue("");
    window->makeFirstResponder(field.get());
    // Typed keys take another way in than the paste action, so the limit is checked for them
    // separately.
    input.type("abcd");
    EXPECT_EQ(field->stringValue(), "abc");
}

// A key held down since before a field came repeats: the repeats of Return send no field (its
// delegate is not asked to act, the session goes on); a new press does.
TEST_F(FieldEditorTest, aHeldReturnEndsNoEditByRepeating) {
    window->makeFirstResponder(field.get());
    input.type("x");
    for (const std::uint16_t key : {returnKey, keypadEnterKey}) {
        // The last argument marks the key as a repeat. Neither Return nor the keypad's Enter may
        // then reach the delegate, so the list still holds just "begin".
        input.keyDown(key, "\r", 0, true);
    }
    EXPECT_TRUE(field->isBeingEdited());
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"begin"}));
    input.keyDown(returnKey, "\r");
    EXPECT_FALSE(field->isBeingEdited());
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"begin", "insertNewline:", "end x"}));
}

}  // namespace
}  // namespace kit
