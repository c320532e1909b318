/*
 * Recolours a copy of the title, picked by the enabled flag; the caller's title stays unchanged.
 */
#include "VariableColorButtonCell.h"

kit::AttributedString VariableColorButtonCell::titleToDraw(const kit::AttributedString& title,
                                                           bool enabled) const {
    kit::AttributedString shown = title;
    shown.color = enabled ? enabledColor : disabledColor;
    return shown;
}
