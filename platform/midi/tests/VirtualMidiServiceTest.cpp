/*
 * Drives the MIDI client functions against a virtual service that the fixture installs afresh for
 * each test, so handles, notices and queues do not carry over. A test adds a device through the
 * service, then acts as a client through the MIDI functions and compares what comes back. Notices
 * stay queued until MIDIRunLoopRunOnce is called on the thread that created the client. Injected
 * bytes reach read procedures, and sent messages reach destination handlers, on threads other than
 * the test's. Results of that traffic may therefore be read only after waitUntilIdle, a promise or
 * a condition variable has synchronised with those threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MidiPlatform.h"
#include "VirtualMidiService.h"

namespace {

using Spec = VirtualMidiService::DeviceSpec;

// Many expectations count on this layout. Endpoints are numbered across entities in order:
// sources[0] belongs to "Port 1", sources[1] and sources[2] are "Aux In" and "Aux 2" of "Port 2",
// and destinations[0] is the only destination. Adding an entity or endpoint here changes the
// counts and indexes that the tests below compare.
Spec twoEntityDevice() {
    return {"Qor10Zr",
            "Taloran",
            "Qor",
            {{"Port 1", {"Qor10Zr"}, {"Qor10Zr"}}, {"Port 2", {"Aux In", "Aux 2"}, {}}}};
}

// Owns the service for one test. The MIDI functions take no service argument and act on whichever
// one is installed, so installing and uninstalling have to frame every test body.
class VirtualMidiServiceTest : public ::testing::Test {
protected:
    void SetUp() override { service = VirtualMidiService::installNew(); }
    void TearDown() override {
        // Uninstalling comes before the fixture gives up its own reference, so the MIDI functions
        // have stopped reaching this service by the time that reference goes.
        MidiService::install(nullptr);
        service.reset();
    }
    std::shared_ptr<VirtualMidiService> service;
};

// Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns a string. A failed lookup is reported, and the caller still gets whatever
// name holds.
std::string nameOf(MIDIObjectRef object) {
    std::string name;
    EXPECT_EQ(MIDIObjectGetStringProperty(object, kMIDIPropertyName, &name), noErr);
    return name;
}

// Enumeration, properties, notices and removal as every backend keeps them are in
// MidiServiceContractTest.cpp; what only the virtual backend can make (several entities per
// device, I/O error notices, injected bytes) is tested here.

TEST_F(VirtualMidiServiceTest, listsEveryEntityOfADeviceAndItsEndpointsInOrder) {
    auto refs = service->addDevice(twoEntityDevice());
    ASSERT_EQ(MIDIDeviceGetNumberOfEntities(refs.device), 2u);
    MIDIEntityRef second = MIDIDeviceGetEntity(refs.device, 1);
    EXPECT_EQ(MIDIEntityGetNumberOfSources(second), 2u);
    EXPECT_EQ(MIDIEntityGetNumberOfDestinations(second), 0u);
    EXPECT_EQ(nameOf(MIDIEntityGetSource(second, 1)), "Aux 2");
    // The global list runs through the entities in order: one source from "Port 1" and two from
    // "Port 2" make three, so global index 2 is "Aux 2", the same endpoint as index 1 within the
    // second entity.
    ASSERT_EQ(MIDIGetNumberOfSources(), 3u);
    EXPECT_EQ(MIDIGetSource(2), refs.sources[2]);
    MIDIEntityRef entity = 0;
    ASSERT_EQ(MIDIEndpointGetEntity(MIDIGetSource(2), &entity), noErr);
    EXPECT_EQ(entity, second);

    // Removal takes the endpoints along with the device. The refs kept in the test are then stale
    // numbers, and using them yields an error status: the device is not found a second time, and
    // its source is an unknown endpoint.
    ASSERT_EQ(service->removeDevice(refs.device), noErr);
    EXPECT_EQ(service->removeDevice(refs.device), kMIDIObjectNotFound);
    EXPECT_EQ(service->injectBytes(refs.sources[0], {0xF8}), kMIDIUnknownEndpoint);
}

// Turns each notice into a short string so that a whole sequence can be compared at once. The form
// is the message number, followed for some kinds by a colon and one detail: "2:0" is an added
// object whose child type is 0, "4:offline" a changed property, and "1" a notice without detail.
// The log is passed as the client's refCon and must outlive every pump that can deliver to it.
struct NoticeLog {
    std::mutex lock;
    std::vector<std::string> entries;
    std::thread::id thread;

    static void notify(const MIDINotification* message, void* refCon) {
        auto* log = static_cast<NoticeLog*>(refCon);
        std::string entry = std::to_string(message->messageID);
        // messageID tells which larger structure the message really is, so each cast below is
        // valid only inside the branch that checked the matching number.
        if (message->messageID == kMIDIMsgObjectAdded ||
            message->messageID == kMIDIMsgObjectRemoved) {
            const auto* change = reinterpret_cast<const MIDIObjectAddRemoveNotification*>(message);
            entry += ":" + std::to_string(change->childType);
        } else if (message->messageID == kMIDIMsgPropertyChanged) {
            const auto* change =
                reinterpret_cast<const MIDIObjectPropertyChangeNotification*>(message);
            entry += std::string(":") + change->propertyName;
        } else if (message->messageID == kMIDIMsgIOError) {
            const auto* failure = reinterpret_cast<const MIDIIOErrorNotification*>(message);
            entry += ":" + std::to_string(failure->errorCode);
        }
        // The entry is built before the lock is taken, so the lock covers only the shared fields.
        std::lock_guard<std::mutex> guard(log->lock);
        log->entries.push_back(entry);
        log->thread = std::this_thread::get_id();
    }
};

TEST_F(VirtualMidiServiceTest, anIOErrorNoticeComesInOrderAmongTheOthers) {
    NoticeLog log;
    MIDIClientRef client = 0;
    ASSERT_EQ(MIDIClientCreate("detect", &NoticeLog::notify, &log, &client), noErr);
    auto refs = service->addDevice(twoEntityDevice());
    ASSERT_EQ(MIDIObjectSetIntegerProperty(refs.device, kMIDIPropertyOffline, 1), noErr);
    ASSERT_EQ(service->postIOError(refs.device, kMIDIMessageSendErr), noErr);
    ASSERT_EQ(service->removeDevice(refs.device), noErr);
    // Nothing is delivered until this call, which returns how many notices it handed out: two for
    // the added device, one for the property, one for the I/O error and two for the removal make
    // six. Since the handler runs inside the call, on this thread, the log can be read straight
    // afterwards without its lock.
    EXPECT_EQ(MIDIRunLoopRunOnce(), 6);
    EXPECT_EQ(log.entries,
              (std::vector<std::string>{"2:0", "1", "4:offline", "7:-10838", "3:0", "1"}));
}

// A device added unlisted is invisible and announces nothing until it is listed, so a handler
// set meanwhile sees the first message a client sends once it finds the device.
TEST_F(VirtualMidiServiceTest, anUnlistedDeviceIsSeenOnlyOnceListed) {
    NoticeLog log;
    MIDIClientRef client = 0;
    ASSERT_EQ(MIDIClientCreate("detect", &NoticeLog::notify, &log, &client), noErr);
    VirtualMidiService::DeviceOptions options;
    options.unlisted = true;
    // The refs are handed out although no listing function shows the device yet, which is what
    // lets a test prepare its endpoints before clients can find them.
    auto refs = service->addDevice(twoEntityDevice(), options);
    EXPECT_EQ(MIDIGetNumberOfDevices(), 0u);
    EXPECT_EQ(MIDIGetNumberOfSources(), 0u);
    EXPECT_EQ(MIDIGetNumberOfDestinations(), 0u);
    // Zero shows that the addition queued nothing, rather than queuing notices that would merely
    // be delivered later.
    EXPECT_EQ(MIDIRunLoopRunOnce(), 0);

    ASSERT_EQ(service->listDevice(refs.device), noErr);
    // Listing works once per device. A device that is already listed gets the same status as one
    // that has been removed, as the last part of the test shows.
    EXPECT_EQ(service->listDevice(refs.device), kMIDIObjectNotFound);
    EXPECT_EQ(MIDIGetNumberOfDevices(), 1u);
    EXPECT_EQ(MIDIGetNumberOfSources(), refs.sources.size());
    ASSERT_EQ(MIDIGetNumberOfDestinations(), refs.destinations.size());
    EXPECT_EQ(MIDIGetDestination(0), refs.destinations[0]);
    // Listing gives the same pair of notices as an ordinary addition, "2:0" and then "1", and the
    // refused second listing adds none.
    EXPECT_EQ(MIDIRunLoopRunOnce(), 2);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"2:0", "1"}));

    ASSERT_EQ(service->removeDevice(refs.device), noErr);
    EXPECT_EQ(service->listDevice(refs.device), kMIDIObjectNotFound);
    EXPECT_EQ(MIDIGetNumberOfDestinations(), 0u);
}

// Records every read-procedure call: the bytes of each packet, the refCons and the thread.
struct ReadLog {
    std::mutex lock;
    std::vector<std::vector<std::vector<uint8_t>>> lists;
    // Grows in step with lists and threads: one call appends to all three under a single lock, so
    // index i refers to the same call in each of them.
    std::vector<void*> connectionRefCons;
    std::vector<std::thread::id> threads;

    // Copies the bytes out, because the list belongs to the caller. Packet boundaries are kept: a
    // list of two packets becomes one element of lists that holds two byte vectors, which lets a
    // test tell one call with two packets from two calls with one.
    static void read(const MIDIPacketList* list, void* refCon, void* connectionRefCon) {
        auto* log = static_cast<ReadLog*>(refCon);
        std::vector<std::vector<uint8_t>> packets;
        const MIDIPacket* packet = &list->packet[0];
        for (uint32_t i = 0; i < list->numPackets; ++i) {
            packets.emplace_back(MIDIPacketBytes(packet), MIDIPacketBytes(packet) + packet->length);
            // Packets vary in length, so the next one has to be found from the current one and
            // cannot be indexed through list->packet. The loop count keeps the address computed
            // after the last packet from being read.
            packet = MIDIPacketNext(packet);
        }
        std::lock_guard<std::mutex> guard(log->lock);
        log->lists.push_back(std::move(packets));
        log->connectionRefCons.push_back(connectionRefCon);
        log->threads.push_back(std::this_thread::get_id());
    }
};

TEST_F(VirtualMidiServiceTest, readProcedureGetsInjectedPacketsInOrderOnOneReceiveThread) {
    auto refs = service->addDevice(twoEntityDevice());
    ReadLog log;
    int connection = 0;
    MIDIClientRef client = 0;
    MIDIPortRef port = 0;
    ASSERT_EQ(MIDIClientCreate("test", nullptr, nullptr, &client), noErr);
    ASSERT_EQ(MIDIInputPortCreate(client, "in", &ReadLog::read, &log, &port), noErr);
    ASSERT_EQ(MIDIPortConnectSource(port, refs.sources[0], &connection), noErr);
    // A destination cannot be connected to an input port; the status says that the endpoint exists
    // but is of the wrong kind.
    EXPECT_EQ(MIDIPortConnectSource(port, refs.destinations[0], nullptr), kMIDIWrongEndpointType);

    // Both packets arrive in a single call of the read procedure, although together they form one
    // system exclusive message.
    ASSERT_EQ(service->injectPackets(refs.sources[0], {{0xF0, 0x01}, {0x02, 0xF7}}), noErr);
    // The last argument is the chunk size. Five bytes in chunks of two give three calls, {90 40},
    // {7F 40} and {00}, cut without regard to message boundaries. With the call for the two
    // packets above, that makes the four lists expected below.
    ASSERT_EQ(service->injectBytes(refs.sources[0], {0x90, 0x40, 0x7F, 0x40, 0x00}, 2), noErr);
    ASSERT_EQ(service->injectBytes(refs.sources[1], {0xF8}), noErr);  // not connected
    // Deliveries must be finished before the disconnection, or packets still waiting could be
    // missing from the log.
    ASSERT_TRUE(service->waitUntilIdle());

    ASSERT_EQ(MIDIPortDisconnectSource(port, refs.sources[0]), noErr);
    ASSERT_EQ(service->injectBytes(refs.sources[0], {0xFE}), noErr);
    // Waiting again gives the byte injected after the disconnection time to show up if it were
    // still delivered; without it, its absence from the log would prove nothing.
    ASSERT_TRUE(service->waitUntilIdle());

    using Lists = std::vector<std::vector<std::vector<uint8_t>>>;
    EXPECT_EQ(log.lists,
              (Lists{{{0xF0, 0x01}, {0x02, 0xF7}}, {{0x90, 0x40}}, {{0x7F, 0x40}}, {{0x00}}}));
    for (std::size_t i = 0; i < log.threads.size(); ++i) {
        // The refCon given when the source was connected comes back with each call, separately
        // from the port's own refCon, which carries the log.
        EXPECT_EQ(log.connectionRefCons[i], &connection);
        EXPECT_EQ(log.threads[i], log.threads[0]);
        EXPECT_NE(log.threads[i], std::this_thread::get_id());
    }
}

// A client may free what its read procedure uses as soon as the disconnection returns, so that
// call has to wait for a procedure that is still running. The test holds the procedure open at a
// gate and checks that it had finished by the time the call came back.
TEST_F(VirtualMidiServiceTest, disconnectReturnsOnlyAfterARunningReadProcedureEnded) {
    auto refs = service->addDevice(twoEntityDevice());
    struct Gate {
        std::promise<void> entered;
        std::promise<void> release;
        // Initialised from release, so it must stay declared after it: members are initialised in
        // order of declaration.
        std::shared_future<void> released{release.get_future().share()};
        std::atomic<bool> finished{false};
    } gate;
    MIDIClientRef client = 0;
    MIDIPortRef port = 0;
    ASSERT_EQ(MIDIClientCreate("test", nullptr, nullptr, &client), noErr);
    ASSERT_EQ(MIDIInputPortCreate(
                  client, "in",
                  [](const MIDIPacketList*, void* refCon, void*) {
                      auto* g = static_cast<Gate*>(refCon);
                      // A promise can be set only once and a second set_value throws, so this
                      // procedure must be called exactly once. That is why the test injects a
                      // single byte.
                      g->entered.set_value();
                      g->released.wait();
                      // Set as the very last step, so a true value means that the procedure had
                      // got past the gate.
                      g->finished = true;
                  },
                  &gate, &port),
              noErr);
    ASSERT_EQ(MIDIPortConnectSource(port, refs.sources[0], nullptr), noErr);
    ASSERT_EQ(service->injectBytes(refs.sources[0], {0xF8}), noErr);
    // Without this wait the disconnection might come before the byte is delivered, and there would
    // be no running procedure to wait for.
    gate.entered.get_future().wait();
    // The gate has to be opened from another thread, because this one is blocked in the
    // disconnection. The short sleep gives that call time to start waiting; if it returned at once
    // instead, finished would still be false.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.release.set_value();
    });
    EXPECT_EQ(MIDIPortDisconnectSource(port, refs.sources[0]), noErr);
    EXPECT_TRUE(gate.finished);
    releaser.join();
}

TEST_F(VirtualMidiServiceTest, sentBytesReachTheDestinationHandlerOnTheTransmitThread) {
    auto refs = service->addDevice(twoEntityDevice());
    MIDIEndpointRef destination = refs.destinations[0];
    std::mutex lock;
    std::vector<std::vector<uint8_t>> handled;
    std::thread::id handlerThread;
    // The handler runs on another thread and captures locals by reference, so the test must wait
    // for the service to become idle before it reads them. The id is recorded to show that
    // MIDISend does not call the handler itself.
    service->setDestinationHandler(destination, [&](MIDIEndpointRef, const auto& message) {
        std::lock_guard<std::mutex> guard(lock);
        handled.push_back(message.bytes);
        handlerThread = std::this_thread::get_id();
    });
    MIDIClientRef client = 0;
    MIDIPortRef output = 0;
    ASSERT_EQ(MIDIClientCreate("test", nullptr, nullptr, &client), noErr);
    ASSERT_EQ(MIDIOutputPortCreate(client, "out", &output), noErr);

    // A packet list is a header followed by packets of varying length, so it is built in a raw
    // buffer. The alignment is needed for the 32-bit fields reached through the cast pointer.
    alignas(4) uint8_t storage[64];
    auto* list = reinterpret_cast<MIDIPacketList*>(storage);
    const uint8_t noteOn[] = {0x90, 0x40, 0x7F};
    const uint8_t program[] = {0xC0, 0x05};
    MIDIPacket* packet = MIDIPacketListInit(list);
    // Each add returns the place from which the next one continues, so the result must be passed
    // on. The 0 is the time stamp and the 3 the number of bytes.
    packet = MIDIPacketListAdd(list, sizeof storage, packet, 0, 3, noteOn);
    MIDIPacketListAdd(list, sizeof storage, packet, 0, 2, program);
    ASSERT_EQ(MIDISend(output, destination, list), noErr);

    // The request's bytes are copied at submission; the caller's buffer is gone at once.
    auto bytes = std::make_unique<std::vector<uint8_t>>(std::vector<uint8_t>{0xF0, 0x7E, 0xF7});
    MIDISysexSendRequest request;
    request.destination = destination;
    request.data = bytes->data();
    request.bytesToSend = 3;
    request.complete = false;
    ASSERT_EQ(MIDISendSysex(&request), noErr);
    // Freed before the wait on purpose: the transmit thread may not have reached the request yet.
    // Only the data may go this early; the request itself has to live until it is complete,
    // because the service writes to its fields.
    bytes.reset();
    ASSERT_TRUE(service->waitUntilIdle());
    EXPECT_TRUE(request.complete);
    EXPECT_EQ(request.bytesToSend, 0u);

    std::lock_guard<std::mutex> guard(lock);
    // One packet list yields one handler call per packet, so the two packets and the system
    // exclusive message make three entries, in the order they were sent.
    EXPECT_EQ(handled, (std::vector<std::vector<uint8_t>>{
                           {0x90, 0x40, 0x7F}, {0xC0, 0x05}, {0xF0, 0x7E, 0xF7}}));
    EXPECT_NE(handlerThread, std::this_thread::get_id());
    auto sent = service->sentTo(destination);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].kind, VirtualMidiService::SentMessage::Kind::Sysex);
}

// A service that keeps no copies still hands every message over, and what it kept before goes.
TEST_F(VirtualMidiServiceTest, aServiceThatKeepsNoSentMessagesStillDeliversThem) {
    auto refs = service->addDevice(twoEntityDevice());
    MIDIEndpointRef destination = refs.destinations[0];
    std::atomic<int> handled{0};
    service->setDestinationHandler(destination, [&](MIDIEndpointRef, const auto&) { ++handled; });
    MIDIClientRef client = 0;
    MIDIPortRef output = 0;
    ASSERT_EQ(MIDIClientCreate("test", nullptr, nullptr, &client), noErr);
    ASSERT_EQ(MIDIOutputPortCreate(client, "out", &output), noErr);
    // The ASSERTs inside leave only this lambda, not the test, and they need it to return void.
    // Waiting for idle on each send makes the counts and the kept messages settled whenever the
    // lambda returns.
    const auto sendProgram = [&](uint8_t number) {
        alignas(4) uint8_t storage[64];
        auto* list = reinterpret_cast<MIDIPacketList*>(storage);
        const uint8_t program[] = {0xC0, number};
        MIDIPacketListAdd(list, sizeof storage, MIDIPacketListInit(list), 0, 2, program);
        ASSERT_EQ(MIDISend(output, destination, list), noErr);
        ASSERT_TRUE(service->waitUntilIdle());
    };

    sendProgram(1);
    ASSERT_EQ(service->sentTo(destination).size(), 1u);
    // Turning the keeping off also drops the message already kept, so the list is empty at once,
    // before anything more is sent.
    service->setKeepsSentMessages(false);
    EXPECT_TRUE(service->sentTo(destination).empty());
    for (uint8_t number = 2; number < 50; ++number) sendProgram(number);
    // Program 1 and programs 2 to 49 make 49 handler calls: the handler saw every message, whether
    // or not a copy was kept.
    EXPECT_EQ(handled.load(), 49);
    EXPECT_TRUE(service->sentTo(destination).empty());

    service->setKeepsSentMessages(true);
    sendProgram(50);
    // Only program 50 is there. Messages sent while keeping was off do not reappear when it is
    // turned on again.
    ASSERT_EQ(service->sentTo(destination).size(), 1u);
    EXPECT_EQ(service->sentTo(destination)[0].bytes, (std::vector<uint8_t>{0xC0, 50}));
}

struct CompletionProbe {
    std::atomic<int> calls{0};
    std::atomic<bool> onCallerThread{false};
    // Taken when the probe is constructed, so the probe must be created on the thread that submits
    // the requests.
    std::thread::id caller = std::this_thread::get_id();

    static void complete(MIDISysexSendRequest* request) {
        auto* probe = static_cast<CompletionProbe*>(request->completionRefCon);
        if (std::this_thread::get_id() == probe->caller) {
            // Set before calls is raised, so whoever sees the new count also sees whether that
            // call ran on the submitting thread.
            probe->onCallerThread = true;
        }
        ++probe->calls;
    }
};

// One request record is used for three submissions. It is held and then released by hand, held and
// then flushed, and finally completed after a delay. The running count in the probe shows which of
// these ran the completion: the first and the last, hence 1, still 1, then 2.
TEST_F(VirtualMidiServiceTest, sysexCompletionCanBeHeldReleasedDelayedOrFlushed) {
    auto refs = service->addDevice(twoEntityDevice());
    MIDIEndpointRef destination = refs.destinations[0];
    const uint8_t bytes[] = {0xF0, 0x01, 0xF7};
    CompletionProbe probe;
    MIDISysexSendRequest request;
    // Fills in every field each time, because a completed request comes back with bytesToSend at 0
    // and complete set to true.
    auto submit = [&] {
        request.destination = destination;
        request.data = bytes;
        request.bytesToSend = sizeof bytes;
        request.complete = false;
        request.completionProc = &CompletionProbe::complete;
        request.completionRefCon = &probe;
        return MIDISendSysex(&request);
    };

    service->setSysexCompletion(destination, VirtualMidiService::SysexCompletion::Never);
    ASSERT_EQ(submit(), noErr);
    // The record is still pending, so submitting it again is refused. A pending record belongs to
    // the service until it is completed or flushed.
    EXPECT_EQ(MIDISendSysex(&request), kMIDINotPermitted);
    // Returns although the request is still held, so a held request does not count as work in
    // progress. The wait makes sure the message has been handed over and is really being held
    // before it is released.
    ASSERT_TRUE(service->waitUntilIdle());
    EXPECT_FALSE(request.complete);
    // Returns the number of requests released. The completion may still be running on another
    // thread, hence the second wait before the probe is read.
    EXPECT_EQ(service->completeHeldSysex(destination), 1);
    ASSERT_TRUE(service->waitUntilIdle());
    EXPECT_TRUE(request.complete);
    EXPECT_EQ(probe.calls, 1);

    // A flushed request is forgotten: its completion never runs, and its record may go.
    ASSERT_EQ(submit(), noErr);
    ASSERT_TRUE(service->waitUntilIdle());
    EXPECT_EQ(MIDIFlushOutput(destination), noErr);
    EXPECT_EQ(service->completeHeldSysex(destination), 0);
    ASSERT_TRUE(service->waitUntilIdle());
    EXPECT_EQ(probe.calls, 1);

    service->setSysexCompletion(destination, VirtualMidiService::SysexCompletion::Delayed, 30);
    ASSERT_EQ(submit(), noErr);
    EXPECT_FALSE(request.complete);
    // Unlike a held request, a delayed one keeps the service from being idle, so this wait lasts
    // until the completion has run.
    ASSERT_TRUE(service->waitUntilIdle());
    EXPECT_TRUE(request.complete);
    EXPECT_EQ(probe.calls, 2);
    EXPECT_FALSE(probe.onCallerThread);
}

TEST_F(VirtualMidiServiceTest, forcedFailuresComeBackAsTheirStatus) {
    auto refs = service->addDevice(twoEntityDevice());
    MIDIClientRef client = 0;
    MIDIPortRef port = 0;
    using Op = VirtualMidiService::Operation;
    // A forced failure belongs to one operation and lasts until it is cleared. It has to be
    // cleared here because the port calls below need a real client; the later ones concern other
    // operations and can stay set together.
    service->setFailure(Op::ClientCreate, kMIDIServerStartErr);
    EXPECT_EQ(MIDIClientCreate("test", nullptr, nullptr, &client), kMIDIServerStartErr);
    service->clearFailures();
    ASSERT_EQ(MIDIClientCreate("test", nullptr, nullptr, &client), noErr);
    service->setFailure(Op::InputPortCreate, kMIDIInvalidClient);
    EXPECT_EQ(MIDIInputPortCreate(client, "in", nullptr, nullptr, &port), kMIDIInvalidClient);
    // A number without a named constant comes back unchanged too, so the status is passed through
    // and not translated.
    service->setFailure(Op::OutputPortCreate, -1);
    EXPECT_EQ(MIDIOutputPortCreate(client, "out", &port), -1);
    service->setFailure(Op::GetProperty, kMIDIUnknownProperty);
    std::string name;
    EXPECT_EQ(MIDIObjectGetStringProperty(refs.device, kMIDIPropertyName, &name),
              kMIDIUnknownProperty);
    service->setFailure(Op::SendSysex, kMIDIMessageSendErr);
    MIDISysexSendRequest request;
    request.destination = refs.destinations[0];
    EXPECT_EQ(MIDISendSysex(&request), kMIDIMessageSendErr);
}

// Counts completions of several requests and keeps the status each one completed with.
struct CompletionLog {
    std::mutex lock;
    std::condition_variable changed;
    // Keyed by the address of the request, with a list of statuses for each, so a request that is
    // completed twice shows up as two entries instead of overwriting the first.
    std::map<MIDISysexSendRequest*, std::vector<OSStatus>> statuses;

    static void complete(MIDISysexSendRequest* request) {
        auto* log = static_cast<CompletionLog*>(request->completionRefCon);
        std::lock_guard<std::mutex> guard(log->lock);
        log->statuses[request].push_back(request->status.load());
        // Notifying while the lock is held keeps the waiting test from going on, and from
        // destroying this log on its stack, before notify_all has returned.
        log->changed.notify_all();
    }
};

// Puts one request into each stage a request can be in when its device goes: held after the
// handover, inside the handler, and waiting in the queue. Each must complete exactly once with
// kMIDIUnknownEndpoint, so that no sender waits for ever and no record is completed twice.
TEST_F(VirtualMidiServiceTest, removalCompletesEveryRequestToTheDeviceOnceWithAFailure) {
    auto refs = service->addDevice(twoEntityDevice());
    const MIDIEndpointRef destination = refs.destinations[0];
    const uint8_t bytes[] = {0xF0, 0x01, 0xF7};
    CompletionLog log;
    // The first request stays in the destination's handler, the second waits behind it in the
    // queue, the third is held after being handed over.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> handled{0};
    service->setDestinationHandler(destination, [&](MIDIEndpointRef, const auto&) {
        // The counter chooses which call blocks: only a call that finds 0 stops at the gate. The
        // test sets it to 1 to let the held request through and back to 0 so that the next one
        // blocks. Any later call finds at least 1 and passes, which also keeps entered from being
        // set twice.
        if (handled.fetch_add(1) == 0) {
            entered.set_value();
            released.wait();
        }
    });
    service->setSysexCompletion(destination, VirtualMidiService::SysexCompletion::Never);
    MIDISysexSendRequest held;
    MIDISysexSendRequest inFlight;
    MIDISysexSendRequest queued;
    for (MIDISysexSendRequest* request : {&held, &inFlight, &queued}) {
        request->destination = destination;
        request->data = bytes;
        request->bytesToSend = sizeof bytes;
        request->complete = false;
        request->completionProc = &CompletionLog::complete;
        request->completionRefCon = &log;
    }
    // The held one goes first, alone: a handler call that is not the blocking one.
    handled = 1;
    ASSERT_EQ(MIDISendSysex(&held), noErr);
    // The held request must be through the handler before the counter is reset, or it could become
    // the blocking call itself.
    ASSERT_TRUE(service->waitUntilIdle());
    handled = 0;
    ASSERT_EQ(MIDISendSysex(&inFlight), noErr);
    // Once the handler is known to be blocked, the request submitted next has to stay in the queue
    // behind it.
    entered.get_future().wait();
    ASSERT_EQ(MIDISendSysex(&queued), noErr);

    // The removal returns while the handler is still blocked, since the gate opens only
    // afterwards. A removal that waited for the handler would hang here.
    ASSERT_EQ(service->removeDevice(refs.device), noErr);
    release.set_value();
    {
        std::unique_lock<std::mutex> guard(log.lock);
        // Waits for three different requests, not three calls, with a limit so that a missing
        // completion fails the test and does not hang it.
        ASSERT_TRUE(log.changed.wait_for(guard, std::chrono::seconds(5),
                                         [&] { return log.statuses.size() == 3; }));
    }
    // Lets any surplus completion arrive before the lists are compared; three requests having
    // reported does not yet mean that the service has finished.
    ASSERT_TRUE(service->waitUntilIdle());
    for (MIDISysexSendRequest* request : {&held, &inFlight, &queued}) {
        EXPECT_EQ(log.statuses[request], std::vector<OSStatus>{kMIDIUnknownEndpoint});
        EXPECT_TRUE(request->complete);
        EXPECT_EQ(request->bytesToSend, 0u);
    }
    // Nothing is left to complete a second time.
    EXPECT_EQ(service->completeHeldSysex(destination), 0);
    EXPECT_EQ(MIDIFlushOutput(destination), kMIDIUnknownEndpoint);
}

// Removing a device completes its held request on another thread, where the completion may still
// be using the sender's memory. Flushing the destination or disposing of the output port must wait
// for it, even though the destination itself no longer exists.
TEST_F(VirtualMidiServiceTest, flushAndOutputPortDisposalWaitForARunningCompletionOfAGoneDevice) {
    auto refs = service->addDevice(twoEntityDevice());
    const MIDIEndpointRef destination = refs.destinations[0];
    MIDIClientRef client = 0;
    MIDIPortRef port = 0;
    ASSERT_EQ(MIDIClientCreate("test", nullptr, nullptr, &client), noErr);
    ASSERT_EQ(MIDIOutputPortCreate(client, "out", &port), noErr);
    struct Blocking {
        std::promise<void> entered;
        std::shared_future<void> release;
        std::atomic<bool> returned{false};
        static void complete(MIDISysexSendRequest* request) {
            auto* self = static_cast<Blocking*>(request->completionRefCon);
            self->entered.set_value();
            self->release.wait();
            self->returned = true;
        }
    };
    std::promise<void> release;
    Blocking blocking;
    blocking.release = release.get_future().share();
    service->setSysexCompletion(destination, VirtualMidiService::SysexCompletion::Never);
    const uint8_t bytes[] = {0xF0, 0x01, 0xF7};
    MIDISysexSendRequest request;
    request.destination = destination;
    request.data = bytes;
    request.bytesToSend = sizeof bytes;
    request.complete = false;
    request.completionProc = &Blocking::complete;
    request.completionRefCon = &blocking;
    ASSERT_EQ(MIDISendSysex(&request), noErr);
    ASSERT_TRUE(service->waitUntilIdle());
    ASSERT_EQ(service->removeDevice(refs.device), noErr);
    // The completion must be inside its wait before the two calls start, otherwise they might find
    // nothing to wait for.
    blocking.entered.get_future().wait();

    auto flushed = std::async(std::launch::async, [&] {
        MIDIFlushOutput(destination);
        // Read right after the flush returned: true only if the completion had ended by then. The
        // task for the port disposal reports in the same way.
        return blocking.returned.load();
    });
    auto disposed = std::async(std::launch::async, [&] {
        MIDIPortDispose(port);
        return blocking.returned.load();
    });
    // This must stay an EXPECT. An ASSERT would leave the test before the release, and the
    // futures' destructors would then wait for tasks that are themselves waiting for that release.
    EXPECT_EQ(flushed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    EXPECT_TRUE(flushed.get());
    EXPECT_TRUE(disposed.get());
}

}  // namespace

namespace {

// A system backend's writer that fails to hand the bytes over completes the request with its
// failure, never as a success; the next request succeeds again.
TEST_F(VirtualMidiServiceTest, aFailedWriteCompletesTheSysexRequestWithTheFailure) {
    auto refs = service->addDevice(twoEntityDevice());
    MIDIEndpointRef destination = refs.destinations[0];
    std::atomic<bool> fail{true};
    // The writer's return value decides how the request ends. MIDISendSysex returns noErr in both
    // rounds, because the writing happens after submission; the failure appears only in
    // request.status.
    service->setDestinationWriter(destination, [&](MIDIEndpointRef, const auto&) {
        return fail.load() ? kMIDIMessageSendErr : noErr;
    });
    const uint8_t bytes[] = {0xF0, 0x7E, 0xF7};
    for (OSStatus expected : {kMIDIMessageSendErr, noErr}) {
        MIDISysexSendRequest request;
        request.destination = destination;
        request.data = bytes;
        request.bytesToSend = 3;
        request.complete = false;
        ASSERT_EQ(MIDISendSysex(&request), noErr);
        // The record lives for one round of the loop, so it must be complete before the round
        // ends.
        ASSERT_TRUE(service->waitUntilIdle());
        EXPECT_TRUE(request.complete);
        EXPECT_EQ(request.status.load(), expected);
        // From the second round on the writer succeeds, which shows that one failure does not
        // stick to the destination.
        fail = false;
    }
}

}  // namespace

namespace {

TEST_F(VirtualMidiServiceTest, dictionaryPropertiesAndWholePropertyLists) {
    auto refs = service->addDevice(twoEntityDevice());
    // The explicit types choose which alternative each value holds. Comparing the copy read back
    // with the original therefore checks types as well as contents, down into the nested values.
    const MIDIDictionary settings{{"channel", {int32_t{3}}}, {"label", {std::string("Amp")}}};
    ASSERT_EQ(MIDIObjectSetDictionaryProperty(refs.device, "settings", settings), noErr);
    MIDIDictionary back;
    ASSERT_EQ(MIDIObjectGetDictionaryProperty(refs.device, "settings", &back), noErr);
    EXPECT_EQ(back, settings);
    EXPECT_EQ(MIDIObjectGetDictionaryProperty(refs.device, kMIDIPropertyName, &back),
              kMIDIWrongPropertyType);
    ASSERT_EQ(MIDIObjectSetIntegerProperty(refs.device, kMIDIPropertyOffline, 1), noErr);

    MIDIDictionary shallow;
    ASSERT_EQ(MIDIObjectGetProperties(refs.device, &shallow, false), noErr);
    EXPECT_EQ(shallow.at(kMIDIPropertyName), MIDIPropertyValue{std::string("Qor10Zr")});
    EXPECT_EQ(shallow.at(kMIDIPropertyOffline), MIDIPropertyValue{int32_t{1}});
    EXPECT_EQ(shallow.at("settings"), MIDIPropertyValue{settings});
    // A shallow list has no "entities" key at all, whereas the deep one below nests dictionaries:
    // the device holds entities, and each entity holds its sources and destinations.
    EXPECT_EQ(shallow.count("entities"), 0u);

    MIDIDictionary deep;
    ASSERT_EQ(MIDIObjectGetProperties(refs.device, &deep, true), noErr);
    const auto& entities = std::get<MIDIArray>(deep.at("entities").value);
    ASSERT_EQ(entities.size(), 2u);
    const auto& second = std::get<MIDIDictionary>(entities[1].value);
    const auto& sources = std::get<MIDIArray>(second.at("sources").value);
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(std::get<MIDIDictionary>(sources[1].value).at(kMIDIPropertyName),
              MIDIPropertyValue{std::string("Aux 2")});
    // An entity without destinations still has the key, with an empty array, so a reader can use
    // at() without checking first.
    EXPECT_TRUE(std::get<MIDIArray>(second.at("destinations").value).empty());

    ASSERT_EQ(service->removeDevice(refs.device), noErr);
    EXPECT_EQ(MIDIObjectGetProperties(refs.device, &deep, true), kMIDIObjectNotFound);
    // A failed call empties the dictionary, which was still full from the call before, so old
    // properties cannot be mistaken for an answer.
    EXPECT_TRUE(deep.empty());
}

TEST_F(VirtualMidiServiceTest, externalDevicesAreListedApartWithTheirOwnTypes) {
    auto refs = service->addExternalDevice({"Pedal", "", "", {{"Pedal", {"Out"}, {"In"}}}});
    EXPECT_EQ(MIDIGetNumberOfDevices(), 0u);
    EXPECT_EQ(MIDIGetNumberOfSources(), 0u);
    ASSERT_EQ(MIDIGetNumberOfExternalDevices(), 1u);
    EXPECT_EQ(MIDIGetExternalDevice(0), refs.device);
    // An index past the end gives 0, the null reference, and not an error status.
    EXPECT_EQ(MIDIGetExternalDevice(1), 0u);
    EXPECT_EQ(MIDIDeviceGetNumberOfEntities(refs.device), 1u);
    EXPECT_EQ(MIDIEntityGetSource(refs.entities[0], 0), refs.sources[0]);
    int32_t id = 0;
    MIDIObjectRef found = 0;
    // Starts as a type that neither lookup is expected to give, so a lookup that left it unwritten
    // would fail the comparison.
    MIDIObjectType type = kMIDIObjectType_Other;
    ASSERT_EQ(MIDIObjectGetIntegerProperty(refs.sources[0], kMIDIPropertyUniqueID, &id), noErr);
    ASSERT_EQ(MIDIObjectFindByUniqueID(id, &found, &type), noErr);
    EXPECT_EQ(type, kMIDIObjectType_ExternalSource);
    ASSERT_EQ(MIDIObjectGetIntegerProperty(refs.entities[0], kMIDIPropertyUniqueID, &id), noErr);
    ASSERT_EQ(MIDIObjectFindByUniqueID(id, &found, &type), noErr);
    EXPECT_EQ(type, kMIDIObjectType_ExternalEntity);
    ASSERT_EQ(service->removeDevice(refs.device), noErr);
    EXPECT_EQ(MIDIGetNumberOfExternalDevices(), 0u);
}

TEST_F(VirtualMidiServiceTest, restartAndTheOtherSystemNoticesReachClients) {
    NoticeLog log;
    MIDIClientRef client = 0;
    ASSERT_EQ(MIDIClientCreate("detect", &NoticeLog::notify, &log, &client), noErr);
    ASSERT_EQ(MIDIRestart(), noErr);
    service->postThruConnectionsChanged();
    service->postSerialPortOwnerChanged();
    // Each of the three calls queues a single notice and they arrive in the order of the calls: 1
    // for the restart, then 5 and 6.
    EXPECT_EQ(MIDIRunLoopRunOnce(), 3);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"1", "5", "6"}));
}

// A thread that sleeps on other work learns of its notices through its wake-up: called once per
// operation that queued any for its clients, on the posting thread; notices for a thread without
// a wake-up wake nobody and still wait for that thread's pump.
TEST_F(VirtualMidiServiceTest, queuedNoticesCallTheCreatingThreadsWakeUpOnceFromThePoster) {
    struct Wakes {
        std::mutex lock;
        std::vector<std::thread::id> threads;
        std::size_t count() {
            std::lock_guard<std::mutex> guard(lock);
            return threads.size();
        }
    } wakes;
    MIDIRunLoopSetWakeUp([&wakes] {
        std::lock_guard<std::mutex> guard(wakes.lock);
        wakes.threads.push_back(std::this_thread::get_id());
    });
    // Removes the wake-up even when a failed ASSERT leaves the test early. It is declared after
    // wakes and so destroyed before it, which keeps the wake-up from outliving the object it
    // refers to.
    struct ClearWakeUp {
        ~ClearWakeUp() { MIDIRunLoopSetWakeUp({}); }
    } clear;
    NoticeLog first;
    NoticeLog second;
    MIDIClientRef client = 0;
    ASSERT_EQ(MIDIClientCreate("manager", &NoticeLog::notify, &first, &client), noErr);
    ASSERT_EQ(MIDIClientCreate("learn", &NoticeLog::notify, &second, &client), noErr);
    // A client of a thread without a wake-up.
    NoticeLog elsewhere;
    // The client belongs to the thread that creates it, and that thread ends without pumping.
    // Notices for this client are queued but never delivered, and no wake-up is called for them.
    std::thread([&] {
        MIDIClientRef own = 0;
        ASSERT_EQ(MIDIClientCreate("worker", &NoticeLog::notify, &elsewhere, &own), noErr);
    }).join();

    std::thread::id poster;
    std::thread([&] {
        poster = std::this_thread::get_id();
        service->addDevice(twoEntityDevice());  // "object added" and "setup changed"
    }).join();
    // One addition queues two notices for each of this thread's two clients, yet there is a single
    // wake-up, made on the posting thread. A wake-up must therefore only signal its thread and not
    // pump or touch that thread's data unguarded.
    EXPECT_EQ(wakes.threads, std::vector<std::thread::id>{poster});
    EXPECT_EQ(MIDIRunLoopRunOnce(), 4);
    EXPECT_EQ(first.entries, (std::vector<std::string>{"2:0", "1"}));

    ASSERT_EQ(MIDIRestart(), noErr);
    ASSERT_EQ(wakes.count(), 2u);
    // When the posting thread is also the receiving one, the wake-up still runs, on this same
    // thread and before MIDIRestart returns.
    EXPECT_EQ(wakes.threads[1], std::this_thread::get_id());

    MIDIRunLoopSetWakeUp({});
    ASSERT_EQ(MIDIRestart(), noErr);
    EXPECT_EQ(wakes.count(), 2u);
    // Two restarts for two clients make four notices. The second restart came after the wake-up
    // was removed, so removing it stops the calls but loses no notices.
    EXPECT_EQ(MIDIRunLoopRunOnce(), 4);
    EXPECT_TRUE(elsewhere.entries.empty());
}

// A client's own endpoints work in opposite directions: MIDIReceived on its source feeds the input
// ports connected to it, while MIDISend to its destination calls the read procedure given at
// creation. The test follows one packet list both ways and then checks what disposal leaves
// behind.
TEST_F(VirtualMidiServiceTest, endpointsOfAClientSendAndReceiveInProcess) {
    NoticeLog notices;
    MIDIClientRef client = 0;
    ASSERT_EQ(MIDIClientCreate("app", &NoticeLog::notify, &notices, &client), noErr);
    MIDIEndpointRef source = 0;
    MIDIEndpointRef destination = 0;
    ReadLog fromSource;
    ReadLog toDestination;
    ASSERT_EQ(MIDISourceCreate(client, "App Out", &source), noErr);
    ASSERT_EQ(MIDIDestinationCreate(client, "App In", &ReadLog::read, &toDestination, &destination),
              noErr);
    // Starts with a value that is not 0 to show that a refused creation resets the reference.
    MIDIEndpointRef refused = 99;
    EXPECT_EQ(MIDISourceCreate(client + 1000, "nobody", &refused), kMIDIInvalidClient);
    EXPECT_EQ(refused, 0u);
    ASSERT_NE(source, 0u);
    ASSERT_EQ(MIDIGetNumberOfSources(), 1u);
    EXPECT_EQ(MIDIGetSource(0), source);
    EXPECT_EQ(MIDIGetDestination(0), destination);
    EXPECT_EQ(nameOf(destination), "App In");
    MIDIRunLoopRunOnce();
    // Each new endpoint gives its own pair of notices. The number after the colon is the child
    // type, 2 for the source and 3 for the destination.
    EXPECT_EQ(notices.entries, (std::vector<std::string>{"2:2", "1", "2:3", "1"}));

    MIDIPortRef input = 0;
    MIDIPortRef output = 0;
    int connection = 0;
    ASSERT_EQ(MIDIInputPortCreate(client, "in", &ReadLog::read, &fromSource, &input), noErr);
    ASSERT_EQ(MIDIOutputPortCreate(client, "out", &output), noErr);
    ASSERT_EQ(MIDIPortConnectSource(input, source, &connection), noErr);

    alignas(4) uint8_t storage[64];
    auto* list = reinterpret_cast<MIDIPacketList*>(storage);
    const uint8_t noteOn[] = {0x90, 0x40, 0x7F};
    const uint8_t clock = 0xF8;
    MIDIPacket* packet = MIDIPacketListInit(list);
    packet = MIDIPacketListAdd(list, sizeof storage, packet, 0, 3, noteOn);
    MIDIPacketListAdd(list, sizeof storage, packet, 0, 1, &clock);
    ASSERT_EQ(MIDIReceived(source, list), noErr);
    ASSERT_EQ(MIDISend(output, destination, list), noErr);
    ASSERT_TRUE(service->waitUntilIdle());
    using Lists = std::vector<std::vector<std::vector<uint8_t>>>;
    // Both packets stay together in one call, on this path and on the one to the destination.
    EXPECT_EQ(fromSource.lists, (Lists{{{0x90, 0x40, 0x7F}, {0xF8}}}));
    EXPECT_EQ(fromSource.connectionRefCons, std::vector<void*>{&connection});
    EXPECT_EQ(toDestination.lists, (Lists{{{0x90, 0x40, 0x7F}, {0xF8}}}));
    // A destination's read procedure is reached without any connection, so its second refCon is
    // null.
    EXPECT_EQ(toDestination.connectionRefCons, std::vector<void*>{nullptr});

    // Only an endpoint of our own can be fed or disposed of.
    auto refs = service->addDevice(twoEntityDevice());
    EXPECT_EQ(MIDIReceived(refs.sources[0], list), kMIDIWrongEndpointType);
    EXPECT_EQ(MIDIEndpointDispose(refs.sources[0]), kMIDIWrongEndpointType);

    ASSERT_EQ(MIDIEndpointDispose(source), noErr);
    EXPECT_EQ(MIDIEndpointDispose(source), kMIDIUnknownEndpoint);
    EXPECT_EQ(MIDIReceived(source, list), kMIDIUnknownEndpoint);
    // Disposing of the source also ended its connection to the input port, so there is nothing
    // left to disconnect.
    EXPECT_EQ(MIDIPortDisconnectSource(input, source), kMIDINoConnection);
    // Disposing of the client takes its destination with it.
    ASSERT_EQ(MIDIClientDispose(client), noErr);
    EXPECT_EQ(MIDIGetNumberOfDestinations(), 1u);  // the device's own
    EXPECT_EQ(MIDIEndpointDispose(destination), kMIDIUnknownEndpoint);
}

// The counterpart of the disconnection test for a client's own destination: once the disposal
// returns, the read procedure must no longer be running, so its refCon may be freed.
TEST_F(VirtualMidiServiceTest, disposingOfADestinationWaitsForItsRunningReadProcedure) {
    struct Gate {
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released{release.get_future().share()};
        std::atomic<bool> finished{false};
    } gate;
    MIDIClientRef client = 0;
    MIDIEndpointRef destination = 0;
    MIDIPortRef output = 0;
    ASSERT_EQ(MIDIClientCreate("app", nullptr, nullptr, &client), noErr);
    ASSERT_EQ(MIDIDestinationCreate(
                  client, "App In",
                  [](const MIDIPacketList*, void* refCon, void*) {
                      auto* g = static_cast<Gate*>(refCon);
                      g->entered.set_value();
                      g->released.wait();
                      g->finished = true;
                  },
                  &gate, &destination),
              noErr);
    ASSERT_EQ(MIDIOutputPortCreate(client, "out", &output), noErr);
    alignas(4) uint8_t storage[32];
    auto* list = reinterpret_cast<MIDIPacketList*>(storage);
    const uint8_t clock = 0xF8;
    MIDIPacketListAdd(list, sizeof storage, MIDIPacketListInit(list), 0, 1, &clock);
    ASSERT_EQ(MIDISend(output, destination, list), noErr);
    // The disposal must find the procedure running, or the test would pass without having made it
    // wait.
    gate.entered.get_future().wait();
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.release.set_value();
    });
    // Blocks until the releaser thread has opened the gate and the procedure has returned; an
    // early return would find finished still false.
    EXPECT_EQ(MIDIEndpointDispose(destination), noErr);
    EXPECT_TRUE(gate.finished);
    releaser.join();
}

}  // namespace
