#pragma once

namespace kit {
class UiRegistry;
}

// Registers the scenes "TapTempoViewController" and "TapTempoViewControllerAcoustic" of the
// storyboard "Editor": a TapTempoViewController whose view holds the tap button (`tapButton`,
// action "tapButtonPressed:") over the MIDI-assign launcher's container
// (`midiAssignLauncherContainer`). Main thread.
void registerTapTempoScenes(kit::UiRegistry& registry);
