/*
 * Turns a press of the inner button into a focus change and a report to the index delegate, and
 * restyles the caption. The press arrives as an action name in performAction, which passes other
 * names on to the base view. The two public title setters share setTitle and differ only in the
 * font's weight.
 */
#include "PositionIndicatorButton.h"

#include "TextField.h"
#include "Window.h"

void PositionIndicatorButton::buttonPressed(kit::Object*) {
    if (kit::Window* w = window()) w->makeFirstResponder(this);
    // Held weakly: once the delegate has gone, a press still moves the focus but reports nothing.
    if (auto delegate = indexDelegate.lock()) delegate->indexChanged(index, childID);
}

void PositionIndicatorButton::setBoldTitle(std::optional<kit::Color> color) {
    setTitle(color, true);
}

void PositionIndicatorButton::setRegularTitle(std::optional<kit::Color> color) {
    setTitle(color, false);
}

void PositionIndicatorButton::setTitle(std::optional<kit::Color> color, bool bold) {
    auto title = indicatorTitle.lock();
    if (!title) return;
    const double size = title->font().pointSize;
    title->setAttributedStringValue(kit::AttributedString(
        title->stringValue(), bold ? kit::Font::boldSystem(size) : kit::Font::system(size),
        color.value_or(kit::Color::black()), kit::TextAlignment::left));
}

bool PositionIndicatorButton::performAction(std::string_view action, kit::Object* sender) {
    if (action != "buttonPressed:") return View::performAction(action, sender);
    buttonPressed(sender);
    return true;
}
