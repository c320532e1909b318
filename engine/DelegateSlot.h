#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// A delegate the engine calls from its own threads, with the calls into it that are in flight.
// The delegate is read and a call counted under one lock; set() returns only once no other
// thread is still in a call into the delegate it replaced, so the owner may destroy that delegate
// as soon as set() returns. A delegate that sets a delegate from inside its own call does not
// wait for itself (calls are counted per thread).
template <typename Delegate>
class DelegateSlot {
public:
    // One call: the delegate and its context as they stand, counted until the call ends.
    class Call {
    public:
        explicit Call(DelegateSlot& slot) : slot_(slot) {
            const std::lock_guard<std::mutex> guard(slot_.mutex_);
            delegate_ = slot_.delegate_;
            context_ = slot_.context_;
            if (delegate_ != nullptr) {
                slot_.callers_.push_back(std::this_thread::get_id());
            }
        }
        ~Call() {
            if (delegate_ == nullptr) {
                return;
            }
            const std::lock_guard<std::mutex> guard(slot_.mutex_);
            std::vector<std::thread::id>& callers = slot_.callers_;
            const auto mine = std::find(callers.begin(), callers.end(), std::this_thread::get_id());
            if (mine != callers.end()) {
                callers.erase(mine);
            }
            slot_.callsEnded_.notify_all();
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

        Delegate* delegate() const { return delegate_; }
        void* context() const { return context_; }

    private:
        DelegateSlot& slot_;
        Delegate* delegate_ = nullptr;
        void* context_ = nullptr;
    };

    void set(Delegate* delegate, void* context) {
        std::unique_lock<std::mutex> guard(mutex_);
        delegate_ = delegate;
        context_ = context;
        const std::thread::id self = std::this_thread::get_id();
        ++waits_;
        callsEnded_.wait(guard, [&] {
            return std::all_of(callers_.begin(), callers_.end(),
                               [&](std::thread::id caller) { return caller == self; });
        });
        --waits_;
    }

    Delegate* delegate() const {
        const std::lock_guard<std::mutex> guard(mutex_);
        return delegate_;
    }
    void* context() const {
        const std::lock_guard<std::mutex> guard(mutex_);
        return context_;
    }
    // Whether a set() is waiting for a call into the delegate it replaced.
    bool waitingForCalls() const {
        const std::lock_guard<std::mutex> guard(mutex_);
        return waits_ != 0 && !callers_.empty();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable callsEnded_;
    Delegate* delegate_ = nullptr;
    void* context_ = nullptr;
    std::vector<std::thread::id> callers_;
    unsigned waits_ = 0;
};
