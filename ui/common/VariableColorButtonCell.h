#pragma once

#include "Button.h"
#include "Color.h"

// A button cell that draws the title in one colour while the button is enabled and in another
// while it is disabled; the title's text and font stay. Main thread.
class VariableColorButtonCell : public kit::ButtonCell {
public:
    kit::Color enabledColor = kit::Color::white();
    kit::Color disabledColor = kit::Color::darkGray();

    kit::AttributedString titleToDraw(const kit::AttributedString& title,
                                      bool enabled) const override;
};
