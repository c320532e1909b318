#pragma once

#include <cstdint>

#include "BspList.h"
#include "Mutex.h"

// Timers on a list with its own millisecond clock. The owner advances the clock (the router's
// timer thread does, by the time it measured); every armed timer whose due time is not after the
// clock then fires under the list's lock. A periodic timer is armed again one period later; a
// callback runs only when both the list and the timer are enabled.

struct BspTimer;
using BspTimerCallback = void (*)(BspTimer* timer, void* context);

struct BspTimerList {
    BspListNode armed;  // by due time
    BspListNode idle;
    uint32_t clockHigh;
    uint32_t clockLow;
    uint32_t flags;
    BspMutex* mutex;
};

struct BspTimer {
    BspListNode links;
    BspTimerList* list;
    uint64_t due;
    uint32_t period;
    uint32_t flags;
    BspTimerCallback callback;
    void* context;
};

inline constexpr uint32_t kBspTimerListEnabled = 0x01;
inline constexpr uint32_t kBspTimerEnabled = 0x01;
inline constexpr uint32_t kBspTimerArmed = 0x02;
inline constexpr uint32_t kBspTimerPeriodic = 0x04;
inline constexpr int32_t kBspTimerNotInFuture = -3;

int32_t TimerList_Init(BspTimerList* list);
int32_t TimerList_Destroy(BspTimerList* list);
int32_t TimerList_Enable(BspTimerList* list, bool enabled);
// Advances the clock by `ms` and fires the timers that are due.
int32_t TimerList_Advance(BspTimerList* list, uint32_t ms);
int32_t TimerList_SetClock(BspTimerList* list, uint64_t ms);
uint64_t TimerList_Clock(BspTimerList* list);

int32_t Timer_Init(BspTimer* timer, BspTimerList* list, BspTimerCallback callback, void* context,
                   bool enabled);
int32_t Timer_ArmOnce(BspTimer* timer, uint32_t delay);
int32_t Timer_ArmPeriodic(BspTimer* timer, uint32_t period);
// Refused with -3 (the timer stays disarmed) when `time` is not after the clock.
int32_t Timer_ArmAt(BspTimer* timer, uint64_t time);
// Arms again with the stored period.
int32_t Timer_Rearm(BspTimer* timer);
int32_t Timer_Stop(BspTimer* timer);
int32_t Timer_Enable(BspTimer* timer, bool enabled);
bool Timer_IsArmed(BspTimer* timer);
