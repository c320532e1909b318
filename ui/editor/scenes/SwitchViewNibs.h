#pragma once

namespace kit {
class UiRegistry;
}

// Registers the slide switch nibs "SwitchViewHorizontal" and "SwitchViewHorizontalAcoustic": a
// SwitchView with its track and thumb (DraggableImageViews), the thumb's leading constraint and
// the off and on labels (MouseRedirectingTextFields). Main thread.
void registerSwitchNibs(kit::UiRegistry& registry);
