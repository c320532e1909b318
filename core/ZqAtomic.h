#pragma once

#include <cstdint>

// Atomic counter operations on naturally aligned counters. Each is one read-modify-write;
// no memory ordering beyond the operation itself is promised. Reference counts of the shared
// blocks of strings, variants and containers go through the 32-bit pair.

int32_t ZqAtomicIncrement32(volatile int32_t* counter);
int64_t ZqAtomicIncrement64(volatile int64_t* counter);
int32_t ZqAtomicDecrement32(volatile int32_t* counter);
int64_t ZqAtomicDecrement64(volatile int64_t* counter);
bool ZqAtomicCompareAndSwap32(int32_t expected, int32_t desired, volatile int32_t* counter);
bool ZqAtomicCompareAndSwap64(int64_t expected, int64_t desired, volatile int64_t* counter);
