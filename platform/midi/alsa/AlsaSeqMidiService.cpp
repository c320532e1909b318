/*
 * Presents the clients of the ALSA sequencer as MIDI devices by mirroring them into an inner
 * VirtualMidiService, which keeps the object model, the clients, the ports and the queues. A
 * receive thread polls the sequencer: announcements change the listing through updateClient and
 * removeClient, and other events are decoded and injected at the source bound to their address.
 * Outgoing bytes take the opposite path: the inner service's transmit thread calls writeTo, which
 * encodes packets or paces SysEx in chunks. lock_ guards the listing, the addresses, the cut
 * generations and the stop flag, while seqLock_ guards sequencer calls once threads run; the two
 * are taken one after the other, not nested, and the inner service is called with neither held.
 */
#include "AlsaSeqMidiService.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>

namespace {

constexpr const char* kClientName = "Qor Dozore";

MIDIUniqueID hashID(const std::string& text) {
    // FNV-1a over the names: the same names give the same ID after a replug.
    uint32_t hash = 2166136261u;
    // The unsigned type matters: a UTF-8 byte such as 0xE9 read as a signed char would widen to
    // 0xFFFFFFE9 and flip the upper 24 bits of the hash, giving different IDs on platforms whose
    // char differs.
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 16777619u;
    }
    // 0 is kept out because DeviceOptions reads a unique ID of 0 as "assign one", which would lose
    // the stable ID.
    return static_cast<MIDIUniqueID>(hash == 0 ? 1 : hash);
}

}  // namespace

AlsaSeqMidiService::Descriptor::~Descriptor() {
    // A negative descriptor means that nothing is owned.
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Deletes the port held so far before taking the new one. A negative number from a failed creation
// is stored as it is, so openOn can see the failure, and it is not deleted later. The sequencer is
// not owned and has to outlive this object.
void AlsaSeqMidiService::OwnPort::reset(AlsaSequencer* seq, int port) {
    if (seq_ != nullptr && port_ >= 0) {
        seq_->deleteSimplePort(port_);
    }
    seq_ = seq;
    port_ = port;
}

// ---- mapping ----

VirtualMidiService::DeviceSpec AlsaSeqMidiService::deviceSpecFor(const ClientInfo& client) {
    VirtualMidiService::DeviceSpec spec;
    spec.name = client.name;
    VirtualMidiService::EntitySpec entity;
    entity.name = client.name;
    // A port that works both ways lands in both lists, so an index in a list is not a port number.
    // With ports A (both ways) and B (source), the sources are A, B and the destinations just A.
    for (const PortInfo& port : client.ports) {
        if (port.source) {
            entity.sources.push_back(port.name);
        }
        if (port.destination) {
            entity.destinations.push_back(port.name);
        }
    }
    // The entity exists only when there is an endpoint to hold. updateClient drops clients without
    // usable ports before it gets here, so a listed device has its entity 0.
    if (!entity.sources.empty() || !entity.destinations.empty()) {
        spec.entities.push_back(std::move(entity));
    }
    return spec;
}

// Derives the IDs from names alone, not from client or port numbers, which may differ after a
// replug. The 0x1F separator keeps "ab" + "c" apart from "a" + "bc", and the role at the end keeps
// the source and the destination of one two-way port apart. Ports with equal names and roles hash
// alike; addDevice then gives the later one the next free ID.
std::vector<MIDIUniqueID> AlsaSeqMidiService::uniqueIDsFor(const ClientInfo& client) {
    // Device, entity, sources, destinations: the order addDevice takes them in.
    const std::string device = client.name + '\x1f';
    std::vector<MIDIUniqueID> ids{hashID(device + "device"), hashID(device + "entity")};
    for (const PortInfo& port : client.ports) {
        if (port.source) {
            ids.push_back(hashID(device + port.name + "\x1fsource"));
        }
    }
    // A second pass, because the sources have to come before the first destination. A client X
    // with one two-way port P gives four IDs: device, entity, P as source, P as destination.
    for (const PortInfo& port : client.ports) {
        if (port.destination) {
            // The literal is split because a hex escape takes in as many hex digits as follow: in
            // one piece, the "de" of "destination" would become part of the escape. "source" above
            // starts with a letter that is no hex digit.
            ids.push_back(hashID(device + port.name +
                                 "\x1f"
                                 "destination"));
        }
    }
    return ids;
}

AlsaSeqMidiService::AnnounceAction AlsaSeqMidiService::announceAction(
    const snd_seq_event_t& event) {
    // The sender is checked before the type, so an event of the same type from an ordinary client
    // is not taken for an announcement.
    if (event.source.client != SND_SEQ_CLIENT_SYSTEM ||
        event.source.port != SND_SEQ_PORT_SYSTEM_ANNOUNCE) {
        return {};
    }
    switch (event.type) {
        // Whatever changed, the whole client is queried again, so one action serves these types. A
        // port's exit is an update too, as the client may have other ports; updateClient removes
        // it when none is left.
        case SND_SEQ_EVENT_CLIENT_START:
        case SND_SEQ_EVENT_CLIENT_CHANGE:
        case SND_SEQ_EVENT_PORT_START:
        case SND_SEQ_EVENT_PORT_EXIT:
        case SND_SEQ_EVENT_PORT_CHANGE:
            return {Announce::UpdateClient, event.data.addr.client};
        case SND_SEQ_EVENT_CLIENT_EXIT:
            return {Announce::RemoveClient, event.data.addr.client};
        default:
            return {};
    }
}

// ---- opening and closing ----

std::shared_ptr<AlsaSeqMidiService> AlsaSeqMidiService::open(std::string* error) {
    std::unique_ptr<AlsaSequencer> sequencer = AlsaSequencer::openSystem(error);
    if (!sequencer) {
        return nullptr;
    }
    return openOn(std::move(sequencer), error);
}

std::shared_ptr<AlsaSeqMidiService> AlsaSeqMidiService::openOn(
    std::unique_ptr<AlsaSequencer> sequencer, std::string* error) {
    if (!sequencer) {
        if (error != nullptr) {
            *error = "no sequencer";
        }
        return nullptr;
    }
    sequencer->setClientName(kClientName);
    // Non-blocking, so that the destructor's write cannot hang. The receive loop does not read the
    // counter back, so the descriptor stays readable once written.
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        if (error != nullptr) {
            *error = std::string("eventfd: ") + std::strerror(errno);
        }
        return nullptr;
    }
    std::shared_ptr<AlsaSeqMidiService> service(new AlsaSeqMidiService(std::move(sequencer), wake));
    // The constructor cannot return a status: on a refused port it returns early, with no thread
    // started, and the negative port number is what shows it here.
    if (service->inputPort_.get() < 0 || service->outputPort_.get() < 0) {
        if (error != nullptr) {
            *error = "the sequencer refused a port of this program";
        }
        return nullptr;
    }
    return service;
}

AlsaSeqMidiService::AlsaSeqMidiService(std::unique_ptr<AlsaSequencer> seq, int wake)
    : model_(std::make_shared<VirtualMidiService>()), seq_(std::move(seq)), wake_(wake) {
    // Needed before scanAll, which uses it to leave this program's own client out of the listing.
    ownClient_ = seq_->clientId();
    // Our ports are not exported: other programs don't list them, and neither do we.
    int in = seq_->createSimplePort(
        "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    inputPort_.reset(seq_.get(), in);
    // Capabilities are stated from the other side: others write to the port we receive on and read
    // from the one we send on. This one offers no subscription, as writeEvent addresses events
    // directly to a destination.
    int out =
        seq_->createSimplePort("out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_NO_EXPORT,
                               SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    outputPort_.reset(seq_.get(), out);
    if (in < 0 || out < 0) {
        return;
    }
    // Announcements are subscribed before the scan, so that a client starting in between is not
    // missed. One seen both ways does no harm: its second update finds the same layout and the
    // same names and changes nothing.
    seq_->connectFrom(in, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
    scanAll();
    // Started last, so the first scan runs without a second thread changing the listing.
    // Announcements that arrive during it wait in the input queue.
    receiveThread_ = std::thread([this] { receiveLoop(); });
}

AlsaSeqMidiService::~AlsaSeqMidiService() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Set under the lock: a waiter that has just tested its condition is then either asleep
        // and gets the notification, or tests again and sees the flag.
        stopping_ = true;
    }
    cut_.notify_all();
    const uint64_t one = 1;
    // Ends the receive thread's poll, which has no time-out and would otherwise sleep until the
    // next sequencer event.
    if (::write(wake_.get(), &one, sizeof one) < 0) {
        // The descriptor is ours and never full; nothing else can be done here.
    }
    if (receiveThread_.joinable()) {
        if (receiveThread_.get_id() == std::this_thread::get_id()) {
            receiveThread_.detach();
        } else {
            receiveThread_.join();
        }
    }
    // The inner service's transmit thread writes through our sequencer handle: it ends first.
    model_.reset();
}

bool AlsaSeqMidiService::isOwnClient(int client) const {
    return client == ownClient_;
}

// Reads the client's present name and ports; false when the sequencer does not know it, as after
// it has left. Just the query itself needs seqLock_, and the filtering works on copies.
bool AlsaSeqMidiService::queryClient(int client, ClientInfo* info) {
    std::vector<AlsaSequencer::Port> ports;
    {
        std::lock_guard<std::mutex> guard(seqLock_);
        if (!seq_->queryClient(client, &info->name, &ports)) {
            return false;
        }
    }
    info->client = client;
    info->ports.clear();
    for (const AlsaSequencer::Port& found : ports) {
        const unsigned caps = found.capability;
        if ((caps & SND_SEQ_PORT_CAP_NO_EXPORT) != 0) {
            continue;
        }
        PortInfo port;
        port.port = found.port;
        port.name = found.name;
        const unsigned readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
        const unsigned writable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
        // Both bits are required. A port with READ but without SUBS_READ cannot be subscribed to,
        // so it is no source; READ, SUBS_READ and WRITE together make a source but not a
        // destination.
        port.source = (caps & readable) == readable;
        port.destination = (caps & writable) == writable;
        // A port that is neither is left out, so an empty list means that the client has nothing
        // to show, and updateClient then removes it.
        if (port.source || port.destination) {
            info->ports.push_back(std::move(port));
        }
    }
    return true;
}

void AlsaSeqMidiService::scanAll() {
    std::vector<int> clients;
    {
        std::lock_guard<std::mutex> guard(seqLock_);
        clients = seq_->clients();
    }
    // Walks a copy with seqLock_ released, because updateClient takes that lock itself and the
    // mutex is not recursive.
    for (int client : clients) {
        updateClient(client);
    }
}

void AlsaSeqMidiService::removeClient(int client) {
    MIDIDeviceRef ref = 0;
    std::vector<MIDIEndpointRef> gone;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = devices_.find(client);
        // A client that is not listed is no error: updateClient also comes here for clients that
        // were never added.
        if (found == devices_.end()) {
            return;
        }
        ref = found->second.refs.device;
        // From here on, events of this client still waiting in the input queue find no source and
        // are discarded.
        sources_.dropClient(client);
        // A transfer to a destination that has gone counts as cut (cutSince): no record of it
        // stays, as a reference is never given out again.
        for (MIDIEndpointRef destination : found->second.refs.destinations) {
            destinations_.erase(destination);
            generations_.erase(destination);
        }
        devices_.erase(found);
    }
    // Wakes a transfer that is waiting for its next chunk or for room in the output; it finds its
    // destination gone and gives up.
    cut_.notify_all();
    // The inner service completes the client's SysEx requests with a failure and ends the
    // connections to its sources, as it does for an unplugged device.
    model_->removeDevice(ref);
}

// Brings the listing in line with what the sequencer reports now, whatever the announcement said,
// so repeated or outdated announcements are harmless. Runs in the constructor's scan and later on
// the receive thread. The outcome is one of four: nothing to list (removed), new (added), same
// layout (renamed), other layout (removed and added again).
void AlsaSeqMidiService::updateClient(int client) {
    if (client == SND_SEQ_CLIENT_SYSTEM || isOwnClient(client)) {
        return;
    }
    ClientInfo info;
    if (!queryClient(client, &info) || info.ports.empty()) {
        removeClient(client);
        return;
    }
    auto sameLayout = [](const ClientInfo& a, const ClientInfo& b) {
        if (a.ports.size() != b.ports.size()) {
            return false;
        }
        // Compares position by position and leaves the names out. Ports 0, 1 turning into 0, 2 are
        // another layout, and so is a port that gains or loses a direction.
        for (std::size_t i = 0; i < a.ports.size(); ++i) {
            if (a.ports[i].port != b.ports[i].port || a.ports[i].source != b.ports[i].source ||
                a.ports[i].destination != b.ports[i].destination) {
                return false;
            }
        }
        return true;
    };
    enum class Change { Add, Rename, Replace };
    Change change = Change::Add;
    std::vector<std::pair<MIDIObjectRef, std::string>> renames;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = devices_.find(client);
        if (found != devices_.end() && sameLayout(found->second.info, info)) {
            // Only names changed: property changed notices, the references stay.
            change = Change::Rename;
            Device& device = found->second;
            if (device.info.name != info.name) {
                renames.emplace_back(device.refs.device, info.name);
                renames.emplace_back(device.refs.entities.at(0), info.name);
            }
            // Separate counters, because the references are stored per direction while the ports
            // are in one list. For A (both ways), B (destination) and C (source), C is source 1
            // and B is destination 1. The equal layout guarantees that the old references match
            // the new ports.
            std::size_t source = 0;
            std::size_t destination = 0;
            for (std::size_t i = 0; i < info.ports.size(); ++i) {
                const bool renamed = info.ports[i].name != device.info.ports[i].name;
                if (info.ports[i].source) {
                    if (renamed) {
                        renames.emplace_back(device.refs.sources.at(source), info.ports[i].name);
                    }
                    ++source;
                }
                if (info.ports[i].destination) {
                    if (renamed) {
                        renames.emplace_back(device.refs.destinations.at(destination),
                                             info.ports[i].name);
                    }
                    ++destination;
                }
            }
            // Stored after the comparison, which needs the old names.
            device.info = info;
        } else if (found != devices_.end()) {
            change = Change::Replace;
        }
    }
    if (change == Change::Rename) {
        // Applied once lock_ is released, from the list collected under it. The unique IDs are not
        // derived anew here: they keep the hashes of the names the device was added with.
        for (const auto& [ref, name] : renames) {
            model_->setStringProperty(ref, kMIDIPropertyName, name);
        }
        return;
    }
    if (change == Change::Replace) {
        // Ports came or went: the client is listed afresh (removed, then added), so that an
        // address a new port reuses never reaches an old connection.
        removeClient(client);
    }
    // Every source is subscribed before the device is listed, so that nothing it sends once a
    // client has seen it is lost: SysEx and everything else reaches the inner service, which
    // hands it to the connected ports only. Events that come meanwhile wait in the input queue
    // for this thread, which binds their addresses below before it reads them.
    {
        std::lock_guard<std::mutex> guard(seqLock_);
        for (const PortInfo& port : info.ports) {
            if (port.source) {
                seq_->connectFrom(inputPort_.get(), client, port.port);
            }
        }
    }
    VirtualMidiService::DeviceOptions options;
    options.uniqueIDs = uniqueIDsFor(info);
    // The starting value of a property that writeTo reads again for each SysEx message, so a
    // client can change the pace of a destination.
    options.maxSysExSpeed = kDefaultSysexSpeed;
    // Listed only once its writers and addresses are in place: a client that finds the device
    // may send to it at once.
    options.unlisted = true;
    Device device;
    device.info = info;
    device.refs = model_->addDevice(deviceSpecFor(info), options);
    // Copied out because device is moved into devices_ before listDevice needs the reference.
    const MIDIDeviceRef deviceRef = device.refs.device;
    const std::vector<MIDIEndpointRef> destinations = device.refs.destinations;
    for (MIDIEndpointRef destination : destinations) {
        // The writer runs on the inner service's transmit thread and captures this object bare,
        // which is why the destructor ends that service before the members go.
        model_->setDestinationWriter(
            destination,
            [this](MIDIEndpointRef ref, const VirtualMidiService::SentMessage& message) {
                return writeTo(ref, message);
            });
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The same walk as in deviceSpecFor: the n-th port with a direction belongs to the n-th
        // reference of that direction.
        std::size_t source = 0;
        std::size_t destination = 0;
        for (const PortInfo& port : info.ports) {
            if (port.source) {
                sources_.bind(client, port.port, device.refs.sources.at(source++));
            }
            if (port.destination) {
                snd_seq_addr_t address{};
                address.client = static_cast<unsigned char>(client);
                address.port = static_cast<unsigned char>(port.port);
                destinations_[device.refs.destinations.at(destination++)] = address;
            }
        }
        devices_[client] = std::move(device);
    }
    model_->listDevice(deviceRef);
}

// ---- receiving ----

void AlsaSeqMidiService::handleEvent(const snd_seq_event_t& event) {
    // Announcements and MIDI data come through one queue and are handled in its order, so a change
    // of the listing is in effect before a later event is looked up.
    const AnnounceAction announce = announceAction(event);
    if (announce.action == Announce::UpdateClient) {
        updateClient(announce.client);
        return;
    }
    if (announce.action == Announce::RemoveClient) {
        removeClient(announce.client);
        return;
    }
    MIDIEndpointRef source = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        source = sources_.find(event.source.client, event.source.port);
        if (source == 0) {
            return;  // a port that left, or one that is not a source
        }
    }
    std::vector<uint8_t> bytes = decoder_.decode(event);
    // An event that decodes to no MIDI bytes is not passed on as an empty packet.
    if (!bytes.empty()) {
        // One event, one packet: the device library's parser joins a SysEx message that spans
        // packets, and a real-time byte between two of them arrives on its own.
        model_->injectPackets(source, {std::move(bytes)});
    }
}

void AlsaSeqMidiService::receiveLoop() {
    std::vector<pollfd> fds;
    {
        std::lock_guard<std::mutex> guard(seqLock_);
        fds = seq_->pollDescriptors();
    }
    // Polled along with the sequencer's descriptors, so that the destructor can end a wait that
    // has no time-out.
    fds.push_back({wake_.get(), POLLIN, 0});
    for (;;) {
        // An interrupted poll goes on to the reads below, which find nothing if nothing came; any
        // other error ends the thread.
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            return;
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stopping_) {
                return;
            }
        }
        // Reads until nothing is left, as one wake-up can stand for many events, and those the
        // library has already buffered no longer make poll return.
        for (;;) {
            // The event and its SysEx bytes live in the library's buffer until the next call,
            // so each one is handled (and copied) before the next is read.
            snd_seq_event_t* event = nullptr;
            int rc = 0;
            {
                // Held for the read alone: handling an announcement queries the client, which
                // takes the same lock.
                std::lock_guard<std::mutex> guard(seqLock_);
                rc = seq_->eventInput(&event);
            }
            if (rc == -ENOSPC) {
                continue;  // the kernel's queue overran: what was lost is lost, read on
            }
            if (rc < 0 || event == nullptr) {
                break;
            }
            handleEvent(*event);
        }
    }
}

// ---- sending ----

namespace {

// The steady clock; a wait ends early when the transfer is cut (flush, removal, shutdown).
class CutClock : public AlsaPacingClock {
public:
    // Keeps references to the service's lock and condition, so it must not outlive them. isCut is
    // called with the lock held and must not take it itself; cutSince meets that.
    CutClock(std::mutex& lock, std::condition_variable& cut, std::function<bool()> isCut)
        : lock_(lock),
          cut_(cut),
          isCut_(std::move(isCut)),
          start_(std::chrono::steady_clock::now()) {}
    std::chrono::nanoseconds now() override { return std::chrono::steady_clock::now() - start_; }
    // Returns true when the deadline was reached and false when the transfer was cut; wait_until
    // gives the value of isCut, hence the negation. With a deadline at 30 ms and a flush at 10 ms,
    // it returns false at about 10 ms. A cut of another destination wakes it too, but isCut is
    // still false and it sleeps on.
    bool waitUntil(std::chrono::nanoseconds deadline) override {
        std::unique_lock<std::mutex> lock(lock_);
        return !cut_.wait_until(lock, start_ + deadline, isCut_);
    }

private:
    std::mutex& lock_;
    std::condition_variable& cut_;
    std::function<bool()> isCut_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace

// Sends one event to one address, trying again while the output is full. The caller must hold
// neither lock, as both are taken here in turn. The event's source, destination and queue fields
// are overwritten.
OSStatus AlsaSeqMidiService::writeEvent(snd_seq_addr_t address, snd_seq_event_t& event,
                                        MIDIEndpointRef destination, uint64_t generation) {
    snd_seq_ev_set_source(&event, static_cast<unsigned char>(outputPort_.get()));
    snd_seq_ev_set_dest(&event, address.client, address.port);
    // Direct delivery goes past the sequencer's queues, so the pacing is left to this side.
    snd_seq_ev_set_direct(&event);
    for (;;) {
        int rc = 0;
        {
            std::lock_guard<std::mutex> guard(seqLock_);
            rc = seq_->eventOutputDirect(&event);
        }
        if (rc >= 0) {
            return noErr;
        }
        if (rc == -ENOENT) {
            return kMIDIUnknownEndpoint;  // the port or its client left before we heard of it
        }
        if (rc != -EAGAIN) {
            return kMIDIMessageSendErr;
        }
        // The output is full: wait a moment, unless the service is stopping or the transfer was
        // cut (a flush or the destination's removal), whose bytes then never go out late.
        std::unique_lock<std::mutex> lock(lock_);
        // seqLock_ is free during the wait, so the receive thread can go on reading. After 1 ms
        // without a cut the same event is tried again, which keeps the order of the bytes.
        if (cut_.wait_for(lock, std::chrono::milliseconds(1),
                          [&] { return cutSince(destination, generation); })) {
            return kMIDIMessageSendErr;
        }
    }
}

// Runs on the inner service's transmit thread for each message to a listed destination; for a
// SysEx request, the status returned is the one it completes with.
OSStatus AlsaSeqMidiService::writeTo(MIDIEndpointRef destination,
                                     const VirtualMidiService::SentMessage& message) {
    snd_seq_addr_t address{};
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = destinations_.find(destination);
        if (found == destinations_.end()) {
            return kMIDIUnknownEndpoint;
        }
        address = found->second;
        // The number this transfer must still find at each check. Started at 0, it is cut when a
        // flush raises the record to 1; the next transfer starts with 1 and is not affected.
        generation = generationOf(destination);
    }
    if (message.kind == VirtualMidiService::SentMessage::Kind::Packet) {
        OSStatus status = noErr;
        encoder_.encode(message.bytes.data(), message.bytes.size(),
                        [&](const snd_seq_event_t& encoded) {
                            // A copy, because the encoder hands out a const event and writeEvent
                            // fills in the addressing.
                            snd_seq_event_t event = encoded;
                            // After the first failure the remaining events of the packet are
                            // skipped, and that first status is the one reported.
                            if (status == noErr) {
                                status = writeEvent(address, event, destination, generation);
                            }
                        });
        return failureFor(destination, status);
    }
    int32_t speed = kDefaultSysexSpeed;
    // The speed may have been changed by a client. On failure the default is set again, whatever
    // the call left in the variable.
    if (model_->getIntegerProperty(destination, kMIDIPropertyMaxSysExSpeed, &speed) != noErr) {
        speed = kDefaultSysexSpeed;
    }
    CutClock clock(lock_, cut_,
                   [this, destination, generation] { return cutSince(destination, generation); });
    const OSStatus status = AlsaSendPacedSysex(
        message.bytes.data(), message.bytes.size(), speed, clock,
        [&](const uint8_t* data, std::size_t length) {
            {
                // Checked before each chunk, which catches a cut that came after the clock's wait
                // had ended. The guard is let go before writeEvent, which may take the same lock.
                std::lock_guard<std::mutex> guard(lock_);
                if (cutSince(destination, generation)) {
                    return kMIDIMessageSendErr;
                }
            }
            snd_seq_event_t event;
            snd_seq_ev_clear(&event);
            // The event only points at the bytes and does not copy them, so they must stay valid
            // until it has been written. The cast is there because the library's function takes a
            // non-const pointer.
            snd_seq_ev_set_sysex(&event, static_cast<unsigned>(length), const_cast<uint8_t*>(data));
            return writeEvent(address, event, destination, generation);
        });
    return failureFor(destination, status);
}

// Takes lock_, so it has to be called without it. Success passes through even if the destination
// has left in the meantime.
OSStatus AlsaSeqMidiService::failureFor(MIDIEndpointRef destination, OSStatus status) {
    if (status == noErr) {
        return status;
    }
    // A transfer cut by the destination's removal fails as the removal completes it, whichever
    // of the two comes first.
    std::lock_guard<std::mutex> guard(lock_);
    return destinations_.count(destination) == 0 ? kMIDIUnknownEndpoint : status;
}

void AlsaSeqMidiService::cutTransfers(MIDIEndpointRef destination) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Only a listed destination keeps a record; one that has gone cut its transfers then.
        if (destinations_.count(destination) != 0) {
            // Creates the record at 0 on the first cut and raises it to 1. With no transfer
            // running nothing is lost, as the next one reads the new number.
            ++generations_[destination];
        }
    }
    cut_.notify_all();
}

// No record counts as generation 0, so a destination that was not flushed needs none. The caller
// holds lock_.
uint64_t AlsaSeqMidiService::generationOf(MIDIEndpointRef destination) const {
    const auto found = generations_.find(destination);
    return found == generations_.end() ? 0 : found->second;
}

// The caller holds lock_, as it reads the stop flag and both maps. Stopping cuts the transfers to
// all destinations, a flush just those to its own.
bool AlsaSeqMidiService::cutSince(MIDIEndpointRef destination, uint64_t generation) const {
    return stopping_ || destinations_.count(destination) == 0 ||
           generationOf(destination) != generation;
}

std::size_t AlsaSeqMidiService::cutRecordCount() {
    std::lock_guard<std::mutex> guard(lock_);
    // Counts the listed destinations that were flushed at least once since they were added.
    return generations_.size();
}

// Both steps are needed: the inner service handles what it has queued, but a writer already pacing
// out a message stops only through the cut.
OSStatus AlsaSeqMidiService::flushOutput(MIDIEndpointRef destination) {
    // A transfer being paced out stops at its next chunk: its request is forgotten.
    cutTransfers(destination);
    return model_->flushOutput(destination);
}

// ---- the object model, clients and ports: those of the inner service ----

ItemCount AlsaSeqMidiService::numberOfDevices() {
    // The references handed out are the inner service's own, so these calls pass them through
    // without translation.
    return model_->numberOfDevices();
}
MIDIDeviceRef AlsaSeqMidiService::device(ItemCount index) {
    return model_->device(index);
}
// updateClient adds ordinary devices only, so there is no external one to report.
ItemCount AlsaSeqMidiService::numberOfExternalDevices() {
    return 0;
}
MIDIDeviceRef AlsaSeqMidiService::externalDevice(ItemCount) {
    return 0;
}
ItemCount AlsaSeqMidiService::deviceNumberOfEntities(MIDIDeviceRef device) {
    return model_->deviceNumberOfEntities(device);
}
MIDIEntityRef AlsaSeqMidiService::deviceEntity(MIDIDeviceRef device, ItemCount index) {
    return model_->deviceEntity(device, index);
}
ItemCount AlsaSeqMidiService::entityNumberOfSources(MIDIEntityRef entity) {
    return model_->entityNumberOfSources(entity);
}
MIDIEndpointRef AlsaSeqMidiService::entitySource(MIDIEntityRef entity, ItemCount index) {
    return model_->entitySource(entity, index);
}
ItemCount AlsaSeqMidiService::entityNumberOfDestinations(MIDIEntityRef entity) {
    return model_->entityNumberOfDestinations(entity);
}
MIDIEndpointRef AlsaSeqMidiService::entityDestination(MIDIEntityRef entity, ItemCount index) {
    return model_->entityDestination(entity, index);
}
OSStatus AlsaSeqMidiService::entityGetDevice(MIDIEntityRef entity, MIDIDeviceRef* device) {
    return model_->entityGetDevice(entity, device);
}
ItemCount AlsaSeqMidiService::numberOfSources() {
    return model_->numberOfSources();
}
MIDIEndpointRef AlsaSeqMidiService::source(ItemCount index) {
    return model_->source(index);
}
ItemCount AlsaSeqMidiService::numberOfDestinations() {
    return model_->numberOfDestinations();
}
MIDIEndpointRef AlsaSeqMidiService::destination(ItemCount index) {
    return model_->destination(index);
}
OSStatus AlsaSeqMidiService::endpointGetEntity(MIDIEndpointRef endpoint, MIDIEntityRef* entity) {
    return model_->endpointGetEntity(endpoint, entity);
}

OSStatus AlsaSeqMidiService::getIntegerProperty(MIDIObjectRef object, const std::string& key,
                                                int32_t* value) {
    return model_->getIntegerProperty(object, key, value);
}
OSStatus AlsaSeqMidiService::setIntegerProperty(MIDIObjectRef object, const std::string& key,
                                                int32_t value) {
    return model_->setIntegerProperty(object, key, value);
}
OSStatus AlsaSeqMidiService::getStringProperty(MIDIObjectRef object, const std::string& key,
                                               std::string* value) {
    return model_->getStringProperty(object, key, value);
}
OSStatus AlsaSeqMidiService::setStringProperty(MIDIObjectRef object, const std::string& key,
                                               const std::string& value) {
    // A name set by a client does not reach the sequencer or the stored ClientInfo. It lasts until
    // the sequencer reports another name for that object or the device is listed anew.
    return model_->setStringProperty(object, key, value);
}
OSStatus AlsaSeqMidiService::getDataProperty(MIDIObjectRef object, const std::string& key,
                                             std::vector<uint8_t>* value) {
    return model_->getDataProperty(object, key, value);
}
OSStatus AlsaSeqMidiService::setDataProperty(MIDIObjectRef object, const std::string& key,
                                             const std::vector<uint8_t>& value) {
    return model_->setDataProperty(object, key, value);
}
OSStatus AlsaSeqMidiService::removeProperty(MIDIObjectRef object, const std::string& key) {
    return model_->removeProperty(object, key);
}
OSStatus AlsaSeqMidiService::findByUniqueID(MIDIUniqueID id, MIDIObjectRef* object,
                                            MIDIObjectType* type) {
    return model_->findByUniqueID(id, object, type);
}

OSStatus AlsaSeqMidiService::clientCreate(const std::string& name, MIDINotifyProc notify,
                                          void* refCon, MIDIClientRef* client) {
    return model_->clientCreate(name, notify, refCon, client);
}
OSStatus AlsaSeqMidiService::clientDispose(MIDIClientRef client) {
    return model_->clientDispose(client);
}
OSStatus AlsaSeqMidiService::inputPortCreate(MIDIClientRef client, const std::string& name,
                                             MIDIReadProc read, void* refCon, MIDIPortRef* port) {
    return model_->inputPortCreate(client, name, read, refCon, port);
}
OSStatus AlsaSeqMidiService::outputPortCreate(MIDIClientRef client, const std::string& name,
                                              MIDIPortRef* port) {
    return model_->outputPortCreate(client, name, port);
}
OSStatus AlsaSeqMidiService::portDispose(MIDIPortRef port) {
    return model_->portDispose(port);
}
// Nothing is subscribed at the sequencer here: updateClient subscribed the sources when it added
// the device, and connecting just decides which ports the inner service delivers to.
OSStatus AlsaSeqMidiService::portConnectSource(MIDIPortRef port, MIDIEndpointRef source,
                                               void* connectionRefCon) {
    return model_->portConnectSource(port, source, connectionRefCon);
}
OSStatus AlsaSeqMidiService::portDisconnectSource(MIDIPortRef port, MIDIEndpointRef source) {
    return model_->portDisconnectSource(port, source);
}
// The bytes do not go out within this call: the inner service queues them, and its transmit thread
// hands them to writeTo.
OSStatus AlsaSeqMidiService::send(MIDIPortRef port, MIDIEndpointRef destination,
                                  const MIDIPacketList* list) {
    return model_->send(port, destination, list);
}
OSStatus AlsaSeqMidiService::sendSysex(MIDISysexSendRequest* request) {
    return model_->sendSysex(request);
}
int AlsaSeqMidiService::runLoopRunOnce() {
    return model_->runLoopRunOnce();
}

OSStatus AlsaSeqMidiService::getDictionaryProperty(MIDIObjectRef object, const std::string& key,
                                                   MIDIDictionary* value) {
    return model_->getDictionaryProperty(object, key, value);
}
OSStatus AlsaSeqMidiService::setDictionaryProperty(MIDIObjectRef object, const std::string& key,
                                                   const MIDIDictionary& value) {
    return model_->setDictionaryProperty(object, key, value);
}
OSStatus AlsaSeqMidiService::getProperties(MIDIObjectRef object, MIDIDictionary* properties,
                                           bool deep) {
    return model_->getProperties(object, properties, deep);
}
// Clients cannot create endpoints of their own on this backend. This call and the three below
// refuse at once and leave the output arguments untouched.
OSStatus AlsaSeqMidiService::sourceCreate(MIDIClientRef, const std::string&, MIDIEndpointRef*) {
    return kMIDINotPermitted;
}
OSStatus AlsaSeqMidiService::destinationCreate(MIDIClientRef, const std::string&, MIDIReadProc,
                                               void*, MIDIEndpointRef*) {
    return kMIDINotPermitted;
}
OSStatus AlsaSeqMidiService::received(MIDIEndpointRef, const MIDIPacketList*) {
    return kMIDINotPermitted;
}
OSStatus AlsaSeqMidiService::endpointDispose(MIDIEndpointRef) {
    return kMIDINotPermitted;
}
OSStatus AlsaSeqMidiService::restart() {
    // The announce port keeps the listing current; a restart only tells the clients.
    return model_->restart();
}
