#pragma once

#include <cstdint>

#include "Mutex.h"

// Conditions that work with a counted mutex held at any depth: the wait releases every level of
// the mutex and restores them afterwards. Timed waits run on the monotonic clock.

struct BspCondition;

int32_t Condition_Create(BspCondition** handle);
int32_t Condition_Destroy(BspCondition** handle);
// Waits until signalled, with the counted mutex held by the caller.
int32_t Condition_Wait(BspCondition* condition, BspCountedMutex* mutex);
// As Condition_Wait for at most `ms` milliseconds (below 0: without limit); 1 on time-out.
int32_t Condition_TryWait(BspCondition* condition, BspCountedMutex* mutex, int32_t ms);
int32_t Condition_Signal(BspCondition* condition);
int32_t Condition_Broadcast(BspCondition* condition);
