#pragma once

#include <alsa/asoundlib.h>
#include <poll.h>

#include <memory>
#include <string>
#include <vector>

// The sequencer calls the ALSA backend makes, behind one interface: the system's sequencer, or a
// stand-in that tests run the backend on where no sequencer device exists. Every call answers as
// the library does (a negative errno on failure). Not locked: the backend serialises its calls.
class AlsaSequencer {
public:
    // A port of a client as a port query gives it.
    struct Port {
        int port = 0;
        std::string name;
        unsigned capability = 0;
    };

    virtual ~AlsaSequencer();

    // This handle's own client number.
    virtual int clientId() = 0;
    virtual int setClientName(const std::string& name) = 0;
    // A port of this client; its number, or a negative errno.
    virtual int createSimplePort(const std::string& name, unsigned capability, unsigned type) = 0;
    virtual int deleteSimplePort(int port) = 0;
    // Subscribes this client's port to the sender's port.
    virtual int connectFrom(int port, int senderClient, int senderPort) = 0;
    // Every client of the sequencer, in client order.
    virtual std::vector<int> clients() = 0;
    // A client's name and ports; false when the client does not exist.
    virtual bool queryClient(int client, std::string* name, std::vector<Port>* ports) = 0;
    // The descriptors to poll for input (POLLIN).
    virtual std::vector<pollfd> pollDescriptors() = 0;
    // Takes the next input event without blocking: >= 0 with *event set (valid until the next
    // call), -EAGAIN when none is waiting, -ENOSPC once after the input queue overran.
    virtual int eventInput(snd_seq_event_t** event) = 0;
    // Delivers an event at once to its destination: 0, -EAGAIN while the output is full, or
    // another negative errno (a destination that does not exist).
    virtual int eventOutputDirect(snd_seq_event_t* event) = 0;

    // The system's sequencer, opened non-blocking for both directions; null with the library's
    // error text when it cannot be opened.
    static std::unique_ptr<AlsaSequencer> openSystem(std::string* error);
};
