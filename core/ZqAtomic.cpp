#include "ZqAtomic.h"

// The counters are plain integers shared with C-style structures, so the GCC builtins stand in
// for std::atomic; every operation is sequentially consistent, which is more than promised.

int32_t ZqAtomicIncrement32(volatile int32_t* counter) {
    return __atomic_add_fetch(counter, 1, __ATOMIC_SEQ_CST);
}

int64_t ZqAtomicIncrement64(volatile int64_t* counter) {
    return __atomic_add_fetch(counter, 1, __ATOMIC_SEQ_CST);
}

int32_t ZqAtomicDecrement32(volatile int32_t* counter) {
    return __atomic_sub_fetch(counter, 1, __ATOMIC_SEQ_CST);
}

int64_t ZqAtomicDecrement64(volatile int64_t* counter) {
    return __atomic_sub_fetch(counter, 1, __ATOMIC_SEQ_CST);
}

bool ZqAtomicCompareAndSwap32(int32_t expected, int32_t desired, volatile int32_t* counter) {
    return __atomic_compare_exchange_n(counter, &expected, desired, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}

bool ZqAtomicCompareAndSwap64(int64_t expected, int64_t desired, volatile int64_t* counter) {
    return __atomic_compare_exchange_n(counter, &expected, desired, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}
