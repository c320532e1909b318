/*
 * Follows values from an edit buffer to a simulated device and checks the frames, the device's
 * state, the preset and the notifications. A value is either sent directly or, while a throttle
 * loop runs, put into a store keyed by group and parameter that a drain step empties one entry at
 * a time. Which background loops run is decided by the utilities' answers at attach, so tests set
 * the switches first and attach afterwards. Loops run on their own threads: tests wait with
 * eventually() for what they do, and use an endless interval to keep them still while a step is
 * called by hand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "EditBufferContext.h"
#include "EditorFirmwareService.h"
#include "EditorLibrarian.h"
#include "EngineFixture.h"
#include "EngineTestWaits.h"
#include "LibrarianFirmwareService.h"
#include "QorConnection.h"
#include "RecordingObserver.h"
#include "ZqEditorNotifications.h"
#include "ZqThreadPool.h"

// The road of a value from the edit buffer to the device: the parameter apply, the throttled
// store and its drain step, the two sending operations and the worker loops, against services
// that completed their handshakes with the simulated vezurozer.

namespace {

using Frame = QorSimulator::Frame;
using SimValue = QorSimulator::DeviceValue;
// The frame checks look at the editor channel, where parameter values, asset selections and
// indexed global values go out.
constexpr uint32_t kEditor = QorSimulator::kEditorChannel;
// The handshake is finished when start() returns, so the fixture can attach the services without
// waiting for them.
constexpr uint32_t kInline = FirmwareServiceInterfaceBase::kOptionInlineHandshake;
constexpr uint32_t kFirmware = 0x1310100;
// An interval no test outlives: the loop's wait ends only by a stop.
constexpr uint32_t kEndless = 0xFFFFFFF0;

// The family's utilities with switches for the answers that choose the loops, and a hook that
// runs while a value is being sent.
class StubUtilities : public QorEditorLibUtils {
public:
    // Zero means no throttle loop: values then go out directly. The switches are atomic because
    // loop threads read them while a test changes them.
    uint32_t assetThrottleIntervalMs() const override { return throttleInterval.load(); }
    // False stands for a device without its own dirty state and makes attach start the poll loop.
    bool usesObjectTransfer() const override { return objectTransfer.load(); }
    uint32_t deviceTickIntervalMs() const override { return tickInterval.load(); }
    bool sendsDeviceTick() const override { return tick.load(); }
    int32_t getDirtyStateSettingId() const override {
        // The poll loop asks this once per cycle, so the counter tells a test from outside that a
        // cycle has begun.
        ++dirtySettingAsked;
        return dirtySettingId.load();
    }
    int32_t getPresetParamId(const ZqString& group, const ZqString& name) const override {
        // -1 means that the preset-level parameter has no index, which makes sending it fail with
        // -103.
        return unindexedGlobals.load() ? -1 : QorEditorLibUtils::getPresetParamId(group, name);
    }
    ZqString getSlotNameForGroup(const ZqString& group) const override {
        // The sending path asks for the slot name on its way to the device, which makes this a
        // point in the middle of a send. An empty function is skipped.
        if (whileSending) {
            whileSending();
        }
        return QorEditorLibUtils::getSlotNameForGroup(group);
    }

    std::atomic<uint32_t> throttleInterval{0};
    std::atomic<bool> objectTransfer{true};
    std::atomic<uint32_t> tickInterval{0};
    std::atomic<bool> tick{false};
    // Zero or above tells the poll loop that the device has a dirty-state setting, so it reports
    // nothing; -1 lets it query and report the flag.
    std::atomic<int32_t> dirtySettingId{1};
    mutable std::atomic<int> dirtySettingAsked{0};
    std::atomic<bool> unindexedGlobals{false};
    // Not atomic, unlike the switches: set it only while no loop is sending. The test that uses it
    // runs without a throttle loop and sends on its own thread.
    std::function<void()> whileSending;
};

class ConnectedBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The models must be in the folder before Initialize reads it. "Level" and "Volume" share
        // persist key 7 so that a value can move between the two models; "Tone" has no key, and
        // key 9 of "Color" has no partner in the first model.
        c.folder.write("extra.models",
                       "[{\"symbolicID\": \"ZqTestOffTable\", \"params\": ["
                       "{\"symbolicID\": \"@enabled\", \"valueType\": 2, \"default\": true},"
                       "{\"symbolicID\": \"OffTableKnob\", \"valueType\": 1, \"min\": 0.0, "
                       "\"max\": 1.0, \"default\": 0.5}]},"
                       "{\"symbolicID\": \"ZqTestPersistA\", \"params\": ["
                       "{\"symbolicID\": \"Level\", \"valueType\": 1, \"min\": 0.0, "
                       "\"max\": 10.0, \"default\": 1.0, \"persist\": 7},"
                       "{\"symbolicID\": \"Tone\", \"valueType\": 1, \"min\": 0.0, "
                       "\"max\": 10.0, \"default\": 2.0}]},"
                       "{\"symbolicID\": \"ZqTestPersistB\", \"params\": ["
                       "{\"symbolicID\": \"Volume\", \"valueType\": 1, \"min\": 0.0, "
                       "\"max\": 10.0, \"default\": 3.0, \"persist\": 7},"
                       "{\"symbolicID\": \"Color\", \"valueType\": 1, \"min\": 0.0, "
                       "\"max\": 10.0, \"default\": 4.0, \"persist\": 9}]}]");
        utilities = new StubUtilities();
        engine = new EditorLibrarian(utilities);
        EditorLibrarianTestAccess::makeShared(engine);
        ASSERT_EQ(engine->Initialize(ZqString(c.folder.path().string().c_str())), 0);
        // Both services are created before either is started, so TearDown may test one pointer and
        // stop both.
        editor = c.makeEditorService(kFirmware, kInline);
        librarian = c.makeLibrarianService(kFirmware, kInline);
        ASSERT_EQ(editor->start(), 0);
        ASSERT_EQ(librarian->start(), 0);
        // Made after the engine is shared and initialized, since the buffer loads its preset with
        // the engine's models.
        buffer = makeBuffer();
        ASSERT_EQ(buffer->lastResult(), 0);
        for (const char* name : kObserved) {
            engine->notificationCenter().addObserver(&observer, ZqString(name), nullptr);
        }
    }
    void TearDown() override {
        // The buffer goes first: it was given plain pointers to both services and its loops use
        // them, so it must be gone before they are stopped and destroyed.
        buffer.reset();
        if (editor != nullptr) {
            editor->stop();
            librarian->stop();
        }
        editor.reset();
        librarian.reset();
        // The center is part of the engine, so the observer is removed before the delete below.
        for (const char* name : kObserved) {
            engine->notificationCenter().removeObserver(&observer, ZqString(name), nullptr);
        }
        delete engine;
    }

    std::unique_ptr<EditBufferContext> makeBuffer() {
        return std::make_unique<EditBufferContext>(
            c.midiDeviceId(), 0, ZqString(c.folder.file("default_preset.json").c_str()));
    }
    void attach() {
        // Attaching itself causes traffic, so frames and notifications are cleared afterwards and
        // a test sees just what it triggers. A test that wants the traffic of a loop's first cycle
        // calls attachServices directly.
        buffer->attachServices(editor.get(), librarian.get(), 1);
        c.sim->clearFrames();
        observer.clear();
    }
    void detach() {
        // detachServices tells the loops to stop but does not wait for them; the join does.
        // Afterwards a test can check at once that their threads have ended.
        buffer->detachServices();
        buffer->joinStoppedLoops();
    }
    std::vector<uint32_t> sentTypes() const {
        std::vector<uint32_t> types;
        // Frames from the device are left out, so an empty result means that the host sent nothing
        // on this channel since the last clear.
        for (const Frame& frame : c.sim->frames(kEditor, Frame::Direction::FromHost)) {
            types.push_back(frame.type);
        }
        return types;
    }
    std::optional<SimValue> deviceParam(const char* block, const char* param) const {
        return c.sim->param(block, param);
    }
    ZqVariant presetValue(const char* group, const char* param) {
        // The result of getParam is not looked at: a parameter the preset lacks leaves the value
        // null, and tests compare against a null variant for that case.
        ZqVariant value;
        EditorLibrarianPreset* preset = buffer->lockPreset();
        preset->getParam(ZqVariant(group), ZqVariant(param), value);
        buffer->unlockPreset();
        return value;
    }
    // Keeps the order of delivery, so index 0 is the first announcement with this name and back()
    // the latest.
    std::vector<RecordingObserver::Delivery> posts(const char* name) const {
        std::vector<RecordingObserver::Delivery> found;
        for (const auto& delivery : observer.deliveries()) {
            if (delivery.name == name) {
                found.push_back(delivery);
            }
        }
        return found;
    }
    std::vector<std::string> store() { return EditBufferContextTestAccess::store(*buffer); }

    // SetUp and TearDown walk the same list, so an added name is registered and removed again
    // without further changes.
    static constexpr const char* kObserved[] = {kEditBuffer_ParamChanged, kDevice_SettingChanged};

    QorConnection c;
    StubUtilities* utilities = nullptr;
    EditorLibrarian* engine = nullptr;
    std::unique_ptr<EditorFirmwareService> editor;
    std::unique_ptr<LibrarianFirmwareService> librarian;
    std::unique_ptr<EditBufferContext> buffer;
    RecordingObserver observer;
};

TEST_F(ConnectedBufferTest, sendParamValueAddressesEachValueAsTheDeviceExpects) {
    attach();
    struct Row {
        const char* name;
        const char* group;
        const char* param;
        ZqVariant value;
        int32_t result;
        const char* block;  // where the device holds the value; null: nothing sent
        const char* deviceParam;
        SimValue expected;
        std::function<void()> before;
    };
    // The rows run in order on one buffer. The row for the missing symbol replaces the amp's asset
    // in the preset, so a row that needs the original amp model must stand before it. 12.5 for
    // "Gain" reaches the device as the model's maximum, 10.0.
    const Row rows[] = {
        {"state parameter, converted", "QorGroupFX2Effect", "@enabled", ZqVariant(int32_t{1}), 0,
         "GuitarProc", "FX2Enable", SimValue::ofBool(true), nullptr},
        {"block parameter, clamped", "QorGroupAmp", "Gain", ZqVariant(12.5f), 0, "Amp", "Gain",
         SimValue::ofFloat(10.0f), nullptr},
        {"volume, unconverted and without model", "QorGroupNone", "MicVolume",
         ZqVariant(int32_t{40}), 0, "", "MicVolume", SimValue::ofInt(40), nullptr},
        {"group without asset",
         "QorGroupNone",
         "Gain",
         ZqVariant(1.0f),
         -4,
         nullptr,
         nullptr,
         {},
         nullptr},
        {"value the model refuses",
         "QorGroupFX2Effect",
         "NoSuchKnob",
         ZqVariant(1.0f),
         -4,
         nullptr,
         nullptr,
         {},
         nullptr},
        {"name missing from the symbol table",
         "QorGroupAmp",
         "OffTableKnob",
         ZqVariant(0.25f),
         -4,
         nullptr,
         nullptr,
         {},
         [&] {
             // This model knows "OffTableKnob", so 0.25 passes the model check and the send fails
             // later, when the name has no symbol index. Without the new asset, the amp's model
             // would already refuse the name and the case would not be tested.
             buffer->lockPreset()->setParam(ZqVariant("QorGroupAmp"), ZqVariant("@asset"),
                                            ZqVariant("ZqTestOffTable"), 1);
             buffer->unlockPreset();
         }},
        {"preset-level value without an index",
         "global",
         "QorPresetParamTempo",
         ZqVariant(130.0f),
         -103,
         nullptr,
         nullptr,
         {},
         [&] { utilities->unindexedGlobals = true; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.before) {
            row.before();
        }
        c.sim->clearFrames();
        EXPECT_EQ(buffer->sendParamValue(row.group, row.param, row.value), row.result);
        EXPECT_EQ(buffer->lastResult(), row.result);
        if (row.block != nullptr) {
            // Exactly one frame of type 10, the frame for a value addressed by block and
            // parameter.
            EXPECT_EQ(sentTypes(), std::vector<uint32_t>{10});
            EXPECT_EQ(deviceParam(row.block, row.deviceParam), row.expected);
        } else {
            // Other frame types are tolerated after a failure; what must not appear is a value, by
            // name (10) or by global index (12).
            for (const uint32_t type : sentTypes()) {
                EXPECT_NE(type, 10u);
                EXPECT_NE(type, 12u);
            }
        }
    }
    // Reset here because the tempo below needs its index; with the switch left on it would fail
    // with -103 again.
    utilities->unindexedGlobals = false;

    // The tempo goes by index 3 with the value as given, once the global model accepted it.
    c.sim->clearFrames();
    EXPECT_EQ(buffer->sendParamValue("global", "QorPresetParamTempo", ZqVariant(130.0f)), 0);
    EXPECT_EQ(sentTypes(), std::vector<uint32_t>{12});
    EXPECT_EQ(c.sim->globalValue(3), SimValue::ofFloat(130.0f));
    // The global model refuses text, so the result is -4 although the index is available: a
    // refused value and a missing index stay distinguishable.
    EXPECT_EQ(buffer->sendParamValue("global", "QorPresetParamTempo", ZqVariant("fast")), -4);
}

TEST_F(ConnectedBufferTest, withoutAReadyLibrarianNothingIsSent) {
    attach();
    // The editor service is still running, yet both sending operations refuse: they need the
    // librarian ready as well and check this before sending a frame.
    librarian->stop();
    EXPECT_EQ(buffer->sendParamValue("QorGroupAmp", "Gain", ZqVariant(2.0f)), -8003);
    EXPECT_EQ(buffer->syncAssetParams("QorGroupAmp", "ZqAmpGlassTone", ZqVariant(kVarDictionary),
                                      ZqVariant(kVarArray)),
              -8003);
    EXPECT_EQ(buffer->lastResult(), -8003);
    EXPECT_TRUE(sentTypes().empty());
}

TEST_F(ConnectedBufferTest, syncAssetParamsSelectsTheAssetSendsInKeyOrderAndReadsBack) {
    attach();
    // With nothing to transmit and nothing to read back, a single frame of type 8 selects the
    // asset, and no announcement is made.
    EXPECT_EQ(buffer->syncAssetParams("QorGroupAmp", "ZqAmpGlassTone", ZqVariant(kVarDictionary),
                                      ZqVariant(kVarArray)),
              0);
    EXPECT_EQ(sentTypes(), std::vector<uint32_t>{8});
    EXPECT_EQ(c.sim->asset("Amp"), "ZqAmpGlassTone");
    EXPECT_TRUE(posts(kEditBuffer_ParamChanged).empty());

    // Keys inserted out of order still go out in ascending order.
    c.sim->clearFrames();
    buffer->lockPreset()->setParam(ZqVariant("QorGroupAmp"), ZqVariant("@asset"),
                                   ZqVariant("ZqAmpGlassTone"), 1);
    buffer->unlockPreset();
    ZqVariant transmit(kVarDictionary);
    transmit["Voice"] = ZqVariant(int32_t{2});
    transmit["Gain"] = ZqVariant(4.0f);
    ZqVariant readBack(kVarArray);
    // This list names the parameters whose values are fetched from the device after the sends; one
    // name in it is enough to cause the "@asset" announcement below.
    readBack.array()->append(ZqVariant("Gain"));
    EXPECT_EQ(buffer->syncAssetParams("QorGroupAmp", "ZqAmpGlassTone", transmit, readBack), 0);
    const std::vector<Frame> sent = c.sim->frames(kEditor, Frame::Direction::FromHost);
    // At least three, not exactly: the read-back may add frames after the asset selection and the
    // two values.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0].type, 8u);
    EXPECT_EQ(sent[1].type, 10u);
    EXPECT_EQ(sent[2].type, 10u);
    // The word at 4 in the payload identifies the parameter by symbol index. "Gain" comes before
    // "Voice" although it was inserted second.
    EXPECT_EQ(word(sent[1].payload, 4), c.sim->symbolIndex("Gain"));
    EXPECT_EQ(word(sent[2].payload, 4), c.sim->symbolIndex("Voice"));
    EXPECT_EQ(deviceParam("Amp", "Voice"), SimValue::ofInt(2));

    // One "@asset" announcement for the read-back, sent while the service lock was held.
    const auto announced = posts(kEditBuffer_ParamChanged);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_STREQ(announced[0].payload.get("paramID").string()->text(), "@asset");
    EXPECT_STREQ(announced[0].payload.get("value").string()->text(), "ZqAmpGlassTone");
    EXPECT_FALSE(announced[0].payload.get("onDevice").toBool());

    // No hold of the service lock is left behind.
    bool free = false;
    // Tried from a second thread, because a lock that its owner may take repeatedly would also
    // succeed on the thread that still holds it. The same thread releases it, and the join makes
    // the result readable here.
    std::thread probe([&] {
        free = EditBufferContextTestAccess::serviceLock(*buffer).tryLock();
        if (free) {
            EditBufferContextTestAccess::serviceLock(*buffer).unlock();
        }
    });
    probe.join();
    EXPECT_TRUE(free);
}

TEST_F(ConnectedBufferTest, throttledStoreWalksGroupsAndParametersInOrder) {
    attach();
    // Builds the value stored for a pending asset change: the asset's name, one parameter to
    // transmit after selecting it, and an empty list of parameters to read back.
    const auto asset = [](const char* name, const char* key, ZqVariant value) {
        ZqVariant change(kVarDictionary);
        change["throttledAssetName"] = ZqVariant(name);
        change["assetParamsNeedingTransmission"] = ZqVariant(kVarDictionary);
        change["assetParamsNeedingTransmission"][key] = value;
        change["assetParamsNeedingSync"] = ZqVariant(kVarArray);
        return change;
    };
    const ZqVariant amp("QorGroupAmp");

    // One entry per pair; the step sends the last value.
    for (const float gain : {1.0f, 2.0f, 3.0f}) {
        // The same group and parameter overwrite each other, so 1.0 and 2.0 are dropped and one
        // step sends 3.0.
        buffer->queueThrottledParam(amp, ZqVariant("Gain"), ZqVariant(gain));
    }
    EXPECT_EQ(store().size(), 1u);
    buffer->sendNextThrottledParam();
    EXPECT_EQ(deviceParam("Amp", "Gain"), SimValue::ofFloat(3.0f));
    EXPECT_TRUE(store().empty());

    // The empty group first, then each group's entries on consecutive steps in ID order, an
    // upper-case ID before the pending asset change.
    buffer->queueThrottledParam(amp, ZqVariant("throttledAsset"),
                                asset("ZqAmpAcousticBody", "Body", ZqVariant(7.0f)));
    // Replaces the first asset change entirely instead of merging with it: "Body" disappears
    // together with its asset.
    buffer->queueThrottledParam(amp, ZqVariant("throttledAsset"),
                                asset("ZqAmpGlassTone", "Voice", ZqVariant(int32_t{2})));
    buffer->queueThrottledParam(amp, ZqVariant("Treble"), ZqVariant(7.0f));
    buffer->queueThrottledParam(amp, ZqVariant("Bass"), ZqVariant(8.0f));
    buffer->queueThrottledParam(ZqVariant(""), ZqVariant("MicVolume"), ZqVariant(int32_t{33}));
    // Entries read as group/parameter=value, and the empty group leaves nothing before the slash.
    // Floats print with six decimals, and the dictionary of the asset change prints as nothing.
    // "Bass" and "Treble" precede "throttledAsset" because upper-case letters sort before
    // lower-case ones.
    EXPECT_EQ(store(), (std::vector<std::string>{"/MicVolume=33", "QorGroupAmp/Bass=8.000000",
                                                 "QorGroupAmp/Treble=7.000000",
                                                 "QorGroupAmp/throttledAsset="}));
    const std::vector<std::vector<std::string>> afterEachStep = {
        {"QorGroupAmp/Bass=8.000000", "QorGroupAmp/Treble=7.000000", "QorGroupAmp/throttledAsset="},
        {"QorGroupAmp/Treble=7.000000", "QorGroupAmp/throttledAsset="},
        {"QorGroupAmp/throttledAsset="},
        {},
    };
    // Four steps for four entries: a step sends one entry, so draining takes as many intervals as
    // there are entries.
    for (const auto& expected : afterEachStep) {
        buffer->sendNextThrottledParam();
        EXPECT_EQ(store(), expected);
    }
    EXPECT_EQ(deviceParam("", "MicVolume"), SimValue::ofInt(33));
    EXPECT_EQ(deviceParam("Amp", "Bass"), SimValue::ofFloat(8.0f));
    EXPECT_EQ(deviceParam("Amp", "Treble"), SimValue::ofFloat(7.0f));
    // Only the second asset change, with its own list, reached the device.
    EXPECT_EQ(c.sim->asset("Amp"), "ZqAmpGlassTone");
    EXPECT_FALSE(deviceParam("Amp", "Body").has_value());
}

TEST_F(ConnectedBufferTest, throttledStoreKeepsLateEntriesAndSurvivesAnEmptiedCursor) {
    attach();
    const ZqVariant amp("QorGroupAmp");
    // An entry queued behind the cursor goes out in the next walk.
    buffer->queueThrottledParam(amp, ZqVariant("Bass"), ZqVariant(1.0f));
    buffer->queueThrottledParam(amp, ZqVariant("Treble"), ZqVariant(2.0f));
    // Sends "Bass" and moves the cursor on to the following entry: the cursor names what is sent
    // next, not what was sent last.
    buffer->sendNextThrottledParam();
    EXPECT_EQ(EditBufferContextTestAccess::cursor(*buffer), "QorGroupAmp/Treble");
    // "Gain" sorts between "Bass" and "Treble", so it lies behind the cursor. The next step sends
    // "Treble", the walk ends with "Gain" still stored, and the step after that starts over and
    // finds it.
    buffer->queueThrottledParam(amp, ZqVariant("Gain"), ZqVariant(3.0f));
    buffer->sendNextThrottledParam();
    EXPECT_EQ(store(), std::vector<std::string>{"QorGroupAmp/Gain=3.000000"});
    buffer->sendNextThrottledParam();
    EXPECT_TRUE(store().empty());
    EXPECT_EQ(deviceParam("Amp", "Gain"), SimValue::ofFloat(3.0f));

    // The store emptied while the cursor stands in a group: one step resets the cursor and
    // sends nothing, the next sends the first entry.
    buffer->queueThrottledParam(amp, ZqVariant("Bass"), ZqVariant(4.0f));
    buffer->queueThrottledParam(amp, ZqVariant("Mid"), ZqVariant(4.0f));
    buffer->sendNextThrottledParam();
    EXPECT_EQ(EditBufferContextTestAccess::cursor(*buffer), "QorGroupAmp/Mid");
    // Clearing the store leaves the cursor on QorGroupAmp/Mid, a group that no longer exists once
    // the reverb entry is queued. The step must notice this instead of reading a vanished entry.
    buffer->clearThrottledParams();
    buffer->queueThrottledParam(ZqVariant("QorGroupFX4EffectReverb"), ZqVariant("Decay"),
                                ZqVariant(5.0f));
    c.sim->clearFrames();
    buffer->sendNextThrottledParam();
    EXPECT_TRUE(sentTypes().empty());
    // "/" is the reset cursor, with group and parameter both empty; the next step starts from the
    // beginning of the store.
    EXPECT_EQ(EditBufferContextTestAccess::cursor(*buffer), "/");
    buffer->sendNextThrottledParam();
    EXPECT_EQ(deviceParam("FX4", "Decay"), SimValue::ofFloat(5.0f));

    // An entry leaves the store before it is sent.
    std::optional<bool> pendingWhileSending;
    // Had the entry been removed after the send, a newer value queued during the send would be
    // deleted with it. The hook looks at the store at that very moment.
    utilities->whileSending = [&] {
        pendingWhileSending = buffer->isThrottledParamPending("QorGroupAmp", "Gain");
    };
    buffer->queueThrottledParam(amp, ZqVariant("Gain"), ZqVariant(6.0f));
    buffer->sendNextThrottledParam();
    // The hook captures a local by reference, so it is taken off before the test ends and TearDown
    // runs.
    utilities->whileSending = nullptr;
    // Proves first that the hook ran at all; otherwise the check for false would say nothing.
    ASSERT_TRUE(pendingWhileSending.has_value());
    EXPECT_FALSE(*pendingWhileSending);
}

TEST_F(ConnectedBufferTest, applyParamValueStoresSendsAndAnnouncesInThatOrder) {
    attach();
    struct Row {
        const char* name;
        const char* group;
        const char* param;
        ZqVariant value;
        int32_t result;
        bool sent;
        bool posted;
        ZqVariant stored;  // what the preset holds afterwards (null: nothing)
    };
    // The preset starts with "Gain" at 6.0, so the first row is no change and neither sends nor
    // announces. 11.0 is stored and sent as 10.0. The volume lives in the device: it is sent and
    // announced, but the preset keeps no value for it.
    const Row rows[] = {
        {"equal value", "QorGroupAmp", "Gain", ZqVariant(6.0f), 0, false, false, ZqVariant(6.0f)},
        {"equal across integer widths", "QorGroupFX2Effect", "Stages", ZqVariant(int8_t{4}), 0,
         false, false, ZqVariant(int32_t{4})},
        {"above max", "QorGroupAmp", "Gain", ZqVariant(11.0f), 0, true, true, ZqVariant(10.0f)},
        {"missing parameter", "QorGroupAmp", "Presence", ZqVariant(1.0f), -4, false, false,
         ZqVariant()},
        {"device volume", "QorGroupAmp", "MicVolume", ZqVariant(int32_t{40}), 0, true, true,
         ZqVariant()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        c.sim->clearFrames();
        observer.clear();
        EXPECT_EQ(buffer->applyParamValue(row.group, row.param, row.value, false, true, true),
                  row.result);
        EXPECT_EQ(buffer->lastResult(), row.result);
        EXPECT_EQ(!sentTypes().empty(), row.sent);
        // A comparison result of 0 means equal; two null variants count as equal, which covers the
        // rows where the preset holds nothing.
        EXPECT_EQ(ZqVariant::compare(presetValue(row.group, row.param), row.stored), 0);
        const auto announced = posts(kEditBuffer_ParamChanged);
        // Asserted rather than expected, because the lines below index the first announcement.
        ASSERT_EQ(announced.size(), row.posted ? 1u : 0u);
        if (row.posted) {
            EXPECT_FALSE(announced[0].payload.get("onDevice").toBool());
            EXPECT_STREQ(announced[0].payload.get("paramID").string()->text(), row.param);
        }
    }
    EXPECT_EQ(deviceParam("Amp", "Gain"), SimValue::ofFloat(10.0f));
    EXPECT_EQ(deviceParam("", "MicVolume"), SimValue::ofInt(40));

    // The preset and the device have the value before anyone hears of it; a device change is
    // announced as one.
    bool orderHeld = false;
    // Runs inside the announcement and looks at the device and the preset right then, so it would
    // catch an announcement made before the send or the store.
    observer.setReaction([&](const std::string&, void*) {
        orderHeld = deviceParam("Amp", "Bass") == SimValue::ofFloat(2.0f) &&
                    ZqVariant::compare(presetValue("QorGroupAmp", "Bass"), ZqVariant(2.0f)) == 0;
    });
    // While this is set, announcements carry "onDevice" true. It marks the origin and does not
    // stop the send: the reaction still requires 2.0 on the device.
    buffer->setApplyingDeviceChange(true);
    EXPECT_EQ(buffer->applyParamValue("QorGroupAmp", "Bass", ZqVariant(2.0f), false, true, true),
              0);
    observer.setReaction(nullptr);
    buffer->setApplyingDeviceChange(false);
    EXPECT_TRUE(orderHeld);
    EXPECT_TRUE(posts(kEditBuffer_ParamChanged).back().payload.get("onDevice").toBool());
}

TEST_F(ConnectedBufferTest, applyParamValueWithoutADeviceStoresAndAnnounces) {
    // With no services attached, the missing device is no error: the result is 0 and not the -8003
    // of a direct send.
    EXPECT_EQ(buffer->applyParamValue("QorGroupAmp", "Gain", ZqVariant(7.0f), false, true, true),
              0);
    EXPECT_EQ(buffer->lastResult(), 0);
    EXPECT_EQ(ZqVariant::compare(presetValue("QorGroupAmp", "Gain"), ZqVariant(7.0f)), 0);
    EXPECT_EQ(posts(kEditBuffer_ParamChanged).size(), 1u);
    EXPECT_TRUE(buffer->getDirtyState());
}

TEST_F(ConnectedBufferTest, withTheThrottleLoopRunningTheLaterValueIsQueued) {
    // Set before attaching, since attach reads the interval to decide whether to start the loop.
    utilities->throttleInterval = kEndless;
    attach();
    // The loop drains once right after its start. Without this wait that first pass could take the
    // values queued below and the store check would be a matter of luck.
    ASSERT_TRUE(
        eventually([&] { return EditBufferContextTestAccess::throttleFirstPassDone(*buffer); }));
    EXPECT_TRUE(buffer->throttleLoopRunning());
    EXPECT_EQ(buffer->applyParamValue("QorGroupAmp", "Gain", ZqVariant(2.0f), false, true, true),
              0);
    EXPECT_EQ(buffer->applyParamValue("QorGroupAmp", "Gain", ZqVariant(3.0f), false, true, true),
              0);
    EXPECT_EQ(store(), std::vector<std::string>{"QorGroupAmp/Gain=3.000000"});
    EXPECT_EQ(posts(kEditBuffer_ParamChanged).size(), 2u) << "announced at once, sent later";
    // The loop is waiting out its endless interval, so the test performs the drain step itself.
    buffer->sendNextThrottledParam();
    EXPECT_EQ(deviceParam("Amp", "Gain"), SimValue::ofFloat(3.0f));
}

TEST_F(ConnectedBufferTest, attachStartsTheLoopsTheUtilitiesAskFor) {
    struct Row {
        const char* name;
        uint32_t throttle;
        bool objectTransfer;
        uint32_t tick;
        bool throttleLoop, pollLoop, pendingLoop;
    };
    // One switch per loop: a throttle interval above zero starts the throttle loop, no object
    // transfer starts the poll loop, and a tick interval above zero starts the loop for deferred
    // work.
    const Row rows[] = {
        {"the family's answers", 100, true, 0, true, false, false},
        {"no throttle interval", 0, true, 0, false, false, false},
        {"a device without its own dirty state", 0, false, 0, false, true, false},
        {"deferred device work", 0, true, kEndless, false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        utilities->throttleInterval = row.throttle;
        utilities->objectTransfer = row.objectTransfer;
        utilities->tickInterval = row.tick;
        attach();
        // The ids are copied before the detach so that the threads can still be looked up
        // afterwards; 0 stands for a loop that was not started.
        const uint32_t ids[] = {EditBufferContextTestAccess::throttleThreadId(*buffer),
                                EditBufferContextTestAccess::pollThreadId(*buffer),
                                EditBufferContextTestAccess::pendingThreadId(*buffer)};
        EXPECT_EQ(ids[0] != 0, row.throttleLoop);
        EXPECT_EQ(ids[1] != 0, row.pollLoop);
        EXPECT_EQ(ids[2] != 0, row.pendingLoop);
        detach();
        for (const uint32_t id : ids) {
            EXPECT_FALSE(id != 0 && ZqThreadPool::instance()->isRunning(id));
        }
    }
}

TEST_F(ConnectedBufferTest, throttleLoopDrainsAtOnceThenWaitsAndStopsWithoutAnotherStep) {
    utilities->throttleInterval = kEndless;
    // Queued before the loop exists, so it can be sent only by the pass the loop makes at its
    // start, as the interval after that does not end.
    buffer->queueThrottledParam(ZqVariant("QorGroupAmp"), ZqVariant("Gain"), ZqVariant(7.0f));
    buffer->attachServices(editor.get(), librarian.get(), 1);
    ASSERT_TRUE(eventually([&] { return deviceParam("Amp", "Gain") == SimValue::ofFloat(7.0f); }));
    // value_or gives a default value if the device holds none yet, so the comparison after the
    // detach covers both cases.
    const SimValue bassBefore = deviceParam("Amp", "Bass").value_or(SimValue{});
    buffer->queueThrottledParam(ZqVariant("QorGroupAmp"), ZqVariant("Bass"), ZqVariant(9.0f));
    // The stop arrives while the loop waits with "Bass" in the store. The loop has to end without
    // one last step, or the device's value would change.
    detach();
    EXPECT_EQ(deviceParam("Amp", "Bass").value_or(SimValue{}), bassBefore);
    EXPECT_TRUE(store().empty()) << "a detach empties the store of the stopped loop";
}

TEST_F(ConnectedBufferTest, throttleLoopSleepsOnAnEmptyStoreAndTheFirstWriteWakesIt) {
    using Access = EditBufferContextTestAccess;
    // A short interval brings the loop to its empty store quickly; there it sleeps instead of
    // waking every interval.
    utilities->throttleInterval = 1;
    attach();
    // Once the interval has passed and the store is empty, the loop sleeps without a timeout until
    // a write or a stop wakes it.
    ASSERT_TRUE(eventually([&] { return Access::throttleIdle(*buffer); }));

    // The first write goes at once; the next waits out the interval after that send, which is
    // now far beyond the test.
    utilities->throttleInterval = kEndless;
    buffer->queueThrottledParam(ZqVariant("QorGroupAmp"), ZqVariant("Gain"), ZqVariant(7.0f));
    ASSERT_TRUE(eventually([&] { return deviceParam("Amp", "Gain") == SimValue::ofFloat(7.0f); }));
    // "Gain" has just been sent, so this value has to wait for the interval after that send and
    // stays visible in the store.
    buffer->queueThrottledParam(ZqVariant("QorGroupAmp"), ZqVariant("Bass"), ZqVariant(9.0f));
    EXPECT_EQ(store(), std::vector<std::string>{"QorGroupAmp/Bass=9.000000"});
    // Not idle, because an entry is pending: the loop is now in the timed wait and not in the
    // sleep on an empty store.
    EXPECT_FALSE(Access::throttleIdle(*buffer));

    // Asleep on an empty store, the loop still ends at once when the buffer detaches.
    utilities->throttleInterval = 1;
    detach();
    EXPECT_TRUE(store().empty());
    attach();
    ASSERT_TRUE(eventually([&] { return Access::throttleIdle(*buffer); }));
    // Taken before the detach for the lookup in the pool. detachServices alone does not wait for
    // the thread, hence the polling on the line after it.
    const uint32_t id = Access::throttleThreadId(*buffer);
    buffer->detachServices();
    EXPECT_TRUE(eventually([&] { return !ZqThreadPool::instance()->isRunning(id); }));
}

TEST_F(ConnectedBufferTest, dirtyStatePollLoopReportsTheDeviceFlagOnlyWhenItMay) {
    utilities->objectTransfer = false;
    // Both switches are set before attach: the first one starts the poll loop, and 0 keeps its
    // cycles silent until the test changes it to -1.
    utilities->dirtySettingId = 0;
    attach();
    ASSERT_NE(EditBufferContextTestAccess::pollThreadId(*buffer), 0u);
    // Each wake runs one cycle; the second wake's question proves the first cycle ended.
    const auto runCycle = [&] {
        const int asked = utilities->dirtySettingAsked.load();
        EditBufferContextTestAccess::wakePollLoop(*buffer);
        // A failed assertion in here leaves the lambda, not the test, so the checks after a call
        // still run.
        ASSERT_TRUE(eventually([&] { return utilities->dirtySettingAsked.load() > asked; }));
        const int again = utilities->dirtySettingAsked.load();
        EditBufferContextTestAccess::wakePollLoop(*buffer);
        ASSERT_TRUE(eventually([&] { return utilities->dirtySettingAsked.load() > again; }));
    };
    runCycle();
    EXPECT_TRUE(posts(kDevice_SettingChanged).empty()) << "the device has a dirty-state setting";

    utilities->dirtySettingId = -1;
    c.sim->setModified(true);
    // Cleared before the wake so that the flag seen at the end can have been set by this cycle
    // only.
    EditBufferContextTestAccess::setDeviceDirtyFlagSet(*buffer, false);
    EditBufferContextTestAccess::wakePollLoop(*buffer);
    // A cycle that finds the device modified posts twice: first the forced dirty state with value
    // false, then the device's own report with value true and "onDevice" set.
    ASSERT_TRUE(eventually([&] { return posts(kDevice_SettingChanged).size() >= 2; }));
    const auto reports = posts(kDevice_SettingChanged);
    EXPECT_STREQ(reports[0].payload.get("setting").string()->text(), "SystemParamForceDirtyState");
    EXPECT_FALSE(reports[0].payload.get("value").toBool());
    EXPECT_TRUE(reports[1].payload.get("value").toBool());
    EXPECT_TRUE(reports[1].payload.get("onDevice").toBool());
    EXPECT_TRUE(engine->GetDirtyState()) << "the engine's active edit buffer took the flag";
    // The loop sets the flag on its own thread, possibly after the second post has been seen, so
    // it is waited for rather than read once.
    ASSERT_TRUE(
        eventually([&] { return EditBufferContextTestAccess::deviceDirtyFlagSet(*buffer); }));

    // With the editor gone a cycle posts nothing and leaves the flag alone.
    EditBufferContextTestAccess::forgetEditorService(*buffer);
    // The device is still modified and the setting id still -1, so only the missing editor can
    // keep this cycle from posting and setting the flag.
    EditBufferContextTestAccess::setDeviceDirtyFlagSet(*buffer, false);
    observer.clear();
    runCycle();
    EXPECT_TRUE(posts(kDevice_SettingChanged).empty());
    EXPECT_FALSE(EditBufferContextTestAccess::deviceDirtyFlagSet(*buffer));
}

TEST_F(ConnectedBufferTest, pendingWorkLoopRunsTheEditorsDeferredStep) {
    // A nonzero interval starts the loop, and the endless length limits it to its first cycle for
    // the length of the test.
    utilities->tickInterval = kEndless;
    utilities->tick = true;
    // Removes the handshake's frames, so a frame of type 1 found later comes from the loop. For
    // the same reason attach() is not used here: it would clear the frames after the loop has
    // started and could wipe the one being looked for.
    c.sim->clearFrames();
    buffer->attachServices(editor.get(), librarian.get(), 1);
    EXPECT_TRUE(eventually([&] {
        for (const uint32_t type : sentTypes()) {
            if (type == 1) {
                return true;
            }
        }
        return false;
    })) << "the first cycle asks the device for its version again";
}

TEST_F(ConnectedBufferTest, startingAndStoppingLoopsOverAndOverLeavesNoThread) {
    utilities->throttleInterval = 100;
    utilities->tickInterval = kEndless;
    std::vector<uint32_t> seen;
    for (int round = 0; round < 30; ++round) {
        buffer->attachServices(editor.get(), librarian.get(), 1);
        seen.push_back(EditBufferContextTestAccess::throttleThreadId(*buffer));
        seen.push_back(EditBufferContextTestAccess::pendingThreadId(*buffer));
        buffer->detachServices();
        // Every second round attaches again before the first set of loops has been joined, so that
        // two sets of stopped loops are outstanding at the join. Over 30 rounds this collects 30 *
        // 2 + 15 = 75 thread ids.
        if (round % 2 == 0) {
            buffer->attachServices(editor.get(), librarian.get(), 1);
            seen.push_back(EditBufferContextTestAccess::throttleThreadId(*buffer));
            buffer->detachServices();
        }
        buffer->joinStoppedLoops();
    }
    for (const uint32_t id : seen) {
        // An id of 0 would mean that a loop was not started, and the check for a thread still
        // running would then prove nothing.
        EXPECT_NE(id, 0u);
        EXPECT_FALSE(ZqThreadPool::instance()->isRunning(id));
    }
}

// The group of the first effect slot set to a test model with the given values.
void fillGroup(EditBufferContext& buffer, const char* asset,
               std::vector<std::pair<const char*, float>> values) {
    EditorLibrarianPreset* preset = buffer.lockPreset();
    const ZqVariant group("QorGroupFX1Compressor");
    // Cleared first so that no value of an earlier model is left to be carried over or to show up
    // in a check.
    preset->clearGroup(0, group, 0);
    preset->setParam(group, ZqVariant("@asset"), ZqVariant(asset), 1);
    for (const auto& [param, value] : values) {
        preset->setParam(group, ZqVariant(param), ZqVariant(value), 1);
    }
    buffer.unlockPreset();
}

TEST_F(ConnectedBufferTest, setAssetRewritesTheGroupCarryingValuesByPersistKey) {
    // Keeps the asset change in the store, where the test can read its lists, instead of letting
    // the loop send it.
    utilities->throttleInterval = kEndless;
    attach();
    ASSERT_TRUE(
        eventually([&] { return EditBufferContextTestAccess::throttleFirstPassDone(*buffer); }));
    const char* group = "QorGroupFX1Compressor";
    const auto value = [&](const char* param) { return presetValue(group, param); };
    const auto pending = [&] {
        // The whole pending change as stored: the asset's name with its transmission and sync
        // lists. It is replaced by the next setAsset for the same group.
        return EditBufferContextTestAccess::storedValue(*buffer, group, "throttledAsset");
    };

    // A shared persist key carries the value over to a differently named parameter and lists
    // it for transmission; a key the old model lacks gives the default.
    fillGroup(*buffer, "ZqTestPersistA", {{"Level", 8.0f}, {"Tone", 6.0f}});
    // "Level" and "Volume" both have persist key 7, so 8.0 moves over and is listed for
    // transmission. "Color" has key 9, which the old model lacks, so it takes its default 4.0 and
    // is not listed. "Tone" has no key and is dropped.
    EXPECT_EQ(buffer->setAsset(group, "ZqTestPersistB", true), 0);
    EXPECT_EQ(ZqVariant::compare(value("Volume"), ZqVariant(8.0f)), 0);
    EXPECT_EQ(ZqVariant::compare(value("Color"), ZqVariant(4.0f)), 0);
    EXPECT_TRUE(value("Level").isNull());
    EXPECT_TRUE(value("Tone").isNull());
    EXPECT_TRUE(buffer->getDirtyState());
    ZqVariant change = pending();
    EXPECT_STREQ(change.get("throttledAssetName").string()->text(), "ZqTestPersistB");
    EXPECT_EQ(change.get("assetParamsNeedingTransmission").count(), 1u);
    EXPECT_FLOAT_EQ(change.get("assetParamsNeedingTransmission").get("Volume").floatValue(), 8.0f);
    EXPECT_EQ(change.get("assetParamsNeedingSync").count(), 0u);
    // Announced at once, before the device has the change.
    auto announced = posts(kEditBuffer_ParamChanged);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_STREQ(announced[0].payload.get("paramID").string()->text(), "@asset");
    EXPECT_FALSE(announced[0].payload.get("onDevice").toBool());
    EXPECT_EQ(sentTypes(), std::vector<uint32_t>{});

    // The same asset again: persisted values stay, the others return to their defaults. A
    // second change before the drain replaces the first.
    fillGroup(*buffer, "ZqTestPersistA", {{"Level", 5.0f}, {"Tone", 6.0f}});
    // Key 7 matches itself and keeps "Level" at 5.0, while "Tone" without a key falls from 6.0
    // back to its default 2.0. Selecting the same asset again is thus a partial reset and not a
    // no-op.
    EXPECT_EQ(buffer->setAsset(group, "ZqTestPersistA", true), 0);
    EXPECT_EQ(ZqVariant::compare(value("Level"), ZqVariant(5.0f)), 0);
    EXPECT_EQ(ZqVariant::compare(value("Tone"), ZqVariant(2.0f)), 0);
    EXPECT_STREQ(pending().get("throttledAssetName").string()->text(), "ZqTestPersistA");
    EXPECT_EQ(store().size(), 1u);

    // No old model: everything takes its default and nothing is carried.
    fillGroup(*buffer, "ZqNoSuchModel", {{"Volume", 9.0f}});
    // Persist keys are looked up in the old asset's model. That model is unknown, so 9.0 is not
    // carried although the parameter's name is the same, and "Volume" becomes 3.0.
    EXPECT_EQ(buffer->setAsset(group, "ZqTestPersistB", true), 0);
    EXPECT_EQ(ZqVariant::compare(value("Volume"), ZqVariant(3.0f)), 0);
    EXPECT_EQ(pending().get("assetParamsNeedingTransmission").count(), 0u);

    // An unknown asset changes nothing and announces nothing.
    observer.clear();
    // The new model is looked up before the group is touched, so a failure leaves the previous
    // asset and its values in place.
    EXPECT_EQ(buffer->setAsset(group, "ZqNoSuchModel", true), -4);
    EXPECT_EQ(buffer->lastResult(), -4);
    EXPECT_STREQ(value("@asset").string()->text(), "ZqTestPersistB");
    EXPECT_TRUE(posts(kEditBuffer_ParamChanged).empty());
}

TEST_F(ConnectedBufferTest, setAssetWithoutADeviceRewritesAndAnnouncesOnly) {
    c.sim->clearFrames();
    fillGroup(*buffer, "ZqTestPersistA", {{"Level", 8.0f}});
    EXPECT_EQ(buffer->setAsset("QorGroupFX1Compressor", "ZqTestPersistB", true), 0);
    EXPECT_EQ(ZqVariant::compare(presetValue("QorGroupFX1Compressor", "Volume"), ZqVariant(8.0f)),
              0);
    EXPECT_EQ(posts(kEditBuffer_ParamChanged).size(), 1u);
    // Without a device nothing is queued either, so a later attach does not send this change from
    // the store.
    EXPECT_TRUE(store().empty());
    EXPECT_TRUE(sentTypes().empty());

    // Attached without a throttle loop, a fixture asset goes to the device at once.
    attach();
    // The throttle interval is still 0 here, so attach started no throttle loop and the change
    // doesn't pass through the store.
    EXPECT_EQ(buffer->setAsset("QorGroupAmp", "ZqAmpGlassTone", true), 0);
    EXPECT_EQ(c.sim->asset("Amp"), "ZqAmpGlassTone");
}

TEST_F(ConnectedBufferTest, queuedDeviceReportsReachThePresetAndAreAnnounced) {
    attach();
    using Access = EditBufferContextTestAccess;
    // The shape of a report from the device: group, parameter and value with "onDevice" set, which
    // keeps the handlers from sending the value back.
    const auto report = [](const char* group, const char* param, ZqVariant value) {
        ZqVariant payload(kVarDictionary);
        payload["onDevice"] = ZqVariant(true);
        payload["groupID"] = ZqVariant(group);
        payload["paramID"] = ZqVariant(param);
        payload["value"] = value;
        return payload;
    };
    // A payload without "asset" asks for the empty asset: refused, nothing announced. The
    // parameter report behind it shows that the worker got past it.
    ZqVariant noAsset(kVarDictionary);
    noAsset["groupID"] = ZqVariant("QorGroupAmp");
    // The handler is queued with its payload and runs on the buffer's worker thread. Reports are
    // handled in the order queued, on which the check of the refused asset relies.
    Access::postToQueue(*buffer, &EditBufferContext::handleAssetChange, noAsset);
    Access::postToQueue(*buffer, &EditBufferContext::handleParamChange,
                        report("QorGroupAmp", "Gain", ZqVariant(3.0f)));
    ASSERT_TRUE(eventually([&] { return posts(kEditBuffer_ParamChanged).size() >= 1; }));
    auto announced = posts(kEditBuffer_ParamChanged);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_STREQ(announced[0].payload.get("paramID").string()->text(), "Gain");
    EXPECT_TRUE(announced[0].payload.get("onDevice").toBool());
    EXPECT_NE(announced[0].thread, std::this_thread::get_id());
    EXPECT_TRUE(sentTypes().empty()) << "a device report is not sent back";

    // A global report equal to the stored value is announced once, a different one twice.
    observer.clear();
    Access::postToQueue(*buffer, &EditBufferContext::handleGlobalParamChange,
                        report("global", "QorPresetParamTempo", ZqVariant(120.0f)));
    // The preset holds 120.0, so the first report is no change and gives one announcement; 130.0
    // gives two, which makes three in total.
    Access::postToQueue(*buffer, &EditBufferContext::handleGlobalParamChange,
                        report("global", "QorPresetParamTempo", ZqVariant(130.0f)));
    ASSERT_TRUE(eventually([&] { return posts(kEditBuffer_ParamChanged).size() >= 3; }));
    // The wait above ends at three or more; this line makes sure that there were not more.
    EXPECT_EQ(posts(kEditBuffer_ParamChanged).size(), 3u);
    EXPECT_EQ(ZqVariant::compare(presetValue("global", "QorPresetParamTempo"), ZqVariant(130.0f)),
              0);
}

TEST_F(ConnectedBufferTest, aCleanDeviceForcesTheDirtyStateAndWakesThePollLoop) {
    utilities->objectTransfer = false;
    utilities->dirtySettingId = 0;
    // The buffer from SetUp was made while the switches had their default answers, so it is
    // replaced by one made under the new ones, before any service is attached.
    buffer = makeBuffer();  // the check is armed when the buffer is made
    attach();
    c.sim->setModified(false);
    // Read before the call, so that a cycle started by it shows up as a higher count.
    const int asked = utilities->dirtySettingAsked.load();
    buffer->checkForceDirtyState();
    auto reports = posts(kDevice_SettingChanged);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_STREQ(reports[0].payload.get("setting").string()->text(), "SystemParamForceDirtyState");
    EXPECT_TRUE(reports[0].payload.get("value").toBool());
    // The check has found the device unmodified and cleared the flag, which is also what makes the
    // second call below do nothing.
    EXPECT_FALSE(EditBufferContextTestAccess::deviceDirtyFlagSet(*buffer));
    EXPECT_TRUE(eventually([&] { return utilities->dirtySettingAsked.load() > asked; }))
        << "the poll loop woke";

    // Checked only while the device's flag is taken to be set; a failed query changes nothing.
    observer.clear();
    buffer->checkForceDirtyState();
    EXPECT_TRUE(posts(kDevice_SettingChanged).empty());
    // With the flag set the check would run again, but without an editor the query fails. The flag
    // must then stay true, since a failed query says nothing about the device's state.
    EditBufferContextTestAccess::setDeviceDirtyFlagSet(*buffer, true);
    EditBufferContextTestAccess::forgetEditorService(*buffer);
    buffer->checkForceDirtyState();
    EXPECT_TRUE(posts(kDevice_SettingChanged).empty());
    EXPECT_TRUE(EditBufferContextTestAccess::deviceDirtyFlagSet(*buffer));
}

}  // namespace
