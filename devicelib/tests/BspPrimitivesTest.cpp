/*
 * Checks the building blocks of the Bsp library one at a time: allocation, semaphores, counted
 * mutexes with conditions, threads, intrusive lists, pools, timers and work queues. Thread tests
 * share atomics with their workers and join them before the state goes out of scope. List cases
 * run from a table, and timer cases drive a simulated clock by hand, so their firing times are
 * exact. Return codes are part of what is checked: 0 is success, 1 a timeout or nothing to do, and
 * negative values are refusals.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BspList.h"
#include "BspPlatform.h"
#include "BspPool.h"
#include "BspTimer.h"
#include "BspWorkQueue.h"
#include "Condition.h"
#include "Mutex.h"
#include "Semaphore.h"
#include "Thread.h"

namespace {

TEST(BspPrimitivesTest, allocationIsZeroFilledAndNothingForZeroBytes) {
    EXPECT_EQ(BspAlloc(0), nullptr);
    auto* bytes = static_cast<uint8_t*>(BspAlloc(10));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 10), std::vector<uint8_t>(10, 0));
    BspFree(bytes);
    BspFree(nullptr);
}

// The semaphore starts at 0 with a maximum of 1. Three posts all report success but leave a count
// of 1, so the first wait passes and the second times out after 20 ms with 1.
TEST(BspPrimitivesTest, semaphoreWithMaximumOneRemembersOnePost) {
    BspSemaphore* semaphore = nullptr;
    ASSERT_EQ(Semaphore_Create(&semaphore, 0, 1), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Semaphore_Post(semaphore), 0);
    }
    EXPECT_EQ(Semaphore_Wait(semaphore), 0);
    EXPECT_EQ(Semaphore_TryWait(semaphore, 20), 1);

    // A blocked waiter is let through by the next post.
    std::atomic<bool> through{false};
    std::thread waiter([&] {
        Semaphore_Wait(semaphore);
        through = true;
    });
    // The order of this post and the waiter's call does not matter: a post that comes first is
    // remembered, and one that comes later wakes the waiter.
    Semaphore_Post(semaphore);
    waiter.join();
    EXPECT_TRUE(through);
    EXPECT_EQ(Semaphore_Destroy(&semaphore), 0);
    EXPECT_EQ(semaphore, nullptr);
    EXPECT_EQ(Semaphore_Post(nullptr), -1);
}

// A wait on a condition has to give up a mutex that its caller may have locked several times, then
// take it back to the same depth. A missing level would let another thread in while the caller
// still believes it holds the lock.
TEST(BspPrimitivesTest, timedConditionWaitRestoresTheLockDepth) {
    BspCountedMutex* mutex = nullptr;
    BspCondition* condition = nullptr;
    ASSERT_EQ(CountedMutex_Create(&mutex), 0);
    ASSERT_EQ(Condition_Create(&condition), 0);
    for (uint32_t depth : {1u, 3u}) {
        SCOPED_TRACE(depth);
        for (uint32_t i = 0; i < depth; ++i) {
            CountedMutex_Lock(mutex);
        }
        // Nobody signals and the timeout is 0, so the wait ends with 1, and the depth must be back
        // at 1 or 3.
        EXPECT_EQ(Condition_TryWait(condition, mutex, 0), 1);
        EXPECT_EQ(CountedMutex_Depth(mutex), depth);
        // Every level is still held: another thread cannot take the mutex.
        int32_t other = 0;
        // Joined on the spot, so the result is written before it is read and the reference to the
        // local stays valid.
        std::thread([&] { other = CountedMutex_TryLock(mutex); }).join();
        EXPECT_EQ(other, 1);
        for (uint32_t i = 0; i < depth; ++i) {
            CountedMutex_Unlock(mutex);
        }
        EXPECT_EQ(CountedMutex_Depth(mutex), 0u);
    }
    // Released at every level, the mutex is free for another thread during the wait.
    std::atomic<bool> signalled{false};
    // Locked twice before the signaller starts, so that thread can get in only if the wait
    // releases both levels.
    CountedMutex_Lock(mutex);
    CountedMutex_Lock(mutex);
    std::thread signaller([&] {
        CountedMutex_Lock(mutex);
        signalled = true;
        Condition_Signal(condition);
        CountedMutex_Unlock(mutex);
    });
    // The flag is set under the mutex and tested again after each wait, so a timeout or an early
    // wake-up just goes round the loop.
    while (!signalled) {
        Condition_TryWait(condition, mutex, 1000);
    }
    EXPECT_EQ(CountedMutex_Depth(mutex), 2u);
    CountedMutex_Unlock(mutex);
    CountedMutex_Unlock(mutex);
    signaller.join();
    Condition_Destroy(&condition);
    CountedMutex_Destroy(&mutex);
    EXPECT_EQ(Condition_Wait(nullptr, nullptr), -1);
}

// Shared by the test and its worker thread, hence the atomics. The worker writes everything but
// the release flag, and the object must outlive the worker.
struct StubbornThread {
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    std::atomic<int> rounds{0};
    std::atomic<bool> sawStopRequest{false};
};

// Records that it has seen the stop request but leaves the loop only on release, so a stop flag
// alone cannot end it.
void* runUntilReleased(void* argument) {
    auto* state = static_cast<StubbornThread*>(argument);
    while (!state->release) {
        if (Thread_IsStopRequested()) {
            state->sawStopRequest = true;
        }
        ++state->rounds;
        BspSleepMs(1);
    }
    state->finished = true;
    return nullptr;
}

// Stopping is cooperative: a request changes the reported state and the flag the thread can read,
// but does not interrupt it. Destroying the thread therefore has to wait until its function
// returns, or the function would go on using state that lives on this stack.
TEST(BspPrimitivesTest, aThreadThatIgnoresItsStopFlagRunsOnAndIsWaitedFor) {
    StubbornThread state;
    BspThread* thread = nullptr;
    ASSERT_EQ(Thread_Create(&thread, nullptr), 0);
    ASSERT_EQ(Thread_Start(thread, runUntilReleased, &state), 0);
    EXPECT_EQ(Thread_State(thread), kBspThreadRunning);
    EXPECT_EQ(Thread_RequestStop(thread), 0);
    EXPECT_EQ(Thread_State(thread), kBspThreadStopRequested);
    while (!state.sawStopRequest) {
        BspSleepMs(1);
    }
    int before = state.rounds;
    // Five more rounds after the flag was seen show that the thread really runs on.
    while (state.rounds < before + 5) {
        BspSleepMs(1);
    }
    EXPECT_FALSE(state.finished);

    // The release comes from another thread about 30 ms later, because this one is blocked in the
    // destroy call below. If that call did not wait, the finished flag would still be false.
    std::thread releaser([&] {
        BspSleepMs(30);
        state.release = true;
    });
    EXPECT_EQ(Thread_Destroy(&thread), 0);
    EXPECT_TRUE(state.finished);
    EXPECT_EQ(thread, nullptr);
    releaser.join();
    // The request belonged to the destroyed thread and must not show up on the calling one.
    EXPECT_FALSE(Thread_IsStopRequested());
}

struct NamedRun {
    // Larger than the 16 bytes Linux allows for a thread name, so any cut seen in the test is not
    // made by this array.
    char name[32];
    BspThread* self;
};

void* recordNameAndSelf(void* argument) {
    auto* run = static_cast<NamedRun*>(argument);
    pthread_getname_np(pthread_self(), run->name, sizeof(run->name));
    run->self = Thread_Current();
    return argument;
}

// Linux keeps 15 characters of a thread name plus the terminator, so the 19-character name has to
// be shortened before it is set. The lowest possible priority value must not keep the thread from
// starting.
TEST(BspPrimitivesTest, aFifoThreadAtPriorityZeroStillRunsWithItsNameCut) {
    NamedRun run{};
    BspThread* thread = nullptr;
    BspThreadAttributes attributes{INT32_MIN, "UxBsp Router thread"};
    ASSERT_EQ(Thread_Create(&thread, &attributes), 0);
    ASSERT_EQ(Thread_Start(thread, recordNameAndSelf, &run), 0);
    void* exitValue = nullptr;
    EXPECT_EQ(Thread_Join(thread, &exitValue), 0);
    // The thread function returns its own argument, so the join must hand back the same pointer.
    EXPECT_EQ(exitValue, &run);
    EXPECT_EQ(std::string(run.name), "UxBsp Router th");
    EXPECT_EQ(run.self, thread);
    // Joined once: destroying it does not join again.
    EXPECT_EQ(Thread_Destroy(&thread), 0);
}

// ---- Lists ----

struct Item {
    // Must stay the first member: the helpers below cast a node pointer straight to its item.
    BspListNode links;
    int key;
    int tag;
};

// Negative, zero or positive as for qsort. The plain subtraction is fine for the small keys used
// here but could overflow with extreme ones.
int32_t byKey(const BspListNode* a, const BspListNode* b, void*) {
    return reinterpret_cast<const Item*>(a)->key - reinterpret_cast<const Item*>(b)->key;
}

// The list is a ring closed by its head node, which carries no item, so the walk ends on coming
// back to the head. An empty list gives an empty vector.
std::vector<int> tagsOf(const BspListNode* list) {
    std::vector<int> tags;
    for (const BspListNode* node = list->next; node != list; node = node->next) {
        tags.push_back(reinterpret_cast<const Item*>(node)->tag);
        // The back links agree with the forward links.
        EXPECT_EQ(node->next->prev, node);
    }
    return tags;
}

// One row of the list test. The expected lists hold tags, not keys, so that items with equal keys
// can be told apart.
struct ListCase {
    const char* name;
    // Keys of items tagged 0, 1, 2 ... put on list A in that order.
    std::vector<int> keys;
    void (*operate)(BspListNode* a, BspListNode* b, std::vector<Item>& items);
    std::vector<int> expectedA;
    std::vector<int> expectedB;
};

// In the sort row, tags 1, 3 and 8 share key 3 and tags 0 and 5 share key 5. They must keep that
// order, which gives 6, 4, 1, 3, 8, 0, 5, 7, 2.
const ListCase kListCases[] = {
    {"insertBefore", {1, 2, 3},
     [](BspListNode*, BspListNode*, std::vector<Item>& items) {
         List_Remove(&items[2].links);
         List_InsertBefore(&items[0].links, &items[2].links);
     },
     {2, 0, 1}, {}},
    {"popHeadAndTail", {1, 2, 3, 4},
     [](BspListNode* a, BspListNode* b, std::vector<Item>&) {
         List_InsertTail(b, List_PopTail(a));
         List_InsertTail(b, List_PopHead(a));
     },
     {1, 2}, {3, 0}},
    {"splice", {1, 2, 3, 4},
     [](BspListNode* a, BspListNode* b, std::vector<Item>&) {
         List_InsertTail(b, List_PopHead(a));
         // Appends what is left of A behind B's own item and leaves A empty: B goes from 0 to 0,
         // 1, 2, 3.
         List_Splice(b, a);
     },
     {}, {0, 1, 2, 3}},
    {"mergeSortIsStable", {5, 3, 9, 3, 1, 5, 0, 7, 3},
     [](BspListNode* a, BspListNode*, std::vector<Item>&) { List_Sort(a, byKey, nullptr); },
     {6, 4, 1, 3, 8, 0, 5, 7, 2}, {}},
    {"moveByComparator", {4, 1, 6, 2, 5},
     [](BspListNode* a, BspListNode* b, std::vector<Item>&) {
         Item reference{{nullptr, nullptr}, 4, -1};
         // Items whose key is not below the reference's 4 move: keys 4, 6 and 5 go to B in their
         // old order, while 1 and 2 stay.
         List_MoveIf(a, b, byKey, &reference.links, nullptr);
     },
     {1, 3}, {0, 2, 4}},
    {"insertInOrder", {1, 3, 3, 7},
     // The fixture inserts the item added here in order.
     [](BspListNode*, BspListNode*, std::vector<Item>& items) {
         // The new key 3 lands in front of the two 3s already there, so tag 4 comes right after
         // tag 0.
         items.push_back({{nullptr, nullptr}, 3, 4});
     },
     {0, 4, 1, 2, 3}, {}},
};

TEST(BspPrimitivesTest, listOperations) {
    for (const ListCase& testCase : kListCases) {
        SCOPED_TRACE(testCase.name);
        std::vector<Item> items;
        // Room for one more item than the row lists, because a reallocation in the push above
        // would move items whose links are already in a list.
        items.reserve(testCase.keys.size() + 1);
        for (size_t i = 0; i < testCase.keys.size(); ++i) {
            items.push_back({{nullptr, nullptr}, testCase.keys[i], static_cast<int>(i)});
        }
        BspListNode a;
        BspListNode b;
        List_Init(&a);
        List_Init(&b);
        for (Item& item : items) {
            List_InsertTail(&a, &item.links);
        }
        testCase.operate(&a, &b, items);
        if (items.size() > testCase.keys.size()) {
            List_InsertOrdered(&a, &items.back().links, byKey, nullptr);
        }
        EXPECT_EQ(tagsOf(&a), testCase.expectedA);
        EXPECT_EQ(tagsOf(&b), testCase.expectedB);
    }
}

// Blocks hold two elements here, and the requested size of 4 is raised to the minimum. The third
// allocation needs a second block, which leaves one spare element in it.
TEST(BspPrimitivesTest, poolGrowsByBlocksAndCountsUse) {
    BspPool pool;
    ASSERT_EQ(Pool_Init(&pool, 4, 2), 0);
    EXPECT_EQ(pool.elementSize, kBspPoolMinimumElementSize);
    void* first = Pool_Alloc(&pool);
    void* second = Pool_Alloc(&pool);
    EXPECT_EQ(List_Count(&pool.blockList), 1u);
    void* third = Pool_Alloc(&pool);
    EXPECT_EQ(List_Count(&pool.blockList), 2u);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(Pool_InUse(&pool), 3u);
    Pool_Free(&pool, second);
    EXPECT_EQ(Pool_InUse(&pool), 2u);
    EXPECT_EQ(Pool_Peak(&pool), 3u);
    // The element freed last is handed out first, ahead of the spare one.
    EXPECT_EQ(Pool_Alloc(&pool), second);

    alignas(16) uint8_t memory[40];
    // The 40 bytes give two elements of 16, at offsets 0 and 16; the last 8 are too few for a
    // third.
    EXPECT_EQ(Pool_Carve(&pool, memory, sizeof(memory)), 2u);
    // The second block's spare element goes first, then the caller's memory; no new block.
    EXPECT_NE(Pool_Alloc(&pool), nullptr);
    EXPECT_EQ(Pool_Alloc(&pool), memory);
    EXPECT_EQ(Pool_Alloc(&pool), memory + 16);
    EXPECT_EQ(List_Count(&pool.blockList), 2u);
    EXPECT_EQ(Pool_InUse(&pool), 6u);
    EXPECT_EQ(Pool_Destroy(&pool), 0);
}

// ---- Timers ----

struct Fired {
    std::vector<uint64_t> at;
    BspTimerList* list;
};

// Stores the clock as it stands during the call, which can be later than the due time when a step
// jumps past it.
void recordFiring(BspTimer*, void* context) {
    auto* fired = static_cast<Fired*>(context);
    fired->at.push_back(TimerList_Clock(fired->list));
}

class BspTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The list comes first because the timer is attached to it.
        ASSERT_EQ(TimerList_Init(&list), 0);
        fired.list = &list;
        Timer_Init(&timer, &list, recordFiring, &fired, true);
    }
    void TearDown() override { TimerList_Destroy(&list); }
    void advance(int steps, uint32_t ms) {
        for (int i = 0; i < steps; ++i) {
            TimerList_Advance(&list, ms);
        }
    }
    BspTimerList list{};
    BspTimer timer{};
    Fired fired;
};

TEST_F(BspTimerTest, oneShotFiresOnceAtItsDueTime) {
    Timer_ArmOnce(&timer, 25);
    advance(10, 5);
    EXPECT_EQ(fired.at, (std::vector<uint64_t>{25}));
    EXPECT_FALSE(Timer_IsArmed(&timer));
}

// Seven steps bring the clock to 70 and fire at 20, 40 and 60. The clock runs on to 120 while the
// timer is stopped, and rearming counts the kept period of 20 from there, hence 140.
TEST_F(BspTimerTest, periodicTimerIsArmedAgainOnePeriodLater) {
    Timer_ArmPeriodic(&timer, 20);
    advance(7, 10);
    EXPECT_EQ(fired.at, (std::vector<uint64_t>{20, 40, 60}));
    Timer_Stop(&timer);
    advance(5, 10);
    EXPECT_EQ(fired.at.size(), 3u);
    Timer_Rearm(&timer);
    advance(2, 10);
    EXPECT_EQ(fired.at.back(), 140u);
}

TEST_F(BspTimerTest, absoluteTimeNotAfterTheClockIsRefusedAndDisarms) {
    TimerList_SetClock(&list, 100);
    EXPECT_EQ(Timer_ArmAt(&timer, 150), 0);
    EXPECT_TRUE(Timer_IsArmed(&timer));
    // A time equal to the clock already counts as past. The refusal also drops the earlier setting
    // of 150, so nothing fires when the clock reaches 200.
    EXPECT_EQ(Timer_ArmAt(&timer, 100), -3);
    EXPECT_FALSE(Timer_IsArmed(&timer));
    advance(1, 100);
    EXPECT_TRUE(fired.at.empty());
    // The clock's two words carry past 32 bits.
    TimerList_SetClock(&list, 0xFFFFFFF0ull);
    EXPECT_EQ(Timer_ArmAt(&timer, 0x100000000ull), 0);
    // The step goes from 0xFFFFFFF0 to 0x100000010, past the due time 0x100000000; the callback
    // sees the clock after the step.
    advance(1, 0x20);
    EXPECT_EQ(fired.at, (std::vector<uint64_t>{0x100000010ull}));
}

// The clock still moves while the list or the timer is disabled: 30 and 30, then 10 more gives 70.
// The periods missed on the way are not made up, so there is one firing.
TEST_F(BspTimerTest, nothingFiresOnADisabledListOrTimer) {
    TimerList_Enable(&list, false);
    Timer_ArmPeriodic(&timer, 10);
    advance(3, 10);
    EXPECT_TRUE(fired.at.empty());
    EXPECT_TRUE(Timer_IsArmed(&timer));
    TimerList_Enable(&list, true);
    Timer_Enable(&timer, false);
    advance(3, 10);
    EXPECT_TRUE(fired.at.empty());
    Timer_Enable(&timer, true);
    advance(1, 10);
    EXPECT_EQ(fired.at, (std::vector<uint64_t>{70}));
}

void countRun(BspWorkItem*, void* context) {
    ++*static_cast<int*>(context);
}

TEST(BspPrimitivesTest, aWorkItemQueuedTwiceRunsOnce) {
    BspWorkQueue queue;
    ASSERT_EQ(WorkQueue_Init(&queue), 0);
    int runs = 0;
    BspWorkItem item;
    WorkItem_Init(&item, countRun, &runs);
    EXPECT_EQ(WorkQueue_Queue(&queue, &item), 0);
    // Still waiting in the queue, the item is not added again, and the return value 1 says so.
    EXPECT_EQ(WorkQueue_Queue(&queue, &item), 1);
    WorkQueue_RunAll(&queue);
    EXPECT_EQ(runs, 1);
    // Cancelled before it ran, it does not run; queued again afterwards, it does.
    WorkQueue_Queue(&queue, &item);
    EXPECT_EQ(WorkQueue_Cancel(&item), 0);
    // The item has already left the queue, so there is nothing to cancel.
    EXPECT_EQ(WorkQueue_Cancel(&item), 1);
    WorkQueue_RunAll(&queue);
    EXPECT_EQ(runs, 1);
    WorkQueue_Queue(&queue, &item);
    WorkQueue_RunAll(&queue);
    EXPECT_EQ(runs, 2);
    WorkQueue_Destroy(&queue);
}

}  // namespace
