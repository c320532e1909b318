#pragma once

#include <cstdint>
#include <string>

// The text of an alert about a file that could not be written, shared by every screen that writes
// one (a tone saved to a file, an export, a backup). A full disk is named, since trying again
// changes nothing until space is freed: `whatFailed` followed by " because the disk is full. Free
// some space and try again.". Every other status keeps the operation's own text, `otherwise`.
std::string writeFailureText(int64_t status, const std::string& whatFailed, const std::string& otherwise);
