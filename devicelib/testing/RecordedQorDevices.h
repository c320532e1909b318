#pragma once

#include <mutex>
#include <vector>

#include "ZqQorDevice.h"

namespace zqtest {

// Every vezurozer device object that detection creates, kept so that a test can look at the
// object itself: install create with ZqMIDIDeviceCenter::SetQorDeviceFactory. The objects stay
// the device center's; a test clears the record before the center deletes them.
class RecordedQorDevices {
public:
    static ZqMidiDevice* create(IZqDeviceOwner* owner) {
        auto* device = static_cast<ZqQorDevice*>(ZqQorDevice::Create(owner));
        std::lock_guard<std::mutex> guard(lock_);
        devices_.push_back(device);
        return device;
    }
    static std::vector<ZqQorDevice*> all() {
        std::lock_guard<std::mutex> guard(lock_);
        return devices_;
    }
    // The one created last, or null.
    static ZqQorDevice* last() {
        std::lock_guard<std::mutex> guard(lock_);
        return devices_.empty() ? nullptr : devices_.back();
    }
    static void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        devices_.clear();
    }

private:
    static inline std::mutex lock_;
    static inline std::vector<ZqQorDevice*> devices_;
};

}  // namespace zqtest
