/*
 * Records what services push and report so that a test can inspect it afterwards. The typed push
 * methods turn their value into text and meet in one private recorder, which stores the entry
 * under the mutex and then runs the hook with the mutex released. The readers return copies made
 * under that same mutex, so a test may look at the records while other threads are still pushing.
 */
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EngineIntegratorInterface.h"
#include "ICloudAssetManagerNotificationDelegate.h"
#include "ZqString.h"

namespace zqtest {

// An integrator that records every push in order, every report text and every firmware update
// state, and never waits for another thread. A hook may run test code inside each push (on the
// pushing thread, after the push is recorded). It is also the cloud client's notification
// delegate and counts the cloud notifications.
class RecordingIntegrator : public EngineIntegratorInterface,
                            public ICloudAssetManagerNotificationDelegate {
public:
    struct Push {
        std::string operation;  // "float", "integer", "bool", "string", "stringArray"
        std::string group;
        std::string param;
        std::string value;  // the value as text; a list as its elements joined by "|"
        bool onDevice = false;
        // The thread that made the push, so a test can tell whether it came from the caller or
        // from a worker.
        std::thread::id thread;
    };

    // Read without the mutex, so set it before another thread can push. Left empty, it is skipped.
    std::function<void(const Push&)> onPush;

    std::vector<Push> pushes() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return pushes_;
    }
    std::vector<std::string> reports() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return reports_;
    }
    std::vector<int32_t> firmwareStates() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return states_;
    }
    // The pushes of one parameter, in order.
    std::vector<Push> pushesOf(const std::string& param) const {
        std::vector<Push> found;
        // Works on the copy that pushes() returns, so the mutex is not held while filtering.
        for (const Push& push : pushes()) {
            if (push.param == param) {
                found.push_back(push);
            }
        }
        return found;
    }
    // Leaves the count of cloud notifications and the hook as they are; a test that needs a fresh
    // count has to compare against an earlier one.
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        pushes_.clear();
        reports_.clear();
        states_.clear();
    }

    int32_t reportMessage(const ZqString& message, int32_t /*flag*/) override {
        std::lock_guard<std::mutex> guard(mutex_);
        // A null text is stored as an empty string, because building a std::string from a null
        // pointer is undefined. The flag is not kept.
        reports_.emplace_back(message.text() ? message.text() : "");
        return 0;
    }
    void setFirmwareUpdateState(int32_t state) override {
        std::lock_guard<std::mutex> guard(mutex_);
        states_.push_back(state);
    }
    int32_t reservedOperationA() override { return 6; }
    int32_t reservedOperationB() override { return 6; }

    int32_t pushFloatValue(const ZqString& g, const ZqString& p, float v, bool d) override {
        // std::to_string writes six decimals, so a push of 0.5 is recorded as "0.500000" and
        // expectations must be spelled that way.
        return record("float", g, p, std::to_string(v), d);
    }
    int32_t pushIntegerValue(const ZqString& g, const ZqString& p, int32_t v, bool d) override {
        return record("integer", g, p, std::to_string(v), d);
    }
    int32_t pushBoolValue(const ZqString& g, const ZqString& p, bool v, bool d) override {
        return record("bool", g, p, v ? "true" : "false", d);
    }
    int32_t pushStringValue(const ZqString& g, const ZqString& p, const ZqString& v,
                            bool d) override {
        return record("string", g, p, text(v), d);
    }
    int32_t pushStringArrayValue(const ZqString& g, const ZqString& p,
                                 const std::vector<ZqString>& v, bool d) override {
        std::string joined;
        for (size_t i = 0; i < v.size(); ++i) {
            // The separator goes before each element but the first: a and b give "a|b". An empty
            // list and a list holding one empty string both give "".
            joined += (i ? "|" : "") + text(v[i]);
        }
        return record("stringArray", g, p, joined, d);
    }

    // The parameter is unsigned, so a negative status converted to it becomes a large number and
    // counts as not handled.
    bool isHandledStatus(uint32_t status) override { return status < 3; }
    void handleDeviceLibNotification(uint32_t, const ZqString&, ZqVariant*, void*) override {}
    void handleZeDorNotification(const ZqString&, ZqVariant*) override {}
    void handleTunerChange(bool) override {}
    void handleSecondTunerCallback() override {}
    int32_t handleCloudNotification() override {
        std::lock_guard<std::mutex> guard(mutex_);
        ++cloudNotifications_;
        return 0;
    }
    int32_t cloudNotifications() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return cloudNotifications_;
    }

private:
    static std::string text(const ZqString& value) { return value.text() ? value.text() : ""; }

    int32_t record(const char* operation, const ZqString& group, const ZqString& param,
                   std::string value, bool onDevice) {
        // The entry is built before locking, which keeps the text conversions out of the locked
        // part.
        Push push{operation, text(group), text(param), std::move(value), onDevice,
                  std::this_thread::get_id()};
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // Copied and not moved, since the hook below still needs the entry.
            pushes_.push_back(push);
        }
        // The mutex is already released here, so the hook may call pushes() or push again; a
        // std::mutex can't be locked twice by one thread. A hook that pushes is itself run again
        // for that push and needs its own way to stop.
        if (onPush) {
            onPush(push);
        }
        return 0;
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<Push> pushes_;
    std::vector<std::string> reports_;
    std::vector<int32_t> states_;
    int32_t cloudNotifications_ = 0;
};

}  // namespace zqtest
