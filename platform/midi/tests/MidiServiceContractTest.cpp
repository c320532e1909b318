// The contract every backend of the MIDI platform layer keeps, run once per backend: enumeration
// with parents and names, typed properties and unique IDs, notices delivered only when the
// creating thread pumps, and references that answer errors once their device has gone. Each
// backend brings its own way of adding a device: the virtual one its test controls, the ALSA one
// a second sequencer client (skipped where no sequencer opens), and the ALSA one again on the
// sequencer stand-in, a peer client of it, which runs everywhere.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MidiPlatform.h"
#include "VirtualMidiService.h"
#if ZQ_HAVE_ALSA
#include "AlsaSeqMidiService.h"
#include "AlsaSequencerStandIn.h"
#endif

namespace {

// A device as both backends can make it: one entity named after the device, whose ports are
// sources, destinations or both, in order.
struct ContractPort {
    std::string name;
    bool source = false;
    bool destination = false;
};
// The name is also the key by which the ALSA backends find the device again, so devices present at
// the same time need different names.
struct ContractDevice {
    std::string name;
    std::vector<ContractPort> ports;
};

using Refs = VirtualMidiService::DeviceRefs;

// The fixture is a template, so the backends share no base class but must offer the same members:
// the two constants, start, stop, add and remove. An empty string from start means that the
// backend runs; any other text is the reason for skipping the test.
class VirtualBackend {
public:
    // Tells expectNotices to compare the whole list of notices instead of looking for the expected
    // ones among others.
    static constexpr bool kExactNotices = true;
    // The speed a destination must report before anyone sets it; it differs by backend, so the
    // enumeration test reads it from here.
    static constexpr int32_t kSysExSpeed = kMIDIDefaultMaxSysExSpeed;

    std::string start() {
        service_ = VirtualMidiService::installNew();
        return {};
    }
    void stop() {
        MidiService::install(nullptr);
        service_.reset();
    }
    Refs add(const ContractDevice& device) {
        VirtualMidiService::EntitySpec entity{device.name, {}, {}};
        for (const ContractPort& port : device.ports) {
            // The two checks are independent: a port that is both source and destination goes into
            // both lists under the same name, and so becomes two endpoints.
            if (port.source) {
                entity.sources.push_back(port.name);
            }
            if (port.destination) {
                entity.destinations.push_back(port.name);
            }
        }
        return service_->addDevice({device.name, "", "", {entity}});
    }
    void remove(const Refs& refs) { ASSERT_EQ(service_->removeDevice(refs.device), noErr); }

private:
    std::shared_ptr<VirtualMidiService> service_;
};

// Looks a device up by name among the listed ones; 0 when none has it.
MIDIDeviceRef deviceNamed(const std::string& wanted) {
    for (ItemCount i = 0; i < MIDIGetNumberOfDevices(); ++i) {
        std::string name;
        MIDIObjectGetStringProperty(MIDIGetDevice(i), kMIDIPropertyName, &name);
        if (name == wanted) {
            return MIDIGetDevice(i);
        }
    }
    return 0;
}

// Hotplug on a real system arrives on the backend's own thread: waits (bounded) for it.
template <typename Done>
bool eventually(Done done) {
    // Waits at most 500 times 10 ms, about five seconds, and returns as soon as the condition
    // holds. The condition is asked again for the result, so it must bear being called repeatedly.
    for (int i = 0; i < 500 && !done(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

#if ZQ_HAVE_ALSA
// The references of a device that the ALSA backend lists under this name, once it lists it with
// this many sources and destinations.
Refs listedRefs(const std::string& name, std::size_t sources, std::size_t destinations) {
    Refs refs;
    // Ports appear one at a time, so finding the device is not enough: references collected too
    // early would lack the later ports. Both counts must match exactly before the wait ends.
    const bool listed = eventually([&] {
        MIDIDeviceRef found = deviceNamed(name);
        MIDIEntityRef entity = MIDIDeviceGetEntity(found, 0);
        return found != 0 && MIDIEntityGetNumberOfSources(entity) == sources &&
               MIDIEntityGetNumberOfDestinations(entity) == destinations;
    });
    // An EXPECT is used because an ASSERT cannot return from a function that has a result. After a
    // timeout the code goes on and collects whatever is listed by then.
    EXPECT_TRUE(listed) << name << " never listed with all its ports";
    refs.device = deviceNamed(name);
    const MIDIEntityRef entity = MIDIDeviceGetEntity(refs.device, 0);
    refs.entities.push_back(entity);
    for (ItemCount i = 0; i < MIDIEntityGetNumberOfSources(entity); ++i) {
        refs.sources.push_back(MIDIEntityGetSource(entity, i));
    }
    for (ItemCount i = 0; i < MIDIEntityGetNumberOfDestinations(entity); ++i) {
        refs.destinations.push_back(MIDIEntityGetDestination(entity, i));
    }
    return refs;
}

// Plays the part of external hardware by opening further sequencer clients in the same process.
// The service under test sees each of them as a device, with the client name as the device name.
class AlsaBackend {
public:
    static constexpr bool kExactNotices = false;  // a client's ports announce themselves singly
    static constexpr int32_t kSysExSpeed = AlsaSeqMidiService::kDefaultSysexSpeed;

    // Also closes the peers when stop was not reached. Running after stop does no harm, because
    // closePeers leaves an empty list.
    ~AlsaBackend() { closePeers(); }

    std::string start() {
        std::string error;
        auto service = AlsaSeqMidiService::open(&error);
        if (!service) {
            // The fixture turns this text into a skip, so a machine without a sequencer does not
            // report a failure.
            return "no ALSA sequencer here: " + error;
        }
        MidiService::install(service);
        return {};
    }
    void stop() {
        // The peers leave while the service is still installed, the reverse of the order in which
        // they came.
        closePeers();
        MidiService::install(nullptr);
    }
    Refs add(const ContractDevice& device) {
        Refs refs;
        snd_seq_t* peer = nullptr;
        EXPECT_EQ(snd_seq_open(&peer, "default", SND_SEQ_OPEN_DUPLEX, 0), 0);
        if (peer == nullptr) {
            return refs;
        }
        // The handle is stored before the ports are made, so closePeers finds it even when
        // creating a port goes wrong.
        peers_.emplace_back(device.name, peer);
        snd_seq_set_client_name(peer, device.name.c_str());
        std::size_t sources = 0;
        std::size_t destinations = 0;
        for (const ContractPort& port : device.ports) {
            unsigned caps = 0;
            if (port.source) {
                // The capabilities are named from the other client's side: a port that others may
                // read from and subscribe to is a source here, and one they may write to is a
                // destination.
                caps |= SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
                ++sources;
            }
            if (port.destination) {
                caps |= SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
                ++destinations;
            }
            EXPECT_GE(snd_seq_create_simple_port(peer, port.name.c_str(), caps,
                                                 SND_SEQ_PORT_TYPE_MIDI_GENERIC),
                      0);
        }
        // Each port announces itself on its own: wait until the device lists all of them.
        return listedRefs(device.name, sources, destinations);
    }
    void remove(const Refs& refs) {
        // The name has to be read before the client closes, since afterwards the device reference
        // only answers with an error. It is needed both to find the peer and to see the device go.
        std::string name;
        ASSERT_EQ(MIDIObjectGetStringProperty(refs.device, kMIDIPropertyName, &name), noErr);
        for (auto it = peers_.begin(); it != peers_.end(); ++it) {
            if (it->first == name) {
                snd_seq_close(it->second);
                peers_.erase(it);
                break;
            }
        }
        // Closing the client does not take the device off the list at once: the service learns of
        // it by an announcement. Without this wait the caller could still count the device.
        EXPECT_TRUE(eventually([&] { return deviceNamed(name) == 0; }))
            << name << " still listed after its client left";
    }

private:
    void closePeers() {
        for (auto& peer : peers_) {
            snd_seq_close(peer.second);
        }
        peers_.clear();
    }
    // Owns the open sequencer handles, each with its device name; an entry is erased only together
    // with closing its handle.
    std::vector<std::pair<std::string, snd_seq_t*>> peers_;
};

// The ALSA backend on the sequencer stand-in: a device is a peer client with its ports.
class AlsaStandInBackend {
public:
    static constexpr bool kExactNotices = false;  // a client's ports announce themselves singly
    static constexpr int32_t kSysExSpeed = AlsaSeqMidiService::kDefaultSysexSpeed;

    std::string start() {
        std::string error;
        auto service = AlsaSeqMidiService::openOn(sequencer_->open(), &error);
        if (!service) {
            return "the stand-in refused the backend: " + error;
        }
        MidiService::install(service);
        return {};
    }
    // Dropping the peers is enough to make their clients leave, as each entry owns its peer.
    void stop() {
        peers_.clear();
        MidiService::install(nullptr);
    }
    Refs add(const ContractDevice& device) {
        auto peer = sequencer_->addPeer(device.name);
        std::size_t sources = 0;
        std::size_t destinations = 0;
        for (const ContractPort& port : device.ports) {
            peer->addPort(port.name, port.source, port.destination);
            sources += port.source ? 1 : 0;
            destinations += port.destination ? 1 : 0;
        }
        // The list must keep the peer beyond this call. Left in the local pointer, it would be
        // destroyed on return and the device would leave again.
        peers_.emplace_back(device.name, std::move(peer));
        return listedRefs(device.name, sources, destinations);
    }
    void remove(const Refs& refs) {
        std::string name;
        ASSERT_EQ(MIDIObjectGetStringProperty(refs.device, kMIDIPropertyName, &name), noErr);
        // Erasing the entry destroys the peer, which is what makes its client leave; the wait
        // below then sees the device disappear.
        std::erase_if(peers_, [&](const auto& peer) { return peer.first == name; });
        EXPECT_TRUE(eventually([&] { return deviceNamed(name) == 0; }))
            << name << " still listed after its client left";
    }

private:
    // Declared before the peers so that it is destroyed after them, since members go in reverse
    // order.
    std::shared_ptr<AlsaSequencerStandIn> sequencer_ = AlsaSequencerStandIn::create();
    std::vector<std::pair<std::string, std::unique_ptr<AlsaSequencerStandIn::Peer>>> peers_;
};
#endif

// Gives every test a freshly started backend of its own. The tests reach the backend as
// this->backend, because the base class depends on the template parameter, and otherwise use only
// the platform's global calls, which go to the service that start has installed.
template <typename Backend>
class MidiServiceContractTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string reason = backend.start();
        if (!reason.empty()) {
            // GoogleTest still calls TearDown after a skip in SetUp, so the flag is set only
            // beyond this point and stop does not run for a backend that never started.
            GTEST_SKIP() << reason;
        }
        started = true;
    }
    void TearDown() override {
        if (started) {
            backend.stop();
        }
    }
    Backend backend;
    bool started = false;
};

#if ZQ_HAVE_ALSA
using Backends = ::testing::Types<VirtualBackend, AlsaBackend, AlsaStandInBackend>;
#else
using Backends = ::testing::Types<VirtualBackend>;
#endif

// Gives the typed tests readable suffixes in place of the type's index. The last return stands for
// the one type not compared above it, so a further backend needs its own branch or it would share
// that name.
class BackendNames {
public:
    template <typename T>
    static std::string GetName(int) {
        if (std::is_same_v<T, VirtualBackend>) {
            return "Virtual";
        }
#if ZQ_HAVE_ALSA
        if (std::is_same_v<T, AlsaStandInBackend>) {
            return "AlsaSequencerStandIn";
        }
#endif
        return "AlsaSequencer";
    }
};

TYPED_TEST_SUITE(MidiServiceContractTest, Backends, BackendNames);

// One port that works both ways, against a second device with one port for each direction.
// Together they cover shared and separate names, and each device adds exactly one source and one
// destination.
const ContractDevice kQor{"Zq Contract Qor10Zr", {{"Zq Contract Qor10Zr", true, true}}};
const ContractDevice kOther{"Zq Contract Other",
                            {{"Other Out", true, false}, {"Other In", false, true}}};

std::string nameOf(MIDIObjectRef object) {
    std::string name;
    EXPECT_EQ(MIDIObjectGetStringProperty(object, kMIDIPropertyName, &name), noErr);
    return name;
}

// Gives the largest ItemCount when the source is not listed, which no real position can equal.
ItemCount indexOfSource(MIDIEndpointRef source) {
    for (ItemCount i = 0; i < MIDIGetNumberOfSources(); ++i) {
        if (MIDIGetSource(i) == source) {
            return i;
        }
    }
    return ~ItemCount{0};
}

TYPED_TEST(MidiServiceContractTest, enumeratesDevicesEntitiesAndEndpointsWithTheirParents) {
    // A real system may already list devices of its own, so the test counts first and checks only
    // the difference and the positions after it.
    const ItemCount devicesBefore = MIDIGetNumberOfDevices();
    const ItemCount sourcesBefore = MIDIGetNumberOfSources();
    const ItemCount destinationsBefore = MIDIGetNumberOfDestinations();
    const Refs qor = this->backend.add(kQor);
    const Refs other = this->backend.add(kOther);

    ASSERT_EQ(MIDIGetNumberOfDevices(), devicesBefore + 2);
    EXPECT_EQ(MIDIGetDevice(devicesBefore), qor.device);
    EXPECT_EQ(MIDIGetDevice(devicesBefore + 1), other.device);
    // One past the last index answers 0 instead of failing, and the entity lookup below does the
    // same for its sources.
    EXPECT_EQ(MIDIGetDevice(devicesBefore + 2), 0u);
    ASSERT_EQ(MIDIDeviceGetNumberOfEntities(other.device), 1u);
    const MIDIEntityRef entity = MIDIDeviceGetEntity(other.device, 0);
    EXPECT_EQ(nameOf(entity), kOther.name);
    ASSERT_EQ(MIDIEntityGetNumberOfSources(entity), 1u);
    ASSERT_EQ(MIDIEntityGetNumberOfDestinations(entity), 1u);
    EXPECT_EQ(MIDIEntityGetSource(entity, 1), 0u);
    EXPECT_EQ(nameOf(MIDIEntityGetSource(entity, 0)), "Other Out");
    EXPECT_EQ(nameOf(MIDIEntityGetDestination(entity, 0)), "Other In");
    EXPECT_EQ(nameOf(qor.sources.at(0)), kQor.name);
    EXPECT_EQ(nameOf(qor.destinations.at(0)), kQor.name);

    // Global order is device by device, entity by entity.
    ASSERT_EQ(MIDIGetNumberOfSources(), sourcesBefore + 2);
    ASSERT_EQ(MIDIGetNumberOfDestinations(), destinationsBefore + 2);
    // Compares positions relative to each other: each device has one source, so the source of the
    // second device must follow directly on that of the first.
    EXPECT_EQ(indexOfSource(other.sources[0]), indexOfSource(qor.sources[0]) + 1);
    EXPECT_EQ(MIDIGetDestination(destinationsBefore + 1), other.destinations[0]);

    // Climbs the tree from an endpoint through its entity to the device, and must arrive at the
    // same references that the way down gave.
    MIDIEntityRef parent = 0;
    MIDIDeviceRef device = 0;
    ASSERT_EQ(MIDIEndpointGetEntity(other.destinations[0], &parent), noErr);
    EXPECT_EQ(parent, entity);
    ASSERT_EQ(MIDIEntityGetDevice(parent, &device), noErr);
    EXPECT_EQ(device, other.device);
    EXPECT_EQ(nameOf(device), kOther.name);

    int32_t speed = 0;
    EXPECT_EQ(MIDIObjectGetIntegerProperty(qor.destinations[0], kMIDIPropertyMaxSysExSpeed, &speed),
              noErr);
    EXPECT_EQ(speed, TypeParam::kSysExSpeed);
    // Starts at -1 so that the 0 expected below can only have been written by the call.
    int32_t offline = -1;
    EXPECT_EQ(MIDIObjectGetIntegerProperty(device, kMIDIPropertyOffline, &offline), noErr);
    EXPECT_EQ(offline, 0);
}

TYPED_TEST(MidiServiceContractTest, propertiesKeepTheirTypesAndUniqueIdsStayUnique) {
    const Refs refs = this->backend.add(kQor);
    MIDIEndpointRef source = refs.sources.at(0);
    int32_t value = 0;
    std::string text;
    // Asking for a property under the wrong type gives a different error from asking for one the
    // object does not have, so a caller can tell the two apart.
    EXPECT_EQ(MIDIObjectGetIntegerProperty(source, kMIDIPropertyName, &value),
              kMIDIWrongPropertyType);
    EXPECT_EQ(MIDIObjectGetStringProperty(source, kMIDIPropertyModel, &text), kMIDIUnknownProperty);
    EXPECT_EQ(MIDIObjectSetIntegerProperty(source, kMIDIPropertyMaxSysExSpeed, 131072), noErr);
    EXPECT_EQ(MIDIObjectGetIntegerProperty(source, kMIDIPropertyMaxSysExSpeed, &value), noErr);
    EXPECT_EQ(value, 131072);
    EXPECT_EQ(MIDIObjectSetDataProperty(source, kMIDIPropertyImage, {1, 2, 3}), noErr);
    std::vector<uint8_t> data;
    EXPECT_EQ(MIDIObjectGetDataProperty(source, kMIDIPropertyImage, &data), noErr);
    EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(MIDIObjectRemoveProperty(source, kMIDIPropertyImage), noErr);
    // The second removal finds nothing left, which shows that the first one really deleted the
    // property instead of emptying it.
    EXPECT_EQ(MIDIObjectRemoveProperty(source, kMIDIPropertyImage), kMIDIUnknownProperty);

    int32_t sourceId = 0;
    int32_t deviceId = 0;
    ASSERT_EQ(MIDIObjectGetIntegerProperty(source, kMIDIPropertyUniqueID, &sourceId), noErr);
    ASSERT_EQ(MIDIObjectGetIntegerProperty(refs.device, kMIDIPropertyUniqueID, &deviceId), noErr);
    // Unique IDs are one number space across all kinds of objects, so a device and its own source
    // must differ too. This is also why the lookup below returns the object's type along with it.
    EXPECT_NE(sourceId, deviceId);
    MIDIObjectRef found = 0;
    MIDIObjectType type = kMIDIObjectType_Other;
    EXPECT_EQ(MIDIObjectFindByUniqueID(sourceId, &found, &type), noErr);
    EXPECT_EQ(found, source);
    EXPECT_EQ(type, kMIDIObjectType_Source);
    // Giving the device the ID its source already holds must be refused, or a lookup by that ID
    // would have two answers.
    EXPECT_EQ(MIDIObjectSetIntegerProperty(refs.device, kMIDIPropertyUniqueID, sourceId),
              kMIDIIDNotUnique);
    EXPECT_EQ(MIDIObjectFindByUniqueID(12345, &found, &type), kMIDIObjectNotFound);
    // The variable still held the source from the lookup above, so this shows that a failed lookup
    // resets the result to 0.
    EXPECT_EQ(found, 0u);
}

TYPED_TEST(MidiServiceContractTest, removedObjectsAnswerErrorsInsteadOfDangling) {
    const ItemCount devicesBefore = MIDIGetNumberOfDevices();
    const ItemCount sourcesBefore = MIDIGetNumberOfSources();
    const Refs refs = this->backend.add(kQor);
    // Client, ports and connection are made while the device is present, so that the calls after
    // the removal fail because of the device and not for want of a valid port.
    MIDIClientRef client = 0;
    MIDIPortRef input = 0;
    MIDIPortRef output = 0;
    ASSERT_EQ(MIDIClientCreate("test", nullptr, nullptr, &client), noErr);
    ASSERT_EQ(MIDIInputPortCreate(
                  client, "in", [](const MIDIPacketList*, void*, void*) {}, nullptr, &input),
              noErr);
    ASSERT_EQ(MIDIOutputPortCreate(client, "out", &output), noErr);
    ASSERT_EQ(MIDIPortConnectSource(input, refs.sources[0], nullptr), noErr);

    this->backend.remove(refs);

    std::string name;
    int32_t value = 0;
    // Both start at a value other than 0, so the checks below prove that the failing calls reset
    // them.
    MIDIEntityRef entity = 99;
    MIDIDeviceRef device = 99;
    EXPECT_EQ(MIDIGetNumberOfDevices(), devicesBefore);
    EXPECT_EQ(MIDIGetNumberOfSources(), sourcesBefore);
    // Calls that return a count or a reference have no room for an error code, so for a vanished
    // object they answer 0; those with a status answer kMIDIObjectNotFound.
    EXPECT_EQ(MIDIDeviceGetNumberOfEntities(refs.device), 0u);
    EXPECT_EQ(MIDIDeviceGetEntity(refs.device, 0), 0u);
    EXPECT_EQ(MIDIEntityGetNumberOfSources(refs.entities[0]), 0u);
    EXPECT_EQ(MIDIObjectGetStringProperty(refs.sources[0], kMIDIPropertyName, &name),
              kMIDIObjectNotFound);
    EXPECT_EQ(MIDIObjectSetIntegerProperty(refs.device, kMIDIPropertyOffline, 1),
              kMIDIObjectNotFound);
    EXPECT_EQ(
        MIDIObjectGetIntegerProperty(refs.destinations[0], kMIDIPropertyMaxSysExSpeed, &value),
        kMIDIObjectNotFound);
    EXPECT_EQ(MIDIEndpointGetEntity(refs.sources[0], &entity), kMIDIObjectNotFound);
    EXPECT_EQ(entity, 0u);
    EXPECT_EQ(MIDIEntityGetDevice(refs.entities[0], &device), kMIDIObjectNotFound);
    EXPECT_EQ(device, 0u);
    EXPECT_EQ(MIDIPortConnectSource(input, refs.sources[0], nullptr), kMIDIUnknownEndpoint);
    // The connection ended with the source.
    EXPECT_EQ(MIDIPortDisconnectSource(input, refs.sources[0]), kMIDINoConnection);

    alignas(4) uint8_t storage[64];
    auto* list = reinterpret_cast<MIDIPacketList*>(storage);
    const uint8_t clock = 0xF8;
    MIDIPacketListAdd(list, sizeof storage, MIDIPacketListInit(list), 0, 1, &clock);
    EXPECT_EQ(MIDISend(output, refs.destinations[0], list), kMIDIUnknownEndpoint);
    MIDISysexSendRequest request;
    request.destination = refs.destinations[0];
    EXPECT_EQ(MIDISendSysex(&request), kMIDIUnknownEndpoint);
    EXPECT_EQ(MIDIFlushOutput(refs.destinations[0]), kMIDIUnknownEndpoint);
    // No reference at all is answered at once too.
    EXPECT_EQ(MIDIFlushOutput(0), kMIDIUnknownEndpoint);

    EXPECT_EQ(MIDIPortDispose(input), noErr);
    EXPECT_EQ(MIDIPortDispose(input), kMIDIInvalidPort);
    EXPECT_EQ(MIDIClientDispose(client), noErr);
    EXPECT_EQ(MIDIOutputPortCreate(client, "late", &output), kMIDIInvalidClient);
    // The port went with its client. The same destination gave kMIDIUnknownEndpoint while the port
    // was alive, so the port is judged before the destination.
    EXPECT_EQ(MIDISend(output, refs.destinations[0], list), kMIDIInvalidPort);
}

// The notices a client received, as "id" or "id:detail" (the child type of an added or removed
// object, the property name of a change).
struct NoticeLog {
    // Guards the entries and the thread, which the callback writes on the pumping thread while the
    // test reads the entries on its own.
    std::mutex lock;
    std::vector<std::string> entries;
    std::thread::id thread;

    static void notify(const MIDINotification* message, void* refCon) {
        auto* log = static_cast<NoticeLog*>(refCon);
        std::string entry = std::to_string(message->messageID);
        // The message ID decides which larger structure the pointer really refers to, so the cast
        // must stay inside the matching branch.
        if (message->messageID == kMIDIMsgObjectAdded ||
            message->messageID == kMIDIMsgObjectRemoved) {
            const auto* change = reinterpret_cast<const MIDIObjectAddRemoveNotification*>(message);
            entry += ":" + std::to_string(change->childType);
        } else if (message->messageID == kMIDIMsgPropertyChanged) {
            const auto* change =
                reinterpret_cast<const MIDIObjectPropertyChangeNotification*>(message);
            entry += std::string(":") + change->propertyName;
        }
        std::lock_guard<std::mutex> guard(log->lock);
        log->entries.push_back(entry);
        log->thread = std::this_thread::get_id();
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(lock);
        // Empties the log as it hands it out, so each call gives only the notices since the one
        // before.
        return std::exchange(entries, {});
    }
};

// The virtual backend posts exactly the expected notices; a real system may post more between
// them (a client's ports announce themselves one by one), so there they must come in order among
// the others.
template <typename Backend>
void expectNotices(const std::vector<std::string>& got, const std::vector<std::string>& expected) {
    if (Backend::kExactNotices) {
        EXPECT_EQ(got, expected);
        return;
    }
    // Walks once through the notices and moves on in the expected list at each match. For 2:0,
    // 2:1, 1 against 2:0, 1 the middle entry is passed over and both are found. An expected notice
    // that comes too early does not count.
    std::size_t next = 0;
    for (const std::string& entry : got) {
        if (next < expected.size() && entry == expected[next]) {
            ++next;
        }
    }
    EXPECT_EQ(next, expected.size()) << "missing " << (next < expected.size() ? expected[next] : "")
                                     << " among " << ::testing::PrintToString(got);
}

TYPED_TEST(MidiServiceContractTest, noticesReachAClientOnlyWhenItsOwnThreadPumps) {
    NoticeLog log;
    // The detecting client lives on a thread of its own, which pumps on request.
    std::mutex lock;
    // Serves both directions, a request to pump and the report that it is done, so each side waits
    // on its own condition and wakes the other with notify_all.
    std::condition_variable changed;
    int pumpsAsked = 0;
    int pumpsDone = 0;
    bool quit = false;
    std::thread::id pumpThread;
    // Holds the test back until the client exists; a device added earlier would cause no notices
    // for it.
    std::promise<void> created;
    std::thread detection([&] {
        pumpThread = std::this_thread::get_id();
        MIDIClientRef client = 0;
        EXPECT_EQ(MIDIClientCreate("detect", &NoticeLog::notify, &log, &client), noErr);
        created.set_value();
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            changed.wait(guard, [&] { return quit || pumpsAsked > pumpsDone; });
            // Being woken with no request open can only mean quit. A request still open when quit
            // is set is therefore carried out first.
            if (pumpsAsked == pumpsDone) {
                break;
            }
            // The lock is released while the callbacks run and taken again to count the pump, so
            // pumpsDone rises only after the notices are in the log.
            guard.unlock();
            MIDIRunLoopRunOnce();
            guard.lock();
            ++pumpsDone;
            changed.notify_all();
        }
        guard.unlock();
        MIDIClientDispose(client);
    });
    auto pump = [&] {
        std::unique_lock<std::mutex> guard(lock);
        // The number of this request: waiting until pumpsDone reaches it makes pump return only
        // after its own round, not after an earlier one.
        const int wanted = ++pumpsAsked;
        changed.notify_all();
        changed.wait(guard, [&] { return pumpsDone >= wanted; });
    };
    created.get_future().wait();

    const Refs refs = this->backend.add(kQor);
    // Pumping on a thread that created no client delivers nothing, and nothing came unpumped.
    EXPECT_EQ(MIDIRunLoopRunOnce(), 0);
    EXPECT_TRUE(log.take().empty());
    pump();
    // A notice with ID 2 for an added object of child type 0, then one with ID 1, which carries no
    // detail. The removal below expects the same pair with ID 3 in front.
    expectNotices<TypeParam>(log.take(), {"2:0", "1"});

    ASSERT_EQ(MIDIObjectSetIntegerProperty(refs.device, kMIDIPropertyOffline, 1), noErr);
    // The change has already been made, but its notice stays queued until the client's thread
    // pumps.
    EXPECT_TRUE(log.take().empty());
    pump();
    expectNotices<TypeParam>(log.take(), {"4:offline"});

    this->backend.remove(refs);
    EXPECT_TRUE(log.take().empty());
    pump();
    expectNotices<TypeParam>(log.take(), {"3:0", "1"});
    EXPECT_EQ(log.thread, pumpThread);

    {
        std::lock_guard<std::mutex> guard(lock);
        quit = true;
        changed.notify_all();
    }
    // The thread uses this function's local variables by reference, so it has to end before they
    // go out of scope.
    detection.join();
}

}  // namespace
