#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MidiPlatform.h"
#include "ScopedTimeScale.h"
#include "VirtualMidiService.h"
#include "ZqTime.h"

namespace zqtest {

using Bytes = std::vector<uint8_t>;

// A vezurozer on the virtual MIDI system, as far as its SysEx goes: one device with one source
// and one destination, a log of every SysEx message sent to it, bytes injected from it with
// chosen packet splits, and an optional echo that sends every SysEx straight back (the loopback
// peer of the channel round trips).
class ScriptedQor {
public:
    ScriptedQor(VirtualMidiService& service, const std::string& name) : service_(service) {
        refs_ = service.addDevice({name, "Taloran", "Qor", {{"", {name}, {name}}}});
        service.setDestinationHandler(
            destination(), [this](MIDIEndpointRef, const VirtualMidiService::SentMessage& sent) {
                if (sent.kind != VirtualMidiService::SentMessage::Kind::Sysex) {
                    return;
                }
                bool echo = false;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    received_.push_back(sent.bytes);
                    echo = echo_;
                }
                if (echo) {
                    service_.injectBytes(source(), sent.bytes);
                }
            });
    }

    ~ScriptedQor() {
        service_.setDestinationHandler(destination(), nullptr);
        service_.waitUntilIdle();
    }
    ScriptedQor(const ScriptedQor&) = delete;
    ScriptedQor& operator=(const ScriptedQor&) = delete;

    MIDIEndpointRef source() const { return refs_.sources.at(0); }
    MIDIEndpointRef destination() const { return refs_.destinations.at(0); }
    MIDIDeviceRef device() const { return refs_.device; }

    void setEcho(bool echo) {
        std::lock_guard<std::mutex> lock(mutex_);
        echo_ = echo;
    }

    // Every SysEx message received so far, once everything in flight has arrived.
    std::vector<Bytes> received() {
        service_.waitUntilIdle();
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

    void send(const Bytes& bytes, size_t pieceSize = 0) {
        service_.injectBytes(source(), bytes, pieceSize);
        service_.waitUntilIdle();
    }

private:
    VirtualMidiService& service_;
    VirtualMidiService::DeviceRefs refs_;
    std::mutex mutex_;
    std::vector<Bytes> received_;
    bool echo_ = false;
};

}  // namespace zqtest
