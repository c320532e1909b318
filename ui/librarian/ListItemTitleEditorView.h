#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "SAMListItemTitleEditorDelegate.h"
#include "TextField.h"
#include "View.h"

// The editor that covers a list row while the user renames the preset or impulse response the
// row stands for. The row makes it from the nib "ListItemTitleEditorView", fills in the title and
// where a rename goes, and lays it over itself; the editor takes the keyboard focus a moment
// later and keeps the name within 63 bytes of UTF-8. Return, or the end of editing, sends the
// new name once (only after the user changed something): as the current preset's name for the
// active row, otherwise as a rename of the item at the row's index; then the librarian re-reads
// the row and the editor leaves. Escape leaves without sending. Main thread.
class ListItemTitleEditorView : public kit::View, public kit::TextFieldDelegate {
public:
    ListItemTitleEditorView();
    explicit ListItemTitleEditorView(kit::FromInterfaceFile);

    // The nib's content: the editor with an edit field filling it.
    static std::shared_ptr<ListItemTitleEditorView> makeFromNib();

    // The edit field (a subview of the editor).
    std::weak_ptr<kit::TextField> listItemTitle;
    // The row whose title is edited; held weakly (the row holds the editor).
    std::weak_ptr<SAMListItemTitleEditorDelegate> listItemTitleEditorDelegate;
    // The title when editing began.
    std::string itemTitle;
    // Set at the first change; the first send consumes it, so a name goes out at most once.
    bool shouldSendTitleToEngine = false;
    // Where the rename goes; a dictionary rename always goes to "deviceCommand".
    std::string titleGroupID;
    std::string titleParamID;
    std::string titleIndexKey;
    std::string titleNameKey;

    // Entering a superview: the field gets the editor as its delegate, the name formatter and the
    // title; a moment later (0.01 s, a kit timer) the field takes the focus.
    void viewWillMoveToSuperview(kit::View* newSuperview) override;
    void viewDidMoveToSuperview() override;
    void makeTextViewFirstResponder();
    // Escape: leaves without sending.
    void cancelOperation();
    // "cancelOperation:", reached up the responder chain from the edit field.
    bool performAction(std::string_view action, kit::Object* sender) override;

    void controlTextDidBeginEditing(kit::TextField& field) override;
    void controlTextDidEndEditing(kit::TextField& field) override;
    // "insertNewline:" sends; the field then goes on ending the edit (the answer is always false).
    bool control(kit::TextField& field, std::string_view doCommandBySelector) override;

    // Sends the name when the user changed something (a failure shows "Tone Rename Failure"),
    // has the row re-read and leaves title edit mode. Without a row it only prints a line.
    void sendTitleToEngine();

    static constexpr const char* renameFailureTitle = "Tone Rename Failure";
    static constexpr const char* renameFailureMessage = "Failed to rename tone. Please try again.";

private:
    void setDefaultRenameFields();
};
