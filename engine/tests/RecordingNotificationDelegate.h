#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "IZeDorNotificationDelegate.h"
#include "ZqString.h"
#include "ZqThreadPool.h"
#include "ZqVariant.h"

// The engine's client as a recorder: every report with its name, a copy of its payload, the
// address of the payload it was handed, the context and the thread it came on. An optional
// reaction runs inside the report, on the reporting thread, after the record was made.
class RecordingNotificationDelegate : public IZeDorNotificationDelegate {
public:
    struct Report {
        std::string name;
        ZqVariant payload;
        const ZqVariant* payloadAddress;
        void* context;
        std::thread::id thread;
        uint32_t poolThread;  // the thread's id in the thread registry, 0 for none
    };
    using Reaction = std::function<void(const std::string& name)>;

    int32_t handleZeDorNotification(const ZqString* name, const ZqVariant* payload,
                                    void* context) override {
        const std::string text = name != nullptr ? name->text() : "";
        Reaction reaction;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            reports_.push_back({text, payload != nullptr ? *payload : ZqVariant(), payload, context,
                                std::this_thread::get_id(),
                                ZqThreadPool::instance()->currentThreadId()});
            reaction = reaction_;
        }
        changed_.notify_all();
        if (reaction) {
            reaction(text);
        }
        return 0;
    }

    std::vector<Report> reports() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return reports_;
    }
    std::vector<Report> reports(const std::string& name) const {
        std::vector<Report> found;
        for (const Report& report : reports()) {
            if (report.name == name) {
                found.push_back(report);
            }
        }
        return found;
    }
    // Waits (real time, bounded) for count reports of the name.
    bool waitFor(const std::string& name, size_t count = 1,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            size_t seen = 0;
            for (const Report& report : reports_) {
                seen += report.name == name ? 1 : 0;
            }
            return seen >= count;
        });
    }
    void setReaction(Reaction reaction) {
        std::lock_guard<std::mutex> guard(mutex_);
        reaction_ = std::move(reaction);
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        reports_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
    Reaction reaction_;
};
