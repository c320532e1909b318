#pragma once

#include <alsa/asoundlib.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AlsaSequencer.h"

// A sequencer in the process that behaves as the kernel's does for what the ALSA backend asks of
// it, so the backend runs in tests on machines without a sequencer device:
// - clients take the lowest free number from 128 up, as the kernel gives them (a number a client
//   left is taken again; addresses carry it in a byte); client 0 is the system client with its
//   timer (0) and announce (1) ports;
// - the announce port tells its subscribers of every client start, name change and exit, every
//   port start and exit, and every subscription (a client's ports exit before the client does);
// - a subscription delivers what the sender's port sends to the subscriber's port (a second
//   one of the same pair is refused with -EBUSY); an event sent
//   directly goes to its destination port (-ENOENT when the client or port does not exist,
//   -EPERM when the port takes no writes);
// - input waits in a client's queue behind a poll descriptor; SysEx data travels as a copy, valid
//   until the reader's next call;
// - output back-pressure: a peer can be given room for a number of unread events, beyond which
//   a writer gets -EAGAIN until the peer reads.
// Devices are peers: clients driven by the test, which send from their ports, keep what is
// written to them and leave as an unplugged device does.
class AlsaSequencerStandIn : public std::enable_shared_from_this<AlsaSequencerStandIn> {
public:
    static std::shared_ptr<AlsaSequencerStandIn> create();
    ~AlsaSequencerStandIn();
    AlsaSequencerStandIn(const AlsaSequencerStandIn&) = delete;
    AlsaSequencerStandIn& operator=(const AlsaSequencerStandIn&) = delete;

    // A new client, as opening the sequencer makes one; it leaves when the handle goes.
    std::unique_ptr<AlsaSequencer> open();

    // A device on the sequencer: a client whose ports the test adds.
    class Peer {
    public:
        ~Peer();  // leaves, if it has not yet
        Peer(const Peer&) = delete;
        Peer& operator=(const Peer&) = delete;

        int client() const { return client_; }
        // Adds a port (announced); its number.
        int addPort(const std::string& name, bool source, bool destination);
        // Sends a SysEx message from a port to its subscribers as events of at most `piece`
        // bytes each (0: one event).
        void sendSysex(int port, const std::vector<uint8_t>& message, std::size_t piece = 0);
        // Sends any other event from a port to its subscribers.
        void sendEvent(int port, const snd_seq_event_t& event);
        // At most this many events wait unread in the peer's queue (0: no bound).
        void setRoom(std::size_t events);
        // Renames the client (announced as a client change).
        void rename(const std::string& name);
        // Takes every event written to the peer so far: the SysEx bytes joined, and the size of
        // each SysEx event.
        struct Received {
            std::vector<uint8_t> sysex;
            std::vector<std::size_t> sysexEvents;
            std::size_t otherEvents = 0;
        };
        Received take();
        // Waits (bounded) until at least `bytes` SysEx bytes wait unread.
        bool waitForSysex(std::size_t bytes, int timeoutMs = 5000);
        // Leaves the sequencer as an unplugged device does: its ports exit, then the client.
        void unplug();

    private:
        friend class AlsaSequencerStandIn;
        Peer(std::shared_ptr<AlsaSequencerStandIn> sequencer, int client);
        std::shared_ptr<AlsaSequencerStandIn> sequencer_;
        int client_;
        bool gone_ = false;
    };
    std::unique_ptr<Peer> addPeer(const std::string& name);

    // The number of clients there are now, the system client included.
    std::size_t clientCount();
    // The next read of every client opened on the sequencer answers -ENOSPC once, as after an
    // overrun of its input queue (nothing is lost here).
    void overrunInputs();
    // Waits (bounded) until every client opened on the sequencer has read all of its input.
    bool waitUntilRead(int timeoutMs = 5000);

private:
    friend class StandInHandle;
    struct Event {
        snd_seq_event_t event{};
        std::vector<uint8_t> data;  // the SysEx bytes of a variable-length event
    };
    struct PortState {
        std::string name;
        unsigned capability = 0;
        std::vector<snd_seq_addr_t> subscribers;
    };
    struct ClientState {
        std::string name;
        std::map<int, PortState> ports;
        std::deque<Event> inbox;
        std::size_t room = 0;
        bool overrun = false;
        int wakeFd = -1;  // readable while the inbox holds something
        int nextPort = 0;
    };

    AlsaSequencerStandIn();
    int addClient(const std::string& name, bool pollable);
    void removeClient(int client);
    int addPort(int client, const std::string& name, unsigned capability, int wanted = -1);
    int removePort(int client, int port);
    int subscribe(int client, int port, int senderClient, int senderPort);
    int setName(int client, const std::string& name);
    std::vector<int> clientNumbers();
    bool query(int client, std::string* name, std::vector<AlsaSequencer::Port>* ports);
    int input(int client, Event* into);
    int outputDirect(int client, const snd_seq_event_t& event);
    std::vector<pollfd> descriptors(int client);
    void sendFrom(int client, int port, const snd_seq_event_t& event);

    // The caller holds the lock.
    static Event copyOf(const snd_seq_event_t& event);
    void push(int client, Event event);
    void announce(snd_seq_event_type_t type, int client, int port);
    void deliverToSubscribers(const PortState& port, const Event& event);

    std::mutex lock_;
    std::condition_variable changed_;
    std::map<int, ClientState> clients_;
};
