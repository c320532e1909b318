#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "APIV3Engine.h"
#include "APIV3EngineIntegrator.h"
#include "EditorLibrarian.h"
#include "IZeDorNotificationDelegate.h"
#include "IZeDorTunerDelegate.h"
#include "ParamValueServer.h"
#include "QorSimulator.h"
#include "ScreenLog.h"
#include "SimulatedBridge.h"
#include "TempFolder.h"
#include "ZqBuffer.h"
#include "ZqEditorNotifications.h"
#include "ZqString.h"
#include "ZqTime.h"
#include "ZqVariant.h"

// What the bridge's unit tests take for granted of the engine when they script their fake
// engine (FakeEditorLibrarian and the fixtures built on it), asked once more of the real engine
// over the simulated vezurozer: the answers of the calls the bridge makes offline and connected,
// and the thread on which each notification that follows arrives. A row that fails shows a fake
// that tells the bridge's tests something the engine does not do (or an engine that changed).

namespace {

constexpr uint32_t kNoIndex = 0xFFFFFFFF;

std::string text(const ZqString& value) {
    return std::string(value.length() == 0 ? "" : value.text(), value.length());
}

std::string slotURL(uint32_t slot) {
    return "zqdevice://0x00240002:/preset/0/" + std::to_string(slot);
}

// Sits between the engine and the bridge: keeps the name and thread of every notification and
// passes it on.
class NotificationTap : public IZeDorNotificationDelegate {
public:
    struct Seen {
        std::string name;
        std::thread::id thread;
    };

    void forwardTo(IZeDorNotificationDelegate* bridge) { bridge_ = bridge; }

    int32_t handleZeDorNotification(const ZqString* name, const ZqVariant* payload,
                                    void* context) override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            seen_.push_back({text(*name), std::this_thread::get_id()});
        }
        changed_.notify_all();
        return bridge_ != nullptr ? bridge_->handleZeDorNotification(name, payload, context) : 0;
    }

    std::vector<Seen> seen(size_t from) const {
        std::lock_guard<std::mutex> guard(mutex_);
        return {seen_.begin() + static_cast<std::ptrdiff_t>(std::min(from, seen_.size())),
                seen_.end()};
    }
    size_t size() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return seen_.size();
    }
    // Waits, for a bounded time under the process-wide time scale, for a notification of that
    // name at or after `from`; the first such one.
    std::optional<Seen> waitFor(const std::string& name, size_t from) const {
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<Seen> found;
        changed_.wait_for(lock, std::chrono::nanoseconds(ZqScaledNanoseconds(ScreenLog::kWaitMs)),
                          [&] {
                              for (size_t i = from; i < seen_.size() && !found; ++i) {
                                  if (seen_[i].name == name) {
                                      found = seen_[i];
                                  }
                              }
                              return found.has_value();
                          });
        return found;
    }
    std::string describe(size_t from) const {
        std::string lines;
        for (const Seen& entry : seen(from)) {
            lines += entry.name + "\n";
        }
        return lines;
    }

private:
    IZeDorNotificationDelegate* bridge_ = nullptr;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Seen> seen_;
};

// A call's result, and its out value as text.
struct Answer {
    int64_t result = 0;
    std::string out;
};

// What a row needs besides the engine.
struct Probe {
    IZqEditorLibrarian& engine;
    SimulatedBridge& rig;
    std::string file;  // the URL of a preset file in a folder of the test's
};

enum class State { offline, connected };
// Where the notification that follows the call arrives: on the calling thread before the call
// returns, or later on one of the engine's own threads.
enum class Where { none, callingThread, engineThread };

struct Row {
    State state;
    const char* what;  // the behaviour, and where the bridge's unit tests give it to their fake
    std::function<Answer(Probe&)> call;
    std::function<bool(const Answer&)> holds;
    const char* notification = nullptr;
    Where where = Where::none;
};

bool succeeds(const Answer& answer) {
    return answer.result >= 0;
}
std::function<bool(const Answer&)> is(int64_t result, const std::string& out = "") {
    return [=](const Answer& answer) { return answer.result == result && answer.out == out; };
}
std::function<bool(const Answer&)> succeedsWith(const std::string& out) {
    return [=](const Answer& answer) { return answer.result >= 0 && answer.out == out; };
}

Answer flag(bool value) {
    return {value ? 1 : 0, ""};
}
Answer presetIndex(IZqEditorLibrarian& engine) {
    uint32_t first = kNoIndex;
    uint32_t index = kNoIndex;
    const int32_t result = engine.GetCurrentIndices(&first, &index);
    return {result, std::to_string(index)};
}
Answer presetName(IZqEditorLibrarian& engine) {
    ZqVariant name;
    const int32_t result = engine.GetPresetProperty(ZqVariant("name"), &name);
    return {result, text(ZqString(name, false))};
}
Answer slotNames(IZqEditorLibrarian& engine) {
    Answer answer;
    for (uint32_t slot = 0; slot < SimulatedBridge::slotNames().size(); ++slot) {
        ZqString name;
        const int32_t result = engine.GetObjectName(ZqString(slotURL(slot).c_str()), &name);
        answer.result = std::min<int64_t>(answer.result, result);
        answer.out += (slot == 0 ? "" : ", ") + text(name);
    }
    return answer;
}
Answer knobWrite(Probe& probe, float value) {
    return {probe.engine.SetGroupParamValue(nullptr, ZqVariant(probe.rig.knobGroup().c_str()),
                                            ZqVariant(probe.rig.knobParam().c_str()),
                                            ZqVariant(value)),
            ""};
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        out += (out.empty() ? "" : ", ") + name;
    }
    return out;
}

class EngineConformance : public ::testing::Test {
protected:
    // Declared first: the engine may report to it until the rig has torn the bridge down.
    NotificationTap tap;
    zqtest::TempFolder folder;
    SimulatedBridge rig;
};

TEST_F(EngineConformance, theFakeEnginesAnswersAndNotificationThreadsAreTheRealEngines) {
    const std::string currentName = SimulatedBridge::slotNames()[SimulatedBridge::kCurrentSlot];
    const Row rows[] = {
        // Started, before the screens ask for the connection: the engine edits its offline
        // preset. The fixtures' offline cases script "IsConnected" 0 and leave the rest.
        {State::offline, "not connected (IsConnected 0)",
         [](Probe& p) { return flag(p.engine.IsConnected()); }, is(0)},
        {State::offline, "clean (GetDirtyState unscripted)",
         [](Probe& p) { return flag(p.engine.GetDirtyState()); }, is(0)},
        {State::offline, "no current slot (GetCurrentIndices leaves the index)",
         [](Probe& p) { return presetIndex(p.engine); },
         [](const Answer& a) { return a.result < 0 && a.out == std::to_string(kNoIndex); }},
        {State::offline, "the preset has a name (GetPresetProperty name answers 0)",
         [](Probe& p) { return presetName(p.engine); },
         [](const Answer& a) { return a.result == 0 && !a.out.empty(); }},
        {State::offline, "a knob write is taken (ServicedIntegrator, StringWriteTest: 0)",
         [](Probe& p) { return knobWrite(p, 2.5F); }, succeeds, kEditBuffer_ParamChanged,
         Where::callingThread},
        {State::offline, "a preset saves to a file (savesThePresetToAFile: 0)",
         [](Probe& p) { return Answer{p.engine.SavePreset(ZqString(p.file.c_str())), ""}; },
         succeeds},
        {State::offline, "a preset file loads offline (loadsAPresetFile: 0)",
         [](Probe& p) { return Answer{p.engine.LoadPreset(ZqString(p.file.c_str())), ""}; },
         succeeds},
        {State::offline, "the preset's text (GetPresetData form 0: 0 and bytes)",
         [](Probe& p) {
             ZqBuffer data;
             const int32_t result = p.engine.GetPresetData(&data, 0);
             return Answer{result, data.length() > 0 ? "bytes" : ""};
         },
         succeedsWith("bytes")},

        // After the connect command, as scriptConnectedEngine has it.
        {State::connected, "connected (IsConnected 1)",
         [](Probe& p) { return flag(p.engine.IsConnected()); }, is(1)},
        {State::connected, "clean after the connect (GetDirtyState unscripted)",
         [](Probe& p) { return flag(p.engine.GetDirtyState()); }, is(0)},
        {State::connected, "the device's current slot (GetCurrentIndices 0, presetIndex)",
         [](Probe& p) { return presetIndex(p.engine); },
         is(0, std::to_string(SimulatedBridge::kCurrentSlot))},
        {State::connected, "the edited preset's name (GetPresetProperty name: 0, \"Edited\")",
         [](Probe& p) { return presetName(p.engine); }, is(0, currentName)},
        {State::connected, "every slot's name (SlotEngine: 0 and the name)",
         [](Probe& p) { return slotNames(p.engine); },
         is(0, joined(SimulatedBridge::slotNames()))},
        // Before any knob write of the screens: a turn reported while one is still queued for
        // the device is dropped.
        {State::connected, "a knob turned on the device (the tests raise it themselves)",
         [](Probe& p) {
             return flag(p.rig.sim().turnKnobOnDevice(p.rig.ampBlock(), p.rig.knobParam(),
                                                      QorSimulator::DeviceValue::ofFloat(3.0F)));
         },
         is(1), kEditBuffer_ParamChanged, Where::engineThread},
        {State::connected, "a knob write is taken (ServicedIntegrator: 0)",
         [](Probe& p) { return knobWrite(p, 7.5F); }, succeeds, kEditBuffer_ParamChanged,
         Where::callingThread},
        {State::connected, "a parameter the preset lacks is refused (writesReachTheEngine: -4)",
         [](Probe& p) {
             return Answer{p.engine.SetGroupParamValue(nullptr, ZqVariant("QorGroupGate"),
                                                       ZqVariant("noSuchSwitch"), ZqVariant(true)),
                           ""};
         },
         is(-4)},
        {State::connected, "any preset property is taken (writesReachTheEngine: 0)",
         [](Probe& p) {
             return Answer{
                 p.engine.SetPresetProperty(ZqVariant("noSuchProperty"), ZqVariant(1.0F)), ""};
         },
         is(0)},
        {State::connected, "a system setting write is taken (ServicedIntegrator: 0)",
         [](Probe& p) {
             return Answer{p.engine.SetParamValue(ZqVariant("QorSystemParamWirelessChannel"),
                                                  ZqVariant(int32_t{1})),
                           ""};
         },
         succeeds},
        {State::connected, "a slot loads (showingADevicePresetSlot, steps: 0)",
         [](Probe& p) { return Answer{p.engine.LoadPreset(ZqString(slotURL(1).c_str())), ""}; },
         succeeds, kEditBuffer_PresetContentsDidChange, Where::callingThread},
        {State::connected, "the device lets go (releasingTheDevice: any answer but 0; "
                           "ReadingEngine's disconnect notification)",
         [](Probe& p) { return Answer{p.engine.DisconnectDevice(), ""}; },
         [](const Answer& a) { return a.result != 0; }, kZeDor_Disconnect, Where::engineThread},
    };

    rig.setHarnessEnabled(false);
    rig.start();
    // The device is found on the detection thread; the screens connect once it is announced.
    ASSERT_TRUE(rig.screens().waitFor("systemState", "activeDeviceAvailable"))
        << rig.screens().describe();
    auto* engine = EditorLibrarian::shared();
    ASSERT_NE(engine, nullptr);
    tap.forwardTo(rig.bridge().engineIntegrator());
    engine->SetNotificationDelegate(&tap, nullptr);
    Probe probe{*engine, rig, "file://" + folder.file("saved.qorzqp")};

    State state = State::offline;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.state != state) {
            // The main container's connect command, here from the test's own thread: the engine
            // reports the connection from a thread of its own.
            const size_t from = tap.size();
            const auto delegate = rig.registry()->paramValueSetDelegate();
            ASSERT_TRUE(delegate);
            EXPECT_EQ(delegate->setStringValue("", "deviceCommand",
                                               "connectEngineInterfaceToActiveDevice", false),
                      0);
            const auto connected = tap.waitFor(kZeDor_Connect, from);
            ASSERT_TRUE(connected) << tap.describe(from);
            EXPECT_NE(connected->thread, std::this_thread::get_id());
            const auto synced = rig.screens().waitFor("systemState", "deviceSyncCompleted");
            ASSERT_TRUE(synced) << rig.screens().describe();
            ASSERT_TRUE(rig.screens().waitFor("systemState", "currentPresetDirtyState",
                                              std::nullopt, *synced));
            state = row.state;
        }
        const size_t from = tap.size();
        const Answer answer = row.call(probe);
        const std::vector<NotificationTap::Seen> atReturn = tap.seen(from);
        EXPECT_TRUE(row.holds(answer)) << answer.result << " \"" << answer.out << "\"";
        if (row.where == Where::callingThread) {
            bool before = false;
            for (const NotificationTap::Seen& seen : atReturn) {
                before = before || (seen.name == row.notification &&
                                    seen.thread == std::this_thread::get_id());
            }
            EXPECT_TRUE(before) << row.notification << " not on the calling thread before the "
                                << "call returned; seen:\n"
                                << tap.describe(from);
        } else if (row.where == Where::engineThread) {
            const auto seen = tap.waitFor(row.notification, from);
            ASSERT_TRUE(seen) << row.notification << "; seen:\n" << tap.describe(from);
            EXPECT_NE(seen->thread, std::this_thread::get_id());
        }
    }
}

// Holds an engine thread inside a call into a delegate until the test lets it go.
class Hold {
public:
    void hold() {
        std::unique_lock<std::mutex> lock(mutex_);
        held_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::nanoseconds(ZqScaledNanoseconds(ScreenLog::kWaitMs)),
                          [this] { return letGo_; });
    }
    bool waitUntilHeld() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock,
                                 std::chrono::nanoseconds(ZqScaledNanoseconds(ScreenLog::kWaitMs)),
                                 [this] { return held_; });
    }
    void letGo() {
        std::lock_guard<std::mutex> guard(mutex_);
        letGo_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool letGo_ = false;
};

// Holds the engine's event thread inside its report of a disconnection, then passes the report
// on to the bridge.
class HeldDisconnection : public IZeDorNotificationDelegate, public Hold {
public:
    explicit HeldDisconnection(IZeDorNotificationDelegate* bridge) : bridge_(bridge) {}

    int32_t handleZeDorNotification(const ZqString* name, const ZqVariant* payload,
                                    void* context) override {
        if (text(*name) == kZeDor_Disconnect) {
            hold();
        }
        return bridge_->handleZeDorNotification(name, payload, context);
    }

private:
    IZeDorNotificationDelegate* const bridge_;
};

// Holds the thread that reports the vezurozer's tuner inside its report, then passes the report
// on to the bridge.
class HeldTuner : public IZeDorTunerDelegate, public Hold {
public:
    explicit HeldTuner(IZeDorTunerDelegate* bridge) : bridge_(bridge) {}

    void tunerStateChanged(bool tunerOn, uint32_t first, uint32_t second) override {
        hold();
        bridge_->tunerStateChanged(tunerOn, first, second);
    }
    void tunerValueChanged(const void* value, void* context) override {
        bridge_->tunerValueChanged(value, context);
    }

private:
    IZeDorTunerDelegate* const bridge_;
};

// The rig torn down on another thread while an engine thread is held in a call on its way into
// the bridge: the tear-down waits at the delegate's release (`waiting` tells) until the call has
// left the bridge; the bridge is destroyed only after that.
void expectTheQuitWaitsForTheHeldCall(std::optional<SimulatedBridge>& rig, Hold& held,
                                      const std::function<bool()>& waiting) {
    std::atomic<bool> released{false};
    std::thread quit([&] {
        rig.reset();
        released.store(true);
    });
    const auto bound = std::chrono::steady_clock::now() +
                       std::chrono::nanoseconds(ZqScaledNanoseconds(ScreenLog::kWaitMs));
    bool waited = false;
    while (!released.load() && !(waited = waiting()) && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(waited);
    EXPECT_FALSE(released.load());
    held.letGo();
    quit.join();
    EXPECT_TRUE(released.load());
}

// The quit racing a disconnection: the event thread has taken the bridge as the engine's
// delegate and is about to report the disconnection when the rig tears the bridge down.
TEST(EngineDelegateRelease, aDisconnectionReportedDuringTheQuitEndsBeforeTheBridgeGoes) {
    std::optional<SimulatedBridge> rig(std::in_place);
    ASSERT_TRUE(rig->startConnected()) << rig->screens().describe();
    EditorLibrarian* engine = EditorLibrarian::shared();
    ASSERT_NE(engine, nullptr);
    HeldDisconnection held(rig->bridge().engineIntegrator());
    engine->SetNotificationDelegate(&held, nullptr);
    engine->DisconnectDevice();
    ASSERT_TRUE(held.waitUntilHeld());
    expectTheQuitWaitsForTheHeldCall(rig, held,
                                     [engine] { return engine->waitingForNotificationCalls(); });
}

// The quit racing the tuner: the vezurozer's tuner switched on is on its way into the bridge
// when the rig tears the bridge down.
TEST(EngineDelegateRelease, aTunerReportedDuringTheQuitEndsBeforeTheBridgeGoes) {
    std::optional<SimulatedBridge> rig(std::in_place);
    ASSERT_TRUE(rig->startConnected()) << rig->screens().describe();
    EditorLibrarian* engine = EditorLibrarian::shared();
    ASSERT_NE(engine, nullptr);
    HeldTuner held(rig->bridge().engineIntegrator());
    engine->SetTunerDelegate(&held, nullptr);
    ASSERT_TRUE(rig->sim().switchTunerOnDevice(true));
    ASSERT_TRUE(held.waitUntilHeld());
    expectTheQuitWaitsForTheHeldCall(rig, held, [engine] { return engine->waitingForTunerCalls(); });
}

}  // namespace
