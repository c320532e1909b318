#pragma once

#include <cstdint>
#include <memory>

// Process-wide registry through which every worker thread of the native subsystems is started,
// stopped and joined. Each thread gets an id (from 1, never reused within a run) and a record
// that lives until the thread is joined; stopping is co-operative: the owner raises a flag that
// the thread's loop polls, then waits for the thread's result. Safe from any thread.
class ZqThreadPool {
public:
    // A thread body object; run is called on the new thread with the start argument.
    class IThreadEntry {
    public:
        virtual ~IThreadEntry() = default;
        virtual int32_t run(void* arg) = 0;

    protected:
        IThreadEntry() = default;
        IThreadEntry(const IThreadEntry&) = default;
        IThreadEntry& operator=(const IThreadEntry&) = default;
    };

    // A thread body function, called on the new thread with the start argument.
    using ThreadProc = int32_t (*)(void* arg);

    // Results of waitForThread that are not a thread's own result.
    static constexpr int32_t kNotRegistered = -1;
    static constexpr int32_t kAlreadyWaitedFor = -100;
    static constexpr int32_t kTimedOut = -101;

    // The registry, created empty on first use.
    static ZqThreadPool* instance();
    // Deletes the registry; a later instance() makes a new, empty one and ids keep counting.
    // Records of threads that still run are handed over to those threads, which release them
    // when their body returns.
    static void destroyInstance();

    // Records the calling thread as the main thread.
    static void setMainThread();
    static bool isMainThread();

    // Start a joinable thread and register it; the id goes to outId when it is not null. False
    // when the thread cannot be created (nothing is registered then). Throws eZqException 1
    // when the table entry cannot be allocated.
    bool startThread(IThreadEntry* entry, void* arg, uint32_t* outId);
    bool startThread(ThreadProc proc, void* arg, uint32_t* outId);

    // Raises the co-operative stop flag; unknown ids are ignored.
    void requestStop(uint32_t id);
    // The stop flag; false for unknown ids.
    bool isStopRequested(uint32_t id);
    // True until the thread's body has returned; false for unknown ids.
    bool isRunning(uint32_t id);
    // The id of the calling thread, 0 when it was not started through the registry.
    uint32_t currentThreadId();
    // Waits up to ms milliseconds (0xFFFFFFFF: no limit) for the thread's end, then joins and
    // unregisters it and returns its result; kNotRegistered, kAlreadyWaitedFor or kTimedOut
    // otherwise (a time-out leaves the thread registered).
    int32_t waitForThread(uint32_t id, uint32_t ms);
    // Waits for the thread to end, joins and unregisters it; nothing for unknown ids or for a
    // thread that another caller is already waiting for or joining. A running thread is not
    // stopped: its owner requests the stop first.
    void join(uint32_t id);

    virtual ~ZqThreadPool();
    ZqThreadPool(const ZqThreadPool&) = delete;
    ZqThreadPool& operator=(const ZqThreadPool&) = delete;

private:
    struct Block;
    struct ThreadInfo;

    ZqThreadPool();
    bool start(std::unique_ptr<ThreadInfo> record, bool idBeforeCreation, uint32_t* outId);
    static void* threadMain(void* record);

    std::unique_ptr<Block> block_;
};
