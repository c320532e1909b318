#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ZqString.h"
#include "ZqVariant.h"
#include "ZqZeDorNotificationHandler.h"

// An observer of the engine's notification center that records every delivery: the name, the
// sender, the address of the user info it was handed, the user info's text, the thread and a
// copy of the user info. An optional reaction runs inside the delivery, on the posting thread,
// after the record was made.
class RecordingObserver : public ZqZeDorNotificationHandler {
public:
    struct Delivery {
        std::string name;
        void* sender;
        const ZqVariant* userInfo;
        std::string text;
        std::thread::id thread;
        ZqVariant payload;  // a copy of the user info
    };
    using Reaction = std::function<void(const std::string& name, void* sender)>;

    int32_t handleNotification(const ZqString& name, const ZqVariant& userInfo,
                               void* sender) override {
        Reaction reaction;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            deliveries_.push_back({name.text(), sender, &userInfo,
                                   ZqString(userInfo, false).text(),
                                   std::this_thread::get_id(), userInfo});
            reaction = reaction_;
        }
        if (reaction) {
            reaction(name.text(), sender);
        }
        return 0;
    }

    void setReaction(Reaction reaction) {
        std::lock_guard<std::mutex> guard(mutex_);
        reaction_ = std::move(reaction);
    }

    std::vector<Delivery> deliveries() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return deliveries_;
    }

    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const Delivery& delivery : deliveries()) {
            result.push_back(delivery.name);
        }
        return result;
    }

    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        deliveries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Delivery> deliveries_;
    Reaction reaction_;
};
