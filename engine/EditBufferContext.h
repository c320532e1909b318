#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DeviceDataContext.h"
#include "EditorLibrarianPreset.h"
#include "EditorServiceDelegate.h"
#include "ZqBuffer.h"
#include "ZqEvent.h"
#include "ZqMutex.h"
#include "ZqString.h"
#include "ZqThreadDispatchQueue.h"
#include "ZqThreadDispatchQueueDelegate.h"
#include "ZqThreadPool.h"
#include "ZqVariant.h"

class EditorFirmwareService;
class LibrarianFirmwareService;
class ZqBuffer;

// The engine's edit buffer of one device: the preset being edited, the device's two services
// while they are attached, the values still to be sent and the state of its worker loops. The
// engine owns it; it never owns the services. It reaches the engine's notification center and
// utilities through the engine's reach (ZqEngineReach.h).
//
// Threads: the engine's callers, the editor channel's receive thread (the delegate slots), the
// buffer's own dispatch worker and its loop threads. Locks, always taken in this order when
// more than one is held: the engine's editBufferLock, then serviceLock, then presetLock;
// throttleLock is only ever taken alone. No device round trip runs under presetLock or
// throttleLock, and nothing is posted while presetLock is held. No loop thread is joined while
// any lock is held: detachServices only asks the loops to stop, joinStoppedLoops waits for them.
class EditBufferLock;

class EditBufferContext : public EditorServiceDelegate, public ZqThreadDispatchQueueDelegate {
public:
    // While one lives, the notifications that edit buffers post on this thread are held back,
    // in order, and delivered on this thread by deliver() (or when it goes). The engine's
    // edit-buffer lock keeps one for as long as a thread holds it, so that observers run after
    // the lock is released: they reach the screens, whose own lock another thread may hold while
    // it reads the engine.
    class HeldNotifications {
    public:
        struct Held {
            std::string name;
            EditBufferContext* sender;
            ZqVariant payload;
        };

        HeldNotifications();
        ~HeldNotifications();
        HeldNotifications(const HeldNotifications&) = delete;
        HeldNotifications& operator=(const HeldNotifications&) = delete;
        void deliver();
        // Ends the holding and hands over what was held, for delivery later on this thread.
        std::vector<Held> take();
        // Posts notifications taken from a holder, in order (to an outer holder, if one is on).
        static void deliver(std::vector<Held>& held);

    private:
        friend class EditBufferContext;
        void stopHolding();
        std::vector<Held> held_;
        HeldNotifications* outer_;
        bool holding_ = true;
    };

    // The device's own identity, handed to the utilities as one 8-byte value.
    struct DeviceIdentity {
        uint32_t deviceId;
        uint32_t deviceVersion;
    };

    // Key under which device settings stand in the throttled store.
    static constexpr const char* kSettingsGroup = "";
    // Parameter ID of a group's pending asset change in the throttled store.
    static constexpr const char* kThrottledAsset = "throttledAsset";
    // Results of the sending operations.
    static constexpr int32_t kServicesNotReady = -8003;
    static constexpr int32_t kNoGlobalIndex = -103;
    // Attempts of a push to the device's current preset, and of the read of a pull, while the
    // device refuses.
    static constexpr int kPushAttempts = 5;
    static constexpr int kPullReadAttempts = 3;

    // A preset file's text and the result of reading it (0 or the file layer's code).
    struct PresetFile {
        ZqBuffer text;
        int32_t result = 0;
    };
    // Reads a preset file through the file layer's guarded read, bounded as a preset file.
    static PresetFile readPresetFile(const ZqString& presetPath);

    // Reads the preset file and imports it; the outcome is in lastResult(). Starts no thread.
    EditBufferContext(uint32_t deviceId, uint32_t deviceVersion, const ZqString& presetPath);
    // The same with the file read beforehand (readPresetFile), so that no file is read while
    // the caller holds a lock.
    EditBufferContext(uint32_t deviceId, uint32_t deviceVersion, const PresetFile& presetFile);
    // Stops the queue (calls still waiting are dropped) and every loop, waiting for each. Must
    // not run under any lock a loop cycle takes.
    ~EditBufferContext() override;
    EditBufferContext(const EditBufferContext&) = delete;
    EditBufferContext& operator=(const EditBufferContext&) = delete;

    // Device changes, on the editor channel's receive thread. None takes an edit-buffer lock or
    // waits for a reply: each hands its report to the buffer's worker as one job (the tuner
    // alone is reported on the spot), so the reports are handled in the order they came.
    void devicePresetChanged(int32_t presetIndex, bool saved) override;
    void assetChanged(const char* asset, const char* block) override;
    void paramChanged(const char* param, const char* block, const ZqVariant* value) override;
    void globalParamChanged(uint32_t globalIndex, const ZqVariant* value) override;
    void systemSettingChanged(uint32_t settingIndex, const ZqVariant* value) override;

    // Completions of the buffer's own queue: nothing to do.
    void dispatchQueued(uint32_t arg, ZqVariant* payload) override;
    void dispatchCompletedWhileStopping(uint32_t arg, ZqVariant* payload) override;
    void dispatchCompleted(uint32_t arg, ZqVariant* payload, ZqVariant* result) override;

    // Takes presetLock and hands out the preset; unlockPreset must follow.
    EditorLibrarianPreset* lockPreset();
    void unlockPreset();
    bool getDirtyState();
    void setDirtyState(bool dirty);
    // Sets the preset property and posts "EditBuffer_PropChanged" on the calling thread; with
    // sendToDevice the utilities upload it first. 0, or -4 when the preset refuses the value.
    int32_t setPresetProperty(const char* name, const ZqVariant* value, bool sendToDevice);
    // The preset property or tag under the key (group 2 or 1 of the preset), or null.
    ZqVariant getPresetProperty(const char* key);
    ZqVariant getPresetTag(const char* tagId);
    // Stores a tag and posts "EditBuffer_PropChanged" on the calling thread: 0, or -4 when the
    // preset refuses the value.
    int32_t setPresetTag(const char* tagId, const ZqVariant& value);

    // The preset as file text (replacing out's content); clearModified clears the modified flag
    // once the text is made.
    int32_t savePresetText(bool clearModified, ZqBuffer& out);
    // Imports preset file text as the new preset between "EditBuffer_PresetContentsWillChange"
    // and "...DidChange", and pushes it to an attached device that holds something else. The
    // import's error leaves the preset as it was; a failed push leaves the new preset. A caller
    // holding the engine's lock passes it: the push, which may wait out a reply time-out, runs
    // with it let go (see EditBufferLock::releaseWhile).
    // An import refused for a group's model (-8312) names the group and the model in `refused`
    // (when given).
    struct RefusedModel {
        ZqString group;
        ZqString model;
    };
    int32_t loadPresetText(const ZqBuffer& text, EditBufferLock* engineLock = nullptr, RefusedModel* refused = nullptr);
    // Makes a device slot the device's current preset and pulls it, between WillChange and
    // DidChange; -8003 (nothing posted) without ready services.
    int32_t loadDevicePreset(uint32_t index);
    // Writes the preset into a device slot; on success clears the modified flag when asked and
    // posts "EditBuffer_PresetSavedToDevice". -8003 without ready services.
    int32_t saveToDeviceSlot(bool clearModified, uint32_t index);
    // Direction 0 pushes the preset to the device's current preset (up to five attempts), any
    // other pulls the device's current preset and its index (up to three attempts at the read).
    // Only a refusal is tried again: a time-out or a service that is no longer ready ends the
    // push or the pull at once. Holds serviceLock throughout; -8003 without ready services.
    int32_t syncWithDevice(uint32_t direction);
    void setCurrentPresetUrl(const ZqString& url);
    ZqString currentPresetUrl() const;

    // Queues "EditBuffer_ParamChanged" with a copy of the payload, posted by the worker.
    void postParamChanged(const ZqVariant* payload);
    // Both services attached and each ready.
    bool servicesReady();

    // Hands the device's services to the buffer (both must be given, else nothing happens),
    // takes the device context from the editor service, sets the preset's device, synchronises
    // with the device in the direction (syncWithDevice) and starts the worker loops the
    // utilities ask for (a loop whose thread still runs is not started again).
    void attachServices(EditorFirmwareService* editor, LibrarianFirmwareService* librarian,
                        uint32_t direction);
    // Clears the service references and tells the loops to stop, without waiting for them: the
    // caller may hold the engine's locks. The queue keeps running.
    void detachServices();
    // Waits for the loops that detachServices stopped. Called with no lock held.
    void joinStoppedLoops();
    // Replaces the preset by a copy of the given one, parameters and parser state alike.
    void adoptPreset(const EditorLibrarianPreset* preset);

    bool isThrottledParamPending(const std::string& groupId, const std::string& paramId);
    void clearThrottledParams();
    // Stores the latest value of a (group, parameter) pair for the throttle loop; IDs are taken
    // as text. Neither wakes the loop nor sends.
    void queueThrottledParam(const ZqVariant& groupId, const ZqVariant& paramId,
                             const ZqVariant& value);
    // One drain step: takes the next entry of the walk out of the store and sends it.
    void sendNextThrottledParam();

    // Writes a value into the preset through the model definitions (converted and clamped),
    // then sends or queues it and announces it as asked. 0 when stored, unchanged or a device
    // volume; -4 when the preset refuses it.
    int32_t applyParamValue(const char* groupId, const char* paramId, const ZqVariant& value,
                            bool create, bool sendToDevice, bool notify);
    // Sends one value the way the device addresses it: 0, -8003 without ready services, -4 when
    // the model definitions refuse it, -103 for a preset-level value without an index, or the
    // editor service's result. Holds serviceLock for its whole run.
    int32_t sendParamValue(const char* groupId, const char* paramId, const ZqVariant& value);
    // Puts the asset into its block, sends the listed values in key order and reads the listed
    // parameters back: the asset's result, or -8003.
    int32_t syncAssetParams(const char* groupId, const char* assetId, const ZqVariant& transmit,
                            const ZqVariant& readBack);

    // Rewrites the group for a new asset: values shared by persist key are carried over, every
    // other parameter takes the new model's default. With sendToDevice the change goes to the
    // device (or into the throttled store) and is announced; without it (the device reported it)
    // it is announced. 0, or -4 for an unknown asset or a refused "@asset" write.
    int32_t setAsset(const char* groupId, const char* assetName, bool sendToDevice);
    // Queued on the buffer's worker for the device's reports.
    int32_t handleAssetChange(uint32_t arg, ZqVariant* payload, ZqVariant* result);
    int32_t handleParamChange(uint32_t arg, ZqVariant* payload, ZqVariant* result);
    int32_t handleGlobalParamChange(uint32_t arg, ZqVariant* payload, ZqVariant* result);
    // A preset parameter the device reported: applied without sending it back, unless the
    // user's own value for it still waits in the throttled store.
    int32_t applyDeviceParamChange(uint32_t arg, ZqVariant* payload, ZqVariant* result);
    // A system setting the device reported: the dirty-state setting becomes the engine's dirty
    // state; every setting is announced as "Device_SettingChanged".
    int32_t applySystemSetting(uint32_t arg, ZqVariant* payload, ZqVariant* result);
    // For a device that does not report its own dirty state: asks it, and when it is clean
    // announces the forced dirty state and wakes the poll loop.
    void checkForceDirtyState();
    // A device-level global parameter: queued for the throttle loop, or sent at once.
    void setGlobalParamValue(const char* paramId, const ZqVariant& value);
    // The value of a group parameter from the preset; a device volume from the device. Null
    // when there is none.
    ZqVariant getGroupParamValue(const char* groupId, const char* paramId);

    // Thread entries of the three worker loops (the context is the edit buffer).
    static int32_t throttleThreadProc(void* context);
    static int32_t dirtyStatePollThreadProc(void* context);
    static int32_t pendingWorkThreadProc(void* context);
    void throttleLoop();
    // Returns at once while the throttled store holds something; otherwise sleeps until a write
    // or the stop sequence wakes the loop.
    void waitForThrottledWork();
    void dirtyStatePollLoop();
    void pendingWorkLoop();
    // One cycle of the pending-work loop.
    void servicePendingWork();
    // Whether the throttle loop runs: writes are then queued instead of sent.
    bool throttleLoopRunning() const { return throttleLoop_.running.load(); }
    void setApplyingDeviceChange(bool applying) { applyingDeviceChange_.store(applying); }

    int32_t lastResult() const { return lastResult_.load(); }
    // The device context of the attached device; the symbol table is null while detached.
    // Read it under the engine's editBufferLock.
    const DeviceDataContext* deviceDataContext() const { return &deviceContext_; }
    DeviceIdentity deviceIdentity();
    EditorFirmwareService* editorService();
    LibrarianFirmwareService* librarianService();
    uint32_t tunerState() const { return tunerState_.load(); }
    int32_t currentPresetIndex() const { return currentPresetIndex_.load(); }

    // Queued on the buffer's worker; each posts its notification with this buffer as sender.
    int32_t notifyParamChanged(uint32_t arg, ZqVariant* payload, ZqVariant* result);
    // A store on the device: for the slot being edited its name is read again; the modified
    // flag is cleared and the slot becomes the current one before the announcement.
    int32_t notifyPresetSavedToDevice(uint32_t arg, ZqVariant* payload, ZqVariant* result);
    // A switch on the device: the slot becomes the current one, then it is announced.
    int32_t notifyDevicePresetChanged(uint32_t arg, ZqVariant* payload, ZqVariant* result);

private:
    // Lets tests look at the loop bookkeeping.
    friend struct EditBufferContextTestAccess;

    // One worker loop's thread and its stop signal.
    struct Loop {
        std::atomic<bool> running{false};
        std::atomic<uint32_t> threadId{0};
    };

    void post(const char* name, const ZqVariant& payload);
    // The tuner as the device reported it; the delegate hears only a change of state.
    void reportTuner(const ZqVariant& value);
    // The reported slot as the current preset index and URL.
    void recordDevicePreset(uint32_t presetIndex);
    // "EditBuffer_PropChanged" for a property (group 2) or a tag (group 1).
    void postPropChanged(int32_t group, const char* key, const ZqVariant& value);
    void postParamChangedNow(const char* groupId, const char* paramId, const ZqVariant& value);
    int32_t sendParamValueLocked(const char* groupId, const char* paramId, const ZqVariant& value);
    // Takes serviceLock when both services are attached and ready. Otherwise answers false
    // without the lock, with -8003 in lastResult unless there was no editor service at all.
    bool lockReadyServices();
    // The read and hand-over of a pull, under serviceLock with ready services.
    int32_t pullCurrentPreset(bool modified);
    void startLoops();
    void startLoop(Loop& loop, ZqThreadPool::ThreadProc entry);
    // Whether the calling loop thread was asked to stop.
    static bool loopStopRequested();
    void pollDeviceDirtyState();
    // Clears the loop's running flag, wakes it and asks its thread to stop; its id moves to the
    // list that joinStoppedLoops waits for. False when the loop had no thread.
    bool requestLoopStop(Loop& loop, ZqEvent& wake);

    Loop throttleLoop_;
    ZqEvent throttleWake_;
    // Guards throttledParams_, throttleIdle_ and the two cursor strings.
    ZqMutex throttleLock_;
    // The throttle loop sleeps on an empty store; the next write wakes it.
    bool throttleIdle_ = false;
    std::atomic<bool> throttleFirstPassDone_{false};
    std::string throttleCursorGroup_;
    std::string throttleCursorParam_;
    std::map<std::string, std::map<std::string, ZqVariant>> throttledParams_;
    Loop pollLoop_;
    ZqEvent pollWake_;
    std::atomic<bool> dirtyStateCheckArmed_{false};
    std::atomic<bool> deviceDirtyFlagSet_{true};
    Loop pendingLoop_;
    ZqEvent pendingWake_;
    std::atomic<bool> pendingFirstPassDone_{false};
    // Serialises the start and the stop of a loop; never held across a join.
    std::mutex loopControlLock_;
    // Threads of loops that were told to stop and are not yet waited for.
    ZqMutex stoppedLoopsLock_;
    std::vector<uint32_t> stoppedLoops_;
    std::atomic<int32_t> lastResult_{0};
    // Guards preset_ (its modified flag included). Taken after serviceLock_, never before it.
    ZqMutex presetLock_;
    // Guards the two services and the device context, and every use of the services through
    // them. Taken after the engine's editBufferLock and before presetLock_.
    ZqMutex serviceLock_;
    EditorLibrarianPreset preset_;
    EditorFirmwareService* editorService_ = nullptr;
    LibrarianFirmwareService* librarianService_ = nullptr;
    // The device identity and the symbol table the editor's handshake chose.
    DeviceDataContext deviceContext_;
    // Guards currentPresetUrl_, which callers, bridge threads and the worker read and set.
    mutable std::mutex presetUrlLock_;
    ZqString currentPresetUrl_;
    std::atomic<int32_t> currentPresetIndex_{-1};
    std::atomic<bool> applyingDeviceChange_{false};
    // 0 not reported since the last attach, 1 on, 2 off.
    std::atomic<uint32_t> tunerState_{0};
    // Last so that it is destroyed first: no queued call runs on a member already gone.
    ZqThreadDispatchQueue<EditBufferContext> queue_;
};

// The engine's edit-buffer lock: a recursive mutex that, from a thread's first lock to its last
// unlock, holds back the notifications the edit buffers post on that thread and delivers them on
// that thread once the mutex is released.
class EditBufferLock {
public:
    void lock();
    void unlock();
    // The mutex itself, for parts that only need the exclusion.
    ZqMutex& mutex() { return mutex_; }
    // For the thread that holds the lock: runs the work with the lock let go when the thread
    // holds it once (what was held back is delivered first) and takes it back afterwards; a
    // thread holding it more deeply runs the work under it.
    void releaseWhile(const std::function<void()>& work);
    // Returns once no thread is inside the work of a releaseWhile any more; such a thread holds
    // the lock again by then.
    void waitForReleasedWork();

private:
    ZqMutex mutex_;
    // Touched only by the thread that owns the mutex.
    uint32_t depth_ = 0;
    std::optional<EditBufferContext::HeldNotifications> held_;
    std::mutex releasedLock_;
    std::condition_variable releasedDone_;
    uint32_t released_ = 0;
};
