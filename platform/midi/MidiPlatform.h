#pragma once

#include <functional>
#include <string>
#include <vector>

#include "MidiTypes.h"

// The MIDI platform functions. Each forwards to the installed MidiService (MidiService.h); the
// statuses are those of MidiTypes.h. Enumerations answer 0 for an index out of range or a removed
// parent; other operations on a removed object answer kMIDIObjectNotFound (or the more specific
// kMIDIInvalidClient, kMIDIInvalidPort, kMIDIUnknownEndpoint).

ItemCount MIDIGetNumberOfDevices();
MIDIDeviceRef MIDIGetDevice(ItemCount index);
ItemCount MIDIGetNumberOfExternalDevices();
MIDIDeviceRef MIDIGetExternalDevice(ItemCount index);
ItemCount MIDIDeviceGetNumberOfEntities(MIDIDeviceRef device);
MIDIEntityRef MIDIDeviceGetEntity(MIDIDeviceRef device, ItemCount index);
ItemCount MIDIEntityGetNumberOfSources(MIDIEntityRef entity);
MIDIEndpointRef MIDIEntityGetSource(MIDIEntityRef entity, ItemCount index);
ItemCount MIDIEntityGetNumberOfDestinations(MIDIEntityRef entity);
MIDIEndpointRef MIDIEntityGetDestination(MIDIEntityRef entity, ItemCount index);
OSStatus MIDIEntityGetDevice(MIDIEntityRef entity, MIDIDeviceRef* device);
ItemCount MIDIGetNumberOfSources();
MIDIEndpointRef MIDIGetSource(ItemCount index);
ItemCount MIDIGetNumberOfDestinations();
MIDIEndpointRef MIDIGetDestination(ItemCount index);
OSStatus MIDIEndpointGetEntity(MIDIEndpointRef endpoint, MIDIEntityRef* entity);

OSStatus MIDIObjectGetIntegerProperty(MIDIObjectRef object, const char* key, int32_t* value);
OSStatus MIDIObjectSetIntegerProperty(MIDIObjectRef object, const char* key, int32_t value);
OSStatus MIDIObjectGetStringProperty(MIDIObjectRef object, const char* key, std::string* value);
OSStatus MIDIObjectSetStringProperty(MIDIObjectRef object, const char* key,
                                     const std::string& value);
OSStatus MIDIObjectGetDataProperty(MIDIObjectRef object, const char* key,
                                   std::vector<uint8_t>* value);
OSStatus MIDIObjectSetDataProperty(MIDIObjectRef object, const char* key,
                                   const std::vector<uint8_t>& value);
OSStatus MIDIObjectRemoveProperty(MIDIObjectRef object, const char* key);
OSStatus MIDIObjectGetDictionaryProperty(MIDIObjectRef object, const char* key,
                                         MIDIDictionary* value);
OSStatus MIDIObjectSetDictionaryProperty(MIDIObjectRef object, const char* key,
                                         const MIDIDictionary& value);
OSStatus MIDIObjectGetProperties(MIDIObjectRef object, MIDIDictionary* properties, bool deep);
OSStatus MIDIObjectFindByUniqueID(MIDIUniqueID id, MIDIObjectRef* object, MIDIObjectType* type);

OSStatus MIDIClientCreate(const std::string& name, MIDINotifyProc notify, void* refCon,
                          MIDIClientRef* client);
OSStatus MIDIClientDispose(MIDIClientRef client);
OSStatus MIDIInputPortCreate(MIDIClientRef client, const std::string& name, MIDIReadProc read,
                             void* refCon, MIDIPortRef* port);
OSStatus MIDIOutputPortCreate(MIDIClientRef client, const std::string& name, MIDIPortRef* port);
OSStatus MIDIPortDispose(MIDIPortRef port);
OSStatus MIDIPortConnectSource(MIDIPortRef port, MIDIEndpointRef source, void* connectionRefCon);
OSStatus MIDIPortDisconnectSource(MIDIPortRef port, MIDIEndpointRef source);

OSStatus MIDISourceCreate(MIDIClientRef client, const std::string& name, MIDIEndpointRef* source);
OSStatus MIDIDestinationCreate(MIDIClientRef client, const std::string& name, MIDIReadProc read,
                               void* refCon, MIDIEndpointRef* destination);
OSStatus MIDIReceived(MIDIEndpointRef source, const MIDIPacketList* list);
OSStatus MIDIEndpointDispose(MIDIEndpointRef endpoint);
OSStatus MIDIRestart();

OSStatus MIDISend(MIDIPortRef port, MIDIEndpointRef destination, const MIDIPacketList* list);
OSStatus MIDISendSysex(MIDISysexSendRequest* request);
OSStatus MIDIFlushOutput(MIDIEndpointRef destination);

// Runs the calling thread's MIDI run loop once: delivers the notices pending for the clients
// that this thread created, in the order they were posted, and returns how many it delivered.
int MIDIRunLoopRunOnce();
// Sets the calling thread's run-loop wake-up (an empty function takes it away again). Notices for
// a thread's clients wait until that thread pumps; a thread whose loop sleeps on other work (an
// application's main queue) learns from its wake-up that it has to pump. The wake-up is called on
// the thread that queued the notices, once per operation that queued any for this thread, with no
// MIDI lock held; it should only post and must not wait for the woken thread. A thread without
// one pumps on its own, as before.
void MIDIRunLoopSetWakeUp(std::function<void()> wake);

// Packet lists. Init returns the first packet; Add appends a packet after `current` and returns
// it, or null when it does not fit into listSize bytes. Next finds the packet after `packet`.
// A packet may be longer than the 256 bytes of its record's `data` (up to 65535 bytes, as far
// as the list's storage goes): read its bytes through MIDIPacketBytes, never by indexing `data`.
MIDIPacket* MIDIPacketListInit(MIDIPacketList* list);
MIDIPacket* MIDIPacketListAdd(MIDIPacketList* list, std::size_t listSize, MIDIPacket* current,
                              MIDITimeStamp time, std::size_t length, const uint8_t* data);
const MIDIPacket* MIDIPacketNext(const MIDIPacket* packet);
const uint8_t* MIDIPacketBytes(const MIDIPacket* packet);
uint8_t* MIDIPacketBytes(MIDIPacket* packet);
MIDIPacket* MIDIPacketNext(MIDIPacket* packet);
// Monotonic host time in nanoseconds, the unit of packet time stamps.
MIDITimeStamp MIDIGetCurrentHostTime();
