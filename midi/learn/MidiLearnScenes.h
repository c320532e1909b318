#pragma once

namespace kit {
class UiRegistry;
}

namespace midilearn {

// Registers the nibs of the MIDI learn views: "MidiAssignViewLauncher" and
// "MidiAssignViewLauncherDevicePresetSelector" (a launcher whose button, filling it, sends
// "launcherButtonPressed:" to it, under its `assignLabel`) and "MidiAssignView" (the popover with
// its five outlets and the actions "assignButtonPressed:" and "removeButtonPressed:"). Main
// thread.
void registerScenes(kit::UiRegistry& registry);

}  // namespace midilearn
