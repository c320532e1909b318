/*
 * Keeps an in-process table of sequencer clients, each with ports, subscriber lists and an inbox,
 * and moves events between them as copies. A handle from open or a Peer from addPeer acts on the
 * table through its client number. Events from a sending port go through sendFrom to its
 * subscribers, direct output goes to one destination port, and both end in push, which queues the
 * event and signals the client's eventfd if it has one. Client and port changes are announced
 * along the same path. One non-recursive mutex guards the table, so helpers such as push and
 * announce expect it held.
 */
#include "AlsaSequencerStandIn.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

// A client opened on the stand-in, as a sequencer handle.
class StandInHandle : public AlsaSequencer {
public:
    // AlsaSequencerStandIn befriends this class by its name at global scope; inside the anonymous
    // namespace below it would lose access to the private calls it forwards to.
    StandInHandle(std::shared_ptr<AlsaSequencerStandIn> sequencer, int client)
        : sequencer_(std::move(sequencer)), client_(client) {}
    ~StandInHandle() override { sequencer_->removeClient(client_); }
    StandInHandle(const StandInHandle&) = delete;
    StandInHandle& operator=(const StandInHandle&) = delete;

    int clientId() override { return client_; }
    int setClientName(const std::string& name) override {
        return sequencer_->setName(client_, name);
    }
    int createSimplePort(const std::string& name, unsigned capability, unsigned) override {
        return sequencer_->addPort(client_, name, capability);
    }
    int deleteSimplePort(int port) override { return sequencer_->removePort(client_, port); }
    int connectFrom(int port, int senderClient, int senderPort) override {
        return sequencer_->subscribe(client_, port, senderClient, senderPort);
    }
    std::vector<int> clients() override { return sequencer_->clientNumbers(); }
    bool queryClient(int client, std::string* name, std::vector<Port>* ports) override {
        return sequencer_->query(client, name, ports);
    }
    std::vector<pollfd> pollDescriptors() override { return sequencer_->descriptors(client_); }
    int eventInput(snd_seq_event_t** event) override {
        // input moves the event into current_ and points its SysEx data there, so the next
        // successful read replaces what the caller was given. A result of 0 is still a success: it
        // means that nothing more is waiting.
        const int rc = sequencer_->input(client_, &current_);
        *event = rc >= 0 ? &current_.event : nullptr;
        return rc;
    }
    int eventOutputDirect(snd_seq_event_t* event) override {
        return sequencer_->outputDirect(client_, *event);
    }

private:
    std::shared_ptr<AlsaSequencerStandIn> sequencer_;
    int client_;
    AlsaSequencerStandIn::Event current_;  // the event last read, until the next read
};

namespace {

constexpr unsigned kReadable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

bool isVariable(const snd_seq_event_t& event) {
    return snd_seq_ev_is_variable(&event);
}

}  // namespace

// The constructor is private, out of reach of std::make_shared, and shared_from_this in open and
// addPeer needs a shared owner to exist already.
std::shared_ptr<AlsaSequencerStandIn> AlsaSequencerStandIn::create() {
    return std::shared_ptr<AlsaSequencerStandIn>(new AlsaSequencerStandIn());
}

AlsaSequencerStandIn::AlsaSequencerStandIn() {
    ClientState system;
    system.name = "System";
    system.ports[SND_SEQ_PORT_SYSTEM_TIMER] = {"Timer", kReadable, {}};
    system.ports[SND_SEQ_PORT_SYSTEM_ANNOUNCE] = {"Announce", SND_SEQ_PORT_CAP_READ, {}};
    clients_[SND_SEQ_CLIENT_SYSTEM] = std::move(system);
}

// Handles and peers each hold a shared pointer to this object, so it is destroyed only after they
// have let go of it.
AlsaSequencerStandIn::~AlsaSequencerStandIn() {
    for (auto& [number, client] : clients_) {
        if (client.wakeFd >= 0) {
            ::close(client.wakeFd);
        }
    }
}

std::unique_ptr<AlsaSequencer> AlsaSequencerStandIn::open() {
    return std::make_unique<StandInHandle>(shared_from_this(), addClient("Client", true));
}

std::unique_ptr<AlsaSequencerStandIn::Peer> AlsaSequencerStandIn::addPeer(const std::string& name) {
    return std::unique_ptr<Peer>(new Peer(shared_from_this(), addClient(name, false)));
}

std::size_t AlsaSequencerStandIn::clientCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return clients_.size();
}

void AlsaSequencerStandIn::overrunInputs() {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& [number, client] : clients_) {
        if (client.wakeFd >= 0) {
            client.overrun = true;
            // The signal wakes a reader that is polling, so it meets the overrun flag even when
            // its inbox is empty.
            const uint64_t one = 1;
            if (::write(client.wakeFd, &one, sizeof one) < 0) {
                // An eventfd counter does not fill up in a test's lifetime.
            }
        }
    }
}

bool AlsaSequencerStandIn::waitUntilRead(int timeoutMs) {
    std::unique_lock<std::mutex> guard(lock_);
    // An event counts as read once input has taken it from the inbox, whether or not the reader
    // has finished handling it. Peers have no eventfd and are passed over, so output they have not
    // taken does not hold up the wait.
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        for (const auto& [number, client] : clients_) {
            if (client.wakeFd >= 0 && !client.inbox.empty()) {
                return false;
            }
        }
        return true;
    });
}

// ---- clients and ports ----

int AlsaSequencerStandIn::addClient(const std::string& name, bool pollable) {
    std::lock_guard<std::mutex> guard(lock_);
    // The search starts again from 128 for each new client: with 128 and 130 in use it stops at
    // 129.
    int number = 128;
    while (clients_.count(number) != 0) {
        ++number;
    }
    ClientState& client = clients_[number];
    client.name = name;
    // The eventfd also marks a client as opened through open; overrunInputs and waitUntilRead tell
    // such clients from peers by it.
    if (pollable) {
        client.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    // The new client has no port and no subscription yet, so it never receives its own start.
    announce(SND_SEQ_EVENT_CLIENT_START, number, 0);
    return number;
}

void AlsaSequencerStandIn::removeClient(int number) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = clients_.find(number);
    if (found == clients_.end()) {
        return;
    }
    // The port numbers and the descriptor are saved first because the erase destroys the state
    // that found refers to, and both are needed after it.
    std::vector<int> ports;
    for (const auto& [port, state] : found->second.ports) {
        ports.push_back(port);
    }
    const int wakeFd = found->second.wakeFd;
    clients_.erase(found);
    // Its subscriptions to others go with it.
    for (auto& [other, client] : clients_) {
        // Client numbers are reused, so an address left in a list would send this port's events to
        // an unrelated client that later takes the number.
        for (auto& [port, state] : client.ports) {
            std::erase_if(state.subscribers, [number](const snd_seq_addr_t& address) {
                return address.client == number;
            });
        }
    }
    if (wakeFd >= 0) {
        ::close(wakeFd);
    }
    // Port exits come before the client's exit, and both are announced when the table no longer
    // holds the client, so a listener that queries it on reading them does not find the old entry.
    for (int port : ports) {
        announce(SND_SEQ_EVENT_PORT_EXIT, number, port);
    }
    announce(SND_SEQ_EVENT_CLIENT_EXIT, number, 0);
    // Removing a client with unread input can fulfil waitUntilRead's condition without any event
    // being read, so waiters must look again.
    changed_.notify_all();
}

int AlsaSequencerStandIn::setName(int number, const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = clients_.find(number);
    if (found == clients_.end()) {
        return -ENOENT;
    }
    found->second.name = name;
    announce(SND_SEQ_EVENT_CLIENT_CHANGE, number, 0);
    return 0;
}

int AlsaSequencerStandIn::addPort(int number, const std::string& name, unsigned capability,
                                  int wanted) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = clients_.find(number);
    if (found == clients_.end()) {
        return -ENOENT;
    }
    ClientState& client = found->second;
    // Automatic numbers count up from 0 and are not handed out again after removePort: with ports
    // 0 and 1 made and 1 removed, the next is 2. A wanted number leaves the counter where it is.
    const int port = wanted >= 0 ? wanted : client.nextPort++;
    client.ports[port] = {name, capability, {}};
    announce(SND_SEQ_EVENT_PORT_START, number, port);
    return port;
}

int AlsaSequencerStandIn::removePort(int number, int port) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = clients_.find(number);
    if (found == clients_.end() || found->second.ports.erase(port) == 0) {
        return -ENOENT;
    }
    // The removed port's own subscribers went with its state; this sweep takes its address out of
    // the lists of the ports it was listening to.
    for (auto& [other, client] : clients_) {
        for (auto& [sender, state] : client.ports) {
            std::erase_if(state.subscribers, [&](const snd_seq_addr_t& address) {
                return address.client == number && address.port == port;
            });
        }
    }
    announce(SND_SEQ_EVENT_PORT_EXIT, number, port);
    return 0;
}

// Adds the receiving port's address to the sender port's subscriber list, which is the list that
// delivery walks. Both ports must exist, and the sender must be readable.
int AlsaSequencerStandIn::subscribe(int number, int port, int senderClient, int senderPort) {
    std::lock_guard<std::mutex> guard(lock_);
    auto self = clients_.find(number);
    auto sender = clients_.find(senderClient);
    if (self == clients_.end() || self->second.ports.count(port) == 0 || sender == clients_.end()) {
        return -ENOENT;
    }
    auto senderPortState = sender->second.ports.find(senderPort);
    if (senderPortState == sender->second.ports.end()) {
        return -ENOENT;
    }
    if ((senderPortState->second.capability & SND_SEQ_PORT_CAP_READ) == 0) {
        return -EPERM;
    }
    snd_seq_addr_t address{};
    address.client = static_cast<unsigned char>(number);
    address.port = static_cast<unsigned char>(port);
    std::vector<snd_seq_addr_t>& subscribers = senderPortState->second.subscribers;
    // Without this check a repeated subscription would put the address in the list twice and
    // deliver each event twice.
    for (const snd_seq_addr_t& existing : subscribers) {
        if (existing.client == address.client && existing.port == address.port) {
            return -EBUSY;
        }
    }
    subscribers.push_back(address);
    // Subscriptions are announced too; a listener has nothing to do with them.
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    event.type = SND_SEQ_EVENT_PORT_SUBSCRIBED;
    event.source.client = SND_SEQ_CLIENT_SYSTEM;
    event.source.port = SND_SEQ_PORT_SYSTEM_ANNOUNCE;
    event.data.connect.sender.client = static_cast<unsigned char>(senderClient);
    event.data.connect.sender.port = static_cast<unsigned char>(senderPort);
    event.data.connect.dest = address;
    // The address is already listed at this point, so a client subscribing to the announce port
    // gets the event about that very subscription.
    deliverToSubscribers(clients_[SND_SEQ_CLIENT_SYSTEM].ports[SND_SEQ_PORT_SYSTEM_ANNOUNCE],
                         copyOf(event));
    return 0;
}

std::vector<int> AlsaSequencerStandIn::clientNumbers() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<int> numbers;
    for (const auto& [number, client] : clients_) {
        numbers.push_back(number);
    }
    return numbers;
}

// Leaves both outputs untouched when the client is unknown. The map's order gives the ports by
// ascending number.
bool AlsaSequencerStandIn::query(int number, std::string* name,
                                 std::vector<AlsaSequencer::Port>* ports) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = clients_.find(number);
    if (found == clients_.end()) {
        return false;
    }
    *name = found->second.name;
    ports->clear();
    for (const auto& [port, state] : found->second.ports) {
        ports->push_back({port, state.name, state.capability});
    }
    return true;
}

// ---- events ----

AlsaSequencerStandIn::Event AlsaSequencerStandIn::copyOf(const snd_seq_event_t& event) {
    Event copy;
    copy.event = event;
    // The sender's buffer need not outlive the call, so the bytes are copied into the Event that
    // will sit in the inbox.
    if (isVariable(event) && event.data.ext.len > 0 && event.data.ext.ptr != nullptr) {
        const auto* bytes = static_cast<const uint8_t*>(event.data.ext.ptr);
        copy.data.assign(bytes, bytes + event.data.ext.len);
    }
    // A queued variable-length event must not keep the sender's pointer; input sets a new one on
    // delivery. The data fields share a union, so this write also damages a fixed-size event's
    // data, which is put back just below.
    copy.event.data.ext.ptr = nullptr;
    if (!isVariable(event)) {
        copy.event.data = event.data;
    }
    return copy;
}

// Queues without looking at the receiver's room, which outputDirect alone checks, so subscribed
// events are not held back. An event for a client that has left is dropped.
void AlsaSequencerStandIn::push(int number, Event event) {
    auto found = clients_.find(number);
    if (found == clients_.end()) {
        return;
    }
    found->second.inbox.push_back(std::move(event));
    if (found->second.wakeFd >= 0) {
        const uint64_t one = 1;
        if (::write(found->second.wakeFd, &one, sizeof one) < 0) {
            // An eventfd counter does not fill up in a test's lifetime.
        }
    }
    changed_.notify_all();
}

void AlsaSequencerStandIn::announce(snd_seq_event_type_t type, int client, int port) {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    event.type = type;
    event.source.client = SND_SEQ_CLIENT_SYSTEM;
    event.source.port = SND_SEQ_PORT_SYSTEM_ANNOUNCE;
    // The data names the client or port that changed, while the source stays the announce port.
    // Client events carry port 0.
    event.data.addr.client = static_cast<unsigned char>(client);
    event.data.addr.port = static_cast<unsigned char>(port);
    deliverToSubscribers(clients_[SND_SEQ_CLIENT_SYSTEM].ports[SND_SEQ_PORT_SYSTEM_ANNOUNCE],
                         copyOf(event));
}

void AlsaSequencerStandIn::deliverToSubscribers(const PortState& port, const Event& event) {
    for (const snd_seq_addr_t& subscriber : port.subscribers) {
        // Each subscriber gets a copy of its own with its own address as destination, so a client
        // with several subscribed ports can tell which one an event is for.
        Event copy = event;
        copy.event.dest = subscriber;
        push(subscriber.client, std::move(copy));
    }
}

// Sends nothing, and reports nothing, when the client or its port no longer exists.
void AlsaSequencerStandIn::sendFrom(int number, int port, const snd_seq_event_t& event) {
    std::lock_guard<std::mutex> guard(lock_);
    auto client = clients_.find(number);
    if (client == clients_.end()) {
        return;
    }
    auto state = client->second.ports.find(port);
    if (state == client->second.ports.end()) {
        return;
    }
    Event copy = copyOf(event);
    // The source is stamped here from the arguments, whatever the caller's event held, since
    // receivers identify the sender by it.
    copy.event.source.client = static_cast<unsigned char>(number);
    copy.event.source.port = static_cast<unsigned char>(port);
    deliverToSubscribers(state->second, copy);
}

int AlsaSequencerStandIn::input(int number, Event* into) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = clients_.find(number);
    if (found == clients_.end()) {
        return -EBADFD;
    }
    ClientState& client = found->second;
    // The overrun is reported ahead of any queued event and only once; the queue is kept, so the
    // following calls read on as usual.
    if (client.overrun) {
        client.overrun = false;
        return -ENOSPC;
    }
    if (client.inbox.empty()) {
        // One read of the eventfd resets its whole counter, for example from 3 after three pushes
        // to 0, and only then does poll stop reporting it. So a reader has to go on until -EAGAIN.
        // The lock is held, so no push can fall between the empty check and the reset.
        uint64_t count = 0;
        if (client.wakeFd >= 0 && ::read(client.wakeFd, &count, sizeof count) < 0) {
            // Nothing was signalled since the last read: nothing to reset.
        }
        return -EAGAIN;
    }
    *into = std::move(client.inbox.front());
    client.inbox.pop_front();
    // The pointer is set after the move, to the bytes in their final place in the caller's Event,
    // and stays good as long as that Event is left alone.
    if (!into->data.empty()) {
        into->event.data.ext.ptr = into->data.data();
        into->event.data.ext.len = static_cast<unsigned>(into->data.size());
    }
    changed_.notify_all();
    // The number still waiting: with two events queued, successive calls give 1, then 0, then
    // -EAGAIN.
    return static_cast<int>(client.inbox.size());
}

int AlsaSequencerStandIn::outputDirect(int number, const snd_seq_event_t& event) {
    std::lock_guard<std::mutex> guard(lock_);
    auto destination = clients_.find(event.dest.client);
    if (destination == clients_.end()) {
        return -ENOENT;
    }
    auto port = destination->second.ports.find(event.dest.port);
    if (port == destination->second.ports.end()) {
        return -ENOENT;
    }
    if ((port->second.capability & SND_SEQ_PORT_CAP_WRITE) == 0) {
        return -EPERM;
    }
    // With room 2 and two events unread, the third write gets -EAGAIN and is not queued; the
    // writer has to try again after the peer takes its events. Room 0 means no bound.
    if (destination->second.room != 0 &&
        destination->second.inbox.size() >= destination->second.room) {
        return -EAGAIN;
    }
    Event copy = copyOf(event);
    // Only the client number is stamped; the source port stays as the sender set it.
    copy.event.source.client = static_cast<unsigned char>(number);
    push(event.dest.client, std::move(copy));
    return 0;
}

// Empty for an unknown client and for a peer, which has no eventfd to poll.
std::vector<pollfd> AlsaSequencerStandIn::descriptors(int number) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = clients_.find(number);
    if (found == clients_.end() || found->second.wakeFd < 0) {
        return {};
    }
    return {pollfd{found->second.wakeFd, POLLIN, 0}};
}

// ---- peers ----

AlsaSequencerStandIn::Peer::Peer(std::shared_ptr<AlsaSequencerStandIn> sequencer, int client)
    : sequencer_(std::move(sequencer)), client_(client) {}

AlsaSequencerStandIn::Peer::~Peer() {
    unplug();
}

int AlsaSequencerStandIn::Peer::addPort(const std::string& name, bool source, bool destination) {
    return sequencer_->addPort(client_, name,
                               (source ? kReadable : 0u) | (destination ? kWritable : 0u));
}

// Cuts the message in order: 10 bytes with piece 4 go out as events of 4, 4 and 2 bytes. An empty
// message sends nothing. The lock is taken anew for each piece, so other clients' events may
// arrive in between.
void AlsaSequencerStandIn::Peer::sendSysex(int port, const std::vector<uint8_t>& message,
                                           std::size_t piece) {
    std::size_t offset = 0;
    while (offset < message.size()) {
        const std::size_t length =
            piece == 0 ? message.size() - offset : std::min(piece, message.size() - offset);
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        // The event type wants a mutable pointer, but the bytes are only read: sendFrom copies
        // them before it returns.
        snd_seq_ev_set_sysex(&event, static_cast<unsigned>(length),
                             const_cast<uint8_t*>(message.data() + offset));
        sequencer_->sendFrom(client_, port, event);
        offset += length;
    }
}

void AlsaSequencerStandIn::Peer::sendEvent(int port, const snd_seq_event_t& event) {
    sequencer_->sendFrom(client_, port, event);
}

void AlsaSequencerStandIn::Peer::rename(const std::string& name) {
    sequencer_->setName(client_, name);
}

// Applies from the next direct write on; events already waiting beyond a smaller bound stay
// queued.
void AlsaSequencerStandIn::Peer::setRoom(std::size_t events) {
    std::lock_guard<std::mutex> guard(sequencer_->lock_);
    auto found = sequencer_->clients_.find(client_);
    if (found != sequencer_->clients_.end()) {
        found->second.room = events;
    }
}

// Empties the inbox under one lock, so no event can arrive between the reading and the clearing
// and be lost. An unplugged peer gives an empty result.
AlsaSequencerStandIn::Peer::Received AlsaSequencerStandIn::Peer::take() {
    Received received;
    std::lock_guard<std::mutex> guard(sequencer_->lock_);
    auto found = sequencer_->clients_.find(client_);
    if (found == sequencer_->clients_.end()) {
        return received;
    }
    for (const Event& event : found->second.inbox) {
        // The bytes are joined in arrival order, and each event's size is kept beside them, so a
        // test can check both the stream and how it was cut.
        if (event.event.type == SND_SEQ_EVENT_SYSEX) {
            received.sysex.insert(received.sysex.end(), event.data.begin(), event.data.end());
            received.sysexEvents.push_back(event.data.size());
        } else {
            ++received.otherEvents;
        }
    }
    // Clearing the inbox also frees the peer's room, so a writer that got -EAGAIN can succeed on
    // its next try.
    found->second.inbox.clear();
    sequencer_->changed_.notify_all();
    return received;
}

// Counts the bytes without taking them, so a call to take can follow. Asking for 0 bytes succeeds
// at once while the client exists; after unplug the wait runs to its timeout and gives false.
bool AlsaSequencerStandIn::Peer::waitForSysex(std::size_t bytes, int timeoutMs) {
    std::unique_lock<std::mutex> guard(sequencer_->lock_);
    return sequencer_->changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        auto found = sequencer_->clients_.find(client_);
        if (found == sequencer_->clients_.end()) {
            return false;
        }
        std::size_t waiting = 0;
        for (const Event& event : found->second.inbox) {
            // Fixed-size events hold no data and add 0 to the sum.
            waiting += event.data.size();
        }
        return waiting >= bytes;
    });
}

void AlsaSequencerStandIn::Peer::unplug() {
    // Runs once, whether called by the test or by the destructor. A second removal could hit
    // another client, since the number may have been given out again in the meantime.
    if (!gone_) {
        gone_ = true;
        sequencer_->removeClient(client_);
    }
}
