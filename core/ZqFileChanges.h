#pragma once

// Every change that the core's file routines make to the file system (a file written into
// place, a rename, a removal, a folder made or removed) is reported here once it is done. Only
// tests listen: they count the changes of an operation and end the process right after any one
// of them, to see that the next start finds everything the operation was keeping.
namespace ZqFileChanges {

// What was changed ("write", "rename", "remove", "mkdir", "rmdir") and the path it reached.
using Observer = void (*)(const char* change, const char* path);

// Tests: the one observer of the process, or none (null). Set before the threads that change
// files start, and left in place until they end.
void setObserverForTesting(Observer observer);

// Tests: asked before each change; a gate that answers false makes the routine fail with EIO
// and change nothing, as if the process had ended before it (every later change of a run that
// "ended" is refused the same way).
using Gate = bool (*)(const char* change, const char* path);
void setGateForTesting(Gate gate);

// False when a test's gate refuses the change; the routine then fails with errno EIO.
bool mayChange(const char* change, const char* path);
void changed(const char* change, const char* path);

}  // namespace ZqFileChanges
