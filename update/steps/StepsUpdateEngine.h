#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "DeviceEntity.h"
#include "UpdateStep.h"
#include "ZqMutex.h"
#include "ZqString.h"

class EngineIntegratorInterface;
namespace zq::dispatch {
class SerialQueue;
}
class IStepsCloudClient;
class IZqDeviceLib;
class ZqBuffer;
class ZqVariant;

// Conducts firmware updates over its own list of updatable devices. Values arrive on the bridge
// caller's thread; device events and availability refreshes are queued by the threads that
// deliver them and run one by one on the engine's serial queue.
//
// One recursive lock (deviceListMutex) guards every change of state; it is taken before the
// device library's or the cloud client's. The reads never take it: they answer from an immutable
// snapshot of the list, the current device and the target kind, republished after each change
// and swapped in under a lock held only for the pointer's copy.
class StepsUpdateEngine {
public:
    // Runs a job of the device events; jobs run one at a time, in the order they were handed.
    using EventExecutor = std::function<void(std::function<void()>)>;

    // None of the three services is owned; the cloud client and the integrator may be null.
    // Device events and availability refreshes run on a serial queue of the engine's own.
    StepsUpdateEngine(EngineIntegratorInterface* integrator, IStepsCloudClient* cloud,
                      IZqDeviceLib* deviceLib, const ZqString& resourceFolderPath);
    // The same, with the events run by the given executor (tests run them on the posting thread).
    StepsUpdateEngine(EngineIntegratorInterface* integrator, IStepsCloudClient* cloud,
                      IZqDeviceLib* deviceLib, const ZqString& resourceFolderPath,
                      EventExecutor executor);
    virtual ~StepsUpdateEngine();
    StepsUpdateEngine(const StepsUpdateEngine&) = delete;
    StepsUpdateEngine& operator=(const StepsUpdateEngine&) = delete;

    // Device list.
    void addDeviceLibDevices();
    void addDeviceLibDevice(uint32_t handle);
    void refreshDeviceLibDevice(uint32_t handle, uint32_t productID, bool accessoryMode);
    void removeDeviceLibDevice(uint32_t handle);
    std::vector<DeviceEntity> readAccessoryEntities(uint32_t hostProductID, uint32_t hostVersion,
                                                    const ZqString& hostName, uint32_t hostHandle);
    bool isDeviceListed(uint32_t productID);
    bool hasNoCurrentDevice() const;

    static bool isUserIdentificationNeeded(uint32_t productID);
    static uint32_t bootloaderDeviceIDForDevice(uint32_t productID);
    static bool carriesAccessory(uint32_t productID);
    static ZqString displayNameForDevice(uint32_t productID, const ZqString& officialName);
    static ZqString versionStringForDevice(uint32_t productID, const ZqString& versionText);
    // The steps file of an offline update without one; empty for a product without a row.
    static const char* stepsFileNameForProduct(uint32_t productID);

    // Sets: the update target by index.
    int32_t setIntegerValue(const ZqString& group, const ZqString& param, int32_t value);

    // Reads; on a status other than 0 the value is the neutral one of its kind.
    bool getBoolValue(const ZqString& group, const ZqString& param, int32_t& status);
    int32_t getIntegerValue(const ZqString& group, const ZqString& param, int32_t& status);
    std::vector<int32_t> getIntArrayValue(const ZqString& group, const ZqString& param,
                                          int32_t& status);
    float getFloatValue(const ZqString& group, const ZqString& param, int32_t& status);
    ZqString getStringValue(const ZqString& group, const ZqString& param, int32_t& status);
    std::vector<ZqString> getStringArrayValue(const ZqString& group, const ZqString& param,
                                              int32_t& status);

    // The user says which product the entry at the index is; product 0 removes it.
    int32_t setDeviceEntity(int64_t index, uint32_t currentProductID, uint32_t newProductID,
                            const ZqString& friendlyName);
    // resourceFolderPath "/" the table's steps file for the current device, or empty.
    ZqString stepsFileForCurrentDevice();

    // The run. Each of these takes the engine's lock.
    //
    // Reads the current device's steps file into the step table and the one name list that
    // applies; false (the run stopped, the reason logged) when it cannot.
    bool prepareForUpdate();
    // Performs the next step; "auto" and skipped steps go on in the same call.
    void RunUpdateProcess();
    // The three ends of a run: failure, the user declined, completion.
    void stopUpdateProcess();
    void cancelUpdateProcess();
    void finishUpdateProcess();
    // Empties the step table and both name lists; index 0, no awaited signal.
    void resetUpdateProcess();
    // Starts a run from an image and a steps file on disk (an empty steps path: the resource
    // folder's file for the product, else the cloud's). 0 when the run started, else 10.
    int32_t doOfflineFirmwareUpdate(const ZqString& imagePath, const ZqString& stepsPath);
    // The engine action "startUpdateEngine".
    void startDeviceUpdate();

    // A suspension of the device update reported by the device library: shows the steps
    // file's page for the reason, then resumes in place or rewinds.
    void handleUpdateSuspension(uint32_t reason, bool platformSpecific);

    // Sets. Strings: the client's responses, "updateDeviceFirmware" and the retrieval bracket;
    // bools and floats are not handled (9).
    int32_t setStringValue(const ZqString& group, const ZqString& param, const ZqString& value);
    int32_t setBoolValue(const ZqString& group, const ZqString& param, bool value);
    int32_t setFloatValue(const ZqString& group, const ZqString& param, float value);

    // Product-ID rules of the device start.
    static bool isLegacyDevice(uint32_t productID);
    // 1 when the host updates the accessory, else -1.
    static int32_t isAccessoryUpdatePath(uint32_t hostProductID, uint32_t accessoryProductID);
    // The update target number of a product in an identification state; -1 for none.
    static int32_t updateTargetForDevice(uint32_t productID, uint32_t identificationState);
    // The device-library handle to address for the product, judged by the current device;
    // -1 for none.
    int32_t deviceHandleForDevice(uint32_t productID);
    // The current target 0x210008 reports its progress start under 0x210007.
    bool isProgressStartFromVariant(uint32_t productID);
    // Larger firmware images are refused unread.
    static constexpr int64_t kMaxImageFileSize = 256 * 1024 * 1024;

    // A device-library notification. The name, the device and a copy of the payload are queued;
    // the job runs later under the engine's lock, so the device library's thread never waits
    // for the engine. Ignored without an integrator.
    void handleDeviceLibNotification(uint32_t deviceID, const ZqString& name,
                                     const ZqVariant& payload);
    // The cloud client has its release lists: every listed device is checked again. Queued as
    // the notifications are.
    void refreshUpdateAvailability();

    // The client-step parameter of a display action; empty for any other action.
    static ZqString clientStepParamForAction(const ZqString& clientAction);
    // One step of the table from its key and object.
    static UpdateStep updateStepFromVariant(const ZqVariant& key, const ZqVariant& object);
    // Larger steps files are refused unread.
    static constexpr int64_t kMaxStepsFileSize = 4 * 1024 * 1024;

protected:
    struct Snapshot {
        std::vector<DeviceEntity> deviceList;
        DeviceEntity currentDevice;
        bool usbFirmwareTargetSelected = false;
        std::vector<ZqString> preAndPostUpdateComponents;
    };

    // Replaces the readers' snapshot with the current state; caller holds deviceListMutex.
    void publish();
    std::shared_ptr<const Snapshot> snapshot() const {
        std::lock_guard<std::mutex> guard(snapshotMutex_);
        return snapshot_;
    }
    // Announces "deviceListChanged".
    void announceDeviceListChanged();
    // Runs the cloud check for the entry; true when the cloud answered (flag stored).
    bool cloudCheck(DeviceEntity& entry);

    EngineIntegratorInterface* integrator_;
    IStepsCloudClient* cloud_;
    IZqDeviceLib* deviceLib_;
    ZqString resourceFolderPath_;

    ZqMutex deviceListMutex_;
    // Guarded by deviceListMutex_.
    std::vector<DeviceEntity> deviceList_;
    DeviceEntity currentDevice_;
    bool usbFirmwareTargetSelected_ = false;
    std::vector<ZqString> preAndPostUpdateComponents_;
    bool updateProcessActive_ = false;

    // The run; guarded by deviceListMutex_.
    ZqString offlineStepsPath_;
    ZqString offlineImagePath_;
    std::vector<UpdateStep> steps_;
    std::vector<ZqString> updateProcess_;
    std::vector<ZqString> accessoryUpdateProcess_;
    uint32_t currentStepIndex_ = 0;
    ZqString nextStepSignal_;
    uint32_t suspensionState_ = 0;
    ZqString enginePostActionOverride_;
    bool stopped_ = false;

    // The client's retrieval bracket: the thread that holds deviceListMutex_ through it, and how
    // often (touched only by that thread while it holds the mutex).
    std::atomic<std::thread::id> bracketOwner_{};
    uint32_t bracketDepth_ = 0;


    // Passes a text to the integrator's log with level 1.
    void log(const ZqString& text);
    // The name list the run walks: the accessory's for an accessory, else the device's.
    std::vector<ZqString>& activeProcess() {
        return currentDevice_.isAccessory() ? accessoryUpdateProcess_ : updateProcess_;
    }
    const UpdateStep* findStep(const ZqString& name) const;
    // Ends a failed preparation: stop, then the message when there is one; false.
    bool failPreparation(const char* message);
    // Loads the steps and the name list from the parsed file; false with the failure's message
    // (null for none).
    bool loadSteps(const ZqVariant& root, const char*& message);
    bool skipsStep(const UpdateStep& step) const;
    void performClientAction(const UpdateStep& step);
    // False when the action ended the run.
    bool performEngineAction(const UpdateStep& step);
    // The engine action of every step after a rewinding suspension; false when it ended the run.
    bool resumeFromOverride();
    // Waits until the events queued so far have run (the engine's own queue only).
    void waitForQueuedEvents();
    // The queued jobs.
    void handleNotificationNow(uint32_t deviceID, const ZqString& name, const ZqVariant& payload);
    void refreshAvailabilityNow();
    void handleConnect(uint32_t deviceID);
    void handleDisconnect(uint32_t deviceID);
    void handleAccessoryFinished(uint32_t deviceID, const ZqVariant& payload);
    // The notifying device's product ID now; 0 for a device that has gone.
    uint32_t notifyingProductID(uint32_t deviceID);
    // A client response that moves, cancels or ends the run, with its status.
    int32_t respond(const ZqString& param);
    int32_t resumeAfterSuspension();
    int32_t beginRetrieval();
    int32_t endRetrieval();
    // The downloaded image agrees with the selected release's size and MD5 digest.
    bool matchesReleaseRecord(const ZqBuffer& image);

private:
    // Set first by the destructor: queued jobs then return without touching the engine.
    std::atomic<bool> stopping_{false};
    std::unique_ptr<zq::dispatch::SerialQueue> queue_;
    EventExecutor executor_;

    // The readers' snapshot. Its own small lock guards only the pointer's copy and swap, so a
    // read never waits for deviceListMutex_.
    mutable std::mutex snapshotMutex_;
    std::shared_ptr<const Snapshot> snapshot_;
};
