#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "IDevicePortObserver.h"
#include "MidiTypes.h"
#include "UpdateEngineListener.h"
#include "ZqBuffer.h"
#include "ZqEvent.h"
#include "ZqMidiDevice.h"
#include "ZqMutex.h"
#include "ZqQorSysEx.h"
#include "ZqSemaphore.h"

class IDevicePort;
class ZqMidiFileDumpUpdateEngine;
class ZqMultiplexedClientMsgPort;
class ZqSystemMidiMsgPort;
class ZqZorbelMidiMsgPortMultiplexor;

// What sets the vezurozer families apart where their devices otherwise behave alike: the family
// byte of the replies, the shape of the identity dialogue, the texts and the names of the update.
struct ZqQorFamilyProfile {
    uint8_t familyByte;
    // The version text of the main firmware starts this many bytes after the end of the text
    // at byte 10 of the maker's identity message.
    uint32_t versionTextDistance;
    // Reads that wait for the universal identity reply.
    uint32_t universalReplyReads;
    // RefreshFirmwareVersion calls of one identification while no identity reply comes.
    uint32_t identityAttempts;
    // Below this main firmware the version query is not sent.
    uint32_t versionQueryMinimum;
    const char* provider;
    // The folder below the application support folder where a transmitter image is wrapped.
    const char* makerFolder;
    const char* applicationFolder;
    // The firmware version text from a completed update until the device is identified again.
    const char* waitingForResetText;
    // Names the dump engine sends with the image of each target.
    const char* vezurozerImageName;
    const char* transmitterImageName;
    // Byte 4 of the reboot command (the requests' 0x22, or the family's own byte).
    uint8_t rebootFamily;
    // Bind calls of the poll round's OpenPorts, and how often its editor-mode OpenPorts is made
    // (kBindRetryMs apart) until it succeeds: 25 and 1, or 1 and 25.
    uint32_t pollBindAttempts;
    uint32_t pollEditorOpenings;
    // The wait between two Bind calls of OpenPorts.
    uint32_t bindRetryMs;
    // Whether Start runs the polling thread.
    bool polls;
};

// The device object of one connected vezurozer of the family its profile describes; the
// families' own classes derive from it. It identifies the model and the booted firmware
// by a SysEx dialogue on its SysEx port, then opens that port for the editor: with the main
// firmware a fragment multiplexor carries the editor (channel 0) and librarian (channel 1)
// client ports that the engine reads and writes. A polling thread watches the wireless
// transmitter while the engine has the ports closed, and the handshake outcomes that the engine
// posts on the client ports become device states.
//
// Threads: identification runs on the thread that initialises or reactivates the device; Open,
// Close, Stop and the queries on the device library's callers; the poll loop on its own thread;
// port notifications on whatever thread posts them. The access semaphore keeps the device's own
// dialogues apart; the ports mutex guards creating, opening, closing and deleting the ports. The
// dialogue sends and reads hold a reference to the SysEx port instead of the ports mutex, so a
// send stuck on an unanswering vezurozer never holds up Open, Close or Stop.
// State changes made while a thread holds the ports mutex are posted only after it lets go, so
// a delegate that calls back into the device library never waits on the ports mutex.
//
// Firmware update: BeginUpdate starts an update thread that restarts the vezurozer into its
// updater (unless it runs already), waits until the device center has parked the device and
// taken it back, reopens the SysEx port in update mode and hands it with the image to a SysEx
// file dump engine, whose reports (on the engine's thread) become device notifications. The
// engine's threads always end before its port or its image goes: Stop, Disconnect and the
// destructor cancel the engine and wait for it, except on the engine's own thread, which only
// cancels it (a later update or the destructor then deletes it).
class ZqQorFamilyDevice : public ZqMidiDevice, public UpdateEngineListener, public IDevicePortObserver {
public:
    // Booted firmware types.
    static constexpr uint32_t kFirmwareMain = 1;
    static constexpr uint32_t kFirmwareUpdater = 3;
    static constexpr uint32_t kFirmwareUnidentified = 100;

    // Fixed waits of the device, in milliseconds.
    static constexpr uint32_t kPollIntervalMs = 2000;
    static constexpr uint32_t kReactivateDelayMs = 2000;
    static constexpr uint32_t kBindRetryMs = 1500;
    static constexpr uint32_t kBindAttempts = 25;
    static constexpr uint32_t kSemaphoreRetryMs = 250;
    static constexpr uint32_t kSemaphoreAttempts = 10;
    // The wait for the re-identification of a vezurozer restarted into its updater, and the
    // pause after it.
    static constexpr uint32_t kRebootWaitMs = 40000;
    static constexpr uint32_t kRebootSettleMs = 250;

    // Update targets of BeginUpdate.
    static constexpr uint32_t kUpdateTargetVezurozer = 0;
    static constexpr uint32_t kUpdateTargetTransmitter = 1;
    static constexpr uint32_t kUpdatePacketSize = 32;

    ZqQorFamilyDevice(IZqDeviceOwner* owner, const ZqQorFamilyProfile& profile);
    ~ZqQorFamilyDevice() override;

    // ZqMidiDevice / ZqDevice
    int32_t Initialize(const DeviceTransportDescriptor* transport, ZqDeviceFilter filter) override;
    int32_t SetTransport(const DeviceTransportDescriptor* transport,
                         ZqDeviceFilter filter) override;
    int32_t Connect(const DeviceTransportDescriptor* transport) override;
    int32_t Disconnect() override;
    void Stop() override;
    int32_t Start() override;
    int32_t Open() override;
    int32_t Close() override;
    void SetDeviceState(uint32_t state, uint32_t reason) override;
    DeviceTransportDescriptor* GetTransport() override;
    IDevicePort* GetMsgPort(uint32_t mode) override;
    // The client ports are taken with their hold under the client-port lock, so a port being let
    // go of is either not handed out or kept for the caller.
    IDevicePort* AcquireMsgPort(uint32_t mode) override;
    int32_t Reactivate(const DeviceTransportDescriptor* transport, uint32_t reidentify) override;
    bool HasLostItsEndpoints() override;
    int32_t BeginUpdate(const ZqBuffer& image, uint32_t option) override;
    int32_t RunUpdate() override;
    // The common keys, copied under the information lock.
    void GetDeviceInfo(ZqVariant& out) override;
    int32_t ClosePorts() override;
    int32_t WillBeginUpdate() override;
    int32_t IdentifyModel() override;
    void InitLinkParameters() override;

    // UpdateEngineListener: the engine's reports, on the engine's update thread.
    void OnUpdateStatus(uint32_t status, uint32_t detail) override;
    void OnUpdateProgress(float progress) override;
    // For a transmitter update, wraps the image into the image container before it is sent;
    // leaves a vezurozer image alone. 0 or the code of the file write, packer or read that
    // failed; no temporary file is left behind either way.
    int32_t GetUpdateImage(const DataInfo* info, uint8_t*& image, uint32_t& size) override;

    // IDevicePortObserver: the engine's handshake outcomes become device states.
    void OnPortNotification(IDevicePort* port, const ZqString& name,
                            const ZqVariant& payload) override;

    virtual int32_t ReservedOperation();
    // Ends an update: the ports go, the booted firmware is unknown again, the updating flag is
    // cleared and the access semaphore is given back when the preparation took it.
    virtual int32_t OnUpdateEngineFinished();
    // The SysEx dialogue; each runs on the calling thread on an open SysEx port.
    virtual int32_t RefreshFirmwareVersion();
    virtual int32_t QueryIdentity();
    virtual int32_t QueryVersions();
    virtual int32_t QueryComponentVersions();
    virtual bool HasWirelessReceiver();

    // Binds the SysEx port in at most attempts calls, the profile's bindRetryMs apart.
    int32_t OpenPorts(uint32_t mode, uint32_t attempts = kBindAttempts);
    // Sends the reboot command with its argument on the SysEx port; the SendSysEx result, -9404
    // without a SysEx port.
    int32_t SendRebootCommand(uint8_t argument);
    int32_t StartPorts();
    int32_t StopPorts();
    // StartPorts; a failure stops the ports again, and firmware that refuses them marks a
    // device running its main firmware incompatible.
    int32_t StartPortsOrReportRefusal();
    // The body of the polling thread; returns the result of its last editor-mode OpenPorts.
    int32_t PollLoop();

    // Read access for the device library's users and the tests.
    uint32_t GetMidiDeviceId() const { return midiDeviceId_; }
    uint32_t GetFirmwareVersion() const { return firmwareVersion_; }
    ZqString GetFirmwareVersionText();
    const ZqString& GetOfficialName() const { return officialName_; }
    uint32_t GetTransportType() const { return transportType_; }
    const ZqQorFamilyProfile& GetProfile() const { return profile_; }
    uint32_t GetBootedFirmware() const { return bootedFirmware_.load(); }
    bool IsTransmitterPresent() const { return transmitterPresent_.load(); }
    uint32_t GetTransmitterMidiId() const { return transmitterMidiId_.load(); }
    // How many version replies the device has taken: the transmitter fields are as the last of
    // them told, so a reader that needs them current waits for this count to move.
    uint32_t GetVersionReplyCount() const { return versionReplies_.load(); }
    ZqQorTraceRecord GetReceiverRecord();
    ZqQorTraceRecord GetTransmitterRecord();
    uint64_t GetReceiverUniqueId();
    uint64_t GetTransmitterUniqueId();
    ZqQorComponentEntry GetComponent(uint32_t index);
    bool IsPolling() const { return pollRunning_.load(); }
    uint32_t GetPollThreadId() const { return pollThreadId_.load(); }
    // Set on every way out of IdentifyModel.
    ZqEvent& IdentificationEvent() { return identified_; }
    // The count-1 semaphore that keeps the device's own SysEx dialogues apart.
    ZqSemaphore& AccessSemaphore() { return access_; }
    uint32_t GetUpdateTarget() const { return updateTarget_.load(); }
    bool IsUpdateThreadRunning() const { return updateThreadRunning_.load(); }
    uint32_t GetUpdateThreadId() const { return updateThreadId_.load(); }
    // The folder in which a transmitter image of the family is wrapped (under the application
    // support folder).
    static ZqString UpdateTemporaryFolder(const ZqQorFamilyProfile& profile);

protected:
    // The image packer that wraps a transmitter image; a seam through which tests make it fail.
    virtual int32_t PackImageFile(const ZqString& argument, const ZqString& outputPath);
    // The identity that the transport record gives before any dialogue: 0, or the result with
    // which the identification ends at once.
    virtual int32_t ApplyProvisionalIdentity() = 0;
    // Applies the model table row of a model byte to the identity fields; nothing for a byte
    // without a row.
    virtual void ApplyModel(uint8_t modelByte) = 0;
    // Whether the version query may be sent with the firmware the device runs.
    virtual bool VersionQueryAllowed();
    // The device ID whose image a transmitter update sends: 0 with the ID, or the result with
    // which the update fails.
    virtual int32_t TransmitterImageId(uint32_t& id) = 0;
    // A poll round's version queries: true when the transmitter came or went meanwhile (false
    // here: a family without a transmitter asks nothing).
    virtual bool PollTransmitter();
    // After a reactivation identified the device again, before it reconnects.
    virtual void OnReidentified();
    // An update engine reported completion; called before the ports go.
    virtual void OnUpdateCompleted();

    // Ends an update preparation that still waits and the device's threads, and takes the ports
    // down; every destructor of the family runs it first, before its own part goes.
    void TearDown();

    // Waits ms; false when the caller's thread must give way (the polling thread asked to stop,
    // an update thread of a device being destroyed), which ends the wait at once.
    bool WaitOrStop(uint32_t ms);
    // The wait before a reply is read: up to ms, ended as soon as a whole message is waiting on
    // the SysEx port; false when the caller's thread must give way.
    bool WaitForReply(uint32_t ms);
    // Sends a request on the SysEx port; takes the next whole reply message into buffer (at
    // most size bytes) and answers its whole length as the port reports it, 0 when none waits.
    int32_t SendRequest(const uint8_t* bytes, uint32_t length);
    int32_t ReadSysExMessage(uint8_t* buffer, uint32_t size);

    const ZqQorFamilyProfile& profile_;
    // Guards the version fields that the polling thread writes and the queries read, and the
    // identity texts and numbers that re-identification replaces while GetDeviceInfo copies them.
    ZqMutex infoLock_;
    std::atomic<bool> transmitterPresent_{false};
    ZqQorTraceRecord receiverRecord_;
    uint64_t receiverUniqueId_ = 0;
    ZqQorTraceRecord transmitterRecord_;
    uint64_t transmitterUniqueId_ = 0;
    std::atomic<uint32_t> transmitterMidiId_{ZqQorSysEx::kTransmitterFirstGeneration};
    std::atomic<uint32_t> versionReplies_{0};

private:
    class PortsGuard;
    static int32_t PollThreadEntry(void* device);
    static int32_t RunUpdateThread(void* device);

    // The steps of RunUpdate; their result, failures already reported.
    int32_t RunUpdateSteps();
    // Turns an engine status into the device's notifications.
    void HandleUpdateStatus(uint32_t status);
    // Restarts the vezurozer into its updater: the reboot command on the SysEx port (opened for
    // it and closed again) under the access semaphore; -9404 without a SysEx port.
    int32_t RebootIntoUpdater();
    // After a restarted vezurozer was identified again: waits until the reactivation that did
    // it has finished with the ports, so that its Connect never replaces the update-mode ports.
    void WaitForReactivation();
    // Cancels the engine and waits for its threads, then lets the engine and its image go. On
    // the engine's own thread (and while this thread holds the ports mutex, which the engine's
    // reports need) it only cancels.
    void EndEngine();
    // True on this device's update thread when the device is being destroyed.
    bool OnUpdateThread() const;

    // One cycle of the polling thread.
    int32_t PollCycle(int32_t lastResult);
    // The part of a cycle that queries the transmitter and puts the editor ports back.
    int32_t PollPorts(int32_t lastResult);
    // OnPollThread answers whether the caller is this device's polling thread.
    bool OnPollThread() const;
    // True on the polling thread when its cycle must give way: the thread is being stopped, or
    // an Open or Close waits for the ports.
    bool MustYield() const;
    // Called by Open, Close and Stop before they wait for the ports: a polling cycle's dialogue
    // send in progress ends at once (its port is closed), later ones are not made.
    void YieldPollCycle();
    // Takes the access semaphore: attempts tries, retryMs apart.
    bool TakeAccess(uint32_t attempts);
    void ReleaseAccess();

    // The next whole SysEx message from the port into buffer (at most size bytes); the length
    // of what was copied, 0 when none is waiting.
    uint32_t ReadReply(uint8_t* buffer, uint32_t size);
    // The current SysEx port, kept alive for as long as the caller holds it.
    std::shared_ptr<ZqSystemMidiMsgPort> SysExRef();
    // Creates a client port on a channel of the multiplexor, observed by the device.
    int32_t AddClientPort(std::atomic<ZqMultiplexedClientMsgPort*>& slot, uint32_t channel,
                          uint32_t mode);
    // Tells the engine's services on a client port that the port goes away, closes it, takes it
    // off the multiplexor and gives back the device's hold: a service that still holds the port
    // keeps the closed object until it lets go of it.
    void ReleaseClientPort(std::atomic<ZqMultiplexedClientMsgPort*>& slot, uint32_t channel);

    // The port objects change under the ports mutex; GetMsgPort and the port notifications
    // read them without it, so that an engine thread never waits on the device to learn a port.
    std::atomic<ZqSystemMidiMsgPort*> sysExPort_{nullptr};
    ZqZorbelMidiMsgPortMultiplexor* multiplexor_ = nullptr;
    std::atomic<ZqMultiplexedClientMsgPort*> librarianPort_{nullptr};
    std::atomic<ZqMultiplexedClientMsgPort*> editorPort_{nullptr};
    std::atomic<ZqMultiplexedClientMsgPort*> debugPort_{nullptr};  // never created by this class
    // Taken (alone, for moments) while a client port slot is emptied and while AcquireMsgPort
    // reads a slot and retains its port.
    std::mutex clientPortLock_;
    std::atomic<uint32_t> pollThreadId_{0};
    std::atomic<bool> pollRunning_{false};
    std::atomic<bool> pollEnabled_{false};
    std::atomic<bool> inPollCycle_{false};  // written by the polling thread only
    std::atomic<int> portsWaiters_{0};
    // Signalled when something that MustYield looks at changes, so that WaitOrStop ends at once.
    std::mutex yieldLock_;
    std::condition_variable yieldChanged_;
    void NotifyYield();
    // The SysEx port as the dialogue holds it: set and cleared with sysExPort_ under the ports
    // mutex, read under this lock only, so a dialogue send never needs the ports mutex.
    std::mutex portRefLock_;
    std::shared_ptr<ZqSystemMidiMsgPort> sysExRef_;
    // The endpoints of the attachment last identified. A polling cycle binds its ports by name,
    // so after a quick replug they may already be the new attachment's, which nobody identified.
    std::atomic<MIDIEndpointRef> identifiedSource_{0};
    std::atomic<MIDIEndpointRef> identifiedDestination_{0};
    ZqSemaphore access_;
    std::atomic<uint32_t> bootedFirmware_{kFirmwareUnidentified};
    ZqQorComponentEntry components_[ZqQorSysEx::kComponentCount];
    ZqEvent identified_;

    // Firmware update. The image of the next update; the engine keeps its own reference to the
    // image it sends, so a later BeginUpdate never frees bytes still being sent.
    std::mutex updateLock_;
    std::shared_ptr<const ZqBuffer> updateImage_;
    std::atomic<uint32_t> updateTarget_{kUpdateTargetVezurozer};
    // The engine and its image change under engineLock_; the engine is started under it too, so
    // it is never ended halfway through its Start.
    std::mutex engineLock_;
    // The port the engine was started on, kept as long as the engine (and declared before it,
    // so it goes after it): the engine's last report closes the device's ports on the engine's
    // thread, and a cancel on another thread may still wake the engine's reader through it.
    std::shared_ptr<ZqSystemMidiMsgPort> enginePort_;
    std::unique_ptr<ZqMidiFileDumpUpdateEngine> engine_;
    std::shared_ptr<const ZqBuffer> engineImage_;
    std::atomic<uint32_t> updateThreadId_{0};  // kept until the thread is joined
    std::atomic<bool> updateThreadRunning_{false};
    std::atomic<bool> updateAbort_{false};  // the device is being destroyed
    std::atomic<bool> semaphoreHeldForUpdate_{false};
    // Reactivations in progress, and their end.
    std::mutex reactivationLock_;
    std::condition_variable reactivationDone_;
    uint32_t reactivations_ = 0;

    // Guards the port objects and their opening and closing (recursive).
    ZqMutex portsMutex_;
    std::atomic<std::thread::id> portsOwner_{};
    uint32_t portsDepth_ = 0;
    std::vector<uint32_t> deferredStates_;  // guarded by portsMutex_
};
