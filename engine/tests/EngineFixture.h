#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "EditBufferContext.h"
#include "EditorLibrarian.h"
#include "QorEditorLibUtils.h"
#include "TempFolder.h"
#include "ZqString.h"
#include "ZqVariant.h"
#include "TestPaths.h"

struct EditorLibrarianTestAccess {
    // Makes the engine the shared one (null: none), as the factory does for its own.
    static void makeShared(EditorLibrarian* engine) { EditorLibrarian::setShared(engine); }
    // Files the active edit buffer under another key, as a connection would.
    static void setActiveDeviceKey(EditorLibrarian* engine, const char* key) {
        engine->setActiveDeviceKey(ZqString(key));
    }
    // Queues a progress report behind whatever the engine's event thread has queued: once
    // "ZeDor_TaskProgress" with this percentage arrives, every event queued before it was handled.
    static void queueProgressMark(EditorLibrarian* engine, uint32_t percent) {
        engine->eventQueue_.postEvent(EditorLibrarian::kTaskProgressEvent, percent, 0, 0);
    }
};

struct EditBufferContextTestAccess {
    static uint32_t queueThreadId(EditBufferContext& buffer) { return buffer.queue_.threadId(); }
    static uint32_t throttleThreadId(EditBufferContext& buffer) {
        return buffer.throttleLoop_.threadId.load();
    }
    static uint32_t pollThreadId(EditBufferContext& buffer) {
        return buffer.pollLoop_.threadId.load();
    }
    static uint32_t pendingThreadId(EditBufferContext& buffer) {
        return buffer.pendingLoop_.threadId.load();
    }
    static bool throttleFirstPassDone(EditBufferContext& buffer) {
        return buffer.throttleFirstPassDone_.load();
    }
    // Whether the throttle loop sleeps on its empty store.
    static bool throttleIdle(EditBufferContext& buffer) {
        buffer.throttleLock_.lock();
        const bool idle = buffer.throttleIdle_;
        buffer.throttleLock_.unlock();
        return idle;
    }
    static bool pendingFirstPassDone(EditBufferContext& buffer) {
        return buffer.pendingFirstPassDone_.load();
    }
    static bool deviceDirtyFlagSet(EditBufferContext& buffer) {
        return buffer.deviceDirtyFlagSet_.load();
    }
    static void setDeviceDirtyFlagSet(EditBufferContext& buffer, bool set) {
        buffer.deviceDirtyFlagSet_.store(set);
    }
    static void wakePollLoop(EditBufferContext& buffer) { buffer.pollWake_.set(); }
    // Drops the editor service reference while the loops keep running.
    static void forgetEditorService(EditBufferContext& buffer) {
        buffer.serviceLock_.lock();
        buffer.editorService_ = nullptr;
        buffer.serviceLock_.unlock();
    }
    static ZqMutex& serviceLock(EditBufferContext& buffer) { return buffer.serviceLock_; }
    // The throttled store as "group/param=value" lines in walk order, and the cursor.
    static std::vector<std::string> store(EditBufferContext& buffer) {
        std::vector<std::string> lines;
        buffer.throttleLock_.lock();
        for (const auto& [group, entries] : buffer.throttledParams_) {
            for (const auto& [param, value] : entries) {
                lines.push_back(group + "/" + param + "=" + ZqString(value, false).text());
            }
        }
        buffer.throttleLock_.unlock();
        return lines;
    }
    static ZqVariant storedValue(EditBufferContext& buffer, const std::string& group,
                                 const std::string& param) {
        buffer.throttleLock_.lock();
        ZqVariant value;
        const auto entries = buffer.throttledParams_.find(group);
        if (entries != buffer.throttledParams_.end() && entries->second.count(param) != 0) {
            value = entries->second.at(param);
        }
        buffer.throttleLock_.unlock();
        return value;
    }
    using QueuedCall = int32_t (EditBufferContext::*)(uint32_t, ZqVariant*, ZqVariant*);
    static void postToQueue(EditBufferContext& buffer, QueuedCall call, const ZqVariant& payload) {
        buffer.queue_.post(call, &payload, 0, &buffer);
    }
    static std::string cursor(EditBufferContext& buffer) {
        buffer.throttleLock_.lock();
        const std::string text = buffer.throttleCursorGroup_ + "/" + buffer.throttleCursorParam_;
        buffer.throttleLock_.unlock();
        return text;
    }
};

// The family's utilities with a record of the calls that send something to the device.
class RecordingUtilities : public QorEditorLibUtils {
public:
    struct Upload {
        std::string name;
        std::string value;
        uint64_t device;
        const void* symbols;
    };

    int32_t uploadPresetProperty(const char* name, const ZqVariant& value, uint64_t device,
                                 const void* symbols) override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            uploads_.push_back({name, ZqString(value, false).text(), device, symbols});
        }
        return QorEditorLibUtils::uploadPresetProperty(name, value, device, symbols);
    }

    std::vector<Upload> uploads() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return uploads_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Upload> uploads_;
};

// A copy of the synthetic resources (model definitions, default presets, symbol tables) in a
// temporary folder, so that a test may take files away or add its own.
class ResourceCopy {
public:
    ResourceCopy() {
        std::filesystem::create_directories(folder_.path() / "resources");
        for (const auto& entry : std::filesystem::directory_iterator(ZQ_RESOURCES)) {
            if (entry.is_regular_file()) {
                std::filesystem::copy_file(entry.path(),
                                           folder_.path() / "resources" / entry.path().filename());
            }
        }
    }

    std::filesystem::path path() const { return folder_.path() / "resources"; }
    ZqString zqPath() const { return ZqString(path().string().c_str()); }
    std::string file(const std::string& name) const { return (path() / name).string(); }
    void write(const std::string& name, const std::string& text) const {
        folder_.write("resources/" + name, text);
    }
    void remove(const std::string& name) const { std::filesystem::remove(path() / name); }

private:
    zqtest::TempFolder folder_;
};

// The fixture's default preset file text with another meta record: the members inside its
// braces, for example "\"name\": \"A\", \"tnid\": 7".
inline std::string presetTextWithMeta(const std::string& members) {
    static constexpr const char* kDefaultMeta =
        "{\"name\": \"Default Electric\", \"tnid\": 81985529216486895}";
    std::string text =
        zqtest::TempFolder::read(std::filesystem::path(ZQ_RESOURCES) / "default_preset.json");
    const size_t at = text.find(kDefaultMeta);
    EXPECT_NE(at, std::string::npos);
    return text.replace(at, std::string(kDefaultMeta).size(), "{" + members + "}");
}

// The device-connection file the engine reads at Initialize: written with the given text, or
// removed (the test process's private application-support folder holds it).
inline void setDeviceConnectionFile(const char* text) {
    const QorEditorLibUtils utilities;
    const std::filesystem::path file(utilities.getDeviceConnectionFilePath().text());
    std::filesystem::remove(file);
    if (text != nullptr) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
}
