#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "LinkPace.h"
#include "MidiService.h"

// An in-process MIDI system: the default backend and the one every test uses. Test code (and the
// simulated vezurozer) adds and removes devices, sets properties, injects bytes on a source with
// chosen packet splits, sees every byte that the system sends to a destination, decides when
// SysEx sends complete and makes operations fail. It runs two threads of its own: a receive
// thread that runs read procedures in arrival order, and a transmit thread that hands sent bytes
// to the destination's handler and completes SysEx requests. Neither ever calls out while
// holding the service lock.
class VirtualMidiService : public MidiService {
public:
    struct EntitySpec {
        std::string name;
        std::vector<std::string> sources;       // endpoint names, in index order
        std::vector<std::string> destinations;  // endpoint names, in index order
    };
    struct DeviceSpec {
        std::string name;
        std::string manufacturer;
        std::string model;
        std::vector<EntitySpec> entities;
    };
    // The references of an added device; endpoints entity by entity, each in index order.
    struct DeviceRefs {
        MIDIDeviceRef device = 0;
        std::vector<MIDIEntityRef> entities;
        std::vector<MIDIEndpointRef> sources;
        std::vector<MIDIEndpointRef> destinations;
    };

    // Operations whose status a test can force.
    enum class Operation {
        ClientCreate,
        InputPortCreate,
        OutputPortCreate,
        PortDispose,
        PortConnectSource,
        PortDisconnectSource,
        Send,
        SendSysex,
        GetProperty,
        SetProperty,
    };

    // When a SysEx request to a destination completes once its bytes were handed over.
    enum class SysexCompletion { Immediate, Delayed, Never };

    // What the system sent to a destination: one packet of MIDISend, or one whole SysEx request.
    struct SentMessage {
        enum class Kind { Packet, Sysex };
        Kind kind = Kind::Packet;
        std::vector<uint8_t> bytes;
    };
    using DestinationHandler = std::function<void(MIDIEndpointRef, const SentMessage&)>;
    // A handler that answers whether the bytes were handed over: a SysEx request whose bytes
    // failed completes with that status (a system backend's writer).
    using DestinationWriter = std::function<OSStatus(MIDIEndpointRef, const SentMessage&)>;
    // What a system backend fixes when it adds a device: the unique IDs in the order device,
    // then entity by entity the entity, its sources and its destinations (missing or 0:
    // assigned; one that is taken: the next free one), and the destinations' SysEx speed.
    // unlisted: the device is made but not listed and nothing is posted until listDevice, so
    // that its destinations' handlers are in place before any client can send to them.
    struct DeviceOptions {
        std::vector<MIDIUniqueID> uniqueIDs;
        int32_t maxSysExSpeed = kMIDIDefaultMaxSysExSpeed;
        bool unlisted = false;
    };

    VirtualMidiService();
    ~VirtualMidiService() override;
    VirtualMidiService(const VirtualMidiService&) = delete;
    VirtualMidiService& operator=(const VirtualMidiService&) = delete;

    // Creates a fresh service, installs it as the process's MIDI service and returns it.
    static std::shared_ptr<VirtualMidiService> installNew();

    // Adds a device with its entities and endpoints and posts "object added" (and "setup
    // changed") to every client.
    DeviceRefs addDevice(const DeviceSpec& spec);
    DeviceRefs addDevice(const DeviceSpec& spec, const DeviceOptions& options);
    // Adds an external device (one without a driver, as a user describes it): listed only by
    // the external device functions, its objects of the external types 16 to 19.
    DeviceRefs addExternalDevice(const DeviceSpec& spec);
    // Lists a device added unlisted, with its endpoints, and posts "object added" (and "setup
    // changed"); kMIDIObjectNotFound for a device that is gone or listed already.
    OSStatus listDevice(MIDIDeviceRef device);
    // Removes a device with everything below it and posts "object removed"; connections to its
    // sources end, bytes still queued for it are dropped, and every SysEx request to it (queued,
    // held or in flight) completes once with kMIDIUnknownEndpoint.
    OSStatus removeDevice(MIDIDeviceRef device);

    // Delivers one packet list holding these packets from a source to every connected port.
    OSStatus injectPackets(MIDIEndpointRef source,
                           const std::vector<std::vector<uint8_t>>& packets);
    // Delivers bytes as consecutive packet lists of one packet of at most pieceSize bytes each
    // (0: all in one packet).
    OSStatus injectBytes(MIDIEndpointRef source, const std::vector<uint8_t>& bytes,
                         std::size_t pieceSize = 0);

    // The handler runs on the transmit thread for everything sent to the destination.
    void setDestinationHandler(MIDIEndpointRef destination, DestinationHandler handler);
    void setDestinationWriter(MIDIEndpointRef destination, DestinationWriter writer);
    // Everything sent to a destination so far, in order (while the service keeps it).
    std::vector<SentMessage> sentTo(MIDIEndpointRef destination);
    // Whether the service keeps every message sent for sentTo (it does from the start). A
    // service that runs for good, as the demonstration's, keeps none: its copies would grow with
    // every message. Turning it off forgets what was kept.
    void setKeepsSentMessages(bool keeps);
    void setSysexCompletion(MIDIEndpointRef destination, SysexCompletion mode,
                            uint32_t delayMs = 0);
    // Completes the requests held back by SysexCompletion::Never; returns how many.
    int completeHeldSysex(MIDIEndpointRef destination);

    // Paces the link of a device (both directions, every endpoint of it) as a USB or Bluetooth
    // LE MIDI link; LinkPace{} makes it instant again. Bytes keep their order per direction.
    void setLinkPace(MIDIDeviceRef device, const LinkPace& pace);
    // The link's own time for every message that crossed the device's paced link so far, both
    // directions, each taken alone (LinkPace::messageTime): the bound of a stop-and-wait
    // dialogue over the link. 0 for a device whose link is not paced.
    std::chrono::nanoseconds linkBound(MIDIDeviceRef device);
    // The bytes that crossed the device's paced link so far, both directions; 0 for an instant
    // link. Their own time on the link (whole events, not whole slots) is the bound of work that
    // moves many bytes.
    uint64_t linkBytes(MIDIDeviceRef device);

    // Posts an input/output error notice for a device to every client.
    OSStatus postIOError(MIDIDeviceRef device, OSStatus error);
    // Post "through connections changed" and "serial port owner changed" to every client.
    void postThruConnectionsChanged();
    void postSerialPortOwnerChanged();

    // Makes the operation answer `status`: every time, or only the next `times` calls; the
    // first `passFirst` calls still succeed.
    void setFailure(Operation operation, OSStatus status, int times = 0, int passFirst = 0);
    void clearFailures();

    // Test controls: clients alive now and ever created, input ports alive now.
    int liveClientCount();
    int createdClientCount();
    int liveInputPortCount();

    // Waits until everything injected and sent so far has been delivered (held SysEx requests
    // excepted); false when that did not happen within the time-out.
    bool waitUntilIdle(uint32_t timeoutMs = 5000);

    ItemCount numberOfDevices() override;
    MIDIDeviceRef device(ItemCount index) override;
    ItemCount numberOfExternalDevices() override;
    MIDIDeviceRef externalDevice(ItemCount index) override;
    ItemCount deviceNumberOfEntities(MIDIDeviceRef device) override;
    MIDIEntityRef deviceEntity(MIDIDeviceRef device, ItemCount index) override;
    ItemCount entityNumberOfSources(MIDIEntityRef entity) override;
    MIDIEndpointRef entitySource(MIDIEntityRef entity, ItemCount index) override;
    ItemCount entityNumberOfDestinations(MIDIEntityRef entity) override;
    MIDIEndpointRef entityDestination(MIDIEntityRef entity, ItemCount index) override;
    OSStatus entityGetDevice(MIDIEntityRef entity, MIDIDeviceRef* device) override;
    ItemCount numberOfSources() override;
    MIDIEndpointRef source(ItemCount index) override;
    ItemCount numberOfDestinations() override;
    MIDIEndpointRef destination(ItemCount index) override;
    OSStatus endpointGetEntity(MIDIEndpointRef endpoint, MIDIEntityRef* entity) override;

    OSStatus getIntegerProperty(MIDIObjectRef object, const std::string& key,
                                int32_t* value) override;
    OSStatus setIntegerProperty(MIDIObjectRef object, const std::string& key,
                                int32_t value) override;
    OSStatus getStringProperty(MIDIObjectRef object, const std::string& key,
                               std::string* value) override;
    OSStatus setStringProperty(MIDIObjectRef object, const std::string& key,
                               const std::string& value) override;
    OSStatus getDataProperty(MIDIObjectRef object, const std::string& key,
                             std::vector<uint8_t>* value) override;
    OSStatus setDataProperty(MIDIObjectRef object, const std::string& key,
                             const std::vector<uint8_t>& value) override;
    OSStatus removeProperty(MIDIObjectRef object, const std::string& key) override;
    OSStatus getDictionaryProperty(MIDIObjectRef object, const std::string& key,
                                   MIDIDictionary* value) override;
    OSStatus setDictionaryProperty(MIDIObjectRef object, const std::string& key,
                                   const MIDIDictionary& value) override;
    OSStatus getProperties(MIDIObjectRef object, MIDIDictionary* properties, bool deep) override;
    OSStatus findByUniqueID(MIDIUniqueID id, MIDIObjectRef* object, MIDIObjectType* type) override;

    OSStatus clientCreate(const std::string& name, MIDINotifyProc notify, void* refCon,
                          MIDIClientRef* client) override;
    OSStatus clientDispose(MIDIClientRef client) override;
    OSStatus inputPortCreate(MIDIClientRef client, const std::string& name, MIDIReadProc read,
                             void* refCon, MIDIPortRef* port) override;
    OSStatus outputPortCreate(MIDIClientRef client, const std::string& name,
                              MIDIPortRef* port) override;
    OSStatus portDispose(MIDIPortRef port) override;
    OSStatus portConnectSource(MIDIPortRef port, MIDIEndpointRef source,
                               void* connectionRefCon) override;
    OSStatus portDisconnectSource(MIDIPortRef port, MIDIEndpointRef source) override;
    OSStatus sourceCreate(MIDIClientRef client, const std::string& name,
                          MIDIEndpointRef* source) override;
    OSStatus destinationCreate(MIDIClientRef client, const std::string& name, MIDIReadProc read,
                               void* refCon, MIDIEndpointRef* destination) override;
    OSStatus received(MIDIEndpointRef source, const MIDIPacketList* list) override;
    OSStatus endpointDispose(MIDIEndpointRef endpoint) override;
    // Posts "setup changed" to every client.
    OSStatus restart() override;

    OSStatus send(MIDIPortRef port, MIDIEndpointRef destination,
                  const MIDIPacketList* list) override;
    OSStatus sendSysex(MIDISysexSendRequest* request) override;
    OSStatus flushOutput(MIDIEndpointRef destination) override;

    int runLoopRunOnce() override;

private:
    class NoticeLock;
    using PropertyValue = std::variant<int32_t, std::string, std::vector<uint8_t>, MIDIDictionary>;
    struct Object {
        MIDIObjectType type = kMIDIObjectType_Other;
        MIDIObjectRef parent = 0;
        std::vector<MIDIObjectRef> entities;
        std::vector<MIDIObjectRef> sources;
        std::vector<MIDIObjectRef> destinations;
        std::map<std::string, PropertyValue> properties;
    };
    struct Notice {
        int32_t messageID = 0;
        MIDIObjectRef first = 0;
        MIDIObjectType firstType = kMIDIObjectType_Other;
        MIDIObjectRef second = 0;
        MIDIObjectType secondType = kMIDIObjectType_Other;
        std::string property;
        OSStatus error = noErr;
    };
    struct Client {
        MIDINotifyProc notify = nullptr;
        void* refCon = nullptr;
        std::thread::id creator;
        std::deque<Notice> pending;
    };
    struct Port {
        MIDIClientRef client = 0;
        bool input = false;
        MIDIReadProc read = nullptr;
        void* refCon = nullptr;
        std::map<MIDIEndpointRef, void*> connections;
    };
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Incoming {
        TimePoint due{};  // when a paced link hands it over
        MIDIEndpointRef source = 0;
        MIDIEndpointRef createdDestination = 0;  // sent to a destination of our own instead
        std::vector<uint32_t> list;              // a packet list, kept 4-byte aligned
    };
    struct Outgoing {
        TimePoint due{};  // when a paced link hands it over
        MIDIEndpointRef destination = 0;
        SentMessage message;
        MIDISysexSendRequest* request = nullptr;
        bool completeOnly = false;  // a held request released by completeHeldSysex
    };
    // An endpoint that a client created; a destination's read procedure with its refCon.
    struct Created {
        MIDIClientRef client = 0;
        MIDIReadProc read = nullptr;
        void* refCon = nullptr;
    };
    struct Completion {
        SysexCompletion mode = SysexCompletion::Immediate;
        uint32_t delayMs = 0;
    };

    MIDIObjectRef newReference();
    DeviceRefs addDevice(const DeviceSpec& spec, const DeviceOptions& options, bool external);
    // Lists a device that is not listed yet; the caller holds a NoticeLock.
    OSStatus listLocked(MIDIDeviceRef device);
    MIDIEndpointRef createEndpoint(MIDIClientRef client, const std::string& name,
                                   MIDIObjectType type, const Created& created);
    void disposeEndpoint(std::unique_lock<std::mutex>& lock, MIDIEndpointRef endpoint);
    MIDIPropertyValue propertyList(MIDIObjectRef ref, bool deep);
    MIDIUniqueID takeUniqueID(std::size_t index, const DeviceOptions& options);
    bool uniqueIDTaken(MIDIUniqueID id) const;
    Object* findObject(MIDIObjectRef ref, MIDIObjectType type);
    Object* findObject(MIDIObjectRef ref);
    // The number of a device's entities or an entity's endpoints, and one of them by index; 0
    // for a parent that is gone or of another type, or an index past the end. The caller holds
    // the lock.
    using ChildList = std::vector<MIDIObjectRef> Object::*;
    ItemCount childCount(MIDIObjectRef parent, MIDIObjectType type, ChildList children);
    MIDIObjectRef childAt(MIDIObjectRef parent, MIDIObjectType type, ChildList children,
                          ItemCount index);
    OSStatus failureFor(Operation operation);
    void post(const Notice& notice);
    template <typename T>
    OSStatus getProperty(MIDIObjectRef object, const std::string& key, T* value);
    OSStatus setProperty(MIDIObjectRef object, const std::string& key, PropertyValue value);
    void waitForDelivery(std::unique_lock<std::mutex>& lock, MIDIPortRef port);
    void dropDestination(MIDIEndpointRef destination);
    void failDestination(MIDIEndpointRef destination);
    bool requestFailed(MIDISysexSendRequest* request) const;
    void completeRequest(std::unique_lock<std::mutex>& lock, MIDISysexSendRequest* request);
    void receiveLoop();
    void transmitLoop();

    std::mutex lock_;
    std::condition_variable receiveWork_;
    std::condition_variable transmitWork_;
    std::condition_variable stateChanged_;
    bool stopping_ = false;

    MIDIObjectRef nextReference_ = 1;
    MIDIUniqueID nextUniqueID_ = 0x51A000;
    std::map<MIDIObjectRef, Object> objects_;
    std::vector<MIDIDeviceRef> devices_;
    std::vector<MIDIDeviceRef> externalDevices_;
    std::map<MIDIEndpointRef, Created> created_;
    std::vector<MIDIEndpointRef> sources_;
    std::vector<MIDIEndpointRef> destinations_;
    std::map<MIDIClientRef, Client> clients_;
    int createdClients_ = 0;
    // The threads that notices were queued for under the lock held now; woken once it is let go.
    std::vector<std::thread::id> wakeUps_;
    std::map<MIDIPortRef, Port> ports_;
    struct Failure {
        OSStatus status = noErr;
        int remaining = 0;  // 0: every call
        int passing = 0;    // calls still let through before the failures begin
    };
    std::map<Operation, Failure> failures_;

    struct PacedLink {
        LinkPace pace;
        LinkDirection toDevice;
        LinkDirection fromDevice;
        std::chrono::nanoseconds bound{0};
        uint64_t bytes = 0;
    };
    // The paced link of the device an endpoint belongs to, or null; the caller holds the lock.
    PacedLink* linkOf(MIDIObjectRef endpoint);
    // When bytes queued now on the endpoint's link arrive; now for an instant link.
    TimePoint linkDue(MIDIObjectRef endpoint, bool toDevice, std::size_t bytes);
    std::map<MIDIDeviceRef, PacedLink> links_;

    std::deque<Incoming> receiveQueue_;
    bool receiveBusy_ = false;
    MIDIPortRef deliveringPort_ = 0;
    MIDIEndpointRef deliveringEndpoint_ = 0;  // a created destination whose read procedure runs

    std::deque<Outgoing> transmitQueue_;
    bool transmitBusy_ = false;
    // Requests submitted and not yet completed or forgotten, with the status they complete with.
    std::map<MIDISysexSendRequest*, OSStatus> pendingRequests_;
    std::map<MIDIEndpointRef, std::vector<MIDISysexSendRequest*>> heldRequests_;
    MIDIEndpointRef completingDestination_ = 0;  // while a completion procedure runs
    std::map<MIDIEndpointRef, Completion> completions_;
    std::map<MIDIEndpointRef, DestinationWriter> handlers_;
    std::map<MIDIEndpointRef, std::vector<SentMessage>> sent_;
    bool keepsSent_ = true;

    std::thread receiveThread_;
    std::thread transmitThread_;
};
