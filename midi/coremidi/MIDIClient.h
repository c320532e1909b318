#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "MIDIObject.h"

// The active half of the wrapper layer: a client with its notices, input ports that hand every
// received packet to a closure with its source, output ports that send, and endpoints of the
// client's own. The closures live in a table of the layer (wrappers hold nothing but their
// reference): a client's notify closure until the client is disposed of, a port's or created
// destination's read closure until it is disposed of, a connection's source until it is
// disconnected or its port disposed of; each only after any delivery already running with it
// has returned. Notify closures run on the thread that created the client when it pumps its
// MIDI run loop; read closures on the platform's receive thread.
namespace zq::midi {

class MIDIPort;
class MIDIInput;
class MIDIOutput;

// A change notice of the MIDI system.
struct MIDINotice {
    struct ObjectAdded {
        MIDIObjectPtr parent;
        MIDIObjectPtr child;
    };
    struct ObjectRemoved {
        MIDIObjectPtr parent;
        MIDIObjectPtr child;
    };
    struct PropertyChanged {
        MIDIObjectPtr object;
        std::string property;
    };
    struct IOError {
        std::shared_ptr<MIDIDevice> device;
        MIDIError error;
    };
    struct SetupChanged {};
    struct ThroughConnectionsChanged {};
    struct SerialPortOwnerChanged {};
    std::variant<ObjectAdded, ObjectRemoved, PropertyChanged, IOError, SetupChanged,
                 ThroughConnectionsChanged, SerialPortOwnerChanged>
        value;

    // The notice of a platform notification, told apart by its message ID (never by its size);
    // none for an unknown ID or an object type outside the nine.
    static std::optional<MIDINotice> from(const MIDINotification& notification);
};

using MIDINotifyFunction = std::function<void(const MIDINotice&)>;
using MIDIReadFunction =
    std::function<void(const MIDIPacket& packet, const std::shared_ptr<MIDISource>& source)>;

class MIDIClient : public MIDIObject {
public:
    using MIDIObject::MIDIObject;
    std::string className() const override { return "MIDIClient"; }

    static std::shared_ptr<MIDIClient> create(const std::string& name, MIDINotifyFunction notify);
    static void restart();
    void dispose() const;

    std::shared_ptr<MIDIInput> createInputPort(const std::string& name,
                                               MIDIReadFunction read) const;
    std::shared_ptr<MIDIOutput> createOutputPort(const std::string& name) const;
    std::shared_ptr<MIDISource> createSource(const std::string& name) const;
    // Its read closure gets what is sent to it, with a source of reference 0 (no source).
    std::shared_ptr<MIDIDestination> createDestination(const std::string& name,
                                                       MIDIReadFunction read) const;
};

class MIDIPort : public MIDIObject {
public:
    using MIDIObject::MIDIObject;
    std::string className() const override { return "MIDIPort"; }
    void dispose() const;
};

class MIDIInput : public MIDIPort {
public:
    using MIDIPort::MIDIPort;
    std::string className() const override { return "MIDIInput"; }
    void connect(const MIDISource& source) const;
    void disconnect(const MIDISource& source) const;
};

class MIDIOutput : public MIDIPort {
public:
    using MIDIPort::MIDIPort;
    std::string className() const override { return "MIDIOutput"; }
    void send(const MIDIPacket& packet, const MIDIDestination& destination) const;
};

}  // namespace zq::midi
