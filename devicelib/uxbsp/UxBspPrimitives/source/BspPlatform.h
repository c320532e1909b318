#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// The packet-messaging library's own platform layer: zero-filled memory, deadlines, sleeps and
// 32-bit atomics. The router and its connections depend on nothing else of the system, so these
// stand on the C library and POSIX directly. Every time the library measures runs on the
// monotonic clock, which a stepped wall clock cannot move.

// Zero-filled memory; null for a size of 0 or when the system has none.
void* BspAlloc(size_t size);
// Null is ignored.
void BspFree(void* memory);

// Absolute monotonic time `ms` milliseconds from now, nanoseconds below one second.
void BspDeadline(struct timespec* deadline, uint32_t ms);
// Seconds on the monotonic clock since an arbitrary start.
double BspTimeSeconds();
void BspSleepMs(uint32_t ms);
void BspSleepUs(uint32_t us);

// Add 1 or -1 and return the new value.
int32_t BspAtomicIncrement(volatile int32_t* value);
int32_t BspAtomicDecrement(volatile int32_t* value);
uint32_t BspAtomicLoad(const volatile uint32_t* value);
void BspAtomicStore(volatile uint32_t* value, uint32_t newValue);

// Common result codes of the primitives.
inline constexpr int32_t kBspOK = 0;
inline constexpr int32_t kBspInvalidHandle = -1;
inline constexpr int32_t kBspNoMemory = -2;
inline constexpr int32_t kBspSystemError = -3;
