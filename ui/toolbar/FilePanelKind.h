#pragma once

#include <cstdint>

// The file panel the toolbar's chooseFileURLs runs. The save kinds (backUpArchive, exportTone,
// exportImpulseResponse) need a default name; the others are open panels.
enum class FilePanelKind : std::uint8_t {
    restoreArchive = 0,
    backUpArchive = 1,
    exportTone = 2,
    exportTones = 3,
    exportImpulseResponse = 4,
    exportImpulseResponses = 5,
    importTones = 6,
    importImpulseResponses = 7,
};
