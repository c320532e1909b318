/*
 * Maps the action names sent by the two buttons to the click methods, which tell the delegate if
 * it still exists.
 */
#include "IncDecView.h"

void IncDecView::incrementButtonClicked(kit::Object*) {
    if (auto delegate = incDecDelegate.lock()) delegate->incrementClicked();
}

void IncDecView::decrementButtonClicked(kit::Object*) {
    if (auto delegate = incDecDelegate.lock()) delegate->decrementClicked();
}

bool IncDecView::performAction(std::string_view action, kit::Object* sender) {
    if (action == "incrementButtonClicked:") {
        incrementButtonClicked(sender);
        // True reports the action as handled; names unknown here go to the base class.
        return true;
    }
    if (action == "decrementButtonClicked:") {
        decrementButtonClicked(sender);
        return true;
    }
    return View::performAction(action, sender);
}
