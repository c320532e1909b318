#pragma once

#include <string>

// A new unique ID for a container: 16 random bytes formatted as a version 4 UUID in upper-case
// hexadecimal, "XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX".
std::string makeContainerUUID();
