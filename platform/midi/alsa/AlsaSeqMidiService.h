#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AlsaSeqTranslation.h"
#include "AlsaSequencer.h"
#include "MidiService.h"
#include "VirtualMidiService.h"

// The MIDI system of a Linux desktop: the ALSA sequencer (MIDI 1.0 events only).
//
// Mapping onto the object model:
// - every sequencer client with at least one exported port is a device with one entity named
//   after the client (kernel and user clients alike, so that a Bluetooth LE MIDI link, which a
//   user-space client provides, stays detectable); the system client and our own clients are
//   never listed, nor are ports that refuse export;
// - a port with read and subscribe-read capability is a source, one with write and
//   subscribe-write capability a destination (a port may be both); endpoint name = port name;
// - unique IDs are hashes of the client and port names, so they stay the same across unplug and
//   replug; a collision takes the next free ID;
// - the announce port's client and port start, exit and change events become object added,
//   removed and property changed notices, delivered only when the creating thread pumps.
//
// The object model, clients, ports, notices and SysEx request bookkeeping are those of an inner
// VirtualMidiService, so both backends keep the same contract (docs/MidiBackend.md): a client
// that leaves is removed like an unplugged virtual device and completes its SysEx requests with
// a failure. Sequencer events go in on the receive thread, which waits in poll on the
// sequencer's descriptors and a wake-up descriptor; bytes go out on the inner service's
// transmit thread, SysEx in paced chunks of at most kAlsaSysexChunkBytes. Every sequencer call
// goes through an AlsaSequencer: the system's, or a stand-in in tests.
class AlsaSeqMidiService : public MidiService {
public:
    // Opens the sequencer; null with the system's error text when it cannot be opened.
    static std::shared_ptr<AlsaSeqMidiService> open(std::string* error);
    // The backend on a sequencer handle already open (non-blocking); null with the reason when
    // the sequencer refuses its ports.
    static std::shared_ptr<AlsaSeqMidiService> openOn(std::unique_ptr<AlsaSequencer> sequencer,
                                                      std::string* error);
    ~AlsaSeqMidiService() override;
    AlsaSeqMidiService(const AlsaSeqMidiService&) = delete;
    AlsaSeqMidiService& operator=(const AlsaSeqMidiService&) = delete;

    // The bytes per second a SysEx transfer to a destination is paced at; adjustable through
    // the destination's maxSysExSpeed property.
    static constexpr int32_t kDefaultSysexSpeed = kAlsaMaxSysExSpeed;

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
    // Endpoints of our own are not offered on the sequencer: kMIDINotPermitted.
    OSStatus sourceCreate(MIDIClientRef client, const std::string& name,
                          MIDIEndpointRef* source) override;
    OSStatus destinationCreate(MIDIClientRef client, const std::string& name, MIDIReadProc read,
                               void* refCon, MIDIEndpointRef* destination) override;
    OSStatus received(MIDIEndpointRef source, const MIDIPacketList* list) override;
    OSStatus endpointDispose(MIDIEndpointRef endpoint) override;
    // The listing follows the announce port already: clients are told "setup changed".
    OSStatus restart() override;

    OSStatus send(MIDIPortRef port, MIDIEndpointRef destination,
                  const MIDIPacketList* list) override;
    OSStatus sendSysex(MIDISysexSendRequest* request) override;
    OSStatus flushOutput(MIDIEndpointRef destination) override;

    int runLoopRunOnce() override;

    // How many destinations keep a record of the flushes that cut their transfers: at most the
    // listed ones, however many devices came and went.
    std::size_t cutRecordCount();

    // What a sequencer client and its ports look like to the mapping.
    struct PortInfo {
        int port = 0;
        std::string name;
        bool source = false;
        bool destination = false;
    };
    struct ClientInfo {
        int client = 0;
        std::string name;
        std::vector<PortInfo> ports;  // exported ports that are a source or destination
    };
    // The device an announced client maps to (empty entity lists: not a device), with the
    // unique IDs in the order VirtualMidiService::addDevice takes them.
    static VirtualMidiService::DeviceSpec deviceSpecFor(const ClientInfo& client);
    static std::vector<MIDIUniqueID> uniqueIDsFor(const ClientInfo& client);

    // What an event from the announce port asks of the mapping: look a client up again (start
    // and change of a client or port, a port's exit) or drop it (its exit).
    enum class Announce { None, UpdateClient, RemoveClient };
    struct AnnounceAction {
        Announce action = Announce::None;
        int client = -1;
        bool operator==(const AnnounceAction&) const = default;
    };
    static AnnounceAction announceAction(const snd_seq_event_t& event);

private:
    // An owned file descriptor (the wake-up descriptor).
    class Descriptor {
    public:
        explicit Descriptor(int fd = -1) : fd_(fd) {}
        ~Descriptor();
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        int get() const { return fd_; }

    private:
        int fd_;
    };
    // A sequencer port of ours, deleted with its owner (before the sequencer handle closes).
    class OwnPort {
    public:
        OwnPort() = default;
        ~OwnPort() { reset(nullptr, -1); }
        OwnPort(const OwnPort&) = delete;
        OwnPort& operator=(const OwnPort&) = delete;
        void reset(AlsaSequencer* seq, int port);
        int get() const { return port_; }

    private:
        AlsaSequencer* seq_ = nullptr;
        int port_ = -1;
    };
    struct Device {
        ClientInfo info;
        VirtualMidiService::DeviceRefs refs;
    };

    AlsaSeqMidiService(std::unique_ptr<AlsaSequencer> seq, int wake);
    bool isOwnClient(int client) const;
    bool queryClient(int client, ClientInfo* info);
    void scanAll();
    void updateClient(int client);
    void removeClient(int client);
    void handleEvent(const snd_seq_event_t& event);
    void receiveLoop();
    OSStatus writeTo(MIDIEndpointRef destination, const VirtualMidiService::SentMessage& message);
    // Hands one event over, waiting while the output is full until the transfer of this
    // generation is cut.
    OSStatus writeEvent(snd_seq_addr_t address, snd_seq_event_t& event,
                        MIDIEndpointRef destination, uint64_t generation);
    void cutTransfers(MIDIEndpointRef destination);
    // Under lock_: the destination's flush count (0 before its first flush), and whether a
    // transfer begun at that count is cut (the service stops, the destination has gone or its
    // output was flushed since).
    uint64_t generationOf(MIDIEndpointRef destination) const;
    bool cutSince(MIDIEndpointRef destination, uint64_t generation) const;
    // The status a failed write ends with: kMIDIUnknownEndpoint once the destination has gone.
    OSStatus failureFor(MIDIEndpointRef destination, OSStatus status);

    // Declared first so that it goes last: its transmit thread writes through the handle. The
    // destructor also lets it go explicitly, after the receive thread has ended.
    std::shared_ptr<VirtualMidiService> model_;
    std::unique_ptr<AlsaSequencer> seq_;
    std::mutex seqLock_;  // every call on the handle: the library does not lock it
    OwnPort inputPort_;
    OwnPort outputPort_;
    Descriptor wake_;
    AlsaMidiEventCodec decoder_;  // receive thread
    AlsaMidiEventCodec encoder_;  // inner transmit thread
    int ownClient_ = -1;

    std::mutex lock_;
    std::condition_variable cut_;
    std::map<int, Device> devices_;  // by sequencer client
    AlsaSeqSourceTable sources_;
    std::map<MIDIEndpointRef, snd_seq_addr_t> destinations_;
    std::map<MIDIEndpointRef, uint64_t> generations_;  // of listed destinations, bumped by a flush
    bool stopping_ = false;

    std::thread receiveThread_;
};
