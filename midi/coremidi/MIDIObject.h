#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MIDIError.h"
#include "MIDIPacket.h"
#include "MidiPlatform.h"

// The object layer over the MIDI platform layer: every device, entity, endpoint, client and port
// is held by a small wrapper that carries only the platform reference. Wrappers never retain or
// dispose of their object by themselves; several may hold the same reference, and two wrappers
// are equal when their references are, whatever their classes. They never change after
// construction and may be shared between threads. Failing operations throw MIDIError with a
// comment naming the operation; the few that cannot throw print it and give nothing.
namespace zq::midi {

class MIDIDevice;
class MIDIEntity;
class MIDIOutput;
class MIDISource;
class MIDIDestination;

class MIDIObject {
public:
    explicit MIDIObject(MIDIObjectRef reference) : reference_(reference) {}
    virtual ~MIDIObject() = default;

    MIDIObjectRef reference() const { return reference_; }

    // The property keys, named after the key without its prefix.
    struct Property {
        static inline const std::string name{kMIDIPropertyName};
        static inline const std::string manufacturer{kMIDIPropertyManufacturer};
        static inline const std::string model{kMIDIPropertyModel};
        static inline const std::string uniqueID{kMIDIPropertyUniqueID};
        static inline const std::string deviceID{kMIDIPropertyDeviceID};
        static inline const std::string receiveChannels{kMIDIPropertyReceiveChannels};
        static inline const std::string transmitChannels{kMIDIPropertyTransmitChannels};
        static inline const std::string maxSysExSpeed{kMIDIPropertyMaxSysExSpeed};
        static inline const std::string advanceScheduleTimeMuSec{
            kMIDIPropertyAdvanceScheduleTimeMuSec};
        static inline const std::string isEmbeddedEntity{kMIDIPropertyIsEmbeddedEntity};
        static inline const std::string isBroadcast{kMIDIPropertyIsBroadcast};
        static inline const std::string singleRealtimeEntity{kMIDIPropertySingleRealtimeEntity};
        static inline const std::string connectionUniqueID{kMIDIPropertyConnectionUniqueID};
        static inline const std::string offline{kMIDIPropertyOffline};
        static inline const std::string private_{kMIDIPropertyPrivate};  // "private" is a keyword
        static inline const std::string driverOwner{kMIDIPropertyDriverOwner};
        static inline const std::string nameConfiguration{kMIDIPropertyNameConfiguration};
        static inline const std::string image{kMIDIPropertyImage};
        static inline const std::string driverVersion{kMIDIPropertyDriverVersion};
        static inline const std::string supportsGeneralMIDI{kMIDIPropertySupportsGeneralMIDI};
        static inline const std::string supportsMMC{kMIDIPropertySupportsMMC};
        static inline const std::string canRoute{kMIDIPropertyCanRoute};
        static inline const std::string receivesClock{kMIDIPropertyReceivesClock};
        static inline const std::string receivesMTC{kMIDIPropertyReceivesMTC};
        static inline const std::string receivesNotes{kMIDIPropertyReceivesNotes};
        static inline const std::string receivesProgramChanges{kMIDIPropertyReceivesProgramChanges};
        static inline const std::string receivesBankSelectMSB{kMIDIPropertyReceivesBankSelectMSB};
        static inline const std::string receivesBankSelectLSB{kMIDIPropertyReceivesBankSelectLSB};
        static inline const std::string transmitsClock{kMIDIPropertyTransmitsClock};
        static inline const std::string transmitsMTC{kMIDIPropertyTransmitsMTC};
        static inline const std::string transmitsNotes{kMIDIPropertyTransmitsNotes};
        static inline const std::string transmitsProgramChanges{
            kMIDIPropertyTransmitsProgramChanges};
        static inline const std::string transmitsBankSelectMSB{kMIDIPropertyTransmitsBankSelectMSB};
        static inline const std::string transmitsBankSelectLSB{kMIDIPropertyTransmitsBankSelectLSB};
        static inline const std::string panDisruptsStereo{kMIDIPropertyPanDisruptsStereo};
        static inline const std::string isSampler{kMIDIPropertyIsSampler};
        static inline const std::string isDrumMachine{kMIDIPropertyIsDrumMachine};
        static inline const std::string isMixer{kMIDIPropertyIsMixer};
        static inline const std::string isEffectUnit{kMIDIPropertyIsEffectUnit};
        static inline const std::string maxReceiveChannels{kMIDIPropertyMaxReceiveChannels};
        static inline const std::string maxTransmitChannels{kMIDIPropertyMaxTransmitChannels};
        static inline const std::string driverDeviceEditorApp{kMIDIPropertyDriverDeviceEditorApp};
        static inline const std::string supportsShowControl{kMIDIPropertySupportsShowControl};
        static inline const std::string displayName{kMIDIPropertyDisplayName};
    };

    // A wrapper whose class follows the object type: other gives MIDIObject, device and external
    // device MIDIDevice, entity MIDIEntity, source MIDISource, destination MIDIDestination (and
    // their external types likewise). A type outside these nine gives none.
    static std::shared_ptr<MIDIObject> create(MIDIObjectRef reference, MIDIObjectType type);
    // A plain wrapper of the object with this unique ID; none (the error printed) when the lookup
    // fails.
    static std::shared_ptr<MIDIObject> find(MIDIUniqueID uniqueID);

    // The name, or none when it cannot be read.
    std::optional<std::string> name() const;
    int32_t integerProperty(const std::string& key) const;
    void setIntegerProperty(const std::string& key, int32_t value) const;
    std::string stringProperty(const std::string& key) const;
    void setStringProperty(const std::string& key, const std::string& value) const;
    std::vector<uint8_t> dataProperty(const std::string& key) const;
    void setDataProperty(const std::string& key, const std::vector<uint8_t>& value) const;
    MIDIDictionary dictionaryProperty(const std::string& key) const;
    void setDictionaryProperty(const std::string& key, const MIDIDictionary& value) const;
    void removeProperty(const std::string& key) const;
    MIDIDictionary properties(bool deep) const;
    // The deep property list, or none on failure (nothing printed).
    std::optional<MIDIDictionary> allProperties() const;

    // "<class>(name: <name>)", or "<class>()" when the name cannot be read.
    std::string debugDescription() const;
    virtual std::string className() const { return "MIDIObject"; }

    bool operator==(const MIDIObject& other) const { return reference_ == other.reference_; }

private:
    MIDIObjectRef reference_;
};

using MIDIObjectPtr = std::shared_ptr<MIDIObject>;

class MIDIDevice : public MIDIObject {
public:
    using MIDIObject::MIDIObject;
    std::string className() const override { return "MIDIDevice"; }

    static std::vector<std::shared_ptr<MIDIDevice>> all();
    static std::vector<std::shared_ptr<MIDIDevice>> allExternal();
    static std::shared_ptr<MIDIDevice> named(const std::string& name);

    std::vector<std::shared_ptr<MIDIEntity>> entities() const;
    std::shared_ptr<MIDIEntity> entity(const std::string& name) const;
    // Every entity's endpoints, entity by entity.
    std::vector<std::shared_ptr<MIDISource>> sources() const;
    std::shared_ptr<MIDISource> source(const std::string& name) const;
    std::vector<std::shared_ptr<MIDIDestination>> destinations() const;
    std::shared_ptr<MIDIDestination> destination(const std::string& name) const;

    // Sending and receiving go through the first entity only; nothing without one. A failure
    // at one endpoint is printed and the next endpoint still gets the packets.
    void send(const MIDIPacket& packet, const MIDIOutput& output) const;
    void send(const std::vector<MIDIPacket>& packets, const MIDIOutput& output) const;
    void send(const MIDIEvent& event, const MIDIOutput& output) const;
    void receive(const MIDIPacket& packet) const;
    void receive(const std::vector<MIDIPacket>& packets) const;
    void receive(const MIDIEvent& event) const;
};

class MIDIEntity : public MIDIObject {
public:
    using MIDIObject::MIDIObject;
    std::string className() const override { return "MIDIEntity"; }

    // None, the error printed, when the platform cannot tell.
    std::shared_ptr<MIDIDevice> device() const;
    std::vector<std::shared_ptr<MIDISource>> sources() const;
    std::shared_ptr<MIDISource> source(const std::string& name) const;
    std::vector<std::shared_ptr<MIDIDestination>> destinations() const;
    std::shared_ptr<MIDIDestination> destination(const std::string& name) const;

    // Every destination (or source) of the entity in index order; failures printed.
    void send(const MIDIPacket& packet, const MIDIOutput& output) const;
    void send(const std::vector<MIDIPacket>& packets, const MIDIOutput& output) const;
    void send(const MIDIEvent& event, const MIDIOutput& output) const;
    void receive(const MIDIPacket& packet) const;
    void receive(const std::vector<MIDIPacket>& packets) const;
    void receive(const MIDIEvent& event) const;
};

class MIDIEndpoint : public MIDIObject {
public:
    using MIDIObject::MIDIObject;
    std::string className() const override { return "MIDIEndpoint"; }

    // None, the error printed, when the platform cannot tell.
    std::shared_ptr<MIDIEntity> entity() const;
    std::shared_ptr<MIDIDevice> device() const;
    void dispose() const;
};

class MIDISource : public MIDIEndpoint {
public:
    using MIDIEndpoint::MIDIEndpoint;
    std::string className() const override { return "MIDISource"; }

    static std::vector<std::shared_ptr<MIDISource>> all();
    static std::shared_ptr<MIDISource> named(const std::string& name);
    // Hands one packet to the ports connected to this source (a source of our own).
    void received(const MIDIPacket& packet) const;
    // The same without throwing: a failure is printed.
    void receive(const MIDIPacket& packet) const;
    void receive(const std::vector<MIDIPacket>& packets) const;
    void receive(const MIDIEvent& event) const;
};

class MIDIDestination : public MIDIEndpoint {
public:
    using MIDIEndpoint::MIDIEndpoint;
    std::string className() const override { return "MIDIDestination"; }

    static std::vector<std::shared_ptr<MIDIDestination>> all();
    static std::shared_ptr<MIDIDestination> named(const std::string& name);
    void flushOutput() const;
    // Sends the bytes as one SysEx request; the completion runs once, on a platform thread, when
    // the platform reports the request complete. The bytes are copied.
    void sendSysex(const std::vector<uint8_t>& bytes, std::function<void()> completion) const;
    // Sends through the output without throwing: a failure is printed.
    void send(const MIDIPacket& packet, const MIDIOutput& output) const;
    void send(const std::vector<MIDIPacket>& packets, const MIDIOutput& output) const;
    void send(const MIDIEvent& event, const MIDIOutput& output) const;
};

}  // namespace zq::midi
