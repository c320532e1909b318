#include "ZqLock.h"

#include <sched.h>

namespace {

// Spins this many times on a plain read before giving the processor away once, so that a
// holder that was preempted can run; the lock never sleeps in the kernel.
constexpr int kSpinsBeforeYield = 100;

// Tells the processor that this is a spin-wait loop, which saves power and lets a sibling
// hardware thread (possibly the holder) run faster.
inline void relaxProcessor() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

bool takeWord(volatile int32_t* word) {
    return __atomic_exchange_n(word, 1, __ATOMIC_ACQUIRE) == 0;
}

}  // namespace

ZqLock::ZqLock() : word_(new int32_t(0)) {}

ZqLock::~ZqLock() {
    delete word_;
}

void ZqLock::lock() {
    while (!takeWord(word_)) {
        // Waiting on a plain load keeps the cache line shared until the holder lets go.
        for (int spins = 0; __atomic_load_n(word_, __ATOMIC_RELAXED) != 0; ++spins) {
            if (spins == kSpinsBeforeYield) {
                sched_yield();
                spins = 0;
            } else {
                relaxProcessor();
            }
        }
    }
}

void ZqLock::unlock() {
    __atomic_store_n(word_, 0, __ATOMIC_RELEASE);
}

bool ZqLock::tryLock() {
    return __atomic_load_n(word_, __ATOMIC_RELAXED) == 0 && takeWord(word_);
}

volatile int32_t* ZqLock::nativeHandle() {
    return word_;
}
