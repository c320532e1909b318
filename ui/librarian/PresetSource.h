#pragma once

#include <cstdint>

// Where the preset in the edit buffer came from; the raw values are the engine's.
enum class PresetSource : int64_t { device = 0, userCloud = 1, cloudSearch = 2, userFile = 3 };
