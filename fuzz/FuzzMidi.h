#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class VirtualMidiService;
class ZqSystemMidiMsgPort;

// The MIDI side of the fuzz targets: a model of the SysEx messages in a MIDI byte stream, and a
// vezurozer-like device on the virtual MIDI system whose bytes reach the host's real SysEx port.
namespace zqfuzz {

using Bytes = std::vector<uint8_t>;

// Feeds a MIDI byte stream and keeps its complete SysEx messages: F0 starts a message (an
// unfinished one is dropped), F7 ends it, a real-time byte (F8 to FF) is left out of it, and any
// other status byte drops the unfinished message.
class SysExStreamModel {
public:
    void feed(const uint8_t* bytes, size_t length);
    // Forgets the unfinished message, as the start of a new message would.
    void reset() { inMessage_ = false; }
    std::vector<Bytes>& messages() { return messages_; }

private:
    bool inMessage_ = false;
    Bytes current_;
    std::vector<Bytes> messages_;
};

// The process's virtual MIDI system, installed on first use: every target that needs MIDI shares
// it, so that targets sharing a process (the corpus replay) never replace each other's.
std::shared_ptr<VirtualMidiService> virtualMidi();

// A device with one source and one destination on the process's virtual MIDI system, and the
// host's SysEx port bound to it by its name and open. Each target names its own device, so that
// targets sharing a process never read each other's bytes; each is made once, on first use.
class VirtualQor {
public:
    static VirtualQor& named(const char* name);

    ZqSystemMidiMsgPort& port() { return *port_; }

    // Sends bytes from the device to the host, in packets of at most pieceSize bytes (0: one
    // packet), either all in one packet list or one list per packet, and waits until the host's
    // port has received all of them.
    void send(const Bytes& bytes, size_t pieceSize, bool oneList);

private:
    explicit VirtualQor(const char* name);

    std::shared_ptr<VirtualMidiService> service_;
    uint32_t source_ = 0;
    std::unique_ptr<ZqSystemMidiMsgPort> port_;
};

}  // namespace zqfuzz
