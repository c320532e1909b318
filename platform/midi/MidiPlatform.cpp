/*
 * Gives callers plain MIDI functions and keeps the choice of backend out of their sight. The
 * object, client, port, endpoint and sending functions fetch the installed MidiService anew on
 * each call and return its answer, after turning away the few arguments that must not reach it.
 * The packet list functions need no service: they build and walk variable-length packets inside
 * storage the caller owns, starting with MIDIPacketListInit and passing each returned packet to
 * the next MIDIPacketListAdd. Host time comes straight from the steady clock.
 */
#include "MidiPlatform.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "MidiService.h"

ItemCount MIDIGetNumberOfDevices() {
    // current() returns a shared pointer that lives until the end of this statement, so the
    // service outlasts the call even if another thread installs a different one meanwhile. The
    // first call with none installed also opens the default backend, so even a simple count can
    // take that start-up cost.
    return MidiService::current()->numberOfDevices();
}
MIDIDeviceRef MIDIGetDevice(ItemCount index) {
    return MidiService::current()->device(index);
}
ItemCount MIDIGetNumberOfExternalDevices() {
    return MidiService::current()->numberOfExternalDevices();
}
MIDIDeviceRef MIDIGetExternalDevice(ItemCount index) {
    return MidiService::current()->externalDevice(index);
}
ItemCount MIDIDeviceGetNumberOfEntities(MIDIDeviceRef device) {
    return MidiService::current()->deviceNumberOfEntities(device);
}
MIDIEntityRef MIDIDeviceGetEntity(MIDIDeviceRef device, ItemCount index) {
    return MidiService::current()->deviceEntity(device, index);
}
ItemCount MIDIEntityGetNumberOfSources(MIDIEntityRef entity) {
    return MidiService::current()->entityNumberOfSources(entity);
}
MIDIEndpointRef MIDIEntityGetSource(MIDIEntityRef entity, ItemCount index) {
    return MidiService::current()->entitySource(entity, index);
}
ItemCount MIDIEntityGetNumberOfDestinations(MIDIEntityRef entity) {
    return MidiService::current()->entityNumberOfDestinations(entity);
}
MIDIEndpointRef MIDIEntityGetDestination(MIDIEntityRef entity, ItemCount index) {
    return MidiService::current()->entityDestination(entity, index);
}
OSStatus MIDIEntityGetDevice(MIDIEntityRef entity, MIDIDeviceRef* device) {
    // Output pointers are handed on without a null check here, so how a null one is answered rests
    // with the service.
    return MidiService::current()->entityGetDevice(entity, device);
}
ItemCount MIDIGetNumberOfSources() {
    return MidiService::current()->numberOfSources();
}
MIDIEndpointRef MIDIGetSource(ItemCount index) {
    return MidiService::current()->source(index);
}
ItemCount MIDIGetNumberOfDestinations() {
    return MidiService::current()->numberOfDestinations();
}
MIDIEndpointRef MIDIGetDestination(ItemCount index) {
    return MidiService::current()->destination(index);
}
OSStatus MIDIEndpointGetEntity(MIDIEndpointRef endpoint, MIDIEntityRef* entity) {
    return MidiService::current()->endpointGetEntity(endpoint, entity);
}

OSStatus MIDIObjectGetIntegerProperty(MIDIObjectRef object, const char* key, int32_t* value) {
    // The service takes its key as a std::string, and building one from a null pointer is
    // undefined behaviour, so null has to be caught before the call. The other functions that take
    // a key keep the same guard for the same reason.
    if (key == nullptr) {
        return kMIDIParamErr;
    }
    return MidiService::current()->getIntegerProperty(object, key, value);
}
OSStatus MIDIObjectSetIntegerProperty(MIDIObjectRef object, const char* key, int32_t value) {
    if (key == nullptr) {
        return kMIDIParamErr;
    }
    return MidiService::current()->setIntegerProperty(object, key, value);
}
OSStatus MIDIObjectGetStringProperty(MIDIObjectRef object, const char* key, std::string* value) {
    if (key == nullptr) {
        return kMIDIParamErr;
    }
    return MidiService::current()->getStringProperty(object, key, value);
}
OSStatus MIDIObjectSetStringProperty(MIDIObjectRef object, const char* key,
                                     const std::string& value) {
    if (key == nullptr) {
        return kMIDIParamErr;
    }
    return MidiService::current()->setStringProperty(object, key, value);
}
OSStatus MIDIObjectGetDataProperty(MIDIObjectRef object, const char* key,
                                   std::vector<uint8_t>* value) {
    if (key == nullptr) {
        return kMIDIParamErr;
    }
    return MidiService::current()->getDataProperty(object, key, value);
}
OSStatus MIDIObjectSetDataProperty(MIDIObjectRef object, const char* key,
                                   const std::vector<uint8_t>& value) {
    if (key == nullptr) {
        return kMIDIParamErr;
    }
    return MidiService::current()->setDataProperty(object, key, value);
}
OSStatus MIDIObjectRemoveProperty(MIDIObjectRef object, const char* key) {
    if (key == nullptr) {
        return kMIDIParamErr;
    }
    return MidiService::current()->removeProperty(object, key);
}
OSStatus MIDIObjectGetDictionaryProperty(MIDIObjectRef object, const char* key,
                                         MIDIDictionary* value) {
    if (key == nullptr) {
        return kMIDIParamErr;
    }
    return MidiService::current()->getDictionaryProperty(object, key, value);
}
OSStatus MIDIObjectSetDictionaryProperty(MIDIObjectRef object, const char* key,
                                         const MIDIDictionary& value) {
    if (key == nullptr) {
        return kMIDIParamErr;
    }
    return MidiService::current()->setDictionaryProperty(object, key, value);
}
OSStatus MIDIObjectGetProperties(MIDIObjectRef object, MIDIDictionary* properties, bool deep) {
    // There is no key to convert here, so the arguments go on as they are.
    return MidiService::current()->getProperties(object, properties, deep);
}
OSStatus MIDIObjectFindByUniqueID(MIDIUniqueID id, MIDIObjectRef* object, MIDIObjectType* type) {
    return MidiService::current()->findByUniqueID(id, object, type);
}

OSStatus MIDIClientCreate(const std::string& name, MIDINotifyProc notify, void* refCon,
                          MIDIClientRef* client) {
    return MidiService::current()->clientCreate(name, notify, refCon, client);
}
OSStatus MIDIClientDispose(MIDIClientRef client) {
    return MidiService::current()->clientDispose(client);
}
OSStatus MIDIInputPortCreate(MIDIClientRef client, const std::string& name, MIDIReadProc read,
                             void* refCon, MIDIPortRef* port) {
    return MidiService::current()->inputPortCreate(client, name, read, refCon, port);
}
OSStatus MIDIOutputPortCreate(MIDIClientRef client, const std::string& name, MIDIPortRef* port) {
    return MidiService::current()->outputPortCreate(client, name, port);
}
OSStatus MIDIPortDispose(MIDIPortRef port) {
    return MidiService::current()->portDispose(port);
}
OSStatus MIDIPortConnectSource(MIDIPortRef port, MIDIEndpointRef source, void* connectionRefCon) {
    return MidiService::current()->portConnectSource(port, source, connectionRefCon);
}
OSStatus MIDIPortDisconnectSource(MIDIPortRef port, MIDIEndpointRef source) {
    return MidiService::current()->portDisconnectSource(port, source);
}

OSStatus MIDISourceCreate(MIDIClientRef client, const std::string& name, MIDIEndpointRef* source) {
    return MidiService::current()->sourceCreate(client, name, source);
}
OSStatus MIDIDestinationCreate(MIDIClientRef client, const std::string& name, MIDIReadProc read,
                               void* refCon, MIDIEndpointRef* destination) {
    return MidiService::current()->destinationCreate(client, name, read, refCon, destination);
}
OSStatus MIDIReceived(MIDIEndpointRef source, const MIDIPacketList* list) {
    // Only a null list is refused here; a list with zero packets still reaches the service.
    if (list == nullptr) {
        return kMIDIParamErr;
    }
    return MidiService::current()->received(source, list);
}
OSStatus MIDIEndpointDispose(MIDIEndpointRef endpoint) {
    return MidiService::current()->endpointDispose(endpoint);
}
OSStatus MIDIRestart() {
    return MidiService::current()->restart();
}

OSStatus MIDISend(MIDIPortRef port, MIDIEndpointRef destination, const MIDIPacketList* list) {
    if (list == nullptr) {
        return kMIDIParamErr;
    }
    return MidiService::current()->send(port, destination, list);
}
// The request travels by pointer and its completion may run later on a backend thread, so the
// record must stay valid after this call returns, until it has completed or MIDIFlushOutput for
// its destination has returned.
OSStatus MIDISendSysex(MIDISysexSendRequest* request) {
    if (request == nullptr) {
        return kMIDIParamErr;
    }
    return MidiService::current()->sendSysex(request);
}
OSStatus MIDIFlushOutput(MIDIEndpointRef destination) {
    // 0 names no endpoint: answered at once, never waited on as a destination whose
    // completion might still run.
    if (destination == 0) {
        return kMIDIUnknownEndpoint;
    }
    return MidiService::current()->flushOutput(destination);
}

int MIDIRunLoopRunOnce() {
    // Notices are delivered for the calling thread's clients only, so a wake-up has to lead the
    // woken thread itself to this call; pumping from another thread does not deliver them.
    return MidiService::current()->runLoopRunOnce();
}

void MIDIRunLoopSetWakeUp(std::function<void()> wake) {
    // The wake-up is filed under the calling thread's id, so call this on the thread that will
    // pump. The table is static and separate from the installed service: setting a wake-up opens
    // no backend, and the entry survives a later install().
    MidiService::setRunLoopWakeUp(std::this_thread::get_id(), std::move(wake));
}

MIDIPacket* MIDIPacketListInit(MIDIPacketList* list) {
    if (list == nullptr) {
        return nullptr;
    }
    // Only the count is reset; the first packet's fields stay unset until the first add. The zero
    // also tells MIDIPacketListAdd that the packet returned here is still free.
    list->numPackets = 0;
    return &list->packet[0];
}

const uint8_t* MIDIPacketBytes(const MIDIPacket* packet) {
    // A packet may hold more than the 256 bytes its record declares; its bytes are addressed
    // from the record's start so that no index ever goes past the declared array.
    return reinterpret_cast<const uint8_t*>(packet) + kMIDIPacketHeaderSize;
}

uint8_t* MIDIPacketBytes(MIDIPacket* packet) {
    return reinterpret_cast<uint8_t*>(packet) + kMIDIPacketHeaderSize;
}

// Finds the next record by rounding the end of this packet's bytes up to a multiple of 4: an end
// at address 1013 gives 1016, while 1016 stays 1016. It knows nothing of the list's count, so a
// caller walking a list must stop after numPackets packets; past the last one the result points at
// no packet.
const MIDIPacket* MIDIPacketNext(const MIDIPacket* packet) {
    auto end = reinterpret_cast<uintptr_t>(MIDIPacketBytes(packet)) + packet->length;
    return reinterpret_cast<const MIDIPacket*>((end + 3) & ~uintptr_t{3});
}

MIDIPacket* MIDIPacketNext(MIDIPacket* packet) {
    // Casting const away is sound because the caller passed in a mutable packet. Sharing one
    // calculation keeps writers and readers agreed on the padding.
    return const_cast<MIDIPacket*>(MIDIPacketNext(static_cast<const MIDIPacket*>(packet)));
}

// Pass as `current` the packet that MIDIPacketListInit or the last successful add returned; an
// earlier one would make the new packet overwrite those after it. A null result leaves the list
// unchanged, so the packets already in it can still be sent.
MIDIPacket* MIDIPacketListAdd(MIDIPacketList* list, std::size_t listSize, MIDIPacket* current,
                              MIDITimeStamp time, std::size_t length, const uint8_t* data) {
    // The length field has 16 bits, so 65536 would be stored as 0 if it were let through. Null
    // data is accepted only together with length 0.
    if (list == nullptr || current == nullptr || length > UINT16_MAX ||
        (length > 0 && data == nullptr)) {
        return nullptr;
    }
    // In an empty list `current` is itself the free place; stepping past it would read a length
    // that was never set.
    MIDIPacket* packet = list->numPackets == 0 ? current : MIDIPacketNext(current);
    auto* listStart = reinterpret_cast<uint8_t*>(list);
    auto* packetStart = reinterpret_cast<uint8_t*>(packet);
    // The first test rejects a packet that lies before the list's packet area and keeps the offset
    // from going negative before the unsigned cast. The second counts header and data before
    // anything is written: with a listSize of 1024 and a header ending at offset 1000, 24 bytes
    // fit and 25 do not.
    if (packetStart < listStart + kMIDIPacketListHeaderSize ||
        static_cast<std::size_t>(packetStart - listStart) + kMIDIPacketHeaderSize + length >
            listSize) {
        return nullptr;
    }
    packet->timeStamp = time;
    packet->length = static_cast<uint16_t>(length);
    // memcpy must not be given a null pointer even for zero bytes, so an empty packet skips the
    // copy; it is still counted as a packet.
    if (length > 0) {
        std::memcpy(MIDIPacketBytes(packet), data, length);
    }
    // The count rises only once the packet is complete, and the next add relies on it to step past
    // this one.
    ++list->numPackets;
    return packet;
}

MIDITimeStamp MIDIGetCurrentHostTime() {
    // LinkDirection reckons arrivals on this same steady clock, so its times and packet time
    // stamps share one origin. Changes to the system's wall time do not move it, and its values
    // are not dates.
    return static_cast<MIDITimeStamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}
