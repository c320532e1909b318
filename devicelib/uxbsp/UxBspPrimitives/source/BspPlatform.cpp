/*
 * Wraps allocation, the monotonic clock, sleeping and atomic operations for the other primitives.
 * Relative times are split into whole seconds and a nanosecond rest, the form the POSIX calls
 * take.
 */
#include "BspPlatform.h"

#include <cerrno>
#include <cstdlib>

namespace {

constexpr long kNanosecondsPerSecond = 1000000000L;

void sleepFor(uint64_t nanoseconds) {
    struct timespec left {
        static_cast<time_t>(nanoseconds / kNanosecondsPerSecond),
            static_cast<long>(nanoseconds % kNanosecondsPerSecond)
    };
    // A signal cuts the sleep short; the remaining time is slept again.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

void* BspAlloc(size_t size) {
    if (size == 0) {
        return nullptr;
    }
    return std::calloc(1, size);
}

void BspFree(void* memory) {
    std::free(memory);
}

void BspDeadline(struct timespec* deadline, uint32_t ms) {
    clock_gettime(CLOCK_MONOTONIC, deadline);
    deadline->tv_sec += static_cast<time_t>(ms / 1000);
    deadline->tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // Both parts are below one second, so one carry is enough: 10.5 s plus 2700 ms gives 12 s and
    // 1200000000 ns, then 13 s and 200000000 ns. pthread_cond_timedwait rejects a nanosecond field
    // of a full second or more.
    if (deadline->tv_nsec >= kNanosecondsPerSecond) {
        deadline->tv_sec += 1;
        deadline->tv_nsec -= kNanosecondsPerSecond;
    }
}

double BspTimeSeconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BspSleepMs(uint32_t ms) {
    sleepFor(static_cast<uint64_t>(ms) * 1000000ULL);
}

void BspSleepUs(uint32_t us) {
    sleepFor(static_cast<uint64_t>(us) * 1000ULL);
}

int32_t BspAtomicIncrement(volatile int32_t* value) {
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

int32_t BspAtomicDecrement(volatile int32_t* value) {
    return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

// The acquire load pairs with the release store in BspAtomicStore: a reader that sees the stored
// value also sees what the writer wrote before it.
uint32_t BspAtomicLoad(const volatile uint32_t* value) {
    return __atomic_load_n(value, __ATOMIC_ACQUIRE);
}

void BspAtomicStore(volatile uint32_t* value, uint32_t newValue) {
    __atomic_store_n(value, newValue, __ATOMIC_RELEASE);
}
