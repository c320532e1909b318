/*
 * Exercises the object wrappers against an in-memory MIDI service instead of the real system. A
 * test adds devices to the service, gets raw references back, and then reads names, parents,
 * properties and endpoints through wrappers built on those references. Failures surface in two
 * ways that the tests keep apart: some calls throw a MIDIError, others answer null and print one
 * line, which the fixture collects in printed. The service and the print sink are global, so each
 * fixture test installs its own pair and removes it afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "MIDIName.h"
#include "MIDIObject.h"
#include "VirtualMidiService.h"

namespace {

using namespace zq::midi;

// The virtual MIDI system for one test, and the lines the layer printed.
class MIDIObjectTest : public ::testing::Test {
protected:
    // The service goes in before the test body runs, since the wrappers hold only references and
    // have to ask the installed service for the rest.
    void SetUp() override {
        service = VirtualMidiService::installNew();
        setPrintSink([this](const std::string& line) { printed.push_back(line); });
    }
    // The sink captures this, so it is dropped here while the fixture still exists; a line printed
    // later would otherwise write into a destroyed vector.
    void TearDown() override {
        setPrintSink(nullptr);
        MidiService::install(nullptr);
    }
    std::shared_ptr<VirtualMidiService> service;
    std::vector<std::string> printed;
};

// An object without a name becomes "?", so the list keeps its length and a missing name shows up
// in the comparison.
template <typename T>
std::vector<std::string> namesOf(const std::vector<std::shared_ptr<T>>& objects) {
    std::vector<std::string> names;
    for (const auto& object : objects) {
        names.push_back(object->name().value_or("?"));
    }
    return names;
}

// Types 16 to 19 are 0 to 3 with the external bit 0x10 set, and each gives the same class as its
// plain twin: 18 is 16 + 2, a MIDISource. Type -1 gives the base class, while 4, 20 and -2 give no
// object at all.
TEST(MIDIObjectCreate, TheClassFollowsTheObjectType) {
    struct Case {
        int32_t type;
        const char* className;
    };
    const Case cases[] = {
        {-1, "MIDIObject"},      {0, "MIDIDevice"}, {16, "MIDIDevice"}, {1, "MIDIEntity"},
        {17, "MIDIEntity"},      {2, "MIDISource"}, {18, "MIDISource"}, {3, "MIDIDestination"},
        {19, "MIDIDestination"}, {4, nullptr},      {20, nullptr},      {-2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto object = MIDIObject::create(42, static_cast<MIDIObjectType>(c.type));
        if (c.className == nullptr) {
            EXPECT_EQ(object, nullptr);
        } else {
            // A fatal assertion, because the next two lines dereference the object.
            ASSERT_NE(object, nullptr);
            EXPECT_EQ(object->className(), c.className);
            EXPECT_EQ(object->reference(), 42u);
        }
    }
    // Equal by reference, whatever the class.
    EXPECT_TRUE(MIDIDevice(7) == MIDIObject(7));
    EXPECT_FALSE(MIDISource(7) == MIDISource(8));
}

TEST_F(MIDIObjectTest, EnumeratesEntitiesAndEndpointsInOrder) {
    // An entity is given as name, sources, destinations. The device's own lists join those of its
    // entities in order, so the sources come out as A1, A2, B1 and the destinations as A out, B
    // out.
    auto refs = service->addDevice(
        {"Qor10Zr", "", "", {{"A", {"A1", "A2"}, {"A out"}}, {"B", {"B1"}, {"B out"}}}});
    // A device without entities has to answer empty lists, and line by line below it must do so
    // without printing an error.
    service->addDevice({"Empty", "", "", {}});
    auto devices = MIDIDevice::all();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]->reference(), refs.device);
    EXPECT_EQ(namesOf(devices[0]->entities()), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(namesOf(devices[0]->sources()), (std::vector<std::string>{"A1", "A2", "B1"}));
    EXPECT_EQ(namesOf(devices[0]->destinations()), (std::vector<std::string>{"A out", "B out"}));
    EXPECT_EQ(namesOf(devices[0]->entities()[1]->sources()), std::vector<std::string>{"B1"});
    EXPECT_TRUE(devices[1]->entities().empty());
    EXPECT_TRUE(devices[1]->sources().empty());
    EXPECT_TRUE(devices[1]->destinations().empty());
    EXPECT_EQ(namesOf(MIDISource::all()), (std::vector<std::string>{"A1", "A2", "B1"}));
    EXPECT_EQ(MIDIDestination::all().size(), 2u);
    // External devices stand in a list of their own: the two devices added so far do not appear in
    // it, and Pedal does as soon as it is added.
    EXPECT_TRUE(MIDIDevice::allExternal().empty());
    service->addExternalDevice({"Pedal", "", "", {}});
    EXPECT_EQ(namesOf(MIDIDevice::allExternal()), std::vector<std::string>{"Pedal"});

    // Parents, and fresh wrappers every time.
    auto source = devices[0]->sources()[2];
    ASSERT_NE(source->entity(), nullptr);
    EXPECT_EQ(source->entity()->name(), "B");
    // Compared by reference, not by address: the source builds a new wrapper for its device, which
    // is equal to the old one but a different object, as the pointer comparison below confirms.
    EXPECT_TRUE(*source->device() == *devices[0]);
    EXPECT_NE(MIDIDevice::all()[0].get(), devices[0].get());
    EXPECT_EQ(devices[0]->debugDescription(), "MIDIDevice(name: Qor10Zr)");
    EXPECT_TRUE(printed.empty());
}

TEST_F(MIDIObjectTest, LooksNamesUpUnderCanonicalEquivalenceWithLetterCase) {
    const std::string composed = "Caf\xC3\xA9";     // é as one code point
    const std::string decomposed = "Cafe\xCC\x81";  // e and a combining acute accent
    // Two sources share the name "In" and a third differs only in letter case, so one table shows
    // both which duplicate wins and that case is respected.
    service->addDevice({composed, "", "", {{"E", {"In", "In", "in"}, {"Out"}}}});
    service->addDevice({"Other", "", "", {}});
    ASSERT_NE(MIDIDevice::named(decomposed), nullptr);
    // The lookup matches the decomposed spelling, yet the name comes back in the bytes it was
    // stored with; nothing is normalized in place.
    EXPECT_EQ(MIDIDevice::named(decomposed)->name(), composed);
    EXPECT_EQ(MIDIDevice::named("caf\xC3\xA9"), nullptr);  // letter case counts
    EXPECT_EQ(MIDIDevice::named("Nothing"), nullptr);

    auto device = MIDIDevice::named("Other");
    ASSERT_NE(device, nullptr);
    auto qor = MIDIDevice::named(composed);
    auto sources = qor->sources();
    auto first = qor->source("In");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->reference(), sources[0]->reference());  // the first of two equal names
    // "in" has to pass over the two "In" entries at indexes 0 and 1 and reach index 2.
    EXPECT_EQ(qor->source("in")->reference(), sources[2]->reference());
    EXPECT_EQ(qor->entity("E")->destination("Out")->reference(),
              qor->destinations()[0]->reference());
    EXPECT_EQ(MIDISource::named("IN"), nullptr);
    EXPECT_NE(MIDIDestination::named("Out"), nullptr);
}

TEST(MIDINameTest, ComparesCanonicalForms) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // In the Hangul row one syllable, U+D55C, decomposes to the three jamo U+1112, U+1161 and
    // U+11AB, so three bytes equal nine. The \xFF and \xFE rows hold bytes that UTF-8 never uses,
    // and these must stay distinct instead of both turning into one replacement character.
    const Case cases[] = {
        {"Caf\xC3\xA9", "Cafe\xCC\x81", true},
        {"Caf\xC3\xA9", "Cafe", false},
        // Two marks of different classes in either order: dot below (220) and acute (230).
        {"a\xCC\x81\xCC\xA3", "a\xCC\xA3\xCC\x81", true},
        // Two marks of the same class keep their order.
        {"a\xCC\x81\xCC\x80", "a\xCC\x80\xCC\x81", false},
        // A Hangul syllable and its jamo.
        {"\xED\x95\x9C", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", true},
        // The Angstrom sign is canonically the letter with a ring.
        {"\xE2\x84\xAB", "\xC3\x85", true},
        // Compatibility forms are not canonical: the fi ligature stays.
        {"\xEF\xAC\x81", "fi", false},
        // Bytes that are not UTF-8 compare as themselves.
        {"A\xFF", "A\xFE", false},
        {"A\xFF", "A\xFF", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(MIDINamesEqual(c.a, c.b), c.equal);
    }
}

// Order matters in this test: "channel" is written, read and removed, and only then can reading it
// give unknownProperty. The device itself goes last, because after that every access through its
// reference fails.
TEST_F(MIDIObjectTest, TypedPropertiesThrowWithTheOperationInWords) {
    auto refs = service->addDevice({"Qor10Zr", "Taloran", "", {{"E", {"In"}, {}}}});
    const MIDIDevice device(refs.device);
    EXPECT_EQ(device.stringProperty(MIDIObject::Property::manufacturer), "Taloran");
    device.setIntegerProperty("channel", 5);
    EXPECT_EQ(device.integerProperty("channel"), 5);
    device.setDataProperty(MIDIObject::Property::image, {1, 2});
    EXPECT_EQ(device.dataProperty(MIDIObject::Property::image), (std::vector<uint8_t>{1, 2}));
    const MIDIDictionary settings{{"a", {int32_t{1}}}};
    device.setDictionaryProperty("settings", settings);
    EXPECT_EQ(device.dictionaryProperty("settings"), settings);
    device.setStringProperty(MIDIObject::Property::model, "10");
    EXPECT_EQ(device.properties(false).at("model"), MIDIPropertyValue{std::string("10")});
    EXPECT_EQ(device.allProperties()->count("entities"), 1u);
    // The test never wrote this property, so the 0 comes from the service's own defaults for a new
    // device.
    EXPECT_EQ(device.properties(false).at(MIDIObject::Property::offline),
              MIDIPropertyValue{int32_t{0}});
    device.removeProperty("channel");

    // Runs the call and answers the error's text. A call that does not throw gives "no error", so
    // a missing exception shows up as a plain text mismatch.
    auto thrown = [](auto call) -> std::string {
        try {
            call();
        } catch (const MIDIError& error) {
            return error.debugDescription();
        }
        return "no error";
    };
    // The comment says MIDIObject although the wrapper is a MIDIDevice: the property calls name
    // the base class, not the class of the object they are called on.
    EXPECT_EQ(thrown([&] { device.integerProperty("channel"); }),
              "MIDIError(message: unknownProperty, comment: Getting integer for property "
              "\"channel\" on MIDIObject)");
    EXPECT_EQ(thrown([&] { device.integerProperty("name"); }),
              "MIDIError(message: wrongPropertyType, comment: Getting integer for property "
              "\"name\" on MIDIObject)");
    EXPECT_EQ(thrown([&] { device.removeProperty("channel"); }),
              "MIDIError(message: unknownProperty, comment: Removing property \"channel\" from "
              "MIDIObject)");
    EXPECT_EQ(thrown([&] { device.dictionaryProperty("name"); }),
              "MIDIError(message: wrongPropertyType, comment: Getting dictionary for property "
              "\"name\" on MIDIObject)");
    service->setFailure(VirtualMidiService::Operation::SetProperty, kMIDIParamErr);
    EXPECT_EQ(thrown([&] { device.setStringProperty("name", "x"); }),
              "MIDIError(message: unknown(status: -50), comment: Setting string for property "
              "\"name\" on MIDIObject)");
    // Lifts the forced failure, so the answers after this point are the service's own.
    service->clearFailures();

    // From here on device holds a reference to something that no longer exists. The lenient calls
    // answer with nothing, and the strict one, properties(true), throws objectNotFound.
    ASSERT_EQ(service->removeDevice(refs.device), noErr);
    EXPECT_EQ(device.name(), std::nullopt);
    EXPECT_EQ(device.debugDescription(), "MIDIDevice()");
    EXPECT_EQ(device.allProperties(), std::nullopt);
    EXPECT_EQ(thrown([&] { device.properties(true); }),
              "MIDIError(message: objectNotFound, comment: Getting properties for MIDIObject)");
    EXPECT_EQ(MIDIEntity(refs.entities[0]).device(), nullptr);
    EXPECT_EQ(MIDISource(refs.sources[0]).device(), nullptr);
    // The whole list is compared, so it also proves that name, debugDescription and allProperties
    // printed nothing. The second line speaks of the entity because a source reaches its device
    // through its entity, and that first step already fails.
    EXPECT_EQ(
        printed,
        (std::vector<std::string>{
            "MIDIError(message: objectNotFound, comment: Getting device for MIDIEntity)\n",
            "MIDIError(message: objectNotFound, comment: Getting entity for MIDIEndpoint)\n"}));
}

TEST_F(MIDIObjectTest, FindsByUniqueIdOrPrintsWhyNot) {
    auto refs = service->addDevice({"Qor10Zr", "", "", {{"E", {"In"}, {}}}});
    const int32_t id = MIDISource(refs.sources[0]).integerProperty(MIDIObject::Property::uniqueID);
    auto found = MIDIObject::find(id);
    ASSERT_NE(found, nullptr);
    // A lookup by ID gives a wrapper of the base class even though the ID belongs to a source;
    // only the reference ties it to that source.
    EXPECT_EQ(found->className(), "MIDIObject");
    EXPECT_EQ(found->reference(), refs.sources[0]);
    EXPECT_EQ(MIDIObject::find(-7), nullptr);
    EXPECT_EQ(printed, std::vector<std::string>{"MIDIError(message: objectNotFound, comment: "
                                                "Finding MIDIObject with unique ID \"-7\")\n"});
}

TEST_F(MIDIObjectTest, SendsSysexAndCompletesOnce) {
    auto refs = service->addDevice({"Qor10Zr", "", "", {{"E", {}, {"Out"}}}});
    // Atomic, so that a completion running on another thread can count without a data race.
    std::atomic<int> completions{0};
    MIDIDestination destination(refs.destinations[0]);
    destination.sendSysex({0xF0, 0x7E, 0xF7}, [&] { ++completions; });
    // The send may return before its completion has run, so the counter and the sent bytes mean
    // something only once the service is idle.
    ASSERT_TRUE(service->waitUntilIdle());
    EXPECT_EQ(completions, 1);
    auto sent = service->sentTo(refs.destinations[0]);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0xF0, 0x7E, 0xF7}));
    destination.flushOutput();

    // A flushed request never completes, and its record goes with the flush.
    service->setSysexCompletion(refs.destinations[0], VirtualMidiService::SysexCompletion::Never);
    destination.sendSysex({0xF0, 0x01, 0xF7}, [&] { ++completions; });
    ASSERT_TRUE(service->waitUntilIdle());
    destination.flushOutput();
    // An answer of 0 says that no held request was left to complete. The wait after it gives a
    // late callback the chance to show, and the count must still be 1.
    EXPECT_EQ(service->completeHeldSysex(refs.destinations[0]), 0);
    ASSERT_TRUE(service->waitUntilIdle());
    EXPECT_EQ(completions, 1);

    service->setFailure(VirtualMidiService::Operation::SendSysex, kMIDIMessageSendErr);
    try {
        destination.sendSysex({0xF0, 0xF7}, [&] { ++completions; });
        FAIL() << "no error";
    } catch (const MIDIError& error) {
        EXPECT_EQ(error.message.kind, MIDIError::Message::Case::messageSendError);
        EXPECT_EQ(error.comment, "Sending system exclusive event");
    }
    // A send that throws must not run its callback as well, or the caller would hear of the same
    // request twice.
    EXPECT_EQ(completions, 1);
}

}  // namespace
