#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the native subsystems need of the operating system beyond files and threads: its
// version and opening a web address with the user's default application. Both keep no state
// of their own beyond the test hook and may be called on any thread.
namespace ZqSystem {

// Writes the kernel's major and minor version through the pointers that are not null; leaves
// them as they are when no version can be read.
void getOSVersion(uint32_t* major, uint32_t* minor);

// Reads "major.minor[.rest]" (leading digits of each part, 0 when a part has none); false and
// nothing written with fewer than two parts.
bool parseVersionText(const char* text, uint32_t* major, uint32_t* minor);

// Opens an http, https or mailto URL with the desktop's opener; any other URL, text that is not
// a URL, or a missing opener gives false. No shell is involved: the URL is one argument.
bool openURL(const char* url);

// Starts a program with an argument vector (null-terminated; the first is the program, looked
// up in PATH) and no shell, and leaves it running; false when it cannot be started.
bool startProgram(const char* const* arguments);

// The environment that started programs (and the opener) receive in place of this process's
// own: a process that has moved its own folders somewhere else (the demonstration mode) hands
// the programs it starts the user's real ones. An empty list restores this process's own.
void setProgramEnvironment(const std::vector<std::string>& environment);

// Replaces the launch of the opener for tests: the hook receives each URL that would have been
// opened and its answer is the result. Null restores the real launch.
using OpenURLHook = bool (*)(const char* url);
void setOpenURLHook(OpenURLHook hook);

}  // namespace ZqSystem
