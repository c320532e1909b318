#pragma once

#include <cstdint>

// What the librarian list shows. The first three raw values equal those of the matching
// PresetSource cases, and the panel compares a mode with a source by raw value.
enum class LibrarianMode : uint8_t { devicePreset = 0, userCloudPreset = 1, cloudSearchPreset = 2, impulseResponse = 3 };
