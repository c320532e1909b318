#pragma once

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "IZeDorTunerDelegate.h"

// The engine's tuner client as a recorder: each state report with its words and thread, and
// how often the value callback (which the engine never calls) was called.
class RecordingTunerDelegate : public IZeDorTunerDelegate {
public:
    struct StateReport {
        bool tunerOn;
        uint32_t first;
        uint32_t second;
        std::thread::id thread;
    };

    void tunerStateChanged(bool tunerOn, uint32_t first, uint32_t second) override {
        std::lock_guard<std::mutex> guard(mutex_);
        states_.push_back({tunerOn, first, second, std::this_thread::get_id()});
    }
    void tunerValueChanged(const void*, void*) override {
        std::lock_guard<std::mutex> guard(mutex_);
        ++valueCalls_;
    }

    std::vector<StateReport> states() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return states_;
    }
    int valueCalls() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return valueCalls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<StateReport> states_;
    int valueCalls_ = 0;
};
