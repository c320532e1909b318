#pragma once

#include <cstdint>

#include "ZqString.h"

// The device the engine last connected to, from the engine's connection file at `path`, read as
// the engine reads it at its start: the file's "lastDeviceID" as an unsigned 32-bit number (0
// without one), or `fallback` for a file that is missing, over 64 KiB or no JSON. The screens
// get the number's 32 bits as a signed integer, as they get the current device's.
int32_t readLastConnectedDeviceID(const ZqString& path, uint32_t fallback);
