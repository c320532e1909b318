#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MidiTypes.h"

// The backend behind the MIDI platform functions. One service is installed per process; the
// free functions of MidiPlatform.h forward to it. A backend maps its own system onto the object
// model: devices own entities, entities own source and destination endpoints, every object has a
// reference that is never reused, and a reference of a removed object answers an error.
// Clients, input ports and output ports belong to the backend's clients of the system (an ALSA
// sequencer backend maps a client to a sequencer client and a port to a sequencer port).
//
// Threading contract every backend keeps:
// - notify procedures run only on the thread that created the client, inside MIDIRunLoopRunOnce;
// - read procedures run on one receive thread, in arrival order, never under a service lock;
//   MIDIPortDisconnectSource and MIDIPortDispose return only when no read procedure of that
//   connection or port is running any more (unless called from inside the read procedure);
// - SysEx completion procedures run on a backend thread, at most once per submission;
//   MIDIFlushOutput returns only when no completion of a request to that destination is running
//   or can run any more, also when the destination is gone (its requests are then forgotten);
//   disposing of an output port waits for a completion procedure that is running.
//
// Teardown contract (a device unplugged in the middle of a transfer must never hang a caller or
// leave a request record in use):
// - removing a device completes every queued, held and in-flight SysEx request to its
//   destinations exactly once, with a failure status (kMIDIUnknownEndpoint) set before
//   `complete` turns true; bytes still queued for it are dropped;
// - a request that the removal completes is never completed a second time, and one that a
//   flush forgot is never completed at all;
// - connections to the removed device's sources end; a read procedure already running finishes,
//   and MIDIPortDisconnectSource and MIDIPortDispose still wait for it.
// docs/MidiBackend.md says the same with the reasons behind it.
class MidiService {
public:
    virtual ~MidiService();

    // Which backend runs, and why.
    struct BackendStatus {
        std::string backend;  // "ALSA sequencer", "virtual", or "other"
        std::string reason;   // why this one: empty when the system's own backend runs
    };

    // The installed service. On first use with none installed, the ALSA sequencer backend is
    // opened where it is built in; when the sequencer cannot be opened (no /dev/snd, no
    // permission), a VirtualMidiService runs instead and the status says why, with the system's
    // error text (also written once to standard error).
    static std::shared_ptr<MidiService> current();
    static BackendStatus backendStatus();
    // Installs a service (null installs a fresh VirtualMidiService). Callers still holding the
    // previous one keep it alive until they let go of it.
    static void install(std::shared_ptr<MidiService> service);

    // The run-loop wake-ups of the threads that set one (MIDIRunLoopSetWakeUp); an empty
    // function takes a thread's away. They outlive a change of the installed service.
    static void setRunLoopWakeUp(std::thread::id thread, std::function<void()> wake);
    // Calls the thread's wake-up, if it has one. A backend calls it, with none of its locks held,
    // for each thread that an operation queued notices for.
    static void wakeRunLoop(std::thread::id thread);

    virtual ItemCount numberOfDevices() = 0;
    virtual MIDIDeviceRef device(ItemCount index) = 0;
    virtual ItemCount numberOfExternalDevices() = 0;
    virtual MIDIDeviceRef externalDevice(ItemCount index) = 0;
    virtual ItemCount deviceNumberOfEntities(MIDIDeviceRef device) = 0;
    virtual MIDIEntityRef deviceEntity(MIDIDeviceRef device, ItemCount index) = 0;
    virtual ItemCount entityNumberOfSources(MIDIEntityRef entity) = 0;
    virtual MIDIEndpointRef entitySource(MIDIEntityRef entity, ItemCount index) = 0;
    virtual ItemCount entityNumberOfDestinations(MIDIEntityRef entity) = 0;
    virtual MIDIEndpointRef entityDestination(MIDIEntityRef entity, ItemCount index) = 0;
    virtual OSStatus entityGetDevice(MIDIEntityRef entity, MIDIDeviceRef* device) = 0;
    virtual ItemCount numberOfSources() = 0;
    virtual MIDIEndpointRef source(ItemCount index) = 0;
    virtual ItemCount numberOfDestinations() = 0;
    virtual MIDIEndpointRef destination(ItemCount index) = 0;
    virtual OSStatus endpointGetEntity(MIDIEndpointRef endpoint, MIDIEntityRef* entity) = 0;

    virtual OSStatus getIntegerProperty(MIDIObjectRef object, const std::string& key,
                                        int32_t* value) = 0;
    virtual OSStatus setIntegerProperty(MIDIObjectRef object, const std::string& key,
                                        int32_t value) = 0;
    virtual OSStatus getStringProperty(MIDIObjectRef object, const std::string& key,
                                       std::string* value) = 0;
    virtual OSStatus setStringProperty(MIDIObjectRef object, const std::string& key,
                                       const std::string& value) = 0;
    virtual OSStatus getDataProperty(MIDIObjectRef object, const std::string& key,
                                     std::vector<uint8_t>* value) = 0;
    virtual OSStatus setDataProperty(MIDIObjectRef object, const std::string& key,
                                     const std::vector<uint8_t>& value) = 0;
    virtual OSStatus removeProperty(MIDIObjectRef object, const std::string& key) = 0;
    virtual OSStatus getDictionaryProperty(MIDIObjectRef object, const std::string& key,
                                           MIDIDictionary* value) = 0;
    virtual OSStatus setDictionaryProperty(MIDIObjectRef object, const std::string& key,
                                           const MIDIDictionary& value) = 0;
    // The object's properties as one dictionary; deep adds its children ("entities" of a device,
    // "sources" and "destinations" of an entity) as arrays of their own property lists.
    virtual OSStatus getProperties(MIDIObjectRef object, MIDIDictionary* properties, bool deep) = 0;
    virtual OSStatus findByUniqueID(MIDIUniqueID id, MIDIObjectRef* object,
                                    MIDIObjectType* type) = 0;

    virtual OSStatus clientCreate(const std::string& name, MIDINotifyProc notify, void* refCon,
                                  MIDIClientRef* client) = 0;
    virtual OSStatus clientDispose(MIDIClientRef client) = 0;
    virtual OSStatus inputPortCreate(MIDIClientRef client, const std::string& name,
                                     MIDIReadProc read, void* refCon, MIDIPortRef* port) = 0;
    virtual OSStatus outputPortCreate(MIDIClientRef client, const std::string& name,
                                      MIDIPortRef* port) = 0;
    virtual OSStatus portDispose(MIDIPortRef port) = 0;
    virtual OSStatus portConnectSource(MIDIPortRef port, MIDIEndpointRef source,
                                       void* connectionRefCon) = 0;
    virtual OSStatus portDisconnectSource(MIDIPortRef port, MIDIEndpointRef source) = 0;

    // Endpoints of a client of this process: listed with the others, removed with the client.
    // A created destination's read procedure gets what is sent to it, on the receive thread, with
    // no connection refCon; MIDIReceived hands packets from a created source to the ports
    // connected to it. Disposing of a created destination returns only when no read procedure
    // of it is running any more (unless called from inside it). A backend without such endpoints
    // answers kMIDINotPermitted.
    virtual OSStatus sourceCreate(MIDIClientRef client, const std::string& name,
                                  MIDIEndpointRef* source) = 0;
    virtual OSStatus destinationCreate(MIDIClientRef client, const std::string& name,
                                       MIDIReadProc read, void* refCon,
                                       MIDIEndpointRef* destination) = 0;
    virtual OSStatus received(MIDIEndpointRef source, const MIDIPacketList* list) = 0;
    virtual OSStatus endpointDispose(MIDIEndpointRef endpoint) = 0;
    // Asks the system to look for its devices again; clients are told "setup changed".
    virtual OSStatus restart() = 0;

    virtual OSStatus send(MIDIPortRef port, MIDIEndpointRef destination,
                          const MIDIPacketList* list) = 0;
    virtual OSStatus sendSysex(MIDISysexSendRequest* request) = 0;
    virtual OSStatus flushOutput(MIDIEndpointRef destination) = 0;

    // Delivers the pending notices of the clients that the calling thread created; returns how
    // many were delivered.
    virtual int runLoopRunOnce() = 0;
};
