#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AppDataModel.h"
#include "BlastShieldDelegate.h"
#include "MainQueue.h"
#include "MidiTypes.h"
#include "ParamValueServer.h"
#include "MIDIPacket.h"
#include "SerialQueue.h"

// A MIDI channel (0 to 15) with a Control Change controller number (0 to 127).
struct MidiControllerAddress {
    int64_t channel = 0;
    int64_t cCNumber = 0;
    bool operator==(const MidiControllerAddress&) const = default;
};

// A MIDI channel with a Program Change number (0 to 127).
struct MidiProgramChangeAddress {
    int64_t channel = 0;
    int64_t programChangeNumber = 0;
    bool operator==(const MidiProgramChangeAddress&) const = default;
};

// What a controller bound to an asset parameter drives.
struct AssetParamTarget {
    std::string groupID;
    std::shared_ptr<const AssetParam> assetParam;
};

// What a controller bound to a device-specific control drives.
struct DeviceSpecificTarget {
    std::string groupID;
    std::string paramID;
    bool operator==(const DeviceSpecificTarget&) const = default;
};

// What a controller bound to an effect slot's asset choice drives.
struct SlotAssetTarget {
    std::string groupID;
    std::string paramID;
    std::string assetCategoryEngineID;
    bool operator==(const SlotAssetTarget&) const = default;
};

// A slot's binding, found by its group ID.
struct SlotAssetAssignment {
    int64_t channel = 0;
    int64_t cCNumber = 0;
    std::string paramID;
    std::string assetCategoryEngineID;
    bool operator==(const SlotAssetAssignment&) const = default;
};

// The message that selects a device preset: a Program Change or a Control Change of a channel.
struct DevicePresetAssignment {
    int64_t channel = 0;
    std::optional<int64_t> programChangeNumber;
    std::optional<int64_t> continuousControllerNumber;
    bool operator==(const DevicePresetAssignment&) const = default;
};

// A slot found by its controller: the slot's group and asset parameter, and the engine IDs of
// its category's assets among which the controller chooses.
struct SlotAssetLookup {
    std::string groupID;
    std::string paramID;
    std::vector<std::string> assets;
    bool operator==(const SlotAssetLookup&) const = default;
};

// The eight assignment tables. Each Control Change assignment stands in both tables of its kind
// (by message and by target); a slot binding also has its group's asset list in `assets`.
struct MidiAssignmentTables {
    template <typename T>
    using ByMidi = std::map<int64_t, std::map<int64_t, T>>;
    template <typename T>
    using ByEngineID = std::map<std::string, std::map<std::string, T>>;

    ByMidi<AssetParamTarget> assetParam_byMidi;
    ByEngineID<MidiControllerAddress> assetParam_byEngineID;
    ByMidi<DeviceSpecificTarget> deviceSpecific_byMidi;
    ByEngineID<MidiControllerAddress> deviceSpecific_byEngineID;
    ByMidi<SlotAssetTarget> slotAsset_byMidi;
    std::map<std::string, SlotAssetAssignment> slotAsset_byEngineID;
    std::map<std::string, std::vector<std::string>> assets;
    std::map<int64_t, DevicePresetAssignment> devicePresetIndexMidiAssignments;
};

// Receives the values of controllers bound to device-specific controls.
class DeviceSpecificMidiProcessorDelegate {
public:
    virtual ~DeviceSpecificMidiProcessorDelegate() = default;
    virtual void processDeviceSpecificControlChange(int64_t value, const std::string& groupID,
                                                    const std::string& paramID) = 0;
};

// The one object through which external MIDI controllers reach the application: its MIDI
// client and the input ports of the connected controllers, the tables of learned assignments,
// learn mode, and the name and folder of the current assignment file.
//
// Threads: the manager and its client are made on the main thread, which also receives the
// client's change notices when it pumps its MIDI run loop. `midiAssignmentLock` (not recursive)
// guards the eight tables and nothing else; every lookup, removal and table change takes it for
// its own table access only, so an assign operation is a sequence of separately locked steps.
// Announcements go out on the caller's thread after the lock is released. Lookups copy out what
// they answer.
class MidiControlManager {
public:
    // What the manager uses of the application: the registry it announces through and writes
    // to the engine with, the catalogue it finds categories in, the main queue of its overlay
    // work, and the lookup of the Documents folder (a status of the core's special-folder
    // lookup, the folder in `out`).
    struct Environment {
        std::shared_ptr<ParamValueServer> registry;
        const AppDataModel* catalog = nullptr;
        zq::dispatch::MainQueue* mainQueue = nullptr;
        std::function<int32_t(std::string& out)> documentsFolder;

        // The process's own: the shared registry, catalogue and main queue, the user's
        // Documents folder.
        static Environment standard();
    };

    // The process-wide manager, made on the first call (safe against concurrent first calls)
    // on the main thread, and never destroyed.
    static MidiControlManager& shared();
    // The one replacement point of the shared manager, for tests (the application support
    // library's scoped guard): while a provider stands, shared() answers what it provides (a
    // provider may make its manager on its first call); an empty provider puts the process's
    // own back. Answers the provider it replaces. Any thread.
    using SharedProvider = std::function<MidiControlManager&()>;
    static SharedProvider setSharedProvider(SharedProvider provider);

    // A manager of its own, for tests: missing parts of the environment are the standard ones.
    explicit MidiControlManager(Environment environment);
    ~MidiControlManager();
    MidiControlManager(const MidiControlManager&) = delete;
    MidiControlManager& operator=(const MidiControlManager&) = delete;

    // ---- fields ----

    void setBlastShieldDelegate(std::shared_ptr<BlastShieldDelegate> delegate);
    std::shared_ptr<BlastShieldDelegate> blastShieldDelegate() const;
    void setDeviceSpecificMidiProcessorDelegate(
        std::shared_ptr<DeviceSpecificMidiProcessorDelegate> delegate);
    std::shared_ptr<DeviceSpecificMidiProcessorDelegate> deviceSpecificMidiProcessorDelegate()
        const;

    MIDIClientRef midiClient() const { return midiClient_; }
    const std::shared_ptr<ParamValueServer>& registry() const { return env_.registry; }

    // Learn mode and the last message seen in it. Each last-received pair is published as one
    // word, so a reader never gets the channel of one message with the number of another.
    std::atomic<bool> isInMidiAssignmentMode{false};
    std::atomic<bool> devicePresetChangeIsProcessing{false};
    std::atomic<bool> isListeningToBTLEMidiPort{false};
    std::optional<MidiControllerAddress> lastMidiControllerReceived() const;
    void setLastMidiControllerReceived(std::optional<MidiControllerAddress> address);
    std::optional<MidiProgramChangeAddress> lastMidiProgramChangeReceived() const;
    void setLastMidiProgramChangeReceived(std::optional<MidiProgramChangeAddress> address);

    std::string currentFileName() const;
    // Empty when the user has no Documents folder: then no file is read or written.
    std::string midiAssignmentFilesDirectory() const;

    // The keys of the assignment file.
    const std::string controllerNumberKey = "midiControllerNumber";
    const std::string programChangeNumberKey = "midiProgramChangeNumber";
    const std::string channelNumberKey = "midiChannelNumber";
    const std::string assetEngineIDKey = "assetEngineID";
    const std::string deviceSpecificAssignmentsKey = "deviceSpecificAssignments";
    const std::string slotAssetAssignmentsGroupKey = "slotAssetAssignments";
    const std::string assetCategoryEngineIDKey = "assetCategoryEngineID";
    const std::string paramIDKey = "paramIDKey";
    const std::string presetIndexAssignmentsGroupKey = "presetIndexAssigments";

    // ---- the assignment tables ----

    // A copy of all eight tables, taken in one hold of `midiAssignmentLock`.
    MidiAssignmentTables snapshotTables() const;

    std::optional<AssetParamTarget> assetParamAssignment(int64_t channel, int64_t cCNumber) const;
    std::optional<DeviceSpecificTarget> deviceSpecificAssignment(int64_t channel,
                                                                 int64_t cCNumber) const;
    std::optional<SlotAssetLookup> slotAssetAssignment(int64_t channel, int64_t cCNumber) const;
    std::optional<MidiControllerAddress> currentAssetParamAssignment(
        const std::string& groupID, const std::string& paramID) const;
    std::optional<MidiControllerAddress> currentDeviceSpecificAssignment(
        const std::string& groupID, const std::string& paramID) const;
    // The binding of a slot's asset choice, by the slot's group ID.
    std::optional<SlotAssetAssignment> currentSlotAssetAssignment(const std::string& groupID) const;
    // The message bound to a device preset index.
    std::optional<DevicePresetAssignment> currentDevicePresetIndexAssignment(
        int64_t presetIndex) const;

    // The two ways of binding a preset index, told apart by the type of the first argument.
    struct ProgramChangeNumber {
        int64_t value = 0;
    };
    struct ControllerNumber {
        int64_t value = 0;
    };
    void assignDevicePresetIndex(ProgramChangeNumber programChangeNumber, int64_t channel,
                                 int64_t presetIndex);
    void assignDevicePresetIndex(ControllerNumber cCNumber, int64_t channel, int64_t presetIndex);
    void assignAssetParam(int64_t cCNumber, int64_t channel, const std::string& groupID,
                          const std::shared_ptr<const AssetParam>& assetParam);
    void assignDeviceSpecific(int64_t cCNumber, int64_t channel, const std::string& groupID,
                              const std::string& paramID);
    void assignSlotAsset(int64_t cCNumber, int64_t channel, const std::string& groupID,
                         const std::string& paramID, const std::string& assetCategoryEngineID);

    void removeAssetParamAssignment(const std::string& groupID, const std::string& paramID);
    void removeDeviceSpecificAssignment(const std::string& groupID, const std::string& paramID);
    void removeSlotAssetAssignment(const std::string& groupID);
    void removeDevicePresetIndexAssignment(int64_t presetIndex);

    // ---- the assignment file ----

    // The device presets of the family: indexes 0 to 4.
    static constexpr int64_t kDevicePresetSlotCount = 5;

    // Writes the tables to the current file in the assignment folder, or removes that file when
    // no assignment is left. Nothing happens without a folder or a file name. A file that was
    // only partly understood is first copied aside ("<name>.original", or with the date when
    // that is taken); when that copy cannot be made the file is left as it is.
    void backUpAssignmentsToDisk();
    // Makes the named file current and replaces the tables with its content; with
    // backUpCurrentAssignments the old tables are written to the old file first. Entries of the
    // wrong shape are skipped, and so are entries whose numbers, texts or targets are not valid
    // (with a line naming the file and the entry). What is read but cannot be kept (an entry that
    // a later one displaces from its message or target, a name written twice in one object, a
    // member no assignment stores, the asset of a parameter whose group's last entry kept names
    // another: a group is written with one asset, which the load keeps for a write without the
    // engine) is named by a line as well; either way the file counts as
    // partly understood, and is copied aside before its first rewrite. Something at the name
    // that cannot be read whole (not JSON, not an object, too large, not a file) is moved aside
    // to "<name>.unreadable" (or with the date when that is taken) with one line saying so; it
    // is never rewritten or removed.
    void loadAssignments(const std::string& fileName, bool backUpCurrentAssignments);

    // ---- MIDI sources and incoming control ----

    // Keeps one input port "InputPort" connected to the first online source of every controller
    // device (every device but the vezurozer's own Bluetooth LE MIDI device), and forgets the
    // device when it goes offline. Runs at creation and on every change notice, on the main
    // thread.
    void refreshMidiSources();
    // How many refreshes ran so far.
    std::size_t refreshCount() const { return refreshCount_.load(); }
    // Whether a device of this name (not the vezurozer's own) has a source and is online.
    bool hasOnlineDevice(const std::string& name) const;
    // The connected devices in connection order, and their input ports; main thread only.
    std::vector<std::string> connectedDeviceNames() const { return connectedDeviceNames_; }
    std::map<std::string, MIDIPortRef> midiInputPorts() const;

    // Applies the first message of one packet (receive thread).
    void processMidiPacket(const zq::midi::MIDIPacket& packet);
    // The engine writes of incoming control, run on the manager's queue one at a time.
    void loadDevicePreset(int64_t presetIndex);
    void sendAssetParamValue(const std::string& groupID, const AssetParam& assetParam,
                             float value);
    void sendSlotAsset(const std::string& groupID, const std::string& paramID,
                       const std::vector<std::string>& assets, size_t index);
    // Main-queue work of a preset load.
    void showPresetLoadingBlastShield(int64_t presetIndex);
    void hidePresetLoadingBlastShield();

    // The queue of the engine writes; tests wait on it with sync.
    zq::dispatch::SerialQueue& concurrentMidiQueue() { return concurrentMidiQueue_; }

private:
    // One connected controller: its port, and the cell holding the source's reference that the
    // connection carries (it outlives the connection).
    struct InputConnection {
        MIDIPortRef port = 0;
        std::unique_ptr<MIDIEndpointRef> cell;
    };

    static void midiNotifyProc(const MIDINotification* message, void* refCon);
    static void midiReadProc(const MIDIPacketList* list, void* readRefCon, void* connectionRefCon);

    void connectSource(const std::string& name, MIDIEndpointRef source);
    void disconnectSource(const std::string& name, MIDIEndpointRef source);
    void disposeConnection(InputConnection& connection);
    void selectDevicePreset(int64_t presetIndex);
    void applySlotAsset(const SlotAssetLookup& slot, int64_t value);
    // Queues the write for its target on the MIDI queue, or, when a write of that target waits
    // there already, puts this one in its place: a flood of controller messages sends each
    // target's latest value once instead of replaying them all. True when newly queued.
    bool queueLatestWrite(const std::string& target, std::function<void()> write);
    void postToMain(std::function<void()> task);
    // The last asset engine ID seen for an asset-parameter group, kept for a write after the
    // engine has gone.
    void keepAssetEngineID(const std::string& groupID, const std::string& assetEngineID);
    std::optional<std::string> keptAssetEngineID(const std::string& groupID) const;

    // Frees a controller from whatever it drives (the first of the four kinds that binds it).
    void freeController(int64_t channel, int64_t cCNumber);
    // The category with this ID among the catalogue's, a category before its children.
    const AssetCategory* findCategory(const std::string& categoryID) const;
    void announce(const std::string& paramID, PlatformValue::Dictionary members) const;

    Environment env_;
    zq::dispatch::SerialQueue concurrentMidiQueue_;
    // The write waiting on the MIDI queue for each target (see queueLatestWrite).
    std::mutex pendingWritesLock_;
    std::map<std::string, std::function<void()>> pendingWrites_;
    // The preset of the load waiting there, if one does.
    std::optional<int64_t> waitingPresetIndex_;

    mutable std::mutex delegateLock_;
    std::shared_ptr<BlastShieldDelegate> blastShieldDelegate_;
    std::shared_ptr<DeviceSpecificMidiProcessorDelegate> deviceSpecificMidiProcessorDelegate_;

    MIDIClientRef midiClient_ = 0;

    mutable std::mutex midiAssignmentLock_;
    MidiAssignmentTables tables_;

    // Bit 63: present; bits 8 to 15: channel; bits 0 to 7: number.
    std::atomic<uint64_t> lastController_{0};
    std::atomic<uint64_t> lastProgramChange_{0};

    mutable std::mutex fileLock_;
    std::string currentFileName_ = "MIDIAssignments.json";
    // Set once a file was chosen by loadAssignments: until then the tables belong to no file the
    // user has, and the writer leaves the folder alone (a quit before the engine ever started must
    // not remove the assignments of an earlier run).
    bool assignmentFileChosen_ = false;
    std::string midiAssignmentFilesDirectory_;
    std::map<std::string, std::string> keptAssetEngineIDs_;
    // The current file's bytes as read, when its load left something out: copied aside before
    // the writer first replaces or removes the file.
    std::optional<std::string> partlyReadOriginal_;
    // Something at the current file's name could be neither read nor moved aside: the writer
    // leaves it alone.
    bool currentFileUntouchable_ = false;

    std::atomic<std::size_t> refreshCount_{0};
    std::vector<std::string> connectedDeviceNames_;
    std::map<std::string, InputConnection> midiInputPorts_;

    // Main-queue work holds this weakly and does nothing once the manager has gone.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};
