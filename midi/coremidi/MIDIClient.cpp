/*
 * Turns the platform's C-style MIDI calls into objects that throw MIDIError on failure, and routes
 * its callbacks to closures. Creating a client, input port, destination or connection makes a heap
 * context, gives the platform its raw address as refCon, then moves the owning pointer into one
 * shared table. Packet lists arrive in portRead or destinationRead and pass through deliver to the
 * read closure; notifications pass through clientNotify and MIDINotice::from. Disposing and
 * disconnecting must call the platform first and drop the table entry second. Batch, event, entity
 * and device calls narrow down to one packet at one endpoint, where a MIDIError is printed instead
 * of thrown.
 */
#include "MIDIClient.h"

#include <map>
#include <mutex>
#include <vector>

namespace zq::midi {

namespace {

struct NotifyContext {
    MIDINotifyFunction notify;
};
struct ReadContext {
    MIDIReadFunction read;
};
// One port has one read closure for all its sources, so each connection carries its own context to
// tell portRead which source a list came from.
struct ConnectionContext {
    MIDIEndpointRef source = 0;
};

// The closures and connection sources that the platform's procedures reach through their
// refCons. An entry goes only after the platform call that ends its use has returned, and the
// platform returns from those only once no procedure of that port, connection or destination
// is running any more.
class ContextTable {
public:
    static ContextTable& shared() {
        // One table for the whole process: wrappers hold only a reference, so any wrapper of the
        // same object can dispose of it and still reach its closure.
        static ContextTable table;
        return table;
    }

    void addNotify(MIDIClientRef client, std::unique_ptr<NotifyContext> context) {
        std::lock_guard<std::mutex> guard(lock_);
        // Moving the unique_ptr leaves the context at the same address, so the refCon already
        // given to the platform stays valid.
        notify_[client] = std::move(context);
    }
    void addRead(MIDIClientRef client, MIDIObjectRef owner, std::unique_ptr<ReadContext> context) {
        std::lock_guard<std::mutex> guard(lock_);
        // The client is stored beside the closure so that removeClient can find everything that
        // belongs to it.
        reads_[owner] = {client, std::move(context)};
    }
    void addConnection(MIDIPortRef port, MIDIEndpointRef source,
                       std::unique_ptr<ConnectionContext> context) {
        std::lock_guard<std::mutex> guard(lock_);
        // A second connect replaces the platform's refCon; a delivery may still hold the first,
        // so both stay until the connection ends.
        connections_[{port, source}].push_back(std::move(context));
    }
    void removeConnection(MIDIPortRef port, MIDIEndpointRef source) {
        std::lock_guard<std::mutex> guard(lock_);
        // Drops all contexts gathered by repeated connects of this pair; a pair that was never
        // connected is no error.
        connections_.erase({port, source});
    }
    // A port or created destination is gone: its read closure and its connections.
    void removeOwner(MIDIObjectRef owner) {
        std::lock_guard<std::mutex> guard(lock_);
        // An owner without a closure, such as an output port or a created source, matches nothing
        // here and passes through unharmed.
        reads_.erase(owner);
        std::erase_if(connections_,
                      [owner](const auto& entry) { return entry.first.first == owner; });
    }
    // A client is gone, with everything it owned.
    void removeClient(MIDIClientRef client) {
        std::lock_guard<std::mutex> guard(lock_);
        notify_.erase(client);
        // Connections are keyed by port and don't name their client, so they are reached through
        // the client's entries in reads_. The iterator moves on either by erase's return value or
        // by ++it, never both, because erasing invalidates the current one.
        for (auto it = reads_.begin(); it != reads_.end();) {
            if (it->second.first == client) {
                const MIDIObjectRef owner = it->first;
                std::erase_if(connections_,
                              [owner](const auto& entry) { return entry.first.first == owner; });
                it = reads_.erase(it);
            } else {
                ++it;
            }
        }
    }

private:
    // Guards the three maps. The callback procedures work from their refCons and never take it, so
    // a closure that creates a port or connects a source doesn't deadlock on it.
    std::mutex lock_;
    std::map<MIDIClientRef, std::unique_ptr<NotifyContext>> notify_;
    std::map<MIDIObjectRef, std::pair<MIDIClientRef, std::unique_ptr<ReadContext>>> reads_;
    std::map<std::pair<MIDIPortRef, MIDIEndpointRef>,
             std::vector<std::unique_ptr<ConnectionContext>>>
        connections_;
};

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// The bytes of a list the platform delivered: up to its last packet's last byte.
std::size_t listBytes(const ::MIDIPacketList* list) {
    // A list with no packets is just its header.
    std::size_t size = kMIDIPacketListHeaderSize;
    const auto* start = reinterpret_cast<const uint8_t*>(list);
    const ::MIDIPacket* packet = &list->packet[0];
    for (uint32_t i = 0; i < list->numPackets; ++i) {
        // Assigned, not added up: the distance from the start of the list to the end of this
        // packet's data. Gaps that MIDIPacketNext skips between packets are thus counted, and
        // nothing after the last packet is. If the last packet's data begins at offset 40 and
        // holds 3 bytes, the size is 43.
        size = static_cast<std::size_t>(MIDIPacketBytes(packet) + packet->length - start);
        packet = MIDIPacketNext(packet);
    }
    return size;
}

void deliver(const ::MIDIPacketList* list, const ReadContext& read, MIDIEndpointRef source) {
    // Calling an empty std::function would throw std::bad_function_call into the platform's
    // thread, so packets without a closure are dropped.
    if (!read.read) {
        return;
    }
    for (const MIDIPacket& packet : MIDIPacketList::packets(list, listBytes(list))) {
        // The closure runs synchronously, once per packet in list order, so a slow one delays the
        // packets behind it. Each call gets its own source wrapper, which the closure may keep.
        read.read(packet, std::make_shared<MIDISource>(source));
    }
}

// The read procedure of every input port. The first refCon is the port's closure, the second the
// context passed when the source was connected.
void portRead(const ::MIDIPacketList* list, void* readRefCon, void* connectionRefCon) {
    const auto* read = static_cast<const ReadContext*>(readRefCon);
    const auto* connection = static_cast<const ConnectionContext*>(connectionRefCon);
    if (list == nullptr || read == nullptr || connection == nullptr) {
        return;
    }
    deliver(list, *read, connection->source);
}

// The read procedure of created destinations. They have no connections, so the last refCon is
// ignored and the source is given as 0.
void destinationRead(const ::MIDIPacketList* list, void* readRefCon, void*) {
    const auto* read = static_cast<const ReadContext*>(readRefCon);
    if (list == nullptr || read == nullptr) {
        return;
    }
    deliver(list, *read, 0);
}

void clientNotify(const MIDINotification* message, void* refCon) {
    const auto* context = static_cast<const NotifyContext*>(refCon);
    if (message == nullptr || context == nullptr || !context->notify) {
        return;
    }
    // Notifications that have no MIDINotice form are dropped without a call.
    if (auto notice = MIDINotice::from(*message)) {
        context->notify(*notice);
    }
}

// Runs one sending or receiving step; a failure is printed and the caller goes on.
template <typename Step>
void printingFailures(Step step) {
    // Only MIDIError stops here; any other exception, such as std::bad_alloc, still reaches the
    // caller.
    try {
        step();
    } catch (const MIDIError& error) {
        printLine(error.debugDescription());
    }
}

}  // namespace

std::optional<MIDINotice> MIDINotice::from(const MIDINotification& notification) {
    switch (notification.messageID) {
        case kMIDIMsgSetupChanged:
            return MIDINotice{SetupChanged{}};
        case kMIDIMsgObjectAdded:
        case kMIDIMsgObjectRemoved: {
            // The message ID tells which larger struct begins with this header, and both IDs share
            // one layout. The cast reads beyond the header, so the caller must pass the platform's
            // original notification, not a copy of the base struct.
            const auto& change =
                reinterpret_cast<const MIDIObjectAddRemoveNotification&>(notification);
            auto parent = MIDIObject::create(change.parent, change.parentType);
            auto child = MIDIObject::create(change.child, change.childType);
            // One end of an unsupported type discards the whole notice, so receivers can rely on
            // both pointers being set.
            if (!parent || !child) {
                return std::nullopt;
            }
            if (notification.messageID == kMIDIMsgObjectAdded) {
                return MIDINotice{ObjectAdded{parent, child}};
            }
            return MIDINotice{ObjectRemoved{parent, child}};
        }
        case kMIDIMsgPropertyChanged: {
            const auto& change =
                reinterpret_cast<const MIDIObjectPropertyChangeNotification&>(notification);
            auto object = MIDIObject::create(change.object, change.objectType);
            if (!object) {
                return std::nullopt;
            }
            // A null property name becomes an empty string, since building a std::string from null
            // is undefined.
            return MIDINotice{
                PropertyChanged{object, change.propertyName ? change.propertyName : ""}};
        }
        case kMIDIMsgThruConnectionsChanged:
            return MIDINotice{ThroughConnectionsChanged{}};
        case kMIDIMsgSerialPortOwnerChanged:
            return MIDINotice{SerialPortOwnerChanged{}};
        case kMIDIMsgIOError: {
            const auto& failure = reinterpret_cast<const MIDIIOErrorNotification&>(notification);
            // The driver's error code goes through the same mapping as a call's status, so a code
            // outside the known range arrives as unknown with its number kept.
            return MIDINotice{
                IOError{std::make_shared<MIDIDevice>(failure.driverDevice),
                        MIDIError(MIDIError::Message(failure.errorCode), "Notification error")}};
        }
        default:
            return std::nullopt;
    }
}

// The platform gets the context's address while this function still owns it. If creation fails,
// check throws and the unique_ptr frees the context; a notice that comes before addNotify still
// finds it alive.
std::shared_ptr<MIDIClient> MIDIClient::create(const std::string& name, MIDINotifyFunction notify) {
    auto context = std::make_unique<NotifyContext>(NotifyContext{std::move(notify)});
    MIDIClientRef client = 0;
    check(MIDIClientCreate(name, &clientNotify, context.get(), &client),
          "Creating MIDIClient with name " + quoted(name));
    ContextTable::shared().addNotify(client, std::move(context));
    return std::make_shared<MIDIClient>(client);
}

void MIDIClient::restart() {
    check(MIDIRestart(), "Restarting MIDI");
}

void MIDIClient::dispose() const {
    // When the platform refuses, check throws before the table is touched, so a client that still
    // exists keeps its closures.
    check(MIDIClientDispose(reference()), "Disposing of MIDIClient");
    ContextTable::shared().removeClient(reference());
}

// The port receives nothing until connect is called on the returned input. Ownership of the
// closure passes as in create.
std::shared_ptr<MIDIInput> MIDIClient::createInputPort(const std::string& name,
                                                       MIDIReadFunction read) const {
    auto context = std::make_unique<ReadContext>(ReadContext{std::move(read)});
    MIDIPortRef port = 0;
    check(MIDIInputPortCreate(reference(), name, &portRead, context.get(), &port),
          "Creating input port on MIDIClient with name " + quoted(name));
    ContextTable::shared().addRead(reference(), port, std::move(context));
    return std::make_shared<MIDIInput>(port);
}

std::shared_ptr<MIDIOutput> MIDIClient::createOutputPort(const std::string& name) const {
    MIDIPortRef port = 0;
    check(MIDIOutputPortCreate(reference(), name, &port),
          "Creating output port on MIDIClient with name " + quoted(name));
    return std::make_shared<MIDIOutput>(port);
}

// A created source has no callback, so nothing goes into the table.
std::shared_ptr<MIDISource> MIDIClient::createSource(const std::string& name) const {
    MIDIEndpointRef source = 0;
    check(MIDISourceCreate(reference(), name, &source), "Creating source on MIDIClient");
    return std::make_shared<MIDISource>(source);
}

std::shared_ptr<MIDIDestination> MIDIClient::createDestination(const std::string& name,
                                                               MIDIReadFunction read) const {
    // Stored like a port's closure, but under the endpoint's reference, where
    // MIDIEndpoint::dispose finds it.
    auto context = std::make_unique<ReadContext>(ReadContext{std::move(read)});
    MIDIEndpointRef destination = 0;
    check(MIDIDestinationCreate(reference(), name, &destinationRead, context.get(), &destination),
          "Creating destination on MIDIClient");
    ContextTable::shared().addRead(reference(), destination, std::move(context));
    return std::make_shared<MIDIDestination>(destination);
}

void MIDIPort::dispose() const {
    check(MIDIPortDispose(reference()), "Disposing of MIDIPort");
    // Also ends the port's connections in the table, so they need no disconnect beforehand.
    ContextTable::shared().removeOwner(reference());
}

void MIDIInput::connect(const MIDISource& source) const {
    // Deliveries may begin before the connect call returns, so the context must be complete before
    // its address is handed over.
    auto context = std::make_unique<ConnectionContext>(ConnectionContext{source.reference()});
    check(MIDIPortConnectSource(reference(), source.reference(), context.get()),
          "Connecting MIDIInput to source");
    ContextTable::shared().addConnection(reference(), source.reference(), std::move(context));
}

void MIDIInput::disconnect(const MIDISource& source) const {
    // On failure the connection's context stays, because the platform may still deliver with it.
    check(MIDIPortDisconnectSource(reference(), source.reference()),
          "Disconnecting MIDIInput from source");
    ContextTable::shared().removeConnection(reference(), source.reference());
}

void MIDIOutput::send(const MIDIPacket& packet, const MIDIDestination& destination) const {
    // Wraps the packet in a list of its own, which lives until MIDISend has returned. Unlike
    // MIDIDestination::send, this one throws on failure.
    const MIDIPacketList list(packet);
    check(MIDISend(reference(), destination.reference(), list.list()),
          "Sending packets to destination with MIDIOutput");
}

// ---- the endpoint dispose that releases a created destination's closure ----

void MIDIEndpoint::dispose() const {
    check(MIDIEndpointDispose(reference()), "Disposing of MIDIEndpoint");
    ContextTable::shared().removeOwner(reference());
}

// ---- sending ----

void MIDIDestination::send(const MIDIPacket& packet, const MIDIOutput& output) const {
    // Failures end here, so the loops built on this call carry on with the next packet or
    // destination.
    printingFailures([&] { output.send(packet, *this); });
}
void MIDIDestination::send(const std::vector<MIDIPacket>& packets, const MIDIOutput& output) const {
    for (const MIDIPacket& packet : packets) {
        send(packet, output);
    }
}
void MIDIDestination::send(const MIDIEvent& event, const MIDIOutput& output) const {
    send(event.packets(), output);
}

void MIDIEntity::send(const MIDIPacket& packet, const MIDIOutput& output) const {
    // An entity without destinations sends nothing and reports nothing.
    for (const auto& destination : destinations()) {
        destination->send(packet, output);
    }
}
void MIDIEntity::send(const std::vector<MIDIPacket>& packets, const MIDIOutput& output) const {
    // Packets form the outer loop: with packets A, B and destinations 1, 2 the order is A1, A2,
    // B1, B2. Each destination thus gets the packets in their given order.
    for (const MIDIPacket& packet : packets) {
        send(packet, output);
    }
}
void MIDIEntity::send(const MIDIEvent& event, const MIDIOutput& output) const {
    send(event.packets(), output);
}

// Only the device's first entity is used; a device without entities ignores the packet.
void MIDIDevice::send(const MIDIPacket& packet, const MIDIOutput& output) const {
    const auto all = entities();
    if (!all.empty()) {
        all.front()->send(packet, output);
    }
}
void MIDIDevice::send(const std::vector<MIDIPacket>& packets, const MIDIOutput& output) const {
    // The entities are asked for again with each packet, so a change of setup during a long batch
    // can affect the packets that remain.
    for (const MIDIPacket& packet : packets) {
        send(packet, output);
    }
}
void MIDIDevice::send(const MIDIEvent& event, const MIDIOutput& output) const {
    send(event.packets(), output);
}

// ---- receiving ----

void MIDISource::receive(const MIDIPacket& packet) const {
    // As with sending, a failure is printed and a batch goes on.
    printingFailures([&] { received(packet); });
}
void MIDISource::receive(const std::vector<MIDIPacket>& packets) const {
    for (const MIDIPacket& packet : packets) {
        receive(packet);
    }
}
void MIDISource::receive(const MIDIEvent& event) const {
    receive(event.packets());
}

void MIDIEntity::receive(const MIDIPacket& packet) const {
    // Hands the packet to each source of the entity in turn, the counterpart of sending to each
    // destination.
    for (const auto& source : sources()) {
        source->receive(packet);
    }
}
void MIDIEntity::receive(const std::vector<MIDIPacket>& packets) const {
    for (const MIDIPacket& packet : packets) {
        receive(packet);
    }
}
void MIDIEntity::receive(const MIDIEvent& event) const {
    receive(event.packets());
}

// Uses the first entity only, by the same rule as MIDIDevice::send.
void MIDIDevice::receive(const MIDIPacket& packet) const {
    const auto all = entities();
    if (!all.empty()) {
        all.front()->receive(packet);
    }
}
void MIDIDevice::receive(const std::vector<MIDIPacket>& packets) const {
    for (const MIDIPacket& packet : packets) {
        receive(packet);
    }
}
void MIDIDevice::receive(const MIDIEvent& event) const {
    receive(event.packets());
}

}  // namespace zq::midi
