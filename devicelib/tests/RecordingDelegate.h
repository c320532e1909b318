#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "IZqDeviceLibNotificationDelegate.h"
#include "ZqString.h"
#include "ZqVariant.h"

// Stands in for the engine bridge: records every notification of the device library with its
// device handle and, when the payload carries one, the device state. Tests wait for what they
// expect; an optional reaction runs inside the notification, on the posting thread.
class RecordingDelegate : public IZqDeviceLibNotificationDelegate {
public:
    struct Posted {
        uint32_t deviceId;
        std::string name;
        int32_t state;          // -1 when the payload names no state
        float value = -1.0f;    // the payload when it is a float (update progress)
    };
    using Reaction = std::function<void(uint32_t deviceId, const std::string& name)>;

    void HandleDeviceLibNotification(uint32_t deviceId, const ZqString& name, ZqVariant* payload,
                                     void*) override {
        int32_t state = -1;
        float value = -1.0f;
        if (payload != nullptr && payload->dictionary() != nullptr) {
            state = payload->get("DeviceState").toInt32();
        } else if (payload != nullptr && payload->type() == kVarFloat) {
            value = payload->floatValue();
        }
        Reaction reaction;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            posted_.push_back({deviceId, name.text(), state, value});
            reaction = reaction_;
        }
        changed_.notify_all();
        if (reaction) {
            reaction(deviceId, name.text());
        }
    }

    void setReaction(Reaction reaction) {
        std::lock_guard<std::mutex> guard(mutex_);
        reaction_ = std::move(reaction);
    }

    std::vector<Posted> posted() {
        std::lock_guard<std::mutex> guard(mutex_);
        return posted_;
    }

    size_t count(const std::string& name) {
        std::lock_guard<std::mutex> guard(mutex_);
        return countLocked(name);
    }

    // Waits (real time, generously bounded: the detection thread works in passes) until `name`
    // was posted at least `times` times.
    bool waitFor(const std::string& name, size_t times = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        // A bound against hangs only: a loaded machine can be slow.
        return changed_.wait_for(lock, std::chrono::seconds(60),
                                 [&] { return countLocked(name) >= times; });
    }

    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        posted_.clear();
    }

private:
    size_t countLocked(const std::string& name) const {
        size_t n = 0;
        for (const Posted& p : posted_) {
            n += p.name == name ? 1 : 0;
        }
        return n;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Posted> posted_;
    Reaction reaction_;
};
