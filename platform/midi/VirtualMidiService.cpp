/*
 * Simulates a MIDI system inside the process: a tree of devices, entities and endpoints, clients
 * with their ports, and two worker threads that carry data in and out. Incoming packets pass
 * through receiveQueue_ to the read procedures, while outgoing packets and SysEx requests pass
 * through transmitQueue_ to the destination's writer and then to completion. Changes to the tree
 * become notices that wait in each client until the thread that created it calls runLoopRunOnce.
 * One mutex, lock_, guards this state and is released around read, writer, completion and notify
 * calls. The busy flags and the delivering and completing markers say which such call is running,
 * so disposing and flushing can wait on stateChanged_ until it has ended.
 */
#include "VirtualMidiService.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "MidiPlatform.h"

namespace {

// Must stay equal to the bit in the kMIDIObjectType_External values: 0x10 | 1 gives 0x11 for an
// external entity.
constexpr int32_t kExternalFlag = 0x10;

// The type without its external flag: an external entity is an entity, and so on.
MIDIObjectType baseType(MIDIObjectType type) {
    // kMIDIObjectType_Other is -1, with every bit set, so clearing the flag would turn it into
    // -17, which names no type. A flagged value such as 0x13 becomes 3, a destination.
    return type == kMIDIObjectType_Other ? type
                                         : static_cast<MIDIObjectType>(type & ~kExternalFlag);
}

// The flag is stripped first, so external sources (0x12) and external destinations (0x13) count as
// endpoints too.
bool isEndpoint(MIDIObjectType type) {
    return baseType(type) == kMIDIObjectType_Source ||
           baseType(type) == kMIDIObjectType_Destination;
}

// Drops every element equal to the value and keeps the order of the rest; a value that is not
// there changes nothing. The value must not refer to an element of the same vector, because
// elements shift while it is still being compared.
template <typename T>
void eraseValue(std::vector<T>& values, const T& value) {
    values.erase(std::remove(values.begin(), values.end(), value), values.end());
}

}  // namespace

// The threads start in the body, when the mutex, condition variables and queues they use have been
// constructed.
VirtualMidiService::VirtualMidiService() {
    receiveThread_ = std::thread([this] { receiveLoop(); });
    transmitThread_ = std::thread([this] { transmitLoop(); });
}

// Sets the flag under the lock, so a worker that has just found nothing to do cannot miss the
// wake-up before it sleeps. The loops test stopping_ ahead of their queues, so items still queued
// are neither delivered nor completed.
VirtualMidiService::~VirtualMidiService() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    receiveWork_.notify_all();
    transmitWork_.notify_all();
    stateChanged_.notify_all();
    // The last reference can be dropped on one of the service's own threads (a read procedure
    // that swaps the service); that thread cannot join itself and is left to finish alone.
    for (std::thread* worker : {&receiveThread_, &transmitThread_}) {
        if (worker->get_id() == std::this_thread::get_id()) {
            worker->detach();
        } else if (worker->joinable()) {
            worker->join();
        }
    }
}

// The installed service and the returned pointer are the same instance, so test controls called on
// the result act on what MidiService was given.
std::shared_ptr<VirtualMidiService> VirtualMidiService::installNew() {
    auto service = std::make_shared<VirtualMidiService>();
    MidiService::install(service);
    return service;
}

// Clients, ports and objects draw from this one counter, so a reference of one kind never equals
// one of another. Zero means "none" throughout, so the counter has to start above it. The caller
// holds lock_.
MIDIObjectRef VirtualMidiService::newReference() {
    return nextReference_++;
}

// The pointer leads into objects_ and is good only while lock_ is held and the object has not been
// erased.
VirtualMidiService::Object* VirtualMidiService::findObject(MIDIObjectRef ref) {
    auto it = objects_.find(ref);
    return it == objects_.end() ? nullptr : &it->second;
}

// Compares the stored type without its external flag, so callers pass a plain type: asking for
// kMIDIObjectType_Source also finds an external source, while asking for an external type finds
// nothing.
VirtualMidiService::Object* VirtualMidiService::findObject(MIDIObjectRef ref, MIDIObjectType type) {
    Object* object = findObject(ref);
    return object != nullptr && baseType(object->type) == type ? object : nullptr;
}

// Uses up one step of the failure set for this operation, so each call of an operation must ask
// exactly once. Passing calls come first, then failing ones: with passing 1 and remaining 2, the
// first call succeeds, the next two fail and the entry is gone for the fourth. A remaining count
// of 0 from the start fails until it is cleared.
OSStatus VirtualMidiService::failureFor(Operation operation) {
    auto it = failures_.find(operation);
    if (it == failures_.end()) {
        return noErr;
    }
    if (it->second.passing > 0) {
        --it->second.passing;
        return noErr;
    }
    // Copied before the erase below, which destroys the entry it comes from.
    const OSStatus status = it->second.status;
    if (it->second.remaining > 0 && --it->second.remaining == 0) {
        failures_.erase(it);
    }
    return status;
}

// The service lock for an operation that may queue notices: the threads they were queued for
// are woken (MidiService::wakeRunLoop) once the lock is let go, so a wake-up never runs under it.
class VirtualMidiService::NoticeLock {
public:
    explicit NoticeLock(VirtualMidiService& service) : service_(service), lock(service.lock_) {}
    // Retakes the lock if the holder let it go, because wakeUps_ is shared. Swapping the list out
    // leaves it empty, so the next holder gathers its own threads and none is woken twice for the
    // same notices.
    ~NoticeLock() {
        if (!lock.owns_lock()) {
            lock.lock();
        }
        std::vector<std::thread::id> threads;
        threads.swap(service_.wakeUps_);
        lock.unlock();
        for (const std::thread::id& thread : threads) {
            MidiService::wakeRunLoop(thread);
        }
    }
    NoticeLock(const NoticeLock&) = delete;
    NoticeLock& operator=(const NoticeLock&) = delete;

private:
    VirtualMidiService& service_;

public:
    // Open to the holder so that clientDispose and endpointDispose can wait on stateChanged_ with
    // it, which releases the mutex for the length of the wait.
    std::unique_lock<std::mutex> lock;
};

// Queues a copy for each client that has a notify procedure; nothing is called here. The caller
// must hold a NoticeLock, since its destructor is what wakes the threads noted in wakeUps_. Two
// clients created on one thread lead to a single wake-up.
void VirtualMidiService::post(const Notice& notice) {
    for (auto& [ref, client] : clients_) {
        if (client.notify != nullptr) {
            client.pending.push_back(notice);
            if (std::find(wakeUps_.begin(), wakeUps_.end(), client.creator) == wakeUps_.end()) {
                wakeUps_.push_back(client.creator);
            }
        }
    }
}

// ---- test controls ----

bool VirtualMidiService::uniqueIDTaken(MIDIUniqueID id) const {
    // Looks through the whole object table, so IDs of unlisted and external devices count as taken
    // as well.
    for (const auto& [ref, object] : objects_) {
        auto found = object.properties.find(kMIDIPropertyUniqueID);
        if (found != object.properties.end() && found->second == PropertyValue{id}) {
            return true;
        }
    }
    return false;
}

// Picks the ID for the object at this position in creation order. A position past the end of the
// list, or a 0 in it, asks for a generated ID. The caller holds lock_ and stores the result before
// asking again, or the same requested ID could be given out twice.
MIDIUniqueID VirtualMidiService::takeUniqueID(std::size_t index, const DeviceOptions& options) {
    MIDIUniqueID id = index < options.uniqueIDs.size() ? options.uniqueIDs[index] : 0;
    if (id == 0) {
        do {
            id = nextUniqueID_++;
        } while (uniqueIDTaken(id));
        return id;
    }
    // A collision takes the next free ID, so the first object keeps its own.
    while (id == 0 || uniqueIDTaken(id)) {
        // Counts up in unsigned arithmetic, so INT32_MAX wraps to INT32_MIN without signed
        // overflow, and the loop condition steps over 0. A requested 100 with 100 and 101 taken
        // ends as 102.
        id = static_cast<MIDIUniqueID>(static_cast<uint32_t>(id) + 1);
    }
    return id;
}

VirtualMidiService::DeviceRefs VirtualMidiService::addDevice(const DeviceSpec& spec) {
    return addDevice(spec, DeviceOptions{});
}

VirtualMidiService::DeviceRefs VirtualMidiService::addDevice(const DeviceSpec& spec,
                                                             const DeviceOptions& options) {
    return addDevice(spec, options, false);
}

VirtualMidiService::DeviceRefs VirtualMidiService::addExternalDevice(const DeviceSpec& spec) {
    return addDevice(spec, DeviceOptions{}, true);
}

// Builds the whole tree under one lock, so no other thread sees a device with some of its entities
// missing. Requested IDs are used in the order device, entity, the entity's sources, its
// destinations, then the next entity. With one entity holding one source and one destination,
// uniqueIDs[0] to uniqueIDs[3] go to device, entity, source and destination.
VirtualMidiService::DeviceRefs VirtualMidiService::addDevice(const DeviceSpec& spec,
                                                             const DeviceOptions& options,
                                                             bool external) {
    auto typed = [external](MIDIObjectType type) {
        return external ? static_cast<MIDIObjectType>(type | kExternalFlag) : type;
    };
    NoticeLock guard(*this);
    std::size_t idIndex = 0;
    DeviceRefs refs;
    refs.device = newReference();
    // This reference is used until the end while more objects are inserted, so objects_ must be a
    // container whose insertions leave element references valid.
    Object& device = objects_[refs.device];
    device.type = typed(kMIDIObjectType_Device);
    device.properties[kMIDIPropertyName] = spec.name;
    device.properties[kMIDIPropertyManufacturer] = spec.manufacturer;
    device.properties[kMIDIPropertyModel] = spec.model;
    device.properties[kMIDIPropertyUniqueID] = takeUniqueID(idIndex++, options);
    device.properties[kMIDIPropertyOffline] = int32_t{0};
    // Takes the plain type and adds the external flag itself, so the destination test below also
    // holds for external devices.
    auto addEndpoint = [&](MIDIEntityRef entityRef, MIDIObjectType type, const std::string& name) {
        MIDIEndpointRef ref = newReference();
        Object& endpoint = objects_[ref];
        endpoint.type = typed(type);
        endpoint.parent = entityRef;
        endpoint.properties[kMIDIPropertyName] = name;
        endpoint.properties[kMIDIPropertyUniqueID] = takeUniqueID(idIndex++, options);
        endpoint.properties[kMIDIPropertyOffline] = int32_t{0};
        if (type == kMIDIObjectType_Destination) {
            endpoint.properties[kMIDIPropertyMaxSysExSpeed] = options.maxSysExSpeed;
        }
        return ref;
    };
    for (const EntitySpec& entitySpec : spec.entities) {
        MIDIEntityRef entityRef = newReference();
        Object& entity = objects_[entityRef];
        entity.type = typed(kMIDIObjectType_Entity);
        entity.parent = refs.device;
        entity.properties[kMIDIPropertyName] = entitySpec.name;
        entity.properties[kMIDIPropertyUniqueID] = takeUniqueID(idIndex++, options);
        for (const std::string& name : entitySpec.sources) {
            MIDIEndpointRef ref = addEndpoint(entityRef, kMIDIObjectType_Source, name);
            entity.sources.push_back(ref);
            refs.sources.push_back(ref);
        }
        for (const std::string& name : entitySpec.destinations) {
            MIDIEndpointRef ref = addEndpoint(entityRef, kMIDIObjectType_Destination, name);
            entity.destinations.push_back(ref);
            refs.destinations.push_back(ref);
        }
        device.entities.push_back(entityRef);
        refs.entities.push_back(entityRef);
    }
    // An unlisted device already exists in the object table and can be found by reference or
    // unique ID, but it appears in no device or endpoint list and causes no notice until
    // listDevice is called.
    if (!options.unlisted) {
        listLocked(refs.device);
    }
    return refs;
}

OSStatus VirtualMidiService::listDevice(MIDIDeviceRef deviceRef) {
    NoticeLock guard(*this);
    // listLocked looks the device up with at(), which throws for an unknown reference, so the
    // check has to come first.
    if (findObject(deviceRef, kMIDIObjectType_Device) == nullptr) {
        return kMIDIObjectNotFound;
    }
    return listLocked(deviceRef);
}

// Makes an existing device visible and announces it. The caller holds a NoticeLock and has made
// sure the device exists. Listing a device a second time changes nothing and returns
// kMIDIObjectNotFound.
OSStatus VirtualMidiService::listLocked(MIDIDeviceRef deviceRef) {
    Object& device = objects_.at(deviceRef);
    const bool external = (device.type & kExternalFlag) != 0;
    std::vector<MIDIDeviceRef>& listed = external ? externalDevices_ : devices_;
    if (std::find(listed.begin(), listed.end(), deviceRef) != listed.end()) {
        return kMIDIObjectNotFound;
    }
    // Endpoints of external devices stay out of the global source and destination lists; they are
    // reached through their entities only.
    if (!external) {
        for (MIDIEntityRef entityRef : device.entities) {
            const Object& entity = objects_.at(entityRef);
            sources_.insert(sources_.end(), entity.sources.begin(), entity.sources.end());
            destinations_.insert(destinations_.end(), entity.destinations.begin(),
                                 entity.destinations.end());
        }
    }
    listed.push_back(deviceRef);
    // For added and removed objects the first pair of the notice is the parent and the second the
    // child. A device has no parent, hence 0 and kMIDIObjectType_Other.
    post({kMIDIMsgObjectAdded, 0, kMIDIObjectType_Other, deviceRef, device.type, {}});
    post({kMIDIMsgSetupChanged, 0, kMIDIObjectType_Other, 0, kMIDIObjectType_Other, {}});
    return noErr;
}

// Takes the tree apart from the endpoints upwards. The device object goes last, because the loop
// walks its entity list and its type is needed for the notice.
OSStatus VirtualMidiService::removeDevice(MIDIDeviceRef deviceRef) {
    NoticeLock guard(*this);
    Object* device = findObject(deviceRef, kMIDIObjectType_Device);
    if (device == nullptr) {
        return kMIDIObjectNotFound;
    }
    for (MIDIEntityRef entityRef : device->entities) {
        Object& entity = objects_[entityRef];
        for (MIDIEndpointRef source : entity.sources) {
            eraseValue(sources_, source);
            // Ending the connections here also stops a delivery in progress from reaching further
            // ports, since receiveLoop looks the connection up again before each read call.
            for (auto& [portRef, port] : ports_) {
                port.connections.erase(source);
            }
            std::erase_if(receiveQueue_,
                          [source](const Incoming& item) { return item.source == source; });
            objects_.erase(source);
        }
        for (MIDIEndpointRef destination : entity.destinations) {
            eraseValue(destinations_, destination);
            // Pending SysEx requests must still complete, so they are turned into failures rather
            // than dropped. They no longer need the writer or the completion mode erased below.
            failDestination(destination);
            handlers_.erase(destination);
            completions_.erase(destination);
            objects_.erase(destination);
        }
        objects_.erase(entityRef);
    }
    const MIDIObjectType deviceType = device->type;
    objects_.erase(deviceRef);
    links_.erase(deviceRef);
    // A device is in one of the two lists at most; erasing from the other does nothing.
    eraseValue(devices_, deviceRef);
    eraseValue(externalDevices_, deviceRef);
    post({kMIDIMsgObjectRemoved, 0, kMIDIObjectType_Other, deviceRef, deviceType, {}});
    post({kMIDIMsgSetupChanged, 0, kMIDIObjectType_Other, 0, kMIDIObjectType_Other, {}});
    // Erasing queued items may have been the last thing waitUntilIdle was waiting for.
    stateChanged_.notify_all();
    return noErr;
}

// Builds one packet list from the byte groups and queues it for the receive thread; the read
// procedures have not run when this returns. The list is built before the lock is taken, so
// copying the data does not hold up other calls.
OSStatus VirtualMidiService::injectPackets(MIDIEndpointRef sourceRef,
                                           const std::vector<std::vector<uint8_t>>& packets) {
    std::size_t size = kMIDIPacketListHeaderSize;
    for (const auto& packet : packets) {
        // The packet's length field has 16 bits, so 65535 bytes is the most one packet can carry.
        if (packet.size() > UINT16_MAX) {
            return kMIDIParamErr;
        }
        // Rounds header and data up to a multiple of 4: 3 bytes of data give 10 + 3 = 13, so 16.
        // With the 4-byte list header the total is then 20.
        size += (kMIDIPacketHeaderSize + packet.size() + 3) & ~std::size_t{3};
    }
    Incoming item;
    item.source = sourceRef;
    // Counted in 4-byte words with one to spare: a size of 20 gives 6 words. An empty packet
    // vector still gets 2 words, enough for the list header.
    item.list.assign(size / 4 + 1, 0);
    auto* list = reinterpret_cast<MIDIPacketList*>(item.list.data());
    MIDIPacket* current = MIDIPacketListInit(list);
    MIDITimeStamp now = MIDIGetCurrentHostTime();
    for (const auto& packet : packets) {
        current = MIDIPacketListAdd(list, item.list.size() * 4, current, now, packet.size(),
                                    packet.data());
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Checked before linkDue, so an injection that is refused takes up no time on a paced
        // link.
        if (findObject(sourceRef, kMIDIObjectType_Source) == nullptr) {
            return kMIDIUnknownEndpoint;
        }
        std::size_t bytes = 0;
        for (const auto& packet : packets) {
            bytes += packet.size();
        }
        // Pace counts data bytes only, not packet headers, and the list as a whole gets one due
        // time.
        item.due = linkDue(sourceRef, false, bytes);
        receiveQueue_.push_back(std::move(item));
    }
    receiveWork_.notify_one();
    return noErr;
}

// Cuts the bytes into pieces that each go in as a list of their own: 10 bytes with a piece size of
// 4 arrive as 4, 4 and 2. If a piece is refused the rest are not tried, but the earlier ones stay
// queued.
OSStatus VirtualMidiService::injectBytes(MIDIEndpointRef sourceRef,
                                         const std::vector<uint8_t>& bytes, std::size_t pieceSize) {
    if (pieceSize == 0 || pieceSize > bytes.size()) {
        // A size of 0, or one larger than the data, means a single piece. The minimum of 1 keeps
        // the loop's step from being 0; with empty input the loop does not run and the result is
        // noErr without the source being looked up.
        pieceSize = std::max<std::size_t>(bytes.size(), 1);
    }
    for (std::size_t offset = 0; offset < bytes.size(); offset += pieceSize) {
        std::size_t length = std::min(pieceSize, bytes.size() - offset);
        OSStatus status = injectPackets(
            sourceRef,
            {std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(offset + length))});
        if (status != noErr) {
            return status;
        }
    }
    return noErr;
}

void VirtualMidiService::setDestinationHandler(MIDIEndpointRef destinationRef,
                                               DestinationHandler handler) {
    DestinationWriter writer;
    // An empty handler leaves the writer empty too, and transmitLoop treats that as no writer.
    // Otherwise the wrapper reports success each time, so a plain handler cannot fail a SysEx
    // request.
    if (handler) {
        writer = [handler = std::move(handler)](MIDIEndpointRef ref, const SentMessage& message) {
            handler(ref, message);
            return noErr;
        };
    }
    setDestinationWriter(destinationRef, std::move(writer));
}

void VirtualMidiService::setDestinationWriter(MIDIEndpointRef destinationRef,
                                              DestinationWriter writer) {
    std::lock_guard<std::mutex> guard(lock_);
    // Takes effect with the next message. transmitLoop calls a copy of the writer, so a call
    // already running goes on with the old one, and this does not wait for it to end.
    handlers_[destinationRef] = std::move(writer);
}

// Returns a copy, as the transmit thread may add to the record at the same time. Messages are
// recorded before the writer runs, so those the writer failed are included, and removing the
// destination does not clear them.
std::vector<VirtualMidiService::SentMessage> VirtualMidiService::sentTo(
    MIDIEndpointRef destinationRef) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = sent_.find(destinationRef);
    return it == sent_.end() ? std::vector<SentMessage>{} : it->second;
}

// Turning the record off also discards what has been kept for all destinations so far.
void VirtualMidiService::setKeepsSentMessages(bool keeps) {
    std::lock_guard<std::mutex> guard(lock_);
    keepsSent_ = keeps;
    if (!keeps) sent_.clear();
}

// transmitLoop reads the mode after handing the message over, so a change also covers requests
// that are already queued. The delay matters only in the Delayed mode.
void VirtualMidiService::setSysexCompletion(MIDIEndpointRef destinationRef, SysexCompletion mode,
                                            uint32_t delayMs) {
    std::lock_guard<std::mutex> guard(lock_);
    completions_[destinationRef] = {mode, delayMs};
}

// Releases the requests that transmitLoop put aside for this destination. The result counts
// completions queued, not completions that have run; waitUntilIdle tells when they are through.
int VirtualMidiService::completeHeldSysex(MIDIEndpointRef destinationRef) {
    int count = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = heldRequests_.find(destinationRef);
        if (it == heldRequests_.end()) {
            return 0;
        }
        // Completions always run on the transmit thread, so they are queued rather than run here.
        for (MIDISysexSendRequest* request : it->second) {
            Outgoing item;
            item.destination = destinationRef;
            item.request = request;
            // Makes transmitLoop skip the link's due time, the sent record and the writer, since
            // the bytes were handed over before the request was held.
            item.completeOnly = true;
            transmitQueue_.push_back(std::move(item));
            ++count;
        }
        heldRequests_.erase(it);
    }
    transmitWork_.notify_one();
    return count;
}

OSStatus VirtualMidiService::postIOError(MIDIDeviceRef deviceRef, OSStatus error) {
    NoticeLock guard(*this);
    if (findObject(deviceRef, kMIDIObjectType_Device) == nullptr) {
        return kMIDIObjectNotFound;
    }
    Notice notice;
    // runLoopRunOnce builds the I/O error message from first and error, so the device has to go
    // into first.
    notice.messageID = kMIDIMsgIOError;
    notice.first = deviceRef;
    notice.firstType = kMIDIObjectType_Device;
    notice.error = error;
    post(notice);
    return noErr;
}

void VirtualMidiService::postThruConnectionsChanged() {
    NoticeLock guard(*this);
    post({kMIDIMsgThruConnectionsChanged, 0, kMIDIObjectType_Other, 0, kMIDIObjectType_Other, {}});
}

void VirtualMidiService::postSerialPortOwnerChanged() {
    NoticeLock guard(*this);
    post({kMIDIMsgSerialPortOwnerChanged, 0, kMIDIObjectType_Other, 0, kMIDIObjectType_Other, {}});
}

// Announces a setup change and nothing else: objects, clients, ports and connections stay as they
// are.
OSStatus VirtualMidiService::restart() {
    NoticeLock guard(*this);
    post({kMIDIMsgSetupChanged, 0, kMIDIObjectType_Other, 0, kMIDIObjectType_Other, {}});
    return noErr;
}

// Replaces an earlier setting for the same operation. A times value of 0 or less is stored as 0,
// which failureFor reads as failing until cleared; a negative passFirst counts as 0.
void VirtualMidiService::setFailure(Operation operation, OSStatus status, int times,
                                    int passFirst) {
    std::lock_guard<std::mutex> guard(lock_);
    failures_[operation] = {status, times > 0 ? times : 0, passFirst > 0 ? passFirst : 0};
}

void VirtualMidiService::clearFailures() {
    std::lock_guard<std::mutex> guard(lock_);
    failures_.clear();
}

// Returns false if the time runs out first. Items waiting for a paced link count as work, so the
// timeout has to cover them; held SysEx requests and undelivered notices do not. Called from a
// read procedure it can only time out, because receiveBusy_ stays set until that procedure
// returns.
bool VirtualMidiService::waitUntilIdle(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(lock_);
    return stateChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return receiveQueue_.empty() && !receiveBusy_ && transmitQueue_.empty() && !transmitBusy_;
    });
}

// ---- object model ----

ItemCount VirtualMidiService::numberOfDevices() {
    std::lock_guard<std::mutex> guard(lock_);
    return devices_.size();
}

// An index past the end gives 0, the reference that stands for no object. The list may have
// changed since the count was read, so callers have to expect this.
MIDIDeviceRef VirtualMidiService::device(ItemCount index) {
    std::lock_guard<std::mutex> guard(lock_);
    return index < devices_.size() ? devices_[index] : 0;
}

ItemCount VirtualMidiService::numberOfExternalDevices() {
    std::lock_guard<std::mutex> guard(lock_);
    return externalDevices_.size();
}
MIDIDeviceRef VirtualMidiService::externalDevice(ItemCount index) {
    std::lock_guard<std::mutex> guard(lock_);
    return index < externalDevices_.size() ? externalDevices_[index] : 0;
}

// The children argument is a pointer to one of the object's list members, so one helper serves
// entities, sources and destinations. An unknown reference or one of another type counts as having
// no children. The caller holds lock_.
ItemCount VirtualMidiService::childCount(MIDIObjectRef parent, MIDIObjectType type,
                                         ChildList children) {
    Object* object = findObject(parent, type);
    return object == nullptr ? 0 : (object->*children).size();
}

// Gives 0 for an unknown parent, a parent of the wrong type and an index past the end alike, so
// callers cannot tell these apart.
MIDIObjectRef VirtualMidiService::childAt(MIDIObjectRef parent, MIDIObjectType type,
                                          ChildList children, ItemCount index) {
    Object* object = findObject(parent, type);
    if (object == nullptr || index >= (object->*children).size()) {
        return 0;
    }
    return (object->*children)[index];
}

ItemCount VirtualMidiService::deviceNumberOfEntities(MIDIDeviceRef deviceRef) {
    std::lock_guard<std::mutex> guard(lock_);
    return childCount(deviceRef, kMIDIObjectType_Device, &Object::entities);
}

MIDIEntityRef VirtualMidiService::deviceEntity(MIDIDeviceRef deviceRef, ItemCount index) {
    std::lock_guard<std::mutex> guard(lock_);
    return childAt(deviceRef, kMIDIObjectType_Device, &Object::entities, index);
}

ItemCount VirtualMidiService::entityNumberOfSources(MIDIEntityRef entityRef) {
    std::lock_guard<std::mutex> guard(lock_);
    return childCount(entityRef, kMIDIObjectType_Entity, &Object::sources);
}

MIDIEndpointRef VirtualMidiService::entitySource(MIDIEntityRef entityRef, ItemCount index) {
    std::lock_guard<std::mutex> guard(lock_);
    return childAt(entityRef, kMIDIObjectType_Entity, &Object::sources, index);
}

ItemCount VirtualMidiService::entityNumberOfDestinations(MIDIEntityRef entityRef) {
    std::lock_guard<std::mutex> guard(lock_);
    return childCount(entityRef, kMIDIObjectType_Entity, &Object::destinations);
}

MIDIEndpointRef VirtualMidiService::entityDestination(MIDIEntityRef entityRef, ItemCount index) {
    std::lock_guard<std::mutex> guard(lock_);
    return childAt(entityRef, kMIDIObjectType_Entity, &Object::destinations, index);
}

// The output is set to 0 before the lookup, so it never keeps an old reference when the entity is
// not found.
OSStatus VirtualMidiService::entityGetDevice(MIDIEntityRef entityRef, MIDIDeviceRef* deviceRef) {
    if (deviceRef == nullptr) {
        return kMIDIParamErr;
    }
    std::lock_guard<std::mutex> guard(lock_);
    *deviceRef = 0;
    Object* object = findObject(entityRef, kMIDIObjectType_Entity);
    if (object == nullptr) {
        return kMIDIObjectNotFound;
    }
    *deviceRef = object->parent;
    return noErr;
}

ItemCount VirtualMidiService::numberOfSources() {
    std::lock_guard<std::mutex> guard(lock_);
    return sources_.size();
}

MIDIEndpointRef VirtualMidiService::source(ItemCount index) {
    std::lock_guard<std::mutex> guard(lock_);
    return index < sources_.size() ? sources_[index] : 0;
}

ItemCount VirtualMidiService::numberOfDestinations() {
    std::lock_guard<std::mutex> guard(lock_);
    return destinations_.size();
}

MIDIEndpointRef VirtualMidiService::destination(ItemCount index) {
    std::lock_guard<std::mutex> guard(lock_);
    return index < destinations_.size() ? destinations_[index] : 0;
}

OSStatus VirtualMidiService::endpointGetEntity(MIDIEndpointRef endpointRef,
                                               MIDIEntityRef* entityRef) {
    if (entityRef == nullptr) {
        return kMIDIParamErr;
    }
    std::lock_guard<std::mutex> guard(lock_);
    *entityRef = 0;
    Object* object = findObject(endpointRef);
    // An endpoint that a client created has no parent, so it is reported as not found although the
    // endpoint itself exists.
    if (object == nullptr || !isEndpoint(object->type) || object->parent == 0) {
        return kMIDIObjectNotFound;
    }
    *entityRef = object->parent;
    return noErr;
}

// ---- properties ----

template <typename T>
OSStatus VirtualMidiService::getProperty(MIDIObjectRef objectRef, const std::string& key,
                                         T* value) {
    // Shared by the typed getters, where T picks the stored alternative. The output is written on
    // success only, so after an error it still holds what the caller had in it.
    if (value == nullptr) {
        return kMIDIParamErr;
    }
    std::lock_guard<std::mutex> guard(lock_);
    // Asked before the object is looked up, so a call with an unknown reference uses up a step of
    // the set failure as well.
    if (OSStatus failure = failureFor(Operation::GetProperty); failure != noErr) {
        return failure;
    }
    Object* object = findObject(objectRef);
    if (object == nullptr) {
        return kMIDIObjectNotFound;
    }
    auto it = object->properties.find(key);
    if (it == object->properties.end()) {
        return kMIDIUnknownProperty;
    }
    // Values are not converted: a property stored as a string gives kMIDIWrongPropertyType when
    // read as an integer.
    const T* stored = std::get_if<T>(&it->second);
    if (stored == nullptr) {
        return kMIDIWrongPropertyType;
    }
    *value = *stored;
    return noErr;
}

// Shared by the typed setters. Creates the property if it is missing and may replace a value of
// another type; only the unique ID has its type and value checked.
OSStatus VirtualMidiService::setProperty(MIDIObjectRef objectRef, const std::string& key,
                                         PropertyValue value) {
    NoticeLock guard(*this);
    if (OSStatus failure = failureFor(Operation::SetProperty); failure != noErr) {
        return failure;
    }
    Object* object = findObject(objectRef);
    if (object == nullptr) {
        return kMIDIObjectNotFound;
    }
    if (key == kMIDIPropertyUniqueID) {
        const int32_t* id = std::get_if<int32_t>(&value);
        if (id == nullptr) {
            return kMIDIWrongPropertyType;
        }
        for (const auto& [ref, other] : objects_) {
            auto found = other.properties.find(key);
            // Skipping the object itself lets it be given the ID it already has. The value must
            // still be intact here, so it is moved only after this loop.
            if (ref != objectRef && found != other.properties.end() && found->second == value) {
                return kMIDIIDNotUnique;
            }
        }
    }
    object->properties[key] = std::move(value);
    // Property notices carry the changed object in the first pair and leave the second empty,
    // which is how runLoopRunOnce reads them. A notice is posted even when the new value equals
    // the old.
    post({kMIDIMsgPropertyChanged, objectRef, object->type, 0, kMIDIObjectType_Other, key});
    return noErr;
}

OSStatus VirtualMidiService::getIntegerProperty(MIDIObjectRef object, const std::string& key,
                                                int32_t* value) {
    return getProperty(object, key, value);
}

OSStatus VirtualMidiService::setIntegerProperty(MIDIObjectRef object, const std::string& key,
                                                int32_t value) {
    return setProperty(object, key, value);
}

OSStatus VirtualMidiService::getStringProperty(MIDIObjectRef object, const std::string& key,
                                               std::string* value) {
    return getProperty(object, key, value);
}

OSStatus VirtualMidiService::setStringProperty(MIDIObjectRef object, const std::string& key,
                                               const std::string& value) {
    return setProperty(object, key, value);
}

OSStatus VirtualMidiService::getDataProperty(MIDIObjectRef object, const std::string& key,
                                             std::vector<uint8_t>* value) {
    return getProperty(object, key, value);
}

OSStatus VirtualMidiService::setDataProperty(MIDIObjectRef object, const std::string& key,
                                             const std::vector<uint8_t>& value) {
    return setProperty(object, key, value);
}

OSStatus VirtualMidiService::removeProperty(MIDIObjectRef objectRef, const std::string& key) {
    NoticeLock guard(*this);
    // Removal has no operation of its own for failures and counts as a SetProperty call.
    if (OSStatus failure = failureFor(Operation::SetProperty); failure != noErr) {
        return failure;
    }
    Object* object = findObject(objectRef);
    if (object == nullptr) {
        return kMIDIObjectNotFound;
    }
    if (object->properties.erase(key) == 0) {
        return kMIDIUnknownProperty;
    }
    post({kMIDIMsgPropertyChanged, objectRef, object->type, 0, kMIDIObjectType_Other, key});
    return noErr;
}

OSStatus VirtualMidiService::getDictionaryProperty(MIDIObjectRef object, const std::string& key,
                                                   MIDIDictionary* value) {
    return getProperty(object, key, value);
}

OSStatus VirtualMidiService::setDictionaryProperty(MIDIObjectRef object, const std::string& key,
                                                   const MIDIDictionary& value) {
    return setProperty(object, key, value);
}

// Copies an object's properties into a dictionary and, when deep, those of its descendants. The
// caller holds lock_ and has checked that the object exists, since at() throws otherwise.
MIDIPropertyValue VirtualMidiService::propertyList(MIDIObjectRef ref, bool deep) {
    MIDIDictionary list;
    const Object& object = objects_.at(ref);
    // Not a structured binding: clang before 16 cannot capture one in a lambda.
    for (const auto& property : object.properties) {
        const std::string& key = property.first;
        // Moves each value from the service's own variant to the public one, keeping its type.
        std::visit([&list, &key](const auto& stored) { list[key] = MIDIPropertyValue{stored}; },
                   property.second);
    }
    if (deep) {
        // Puts the children under the key as an array in their stored order. The recursion goes
        // from device to entity to endpoint and stops there, because endpoints get no child
        // arrays.
        auto children = [&](const char* key, const std::vector<MIDIObjectRef>& refs) {
            if (refs.empty() && baseType(object.type) != kMIDIObjectType_Device &&
                baseType(object.type) != kMIDIObjectType_Entity) {
                return;
            }
            MIDIArray array;
            for (MIDIObjectRef child : refs) {
                array.push_back(propertyList(child, true));
            }
            list[key] = MIDIPropertyValue{std::move(array)};
        };
        // A device gets "entities" and an entity gets both "sources" and "destinations", with an
        // empty array where there are none, so a reader of a deep list can count on these keys.
        if (baseType(object.type) == kMIDIObjectType_Device) {
            children("entities", object.entities);
        } else if (baseType(object.type) == kMIDIObjectType_Entity) {
            children("sources", object.sources);
            children("destinations", object.destinations);
        }
    }
    return MIDIPropertyValue{std::move(list)};
}

OSStatus VirtualMidiService::getProperties(MIDIObjectRef objectRef, MIDIDictionary* properties,
                                           bool deep) {
    if (properties == nullptr) {
        return kMIDIParamErr;
    }
    std::lock_guard<std::mutex> guard(lock_);
    // Cleared ahead of the checks, so an error leaves an empty dictionary and not the caller's old
    // entries.
    properties->clear();
    if (OSStatus failure = failureFor(Operation::GetProperty); failure != noErr) {
        return failure;
    }
    if (findObject(objectRef) == nullptr) {
        return kMIDIObjectNotFound;
    }
    *properties = std::get<MIDIDictionary>(propertyList(objectRef, deep).value);
    return noErr;
}

// Both outputs may be null, and they are reset first, so a failed search leaves 0 and
// kMIDIObjectType_Other. Unlisted and external objects are found too, and the type comes back with
// its external flag.
OSStatus VirtualMidiService::findByUniqueID(MIDIUniqueID id, MIDIObjectRef* objectRef,
                                            MIDIObjectType* type) {
    std::lock_guard<std::mutex> guard(lock_);
    if (objectRef != nullptr) {
        *objectRef = 0;
    }
    if (type != nullptr) {
        *type = kMIDIObjectType_Other;
    }
    const PropertyValue wanted = id;
    for (const auto& [ref, object] : objects_) {
        auto found = object.properties.find(kMIDIPropertyUniqueID);
        if (found != object.properties.end() && found->second == wanted) {
            if (objectRef != nullptr) {
                *objectRef = ref;
            }
            if (type != nullptr) {
                *type = object.type;
            }
            return noErr;
        }
    }
    return kMIDIObjectNotFound;
}

// ---- clients and ports ----

int VirtualMidiService::liveClientCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(clients_.size());
}

// Counts successful creations over the life of the service. Disposing of a client does not lower
// it, unlike liveClientCount.
int VirtualMidiService::createdClientCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return createdClients_;
}

int VirtualMidiService::liveInputPortCount() {
    std::lock_guard<std::mutex> guard(lock_);
    int count = 0;
    for (const auto& [ref, port] : ports_) count += port.input ? 1 : 0;
    return count;
}

OSStatus VirtualMidiService::clientCreate(const std::string&, MIDINotifyProc notify, void* refCon,
                                          MIDIClientRef* clientRef) {
    if (clientRef == nullptr) {
        return kMIDIParamErr;
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (OSStatus failure = failureFor(Operation::ClientCreate); failure != noErr) {
        return failure;
    }
    *clientRef = newReference();
    ++createdClients_;
    Client& client = clients_[*clientRef];
    client.notify = notify;
    client.refCon = refCon;
    // Notices for this client are handed out only when this same thread calls runLoopRunOnce, so a
    // client should be created on the thread that runs the loop.
    client.creator = std::this_thread::get_id();
    return noErr;
}

// Removes the client, then its ports, then the endpoints it created, waiting after each for a read
// call in progress. Erasing the client first means it gets no notices about its own endpoints
// going away.
OSStatus VirtualMidiService::clientDispose(MIDIClientRef clientRef) {
    NoticeLock notices(*this);
    std::unique_lock<std::mutex>& lock = notices.lock;
    if (clients_.erase(clientRef) == 0) {
        return kMIDIInvalidClient;
    }
    // The references are gathered first because waitForDelivery releases the lock while it waits;
    // other threads may change ports_ in that time, which a loop over the map itself would not
    // survive.
    std::vector<MIDIPortRef> owned;
    for (const auto& [ref, port] : ports_) {
        if (port.client == clientRef) {
            owned.push_back(ref);
        }
    }
    for (MIDIPortRef ref : owned) {
        ports_.erase(ref);
        // The port is already out of the map, so no new read call can begin for it and this waits
        // for the running one at most.
        waitForDelivery(lock, ref);
    }
    std::vector<MIDIEndpointRef> endpoints;
    for (const auto& [ref, created] : created_) {
        if (created.client == clientRef) {
            endpoints.push_back(ref);
        }
    }
    for (MIDIEndpointRef ref : endpoints) {
        disposeEndpoint(lock, ref);
    }
    return noErr;
}

// Adds an endpoint that belongs to a client and to no entity. The caller holds a NoticeLock and
// has checked the client. The type must be the plain source or destination type, since anything
// but a destination is listed as a source.
MIDIEndpointRef VirtualMidiService::createEndpoint(MIDIClientRef client, const std::string& name,
                                                   MIDIObjectType type, const Created& created) {
    const MIDIEndpointRef ref = newReference();
    Object& endpoint = objects_[ref];
    endpoint.type = type;
    endpoint.properties[kMIDIPropertyName] = name;
    endpoint.properties[kMIDIPropertyUniqueID] = takeUniqueID(0, DeviceOptions{});
    endpoint.properties[kMIDIPropertyOffline] = int32_t{0};
    if (type == kMIDIObjectType_Destination) {
        endpoint.properties[kMIDIPropertyMaxSysExSpeed] = kMIDIDefaultMaxSysExSpeed;
        destinations_.push_back(ref);
    } else {
        sources_.push_back(ref);
    }
    created_[ref] = created;
    // Sets the owner here whatever the passed record holds, so callers can leave that field at 0.
    // clientDispose finds the endpoints to remove by it.
    created_[ref].client = client;
    post({kMIDIMsgObjectAdded, 0, kMIDIObjectType_Other, ref, type, {}});
    post({kMIDIMsgSetupChanged, 0, kMIDIObjectType_Other, 0, kMIDIObjectType_Other, {}});
    return ref;
}

OSStatus VirtualMidiService::sourceCreate(MIDIClientRef clientRef, const std::string& name,
                                          MIDIEndpointRef* source) {
    if (source == nullptr) {
        return kMIDIParamErr;
    }
    NoticeLock guard(*this);
    *source = 0;
    // The output has been set to 0 by now, so an invalid client leaves no stale reference behind.
    if (clients_.count(clientRef) == 0) {
        return kMIDIInvalidClient;
    }
    *source = createEndpoint(clientRef, name, kMIDIObjectType_Source, Created{});
    return noErr;
}

OSStatus VirtualMidiService::destinationCreate(MIDIClientRef clientRef, const std::string& name,
                                               MIDIReadProc read, void* refCon,
                                               MIDIEndpointRef* destination) {
    if (destination == nullptr) {
        return kMIDIParamErr;
    }
    NoticeLock guard(*this);
    *destination = 0;
    if (clients_.count(clientRef) == 0) {
        return kMIDIInvalidClient;
    }
    *destination =
        createEndpoint(clientRef, name, kMIDIObjectType_Destination, Created{0, read, refCon});
    return noErr;
}

OSStatus VirtualMidiService::received(MIDIEndpointRef sourceRef, const MIDIPacketList* list) {
    // The caller's list is copied whole: its packets, each up to where MIDIPacketNext puts the
    // next one.
    std::vector<std::vector<uint8_t>> packets;
    // The list is read without a null check, so the caller must pass a valid one.
    const MIDIPacket* packet = &list->packet[0];
    for (uint32_t i = 0; i < list->numPackets; ++i) {
        const uint8_t* bytes = MIDIPacketBytes(packet);
        packets.emplace_back(bytes, bytes + packet->length);
        packet = MIDIPacketNext(packet);
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        Object* object = findObject(sourceRef);
        if (object == nullptr) {
            return kMIDIUnknownEndpoint;
        }
        if (object->type != kMIDIObjectType_Source || created_.count(sourceRef) == 0) {
            return kMIDIWrongEndpointType;  // only a source of our own can be fed
        }
    }
    // The lock was let go after the check, so injectPackets checks the source again and returns
    // kMIDIUnknownEndpoint if it has gone in between. Only the data bytes are passed on: the
    // packets get the current host time in place of the caller's time stamps.
    return injectPackets(sourceRef, packets);
}

// Takes a client-created endpoint out of every list, queue and connection, announces it and then
// waits for its read procedure. The caller holds the lock and has checked that the endpoint
// exists. The lock is released during the wait, so iterators and object pointers taken earlier
// must not be used afterwards.
void VirtualMidiService::disposeEndpoint(std::unique_lock<std::mutex>& lock, MIDIEndpointRef ref) {
    const MIDIObjectType type = objects_.at(ref).type;
    if (type == kMIDIObjectType_Source) {
        eraseValue(sources_, ref);
        for (auto& [portRef, port] : ports_) {
            port.connections.erase(ref);
        }
        std::erase_if(receiveQueue_, [ref](const Incoming& item) { return item.source == ref; });
    } else {
        eraseValue(destinations_, ref);
        // Lists queued for this destination are dropped, so its read procedure cannot be started
        // again after the running call.
        std::erase_if(receiveQueue_,
                      [ref](const Incoming& item) { return item.createdDestination == ref; });
        failDestination(ref);
        handlers_.erase(ref);
        completions_.erase(ref);
    }
    objects_.erase(ref);
    created_.erase(ref);
    post({kMIDIMsgObjectRemoved, 0, kMIDIObjectType_Other, ref, type, {}});
    post({kMIDIMsgSetupChanged, 0, kMIDIObjectType_Other, 0, kMIDIObjectType_Other, {}});
    stateChanged_.notify_all();
    // The read procedure's refCon may be released once this returns.
    if (std::this_thread::get_id() != receiveThread_.get_id()) {
        // On the receive thread this wait would be for the caller's own read call to end, so it is
        // skipped there. A source is never stored in deliveringEndpoint_, so for sources the wait
        // ends at once.
        stateChanged_.wait(lock, [this, ref] { return deliveringEndpoint_ != ref; });
    }
}

OSStatus VirtualMidiService::endpointDispose(MIDIEndpointRef endpointRef) {
    NoticeLock notices(*this);
    std::unique_lock<std::mutex>& lock = notices.lock;
    if (findObject(endpointRef) == nullptr) {
        return kMIDIUnknownEndpoint;
    }
    if (created_.count(endpointRef) == 0) {
        return kMIDIWrongEndpointType;  // a device's endpoint goes with its device
    }
    disposeEndpoint(lock, endpointRef);
    return noErr;
}

OSStatus VirtualMidiService::inputPortCreate(MIDIClientRef clientRef, const std::string&,
                                             MIDIReadProc read, void* refCon,
                                             MIDIPortRef* portRef) {
    if (portRef == nullptr) {
        return kMIDIParamErr;
    }
    // The failure is asked for before the client is checked, and the output is written only on
    // success. A null read procedure is accepted; receiveLoop then passes the port over.
    std::lock_guard<std::mutex> guard(lock_);
    if (OSStatus failure = failureFor(Operation::InputPortCreate); failure != noErr) {
        return failure;
    }
    if (clients_.count(clientRef) == 0) {
        return kMIDIInvalidClient;
    }
    *portRef = newReference();
    Port& port = ports_[*portRef];
    port.client = clientRef;
    port.input = true;
    port.read = read;
    port.refCon = refCon;
    return noErr;
}

OSStatus VirtualMidiService::outputPortCreate(MIDIClientRef clientRef, const std::string&,
                                              MIDIPortRef* portRef) {
    if (portRef == nullptr) {
        return kMIDIParamErr;
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (OSStatus failure = failureFor(Operation::OutputPortCreate); failure != noErr) {
        return failure;
    }
    if (clients_.count(clientRef) == 0) {
        return kMIDIInvalidClient;
    }
    *portRef = newReference();
    // The input flag keeps its default, which has to be false: send refuses a port that has it
    // set, and portConnectSource one that has not.
    ports_[*portRef].client = clientRef;
    return noErr;
}

void VirtualMidiService::waitForDelivery(std::unique_lock<std::mutex>& lock, MIDIPortRef port) {
    // A read procedure that disconnects its own port would wait for itself.
    if (std::this_thread::get_id() == receiveThread_.get_id()) {
        return;
    }
    // There is one receive thread, so a single marker is enough to name the port being served. The
    // caller must already have removed the port or the connection, or another delivery could start
    // once this one ends.
    stateChanged_.wait(lock, [this, port] { return deliveringPort_ != port; });
}

OSStatus VirtualMidiService::portDispose(MIDIPortRef portRef) {
    std::unique_lock<std::mutex> lock(lock_);
    if (OSStatus failure = failureFor(Operation::PortDispose); failure != noErr) {
        return failure;
    }
    auto port = ports_.find(portRef);
    if (port == ports_.end()) {
        return kMIDIInvalidPort;
    }
    // Read before the erase, which invalidates the iterator. The port leaves the map before the
    // wait so that no new call can start on it.
    const bool input = port->second.input;
    ports_.erase(port);
    if (input) {
        waitForDelivery(lock, portRef);
    } else if (std::this_thread::get_id() != transmitThread_.get_id()) {
        // Requests do not name their port, so an output port waits for whichever completion
        // procedure is running: its owner may release the request record right after.
        stateChanged_.wait(lock, [this] { return completingDestination_ == 0; });
    }
    return noErr;
}

OSStatus VirtualMidiService::portConnectSource(MIDIPortRef portRef, MIDIEndpointRef sourceRef,
                                               void* connectionRefCon) {
    std::lock_guard<std::mutex> guard(lock_);
    if (OSStatus failure = failureFor(Operation::PortConnectSource); failure != noErr) {
        return failure;
    }
    auto port = ports_.find(portRef);
    if (port == ports_.end() || !port->second.input) {
        return kMIDIInvalidPort;
    }
    Object* object = findObject(sourceRef);
    if (object == nullptr) {
        return kMIDIUnknownEndpoint;
    }
    // Compares the full type, so an external source (0x12) is refused here although it is an
    // endpoint.
    if (object->type != kMIDIObjectType_Source) {
        return kMIDIWrongEndpointType;
    }
    // There is one entry for each source: connecting it again replaces the refCon and does not
    // make packets arrive twice.
    port->second.connections[sourceRef] = connectionRefCon;
    return noErr;
}

OSStatus VirtualMidiService::portDisconnectSource(MIDIPortRef portRef, MIDIEndpointRef sourceRef) {
    std::unique_lock<std::mutex> lock(lock_);
    if (OSStatus failure = failureFor(Operation::PortDisconnectSource); failure != noErr) {
        return failure;
    }
    auto port = ports_.find(portRef);
    if (port == ports_.end() || !port->second.input) {
        return kMIDIInvalidPort;
    }
    if (port->second.connections.erase(sourceRef) == 0) {
        return kMIDINoConnection;
    }
    // The wait is for the port, not the source, so a read call that is serving another source on
    // the same port holds this up as well.
    waitForDelivery(lock, portRef);
    return noErr;
}

// ---- sending ----

OSStatus VirtualMidiService::send(MIDIPortRef portRef, MIDIEndpointRef destinationRef,
                                  const MIDIPacketList* list) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (OSStatus failure = failureFor(Operation::Send); failure != noErr) {
            return failure;
        }
        auto port = ports_.find(portRef);
        if (port == ports_.end() || port->second.input) {
            return kMIDIInvalidPort;
        }
        // Accepts external destinations too, because findObject ignores the flag.
        if (findObject(destinationRef, kMIDIObjectType_Destination) == nullptr) {
            return kMIDIUnknownEndpoint;
        }
        if (created_.count(destinationRef) != 0) {
            // A destination of our own: its read procedure gets the list on the receive thread.
            // Copied up to the last packet's last byte, never past the caller's list.
            std::size_t size = kMIDIPacketListHeaderSize;
            const MIDIPacket* packet = &list->packet[0];
            const auto* start = reinterpret_cast<const uint8_t*>(list);
            for (uint32_t i = 0; i < list->numPackets; ++i) {
                // After the loop this is the distance from the start of the list to the end of the
                // last packet's data, without its padding. One packet of 3 bytes gives 4 + 10 + 3
                // = 17; a list without packets stays at the 4-byte header.
                size = static_cast<std::size_t>(MIDIPacketBytes(packet) + packet->length - start);
                packet = MIDIPacketNext(packet);
            }
            Incoming item;
            item.createdDestination = destinationRef;
            // Rounds up to whole 4-byte words: 17 bytes give 17 / 4 + 1 = 5 words, or 20 bytes.
            // The rest stays zero.
            item.list.assign(size / 4 + 1, 0);
            std::memcpy(item.list.data(), list, size);
            receiveQueue_.push_back(std::move(item));
            receiveWork_.notify_one();
            return noErr;
        }
        const MIDIPacket* packet = &list->packet[0];
        // Each packet is queued by itself with its own due time, so a paced link spreads a long
        // list out. Packets go in list order and their time stamps play no part.
        for (uint32_t i = 0; i < list->numPackets; ++i) {
            Outgoing item;
            item.destination = destinationRef;
            item.message.kind = SentMessage::Kind::Packet;
            const uint8_t* bytes = MIDIPacketBytes(packet);
            item.message.bytes.assign(bytes, bytes + packet->length);
            item.due = linkDue(destinationRef, true, packet->length);
            transmitQueue_.push_back(std::move(item));
            packet = MIDIPacketNext(packet);
        }
    }
    transmitWork_.notify_one();
    return noErr;
}

// Queues the request and returns; the outcome arrives later through the record and its completion
// procedure. This does not touch `complete`, so a sender that polls it has to set it to false
// before submitting. When an error is returned the record is unchanged and no completion follows.
OSStatus VirtualMidiService::sendSysex(MIDISysexSendRequest* request) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (OSStatus failure = failureFor(Operation::SendSysex); failure != noErr) {
            return failure;
        }
        if (findObject(request->destination, kMIDIObjectType_Destination) == nullptr) {
            return kMIDIUnknownEndpoint;
        }
        // On submission bytesToSend holds the length of the data. A length of 0 is allowed even
        // with null data and still leads to a completion.
        uint32_t length = request->bytesToSend.load();
        if (length > 0 && request->data == nullptr) {
            return kMIDIParamErr;
        }
        if (pendingRequests_.count(request) != 0) {
            return kMIDINotPermitted;  // the same record is still in flight
        }
        request->status.store(noErr);
        Outgoing item;
        item.destination = request->destination;
        item.message.kind = SentMessage::Kind::Sysex;
        // Copied now: the caller may release its buffer as soon as this call returns.
        item.message.bytes.assign(request->data, request->data + length);
        item.request = request;
        item.due = linkDue(request->destination, true, length);
        // This entry means that a completion is still owed. completeRequest takes it out, flushing
        // erases it, and its status stays noErr until a writer or a removal reports a failure.
        pendingRequests_.emplace(request, noErr);
        transmitQueue_.push_back(std::move(item));
    }
    transmitWork_.notify_one();
    return noErr;
}

// Forgets everything pending for the destination, plain packets included, without running
// completions. It reads the destination from each pending record, so records must stay alive, with
// that field unchanged, while they are pending.
void VirtualMidiService::dropDestination(MIDIEndpointRef destinationRef) {
    std::erase_if(pendingRequests_, [destinationRef](const auto& pending) {
        return pending.first->destination == destinationRef;
    });
    heldRequests_.erase(destinationRef);
    std::erase_if(transmitQueue_, [destinationRef](const Outgoing& item) {
        return item.destination == destinationRef;
    });
    // Wakes a transmit thread that is sitting out a completion delay, so it notices that its
    // request is no longer pending.
    transmitWork_.notify_all();
    stateChanged_.notify_all();
}

void VirtualMidiService::failDestination(MIDIEndpointRef destinationRef) {
    // Every request to the destination completes once, with a failure: the queued ones turn into
    // bare completions where they stand, the held ones are queued for completion, and the one
    // the transmit thread is handing over sees its status and completes at once.
    for (auto& [request, status] : pendingRequests_) {
        if (request->destination == destinationRef) {
            // Set before anything else, because completeRequest reports this status. It also
            // replaces a failure that a writer had already stored.
            status = kMIDIUnknownEndpoint;
        }
    }
    std::erase_if(transmitQueue_, [this, destinationRef](Outgoing& item) {
        if (item.destination != destinationRef) {
            return false;
        }
        // Plain packets have nobody to report to, and a request that is no longer pending was
        // flushed, so both are dropped.
        if (item.request == nullptr || pendingRequests_.count(item.request) == 0) {
            return true;
        }
        // Cuts short the wait for a paced link too, since transmitLoop ignores the due time of
        // such items.
        item.completeOnly = true;
        item.message.bytes.clear();
        return false;
    });
    if (auto held = heldRequests_.find(destinationRef); held != heldRequests_.end()) {
        for (MIDISysexSendRequest* request : held->second) {
            Outgoing item;
            item.destination = destinationRef;
            item.request = request;
            item.completeOnly = true;
            transmitQueue_.push_back(std::move(item));
        }
        heldRequests_.erase(held);
    }
    transmitWork_.notify_all();
    stateChanged_.notify_all();
}

// False for a request that is no longer pending, so "not failed" does not mean that it is still in
// flight. The caller holds lock_.
bool VirtualMidiService::requestFailed(MIDISysexSendRequest* request) const {
    auto pending = pendingRequests_.find(request);
    return pending != pendingRequests_.end() && pending->second != noErr;
}

OSStatus VirtualMidiService::flushOutput(MIDIEndpointRef destinationRef) {
    std::unique_lock<std::mutex> lock(lock_);
    // A destination that went away may still have failure completions queued or one running:
    // the caller is about to release the records, so they are forgotten and waited for alike.
    const bool present = findObject(destinationRef, kMIDIObjectType_Destination) != nullptr;
    // A writer may be running for one of these requests. transmitLoop uses the pointer afterwards
    // only as a lookup key, finds nothing and leaves the record alone, so only a running
    // completion has to be waited for.
    dropDestination(destinationRef);
    // A completion procedure may flush its own destination; it runs on the transmit thread and
    // would otherwise wait for itself.
    if (std::this_thread::get_id() != transmitThread_.get_id()) {
        stateChanged_.wait(
            lock, [this, destinationRef] { return completingDestination_ != destinationRef; });
    }
    return present ? noErr : kMIDIUnknownEndpoint;
}

// Finishes a request at most once, on the transmit thread. It is entered and left with the lock
// held but releases it in between, so the caller must look up again whatever it found before.
void VirtualMidiService::completeRequest(std::unique_lock<std::mutex>& lock,
                                         MIDISysexSendRequest* request) {
    auto pending = pendingRequests_.find(request);
    if (pending == pendingRequests_.end()) {
        return;  // flushed, or already completed
    }
    const OSStatus status = pending->second;
    pendingRequests_.erase(pending);
    // Set before the lock is released, so flushOutput and portDispose see that the record is in
    // use from here until the marker is reset.
    completingDestination_ = request->destination;
    // Once the request reads complete, its owner may fill the record in again for the next
    // send, so the procedure is taken before that.
    MIDICompletionProc proc = request->completionProc;
    lock.unlock();
    request->status.store(status);
    // Written before `complete`, as the status is, so a sender that sees `complete` true also sees
    // the final values of the other two.
    request->bytesToSend.store(0);
    request->complete.store(true);
    if (proc != nullptr) {
        proc(request);
    }
    lock.lock();
    completingDestination_ = 0;
    stateChanged_.notify_all();
}

// ---- link pace ----

void VirtualMidiService::setLinkPace(MIDIDeviceRef device, const LinkPace& pace) {
    std::lock_guard<std::mutex> guard(lock_);
    // A pace without limits removes the link and its totals. Setting another pace on an existing
    // link keeps what linkBound and linkBytes have added up.
    if (!pace.paced()) {
        links_.erase(device);
        return;
    }
    links_[device].pace = pace;
}

std::chrono::nanoseconds VirtualMidiService::linkBound(MIDIDeviceRef device) {
    std::lock_guard<std::mutex> guard(lock_);
    auto link = links_.find(device);
    return link == links_.end() ? std::chrono::nanoseconds(0) : link->second.bound;
}

uint64_t VirtualMidiService::linkBytes(MIDIDeviceRef device) {
    std::lock_guard<std::mutex> guard(lock_);
    auto link = links_.find(device);
    return link == links_.end() ? 0 : link->second.bytes;
}

// Finds the link that paces an endpoint, or null. The caller holds lock_, and the pointer is good
// until the entry is erased. An endpoint created by a client has no parent, so its search ends
// after one step.
VirtualMidiService::PacedLink* VirtualMidiService::linkOf(MIDIObjectRef endpoint) {
    if (links_.empty()) {
        return nullptr;
    }
    // Endpoint, entity, device: the first paced object on the way up.
    for (MIDIObjectRef ref = endpoint; ref != 0;) {
        if (auto link = links_.find(ref); link != links_.end()) {
            return &link->second;
        }
        const Object* object = findObject(ref);
        ref = object != nullptr ? object->parent : 0;
    }
    return nullptr;
}

// Books a message on the link and returns the time from which it may be handed over. Each call
// adds to the totals and to the reservation, so it must be called once for each message, with
// lock_ held.
VirtualMidiService::TimePoint VirtualMidiService::linkDue(MIDIObjectRef endpoint, bool toDevice,
                                                          std::size_t bytes) {
    const TimePoint now = std::chrono::steady_clock::now();
    PacedLink* link = linkOf(endpoint);
    if (link == nullptr) {
        // Without a paced link the message is due at once, so the loops do not hold it back.
        return now;
    }
    // Limited before the conversion, so a larger size becomes UINT32_MAX and does not wrap to a
    // small number.
    const auto length = static_cast<uint32_t>(std::min<std::size_t>(bytes, UINT32_MAX));
    link->bound += link->pace.messageTime(length);
    link->bytes += length;
    // The directions reserve time separately, so input and output do not delay each other, while
    // the byte and time totals cover both.
    LinkDirection& direction = toDevice ? link->toDevice : link->fromDevice;
    return direction.reserve(link->pace, now, length);
}

// ---- threads ----

void VirtualMidiService::receiveLoop() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        receiveWork_.wait(lock, [this] { return stopping_ || !receiveQueue_.empty(); });
        if (stopping_) {
            return;
        }
        // Only the front item is looked at, so the order of arrival is kept: a list waiting for
        // its link also holds back later lists from other sources.
        if (const TimePoint due = receiveQueue_.front().due; due > std::chrono::steady_clock::now()) {
            // A paced link has not carried it yet; the queue is looked at afresh afterwards.
            receiveWork_.wait_until(lock, due, [this] { return stopping_; });
            continue;
        }
        Incoming item = std::move(receiveQueue_.front());
        receiveQueue_.pop_front();
        // Set in the same locked stretch that empties the queue, so waitUntilIdle cannot see an
        // empty queue while this item is still being delivered.
        receiveBusy_ = true;
        if (item.createdDestination != 0) {
            auto created = created_.find(item.createdDestination);
            if (created != created_.end() && created->second.read != nullptr) {
                MIDIReadProc read = created->second.read;
                void* refCon = created->second.refCon;
                // Tells disposeEndpoint whom to wait for. The procedure and its refCon were
                // copied, because the record may be erased while the lock is open; the list stays
                // alive in the local item.
                deliveringEndpoint_ = item.createdDestination;
                lock.unlock();
                read(reinterpret_cast<const MIDIPacketList*>(item.list.data()), refCon, nullptr);
                lock.lock();
                deliveringEndpoint_ = 0;
            }
            receiveBusy_ = false;
            stateChanged_.notify_all();
            continue;
        }
        // Ports are chosen on delivery, not on injection, so a port connected after the packets
        // were queued still receives them. References are kept instead of iterators because the
        // lock opens during each read call.
        std::vector<MIDIPortRef> targets;
        for (const auto& [ref, port] : ports_) {
            if (port.input && port.connections.count(item.source) != 0) {
                targets.push_back(ref);
            }
        }
        const auto* list = reinterpret_cast<const MIDIPacketList*>(item.list.data());
        for (MIDIPortRef ref : targets) {
            // The connection may have ended while an earlier port was being served.
            auto port = ports_.find(ref);
            if (port == ports_.end() || port->second.read == nullptr) {
                continue;
            }
            auto connection = port->second.connections.find(item.source);
            if (connection == port->second.connections.end()) {
                continue;
            }
            MIDIReadProc read = port->second.read;
            void* refCon = port->second.refCon;
            void* connectionRefCon = connection->second;
            // Set before the lock is released, so a thread that ends this connection from now on
            // waits for the read call and can then free the refCons.
            deliveringPort_ = ref;
            lock.unlock();
            read(list, refCon, connectionRefCon);
            lock.lock();
            deliveringPort_ = 0;
            // Signalled after each port, so a thread waiting for this one need not wait for the
            // remaining ports.
            stateChanged_.notify_all();
        }
        receiveBusy_ = false;
        stateChanged_.notify_all();
    }
}

void VirtualMidiService::transmitLoop() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        transmitWork_.wait(lock, [this] { return stopping_ || !transmitQueue_.empty(); });
        if (stopping_) {
            return;
        }
        // Bare completions carry no bytes and go ahead without regard to the link. As on the
        // receive side, a waiting front item holds back those behind it.
        if (const Outgoing& front = transmitQueue_.front();
            !front.completeOnly && front.due > std::chrono::steady_clock::now()) {
            // A paced link has not carried it yet; the queue is looked at afresh afterwards.
            const TimePoint due = front.due;
            transmitWork_.wait_until(lock, due, [this] { return stopping_; });
            continue;
        }
        Outgoing item = std::move(transmitQueue_.front());
        transmitQueue_.pop_front();
        transmitBusy_ = true;
        if (!item.completeOnly) {
            if (keepsSent_) sent_[item.destination].push_back(item.message);
            auto handler = handlers_.find(item.destination);
            if (handler != handlers_.end() && handler->second) {
                // Copied because the table entry may be replaced or erased while the writer runs
                // without the lock.
                DestinationWriter call = handler->second;
                lock.unlock();
                const OSStatus status = call(item.destination, item.message);
                lock.lock();
                // A failed hand-over completes the request with that failure, unless a removal
                // already gave it one.
                auto pending = item.request == nullptr ? pendingRequests_.end()
                                                       : pendingRequests_.find(item.request);
                // A flushed request is no longer in the table and keeps no status. For plain
                // packets the writer's failure goes nowhere.
                if (status != noErr && pending != pendingRequests_.end() &&
                    pending->second == noErr) {
                    pending->second = status;
                }
            }
        }
        if (item.request != nullptr) {
            Completion completion;
            if (auto found = completions_.find(item.destination); found != completions_.end()) {
                completion = found->second;
            }
            // A bare completion has already been held or has failed, so the mode does not apply to
            // it, and a failure is reported at once in every mode.
            if (item.completeOnly || completion.mode == SysexCompletion::Immediate ||
                requestFailed(item.request)) {
                completeRequest(lock, item.request);
            } else if (completion.mode == SysexCompletion::Delayed) {
                MIDISysexSendRequest* request = item.request;
                // The delay is spent on the transmit thread, so messages to other destinations
                // wait as well. Stopping, a flush or a failure ends it early.
                transmitWork_.wait_for(
                    lock, std::chrono::milliseconds(completion.delayMs), [this, request] {
                        return stopping_ || pendingRequests_.count(request) == 0 ||
                               requestFailed(request);
                    });
                // Does nothing if the request was flushed during the wait, because it is no longer
                // pending.
                completeRequest(lock, request);
            } else if (pendingRequests_.count(item.request) != 0) {
                // Stays here until completeHeldSysex, a flush or the removal of the destination. A
                // request flushed while its writer ran is not put aside, since its record may be
                // gone.
                heldRequests_[item.destination].push_back(item.request);
            }
        }
        transmitBusy_ = false;
        stateChanged_.notify_all();
    }
}

// ---- run loop ----

int VirtualMidiService::runLoopRunOnce() {
    // Notices are moved out under the lock and delivered without it, so a notify procedure may
    // call back into the service. What it causes to be posted waits for the next run. Each client
    // gets its notices in the order they were posted.
    std::vector<std::pair<MIDIClientRef, Notice>> batch;
    const std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& [ref, client] : clients_) {
            if (client.creator != self) {
                continue;
            }
            for (Notice& notice : client.pending) {
                batch.emplace_back(ref, std::move(notice));
            }
            client.pending.clear();
        }
    }
    int delivered = 0;
    for (const auto& [ref, notice] : batch) {
        MIDINotifyProc notify = nullptr;
        void* refCon = nullptr;
        {
            // A notify procedure may dispose of a client whose notices are still in the batch.
            std::lock_guard<std::mutex> guard(lock_);
            auto client = clients_.find(ref);
            if (client == clients_.end()) {
                continue;
            }
            // Not null here: post queues notices only for clients that have a procedure, and
            // nothing changes it after creation.
            notify = client->second.notify;
            refCon = client->second.refCon;
        }
        switch (notice.messageID) {
            case kMIDIMsgObjectAdded:
            case kMIDIMsgObjectRemoved: {
                // The message lives on the stack, so the receiver may use it only during the call.
                // The messageSize field holds the size of the full record behind the common
                // header.
                MIDIObjectAddRemoveNotification message{
                    notice.messageID, sizeof(MIDIObjectAddRemoveNotification),
                    notice.first,     notice.firstType,
                    notice.second,    notice.secondType};
                notify(reinterpret_cast<const MIDINotification*>(&message), refCon);
                break;
            }
            case kMIDIMsgPropertyChanged: {
                // The property name points into the notice, which the batch keeps alive until this
                // run ends.
                MIDIObjectPropertyChangeNotification message{
                    notice.messageID, sizeof(MIDIObjectPropertyChangeNotification), notice.first,
                    notice.firstType, notice.property.c_str()};
                notify(reinterpret_cast<const MIDINotification*>(&message), refCon);
                break;
            }
            case kMIDIMsgIOError: {
                MIDIIOErrorNotification message{notice.messageID, sizeof(MIDIIOErrorNotification),
                                                notice.first, notice.error};
                notify(reinterpret_cast<const MIDINotification*>(&message), refCon);
                break;
            }
            // Setup, thru connection and serial port owner notices say only that something
            // changed, so the header is the whole message.
            default: {
                MIDINotification message{notice.messageID, sizeof(MIDINotification)};
                notify(&message, refCon);
                break;
            }
        }
        // Counts notify calls made; notices for a client that was disposed of in the meantime are
        // left out.
        ++delivered;
    }
    return delivered;
}
