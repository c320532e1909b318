#pragma once

namespace kit {
class UiRegistry;
}

// Registers the knob nibs "KnobView", "KnobViewAcoustic", "KnobViewAmpTypeSelector" and
// "KnobViewAmpTypeSelectorAcoustic": a KnobView with every outlet connected (the image container
// with its two size constraints, the draggable knob image inside it, the name and value labels,
// the launcher's container). Main thread.
void registerKnobNibs(kit::UiRegistry& registry);
