#pragma once

#include <cstdint>

// Counting semaphores with an optional maximum (0 or below: none). A post at the maximum
// leaves the count there, so a semaphore with maximum 1 remembers one wake-up at most.

struct BspSemaphore;

int32_t Semaphore_Create(BspSemaphore** handle, int32_t initialCount, int32_t maximum);
int32_t Semaphore_Destroy(BspSemaphore** handle);
// Blocks while the count is below 1, then takes one.
int32_t Semaphore_Wait(BspSemaphore* handle);
// As Semaphore_Wait for at most `ms` milliseconds; 1 on time-out.
int32_t Semaphore_TryWait(BspSemaphore* handle, int32_t ms);
int32_t Semaphore_Post(BspSemaphore* handle);
