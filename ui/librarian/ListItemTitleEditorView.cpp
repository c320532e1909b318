/*
 * Runs an in-place rename inside a list row, from filling the edit field to sending the new name
 * and leaving edit mode. Entering a superview loads the field, and a short timer then gives it the
 * focus. The field's callbacks drive the rest: the first change arms shouldSendTitleToEngine,
 * while Return and the end of editing both lead to sendTitleToEngine, which disarms it before
 * sending. The title, the row and the rename target must be set by then, the title even before the
 * editor joins the row.
 */
#include "ListItemTitleEditorView.h"

#include "Alert.h"
#include "EngineInterfaceParamIDs.h"
#include "Kit.h"
#include "LayoutConstraint.h"
#include "LibrarianOperations.h"
#include "ListViewDelegate.h"
#include "PresetNameFieldFormatter.h"
#include "Timer.h"
#include "Window.h"

namespace {

using IDs = EngineInterfaceParamIDs;

// The focus is taken this long after the editor entered its row.
constexpr double kFocusDelay = 0.01;


}  // namespace

ListItemTitleEditorView::ListItemTitleEditorView() { setDefaultRenameFields(); }

ListItemTitleEditorView::ListItemTitleEditorView(kit::FromInterfaceFile marker) : kit::View(marker) {
    setDefaultRenameFields();
}

// These defaults suit a rename by index. For the current preset, titleParamID and titleGroupID
// must both be replaced, because that path sends to titleGroupID and ignores the two keys.
void ListItemTitleEditorView::setDefaultRenameFields() {
    titleGroupID = IDs::deviceCommand();
    titleParamID = IDs::setDevicePresetNameAtIndex();
    titleIndexKey = IDs::setDevicePresetNameAtIndex_IndexKey();
    titleNameKey = IDs::setDevicePresetNameAtIndex_NameKey();
}

std::shared_ptr<ListItemTitleEditorView> ListItemTitleEditorView::makeFromNib() {
    const kit::FromInterfaceFile tag;
    auto editor = kit::make<ListItemTitleEditorView>(tag);
    editor->setFrame({0, 0, 298, 25});
    auto field = kit::make<kit::TextField>(tag);
    field->setFont(kit::Font::system(13));
    field->setTextColor(kit::Color::white());
    field->setTranslatesAutoresizingMaskIntoConstraints(false);
    editor->addSubview(field);
    using Attr = kit::LayoutAttribute;
    // Each edge of the field equals the same edge of the editor (multiplier 1, constant 0), so the
    // field starts at 298 by 25 and follows later resizing.
    for (const Attr edge : {Attr::left, Attr::top, Attr::right, Attr::bottom})
        editor->addConstraint(kit::LayoutConstraint::make(field, edge, editor, edge, 1, 0));
    // This reference is weak, so it does not keep the field alive once this function returns; the
    // view tree has to.
    editor->listItemTitle = field;
    return editor;
}

void ListItemTitleEditorView::viewWillMoveToSuperview(kit::View* newSuperview) {
    kit::View::viewWillMoveToSuperview(newSuperview);
    const auto field = listItemTitle.lock();
    // A null superview means the editor is being removed, so there is nothing to fill in.
    if (!newSuperview || !field) return;
    field->setDelegate(weakSelf<ListItemTitleEditorView>());
    field->setFormatter(kit::make<PresetNameFieldFormatter>());
    // The title is copied here once; changing itemTitle afterwards does not alter the field's
    // text, only what sendTitleToEngine compares it with.
    field->setStringValue(itemTitle);
}

void ListItemTitleEditorView::viewDidMoveToSuperview() {
    kit::View::viewDidMoveToSuperview();
    if (!superview()) return;
    // By then the editor is in the row's window.
    kit::Timer::scheduledTimer(kFocusDelay, false, [weakEditor = weakSelf<ListItemTitleEditorView>()](kit::Timer&) {
        if (const auto editor = weakEditor.lock()) editor->makeTextViewFirstResponder();
    });
}

void ListItemTitleEditorView::makeTextViewFirstResponder() {
    const auto field = listItemTitle.lock();
    if (field && field->window()) field->window()->makeFirstResponder(field.get());
}

void ListItemTitleEditorView::controlTextDidBeginEditing(kit::TextField&) { shouldSendTitleToEngine = true; }

void ListItemTitleEditorView::controlTextDidEndEditing(kit::TextField&) { sendTitleToEngine(); }

bool ListItemTitleEditorView::control(kit::TextField&, std::string_view doCommandBySelector) {
    if (doCommandBySelector == "insertNewline:") sendTitleToEngine();
    return false;
}

bool ListItemTitleEditorView::performAction(std::string_view action, kit::Object* sender) {
    if (action == "cancelOperation:") {
        cancelOperation();
        return true;
    }
    return kit::View::performAction(action, sender);
}

void ListItemTitleEditorView::cancelOperation() {
    // Cleared before leaving, so that an end of editing caused by the removal finds nothing to
    // send.
    shouldSendTitleToEngine = false;
    // Leaving removes the editor from its row: it stays alive until this returns.
    const auto keepAlive = sharedSelf<ListItemTitleEditorView>();
    if (const auto row = listItemTitleEditorDelegate.lock()) row->exitTitleEditMode();
}

void ListItemTitleEditorView::sendTitleToEngine() {
    const auto row = listItemTitleEditorDelegate.lock();
    if (!row) {
        librarian::printLine("!!!ListItemTitleEditor.sendTitleToEngine: Configuration Error: listItemTitleEditorDelegate "
                             "should not be nil!!!");
        return;
    }
    // exitTitleEditMode can drop the row's hold on the editor, yet members such as titleParamID
    // are still read after it.
    const auto keepAlive = sharedSelf<ListItemTitleEditorView>();
    const auto field = listItemTitle.lock();
    // Without a field the title falls back to itemTitle, which counts as unchanged.
    const std::string title = field ? field->stringValue() : itemTitle;
    if (title == itemTitle) row->exitTitleEditMode();
    if (!shouldSendTitleToEngine) return;
    // Cleared before the send and the modal alert, so a second call arriving during or after them,
    // such as the end of editing after Return, stops at the check above.
    shouldSendTitleToEngine = false;
    if (!ToneNameFormatter().isAcceptableName(title)) {
        // A stored name over the limit that was shortened but not enough: the device keeps its name.
        librarian::printLine("!!!ListItemTitleEditor: name refused (over 63 bytes, not UTF-8 or a control "
                             "character); nothing sent!!!");
        row->exitTitleEditMode();
        return;
    }

    const std::shared_ptr<ListViewDelegate> list = row->getListViewDelegate();
    if (list) list->isSyncingListView = true;
    // The current preset's name goes out as a plain string. Otherwise the name travels with the
    // row's index: renaming row 4 to "Lead" sends "Lead" under titleNameKey and 4 under
    // titleIndexKey.
    const int64_t status =
        titleParamID == IDs::currentPresetName()
            ? librarian::sendString(titleGroupID, titleParamID, title)
            : librarian::sendDictionary(IDs::deviceCommand(), titleParamID,
                                        {{titleNameKey, PlatformValue::string(title)},
                                         {titleIndexKey, PlatformValue::integer(row->getListItemIndex())}});
    if (titleParamID == IDs::currentPresetName()) row->exitTitleEditMode();
    if (status != 0) {
        auto alert = kit::make<kit::Alert>();
        alert->setMessageText(renameFailureTitle);
        alert->setInformativeText(renameFailureMessage);
        alert->addButton("OK");
        alert->runModal();
    }
    // Lowered only after the alert closes, and before the refresh below. A failed send passes
    // through here too, so the row is re-read either way.
    if (list) list->isSyncingListView = false;
    const int64_t index = row->getListItemIndex();
    if (list) list->syncListViewWithEngineMaintainingStateWithStartingIndex(index, index);
    row->exitTitleEditMode();
}
