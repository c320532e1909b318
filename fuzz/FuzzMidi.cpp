/*
 * Picks the complete SysEx messages out of a MIDI byte stream, and plays named devices whose bytes
 * reach a host port through one virtual MIDI system. The first use of a name adds its device to
 * that system and opens the port; later uses get the same object. A send cuts its bytes into
 * packets, injects them at the device's source and waits for the system to fall idle.
 */
#include "FuzzMidi.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "VirtualMidiService.h"
#include "ZqSystemMidiMsgPort.h"

namespace zqfuzz {

// The state outlives a call, so a message may span several: F0 01, then 02 F7, gives F0 01 02 F7.
void SysExStreamModel::feed(const uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = bytes[i];
        // Tested before the other status bytes, or a clock byte inside a message would drop it.
        if (byte >= 0xF8) {
            continue;
        }
        if (byte == 0xF0) {
            inMessage_ = true;
            current_.assign(1, byte);
        } else if (byte == 0xF7) {
            if (inMessage_) {
                current_.push_back(byte);
                messages_.push_back(current_);
                inMessage_ = false;
            }
        } else if (byte >= 0x80) {
            inMessage_ = false;
        } else if (inMessage_) {
            current_.push_back(byte);
        }
    }
}

VirtualQor& VirtualQor::named(const char* name) {
    static std::mutex lock;
    // Never destroyed: the MIDI system's threads may still run while the process exits.
    static auto* devices = new std::map<std::string, VirtualQor*>();
    // Held while a device is made, so two threads asking for one name cannot both add it.
    std::lock_guard<std::mutex> guard(lock);
    VirtualQor*& device = (*devices)[name];
    if (device == nullptr) {
        device = new VirtualQor(name);
    }
    return *device;
}

std::shared_ptr<VirtualMidiService> virtualMidi() {
    // No target reads back what the host sent: kept, the service's copies would grow with every
    // input that sends (the foot controller's identity request), and an input that leaves an
    // allocation behind makes libFuzzer scan the heap for leaks.
    static const std::shared_ptr<VirtualMidiService> service = [] {
        auto made = VirtualMidiService::installNew();
        made->setKeepsSentMessages(false);
        return made;
    }();
    return service;
}

VirtualQor::VirtualQor(const char* name) {
    service_ = virtualMidi();
    // The device is added before the port binds, since the port finds it by this name.
    const auto refs = service_->addDevice({name, "Taloran", "Qor", {{"", {name}, {name}}}});
    source_ = refs.sources.at(0);
    port_ = std::make_unique<ZqSystemMidiMsgPort>(nullptr, 2, name, name);
    if (port_->Bind() != 0 || port_->Open() != 0) {
        std::fprintf(stderr, "zqfuzz: the host's SysEx port on %s does not open\n", name);
        std::abort();
    }
}

void VirtualQor::send(const Bytes& bytes, size_t pieceSize, bool oneList) {
    if (pieceSize == 0 || pieceSize > bytes.size()) {
        pieceSize = std::max<size_t>(bytes.size(), 1);
    }
    std::vector<Bytes> packets;
    for (size_t offset = 0; offset < bytes.size(); offset += pieceSize) {
        // The last packet takes what is left: 10 bytes with a pieceSize of 4 go as 4, 4 and 2.
        const size_t length = std::min(pieceSize, bytes.size() - offset);
        packets.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                             bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
    }
    if (oneList) {
        service_->injectPackets(source_, packets);
    } else {
        for (const Bytes& packet : packets) {
            service_->injectPackets(source_, {packet});
        }
    }
    if (!service_->waitUntilIdle()) {
        std::fprintf(stderr, "zqfuzz: the virtual MIDI system did not deliver in time\n");
        std::abort();
    }
}

}  // namespace zqfuzz
