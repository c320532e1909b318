#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BridgeServices.h"
#include "EngineIntegratorInterface.h"
#include "EngineInterfaceError.h"
#include "ICloudAssetManagerNotificationDelegate.h"
#include "IZeDorNotificationDelegate.h"
#include "IZeDorTunerDelegate.h"
#include "IZqDeviceLibNotificationDelegate.h"
#include "ZqArray.h"
#include "ZqString.h"

class DeviceSpecificEngineIntegratorUtils;
class ICloudAssetManager;
class IStepsUpdateEngine;
class IZqDeviceLib;
class IZqEditorLibrarian;
class QPAEngineClientBridge;
class ZqVariant;

// The engine side of the bridge: owns the connections to the engine, the device library, the
// cloud client and the steps update engine, and turns every value it learns into a typed push
// to the screens through the event delegate.
//
// Threads: single-word fields are atomics; strings and lists sit under one data lock that is
// never held while calling out (engine, device library, services, pushes). Owned services are
// counted references: a caller copies the reference before using it, so a service outlives
// every call already inside it.
class APIV3EngineIntegrator : public EngineIntegratorInterface,
                              public ICloudAssetManagerNotificationDelegate,
                              public IZqDeviceLibNotificationDelegate,
                              public IZeDorNotificationDelegate,
                              public IZeDorTunerDelegate {
public:
    APIV3EngineIntegrator(QPAEngineClientBridge* eventDelegate, BridgeServices services);
    ~APIV3EngineIntegrator() override;
    APIV3EngineIntegrator(const APIV3EngineIntegrator&) = delete;
    APIV3EngineIntegrator& operator=(const APIV3EngineIntegrator&) = delete;

    // An engine result as a bridge status: 0 or more is success; known failures have their own
    // codes, every other negative result is 20.
    static EngineInterfaceError engineInterfaceErrorFromResult(int32_t result);
    // The same as the signed 32-bit status of a write.
    static int32_t statusFromResult(int32_t result) {
        return static_cast<int32_t>(engineInterfaceErrorFromResult(result));
    }

    // A device whose command channel fails while it stays plugged is connected again at most
    // this many times in a row; the next failure leaves it, and the connection text asks the
    // user to unplug it and plug it in again. A connection that fails within
    // kSteadyConnectionMs (of the process-wide time scale) of its completed sync counts as one
    // more try; one that stood longer starts the count afresh.
    static constexpr int32_t kConnectionRetries = 2;
    static constexpr uint32_t kSteadyConnectionMs = 10000;

    // 1 when the engine was integrated now; 0 when integrated before or no engine exists.
    int32_t integrate(const ZqString& resourceFolder, const ZqString& supportFolder,
                      const ZqString& version);
    // 0 when not integrated or no device library could be created, else 1.
    int32_t start();
    // The device-list filter: a dictionary whose "DeviceMidiId" is one of 0x240000 to 0x240003.
    static bool isSupportedDevice(ZqVariant* deviceInfo);
    // Whether the engine would start as the bridge starts it without a vezurozer, asked of an
    // engine of its own: the process-wide engine is made, initialised with the resources,
    // connected offline to the product connectEngineOffline chooses, shut down and deleted before
    // this returns. The engine's reason when it refuses the offline connection, else the empty
    // text. For a start that makes no bridge yet (a first start whose licence agreement waits):
    // no engine may be running in the process. Any thread but the engine's.
    static std::string checkOfflineStart(const ZqString& resourceFolder);
    // Prefers a device on a transport other than 1, 2 or 3 when two are listed.
    void selectDeviceByTransport();
    // Connects the engine to the active device through its two ports, or offline.
    void connectEngineInterfaceToActiveDevice();

    // The screens' typed writes. Requests under "stepsSystemState" go to the steps
    // update engine (7 and the failure value without one). A write of "stepsUpdaterSystemActive"
    // there makes the steps update engine (true) or deletes it (false) and answers 0. Other
    // writes go to the engine (10 without one) under their translated names, or run the command
    // their parameter ID names; an unknown name goes to the engine unchanged. The string write is
    // also the command dispatcher (APIV3EngineIntegratorStrings.cpp).
    int32_t setBoolValue(const ZqString& groupID, const ZqString& paramID, bool value);
    int32_t setIntegerValue(const ZqString& groupID, const ZqString& paramID, int32_t value);
    int32_t setFloatValue(const ZqString& groupID, const ZqString& paramID, float value);
    int32_t setStringValue(const ZqString& groupID, const ZqString& paramID, const ZqString& value);
    // The screens' typed reads, routed by a fixed order of name tests (steps update engine,
    // fields, cloud client, device library, files, engine). Each answers a value, its failure
    // value when it has none; the status is written on some paths only, so callers set it first.
    bool getBoolValue(const ZqString& groupID, const ZqString& paramID, int32_t& status);
    int32_t getIntegerValue(const ZqString& groupID, const ZqString& paramID, int32_t& status);
    std::vector<int32_t> getIntArrayValue(const ZqString& groupID, const ZqString& paramID,
                                          int32_t& status);
    float getFloatValue(const ZqString& groupID, const ZqString& paramID, int32_t& status);
    ZqString getStringValue(const ZqString& groupID, const ZqString& paramID, int32_t& status);
    std::vector<ZqString> getStringArrayValue(const ZqString& groupID, const ZqString& paramID,
                                              int32_t& status);
    // The engine's number of a value table of the group "firmwareTables"; -1 for any other name.
    static int32_t valueTableNumber(const ZqString& paramID);

    // The commands with several arguments, which the screens send as dictionaries. Slots are
    // not checked here: the engine refuses slots the device does not have, and the lists are
    // written only inside their bounds. Without an engine the device commands answer 10,
    // without a cloud client the account and search commands 10, without a steps update
    // engine the update commands 7.
    int32_t exportPresetFromDeviceAtIndex(int32_t index, const ZqString& path);
    int32_t importPresetToDeviceAtIndex(int32_t index, const ZqString& path);
    // Refreshes the pending preset entry first, unless the preset moves from above the current
    // one to below it; the preset list changes in every case.
    int32_t moveDevicePreset(int32_t source, int32_t destination);
    int32_t setDevicePresetNameAtIndex(int32_t index, const ZqString& name);
    int32_t setDeviceImpulseResponseNameAtIndex(int32_t index, const ZqString& name);
    int32_t importImpulseResponseToDeviceAtIndex(int32_t index, const ZqString& path);
    int32_t exportImpulseResponseFromDeviceAtIndex(int32_t index, const ZqString& path);
    // The engine does not move assets between slots: 6.
    int32_t moveAssetToSlot(const ZqString& startingSlot, const ZqString& targetSlot);
    // Binds the device's "@tweakparam" to a parameter of the screens.
    int32_t setAssetParamBinding(const ZqString& groupID, const ZqString& paramID);
    int32_t performLogin(const ZqString& userName, const ZqString& password);
    int32_t createUserAccount(const ZqString& email, const ZqString& userName,
                              const ZqString& password, const ZqString& passwordConfirmation,
                              bool receivePromotions);
    int32_t resetAccountPassword(const ZqString& userName, const ZqString& email);
    int32_t rateCloudSearchPreset(const ZqString& presetID, int32_t rating);
    // Page 0 answers 4 before anything else, with or without a cloud client.
    int32_t performCloudSearch(const ZqString& searchText, uint32_t page);
    int32_t sendWirelessDeviceUpdateDataToServer(
        const ZqString& date, const ZqString& receiverUniqueID, const ZqString& transmitterUniqueID,
        const ZqString& transmitterMidiID, const ZqString& transmitterPreUpdateVersion,
        const ZqString& transmitterPostUpdateVersion, const ZqString& mainDeviceMidiID);
    int32_t updateDeviceFirmwareOffline(const ZqString& imagePath, const ZqString& stepsPath);
    int32_t setDeviceIdentity(int64_t deviceIndex, uint32_t currentProductID, uint32_t newProductID,
                              const ZqString& friendlyName);

    // EngineIntegratorInterface
    int32_t reportMessage(const ZqString& message, int32_t flag) override;
    void setFirmwareUpdateState(int32_t state) override;
    int32_t reservedOperationA() override { return 6; }
    int32_t reservedOperationB() override { return 6; }
    int32_t pushFloatValue(const ZqString& groupID, const ZqString& paramID, float value,
                           bool onDevice) override;
    int32_t pushIntegerValue(const ZqString& groupID, const ZqString& paramID, int32_t value,
                             bool onDevice) override;
    int32_t pushBoolValue(const ZqString& groupID, const ZqString& paramID, bool value,
                          bool onDevice) override;
    int32_t pushStringValue(const ZqString& groupID, const ZqString& paramID, const ZqString& value,
                            bool onDevice) override;
    int32_t pushStringArrayValue(const ZqString& groupID, const ZqString& paramID,
                                 const std::vector<ZqString>& value, bool onDevice) override;
    bool isHandledStatus(uint32_t status) override { return status < 3; }
    void handleDeviceLibNotification(uint32_t deviceID, const ZqString& name, ZqVariant* payload,
                                     void* context) override;
    void handleZeDorNotification(const ZqString& name, ZqVariant* payload) override;
    void handleTunerChange(bool active) override;
    void handleSecondTunerCallback() override {}
    int32_t handleCloudNotification() override;

    // The other interface parts forward to the operations above.
    void HandleDeviceLibNotification(uint32_t deviceId, const ZqString& name, ZqVariant* payload,
                                     void* context) override {
        handleDeviceLibNotification(deviceId, name, payload, context);
    }
    int32_t handleZeDorNotification(const ZqString* name, const ZqVariant* payload, void*) override;
    void tunerStateChanged(bool tunerOn, uint32_t, uint32_t) override {
        handleTunerChange(tunerOn);
    }
    void tunerValueChanged(const void*, void*) override { handleSecondTunerCallback(); }

    // Field reads for the facade and the tests (copies, safe from any thread).
    bool integrated() const { return integrated_.load(); }
    IZqEditorLibrarian* engine() const { return engine_.load(); }
    IZqDeviceLib* deviceLib() const { return deviceLib_.load(); }
    uint32_t activeDeviceID() const { return activeDeviceID_.load(); }
    uint32_t connectedProductID() const { return connectedProductID_.load(); }
    uint32_t flashFirmwareVersion() const { return flashFirmwareVersion_.load(); }
    ZqString flashFirmwareVersionText() const;
    ZqString noConnectionText() const;
    ZqString currentDeviceName() const;
    ZqString resourceFolder() const;
    int32_t firmwareUpdateState() const { return firmwareUpdateState_.load(); }
    bool tunerActive() const { return tunerActive_.load(); }
    std::vector<uint32_t> deviceIDs() const;
    std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utils() const;
    std::shared_ptr<ICloudAssetManager> cloudAssetManager() const;
    std::shared_ptr<IStepsUpdateEngine> stepsUpdateEngine() const;
    void setStepsUpdateEngine(std::shared_ptr<IStepsUpdateEngine> engine);
    bool stepsUpdateSystemActive() const { return stepsUpdateSystemActive_.load(); }
    void setStepsUpdateSystemActive(bool active) { stepsUpdateSystemActive_.store(active); }
    bool updateInProgress() const { return updateInProgress_.load(); }
    void setUpdateInProgress(bool active) { updateInProgress_.store(active); }
    ZqString connectionStateText() const;

    // The vezurozer's preset and impulse-response slots as last read, and the edit buffer's
    // preset. Lists are read and replaced whole under the data lock; engine requests run
    // outside it.
    //
    // The file URL of a path, or of a file URL's text whose escapes are already removed
    // ("file:///a b", "file://localhost/a b"); the empty text when none can be formed.
    static ZqString fileURLForPath(const char* path);
    // The active device's "DeviceMidiId" (0 when its information has none), asked afresh on
    // every call; the family's default product while no device is active.
    uint32_t activeDeviceMidiId() const;
    ZqString readCurrentPresetName();
    void publishCurrentPresetDirtyState();
    void publishPresetListChanged();
    void publishImpulseResponseListChanged();
    // Reads every preset slot again; a slot is read at most three times. False when one was
    // given up: the list is left as it was.
    bool syncDevicePresetList();
    void refreshDevicePresetEntry(int32_t index);
    void flushPendingPresetRefresh();
    // which: 1 or 2; -1 on failure.
    int32_t readCurrentPresetColorIndex(int32_t which);
    // False when the list could not be read whole: it is left as it was.
    bool syncImpulseResponseList();
    void refreshImpulseResponseEntry(int32_t index);
    int32_t impulseResponseOriginalSlotIndex(int32_t index);

    // The integrator's view of the connected vezurozer and its current preset.
    void refreshDeviceState();
    void updateCurrentPreset(int32_t index);
    ZqString getActiveDeviceOfficialName();

    ZqString currentPresetName() const;
    std::vector<std::string> devicePresetNames() const;
    std::vector<int32_t> devicePresetColorIndices() const;
    std::vector<int32_t> devicePresetSecondColorIndices() const;
    std::vector<std::string> impulseResponseNames() const;
    std::vector<int32_t> impulseResponseSlotIndices() const;
    int32_t currentDevicePresetIndex() const { return currentDevicePresetIndex_.load(); }
    void setCurrentDevicePresetIndex(int32_t index) { currentDevicePresetIndex_.store(index); }
    int32_t pendingPresetEntryIndex() const { return pendingPresetEntryIndex_.load(); }
    void setPendingPresetEntryIndex(int32_t index) { pendingPresetEntryIndex_.store(index); }
    int32_t presetSource() const { return presetSource_.load(); }
    void setPresetSource(int32_t source) { presetSource_.store(source); }
    int32_t currentPresetColorIndex() const { return currentPresetColorIndex_.load(); }
    int32_t currentPresetSecondColorIndex() const { return currentPresetSecondColorIndex_.load(); }
    int32_t footswitchConnectionState() const { return footswitchConnectionState_.load(); }
    bool forceDirtyState() const { return forceDirtyState_.load(); }
    bool accessoryInfoRetrieval() const { return accessoryInfoRetrieval_.load(); }
    void setAccessoryInfoRetrieval(bool active) { accessoryInfoRetrieval_.store(active); }

private:
    // The commands of the string write work on the fields below.
    friend class StringWriteCommands;
    // The run-time tear-down at quit: delegates cleared, devices closed, the device library
    // terminated, the owned services released and every reference cleared, so that a later
    // request answers as without an engine. 10 when there is nothing (left) to tear down.
    int32_t tearDownEngine();
    // What the tear-down and the destructor share, given the device library's reference
    // already taken (or none).
    void releaseEverything(IZqDeviceLib* deviceLib);
    // Closes every device and starts the device library anew with this delegate; 10 without one,
    // and 10 once the tear-down has begun.
    int32_t restartDeviceCommunication();
    // The start's offline connection when no device is listed. The device library's detection
    // thread may announce a vezurozer at any moment from its initialisation on: one announced
    // before this connection is left to the screens' connect command (no offline connection is
    // made), and one announced while it is under way is announced once its offline outcome has
    // reached the screens, so that they never take that outcome for the announced device's.
    void connectOfflineAtStart();
    // ConnectDevice without ports, with the product of the family connected last (offlineProduct);
    // the caller holds the connection lock.
    void connectEngineOffline(IZqEditorLibrarian& engine);
    // The acoustic product when the vezurozer connected last was the acoustic one, else the
    // default product.
    static uint32_t offlineProduct(const DeviceSpecificEngineIntegratorUtils* utilities);
    // "Connecting to device...", "deviceSyncStarted" and "activeDeviceAvailable" for the active
    // device; the caller holds the announcement lock.
    void announceActiveDevice();

    // A command's use of the device library. While one is held the tear-down waits for it to
    // end before it closes the devices and terminates the library; once the tear-down has begun
    // no use is granted, so a command arriving then does nothing. Only a count is kept under the
    // lock: nothing holds a lock while the device library works.
    class DeviceLibUse {
    public:
        explicit DeviceLibUse(APIV3EngineIntegrator& integrator);
        ~DeviceLibUse();
        DeviceLibUse(const DeviceLibUse&) = delete;
        DeviceLibUse& operator=(const DeviceLibUse&) = delete;
        // Null when there is no device library or the tear-down has begun.
        IZqDeviceLib* get() const { return deviceLib_; }
        // The tear-down had begun when the use was asked for.
        bool refused() const { return refused_; }

    private:
        APIV3EngineIntegrator& integrator_;
        IZqDeviceLib* deviceLib_ = nullptr;
        bool refused_ = false;
    };
    // Ends the grant of uses, takes the device library's reference and waits until every use
    // already granted has ended; the reference taken (null when there was none or it was taken
    // already).
    IZqDeviceLib* closeDeviceLibUses();

    // Reads the device list into the device-IDs field and answers a copy.
    std::vector<uint32_t> refreshDeviceIDs(IZqDeviceLib* deviceLib);
    static uint32_t transportType(IZqDeviceLib* deviceLib, uint32_t id);
    static bool isPassedOverTransport(uint32_t transport) {
        return transport >= 1 && transport <= 3;
    }
    int32_t handledStatus(int64_t status);
    void setConnectionStateText(const std::string& text);
    // Stores the connection state text and publishes it.
    void publishConnectionStateText(const std::string& text);

    // One preset slot as read from the engine.
    struct PresetSlot {
        std::string name;
        int32_t color = -1;
        int32_t secondColor = -1;
    };
    ZqString presetURL(int32_t index) const;
    ZqString impulseResponseURL(int32_t index) const;
    bool readPresetSlot(IZqEditorLibrarian& engine,
                        const DeviceSpecificEngineIntegratorUtils& utilities, int32_t slot,
                        int32_t colorCount, PresetSlot& entry) const;

    // The engine's notifications.
    void handleEngineConnect();
    void handleEngineDisconnect(int32_t reason);
    // After a connection that a failing command channel ended while the device stayed plugged:
    // the device is closed and opened again, which announces it as a plug does, so the screens
    // connect and sync once more; kConnectionRetries times in a row, then the connection text
    // says what to do.
    void connectAgainAfterAFailure();
    // A device that did not answer the reads of a sync: its connection is let go and made again.
    void letGoOfAConnectionThatDidNotSync();
    void handleParamChanged(const ZqVariant& values);
    void handlePropChanged(const ZqVariant& values);
    void handlePresetSaved(const ZqVariant& values);
    void handleSettingChanged(const ZqVariant& values);
    void tellCloudTheCurrentDevice(ICloudAssetManager& cloud);
    void noteColorChange(const DeviceSpecificEngineIntegratorUtils& utilities,
                         const ZqString& group, bool first, int32_t number, int32_t current,
                         int32_t colorCount, bool onDevice);
    void publishColorsOfSlot(const ZqString& group, int32_t slot, bool withSecond, bool onDevice);

    // The scalar writes: the engine write at the end of every route (a "meta" value to the
    // preset, a system-state parameter to the device's global parameters, anything else to its
    // engine group), the steps update engine's life, and the commands of the integer path.
    int32_t writeEngineValue(IZqEditorLibrarian& engine,
                             const DeviceSpecificEngineIntegratorUtils& utilities,
                             const ZqString& groupID, const ZqString& paramID,
                             const ZqVariant& value);
    void switchStepsUpdateSystem(bool on);
    void reopenVezurozer(IZqDeviceLib& deviceLib);
    int32_t saveToCurrentTarget(IZqEditorLibrarian& engine,
                                const DeviceSpecificEngineIntegratorUtils& utilities);
    int32_t chooseFirmwareRelease(ICloudAssetManager& cloud, int32_t index);
    int32_t showDevicePresetSlot(IZqEditorLibrarian& engine, int32_t slot);
    int32_t setPresetColor(IZqEditorLibrarian& engine,
                           const DeviceSpecificEngineIntegratorUtils& utilities,
                           const ZqString& groupID, const ZqString& paramID, int32_t value);
    int32_t releaseDevice(IZqEditorLibrarian& engine, int32_t value);
    int32_t saveToDevicePresetSlot(IZqEditorLibrarian& engine, int32_t slot);
    // A preset or impulse-response copy between a slot and a file.
    int32_t copyObject(const ZqString& source, const ZqString& destination);
    // Renames a device preset or impulse-response slot and its entry in the list.
    int32_t renameSlot(bool impulseResponse, int32_t index, const ZqString& name);
    void readCurrentPresetColors(const DeviceSpecificEngineIntegratorUtils& utilities,
                                 uint32_t product);

    // A read under "stepsSystemState" goes to the steps update engine, engine or not; without
    // one it answers the given status and value. None for every other group.
    template <typename Value, typename Ask>
    std::optional<Value> readFromStepsEngine(const ZqString& groupID, int32_t& status,
                                             int32_t statusWithout, Value without, Ask ask) const {
        if (!(groupID == "stepsSystemState")) {
            return std::nullopt;
        }
        const std::shared_ptr<IStepsUpdateEngine> steps = stepsUpdateEngine();
        if (steps == nullptr) {
            status = statusWithout;
            return without;
        }
        return ask(*steps);
    }
    // The screens' reads. An engine read of a screen value: the value on success (status 0),
    // none after a refusal (status 10).
    enum class EngineRead { PresetProperty, Param, GroupParam };
    std::optional<ZqVariant> engineRead(EngineRead kind, IZqEditorLibrarian& engine,
                                        const DeviceSpecificEngineIntegratorUtils& utilities,
                                        const ZqString& groupID, const ZqString& paramID,
                                        int32_t& status);
    // The definition of the model in a slot of the signal graph; false when either read fails.
    static bool readSlotModel(IZqEditorLibrarian& engine, const ZqString& slot,
                              ZqVariant& definition);
    int32_t lastConnectedDeviceID(const DeviceSpecificEngineIntegratorUtils& utilities);
    std::vector<int32_t> readValueTable(int32_t table, int32_t& status);
    ZqString readPresetPostedDate(IZqEditorLibrarian& engine, int32_t& status);
    std::vector<ZqString> readTransmitterAndReceiverData(int32_t& status);

    QPAEngineClientBridge* const eventDelegate_;
    const BridgeServices services_;

    std::atomic<uint32_t> connectedProductID_{0};
    std::atomic<uint32_t> activeDeviceID_{0};
    std::atomic<IZqEditorLibrarian*> engine_{nullptr};
    std::atomic<IZqDeviceLib*> deviceLib_{nullptr};
    std::atomic<int32_t> pendingPresetEntryIndex_{-1};
    std::atomic<uint32_t> flashFirmwareVersion_{0};
    std::atomic<int32_t> currentDevicePresetIndex_{-1};
    std::atomic<bool> tunerActive_{false};
    std::atomic<int32_t> currentPresetColorIndex_{-1};
    std::atomic<int32_t> currentPresetSecondColorIndex_{-1};
    std::atomic<int32_t> footswitchConnectionState_{-1};
    std::atomic<int32_t> presetSource_{3};
    std::atomic<int32_t> firmwareUpdateState_{0};
    std::atomic<bool> integrated_{false};
    std::atomic<bool> accessoryInfoRetrieval_{false};
    std::atomic<bool> updateInProgress_{false};
    // "deviceSyncStarted" went out and no sync end has followed it yet.
    std::atomic<bool> syncUnderWay_{false};
    // Connections made again in a row after failures since the device was plugged: a connection
    // that stood for kSteadyConnectionMs after its sync ends the run.
    std::atomic<int32_t> connectionRetries_{0};
    // When the last sync completed (monotonic nanoseconds; 0: none since the last failure).
    std::atomic<int64_t> syncCompletedAt_{0};
    // The first sync of a connection could not read the device's lists: the connection was let
    // go so that it is made again.
    std::atomic<bool> firstSyncFailed_{false};
    std::atomic<bool> forceDirtyState_{false};
    std::atomic<bool> stepsUpdateSystemActive_{false};
    // Held across a whole connect and across the tear-down, so a connect racing the quit either
    // ends before the release starts or finds no engine; a connect never uses the ports of a
    // device library the release has already closed.
    std::mutex connectionMutex_;
    // The announcements of an opened device and the start's offline connection take turns
    // (connectOfflineAtStart). Held while an announcement is published, so two never interleave;
    // never held while the engine connects.
    std::mutex announcementMutex_;
    bool deviceAnnounced_ = false;       // a device was announced since the start
    bool offlineStartUnderWay_ = false;  // the start's offline connection is being made
    bool announcementDeferred_ = false;  // an announcement waits for the offline outcome
    // The device library's uses by commands, and whether the tear-down has begun.
    std::mutex deviceLibUseMutex_;
    std::condition_variable deviceLibUsesEnded_;
    int32_t deviceLibUses_ = 0;
    bool deviceLibClosing_ = false;
    // Held across a whole value-table read, which selects a table and then each entry in the
    // engine: two table reads never interleave.
    std::mutex tableReadMutex_;

    // Guards everything below; never held while calling out.
    mutable std::mutex dataMutex_;
    std::vector<uint32_t> deviceIDs_;
    std::string currentPresetName_;
    std::string currentDeviceName_ = "No Device";
    std::string noConnectionText_;
    // The engine's reason for the last preset file it could not load ("ZeDor_LoadRefused"),
    // answered by the read "systemState" / "presetLoadRefusal".
    std::string presetLoadRefusal_;
    std::string connectionStateText_;
    std::string flashFirmwareVersionText_;
    std::vector<std::string> devicePresetNames_;
    std::vector<int32_t> devicePresetColorIndices_;
    std::vector<int32_t> devicePresetSecondColorIndices_;
    std::vector<std::string> impulseResponseNames_;
    std::vector<int32_t> impulseResponseSlotIndices_;
    std::string wirelessAccessoryVersionText_;
    std::string wirelessAccessoryMidiIdText_;
    std::string resourceFolder_;
    std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utils_;
    std::shared_ptr<ICloudAssetManager> cloud_;
    std::shared_ptr<IStepsUpdateEngine> stepsEngine_;
};
