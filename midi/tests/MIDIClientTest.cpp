/*
 * Exercises the MIDI client classes against a virtual MIDI service that stands in for the
 * system's. Tests add made-up devices, inject packets or make an operation fail, then check what
 * reaches the closures, the destinations and the print sink. Notices wait until the client's
 * thread pumps its run loop, whereas packets arrive on another thread. Tests therefore call
 * waitUntilIdle() before they look at received or sent packets.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MIDIClient.h"
#include "MIDINote.h"
#include "VirtualMidiService.h"

namespace {

using namespace zq::midi;
using MIDIPacket = zq::midi::MIDIPacket;
using Bytes = std::vector<uint8_t>;

class MIDIClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A new service for each test keeps devices, references and planned failures from carrying
        // over. The sink takes a lock because lines may be printed from a thread other than the
        // test's.
        service = VirtualMidiService::installNew();
        setPrintSink([this](const std::string& line) {
            std::lock_guard<std::mutex> guard(printLock);
            printed.push_back(line);
        });
    }
    void TearDown() override {
        // The sink captures the fixture, so it has to be removed before the fixture is destroyed.
        // The test body's clients and ports are already gone by now, while the service was still
        // installed.
        setPrintSink(nullptr);
        MidiService::install(nullptr);
    }
    std::shared_ptr<VirtualMidiService> service;
    std::mutex printLock;
    std::vector<std::string> printed;
};

MIDIPacket packetOf(const Bytes& bytes) {
    return MIDIPacket::fromData(bytes, 0).value();
}

// What a read closure got: each packet's bytes with the reference of its source.
struct Received {
    std::mutex lock;
    std::vector<std::pair<Bytes, MIDIEndpointRef>> packets;
    // The closure keeps a pointer to this object, so declare a Received before the port or
    // destination that uses it; it is then destroyed after them. The lock guards against the
    // delivering thread. Tests read packets without it, which is sound only once waitUntilIdle()
    // has returned.
    MIDIReadFunction closure() {
        return [this](const MIDIPacket& packet, const std::shared_ptr<MIDISource>& source) {
            std::lock_guard<std::mutex> guard(lock);
            packets.emplace_back(packet.data(), source->reference());
        };
    }
};

TEST(MIDINoticeTest, BuildsANoticeFromEveryNotification) {
    // The longer messages start with the same id and size as MIDINotification, so they can be
    // passed as one; the id tells from() which layout to read. The object type selects the wrapper
    // class, and an external source becomes a plain MIDISource.
    MIDIObjectAddRemoveNotification added{
        kMIDIMsgObjectAdded, 24, 5, kMIDIObjectType_Other, 6, kMIDIObjectType_ExternalSource};
    auto notice = MIDINotice::from(reinterpret_cast<const MIDINotification&>(added));
    ASSERT_TRUE(notice);
    const auto* objectAdded = std::get_if<MIDINotice::ObjectAdded>(&notice->value);
    ASSERT_NE(objectAdded, nullptr);
    EXPECT_EQ(objectAdded->parent->className(), "MIDIObject");
    EXPECT_EQ(objectAdded->child->className(), "MIDISource");
    EXPECT_EQ(objectAdded->child->reference(), 6u);

    MIDIObjectAddRemoveNotification removed{kMIDIMsgObjectRemoved, 24, 0,
                                            kMIDIObjectType_Other, 7,  kMIDIObjectType_Device};
    notice = MIDINotice::from(reinterpret_cast<const MIDINotification&>(removed));
    ASSERT_TRUE(notice);
    EXPECT_EQ(std::get<MIDINotice::ObjectRemoved>(notice->value).child->className(), "MIDIDevice");

    MIDIObjectPropertyChangeNotification changed{kMIDIMsgPropertyChanged, 24, 9,
                                                 kMIDIObjectType_Entity, "offline"};
    notice = MIDINotice::from(reinterpret_cast<const MIDINotification&>(changed));
    ASSERT_TRUE(notice);
    const auto& property = std::get<MIDINotice::PropertyChanged>(notice->value);
    EXPECT_EQ(property.object->className(), "MIDIEntity");
    EXPECT_EQ(property.property, "offline");

    // The status code is turned into an error kind, with a fixed comment because no call of the
    // client's caused it.
    MIDIIOErrorNotification failure{kMIDIMsgIOError, 16, 3, kMIDIMessageSendErr};
    notice = MIDINotice::from(reinterpret_cast<const MIDINotification&>(failure));
    ASSERT_TRUE(notice);
    const auto& ioError = std::get<MIDINotice::IOError>(notice->value);
    EXPECT_EQ(ioError.device->reference(), 3u);
    EXPECT_EQ(ioError.error.message.kind, MIDIError::Message::Case::messageSendError);
    EXPECT_EQ(ioError.error.comment, "Notification error");

    struct Plain {
        int32_t id;
        std::size_t index;  // of the expected case; npos: dropped
    };
    // The numbers are positions in the notice's variant, so reordering its alternatives breaks
    // this table and the list of cases in the next test. Ids 0 and 8 belong to no notice.
    for (const Plain& plain :
         {Plain{kMIDIMsgSetupChanged, 4}, Plain{kMIDIMsgThruConnectionsChanged, 5},
          Plain{kMIDIMsgSerialPortOwnerChanged, 6}, Plain{0, std::string::npos},
          Plain{8, std::string::npos}}) {
        SCOPED_TRACE(plain.id);
        MIDINotification message{plain.id, 8};
        notice = MIDINotice::from(message);
        if (plain.index == std::string::npos) {
            EXPECT_FALSE(notice);
        } else {
            ASSERT_TRUE(notice);
            EXPECT_EQ(notice->value.index(), plain.index);
        }
    }
    // An object type outside the nine drops the notice.
    MIDIObjectAddRemoveNotification strange{
        kMIDIMsgObjectAdded, 24, 0, kMIDIObjectType_Other, 6, static_cast<MIDIObjectType>(5)};
    EXPECT_FALSE(MIDINotice::from(reinterpret_cast<const MIDINotification&>(strange)));
}

TEST_F(MIDIClientTest, NoticesReachTheClientsClosureWhenItsThreadPumps) {
    // The closure runs inside MIDIRunLoopRunOnce() on this thread, so the vector needs no lock and
    // must still be empty before that call. Adding the device yields 0 and 4 (object added, setup
    // changed), the property 2, the IO error 3, the next two posts 5 and 6, and restart() another
    // 4.
    std::vector<std::size_t> cases;
    auto client = MIDIClient::create(
        "detect", [&](const MIDINotice& notice) { cases.push_back(notice.value.index()); });
    auto refs = service->addDevice({"Qor10Zr", "", "", {{"E", {"In"}, {}}}});
    MIDIDevice(refs.device).setIntegerProperty(MIDIObject::Property::offline, 1);
    service->postIOError(refs.device, kMIDIMessageSendErr);
    service->postThruConnectionsChanged();
    service->postSerialPortOwnerChanged();
    MIDIClient::restart();
    EXPECT_TRUE(cases.empty());
    MIDIRunLoopRunOnce();
    EXPECT_EQ(cases, (std::vector<std::size_t>{0, 4, 2, 3, 5, 6, 4}));
    client->dispose();
    EXPECT_THROW(client->dispose(), MIDIError);
}

TEST_F(MIDIClientTest, ReceivedPacketsReachTheReadClosureInOrderWithTheirSource) {
    // In an entity the first list names its sources and the second its destinations. The
    // references come back in that order, so sources[1] is "Other".
    auto refs = service->addDevice({"Qor10Zr", "", "", {{"E", {"In", "Other"}, {}}}});
    auto client = MIDIClient::create("app", nullptr);
    Received received;
    auto input = client->createInputPort("Main", received.closure());
    input->connect(MIDISource(refs.sources[0]));
    ASSERT_EQ(service->injectPackets(refs.sources[0], {{0x90, 60, 100}, {0xC1, 5}, {0xF8}}), noErr);
    ASSERT_EQ(service->injectPackets(refs.sources[1], {{0xFE}}), noErr);  // not connected
    ASSERT_TRUE(service->waitUntilIdle());
    using Got = std::vector<std::pair<Bytes, MIDIEndpointRef>>;
    EXPECT_EQ(received.packets, (Got{{{0x90, 60, 100}, refs.sources[0]},
                                     {{0xC1, 5}, refs.sources[0]},
                                     {{0xF8}, refs.sources[0]}}));

    // Disconnecting twice is an error. Injecting still succeeds afterwards, but the packet must
    // not reach the closure, so the count stays at 3.
    input->disconnect(MIDISource(refs.sources[0]));
    EXPECT_THROW(input->disconnect(MIDISource(refs.sources[0])), MIDIError);
    ASSERT_EQ(service->injectPackets(refs.sources[0], {{0xF8}}), noErr);
    ASSERT_TRUE(service->waitUntilIdle());
    EXPECT_EQ(received.packets.size(), 3u);
    input->dispose();
}

TEST_F(MIDIClientTest, EndpointsOfTheClientReceiveAndAreFedInProcess) {
    auto client = MIDIClient::create("app", nullptr);
    Received atPort;
    Received atDestination;
    auto source = client->createSource("App Out");
    auto destination = client->createDestination("App In", atDestination.closure());
    auto input = client->createInputPort("in", atPort.closure());
    auto output = client->createOutputPort("out");
    // Both directions stay inside the process: received() on the client's own source feeds the
    // ports connected to it, and send() to its own destination runs that destination's closure.
    // The closure gets a source object even then, with reference 0, so it can be used without a
    // null check.
    input->connect(*source);
    source->received(packetOf({0xB0, 7, 100}));
    destination->send(packetOf({0x90, 60, 1}), *output);
    ASSERT_TRUE(service->waitUntilIdle());
    using Got = std::vector<std::pair<Bytes, MIDIEndpointRef>>;
    EXPECT_EQ(atPort.packets, (Got{{{0xB0, 7, 100}, source->reference()}}));
    EXPECT_EQ(atDestination.packets, (Got{{{0x90, 60, 1}, 0u}}));  // no source
    destination->dispose();
    source->dispose();
    // On a disposed source received() throws, while receive() catches the same failure and prints
    // one line.
    EXPECT_THROW(source->received(packetOf({0xF8})), MIDIError);
    source->receive(packetOf({0xF8}));  // prints instead
    EXPECT_EQ(printed.size(), 1u);
}

TEST_F(MIDIClientTest, DevicesSendThroughTheirFirstEntityAndGoOnPastAFailure) {
    // The destinations are numbered across entities: 0 and 1 belong to "A", 2 to "B". A device
    // sends through its first entity, to each of its destinations, so B1 must stay empty. One note
    // makes two packets, note on and note off.
    auto refs =
        service->addDevice({"Qor10Zr", "", "", {{"A", {}, {"A1", "A2"}}, {"B", {}, {"B1"}}}});
    auto client = MIDIClient::create("app", nullptr);
    auto output = client->createOutputPort("out");
    const MIDIDevice device(refs.device);
    device.send(MIDINote(0, 60, 100, 0, 0), *output);
    ASSERT_TRUE(service->waitUntilIdle());
    for (int i = 0; i < 2; ++i) {
        auto sent = service->sentTo(refs.destinations[i]);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].bytes, (Bytes{0x90, 60, 100}));
        EXPECT_EQ(sent[1].bytes, (Bytes{0x80, 60, 100}));
    }
    EXPECT_TRUE(service->sentTo(refs.destinations[2]).empty());

    // The send to the first destination fails; the second still gets the packet.
    service->setFailure(VirtualMidiService::Operation::Send, kMIDIMessageSendErr, 1);
    // The failure is set for one send, so the first destination stays at 2 packets and the second
    // goes from 2 to 3. The error is printed, not thrown, which lets the loop go on.
    device.entities()[0]->send(packetOf({0xF8}), *output);
    ASSERT_TRUE(service->waitUntilIdle());
    EXPECT_EQ(service->sentTo(refs.destinations[0]).size(), 2u);
    EXPECT_EQ(service->sentTo(refs.destinations[1]).size(), 3u);
    EXPECT_EQ(printed, std::vector<std::string>{
                           "MIDIError(message: messageSendError, comment: Sending packets to "
                           "destination with MIDIOutput)\n"});

    MIDIDevice(0).send(packetOf({0xF8}), *output);  // no entity: nothing
}

TEST_F(MIDIClientTest, ARefusedCreationThrowsItsStatusAndComment) {
    auto client = MIDIClient::create("app", nullptr);
    // Creation errors are thrown to the caller, unlike the failed sends above, and the comment
    // includes the requested port name.
    service->setFailure(VirtualMidiService::Operation::InputPortCreate, kMIDIInvalidClient);
    try {
        client->createInputPort("Main", nullptr);
        FAIL() << "no error";
    } catch (const MIDIError& error) {
        EXPECT_EQ(error.message.kind, MIDIError::Message::Case::invalidClient);
        EXPECT_EQ(error.comment, "Creating input port on MIDIClient with name \"Main\"");
    }
    service->setFailure(VirtualMidiService::Operation::ClientCreate, kMIDIServerStartErr);
    EXPECT_THROW(MIDIClient::create("second", nullptr), MIDIError);
}

// A disconnect racing deliveries on the receive thread: the connection's context goes only once
// no read closure uses it any more (ASan and TSan watch the loop).
TEST_F(MIDIClientTest, DisconnectingWhileDeliveringReleasesNothingInUse) {
    auto refs = service->addDevice({"Qor10Zr", "", "", {{"E", {"In"}, {}}}});
    auto client = MIDIClient::create("app", nullptr);
    // The closure runs on the receive thread while this one reads the results, hence the atomics.
    // Comparing the reference checks that the source handed over still belongs to the connection.
    std::atomic<int> deliveries{0};
    std::atomic<bool> wrongSource{false};
    const MIDIEndpointRef expected = refs.sources[0];
    auto input = client->createInputPort(
        "in", [&](const MIDIPacket&, const std::shared_ptr<MIDISource>& source) {
            if (source->reference() != expected) {
                wrongSource = true;
            }
            ++deliveries;
        });
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        while (!stop) {
            service->injectPackets(expected, {{0xF8}, {0xFE}});
            std::this_thread::yield();
        }
    });
    const MIDISource source(expected);
    // At least 200 rounds, and on until some delivery has run while connected.
    for (int i = 0; i < 200 || (deliveries == 0 && i < 1000000); ++i) {
        input->connect(source);
        std::this_thread::yield();
        input->disconnect(source);
    }
    // The feeder uses locals of this test, so it is joined first. Waiting for idle then lets
    // packets already queued finish before the port and the counters go away.
    stop = true;
    feeder.join();
    ASSERT_TRUE(service->waitUntilIdle());
    input->dispose();
    EXPECT_FALSE(wrongSource);
    EXPECT_GT(deliveries.load(), 0);
}

}  // namespace
