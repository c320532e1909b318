#pragma once

#include <string_view>

#include "Application.h"
#include "Menu.h"

// The application object: the editing shortcuts (Ctrl+X, C, V, Z and A, Ctrl standing for the
// Command key) become "cut:", "copy:", "paste:", "undo:" and "selectAll:" sent to the first
// responder before anything else sees the key; a shortcut no responder performs, and every other
// event, goes on to the normal dispatch (the main menu's key equivalents, then the window). It
// also performs "terminate:". Before and after each event the main menu's editing items are
// enabled only where they have something to do (validateEditingItems), and again as a menu of
// the main menu opens (the application is its menus' delegate). Main thread.
class EventRoutingApplication : public kit::Application, public kit::MenuDelegate {
public:
    void sendEvent(const kit::Event& event) override;
    bool performAction(std::string_view action, kit::Object* sender) override;

    // The action a key-down routes to ("" for none): Command held, the characters ignoring
    // modifiers in lower case.
    static std::string_view routedAction(const kit::Event& event);

    // Enables the main menu's Undo, Cut, Copy, Paste and Select All where their keys would act:
    // the responder their action reaches answers for both (kit::Application::canSendAction). The
    // field editor of a field being edited answers for all five (Cut and Copy need a selection,
    // neither leaves a secure field; Undo, Cut and Paste need an editable field, Undo a change of
    // this edit to take back and Paste text on the pasteboard; Select All needs text); the
    // librarian's list for Copy and Paste where its Ctrl+C and Ctrl+V act. Elsewhere they are off.
    // The menu bar fills its menus from these states when they open.
    void validateEditingItems();
    // A menu of the main menu opens: its editing items are validated anew (the pasteboard may
    // have changed since the last event, and posted work may have ended an edit).
    void menuNeedsUpdate(kit::Menu& menu) override;
    // Makes the application the delegate of each menu of `mainMenu`.
    void adoptMenus(kit::Menu& mainMenu);
};
