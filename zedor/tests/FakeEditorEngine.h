#pragma once

// An engine that hands out its utilities, lock, edit-buffer record and librarian service, and
// records every post with a copy of its payload and whether the engine's lock was held.

#include <string>
#include <thread>
#include <vector>

#include "DeviceDataContext.h"
#include "IZqEditorEngine.h"
#include "ZqMutex.h"
#include "ZqVariant.h"

class FakeEditorEngine : public IZqEditorEngine {
public:
    struct Post {
        std::string name;
        ZqVariant payload;
        bool lockHeld;
    };

    explicit FakeEditorEngine(DeviceSpecificEditorLibUtils* utilities = nullptr,
                              IZqLibrarianService* service = nullptr)
        : utilities_(utilities), service_(service) {}

    DeviceSpecificEditorLibUtils* utilities() override { return utilities_; }
    ZqMutex& lock() override { return lock_; }
    const DeviceDataContext* activeDeviceDataContext() override {
        return hasEditBuffer ? &context : nullptr;
    }
    void post(const ZqString& name, const ZqVariant& payload) override {
        posts.push_back({name.text(), payload, isLockHeld()});
    }
    ZqString GetApplicationName() const override { return applicationName; }
    uint32_t GetApplicationVersion() const override { return applicationVersion; }
    IZqLibrarianService* librarianService() override { return service_; }

    bool hasEditBuffer = false;
    DeviceDataContext context;
    ZqString applicationName;
    uint32_t applicationVersion = 0;
    std::vector<Post> posts;

private:
    // The lock is recursive, so only another thread can tell whether somebody holds it.
    bool isLockHeld() {
        bool taken = false;
        std::thread probe([&] {
            taken = lock_.tryLock();
            if (taken) {
                lock_.unlock();
            }
        });
        probe.join();
        return !taken;
    }

    DeviceSpecificEditorLibUtils* utilities_;
    IZqLibrarianService* service_;
    ZqMutex lock_;
};
