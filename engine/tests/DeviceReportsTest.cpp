#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "EditBufferContext.h"
#include "EditorLibrarian.h"
#include "EngineFixture.h"
#include "EngineHarness.h"
#include "EngineTestWaits.h"
#include "RecordingObserver.h"
#include "RecordingTunerDelegate.h"
#include "ScopedTimeScale.h"
#include "ZqEditorNotifications.h"

// The vezurozer's own changes (a preset selected or stored on the device, a model changed, a
// knob turned, the tuner, global values and system settings) reaching the connected engine
// through the simulator's events, the editor firmware service and the active edit buffer.

namespace {

using DeviceValue = QorSimulator::DeviceValue;
using Frame = QorSimulator::Frame;
using Faults = QorSimulator::Faults;
using Kind = Faults::ReplyFault::Kind;
using Model = QorSimulator::Model;
constexpr unsigned kEditor = QorSimulator::kEditorChannel;
constexpr unsigned kLibrarian = QorSimulator::kLibrarianChannel;
constexpr uint32_t kGlobalEvent = 5;
constexpr uint32_t kParamEvent = 4;
// A setting whose reports serve as markers: once one is announced, every report sent before it
// has been handled.
constexpr uint32_t kMarkerSetting = 16;

// The family's utilities with a throttle loop that keeps what the user queues: after its first
// pass the next one is far beyond any test. The loop asks for its interval before each wait.
class HeldThrottleUtilities : public RecordingUtilities {
public:
    uint32_t assetThrottleIntervalMs() const override {
        intervalQueries.fetch_add(1);
        return 3600000;
    }

    mutable std::atomic<int> intervalQueries{0};
};

void appendWord(std::vector<uint8_t>& bytes, uint32_t word) {
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
    }
}

std::string text(const ZqVariant& value) {
    return ZqString(value, false).text();
}

// A connected engine with a recorder on its center and a tuner delegate.
class Connected {
public:
    explicit Connected(Model model = Model::Qor30ZrWireless,
                       HeldThrottleUtilities* utilities = new HeldThrottleUtilities())
        : h(model, utilities) {
        h.engine->SetTunerDelegate(&tuner, nullptr);
        // Slot i holds a preset named "Slot i"; the device edits slot 0. (The acoustic model's
        // tests need no presets: its slots stay empty and its pull leaves the default.)
        if (model != Model::Qor30ZrAcoustic) {
            h.fillSlots();
        }
        for (const char* name :
             {kEditBuffer_ParamChanged, kEditBuffer_PropChanged, kEditBuffer_DevicePresetChanged,
              kEditBuffer_PresetContentsWillChange, kEditBuffer_PresetContentsDidChange,
              kEditBuffer_PresetSavedToDevice, kDevice_SettingChanged}) {
            h.engine->notificationCenter().addObserver(&observer, ZqString(name), nullptr);
            names_.push_back(name);
        }
        EXPECT_TRUE(h.connected());
        buffer = h.engine->activeEditBuffer();
        // The throttle loop's first pass is over and it waits: what the user queues stays.
        EXPECT_TRUE(eventually([&] { return utilities->intervalQueries.load() >= 2; }));
        h.c.sim->clearFrames();
        h.delegate.clear();
        observer.clear();
    }
    ~Connected() {
        for (const std::string& name : names_) {
            h.engine->notificationCenter().removeObserver(&observer, ZqString(name.c_str()),
                                                          nullptr);
        }
    }

    // Sends a marker setting and waits until it is announced.
    bool settle() {
        const int32_t marker = ++marker_;
        if (!h.c.sim->changeSystemSettingOnDevice(kMarkerSetting, DeviceValue::ofInt(marker))) {
            return false;
        }
        return eventually([&] {
            for (const auto& report : h.delegate.reports(kDevice_SettingChanged)) {
                if (report.payload.get("value").toInt32() == marker &&
                    report.payload.get("value").type() == kVarInt32) {
                    return true;
                }
            }
            return false;
        });
    }
    // The delegate's reports of the name, markers left out.
    std::vector<RecordingNotificationDelegate::Report> reports(const char* name) {
        std::vector<RecordingNotificationDelegate::Report> found;
        for (const auto& report : h.delegate.reports(name)) {
            if (text(report.payload.get("setting")) != "QorSystemParamGuitarInputGain") {
                found.push_back(report);
            }
        }
        return found;
    }
    ZqVariant value(const char* group, const char* param) {
        ZqVariant out;
        h.engine->GetGroupParamValue(nullptr, ZqVariant(group), ZqVariant(param), out);
        return out;
    }
    std::vector<Frame> sent(unsigned channel) { return h.sent(channel); }
    // Waits until this test's observer has heard the name: the engine, which observes first,
    // may already have passed it on to the delegate.
    bool observed(const char* name) {
        return eventually([&] {
            for (const auto& delivery : observer.deliveries()) {
                if (delivery.name == name) {
                    return true;
                }
            }
            return false;
        });
    }

    Harness h;
    RecordingTunerDelegate tuner;
    RecordingObserver observer;
    EditBufferContext* buffer = nullptr;

private:
    std::vector<std::string> names_;
    int32_t marker_ = 7000;
};

std::vector<std::string> namesOf(const std::vector<RecordingObserver::Delivery>& deliveries,
                                 const std::vector<std::string>& wanted) {
    std::vector<std::string> found;
    for (const auto& delivery : deliveries) {
        for (const std::string& name : wanted) {
            if (delivery.name == name) {
                found.push_back(name);
            }
        }
    }
    return found;
}

// ---- Presets selected and stored on the device ----

TEST(DevicePresetReports, aStoreIntoAnotherSlotReadsNoNameButMovesTheSlot) {
    Connected d;
    ASSERT_EQ(d.buffer->currentPresetIndex(), 0);
    d.h.engine->SetDirtyState(true);

    ASSERT_TRUE(d.h.c.sim->storePresetOnDevice(2));
    ASSERT_TRUE(d.h.delegate.waitFor(kEditBuffer_PresetSavedToDevice));
    const auto saved = d.h.delegate.reports(kEditBuffer_PresetSavedToDevice);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_TRUE(saved[0].payload.get("onDevice").toBool());
    EXPECT_EQ(saved[0].payload.get("presetIndex").toInt32(), 2);
    EXPECT_EQ(saved[0].poolThread, d.h.engine->eventThreadId());

    for (const Frame& frame : d.sent(kLibrarian)) {
        EXPECT_NE(frame.type, 6u) << "no name is read for another slot";
    }
    EXPECT_TRUE(d.h.delegate.reports(kEditBuffer_PropChanged).empty());
    EXPECT_FALSE(d.h.engine->GetDirtyState());
    EXPECT_EQ(d.buffer->currentPresetIndex(), 2);
    EXPECT_STREQ(d.buffer->currentPresetUrl().text(), "zqdevice://0x00240002:/preset//2");
}

TEST(DevicePresetReports, aStoreIntoTheCurrentSlotReadsItsNameFirst) {
    Connected d;
    QorSimulator::Slot edited = d.h.c.sim->current();
    edited.name = "Stored On Device";
    d.h.c.sim->setCurrent(edited);

    ASSERT_TRUE(d.h.c.sim->storePresetOnDevice(0));
    ASSERT_TRUE(d.h.delegate.waitFor(kEditBuffer_PresetSavedToDevice));
    const std::vector<Frame> library = d.sent(kLibrarian);
    ASSERT_EQ(library.size(), 1u);
    EXPECT_EQ(library[0].type, 6u);
    EXPECT_EQ(word(library[0].payload, 0), 0u);

    ASSERT_TRUE(d.observed(kEditBuffer_PresetSavedToDevice));
    const auto order = namesOf(d.observer.deliveries(),
                               {kEditBuffer_PropChanged, kEditBuffer_PresetSavedToDevice});
    EXPECT_EQ(order, (std::vector<std::string>{kEditBuffer_PropChanged,
                                               kEditBuffer_PresetSavedToDevice}));
    const auto names = d.h.delegate.reports(kEditBuffer_PropChanged);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(text(names[0].payload.get("value")), "Stored On Device");
    EXPECT_EQ(text(d.buffer->getPresetProperty("name")), "Stored On Device");
    EXPECT_FALSE(d.h.engine->GetDirtyState());
}

TEST(DevicePresetReports, aSwitchIsAnnouncedThenPulledAndLeavesTheModifiedFlag) {
    Connected d;
    d.h.engine->SetDirtyState(true);
    std::atomic<int> dirtyWhenAnnounced{-1};
    d.observer.setReaction([&](const std::string& name, void*) {
        if (name == kEditBuffer_DevicePresetChanged) {
            dirtyWhenAnnounced.store(d.buffer->getDirtyState() ? 1 : 0);
        }
    });

    ASSERT_TRUE(d.h.c.sim->selectPresetOnDevice(3));
    ASSERT_TRUE(d.h.delegate.waitFor(kEditBuffer_PresetContentsDidChange));
    ASSERT_TRUE(d.observed(kEditBuffer_PresetContentsDidChange));
    d.observer.setReaction(nullptr);
    EXPECT_EQ(dirtyWhenAnnounced.load(), 1) << "the switch itself leaves the modified flag alone";
    // The engine announces WillChange from inside its delivery of the switch, so an observer
    // registered after the engine hears WillChange first.
    EXPECT_EQ(namesOf(d.observer.deliveries(),
                      {kEditBuffer_DevicePresetChanged, kEditBuffer_PresetContentsWillChange,
                       kEditBuffer_PresetContentsDidChange}),
              (std::vector<std::string>{kEditBuffer_PresetContentsWillChange,
                                        kEditBuffer_DevicePresetChanged,
                                        kEditBuffer_PresetContentsDidChange}));
    for (const auto& delivery : d.observer.deliveries()) {
        if (delivery.name == kEditBuffer_DevicePresetChanged) {
            EXPECT_EQ(delivery.payload.get("presetIndex").toInt32(), 3);
            EXPECT_TRUE(delivery.payload.get("onDevice").toBool());
            EXPECT_EQ(delivery.sender, d.buffer);
        }
    }
    const auto did = d.h.delegate.reports(kEditBuffer_PresetContentsDidChange);
    ASSERT_EQ(did.size(), 1u);
    EXPECT_EQ(did[0].payload.get("presetIndex").toInt32(), 3);
    EXPECT_TRUE(did[0].payload.get("onDevice").toBool());

    // The pull read the device's current object, now slot 3's bytes.
    bool pulled = false;
    for (const Frame& frame : d.sent(kLibrarian)) {
        pulled = pulled || (frame.type == 12 && word(frame.payload, 0) == 0xFFFFFFFF);
    }
    EXPECT_TRUE(pulled);
    EXPECT_EQ(text(d.buffer->getPresetProperty("name")), "Slot 3");
    EXPECT_STREQ(d.buffer->currentPresetUrl().text(), "zqdevice://0x00240002:/preset//3");
    EXPECT_EQ(d.buffer->currentPresetIndex(), 3);
}

// ---- Models ----

TEST(DeviceAssetReports, aModelReportRewritesTheGroupWithItsDefaults) {
    Connected d;
    ASSERT_TRUE(d.h.c.sim->changeAssetOnDevice("FX2", "ZqDriveFuzzbox"));
    ASSERT_TRUE(d.settle());
    const auto changes = d.h.delegate.reports(kEditBuffer_ParamChanged);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_FALSE(changes[0].payload.get("onDevice").toBool()) << "a model change never is";
    EXPECT_EQ(text(changes[0].payload.get("groupID")), "QorGroupFX2Effect");
    EXPECT_EQ(text(changes[0].payload.get("paramID")), "@asset");
    EXPECT_EQ(text(changes[0].payload.get("value")), "ZqDriveFuzzbox");

    EXPECT_EQ(text(d.value("QorGroupFX2Effect", "@asset")), "ZqDriveFuzzbox");
    EXPECT_FLOAT_EQ(d.value("QorGroupFX2Effect", "@wetDry").floatValue(), 1.0f);
    EXPECT_FLOAT_EQ(d.value("QorGroupFX2Effect", "Gain").floatValue(), 5.0f);
    EXPECT_TRUE(d.value("QorGroupFX2Effect", "Rate").isNull()) << "the old model's knob is gone";
    EXPECT_TRUE(d.sent(kEditor).empty()) << "nothing goes back to the device";
}

TEST(DeviceAssetReports, aReportForAGroupWhoseOwnModelChangeIsPendingIsDropped) {
    Connected d;
    ASSERT_EQ(d.h.engine->SetGroupParamValue(nullptr, ZqVariant("QorGroupFX2Effect"),
                                             ZqVariant("@asset"), ZqVariant("ZqDriveFuzzbox")),
              0);
    d.h.delegate.clear();
    ASSERT_TRUE(d.h.c.sim->changeAssetOnDevice("FX2", "ZqModPhaseRing"));
    ASSERT_TRUE(d.settle());
    EXPECT_TRUE(d.h.delegate.reports(kEditBuffer_ParamChanged).empty());
    EXPECT_EQ(text(d.value("QorGroupFX2Effect", "@asset")), "ZqDriveFuzzbox");
}

// ---- Parameters ----

TEST(DeviceParamReports, aStateSwitchIsAppliedToItsGroupAsTheDevicesChange) {
    Connected d;
    ASSERT_FALSE(d.value("QorGroupFX2Effect", "@enabled").toBool());
    ASSERT_TRUE(d.h.c.sim->turnKnobOnDevice("GuitarProc", "FX2Enable", DeviceValue::ofBool(true)));
    ASSERT_TRUE(d.settle());
    const auto changes = d.h.delegate.reports(kEditBuffer_ParamChanged);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0].payload.get("onDevice").toBool());
    EXPECT_EQ(text(changes[0].payload.get("groupID")), "QorGroupFX2Effect");
    EXPECT_EQ(text(changes[0].payload.get("paramID")), "@enabled");
    EXPECT_TRUE(changes[0].payload.get("value").toBool());
    EXPECT_TRUE(d.value("QorGroupFX2Effect", "@enabled").toBool());
    EXPECT_TRUE(d.sent(kEditor).empty()) << "the device's own value is not sent back";
}

TEST(DeviceParamReports, theUsersQueuedValueWinsOverTheDevicesReport) {
    Connected d;
    ASSERT_EQ(d.h.engine->SetGroupParamValue(nullptr, ZqVariant("QorGroupAmp"), ZqVariant("Gain"),
                                             ZqVariant(7.0f)),
              0);
    d.h.delegate.clear();
    ASSERT_TRUE(d.h.c.sim->turnKnobOnDevice("Amp", "Gain", DeviceValue::ofFloat(2.0f)));
    ASSERT_TRUE(d.settle());
    EXPECT_TRUE(d.h.delegate.reports(kEditBuffer_ParamChanged).empty());
    EXPECT_FLOAT_EQ(d.value("QorGroupAmp", "Gain").floatValue(), 7.0f);

    // The flag of a device change is clear again: the user's next write is the engine's own.
    ASSERT_EQ(d.h.engine->SetGroupParamValue(nullptr, ZqVariant("QorGroupAmp"), ZqVariant("Bass"),
                                             ZqVariant(3.0f)),
              0);
    const auto own = d.h.delegate.reports(kEditBuffer_ParamChanged);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_FALSE(own[0].payload.get("onDevice").toBool());
}

TEST(DeviceParamReports, ignoredParametersChangeNothing) {
    struct Row {
        Model model;
        const char* block;
        const char* param;
        bool ignored;
        const char* group;  // where a report that is not ignored lands
    };
    const Row rows[] = {
        {Model::Qor30ZrWireless, "GuitarProc", "ResonanceGain", true, ""},
        {Model::Qor30ZrWireless, "GuitarProc", "PresenceFc", true, ""},
        {Model::Qor30ZrWireless, "GuitarProc", "SpkSimType", false, "QorGroupCab"},
        {Model::Qor30ZrAcoustic, "GuitarProc", "ResonanceGain", true, ""},
        {Model::Qor30ZrAcoustic, "GuitarProc", "PresenceFc", true, ""},
        {Model::Qor30ZrAcoustic, "GuitarProc", "SpkSimType", true, ""},
        {Model::Qor30ZrAcoustic, "FX1", "Master", true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.block) + "/" + row.param +
                     (row.model == Model::Qor30ZrAcoustic ? " acoustic" : ""));
        Connected d(row.model);
        ASSERT_TRUE(d.h.c.sim->turnKnobOnDevice(row.block, row.param, DeviceValue::ofInt(3)));
        ASSERT_TRUE(d.settle());
        const auto changes = d.h.delegate.reports(kEditBuffer_ParamChanged);
        if (row.ignored) {
            EXPECT_TRUE(changes.empty());
        } else {
            ASSERT_EQ(changes.size(), 1u);
            EXPECT_EQ(text(changes[0].payload.get("groupID")), row.group);
            EXPECT_EQ(d.value(row.group, row.param).toInt32(), 3);
        }
    }
}

TEST(DeviceParamReports, aVolumeWithoutABlockIsPostedUnderItsVolumeGroup) {
    Connected d;
    ASSERT_TRUE(d.h.c.sim->turnKnobOnDevice("", "GuitarVolume", DeviceValue::ofFloat(0.25f)));
    ASSERT_TRUE(d.settle());
    const auto changes = d.h.delegate.reports(kEditBuffer_ParamChanged);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0].payload.get("onDevice").toBool());
    EXPECT_EQ(text(changes[0].payload.get("groupID")), "QorZrGroupVolume");
    EXPECT_EQ(text(changes[0].payload.get("paramID")), "GuitarVolume");
    EXPECT_FLOAT_EQ(changes[0].payload.get("value").floatValue(), 0.25f);
}

// ---- The tuner ----

TEST(DeviceTunerReports, theDelegateHearsEachChangeOfStateAndNothingIsPosted) {
    Connected d;
    // An integer counts as off; the first report always changes the state.
    ASSERT_TRUE(d.h.c.sim->turnKnobOnDevice("", "TunerEnable", DeviceValue::ofInt(1)));
    ASSERT_TRUE(d.h.c.sim->switchTunerOnDevice(true));
    ASSERT_TRUE(d.h.c.sim->switchTunerOnDevice(true));
    ASSERT_TRUE(d.h.c.sim->switchTunerOnDevice(false));
    // An index the table lacks names nothing: the event is dropped, so it cannot pass for the
    // tuner (the empty name is a leading part of every name) and turn it on.
    std::vector<uint8_t> unnamed;
    appendWord(unnamed, 0xFFFFFFFF);
    appendWord(unnamed, 0x7FFFFFF0);
    appendWord(unnamed, DeviceValue::Float);
    appendWord(unnamed, DeviceValue::ofFloat(0.5f).bits);
    d.h.c.sim->sendFrame(kEditor, kParamEvent, unnamed);
    ASSERT_TRUE(d.settle());

    const auto states = d.tuner.states();
    ASSERT_EQ(states.size(), 3u);
    const bool expected[] = {false, true, false};
    for (size_t i = 0; i < states.size(); ++i) {
        EXPECT_EQ(states[i].tunerOn, expected[i]) << i;
        EXPECT_EQ(states[i].first, 1u);
        EXPECT_EQ(states[i].second, 0u);
    }
    EXPECT_EQ(d.buffer->tunerState(), 2u);
    EXPECT_FALSE(d.h.engine->IsTunerEnabled());
    EXPECT_TRUE(d.h.delegate.reports(kEditBuffer_ParamChanged).empty());
}

// ---- Global values ----

TEST(DeviceGlobalReports, theTempoIsStoredAsAFloatAndAnnouncedTwice) {
    Connected d;
    ASSERT_TRUE(d.h.c.sim->changeGlobalOnDevice(3, DeviceValue::ofFloat(133.0f)));
    ASSERT_TRUE(d.settle());
    const auto changes = d.h.delegate.reports(kEditBuffer_ParamChanged);
    ASSERT_EQ(changes.size(), 2u) << "the report as received, then the stored value";
    for (const auto& change : changes) {
        EXPECT_TRUE(change.payload.get("onDevice").toBool());
        EXPECT_EQ(text(change.payload.get("groupID")), "global");
        EXPECT_EQ(text(change.payload.get("paramID")), "QorPresetParamTempo");
        EXPECT_EQ(change.payload.get("value").type(), kVarFloat);
        EXPECT_FLOAT_EQ(change.payload.get("value").floatValue(), 133.0f);
    }
    const ZqVariant stored = d.value("global", "QorPresetParamTempo");
    EXPECT_EQ(stored.type(), kVarFloat);
    EXPECT_FLOAT_EQ(stored.floatValue(), 133.0f);
}

TEST(DeviceGlobalReports, aPendingWriteOfTheSameGlobalDropsTheReport) {
    struct Row {
        const char* group;  // where the user's own write waits
        bool dropped;
    };
    for (const Row& row : {Row{"global", true}, Row{"", false}}) {
        SCOPED_TRACE(std::string("pending under \"") + row.group + "\"");
        Connected d;
        d.buffer->queueThrottledParam(ZqVariant(row.group), ZqVariant("QorPresetParamTempo"),
                                      ZqVariant(90.0f));
        ASSERT_TRUE(d.h.c.sim->changeGlobalOnDevice(3, DeviceValue::ofFloat(133.0f)));
        ASSERT_TRUE(d.settle());
        EXPECT_EQ(d.h.delegate.reports(kEditBuffer_ParamChanged).empty(), row.dropped);
        EXPECT_EQ(d.value("global", "QorPresetParamTempo").floatValue() == 133.0f, !row.dropped);
    }
}

TEST(DeviceGlobalReports, anIndexWithoutANameIsAnnouncedWithTheEmptyName) {
    Connected d;
    std::vector<uint8_t> payload;
    appendWord(payload, 9);
    appendWord(payload, DeviceValue::Int);
    appendWord(payload, 5);
    d.h.c.sim->sendFrame(kEditor, kGlobalEvent, payload);
    ASSERT_TRUE(d.settle());
    const auto changes = d.h.delegate.reports(kEditBuffer_ParamChanged);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(text(changes[0].payload.get("paramID")), "");
    EXPECT_EQ(changes[0].payload.get("value").toInt32(), 5);
}

// ---- System settings ----

TEST(DeviceSettingReports, settingsAreAnnouncedInOrderUnderTheirNames) {
    Connected d;
    struct Row {
        uint32_t index;
        DeviceValue value;
        const char* setting;
    };
    const Row rows[] = {
        {14, DeviceValue::ofInt(2), "QorSystemParamCabinetTuning"},
        {13, DeviceValue::ofBool(true), "QorSystemParamGuitarDIMode"},
        {5, DeviceValue::ofInt(4), ""},
        {2, DeviceValue::ofInt(3), "QorSystemDeviceFrontLight"},
    };
    d.h.engine->SetDirtyState(true);
    for (const Row& row : rows) {
        ASSERT_TRUE(d.h.c.sim->changeSystemSettingOnDevice(row.index, row.value));
    }
    ASSERT_TRUE(d.settle());
    const auto settings = d.reports(kDevice_SettingChanged);
    ASSERT_EQ(settings.size(), std::size(rows));
    for (size_t i = 0; i < settings.size(); ++i) {
        SCOPED_TRACE(rows[i].index);
        EXPECT_TRUE(settings[i].payload.get("onDevice").toBool());
        EXPECT_EQ(text(settings[i].payload.get("setting")), rows[i].setting);
        EXPECT_EQ(settings[i].payload.get("value").type(),
                  rows[i].value.type == DeviceValue::Bool ? kVarBool : kVarInt32);
        EXPECT_EQ(settings[i].payload.get("value").toInt32(), rows[i].value.asInt());
    }
    EXPECT_TRUE(d.h.engine->GetDirtyState()) << "only the dirty-state setting touches it";
}

TEST(DeviceSettingReports, theDirtyStateSettingSetsTheEnginesDirtyStateFirst) {
    Connected d;
    ASSERT_FALSE(d.h.engine->GetDirtyState());
    std::atomic<int> dirtyWhenAnnounced{-1};
    d.observer.setReaction([&](const std::string& name, void*) {
        if (name == kDevice_SettingChanged) {
            dirtyWhenAnnounced.store(d.buffer->getDirtyState() ? 1 : 0);
        }
    });
    ASSERT_TRUE(d.h.c.sim->changeSystemSettingOnDevice(1, DeviceValue::ofBool(true)));
    ASSERT_TRUE(d.h.delegate.waitFor(kDevice_SettingChanged));
    EXPECT_TRUE(eventually([&] { return dirtyWhenAnnounced.load() == 1; }));
    d.observer.setReaction(nullptr);
    const auto settings = d.h.delegate.reports(kDevice_SettingChanged);
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(text(settings[0].payload.get("setting")), "QorSystemParamDirtyState");
    EXPECT_TRUE(settings[0].payload.get("value").toBool());
    EXPECT_TRUE(d.h.engine->GetDirtyState());
}

// ---- No receive thread waits on an edit-buffer lock ----

TEST(DeviceReportDeadlock, aStoreReportWhileABridgeCallHoldsTheServiceLockAcrossRoundTrips) {
    Connected d;
    // Real time from here: the delayed replies keep their full margin against the reply waits
    // however busy the machine is.
    zqtest::ScopedTimeScale realTime(1.0);
    // The load's dirty-state query and its read of the device's object answer slowly, so the
    // store report reaches the editor's receive thread while the load holds serviceLock and
    // still has an editor round trip to make.
    Faults faults = d.h.c.sim->faults();
    faults.replyFaults.push_back({kEditor, 15u, Kind::Delay, 500});
    faults.replyFaults.push_back({kLibrarian, 12u, Kind::Delay, 500});
    d.h.c.sim->setFaults(faults);

    int32_t loaded = 1;
    std::thread bridge(
        [&] { loaded = d.h.engine->LoadPreset(ZqString("zqdevice://0x00240002:/preset/0/3")); });
    const bool queried = eventually([&] {
        for (const Frame& frame : d.sent(kEditor)) {
            if (frame.type == 15) {
                return true;
            }
        }
        return false;
    });
    ASSERT_TRUE(d.h.c.sim->storePresetOnDevice(3));
    bridge.join();
    ASSERT_TRUE(queried);
    EXPECT_EQ(loaded, 0) << "every reply of the load arrived in time";
    ASSERT_TRUE(d.h.delegate.waitFor(kEditBuffer_PresetSavedToDevice));
    EXPECT_EQ(d.buffer->currentPresetIndex(), 3);
    EXPECT_EQ(text(d.buffer->getPresetProperty("name")), "Slot 3");
    bool named = false;
    for (const Frame& frame : d.sent(kLibrarian)) {
        named = named || (frame.type == 6 && word(frame.payload, 0) == 3);
    }
    // Had the receive thread waited for serviceLock, the load's read of the current index
    // would have timed out, and the store would not have been taken for the current slot.
    EXPECT_TRUE(named) << "the store into the current slot read its name";
}

// ---- Roads the family never takes, driven by stub utilities ----

// Global index 10 selects the asset of the FX2 block (the value names it); 11 is the "Gain" of
// the amplifier. The front light clears the engine's dirty state.
class DormantRoadUtilities : public HeldThrottleUtilities {
public:
    bool isTrackedGlobal(uint32_t number) const override { return number == 10 || number == 11; }
    bool globalChangeFlagA(uint32_t number) const override { return number == 10; }
    bool globalChangeFlagB(uint32_t number) const override { return number == 11; }
    ZqString getGlobalGroupName(uint32_t number) const override {
        return number == 10 ? "QorGroupFX2Effect" : number == 11 ? "QorGroupAmp" : "";
    }
    ZqString getPresetParamName(int32_t number) const override {
        return number == 11 ? ZqString("Gain") : QorEditorLibUtils::getPresetParamName(number);
    }
    ZqString getGlobalValueKey(uint32_t, const ZqVariant& value) const override {
        return ZqString(value, false);
    }
    bool clearsDirtyState(const ZqString& name) const override {
        return name == "QorSystemDeviceFrontLight";
    }
};

TEST(DormantRoads, globalsThatAddressAGroupPostTheGroupHandlers) {
    Connected d(Model::Qor30ZrWireless, new DormantRoadUtilities());
    std::vector<uint8_t> asset;
    appendWord(asset, 10);
    appendWord(asset, DeviceValue::Symbol);
    appendWord(asset, d.h.c.sim->symbolIndex("ZqDriveFuzzbox"));
    d.h.c.sim->sendFrame(kEditor, kGlobalEvent, asset);
    std::vector<uint8_t> gain;
    appendWord(gain, 11);
    appendWord(gain, DeviceValue::Float);
    appendWord(gain, DeviceValue::ofFloat(8.0f).bits);
    d.h.c.sim->sendFrame(kEditor, kGlobalEvent, gain);
    ASSERT_TRUE(d.settle());

    const auto changes = d.h.delegate.reports(kEditBuffer_ParamChanged);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(text(changes[0].payload.get("paramID")), "@asset");
    EXPECT_EQ(text(changes[0].payload.get("value")), "ZqDriveFuzzbox");
    EXPECT_EQ(text(changes[1].payload.get("groupID")), "QorGroupAmp");
    EXPECT_EQ(text(changes[1].payload.get("paramID")), "Gain");
    EXPECT_TRUE(changes[1].payload.get("onDevice").toBool());
    EXPECT_EQ(text(d.value("QorGroupFX2Effect", "@asset")), "ZqDriveFuzzbox");
    EXPECT_FLOAT_EQ(d.value("QorGroupAmp", "Gain").floatValue(), 8.0f);
}

// Under ThreadSanitizer this shows the setting job and a bridge call that takes editBufferLock
// before serviceLock keep one lock order.
TEST(DormantRoads, aSettingThatClearsTheDirtyStateKeepsTheLockOrder) {
    Connected d(Model::Qor30ZrWireless, new DormantRoadUtilities());
    {
        std::atomic<bool> done{false};
        std::thread bridge([&] {
            // editBufferLock, then the edit buffer's serviceLock: a save into a device slot. The
            // pause between saves lets the setting job take the lock too, so a loaded machine
            // cannot starve it.
            while (!done.load()) {
                d.h.engine->SavePreset(ZqString("zqdevice://0x00240002:/preset/0/4"));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        // Stopped and joined on every way out, a failed assertion included.
        struct StopAndJoin {
            std::atomic<bool>& done;
            std::thread& thread;
            ~StopAndJoin() {
                done.store(true);
                thread.join();
            }
        } stopAndJoin{done, bridge};
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(d.h.c.sim->changeSystemSettingOnDevice(2, DeviceValue::ofInt(i)));
            ASSERT_TRUE(d.settle());
        }
    }
    d.h.engine->SetDirtyState(true);
    ASSERT_TRUE(d.h.c.sim->changeSystemSettingOnDevice(2, DeviceValue::ofInt(9)));
    ASSERT_TRUE(d.settle());
    EXPECT_FALSE(d.h.engine->GetDirtyState()) << "the setting cleared the dirty state";
}

}  // namespace
