#include "ZqThreadPool.h"

#include <pthread.h>

#include <atomic>
#include <map>
#include <mutex>
#include <new>

#include "ZqEvent.h"
#include "ZqException.h"
#include "ZqMutex.h"

// One record per registered thread, owned by the registry until the thread is joined.
struct ZqThreadPool::ThreadInfo {
    pthread_t thread{};
    uint32_t id = 0;
    IThreadEntry* entry = nullptr;
    ThreadProc proc = nullptr;
    void* arg = nullptr;
    ZqEvent done;
    // Written by the thread without the registry lock; the owner reads it after done was set.
    std::atomic<int32_t> result{0};
    std::atomic<bool> running{true};
    bool waitedFor = false;
    bool stopRequested = false;
    // Whichever of the thread (as its last step) and a destroyed registry sets this second
    // releases the record: a registry that goes away while the thread runs must not free the
    // record under it, and the record must not outlive both.
    std::atomic<bool> released{false};
};

struct ZqThreadPool::Block {
    ZqMutex lock;
    std::map<uint32_t, ThreadInfo*> table;
};

namespace {

// Guards creating and deleting the instance. A std::mutex is constant-initialised, so the
// registry may be reached from static constructors of other files.
std::mutex gInstanceMutex;
ZqThreadPool* gInstance = nullptr;

std::atomic<bool> gMainThreadSet{false};
std::atomic<pthread_t> gMainThread{};

// Ids count from 1 for the whole run, across registry instances; 0 means "no thread".
std::atomic<uint32_t> gNextId{1};

uint32_t drawId() {
    uint32_t id = gNextId.fetch_add(1);
    while (id == 0) {
        id = gNextId.fetch_add(1);
    }
    return id;
}

// Holds the registry lock for one scope.
class RegistryLock {
public:
    explicit RegistryLock(ZqMutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~RegistryLock() { mutex_.unlock(); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

private:
    ZqMutex& mutex_;
};

}  // namespace

ZqThreadPool::ZqThreadPool() : block_(std::make_unique<Block>()) {}

ZqThreadPool::~ZqThreadPool() {
    for (auto& [id, record] : block_->table) {
        if (record->released.exchange(true)) {
            // The body has returned and the thread touches the record no more: reap the thread
            // and free the record.
            pthread_join(record->thread, nullptr);
            delete record;
        } else {
            // Still running: the thread detaches itself and frees the record when it ends.
        }
    }
    block_->table.clear();
}

ZqThreadPool* ZqThreadPool::instance() {
    std::lock_guard<std::mutex> guard(gInstanceMutex);
    if (gInstance == nullptr) {
        gInstance = new ZqThreadPool();
    }
    return gInstance;
}

void ZqThreadPool::destroyInstance() {
    std::lock_guard<std::mutex> guard(gInstanceMutex);
    delete gInstance;
    gInstance = nullptr;
}

void ZqThreadPool::setMainThread() {
    gMainThread.store(pthread_self());
    gMainThreadSet.store(true);
}

bool ZqThreadPool::isMainThread() {
    return gMainThreadSet.load() && pthread_equal(pthread_self(), gMainThread.load()) != 0;
}

bool ZqThreadPool::startThread(IThreadEntry* entry, void* arg, uint32_t* outId) {
    auto record = std::make_unique<ThreadInfo>();
    record->entry = entry;
    record->arg = arg;
    // The entry-object form draws its id only once the thread exists, so a failed start uses
    // up no id.
    return start(std::move(record), false, outId);
}

bool ZqThreadPool::startThread(ThreadProc proc, void* arg, uint32_t* outId) {
    auto record = std::make_unique<ThreadInfo>();
    record->proc = proc;
    record->arg = arg;
    // The function form draws its id before the thread is created; a failed start uses it up.
    return start(std::move(record), true, outId);
}

bool ZqThreadPool::start(std::unique_ptr<ThreadInfo> record, bool idBeforeCreation,
                         uint32_t* outId) {
    // The table node is allocated before the thread exists, so that running out of memory can
    // never leave a started thread without a record in the table.
    std::map<uint32_t, ThreadInfo*>::node_type node;
    try {
        std::map<uint32_t, ThreadInfo*> scratch;
        scratch.emplace(0, nullptr);
        node = scratch.extract(scratch.begin());
    } catch (const std::bad_alloc&) {
        throw kZqExceptionNoStorage;
    }

    RegistryLock lock(block_->lock);
    if (idBeforeCreation) {
        record->id = drawId();
    }
    ThreadInfo* raw = record.get();
    if (pthread_create(&raw->thread, nullptr, &ZqThreadPool::threadMain, raw) != 0) {
        return false;
    }
    record.release();
    if (!idBeforeCreation) {
        raw->id = drawId();
    }
    node.key() = raw->id;
    node.mapped() = raw;
    block_->table.insert(std::move(node));
    if (outId != nullptr) {
        *outId = raw->id;
    }
    return true;
}

void* ZqThreadPool::threadMain(void* argument) {
    auto* record = static_cast<ThreadInfo*>(argument);
    int32_t result = 0;
    if (record->entry != nullptr) {
        result = record->entry->run(record->arg);
    } else if (record->proc != nullptr) {
        result = record->proc(record->arg);
    }
    record->result.store(result);
    record->running.store(false);
    record->done.set();
    if (record->released.exchange(true)) {
        // The registry was destroyed while this thread ran and left the record to it.
        pthread_detach(pthread_self());
        delete record;
    }
    return nullptr;
}

void ZqThreadPool::requestStop(uint32_t id) {
    RegistryLock lock(block_->lock);
    const auto found = block_->table.find(id);
    if (found != block_->table.end()) {
        found->second->stopRequested = true;
    }
}

bool ZqThreadPool::isStopRequested(uint32_t id) {
    RegistryLock lock(block_->lock);
    const auto found = block_->table.find(id);
    return found != block_->table.end() && found->second->stopRequested;
}

bool ZqThreadPool::isRunning(uint32_t id) {
    RegistryLock lock(block_->lock);
    const auto found = block_->table.find(id);
    return found != block_->table.end() && found->second->running.load();
}

uint32_t ZqThreadPool::currentThreadId() {
    const pthread_t self = pthread_self();
    RegistryLock lock(block_->lock);
    for (const auto& [id, record] : block_->table) {
        if (pthread_equal(record->thread, self) != 0) {
            return id;
        }
    }
    return 0;
}

int32_t ZqThreadPool::waitForThread(uint32_t id, uint32_t ms) {
    ThreadInfo* record = nullptr;
    {
        RegistryLock lock(block_->lock);
        const auto found = block_->table.find(id);
        if (found == block_->table.end()) {
            return kNotRegistered;
        }
        record = found->second;
        if (record->waitedFor) {
            return kAlreadyWaitedFor;
        }
        // While this flag is set no other caller joins the thread, so the record stays valid
        // during the wait below, which runs without the registry lock.
        record->waitedFor = true;
    }
    if (!record->done.wait(ms)) {
        RegistryLock lock(block_->lock);
        record->waitedFor = false;
        return kTimedOut;
    }
    const int32_t result = record->result.load();
    {
        RegistryLock lock(block_->lock);
        block_->table.erase(id);
    }
    pthread_join(record->thread, nullptr);
    delete record;
    return result;
}

void ZqThreadPool::join(uint32_t id) {
    ThreadInfo* record = nullptr;
    {
        RegistryLock lock(block_->lock);
        const auto found = block_->table.find(id);
        if (found == block_->table.end() || found->second->waitedFor) {
            return;
        }
        record = found->second;
        // Claimed like a wait, so that no other caller joins or frees the record meanwhile.
        record->waitedFor = true;
    }
    // Joined outside the registry lock and with the record still registered: the thread may
    // need the registry (for example to find and poll its stop flag) before it can end.
    pthread_join(record->thread, nullptr);
    {
        RegistryLock lock(block_->lock);
        block_->table.erase(id);
    }
    delete record;
}
