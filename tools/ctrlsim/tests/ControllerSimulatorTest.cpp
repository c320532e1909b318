/*
 * Drives simulated controllers and reads the results back through the ordinary MIDI client calls,
 * so both ends of the virtual system are exercised. The fixture installs a new virtual service,
 * puts a simulator on it and opens a client with one input port. Packet lists arrive on the
 * system's receive thread and are compared after waiting for it to go idle. Change notices arrive
 * when the test pumps the run loop, so a test has to pump before it looks at them.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "ControllerSimulator.h"
#include "MidiPlatform.h"

namespace {

using Bytes = ControllerSimulator::Bytes;

// A client with one input port that keeps every packet list it receives, packet by packet.
struct Listener {
    MIDIClientRef client = 0;
    MIDIPortRef port = 0;
    std::mutex mutex;
    std::vector<std::vector<Bytes>> lists;
    // Has no lock, unlike the lists: notices are delivered while the creating thread pumps its run
    // loop, which here is the test's own thread.
    std::vector<int32_t> notices;

    // Both callbacks are captureless lambdas that get the listener back through the context
    // pointer, so the object must stay at one address while the client exists.
    Listener() {
        MIDIClientCreate(
            "listener",
            [](const MIDINotification* notice, void* self) {
                static_cast<Listener*>(self)->notices.push_back(notice->messageID);
            },
            this, &client);
        MIDIInputPortCreate(
            client, "in",
            [](const MIDIPacketList* list, void* self, void*) {
                auto* listener = static_cast<Listener*>(self);
                std::vector<Bytes> packets;
                const MIDIPacket* packet = &list->packet[0];
                // Packets vary in length, so the next one is found from the current one and not by
                // indexing the array.
                for (uint32_t i = 0; i < list->numPackets; ++i, packet = MIDIPacketNext(packet))
                    packets.emplace_back(MIDIPacketBytes(packet),
                                         MIDIPacketBytes(packet) + packet->length);
                // The bytes are already copied out of the list by now, so the lock covers just the
                // append.
                std::lock_guard lock(listener->mutex);
                listener->lists.push_back(std::move(packets));
            },
            this, &port);
    }
    // Disposing the client disposes its port too, which ends the callbacks that use this object.
    ~Listener() { MIDIClientDispose(client); }
    std::vector<std::vector<Bytes>> received() {
        std::lock_guard lock(mutex);
        return lists;
    }
};

// Member order matters: the service is installed before the simulator and the listener use it, and
// the listener goes first on the way out.
struct Controllers : ::testing::Test {
    std::shared_ptr<VirtualMidiService> service = VirtualMidiService::installNew();
    ControllerSimulator sim{service};
    Listener listener;

    static std::string nameOf(MIDIObjectRef object) {
        std::string name;
        MIDIObjectGetStringProperty(object, kMIDIPropertyName, &name);
        return name;
    }
    static int32_t offline(MIDIObjectRef object) {
        // Starts at a value that is neither 0 nor 1, so an unwritten result does not pass for a
        // state.
        int32_t value = -1;
        MIDIObjectGetIntegerProperty(object, kMIDIPropertyOffline, &value);
        return value;
    }
};

}  // namespace

TEST_F(Controllers, devicesComeGoAndChangeAsTheSystemReportsThem) {
    const auto pedal = sim.plug("Pedal", 3);
    const auto twin = sim.plug("Pedal");
    ASSERT_EQ(MIDIGetNumberOfDevices(), 2u);
    EXPECT_EQ(nameOf(MIDIGetDevice(0)), "Pedal");
    EXPECT_EQ(nameOf(MIDIGetDevice(1)), "Pedal");
    EXPECT_EQ(pedal.sources.size(), 3u);
    EXPECT_EQ(MIDIEntityGetNumberOfSources(MIDIDeviceGetEntity(pedal.device, 0)), 3u);
    EXPECT_EQ(offline(pedal.device), 0);
    // Delivers the notices that plugging caused, so that clearing them leaves a clean count for
    // the changes below.
    MIDIRunLoopRunOnce();
    listener.notices.clear();

    ASSERT_EQ(sim.setOffline(pedal, true), noErr);
    EXPECT_EQ(offline(pedal.device), 1);
    EXPECT_EQ(MIDIGetNumberOfDevices(), 2u) << "an offline device stays listed";
    EXPECT_EQ(offline(twin.device), 0);
    ASSERT_EQ(sim.setOffline(pedal, false), noErr);
    EXPECT_EQ(offline(pedal.device), 0);
    ASSERT_EQ(sim.rename(twin, "Knobs"), noErr);
    EXPECT_EQ(nameOf(twin.device), "Knobs");
    MIDIRunLoopRunOnce();
    // One notice for going offline, one for coming back and one for the rename.
    EXPECT_EQ(listener.notices, (std::vector<int32_t>{kMIDIMsgPropertyChanged,
                                                      kMIDIMsgPropertyChanged,
                                                      kMIDIMsgPropertyChanged}));

    ASSERT_EQ(sim.remove(pedal), noErr);
    EXPECT_EQ(MIDIGetNumberOfDevices(), 1u);
    EXPECT_EQ(MIDIGetDevice(0), twin.device);
}

TEST_F(Controllers, messagesArriveInThePacketShapesSent) {
    const auto pedal = sim.plug("Pedal", 2);
    for (MIDIEndpointRef source : pedal.sources) MIDIPortConnectSource(listener.port, source, nullptr);
    const Bytes cc = ControllerSimulator::controlChange(3, 7, 100);
    const Bytes pc = ControllerSimulator::programChange(15, 127);
    ASSERT_EQ(sim.send(pedal, cc), noErr);
    ASSERT_EQ(sim.sendTwoInOnePacket(pedal, pc, ControllerSimulator::noteOn(0, 60, 90)), noErr);
    ASSERT_EQ(sim.sendDataBytePacket(pedal, {0x40, 0x10}), noErr);
    ASSERT_EQ(sim.send(pedal.sources[1], {ControllerSimulator::clock(),
                                          ControllerSimulator::sysex({0x01, 0x02})}),
              noErr);
    // Delivery happens on another thread, so the lists are complete only after this wait.
    ASSERT_TRUE(sim.waitUntilIdle());
    // One outer entry per send, one inner entry per packet. Channels count from 0 in the low half
    // of the status byte: control change on channel 3 is 0xB3, program change on 15 is 0xCF.
    const std::vector<std::vector<Bytes>> expected{
        {{0xB3, 7, 100}},
        {{0xCF, 127, 0x90, 60, 90}},
        {{0x40, 0x10}},
        {{0xF8}, {0xF0, 0x01, 0x02, 0xF7}},
    };
    EXPECT_EQ(listener.received(), expected);
}

TEST_F(Controllers, propertyReadsFailAfterTheOnesLetThrough) {
    const auto pedal = sim.plug("Pedal");
    MIDIDictionary properties;
    // One read passes, the next two fail and the fourth passes again. The string read counts like
    // the dictionary reads.
    sim.failPropertyReads(2, 1);
    EXPECT_EQ(MIDIObjectGetProperties(pedal.device, &properties, true), noErr);
    std::string name;
    EXPECT_EQ(MIDIObjectGetStringProperty(pedal.device, kMIDIPropertyName, &name),
              kMIDIObjectNotFound);
    EXPECT_EQ(MIDIObjectGetProperties(pedal.device, &properties, true), kMIDIObjectNotFound);
    EXPECT_EQ(MIDIObjectGetProperties(pedal.device, &properties, true), noErr);

    sim.failPropertyReads(0);
    EXPECT_NE(MIDIObjectGetProperties(pedal.device, &properties, true), noErr);
    EXPECT_NE(MIDIObjectGetProperties(pedal.device, &properties, true), noErr);
    sim.clearFailures();
    EXPECT_EQ(MIDIObjectGetProperties(pedal.device, &properties, true), noErr);
}
