#pragma once

#include <string>

// The demonstration mode's home of its own. Before anything of the program looks for a folder,
// the process's home and XDG folders are pointed into one folder, so that the settings, the
// engine's data and the cloud cache with its login, the documents (MIDI assignments), the
// caches, the pre-update backups and the instance lock of a demonstration never meet the
// user's real ones, wherever each place maps to. Programs the demonstration starts (the
// desktop's opener) still get the user's real environment. Main thread, before other threads.
class DemoHome {
public:
    // "<data home>/Taloran/Qor Dozore Demo", the data home being $XDG_DATA_HOME when it is an
    // absolute path, else $HOME/.local/share; empty without a usable home.
    static std::string rootFromEnvironment();

    // Makes the root (0700) and moves the process into it: HOME is the root, XDG_CONFIG_HOME
    // "<root>/.config", XDG_DATA_HOME "<root>/.local/share", XDG_CACHE_HOME "<root>/.cache",
    // XDG_STATE_HOME "<root>/.local/state"; user-folder overrides in the environment go; the
    // display's authority file keeps its real place. False with the reason when the root
    // cannot be made, leaving the environment as it was.
    static bool enter(const std::string& root, std::string& reason);
};
