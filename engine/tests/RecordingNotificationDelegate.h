#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IZeDorNotificationDelegate.h"
#include "ZqString.h"
#include "ZqVariant.h"

// The engine's client as a recorder: every report with its name, a copy of its payload, the
// address of the payload it was handed, the context and the thread it came on.
class RecordingNotificationDelegate : public IZeDorNotificationDelegate {
public:
    struct Report {
        std::string name;
        ZqVariant payload;
        const ZqVariant* payloadAddress;
        void* context;
        std::thread::id thread;
    };

    int32_t handleZeDorNotification(const ZqString* name, const ZqVariant* payload,
                                    void* context) override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            reports_.push_back({name != nullptr ? name->text() : "",
                                payload != nullptr ? *payload : ZqVariant(), payload, context,
                                std::this_thread::get_id()});
        }
        changed_.notify_all();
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
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        reports_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
};
