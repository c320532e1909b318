#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MidiTypes.h"
#include "VirtualMidiService.h"

// A simulated MIDI controller (or several) on the virtual MIDI system. Every device has one
// entity whose sources (and destinations) are named "<device name> <n>". Sending delivers one
// packet list per call through the system's receive thread, exactly in the packet shapes given.
// Every operation may be called from any thread; change notices reach clients when their
// creating thread pumps its MIDI run loop.
class ControllerSimulator {
public:
    using Bytes = std::vector<uint8_t>;

    struct Device {
        MIDIDeviceRef device = 0;
        std::vector<MIDIEndpointRef> sources;
        std::vector<MIDIEndpointRef> destinations;
        // The first source, where the sending operations send by default.
        MIDIEndpointRef source() const { return sources.empty() ? 0 : sources.front(); }
    };

    explicit ControllerSimulator(std::shared_ptr<VirtualMidiService> service);

    // Registers a device that is online ("offline" 0).
    Device plug(const std::string& name, int sourceCount = 1, int destinationCount = 0);
    // Sets the device's "offline" property to 1 or 0; it stays listed, and the change is
    // announced as a property change.
    OSStatus setOffline(const Device& device, bool offline);
    // Takes the device away altogether.
    OSStatus remove(const Device& device);
    OSStatus rename(const Device& device, const std::string& name);

    // Messages, as bytes.
    static Bytes controlChange(int channel, int controller, int value);
    static Bytes programChange(int channel, int program);
    static Bytes noteOn(int channel, int note, int velocity);
    static Bytes clock();
    // F0, the payload, F7.
    static Bytes sysex(const Bytes& payload);

    // One packet list of these packets from the source.
    OSStatus send(MIDIEndpointRef source, const std::vector<Bytes>& packets);
    // One message in one packet from the device's first source.
    OSStatus send(const Device& device, const Bytes& message);
    OSStatus sendControlChange(const Device& device, int channel, int controller, int value);
    OSStatus sendProgramChange(const Device& device, int channel, int program);
    // Two messages in one packet.
    OSStatus sendTwoInOnePacket(const Device& device, const Bytes& first, const Bytes& second);
    // A packet that begins with a data byte (a message without its status).
    OSStatus sendDataBytePacket(const Device& device, const Bytes& dataBytes);

    // Property reads fail with `status`: `times` reads (0: until cleared) after `passFirst`
    // successful ones.
    void failPropertyReads(int times, int passFirst = 0, OSStatus status = kMIDIObjectNotFound);
    void clearFailures();

    // Waits until everything sent so far has been delivered.
    bool waitUntilIdle();

    VirtualMidiService& service() { return *service_; }

private:
    std::shared_ptr<VirtualMidiService> service_;
};
