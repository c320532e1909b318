#pragma once

namespace kit {
class UiRegistry;
}

namespace editor {

// Registers the tone editor's nibs and scenes (so far the knob and switch nibs). The MIDI-assign launcher's
// nibs come from the MIDI learn library's own registration. Main thread.
void registerScenes(kit::UiRegistry& registry);

}  // namespace editor
