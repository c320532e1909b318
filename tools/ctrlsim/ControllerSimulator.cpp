/*
 * Plays MIDI controllers on a VirtualMidiService. Plugging in a device returns the references that
 * the later calls take; static builders turn numbers into message bytes, and the send methods pass
 * those bytes to the service as packets. Adding, removing and sending go through the service,
 * while offline state and name are set through the MIDI property calls.
 */
#include "ControllerSimulator.h"

#include "MidiPlatform.h"

ControllerSimulator::ControllerSimulator(std::shared_ptr<VirtualMidiService> service)
    : service_(std::move(service)) {}

ControllerSimulator::Device ControllerSimulator::plug(const std::string& name, int sourceCount,
                                                      int destinationCount) {
    VirtualMidiService::EntitySpec entity{name, {}, {}};
    // Endpoint names count from 1: "Pad" with two sources gives "Pad 1" and "Pad 2". Destinations
    // are numbered separately and can share those names; a count of zero gives none.
    for (int i = 1; i <= sourceCount; ++i) entity.sources.push_back(name + " " + std::to_string(i));
    for (int i = 1; i <= destinationCount; ++i)
        entity.destinations.push_back(name + " " + std::to_string(i));
    const auto refs = service_->addDevice({name, "Simulated Controllers", name, {entity}});
    return {refs.device, refs.sources, refs.destinations};
}

// Only changes a property; the device is not removed from the service.
OSStatus ControllerSimulator::setOffline(const Device& device, bool offline) {
    return MIDIObjectSetIntegerProperty(device.device, kMIDIPropertyOffline, offline ? 1 : 0);
}

OSStatus ControllerSimulator::remove(const Device& device) {
    return service_->removeDevice(device.device);
}

OSStatus ControllerSimulator::rename(const Device& device, const std::string& name) {
    return MIDIObjectSetStringProperty(device.device, kMIDIPropertyName, name);
}

// Channels count from 0, and values out of range wrap instead of failing: channel 2, controller 7,
// value 200 gives B2 07 48, since 200 & 7F is 48 hex.
ControllerSimulator::Bytes ControllerSimulator::controlChange(int channel, int controller,
                                                              int value) {
    return {static_cast<uint8_t>(0xB0 | (channel & 0x0F)), static_cast<uint8_t>(controller & 0x7F),
            static_cast<uint8_t>(value & 0x7F)};
}

// Two bytes, as a program change has a single data byte; program 128 wraps to 0.
ControllerSimulator::Bytes ControllerSimulator::programChange(int channel, int program) {
    return {static_cast<uint8_t>(0xC0 | (channel & 0x0F)), static_cast<uint8_t>(program & 0x7F)};
}

// In MIDI a velocity of 0 means note off, and 128 also becomes 0 here.
ControllerSimulator::Bytes ControllerSimulator::noteOn(int channel, int note, int velocity) {
    return {static_cast<uint8_t>(0x90 | (channel & 0x0F)), static_cast<uint8_t>(note & 0x7F),
            static_cast<uint8_t>(velocity & 0x7F)};
}

ControllerSimulator::Bytes ControllerSimulator::clock() { return {0xF8}; }

// The payload comes without its F0 and F7 frame and is copied unmasked; an empty one gives F0 F7.
ControllerSimulator::Bytes ControllerSimulator::sysex(const Bytes& payload) {
    Bytes bytes{0xF0};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    bytes.push_back(0xF7);
    return bytes;
}

// Each element is one packet; the other send methods end up here.
OSStatus ControllerSimulator::send(MIDIEndpointRef source, const std::vector<Bytes>& packets) {
    return service_->injectPackets(source, packets);
}

OSStatus ControllerSimulator::send(const Device& device, const Bytes& message) {
    return send(device.source(), {message});
}

OSStatus ControllerSimulator::sendControlChange(const Device& device, int channel, int controller,
                                                int value) {
    return send(device, controlChange(channel, controller, value));
}

OSStatus ControllerSimulator::sendProgramChange(const Device& device, int channel, int program) {
    return send(device, programChange(channel, program));
}

// Joins both messages without a separator, so the receiver has to split them: B0 07 40 and C0 05
// arrive as one packet of five bytes.
OSStatus ControllerSimulator::sendTwoInOnePacket(const Device& device, const Bytes& first,
                                                 const Bytes& second) {
    Bytes packet = first;
    packet.insert(packet.end(), second.begin(), second.end());
    return send(device.source(), {packet});
}

// Sends the bytes as given, with no status byte put in front.
OSStatus ControllerSimulator::sendDataBytePacket(const Device& device, const Bytes& dataBytes) {
    return send(device.source(), {dataBytes});
}

void ControllerSimulator::failPropertyReads(int times, int passFirst, OSStatus status) {
    service_->setFailure(VirtualMidiService::Operation::GetProperty, status, times, passFirst);
}

void ControllerSimulator::clearFailures() { service_->clearFailures(); }

bool ControllerSimulator::waitUntilIdle() { return service_->waitUntilIdle(); }
