/*
 * Answers the engine's cloud questions from values a test sets beforehand, without any network.
 * The plain fields are returned as they stand, while the latest versions and the call record sit
 * behind one mutex, so that a test can read the record while the engine asks from another thread.
 * Three queries are recorded: setting the current device, asking for the steps path and the
 * newer-firmware check. The plain fields have no lock, so a test sets them before it starts the
 * engine's work.
 */
#pragma once

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "IStepsCloudClient.h"
#include "ZqTime.h"

namespace zqtest {

// A cloud client for the steps engine's tests: latest versions per product, a busy switch (the
// check answers 2), a slow switch (the check sleeps a scaled time), paths, agreement text and a
// release record, and a record of the calls.
class FakeStepsCloud : public IStepsCloudClient {
public:
    // The four atomics may be changed or read while a check runs on another thread.
    std::atomic<bool> busy{false};
    std::atomic<uint32_t> slowMs{0};
    std::atomic<bool> syncing{false};
    std::atomic<bool> checkRunning{false};
    int32_t flashIndex = 4;
    int32_t usbIndex = 5;
    uint32_t usbVersion = 0x1040000;
    ZqString eula = "Agreement";
    ZqString imagePath;
    ZqString stepsPath;
    uint64_t size = 0;
    ZqString md5;

    void setLatest(uint32_t productID, uint32_t version) {
        std::lock_guard<std::mutex> guard(mutex_);
        latest_[productID] = version;
    }
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }
    // Counts the newer-firmware checks by the start of their record, so the busy ones and those
    // for product 0 count too.
    int checks() const {
        int count = 0;
        for (const std::string& call : calls()) {
            count += call.rfind("isNewerFirmwareAvailable", 0) == 0 ? 1 : 0;
        }
        return count;
    }
    void clearCalls() {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.clear();
    }

    void setCurrentDevice(uint32_t productID, uint32_t flashVersion) override {
        record("setCurrentDevice " + hex(productID) + " " + hex(flashVersion));
    }
    ZqString getEulaText() override { return eula; }
    ZqString getFirmwareImagePath() override { return imagePath; }
    ZqString getFirmwareStepsDataPath(uint32_t hostProductID) override {
        record("getFirmwareStepsDataPath " + hex(hostProductID));
        return stepsPath;
    }
    int32_t isNewerFirmwareAvailable(bool& available, uint32_t productID,
                                     uint32_t installed) override {
        // Recorded before the sleep and with the mutex released again, so a test can see in
        // calls() that a slow check has begun.
        record("isNewerFirmwareAvailable " + hex(productID) + " " + hex(installed));
        available = false;
        if (slowMs.load()) {
            // Set only around the sleep: with slowMs at 0 a check never shows as running.
            checkRunning = true;
            ZqSleep(slowMs.load());
            checkRunning = false;
        }
        if (productID == 0 || busy) {
            return 2;
        }
        // The lookup takes the mutex itself, so it must not be held here. An equal version is not
        // newer: latest 0x20 against installed 0x20 gives false, against 0x1F true.
        const uint32_t latestVersion = getLatestFlashFirmwareVersion(productID);
        available = latestVersion != 0 && latestVersion > installed;
        return 0;
    }
    uint32_t getLatestFlashFirmwareVersion(uint32_t productID) override {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = latest_.find(productID);
        return found == latest_.end() ? 0 : found->second;
    }
    uint32_t getLatestUSBFirmwareVersion() override { return usbVersion; }
    bool isSyncingUpdates() override { return syncing; }
    int32_t firmwareImageIndex() override { return flashIndex; }
    int32_t usbFirmwareImageIndex() override { return usbIndex; }
    uint64_t filesize() override { return size; }
    ZqString md5Checksum() override { return md5; }

private:
    static std::string hex(uint32_t value) {
        char text[16];
        std::snprintf(text, sizeof text, "%X", value);
        return text;
    }
    void record(std::string call) {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::map<uint32_t, uint32_t> latest_;
    std::vector<std::string> calls_;
};

}  // namespace zqtest
