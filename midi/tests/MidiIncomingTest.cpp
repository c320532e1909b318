/*
 * Feeds the manager MIDI as controllers would send it and checks what comes out: engine writes,
 * announcements, overlay calls and calls to the device-specific processor. Devices appear through
 * change notices, which reach the manager when the test pumps its run loop. Packets are handled on
 * another thread; engine writes then go through the manager's own queue, and overlay calls through
 * the main queue that the fixture runs by hand. The tests therefore send, wait for these stages in
 * that order, and then read the recordings. Two tests hold an engine write open to see what
 * becomes of messages arriving meanwhile.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ConcurrentQueue.h"
#include "ControllerSimulator.h"
#include "MidiPlatform.h"
#include "MidiTestSupport.h"
#include "QorSimulator.h"

using namespace miditest;

namespace {

using Bytes = ControllerSimulator::Bytes;

// Waits for a condition that other threads make true; a bound only against a hang.
template <typename Condition>
bool eventually(Condition condition) {
    // The steady clock is not moved by changes to the system time. The condition is tested before
    // the limit, so one that is already true returns at once.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::yield();
    }
    return true;
}

// sim stays tied to the MIDI service the base fixture was made with. Tests that install a new
// service must build their own simulator, and their new manager has no blast shield, since only
// SetUp attaches one.
struct Incoming : ManagerFixture {
    ControllerSimulator sim{midi};
    std::shared_ptr<RecordingBlastShield> shield = std::make_shared<RecordingBlastShield>();

    void SetUp() override {
        ManagerFixture::SetUp();
        manager->setBlastShieldDelegate(shield);
    }

    // Delivers the pending change notices to the manager (made on this thread).
    void pump() { MIDIRunLoopRunOnce(); }

    // Plugging alone leaves a pending notice; the pump lets the manager see and connect the
    // device, and announcements() then drops the news of it, so the test starts with an empty
    // record.
    ControllerSimulator::Device plugController(const std::string& name = "Pedal",
                                               int sources = 1) {
        auto device = sim.plug(name, sources);
        pump();
        announcements();
        return device;
    }

    // Sends packets and waits until the handler and the engine writes it queued are done and
    // the main-queue work has run.
    void deliver(const std::function<void()>& send) {
        send();
        settle();
    }
    // The order follows the work: handling packets queues engine writes, and those may leave work
    // for the main queue. Waiting in another order could return with a later stage still to come.
    // The empty block is there only to wait behind the writes already queued. A failed wait ends
    // this helper, not the test.
    void settle() {
        ASSERT_TRUE(sim.waitUntilIdle());
        manager->concurrentMidiQueue().sync([] {});
        mainQueue.runPending();
    }

    // Reading also clears the recording, so a call yields only the writes made since the last one;
    // some tests call it just to start from an empty record.
    std::vector<FakeEngineBridge::Call> writes() {
        auto result = bridge->writes();
        bridge->clear();
        return result;
    }
};

Announcement controllerAvailable(int64_t channel, int64_t cc) {
    return {IDs::midiContinuousControllerAvailableForAssignment(),
            DictionaryParamValue{{{"midiContinuousControllerAvailableForAssignment_channelKey",
                                   PlatformValue::integer(channel)},
                                  {"midiContinuousControllerAvailableForAssignment_CCNumberKey",
                                   PlatformValue::integer(cc)}}}};
}

// The channel goes under the same key as in the controller announcement, and the program key
// shares its prefix; what differs is the announcement's ID and the second key.
Announcement programAvailable(int64_t channel, int64_t program) {
    return {IDs::midiProgramChangeAvailableForAssignment(),
            DictionaryParamValue{
                {{"midiContinuousControllerAvailableForAssignment_channelKey",
                  PlatformValue::integer(channel)},
                 {"midiContinuousControllerAvailableForAssignment_ProgramChangeNumberKey",
                  PlatformValue::integer(program)}}}};
}

// Connecting a device gives the first of these. Losing the last one gives the second and then the
// third, even if learn mode was not on.
const Announcement kAvailable = boolAnnouncement("midiAssignModeAvailable", true);
const Announcement kUnavailable = boolAnnouncement("midiAssignModeAvailable", false);
const Announcement kInactive = boolAnnouncement("midiAssignModeActive", false);

}  // namespace

// ---- source refresh ----

TEST_F(Incoming, refreshScenarios) {
    using Devices = std::map<std::string, ControllerSimulator::Device>;
    // One action and the state expected right after it. The connected list is the manager's whole
    // list, not just the change.
    struct Step {
        const char* what;
        std::function<void(ControllerSimulator&, Devices&, MidiControlManager&)> action;
        std::vector<std::string> connected;  // names listed afterwards
        int ports;                           // live input ports afterwards
    };
    // The key is the handle later steps use, while the name is what the MIDI system shows, so two
    // devices can share a name and still be told apart.
    const auto plug = [](std::string key, std::string name, int sources = 1) {
        return [=](ControllerSimulator& s, Devices& d, MidiControlManager&) {
            d[key] = s.plug(name, sources);
        };
    };
    const auto offline = [](std::string key, bool value) {
        return [=](ControllerSimulator& s, Devices& d, MidiControlManager&) {
            s.setOffline(d.at(key), value);
        };
    };
    // Raises a notice without any device having changed, so the manager refreshes with nothing new
    // to find.
    const auto restart = [](ControllerSimulator&, Devices&, MidiControlManager&) { MIDIRestart(); };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        std::vector<Announcement> announced;
        bool listening;
    };
    // Announcements are compared per row, over all its steps. A notice that changes nothing adds
    // none, so plugging and then restarting gives one kAvailable, while a cycle of going offline
    // and back adds three.
    const std::vector<Row> rows{
        {"a controller plugged in, then a notice that changes nothing",
         {{"plug", plug("a", "Pedal"), {"Pedal"}, 1}, {"restart", restart, {"Pedal"}, 1}},
         {kAvailable},
         true},
        {"the vezurozer's Bluetooth LE names are never connected",
         {{"plug", plug("a", "LE_QorZr"), {}, 0},
          {"plug", plug("b", "LE_QorZr:Bluetooth"), {}, 0}},
         {},
         false},
        {"the last controller going offline ends learn mode",
         {{"plug", plug("a", "Pedal"), {"Pedal"}, 1},
          {"learn", [](ControllerSimulator&, Devices&, MidiControlManager& m) {
               // Learn mode is switched on so that its end can be seen: the next step must leave
               // it off without the test touching it.
               m.isInMidiAssignmentMode = true;
           }, {"Pedal"}, 1},
          {"offline", offline("a", true), {}, 0}},
         {kAvailable, kUnavailable, kInactive},
         false},
        {"two devices of one name: one offline disconnects nothing",
         {{"plug", plug("a", "Twin"), {"Twin"}, 1},
          {"plug twin", plug("b", "Twin"), {"Twin"}, 1},
          {"first offline", offline("a", true), {"Twin"}, 1},
          {"second offline", offline("b", true), {}, 0}},
         {kAvailable, kUnavailable, kInactive},
         false},
        {"a device removed outright keeps its entries",
         {{"plug", plug("a", "Pedal"), {"Pedal"}, 1},
          {"remove", [](ControllerSimulator& s, Devices& d, MidiControlManager&) {
               // A device marked offline is let go, but one that is gone altogether leaves its
               // name and its live port behind.
               s.remove(d.at("a"));
           }, {"Pedal"}, 1}},
         {kAvailable},
         true},
        {"a renamed device is connected again under its new name",
         {{"plug", plug("a", "Pedal"), {"Pedal"}, 1},
          {"rename", [](ControllerSimulator& s, Devices& d, MidiControlManager&) {
               // Connections go by name, so the new name counts as a new device: it gets a second
               // port and a second kAvailable, and the old name stays listed with its own port.
               s.rename(d.at("a"), "Pedal 2");
           }, {"Pedal", "Pedal 2"}, 2}},
         {kAvailable, kAvailable},
         true},
        {"unreadable properties skip the device until the next refresh",
         {{"plug while reads fail", [](ControllerSimulator& s, Devices& d, MidiControlManager&) {
               // The device is present but cannot be identified, so it is passed over with no port
               // and no announcement.
               s.failPropertyReads(0);
               d["a"] = s.plug("Pedal");
           }, {}, 0},
          {"reads work again", [](ControllerSimulator& s, Devices&, MidiControlManager&) {
               s.clearFailures();
               // The manager refreshes on a notice, so readable properties alone would not make it
               // look again.
               MIDIRestart();
           }, {"Pedal"}, 1},
          {"offline, the name unreadable on its second read",
           [](ControllerSimulator& s, Devices& d, MidiControlManager&) {
               // Without the name the manager cannot tell which entry to drop, so the connection
               // stays until a later refresh can read it.
               s.setOffline(d.at("a"), true);
               s.failPropertyReads(0, 2);
           }, {"Pedal"}, 1},
          {"readable again", [](ControllerSimulator& s, Devices&, MidiControlManager&) {
               s.clearFailures();
               MIDIRestart();
           }, {}, 0}},
         {kAvailable, kUnavailable, kInactive},
         false},
        {"repeated plugging keeps one live port",
         {{"plug", plug("a", "Pedal"), {"Pedal"}, 1},
          {"off", offline("a", true), {}, 0},
          {"on", offline("a", false), {"Pedal"}, 1},
          {"off", offline("a", true), {}, 0},
          {"on", offline("a", false), {"Pedal"}, 1}},
         {kAvailable, kUnavailable, kInactive, kAvailable, kUnavailable, kInactive, kAvailable},
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The old manager goes before the service it was made on is replaced, and the new one is
        // made after, so that it registers with the new service. Rows then share no devices or
        // ports.
        manager.reset();
        midi = VirtualMidiService::installNew();
        ControllerSimulator simulator(midi);
        manager = makeManager();
        announcements();
        Devices devices;
        for (const auto& step : row.steps) {
            SCOPED_TRACE(step.what);
            step.action(simulator, devices, *manager);
            // The pump must run on the thread that made the manager; without it the action would
            // leave only a pending notice.
            pump();
            EXPECT_EQ(manager->connectedDeviceNames(), step.connected);
            // Ports are counted twice, as the service knows them and as the manager lists them, so
            // a port dropped on one side only is noticed.
            EXPECT_EQ(midi->liveInputPortCount(), step.ports);
            EXPECT_EQ(manager->midiInputPorts().size(), static_cast<size_t>(step.ports));
        }
        EXPECT_EQ(announcements(), row.announced);
        EXPECT_EQ(manager->isListeningToBTLEMidiPort, row.listening);
        if (!row.listening) {
            EXPECT_FALSE(manager->isInMidiAssignmentMode);
        }
    }
}

TEST_F(Incoming, onlyOneSourceOfADeviceIsConnectedTheNextWhenTheFirstFails) {
    for (const bool firstFails : {false, true}) {
        SCOPED_TRACE(firstFails ? "first connection fails" : "first connects");
        manager.reset();
        midi = VirtualMidiService::installNew();
        ControllerSimulator simulator(midi);
        manager = makeManager();
        // Armed after the manager exists and before the plug, so the failure falls on the first
        // connection attempt for this device.
        if (firstFails) midi->setFailure(VirtualMidiService::Operation::PortConnectSource, -1, 1);
        const auto device = simulator.plug("Multi", 3);
        pump();
        EXPECT_EQ(midi->liveInputPortCount(), 1);
        // Learn mode turns a received message into an announcement without any binding, which
        // makes the connected source visible.
        manager->isInMidiAssignmentMode = true;
        announcements();
        // Source i sends controller number i, so the announced number names the connected source:
        // 0 when the first connects, 1 when its connection fails. A second connected source would
        // add an announcement.
        for (int i = 0; i < 3; ++i)
            simulator.send(device.sources[static_cast<size_t>(i)],
                           {ControllerSimulator::controlChange(0, i, 1)});
        ASSERT_TRUE(simulator.waitUntilIdle());
        EXPECT_EQ(announcements(), (std::vector<Announcement>{
                                       controllerAvailable(0, firstFails ? 1 : 0)}));
    }
}

TEST_F(Incoming, theVezurozersOwnUsbDeviceIsAControllerWhoseSysExChangesNothing) {
    QorSimulator vezurozer(midi, QorSimulator::Model::Qor10Zr);
    vezurozer.plug();
    pump();
    EXPECT_EQ(manager->connectedDeviceNames(), (std::vector<std::string>{vezurozer.endpointName()}));
    EXPECT_EQ(announcements(), (std::vector<Announcement>{kAvailable}));
    manager->isInMidiAssignmentMode = true;
    vezurozer.sendToHost({0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7});
    // This message serves as a marker. It is sent after the SysEx, so once it has been announced,
    // an announcement caused by the SysEx would be in the record too.
    vezurozer.sendToHost(ControllerSimulator::controlChange(2, 3, 4));
    ASSERT_TRUE(eventually([&] { return recorder->setCount() > 0; }));
    EXPECT_EQ(announcements(), (std::vector<Announcement>{controllerAvailable(2, 3)}));
    EXPECT_TRUE(bridge->writes().empty());
}

// ---- packets ----

TEST_F(Incoming, learnModeAnnouncesEachNewControllerOnceAndAppliesNothing) {
    const auto pedal = plugController();
    // Controller 7 and program 5 are bound, so the empty list of engine writes below means that
    // learn mode held them back and not that there was nothing to write.
    manager->assignAssetParam(7, 0, "QorGroupAmp", testParam("ampClean", "gain"));
    manager->assignDevicePresetIndex(MidiControlManager::ProgramChangeNumber{5}, 1, 2);
    announcements();
    manager->isInMidiAssignmentMode = true;
    deliver([&] {
        for (int value : {1, 2, 3}) sim.sendControlChange(pedal, 0, 7, value);
        sim.sendControlChange(pedal, 0, 8, 9);
        sim.sendControlChange(pedal, 0, 7, 10);
        sim.sendProgramChange(pedal, 1, 5);
        sim.sendProgramChange(pedal, 1, 5);
        sim.sendProgramChange(pedal, 1, 6);
    });
    // A message is compared only with the last one of its kind, not with all seen before.
    // Controller 7 with three values is announced once, then 8, then 7 again; program 5 sent twice
    // is announced once, then 6. Eight messages give five announcements.
    EXPECT_EQ(announcements(),
              (std::vector<Announcement>{controllerAvailable(0, 7), controllerAvailable(0, 8),
                                         controllerAvailable(0, 7), programAvailable(1, 5),
                                         programAvailable(1, 6)}));
    // The two fields are kept side by side: the program changes have not cleared the last
    // controller.
    EXPECT_EQ(manager->lastMidiControllerReceived(), (MidiControllerAddress{0, 7}));
    EXPECT_EQ(manager->lastMidiProgramChangeReceived(), (MidiProgramChangeAddress{1, 6}));
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(shield->calls().empty());

    // Outside learn mode any message clears both fields, bound or not.
    manager->isInMidiAssignmentMode = false;
    deliver([&] { sim.sendControlChange(pedal, 9, 99, 1); });
    EXPECT_FALSE(manager->lastMidiControllerReceived());
    EXPECT_FALSE(manager->lastMidiProgramChangeReceived());
    // Set by hand, because the message before has cleared the field; this way a program change can
    // be seen to clear the controller field as well.
    manager->setLastMidiControllerReceived(MidiControllerAddress{1, 1});
    deliver([&] { sim.sendProgramChange(pedal, 9, 99); });
    EXPECT_FALSE(manager->lastMidiControllerReceived());
    EXPECT_TRUE(writes().empty());
}

TEST_F(Incoming, boundMessagesReachTheEngine) {
    const auto pedal = plugController();
    manager->assignAssetParam(7, 0, "QorGroupAmp", testParam("ampLead", "gain"));
    manager->assignDevicePresetIndex(MidiControlManager::ControllerNumber{9}, 0, 3);
    manager->assignDevicePresetIndex(MidiControlManager::ProgramChangeNumber{5}, 1, 2);
    writes();
    // The packets field is a list of sends, and each send is a list of packets handed over
    // together; written and overlay cover the whole row.
    struct Row {
        const char* name;
        std::vector<std::vector<Bytes>> packets;
        std::vector<std::tuple<std::string, std::string, PlatformValue>> written;
        std::vector<RecordingBlastShield::Call> overlay;
    };
    // The expected gains follow -60 + 60 * value / 127, so 0 gives -60, 127 gives 0 and 5 gives
    // about -57.64. For a preset the value does not matter: controller 9 at 0 still loads index 3,
    // shown as Preset 4. In the last row only the 5 counts: the clock travels in a packet of its
    // own, so the Control Change after it is first in its packet.
    const std::vector<Row> rows{
        {"an asset parameter at its low end",
         {{ControllerSimulator::controlChange(0, 7, 0)}},
         {{"setFloatValue", "gain", PlatformValue::real(-60.0)}},
         {}},
        {"an asset parameter at its high end",
         {{ControllerSimulator::controlChange(0, 7, 127)}},
         {{"setFloatValue", "gain", PlatformValue::real(0.0)}},
         {}},
        {"only the first message of a packet",
         {{{0xB0, 7, 0, 0xB0, 7, 127}}},
         {{"setFloatValue", "gain", PlatformValue::real(-60.0)}},
         {}},
        {"a preset by controller at value 0",
         {{ControllerSimulator::controlChange(0, 9, 0)}},
         {{"setIntegerValue", "currentDevicePresetIndex", PlatformValue::integer(3)}},
         {{"show", "Loading Preset 4", false, {}}, {"hide", "", false, {}}}},
        {"a preset by program",
         {{ControllerSimulator::programChange(1, 5)}},
         {{"setIntegerValue", "currentDevicePresetIndex", PlatformValue::integer(2)}},
         {{"show", "Loading Preset 3", false, {}}, {"hide", "", false, {}}}},
        {"notes, clock, SysEx, a data byte first and unbound messages",
         {{ControllerSimulator::noteOn(0, 7, 100)},
          {ControllerSimulator::clock(), ControllerSimulator::controlChange(0, 7, 5)},
          {ControllerSimulator::sysex({0xB0, 7, 3})},
          {{0x07, 0x40}},
          {ControllerSimulator::controlChange(1, 7, 5)},
          {ControllerSimulator::programChange(0, 5)}},
         {{"setFloatValue", "gain", PlatformValue::real(-60.0 + 60.0 * 5 / 127)}},
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The shield's calls pile up over the rows, so each row compares only those past this
        // mark.
        const size_t overlayBefore = shield->calls().size();
        deliver([&] {
            for (const auto& packets : row.packets) sim.send(pedal.source(), packets);
        });
        const auto calls = writes();
        // A wrong count must stop the test here, since the loop indexes row.written by the same i.
        ASSERT_EQ(calls.size(), row.written.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].operation, std::get<0>(row.written[i]));
            EXPECT_EQ(calls[i].paramID, std::get<1>(row.written[i]));
            // Preset indexes are compared as doubles too; the tolerance leaves room for rounding
            // in the gains.
            EXPECT_NEAR(calls[i].value.doubleValue(), std::get<2>(row.written[i]).doubleValue(),
                        1e-4);
            EXPECT_FALSE(calls[i].onDevice);
        }
        const auto overlay = shield->calls();
        EXPECT_EQ(std::vector<RecordingBlastShield::Call>(overlay.begin() + overlayBefore,
                                                          overlay.end()),
                  row.overlay);
        for (auto it = overlay.begin() + overlayBefore; it != overlay.end(); ++it)
            EXPECT_EQ(it->thread, std::this_thread::get_id()) << "overlay off the main queue";
    }
}

TEST_F(Incoming, aSlotControllerDividesItsRangeAmongTheAssets) {
    const auto pedal = plugController();
    // The lowest value of each band, by number of assets.
    const std::map<int, std::vector<int>> bands{
        {2, {0, 64}}, {3, {0, 42, 84}}, {4, {0, 32, 64, 96}}, {5, {0, 25, 50, 75, 100}},
        {6, {0, 21, 42, 63, 84, 105}}};
    const std::string slotParam = "graphSlot_AssetEngineID";
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE(std::to_string(n) + " assets");
        const std::string group = "QorGroupFx" + std::to_string(n);
        // Each size gets a controller of its own, 21 to 26, so the slots bound earlier stay bound
        // without interfering.
        manager->assignSlotAsset(20 + n, 0, group, slotParam, "catFx" + std::to_string(n));
        writes();
        // With one asset there is nothing to choose, so nothing is written even though the slot
        // reports another asset. The continue is needed as well: bands has no entry for 1, and
        // at(1) would throw.
        if (n == 1) {
            bridge->setReadAnswer(group, slotParam, PlatformValue::string("elsewhere"));
            deliver([&] {
                for (int v : {0, 64, 127}) sim.sendControlChange(pedal, 0, 20 + n, v);
            });
            EXPECT_TRUE(writes().empty());
            continue;
        }
        // A band is 128 / n wide, rounded down, and the last one takes what is left. With 6 assets
        // the width is 21, so the last band covers 105 to 127, which is 23 values.
        const auto& lows = bands.at(n);
        for (size_t band = 0; band < lows.size(); ++band) {
            // Both edges of a band are tried. For 3 assets the middle band runs from 42 to 83, and
            // the top band ends at 127.
            const int high = band + 1 < lows.size() ? lows[band + 1] - 1 : 127;
            const std::string asset = "fx" + std::to_string(n) + "_" + std::to_string(band);
            for (int v : {lows[band], high}) {
                SCOPED_TRACE("value " + std::to_string(v));
                // The slot must report an asset other than the wanted one, or the write would be
                // skipped. This is set again for each value, because the check below changes the
                // answer to the asset itself.
                bridge->setReadAnswer(group, slotParam, PlatformValue::string("elsewhere"));
                deliver([&] { sim.sendControlChange(pedal, 0, 20 + n, v); });
                auto calls = writes();
                ASSERT_EQ(calls.size(), 1u);
                EXPECT_EQ(calls[0].operation, "setStringValue");
                EXPECT_EQ(calls[0].groupID, group);
                EXPECT_EQ(calls[0].paramID, slotParam);
                EXPECT_EQ(calls[0].value.stringValue(), asset);
                // Inside the current asset's band nothing is sent.
                bridge->setReadAnswer(group, slotParam, PlatformValue::string(asset));
                deliver([&] { sim.sendControlChange(pedal, 0, 20 + n, v); });
                EXPECT_TRUE(writes().empty());
            }
        }
    }
}

TEST_F(Incoming, messagesDuringAPresetLoadAreDropped) {
    const auto pedal = plugController();
    manager->assignAssetParam(7, 0, "QorGroupAmp", testParam("ampClean", "gain"));
    manager->assignDevicePresetIndex(MidiControlManager::ProgramChangeNumber{1}, 0, 0);
    writes();
    announcements();
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false;
    // Runs inside the engine write and holds it until released, which stands in for a slow preset
    // load. Writes to other parameters pass, so a knob message that got through would be recorded.
    bridge->setWriteHook([&](const FakeEngineBridge::Call& call) {
        if (call.paramID != "currentDevicePresetIndex") return;
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    sim.sendProgramChange(pedal, 0, 1);
    {
        std::unique_lock lock(mutex);
        // Without this wait the next messages might arrive before the load has begun and be
        // handled normally.
        changed.wait(lock, [&] { return entered; });
    }
    EXPECT_TRUE(manager->devicePresetChangeIsProcessing);
    // Two messages arrive during the load: a bound one, then one in learn mode, where it would
    // normally be announced. Neither may leave a trace.
    sim.sendControlChange(pedal, 0, 7, 100);
    manager->isInMidiAssignmentMode = true;
    sim.sendControlChange(pedal, 0, 8, 1);
    // Calling settle() here would wait behind the engine write that the hook is holding, and the
    // release comes only further down.
    ASSERT_TRUE(sim.waitUntilIdle());
    manager->isInMidiAssignmentMode = false;
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    settle();
    EXPECT_FALSE(manager->devicePresetChangeIsProcessing);
    auto calls = writes();
    // A single write means that the dropped messages were not kept and played back after the load.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].paramID, "currentDevicePresetIndex");
    EXPECT_TRUE(announcements().empty());
    EXPECT_EQ(shield->calls(), (std::vector<RecordingBlastShield::Call>{
                                   {"show", "Loading Preset 1", false, {}}, {"hide", "", false, {}}}));
    // The same message is accepted now, which shows that the end of the load opens the way again.
    deliver([&] { sim.sendControlChange(pedal, 0, 7, 100); });
    EXPECT_EQ(writes().size(), 1u);
}

// A flood of controller messages while the engine is slow: each target gets its latest value
// once the engine is free again, never the whole backlog replayed.
TEST_F(Incoming, aFloodSendsEachTargetsLatestValueOnce) {
    const auto pedal = plugController();
    manager->assignAssetParam(7, 0, "QorGroupAmp", testParam("ampLead", "gain"));
    manager->assignDevicePresetIndex(MidiControlManager::ControllerNumber{9}, 0, 3);
    writes();
    struct Row {
        const char* name;
        int controller;
        std::string paramID;   // the engine write the flood leads to
        double last;           // the value of the last one
        std::vector<RecordingBlastShield::Call> overlay;
    };
    // The sweep ends at 100, so the last gain is -60 + 60 * 100 / 127, about -12.76. For the
    // preset controller the value does not matter, and index 3 is expected.
    const std::vector<Row> rows{
        {"a knob swept while the engine is busy", 7, "gain", -60.0 + 60.0 * 100 / 127, {}},
        {"a preset controller swept", 9, "currentDevicePresetIndex", 3,
         {{"show", "Loading Preset 4", false, {}}, {"hide", "", false, {}}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t overlayBefore = shield->calls().size();
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false, released = false;
        bridge->setWriteHook([&](const FakeEngineBridge::Call& call) {
            if (call.paramID != "gain") return;
            std::unique_lock lock(mutex);
            // Only the first gain write is held; a later one finds entered already set and passes.
            if (entered) return;
            entered = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        });
        // A knob write holds the engine while the sweep arrives.
        sim.sendControlChange(pedal, 0, 7, 0);
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return entered; });
        }
        // 4 * 127 + 1 = 509 messages arrive while the engine is held. They finish on 100 and not
        // on the sweep's top of 127, so the latest value cannot be mistaken for the highest.
        for (int round = 0; round < 4; ++round) {
            for (int v = 1; v <= 127; ++v) sim.sendControlChange(pedal, 0, row.controller, v);
        }
        sim.sendControlChange(pedal, 0, row.controller, 100);
        // The handler has to get through the whole sweep while the engine is still held, so
        // receiving must not wait for the engine.
        ASSERT_TRUE(sim.waitUntilIdle());
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
        settle();
        // The hook refers to this row's locals, so it is removed before they go out of scope, once
        // settle() has let the last write finish.
        bridge->setWriteHook({});
        const auto calls = writes();
        ASSERT_EQ(calls.size(), 2u) << "the held write and the sweep's latest value";
        EXPECT_EQ(calls[1].paramID, row.paramID);
        EXPECT_NEAR(calls[1].value.doubleValue(), row.last, 1e-4);
        const auto overlay = shield->calls();
        // The preset sweep shows and hides the overlay once: it follows the load that was made,
        // not the 509 messages.
        EXPECT_EQ(std::vector<RecordingBlastShield::Call>(overlay.begin() + overlayBefore,
                                                          overlay.end()),
                  row.overlay);
    }
}

TEST_F(Incoming, deviceSpecificValuesGoToTheProcessorOnTheReceiveThread) {
    // Calls are recorded on the receive thread and read on the test thread, so the lock guards the
    // list on both sides.
    struct Recording : DeviceSpecificMidiProcessorDelegate {
        std::mutex mutex;
        std::vector<std::tuple<int64_t, std::string, std::string, std::thread::id>> calls;
        void processDeviceSpecificControlChange(int64_t value, const std::string& groupID,
                                                const std::string& paramID) override {
            std::lock_guard lock(mutex);
            calls.emplace_back(value, groupID, paramID, std::this_thread::get_id());
        }
    };
    auto processor = std::make_shared<Recording>();
    manager->setDeviceSpecificMidiProcessorDelegate(processor);
    const auto pedal = plugController();
    manager->assignDeviceSpecific(3, 0, "QorGroupFx1", "graphSlot_EnabledState");
    deliver([&] {
        // The values reach the processor unscaled, unlike those of an asset parameter, and in the
        // order sent.
        sim.sendControlChange(pedal, 0, 3, 127);
        sim.sendControlChange(pedal, 0, 3, 0);
    });
    std::lock_guard lock(processor->mutex);
    ASSERT_EQ(processor->calls.size(), 2u);
    EXPECT_EQ(std::get<0>(processor->calls[0]), 127);
    EXPECT_EQ(std::get<0>(processor->calls[1]), 0);
    EXPECT_EQ(std::get<1>(processor->calls[0]), "QorGroupFx1");
    EXPECT_EQ(std::get<2>(processor->calls[0]), "graphSlot_EnabledState");
    // The main queue runs on this thread, so a different ID shows that the call did not go by way
    // of it.
    EXPECT_NE(std::get<3>(processor->calls[0]), std::this_thread::get_id());
}

TEST_F(Incoming, controllersKeepSendingWhileTablesAndLearnModeChange) {
    // Every message carries a controller number whose low four bits are its channel, so a pair
    // read half from one message and half from another shows up.
    const auto pedal = plugController();
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    // The watcher reads the pair while messages replace or clear it. Controller 37 must come with
    // channel 5, since 37 & 0x0F is 5.
    std::thread watcher([&] {
        while (!done) {
            if (auto last = manager->lastMidiControllerReceived())
                torn += (last->cCNumber & 0x0F) != last->channel;
        }
    });
    std::atomic<int> remaining{8};
    const auto gain = testParam("ampClean", "gain");
    for (int task = 0; task < 8; ++task) {
        zq::dispatch::ConcurrentQueue::global().async([&, task] {
            for (int round = 0; round < 30; ++round) {
                // Neighbouring tasks overlap: task 0 uses controllers 0 to 29 and task 1 uses 16
                // to 45, so they take controllers from each other. The remainder wraps task 7 from
                // 127 round to 0 and on to 13.
                const int cc = (task * 16 + round) % 128;
                manager->assignAssetParam(cc, cc & 0x0F, "G" + std::to_string(task), gain);
                // The slot takes over the controller just given to the parameter, so a round goes
                // through eviction as well as removal.
                manager->assignSlotAsset(cc, cc & 0x0F, "S" + std::to_string(task),
                                         "graphSlot_AssetEngineID", "catFx4");
                manager->removeSlotAssetAssignment("S" + std::to_string(task));
            }
            // This is the task's last use of the test's locals, which it holds by reference; the
            // test must not leave before the count is 0.
            --remaining;
        });
    }
    for (int i = 0; i < 600; ++i) {
        // 7 has no factor in common with 128, so the first 128 messages reach each controller
        // number once before any repeats.
        const int cc = (i * 7) % 128;
        sim.sendControlChange(pedal, cc & 0x0F, cc, i % 128);
        // Learn mode flips at 0, 50 and so on up to 550, 12 times, so it ends off as it began.
        // Messages store the pair while it is on and clear it while it is off, and the watcher may
        // meet both.
        if (i % 50 == 0) manager->isInMidiAssignmentMode = !manager->isInMidiAssignmentMode;
    }
    ASSERT_TRUE(eventually([&] { return remaining == 0; }));
    settle();
    // The watcher is stopped only when the tasks and the packets are both done, so it overlaps all
    // of the changes.
    done = true;
    watcher.join();
    EXPECT_EQ(torn.load(), 0);
}
