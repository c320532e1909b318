#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "IZqDeviceOwner.h"
#include "ZqDevice.h"
#include "ZqString.h"
#include "ZqVariant.h"

// Stands in for the device center: records every notification a device posts, with the device's
// handle, the name and a copy of the payload.
class FakeDeviceOwner : public IZqDeviceOwner {
public:
    struct Posted {
        uint32_t deviceId;
        std::string name;
        ZqVariant payload;
    };

    void PostNotification(ZqDevice* device, const ZqString& name, ZqVariant* payload) override {
        std::lock_guard<std::mutex> guard(mutex_);
        posted_.push_back({device != nullptr ? device->GetDeviceID() : 0, name.text(),
                           payload != nullptr ? *payload : ZqVariant()});
    }

    std::vector<Posted> posted() {
        std::lock_guard<std::mutex> guard(mutex_);
        return posted_;
    }

    size_t count(const std::string& name) {
        std::lock_guard<std::mutex> guard(mutex_);
        size_t n = 0;
        for (const auto& p : posted_) {
            n += (p.name == name) ? 1 : 0;
        }
        return n;
    }

private:
    std::mutex mutex_;
    std::vector<Posted> posted_;
};
