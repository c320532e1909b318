#pragma once

namespace kit {
class UiRegistry;
}

// Registers the drop-down nibs: "DropDownView", a DropDownView with its off and on state
// containers, value title, toggle button and the two step buttons (hidden until the drop-down
// has step controls); and "CustomizableDropDownView", a CustomizableDropDownView holding such a
// drop-down, its custom button and its text field (hidden). Main thread.
void registerDropDownNibs(kit::UiRegistry& registry);
