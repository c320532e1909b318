#pragma once

#include <cstdint>

// Threads with a priority, a name and a co-operative stop flag. Stopping is a request: a thread
// ends when its function returns, so one that never asks IsStopRequested keeps running, and
// destroying it waits for it. A negative priority asks for first-in first-out scheduling; when
// the system refuses that (it needs privileges, and some priorities are not valid for it), the
// thread starts with the scheduling of its creator instead.

struct BspThread;

struct BspThreadAttributes {
    int32_t priority;
    const char* name;
};

using BspThreadFunction = void* (*)(void* argument);

inline constexpr int32_t kBspThreadCreated = 1;
inline constexpr int32_t kBspThreadRunning = 2;
inline constexpr int32_t kBspThreadStopRequested = 3;
inline constexpr int32_t kBspThreadStartFailed = 4;
// Priority used when no attributes are given.
inline constexpr int32_t kBspThreadDefaultPriority = 50;

int32_t Thread_Create(BspThread** handle, const BspThreadAttributes* attributes);
int32_t Thread_Start(BspThread* handle, BspThreadFunction function, void* argument);
// Requests a stop, waits for a running thread to end and frees the handle.
int32_t Thread_Destroy(BspThread** handle);
// Marks a running thread stop-requested, waits for it and hands back its exit value.
int32_t Thread_Join(BspThread* handle, void** exitValue);
int32_t Thread_RequestStop(BspThread* handle);
// For the calling thread: true once a stop was requested; false for a thread without a handle.
bool Thread_IsStopRequested();
BspThread* Thread_Current();
int32_t Thread_State(const BspThread* handle);
// Whether the thread was started with first-in first-out scheduling.
bool Thread_IsFifo(const BspThread* handle);
