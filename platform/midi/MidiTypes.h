#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

// Types, statuses and records of the MIDI platform layer. The layer keeps the operation names
// that the device library and the controller-learning wrapper were written against; every
// record here is laid out by this layer, and only its fields are promised.

using OSStatus = int32_t;
using ItemCount = std::size_t;
using MIDIObjectRef = uint32_t;
using MIDIClientRef = MIDIObjectRef;
using MIDIPortRef = MIDIObjectRef;
using MIDIDeviceRef = MIDIObjectRef;
using MIDIEntityRef = MIDIObjectRef;
using MIDIEndpointRef = MIDIObjectRef;
using MIDITimeStamp = uint64_t;
using MIDIUniqueID = int32_t;

inline constexpr OSStatus noErr = 0;

// Statuses of the MIDI service. Callers compare them by value; the names say what failed.
inline constexpr OSStatus kMIDIInvalidClient = -10830;
inline constexpr OSStatus kMIDIInvalidPort = -10831;
inline constexpr OSStatus kMIDIWrongEndpointType = -10832;
inline constexpr OSStatus kMIDINoConnection = -10833;
inline constexpr OSStatus kMIDIUnknownEndpoint = -10834;
inline constexpr OSStatus kMIDIUnknownProperty = -10835;
inline constexpr OSStatus kMIDIWrongPropertyType = -10836;
inline constexpr OSStatus kMIDINoCurrentSetup = -10837;
inline constexpr OSStatus kMIDIMessageSendErr = -10838;
inline constexpr OSStatus kMIDIServerStartErr = -10839;
inline constexpr OSStatus kMIDISetupFormatErr = -10840;
inline constexpr OSStatus kMIDIWrongThread = -10841;
inline constexpr OSStatus kMIDIObjectNotFound = -10842;
inline constexpr OSStatus kMIDIIDNotUnique = -10843;
inline constexpr OSStatus kMIDINotPermitted = -10844;
// A null output pointer or an argument out of its range.
inline constexpr OSStatus kMIDIParamErr = -50;

enum MIDIObjectType : int32_t {
    kMIDIObjectType_Other = -1,
    kMIDIObjectType_Device = 0,
    kMIDIObjectType_Entity = 1,
    kMIDIObjectType_Source = 2,
    kMIDIObjectType_Destination = 3,
    kMIDIObjectType_ExternalDevice = 0x10 | kMIDIObjectType_Device,
    kMIDIObjectType_ExternalEntity = 0x10 | kMIDIObjectType_Entity,
    kMIDIObjectType_ExternalSource = 0x10 | kMIDIObjectType_Source,
    kMIDIObjectType_ExternalDestination = 0x10 | kMIDIObjectType_Destination,
};

// Change notices handed to a client's notify procedure.
enum MIDINotificationMessageID : int32_t {
    kMIDIMsgSetupChanged = 1,
    kMIDIMsgObjectAdded = 2,
    kMIDIMsgObjectRemoved = 3,
    kMIDIMsgPropertyChanged = 4,
    kMIDIMsgThruConnectionsChanged = 5,
    kMIDIMsgSerialPortOwnerChanged = 6,
    kMIDIMsgIOError = 7,
};

struct MIDINotification {
    int32_t messageID;
    uint32_t messageSize;
};

// 24 bytes: the size field is how receivers recognise this record.
struct MIDIObjectAddRemoveNotification {
    int32_t messageID;
    uint32_t messageSize;
    MIDIObjectRef parent;
    MIDIObjectType parentType;
    MIDIObjectRef child;
    MIDIObjectType childType;
};
static_assert(sizeof(MIDIObjectAddRemoveNotification) == 24);

struct MIDIObjectPropertyChangeNotification {
    int32_t messageID;
    uint32_t messageSize;
    MIDIObjectRef object;
    MIDIObjectType objectType;
    const char* propertyName;  // valid for the duration of the notify call only
};

struct MIDIIOErrorNotification {
    int32_t messageID;
    uint32_t messageSize;
    MIDIDeviceRef driverDevice;
    OSStatus errorCode;
};

// Packets are packed to 4 bytes: a 10-byte header (time stamp, length) and the data; the next
// packet of a list starts after the data, rounded up to a multiple of 4 bytes.
#pragma pack(push, 4)
struct MIDIPacket {
    MIDITimeStamp timeStamp;
    uint16_t length;
    uint8_t data[256];
};

struct MIDIPacketList {
    uint32_t numPackets;
    MIDIPacket packet[1];
};
#pragma pack(pop)

inline constexpr std::size_t kMIDIPacketHeaderSize = 10;
inline constexpr std::size_t kMIDIPacketListHeaderSize = 4;

using MIDINotifyProc = void (*)(const MIDINotification* message, void* refCon);
using MIDIReadProc = void (*)(const MIDIPacketList* list, void* readProcRefCon,
                              void* sourceConnectionRefCon);

struct MIDISysexSendRequest;
using MIDICompletionProc = void (*)(MIDISysexSendRequest* request);

// One asynchronous SysEx submission. The service copies the bytes when the request is submitted,
// so the caller's buffer may go away at once; the request record itself must stay alive until
// its completion has run or until MIDIFlushOutput of its destination has returned. The progress
// fields are written by the service's transmit thread while the sender may poll them: `status`
// is set before `complete` turns true (noErr when every byte was handed over, an error status
// when the destination went away first), and `bytesToSend` is then 0 either way.
struct MIDISysexSendRequest {
    MIDIEndpointRef destination = 0;
    const uint8_t* data = nullptr;
    std::atomic<uint32_t> bytesToSend{0};
    std::atomic<bool> complete{true};
    std::atomic<OSStatus> status{noErr};
    MIDICompletionProc completionProc = nullptr;
    void* completionRefCon = nullptr;
};

// A property value of any of the layer's types, and the dictionary of them that dictionary
// properties and whole property lists are. An array appears only in a deep property list (an
// object's children).
struct MIDIPropertyValue;
using MIDIDictionary = std::map<std::string, MIDIPropertyValue>;
using MIDIArray = std::vector<MIDIPropertyValue>;
struct MIDIPropertyValue {
    std::variant<int32_t, std::string, std::vector<uint8_t>, MIDIDictionary, MIDIArray> value;
    bool operator==(const MIDIPropertyValue&) const = default;
};

// Property keys (UTF-8 strings compared by value).
inline constexpr const char* kMIDIPropertyName = "name";
inline constexpr const char* kMIDIPropertyManufacturer = "manufacturer";
inline constexpr const char* kMIDIPropertyModel = "model";
inline constexpr const char* kMIDIPropertyUniqueID = "uniqueID";
inline constexpr const char* kMIDIPropertyDeviceID = "deviceID";
inline constexpr const char* kMIDIPropertyReceiveChannels = "receiveChannels";
inline constexpr const char* kMIDIPropertyTransmitChannels = "transmitChannels";
inline constexpr const char* kMIDIPropertyMaxSysExSpeed = "maxSysExSpeed";
inline constexpr const char* kMIDIPropertyAdvanceScheduleTimeMuSec = "advanceScheduleTimeMuSec";
inline constexpr const char* kMIDIPropertyIsEmbeddedEntity = "isEmbeddedEntity";
inline constexpr const char* kMIDIPropertyIsBroadcast = "isBroadcast";
inline constexpr const char* kMIDIPropertySingleRealtimeEntity = "singleRealtimeEntity";
inline constexpr const char* kMIDIPropertyConnectionUniqueID = "connectionUniqueID";
inline constexpr const char* kMIDIPropertyOffline = "offline";
inline constexpr const char* kMIDIPropertyPrivate = "private";
inline constexpr const char* kMIDIPropertyDriverOwner = "driverOwner";
inline constexpr const char* kMIDIPropertyNameConfiguration = "nameConfiguration";
inline constexpr const char* kMIDIPropertyImage = "image";
inline constexpr const char* kMIDIPropertyDriverVersion = "driverVersion";
inline constexpr const char* kMIDIPropertySupportsGeneralMIDI = "supportsGeneralMIDI";
inline constexpr const char* kMIDIPropertySupportsMMC = "supportsMMC";
inline constexpr const char* kMIDIPropertyCanRoute = "canRoute";
inline constexpr const char* kMIDIPropertyReceivesClock = "receivesClock";
inline constexpr const char* kMIDIPropertyReceivesMTC = "receivesMTC";
inline constexpr const char* kMIDIPropertyReceivesNotes = "receivesNotes";
inline constexpr const char* kMIDIPropertyReceivesProgramChanges = "receivesProgramChanges";
inline constexpr const char* kMIDIPropertyReceivesBankSelectMSB = "receivesBankSelectMSB";
inline constexpr const char* kMIDIPropertyReceivesBankSelectLSB = "receivesBankSelectLSB";
inline constexpr const char* kMIDIPropertyTransmitsClock = "transmitsClock";
inline constexpr const char* kMIDIPropertyTransmitsMTC = "transmitsMTC";
inline constexpr const char* kMIDIPropertyTransmitsNotes = "transmitsNotes";
inline constexpr const char* kMIDIPropertyTransmitsProgramChanges = "transmitsProgramChanges";
inline constexpr const char* kMIDIPropertyTransmitsBankSelectMSB = "transmitsBankSelectMSB";
inline constexpr const char* kMIDIPropertyTransmitsBankSelectLSB = "transmitsBankSelectLSB";
inline constexpr const char* kMIDIPropertyPanDisruptsStereo = "panDisruptsStereo";
inline constexpr const char* kMIDIPropertyIsSampler = "isSampler";
inline constexpr const char* kMIDIPropertyIsDrumMachine = "isDrumMachine";
inline constexpr const char* kMIDIPropertyIsMixer = "isMixer";
inline constexpr const char* kMIDIPropertyIsEffectUnit = "isEffectUnit";
inline constexpr const char* kMIDIPropertyMaxReceiveChannels = "maxReceiveChannels";
inline constexpr const char* kMIDIPropertyMaxTransmitChannels = "maxTransmitChannels";
inline constexpr const char* kMIDIPropertyDriverDeviceEditorApp = "driverDeviceEditorApp";
inline constexpr const char* kMIDIPropertySupportsShowControl = "supportsShowControl";
inline constexpr const char* kMIDIPropertyDisplayName = "displayName";

// The SysEx speed a destination starts with, in bytes per second (the wire rate of 5-pin MIDI).
inline constexpr int32_t kMIDIDefaultMaxSysExSpeed = 3125;

static_assert(offsetof(MIDIPacket, length) == 8 && offsetof(MIDIPacket, data) == 10);
static_assert(offsetof(MIDIPacketList, packet) == 4);
