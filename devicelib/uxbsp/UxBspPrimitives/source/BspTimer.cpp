/*
 * Keeps timers on two lists, one of armed timers sorted by due time and one of idle timers, and
 * fires them as the list's clock is advanced. Arming computes a due time from that clock and
 * places the timer in order, so advancing only has to look at the head. Nothing fires on its own:
 * time passes for the timers only through TimerList_Advance. The list's mutex guards the clock,
 * both lists and the timers' flags, and it stays held during callbacks. A list must be initialised
 * before its timers.
 */
#include "BspTimer.h"

#include "BspPlatform.h"

namespace {

// Valid because `links` is the first member of BspTimer.
BspTimer* timerOf(const BspListNode* node) {
    return reinterpret_cast<BspTimer*>(const_cast<BspListNode*>(node));
}

// Compares instead of subtracting, since the difference of two 64-bit times need not fit the
// 32-bit result.
int32_t byDueTime(const BspListNode* a, const BspListNode* b, void*) {
    uint64_t dueA = timerOf(a)->due;
    uint64_t dueB = timerOf(b)->due;
    return dueA < dueB ? -1 : (dueA > dueB ? 1 : 0);
}

// Joins the two halves: high 1 and low 5 give 4294967301 ms. Callers hold the list's mutex so that
// both halves belong to the same time.
uint64_t clockOf(const BspTimerList* list) {
    return (static_cast<uint64_t>(list->clockHigh) << 32) | list->clockLow;
}

void setClock(BspTimerList* list, uint64_t ms) {
    list->clockHigh = static_cast<uint32_t>(ms >> 32);
    list->clockLow = static_cast<uint32_t>(ms);
}

// With the list locked: (re)places the timer among the armed ones at `due`.
void armLocked(BspTimer* timer, uint64_t due) {
    // Takes the timer off whichever list it is on, armed or idle, so arming an armed timer simply
    // moves it.
    List_Remove(&timer->links);
    timer->due = due;
    timer->flags |= kBspTimerArmed;
    // Equal due times fire in the order they were armed.
    BspListNode* position = timer->list->armed.next;
    // Passes equal due times too: with 10, 20 and 30 armed, a new 20 goes between 20 and 30.
    while (position != &timer->list->armed && byDueTime(position, &timer->links, nullptr) <= 0) {
        position = position->next;
    }
    List_InsertBefore(position, &timer->links);
}

void disarmLocked(BspTimer* timer) {
    List_Remove(&timer->links);
    timer->flags &= ~kBspTimerArmed;
    List_InsertTail(&timer->list->idle, &timer->links);
}

}  // namespace

int32_t TimerList_Init(BspTimerList* list) {
    if (list == nullptr) {
        return kBspInvalidHandle;
    }
    List_Init(&list->armed);
    List_Init(&list->idle);
    list->clockHigh = 0;
    list->clockLow = 0;
    list->flags = kBspTimerListEnabled;
    list->mutex = nullptr;
    return Mutex_Create(&list->mutex);
}

int32_t TimerList_Destroy(BspTimerList* list) {
    if (list == nullptr || list->mutex == nullptr) {
        return kBspInvalidHandle;
    }
    {
        // The inner scope releases the lock before the mutex itself is destroyed.
        BspLock lock(list->mutex);
        while (BspListNode* node = List_PopHead(&list->armed)) {
            timerOf(node)->flags &= ~kBspTimerArmed;
        }
        while (List_PopHead(&list->idle) != nullptr) {
        }
    }
    return Mutex_Destroy(&list->mutex);
}

int32_t TimerList_Enable(BspTimerList* list, bool enabled) {
    if (list == nullptr || list->mutex == nullptr) {
        return kBspInvalidHandle;
    }
    BspLock lock(list->mutex);
    // Disabling only silences callbacks. The clock still advances, and due timers are still
    // rearmed or made idle.
    list->flags = enabled ? (list->flags | kBspTimerListEnabled)
                          : (list->flags & ~kBspTimerListEnabled);
    return kBspOK;
}

int32_t TimerList_Advance(BspTimerList* list, uint32_t ms) {
    if (list == nullptr || list->mutex == nullptr) {
        return kBspInvalidHandle;
    }
    BspLock lock(list->mutex);
    uint64_t clock = clockOf(list) + ms;
    setClock(list, clock);
    // Looks at the head afresh on each pass, because rearming and callbacks can change the list.
    while (!List_IsEmpty(&list->armed)) {
        BspTimer* timer = timerOf(list->armed.next);
        if (timer->due > clock) {
            break;
        }
        // A periodic timer without a period would fire for ever; it fires once.
        if ((timer->flags & kBspTimerPeriodic) != 0 && timer->period > 0) {
            // Counts from the old due time, not the clock, so late advances cause no drift and
            // missed periods are caught up. With period 10 armed at clock 0, an advance of 35
            // fires for 10, 20 and 30 and leaves the timer due at 40.
            armLocked(timer, timer->due + timer->period);
        } else {
            disarmLocked(timer);
        }
        // The timer is already rearmed or idle when its callback runs, and the loop does not touch
        // it afterwards.
        if ((list->flags & kBspTimerListEnabled) != 0 && (timer->flags & kBspTimerEnabled) != 0 &&
            timer->callback != nullptr) {
            timer->callback(timer, timer->context);
        }
    }
    return kBspOK;
}

int32_t TimerList_SetClock(BspTimerList* list, uint64_t ms) {
    if (list == nullptr || list->mutex == nullptr) {
        return kBspInvalidHandle;
    }
    BspLock lock(list->mutex);
    // Fires nothing and leaves due times alone; timers that are now due wait for the next advance.
    setClock(list, ms);
    return kBspOK;
}

uint64_t TimerList_Clock(BspTimerList* list) {
    BspLock lock(list->mutex);
    return clockOf(list);
}

int32_t Timer_Init(BspTimer* timer, BspTimerList* list, BspTimerCallback callback, void* context,
                   bool enabled) {
    if (timer == nullptr || list == nullptr || list->mutex == nullptr) {
        return kBspInvalidHandle;
    }
    // The old links are discarded, so the timer must not be on a list when this is called.
    timer->links = {nullptr, nullptr};
    timer->list = list;
    timer->due = 0;
    timer->period = 0;
    timer->flags = enabled ? kBspTimerEnabled : 0;
    timer->callback = callback;
    timer->context = context;
    BspLock lock(list->mutex);
    List_InsertTail(&list->idle, &timer->links);
    return kBspOK;
}

int32_t Timer_ArmOnce(BspTimer* timer, uint32_t delay) {
    if (timer == nullptr || timer->list == nullptr) {
        return kBspInvalidHandle;
    }
    BspLock lock(timer->list->mutex);
    timer->flags &= ~kBspTimerPeriodic;
    // Kept so that Timer_Rearm can repeat the same delay.
    timer->period = delay;
    armLocked(timer, clockOf(timer->list) + delay);
    return kBspOK;
}

int32_t Timer_ArmPeriodic(BspTimer* timer, uint32_t period) {
    if (timer == nullptr || timer->list == nullptr) {
        return kBspInvalidHandle;
    }
    BspLock lock(timer->list->mutex);
    timer->flags |= kBspTimerPeriodic;
    timer->period = period;
    armLocked(timer, clockOf(timer->list) + period);
    return kBspOK;
}

int32_t Timer_ArmAt(BspTimer* timer, uint64_t time) {
    if (timer == nullptr || timer->list == nullptr) {
        return kBspInvalidHandle;
    }
    BspLock lock(timer->list->mutex);
    // A refused time also cancels an earlier arming, so the timer ends idle either way.
    if (time <= clockOf(timer->list)) {
        if ((timer->flags & kBspTimerArmed) != 0) {
            disarmLocked(timer);
        }
        return kBspTimerNotInFuture;
    }
    // `period` is left as it was, so a later Timer_Rearm uses the one from an earlier arming, or 0
    // if there was none.
    timer->flags &= ~kBspTimerPeriodic;
    armLocked(timer, time);
    return kBspOK;
}

int32_t Timer_Rearm(BspTimer* timer) {
    if (timer == nullptr || timer->list == nullptr) {
        return kBspInvalidHandle;
    }
    BspLock lock(timer->list->mutex);
    // Counts from the current clock, unlike the automatic rearming, and leaves the periodic flag
    // as it was.
    armLocked(timer, clockOf(timer->list) + timer->period);
    return kBspOK;
}

int32_t Timer_Stop(BspTimer* timer) {
    if (timer == nullptr || timer->list == nullptr) {
        return kBspInvalidHandle;
    }
    BspLock lock(timer->list->mutex);
    // An unarmed timer is already idle, so stopping it again succeeds without change.
    if ((timer->flags & kBspTimerArmed) != 0) {
        disarmLocked(timer);
    }
    return kBspOK;
}

int32_t Timer_Enable(BspTimer* timer, bool enabled) {
    if (timer == nullptr || timer->list == nullptr) {
        return kBspInvalidHandle;
    }
    BspLock lock(timer->list->mutex);
    timer->flags = enabled ? (timer->flags | kBspTimerEnabled) : (timer->flags & ~kBspTimerEnabled);
    return kBspOK;
}

bool Timer_IsArmed(BspTimer* timer) {
    BspLock lock(timer->list->mutex);
    return (timer->flags & kBspTimerArmed) != 0;
}
