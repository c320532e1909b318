#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "DelegateSlot.h"
#include "EditBufferContext.h"
#include "IZqEditorEngine.h"
#include "IZqEditorLibrarian.h"
#include "IZqZeDorThreadEventQueueDelegate.h"
#include "ZqArray.h"
#include "ZqDeviceURL.h"
#include "ZqDictionary.h"
#include "ZqMutex.h"
#include "ZqString.h"
#include "ZqThreadDispatchQueue.h"
#include "ZqThreadDispatchQueueDelegate.h"
#include "ZqVariant.h"
#include "ZqZeDorNotificationCenter.h"
#include "ZqZeDorNotificationHandler.h"
#include "ZqZeDorThreadEventQueue.h"

class DeviceSpecificEditorLibUtils;
class EditorFirmwareService;
class EditorLibrarianPreset;
class IZqHashProvider;
class ZqBuffer;
class LibrarianFirmwareService;
class ZqZeDorModelDefs;

// The editor/librarian engine: one edit buffer per device (an offline one from the default
// preset, one for each device connected since), the connected device's two services, the
// notification center every part of the engine posts on, and its event thread and dispatch
// queue. It owns its device utilities, edit buffers, services and carried preset; it does not
// own its delegates. The shared engine (GetZqEditorLibrarian without newInstance) is what the
// engine's parts and the preset model reach.
//
// Locks, always taken in this order when more than one is held: editBufferLock, then an edit
// buffer's serviceLock, then its presetLock (its throttleLock only ever alone). No thread is
// joined while one of them is held. A receive thread of a device channel takes none of them
// before it has failed its pending transfers, so a round trip made under them always ends.
class EditorLibrarian : public IZqEditorLibrarian,
                        public ZqZeDorNotificationHandler,
                        public IZqZeDorThreadEventQueueDelegate,
                        public ZqThreadDispatchQueueDelegate {
public:
    // Key of the edit buffer that Initialize builds.
    static constexpr const char* kOfflineKey = "OFFLINE";
    // Event of the engine's event queue: a disconnection, with its reason as first argument.
    static constexpr uint32_t kDisconnectEvent = 1;
    // Disconnection reasons.
    static constexpr uint32_t kReasonDisconnectDevice = 0;
    static constexpr uint32_t kReasonEditorAborting = 1;
    static constexpr uint32_t kReasonEditorClosing = 3;
    static constexpr uint32_t kReasonHandshakeFailed = 5;
    // The other events: a preset switch on the device, a preset saved on it, task progress.
    static constexpr uint32_t kDevicePresetSwitchEvent = 2;
    static constexpr uint32_t kPresetSavedEvent = 3;
    static constexpr uint32_t kTaskProgressEvent = 4;
    // The one option: whether setlists read from the device are compressed in their file text.
    static constexpr int32_t kOptionCompressSetlists = 1;
    // Size of the impulse-response descriptor the librarian channel carries.
    static constexpr uint32_t kIrFormatSize = 68;

    // Takes the utilities over; starts no thread.
    explicit EditorLibrarian(DeviceSpecificEditorLibUtils* utilities);
    // Shuts down, stops the dispatch queue, withdraws the published model definitions and the
    // shared registrations that name this engine, then deletes the utilities.
    ~EditorLibrarian() override;

    // The shared engine, or null.
    static EditorLibrarian* shared();

    uint32_t GetInterfaceVersion() override;
    int32_t Initialize(const ZqString& resourceFolder) override;
    int32_t Shutdown() override;
    int32_t SetClientInfo(const ZqString& text, uint32_t number) override;
    ZqString GetClientInfoText() override;
    uint32_t GetClientInfoNumber() override;
    int32_t ConnectDevice(const ZqString& deviceKey, uint32_t deviceId, uint32_t firmwareVersion,
                          const uint32_t options[2], IDevicePort* const ports[2],
                          uint32_t interfaceVersion) override;
    int32_t DisconnectDevice() override;
    bool IsConnected() override;
    void SetNotificationDelegate(IZeDorNotificationDelegate* delegate, void* context) override;
    int32_t SetOption(int32_t optionId, const ZqVariant& value) override;
    int32_t GetOption(int32_t optionId, ZqVariant* out) override;
    void ReservedNoOperationA() override;
    void ReservedNoOperationB() override;
    int32_t Unsupported01() override;
    int32_t SetParamValue(const ZqVariant& paramId, const ZqVariant& value) override;
    int32_t SetParamValue(const ZqVariant& paramId, const ZqVariant& value,
                          const ZqString* dev) override;
    int32_t GetParamValue(const ZqVariant& request, ZqVariant& out) override;
    int32_t GetModelIDs(ZqArray<ZqVariant>& out) override;
    int32_t GetParamModel(const ZqVariant& modelId, ZqVariant& out) override;
    int32_t GetParamRange(const ZqVariant& modelId, const ZqVariant& paramId, ZqVariant& out,
                          int32_t stereo) override;
    int32_t Unsupported02() override;
    bool GetDirtyState() override;
    void SetDirtyState(bool dirty) override;
    int32_t Unsupported03() override;
    int32_t ForwardToUnsupported04(const ZqVariant& argument) override;
    int32_t Unsupported04(const ZqVariant& argument) override;
    int32_t GetGroupIDs(const ZqString* dev, ZqArray<ZqVariant>& out) override;
    int32_t GetGroupParamIDs(const ZqString* dev, const ZqVariant& groupId, ZqArray<ZqVariant>& out,
                             uint32_t ignored) override;
    int32_t GetGroupParamIDs(const ZqString* dev, const ZqVariant& groupId,
                             ZqArray<ZqVariant>& out) override;
    int32_t SetGroupParamValue(const ZqString* dev, const ZqVariant& groupId,
                               const ZqVariant& paramId, const ZqVariant& value) override;
    int32_t SetGroupParamValue(const ZqString* dev, const ZqVariant& groupId,
                               const ZqVariant& paramId, const ZqVariant& value,
                               uint32_t ignored) override;
    int32_t Unsupported05() override;
    int32_t GetGroupParamValue(const ZqString* dev, const ZqVariant& groupId,
                               const ZqVariant& paramId, ZqVariant& out) override;
    int32_t Unsupported06(const ZqString* dev, const ZqString& groupId, const ZqString& paramId,
                          uint32_t* out) override;
    int32_t SetPresetProperty(const ZqVariant& key, const ZqVariant& value) override;
    int32_t GetPresetProperty(const ZqVariant& key, ZqVariant* out) override;
    int32_t SetPresetTag(const ZqVariant& tagId, const ZqVariant& value) override;
    int32_t GetPresetTag(const ZqVariant& tagId, ZqVariant* out) override;
    int32_t Unsupported07() override;
    int32_t Unsupported08() override;
    int32_t Unsupported09() override;
    int32_t Unsupported10() override;
    int32_t Unsupported11() override;
    int32_t Unsupported12() override;
    int32_t Unsupported13() override;
    int32_t Unsupported14() override;
    int32_t Unsupported15() override;
    int32_t Unsupported16() override;
    int32_t Unsupported17() override;
    int32_t Unsupported18() override;
    int32_t Unsupported19() override;
    int32_t Unsupported20() override;
    int32_t Unsupported21() override;
    int32_t Unsupported22() override;
    int32_t Unsupported23() override;
    int32_t ReservedSuccess() override;
    int32_t Unsupported24() override;
    int32_t Unsupported25() override;
    int32_t SetObjectProperties(const ZqString& url, const ZqVariant& properties,
                                bool replace) override;
    int32_t GetObjectProperties(const ZqString& url, ZqVariant* out) override;
    int32_t SetObjectProperty(const ZqString& url, const ZqVariant& key,
                              const ZqVariant& value) override;
    int32_t GetObjectProperty(const ZqString& url, const ZqVariant& key, ZqVariant* out) override;
    int32_t SetPresetDataProperties(ZqBuffer* presetText, const ZqVariant& properties,
                                    bool replace) override;
    int32_t GetPresetDataProperties(const ZqBuffer& presetText, ZqVariant* out) override;
    int32_t SetPresetDataProperty(ZqBuffer* presetText, const ZqVariant& key,
                                  const ZqVariant& value) override;
    int32_t GetPresetDataProperty(const ZqBuffer& presetText, const ZqVariant& key,
                                  ZqVariant* out) override;
    int32_t SetPresetDataPropertyForward(ZqBuffer* presetText, const ZqVariant& key,
                                         const ZqVariant& value) override;
    int32_t GetPresetDataPropertyForward(const ZqBuffer& presetText, const ZqVariant& key,
                                         ZqVariant* out) override;
    int32_t SavePreset(const ZqString& url) override;
    int32_t Unsupported26() override;
    int32_t Unsupported27() override;
    int32_t LoadPreset(const ZqString& url) override;
    int32_t GetPresetData(ZqBuffer* out, int32_t form) override;
    int32_t LoadPresetData(const ZqBuffer& text) override;
    ZqString GetPresetUrl() override;
    void SetPresetUrl(const ZqString& url) override;
    void SetTunerDelegate(IZeDorTunerDelegate* delegate, void* context) override;
    int32_t Unsupported28() override;
    bool IsTunerEnabled() override;
    int32_t Unsupported29() override;
    int32_t GetToneId(const ZqString& url, uint64_t* out) override;
    int32_t SetObjectName(const ZqString& url, const ZqString& name) override;
    int32_t GetObjectName(const ZqString& url, ZqString* out) override;
    int32_t Unsupported30() override;
    int32_t GetObjectInfo(const ZqString& url, const ZqVariant& request, const ZqVariant& selector,
                          ZqVariant* out) override;
    int32_t Unsupported31() override;
    int32_t CopyObject(const ZqString& sourceUrl, const ZqString& destinationUrl) override;
    int32_t CopyObject(const ZqString& sourceUrl, const ZqString& destinationUrl,
                       uint32_t ignored) override;
    int32_t PutObjectFromFile(const ZqString& destinationUrl, const ZqBuffer& data) override;
    int32_t PutObjectFromFile(const ZqString& destinationUrl, const ZqBuffer& data,
                              uint32_t ignored) override;
    int32_t ExportObject(const ZqString& url, ZqBuffer* out) override;
    int32_t ExportObject(const ZqString& url, ZqBuffer* out, uint32_t ignored) override;
    int32_t MoveObject(const ZqString& url, uint32_t destinationIndex) override;
    int32_t GetFolderInfo(const ZqString& url, uint32_t* count) override;
    int32_t Unsupported32() override;
    int32_t Unsupported33(ZqString* out) override;
    int32_t GetCurrentIndices(uint32_t* first, uint32_t* presetIndex) override;
    int32_t Unsupported34() override;
    int32_t Unsupported35() override;
    int32_t ReservedPair(void* first, void* second) override;

    // The notification center's observer.
    int32_t handleNotification(const ZqString& name, const ZqVariant& userInfo,
                               void* sender) override;
    // The event thread's delegate.
    int32_t handleQueuedEvent(uint32_t id, uint32_t arg1, uint32_t arg2, uint64_t arg3) override;
    // Completions of the engine's dispatch queue: nothing to do.
    void dispatchQueued(uint32_t arg, ZqVariant* payload) override;
    void dispatchCompletedWhileStopping(uint32_t arg, ZqVariant* payload) override;
    void dispatchCompleted(uint32_t arg, ZqVariant* payload, ZqVariant* result) override;
    // The end of a device preset switch, on the dispatch queue: "...DidChange" from the active
    // edit buffer with the payload.
    int32_t finishDevicePresetSwitch(uint32_t arg, ZqVariant* payload, ZqVariant* result);

    // For the engine's own parts.
    DeviceSpecificEditorLibUtils* utilities() const { return utils_; }
    ZqZeDorNotificationCenter& notificationCenter() { return notificationCenter_; }
    EditBufferLock& editBufferLock() { return editBufferLock_; }
    EditBufferContext* activeEditBuffer() const { return activeEditBuffer_.load(); }
    const ZqString& resourceFolder() const { return resourceFolder_; }
    uint32_t lastDeviceId() const { return lastDeviceId_; }
    const uint8_t* irFormat() const { return irFormat_; }
    // Counted references of the connected device's services: a caller keeps the service alive
    // while it works with it, even if the engine lets go of it meanwhile.
    std::shared_ptr<EditorFirmwareService> editorService();
    std::shared_ptr<LibrarianFirmwareService> librarianService();
    // The edit buffer filed under the key, or null.
    EditBufferContext* findEditBuffer(const ZqString& key);
    uint32_t editBufferCount();
    // The preset model's view of this engine.
    IZqEditorEngine* presetModelSeam() { return &seam_; }
    // Reports to the notification delegate when one is set.
    void report(const char* name, const ZqVariant& payload);
    // Reports the device's tuner switched on or off to the tuner delegate when one is set.
    void reportTuner(bool on);
    // Whether a SetNotificationDelegate (SetTunerDelegate) is waiting for a call into the
    // delegate it replaced.
    bool waitingForNotificationCalls() const { return notifications_.waitingForCalls(); }
    bool waitingForTunerCalls() const { return tuner_.waitingForCalls(); }
    // The tuner delegate and its context, as SetTunerDelegate left them.
    IZeDorTunerDelegate* tunerDelegate() const { return tuner_.delegate(); }
    void* tunerContext() const { return tuner_.context(); }
    // The key of the active device's edit buffer ("OFFLINE" when no device is connected).
    ZqString activeDeviceKey();
    // Writes the data as the whole file at the path, replacing it in one step: 0, -400 when the
    // folder does not exist, or the file layer's code. A failure leaves any old file as it was.
    static int32_t writeFileSafely(const ZqBuffer& data, const ZqString& path);
    // The most bytes read from a file the user names: a preset file, and a file read as an
    // object (a preset, a device archive, an impulse response's audio). No envelope decodes to
    // more than 64 MiB, and no audio the device takes comes near it.
    static constexpr uint64_t kPresetFileMaxBytes = uint64_t{64} << 20;
    static constexpr uint64_t kObjectFileMaxBytes = uint64_t{64} << 20;
    static_assert(kPresetFileMaxBytes <= ZqVariant::kLargestJSONText && kObjectFileMaxBytes <= ZqVariant::kLargestJSONText,
                  "a file the size bound admits must not be refused by the JSON reader's memory bound");
    // Reads a regular file whole (ZqFile::readFile): -404 for one larger than maxBytes, -400 for
    // anything that is no regular file, else 0 or the file layer's code. Never waits for a FIFO
    // or a device at the path.
    static int32_t readFileWhole(const ZqString& path, uint64_t maxBytes, ZqBuffer& out);

    // Kinds of the bytes of an object.
    static constexpr int32_t kKindNone = -1;
    static constexpr int32_t kKindPresetText = 0;
    static constexpr int32_t kKindDevicePreset = 1;
    static constexpr int32_t kKindSetlistText = 2;
    static constexpr int32_t kKindWave = 3;
    static constexpr int32_t kKindAiff = 4;
    // The kind of object bytes: preset or setlist file text, a WAV or an AIFF file; -1 for
    // anything else, or the envelope's own code when an envelope's payload fails its check.
    static int32_t objectKindFromData(const uint8_t* data, uint64_t length,
                                      IZqHashProvider* provider);
    // Reads the object a URL names into data (replacing its content) with its kind, and for a
    // file its file name. A device preset URL without an index reads every slot as setlist text,
    // announcing its progress with "ZeDor_TaskProgress".
    int32_t getObjectData(const ZqString& url, ZqBuffer& data, int32_t* kind, ZqString& fileName);
    // Writes object bytes of a kind to the object a URL names, converting between preset file
    // text and device data where needed. A device preset URL without an index takes setlist text
    // and writes every slot of it. The name is used for impulse responses only.
    int32_t putObjectData(const ZqBuffer& data, int32_t kind, const ZqString& url,
                          const ZqString& name);

    // The pause a rename takes between reading an object from its slot and writing it back:
    // ZqSleep unless a test puts its own in place (null: ZqSleep again).
    using PauseFunction = void (*)(uint32_t ms, void* context);
    void setPauseFunction(PauseFunction pause, void* context) {
        pauseContext_.store(context);
        pause_.store(pause);
    }

    // The index of the device preset switch that is queued, -1 when none is.
    int32_t pendingPresetIndex() const { return pendingPresetIndex_.load(); }
    // The event thread's id in the thread registry, 0 while none runs.
    uint32_t eventThreadId() const { return eventQueue_.threadId(); }

private:
    // What the preset model asks of the engine, answered by the engine's own parts.
    class PresetModelSeam : public IZqEditorEngine {
    public:
        explicit PresetModelSeam(EditorLibrarian* engine) : engine_(engine) {}
        DeviceSpecificEditorLibUtils* utilities() override;
        ZqMutex& lock() override;
        const DeviceDataContext* activeDeviceDataContext() override;
        void post(const ZqString& name, const ZqVariant& payload) override;
        ZqString GetApplicationName() const override;
        uint32_t GetApplicationVersion() const override;
        IZqLibrarianService* librarianService() override;

    private:
        EditorLibrarian* engine_;
    };

    friend IZqEditorLibrarian* GetZqEditorLibrarian(uint32_t kind, bool newInstance);
    // Lets tests make an engine with utilities of their own the shared one.
    friend struct EditorLibrarianTestAccess;
    // Records the engine as the shared one (null: none) where the engine's parts and the
    // preset model look for it.
    static void setShared(EditorLibrarian* engine);

    // What an object URL names; resolveObjectURL fills it whenever the URL parses and answers
    // 0 for an object of the active device, 1 for a file, -8100 for a URL that does not parse
    // and -8102 for another device's.
    struct ObjectAddress;
    int32_t resolveObjectURL(const ZqString& url, ObjectAddress& address);
    // Whether the utilities take a parsed device URL for the active device.
    bool acceptsDeviceUrl(const ZqURLFields& url);
    // The "get_setlist" and "put_setlist" tasks of the object read and put.
    int32_t readSetlist(LibrarianFirmwareService* librarian, ZqBuffer& data, int32_t* kind);
    int32_t writeSetlist(LibrarianFirmwareService* librarian, const ZqBuffer& data);
    void pauseBeforeRewrite();
    // The preset file a URL names, read whole: -3 for any other object.
    int32_t readPresetObject(const ZqString& url, ZqBuffer& text, ZqString& name);
    // A device preset's data as preset file text, converted with the active edit buffer's device
    // context under editBufferLock.
    int32_t devicePresetText(const ZqBuffer& data, ZqBuffer& text);
    // The preset slot a parsed device URL names: 0 with the index, -8102 for a URL of another
    // device, -8101 for anything but a preset with an index.
    int32_t devicePresetSlot(const ZqURLFields& url, uint32_t& index);
    void setActiveDeviceKey(const ZqString& key);
    // SavePreset (load false) and LoadPreset: the URL's file or device slot, under editBufferLock.
    int32_t movePreset(const ZqString& url, bool load);
    // GetPresetProperty and GetPresetTag: the active edit buffer's answer under the key's text.
    int32_t readPresetStore(const ZqVariant& key, ZqVariant* out,
                            ZqVariant (EditBufferContext::*read)(const char*));
    // Routing of what the engine observes on its center.
    void forward(const ZqString& name, const ZqVariant& userInfo, void* sender);
    void handshakeCompleted(int32_t status, void* sender);
    void serviceLost(bool aborting, void* sender);
    void devicePresetChanged(const ZqVariant& userInfo, void* sender);
    void loadModelDefinitions();
    // Why the edit buffer of a device (ID, and the version the model definitions were narrowed
    // for) could not be made from the default preset at the path: the file and what in it is
    // refused.
    std::string editBufferRefusal(EditBufferContext& failed, const ZqString& presetPath,
                                  int32_t fileResult, uint32_t deviceId, uint32_t deviceVersion) const;
    // Why a preset file (its path followed by its role, as " (the default preset)") was refused for
    // the device: a file error, the model of a group that no definitions file defines or that one
    // keeps from the device (naming that file and the rule), or the import's result.
    // Reports "ZeDor_LoadRefused" for a preset file that could not be loaded, with its result,
    // path and reason (presetRefusal).
    void reportLoadRefusal(const ZqString& path, const EditBufferContext::RefusedModel& refused, int32_t fileResult,
                           int32_t result);
    std::string presetRefusal(const ZqString& presetPath, const char* role,
                              const EditBufferContext::RefusedModel& refused, int32_t fileResult, int32_t result,
                              uint32_t deviceId, uint32_t deviceVersion) const;
    void readLastDeviceId();
    void observeOwnNotifications(bool observe);
    // Detaches the active edit buffer from its services and waits for its loops; takes and
    // releases editBufferLock itself.
    void detachActiveEditBuffer();
    // Queues a disconnection. Requests merge while one is queued; while one is being handled, a
    // follow-up goes behind it, since that one may already have let go of its services before a
    // new connection made others.
    void queueDisconnection(uint32_t reason);
    // The end of a disconnection: the services stopped and released, connected cleared, and
    // "ZeDor_Disconnect" reported unless the reason is a failed handshake or the connection's end
    // was reported already. A follow-up does nothing unless the connection standing when it runs
    // was asked to go.
    void completeDisconnection(uint32_t reason, bool followUp = false);

    std::atomic<bool> initialized_{false};
    ZqThreadDispatchQueue<EditorLibrarian> dispatchQueue_;
    ZqZeDorThreadEventQueue eventQueue_;
    // SetNotificationDelegate and SetTunerDelegate return only once no other thread is still in
    // a call into the delegate they replaced, so the owner may destroy that delegate then.
    DelegateSlot<IZeDorNotificationDelegate> notifications_;
    DelegateSlot<IZeDorTunerDelegate> tuner_;
    ZqZeDorModelDefs* modelDefs_ = nullptr;
    // Each model entry this engine loaded, with the file it came from.
    std::vector<std::pair<const ZqVariant*, ZqString>> modelSources_;
    ZqZeDorNotificationCenter notificationCenter_;
    ZqString resourceFolder_;
    ZqDictionary<ZqString, EditBufferContext*> editBuffers_;
    std::atomic<EditBufferContext*> activeEditBuffer_{nullptr};
    // Guards activeDeviceKey_ only; taken last, never across a call.
    std::mutex activeDeviceKeyLock_;
    ZqString activeDeviceKey_;
    std::atomic<bool> connected_{false};
    // Guards activeEditBuffer_ and every attach, detach and preset hand-over on it. First in
    // the engine's lock order. What the edit buffers announce while a thread holds it reaches
    // the observers once that thread has released it.
    EditBufferLock editBufferLock_;
    // Guards the two service references and the connection counts below, never held across a
    // call into a service.
    std::mutex serviceReferencesLock_;
    std::shared_ptr<EditorFirmwareService> editorService_;
    std::shared_ptr<LibrarianFirmwareService> librarianService_;
    // Counts the connections made; the last one standing when a disconnect was asked for.
    uint64_t servicesGeneration_ = 0;
    uint64_t disconnectRequestedFor_ = 0;
    // Set when a disconnection reported the end of the last connection made (online or
    // offline), cleared by the next connection; a disconnection releasing no services reports
    // only while it is clear.
    bool disconnectionReported_ = false;
    // Services let go of by a disconnection and still stopping: until they are, the device's
    // ports are theirs and a new connection is refused as one already standing.
    std::atomic<int32_t> servicesStopping_{0};
    std::atomic<uint32_t> editorServiceOptions_{0};
    std::atomic<uint32_t> librarianServiceOptions_{0};
    std::atomic<int32_t> pendingPresetIndex_{-1};
    std::unique_ptr<EditorLibrarianPreset> carriedPreset_;
    // Guards the client information, which the preset model reads from engine threads.
    mutable std::mutex clientInfoLock_;
    ZqString clientInfoText_;
    uint32_t clientInfoNumber_ = 0;
    std::atomic<bool> compressSetlists_{true};
    DeviceSpecificEditorLibUtils* utils_;
    std::atomic<PauseFunction> pause_{nullptr};
    std::atomic<void*> pauseContext_{nullptr};
    // Guards irFormat_, which every impulse-response read from the device replaces.
    std::mutex irFormatLock_;
    uint8_t irFormat_[kIrFormatSize] = {};
    uint32_t lastDeviceId_ = 0;
    PresetModelSeam seam_{this};
};
