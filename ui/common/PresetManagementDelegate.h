#pragma once

// Saves and loads preset files for the toolbar's "Save current preset..." and "Load preset..."
// items and their shortcuts; the main window's container implements it. Main thread.
class PresetManagementDelegate {
public:
    virtual ~PresetManagementDelegate() = default;

    virtual void savePresetToFile() = 0;
    virtual void loadPresetFromFile() = 0;
};
