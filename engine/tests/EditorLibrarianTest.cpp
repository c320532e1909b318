/*
 * Checks the engine's contract from the outside: result codes, what happens to the caller's out
 * values, which process-wide pointers follow the shared engine, and which threads and locks are
 * held or released. The engine tests obtain an engine, usually from the factory, call Initialize
 * with the fixture's resource folder where a preset is needed, and read the effects back through
 * the engine, the registrations or the active edit buffer. The shared engine outlives a test body,
 * so the fixture deletes it between tests. The last test uses no engine and drives EditBufferLock
 * alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EditBufferContext.h"
#include "EditorLibrarian.h"
#include "EngineFixture.h"
#include "RecordingNotificationDelegate.h"
#include "RecordingTunerDelegate.h"
#include "ZqBuffer.h"
#include "ZqEditorNotifications.h"
#include "ZqEngineReach.h"
#include "ZqServiceNotifications.h"
#include "ZqThreadPool.h"
#include "ZqZeDorModelDefs.h"
#include "ZqZeDorRegistrations.h"

// The engine object: its factory, its small operations, Initialize, Shutdown and destruction.

namespace {

// Integer key of the info group that presetName reads the preset's name from; the key is a number
// here, not text like the parameter group IDs.
const ZqVariant kMetaGroup{int32_t{2}};

// Takes the name out as a variant while the preset is locked and converts it only after unlocking,
// so the lock covers just the read. A name that is missing or is no text comes back as "", which
// the missing-default-preset test relies on.
std::string presetName(EditBufferContext* buffer) {
    EditorLibrarianPreset* preset = buffer->lockPreset();
    const ZqVariant name = preset->getInfoParam(kMetaGroup, ZqVariant("name"));
    buffer->unlockPreset();
    return name.string() != nullptr ? name.string()->text() : "";
}

// Deletes whatever shared engine a test left behind, so the next test starts without one.
class SharedEngineTest : public ::testing::Test {
protected:
    // Each test starts with no device-connection file, so the last device ID does not depend on
    // what an earlier test set.
    void SetUp() override { setDeviceConnectionFile(nullptr); }
    // Reaches only the engine the shared pointer still holds. A test that displaces an engine from
    // that pointer must delete it itself, and one that deletes the shared engine relies on the
    // destructor clearing the pointer, so that this delete sees null.
    void TearDown() override {
        delete EditorLibrarian::shared();
        setDeviceConnectionFile(nullptr);
    }

    // gtest builds a new fixture object per test, so files written or removed here do not carry
    // over in this member. It is destroyed after TearDown and therefore outlives the shared engine
    // that was reading from it.
    ResourceCopy resources;
};

using FactoryTest = SharedEngineTest;
using InitializeTest = SharedEngineTest;

TEST_F(FactoryTest, kindSharingAndNewInstances) {
    // Kinds 1 and 3 are refused with null whether or not a separate engine is asked for, and a
    // refusal must not create a shared engine on the way.
    EXPECT_EQ(GetZqEditorLibrarian(1, false), nullptr);
    EXPECT_EQ(GetZqEditorLibrarian(3, true), nullptr);
    EXPECT_EQ(EditorLibrarian::shared(), nullptr);

    IZqEditorLibrarian* first = GetZqEditorLibrarian(2, false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetZqEditorLibrarian(2, false), first);
    EXPECT_EQ(first->GetInterfaceVersion(), 2u);
    auto* engine = static_cast<EditorLibrarian*>(first);
    // Creating the shared engine also publishes its preset-model seam, notification center and
    // utilities, even before Initialize is called.
    EXPECT_EQ(ZqZeDorRegistrations::sharedEngine(), engine->presetModelSeam());
    EXPECT_EQ(ZqEngineReach::center(), &engine->notificationCenter());
    EXPECT_EQ(ZqEngineReach::utilities(), engine->utilities());

    // A separate engine empties the shared pointer but leaves the engine it held alone.
    std::unique_ptr<IZqEditorLibrarian> separate(GetZqEditorLibrarian(2, true));
    ASSERT_NE(separate, nullptr);
    EXPECT_NE(separate.get(), first);
    EXPECT_EQ(EditorLibrarian::shared(), nullptr);
    EXPECT_EQ(ZqZeDorRegistrations::sharedEngine(), nullptr);
    EXPECT_EQ(ZqEngineReach::center(), nullptr);
    // The displaced engine must still answer calls; losing the shared pointer does not end its
    // life.
    EXPECT_EQ(first->GetInterfaceVersion(), 2u);

    // With the shared pointer empty, asking for the shared engine builds a third one instead of
    // returning either of the earlier two.
    IZqEditorLibrarian* next = GetZqEditorLibrarian(2, false);
    EXPECT_NE(next, first);
    EXPECT_NE(next, separate.get());
    // Nothing else owns this engine any more. Its destructor may clear the shared pointer only if
    // the pointer names the engine being destroyed; here it names next, which TearDown deletes
    // later.
    delete first;
    EXPECT_EQ(EditorLibrarian::shared(), next) << "an engine that is not shared leaves the pointer";
}

TEST_F(FactoryTest, optionsAndClientInformation) {
    IZqEditorLibrarian* engine = GetZqEditorLibrarian(2, false);
    // Starts as an integer so that the switch to a boolean proves GetOption wrote the value.
    // Option 1 is true on a new engine.
    ZqVariant out(int32_t{7});
    EXPECT_EQ(engine->GetOption(1, &out), 0);
    EXPECT_EQ(out.type(), kVarBool);
    EXPECT_TRUE(out.toBool());

    EXPECT_EQ(engine->SetOption(2, ZqVariant(true)), -4);
    // Only option 1 is accepted among the IDs tried. The out value is refilled on each pass, since
    // otherwise the null from the previous ID would hide a call that left it untouched.
    for (const int32_t id : {0, 2, -1}) {
        out = ZqVariant(int32_t{7});
        EXPECT_EQ(engine->GetOption(id, &out), -4) << id;
        EXPECT_TRUE(out.isNull()) << id;
    }
    // Any variant may be given and is judged by its truth value: the text "no" reads back as
    // false, the integer 3 as true.
    EXPECT_EQ(engine->SetOption(1, ZqVariant("no")), 0);
    EXPECT_EQ(engine->GetOption(1, &out), 0);
    EXPECT_FALSE(out.toBool());
    EXPECT_EQ(engine->SetOption(1, ZqVariant(int32_t{3})), 0);
    EXPECT_EQ(engine->GetOption(1, &out), 0);
    EXPECT_TRUE(out.toBool());

    // Before the client introduces itself, the text is empty and the number is 0.
    EXPECT_EQ(engine->GetClientInfoText().length(), 0u);
    EXPECT_EQ(engine->GetClientInfoNumber(), 0u);
    EXPECT_EQ(engine->SetClientInfo(ZqString("Qor Dozore"), 0x01020304), 0);
    EXPECT_STREQ(engine->GetClientInfoText().text(), "Qor Dozore");
    EXPECT_EQ(engine->GetClientInfoNumber(), 0x01020304u);
    // The preset model reads the same under its own names.
    IZqEditorEngine* seam = ZqZeDorRegistrations::sharedEngine();
    ASSERT_NE(seam, nullptr);
    EXPECT_STREQ(seam->GetApplicationName().text(), "Qor Dozore");
    EXPECT_EQ(seam->GetApplicationVersion(), 0x01020304u);
}

TEST_F(FactoryTest, unsupportedOperationsAnswerMinusThreeAndClearTheirOutputs) {
    IZqEditorLibrarian* engine = GetZqEditorLibrarian(2, false);
    IZqEditorLibrarian& e = *engine;
    const ZqVariant any(int32_t{1});
    // Operations 06 and 33 are absent because they have outputs, which are checked separately
    // below. The index printed on failure is the place in this list, not the operation's number:
    // index 3 is ForwardToUnsupported04, index 6 is Unsupported07 and index 32 is Unsupported34.
    const std::vector<std::function<int32_t()>> unsupported = {
        [&] { return e.Unsupported01(); },    [&] { return e.Unsupported02(); },
        [&] { return e.Unsupported03(); },    [&] { return e.ForwardToUnsupported04(any); },
        [&] { return e.Unsupported04(any); }, [&] { return e.Unsupported05(); },
        [&] { return e.Unsupported07(); },    [&] { return e.Unsupported08(); },
        [&] { return e.Unsupported09(); },    [&] { return e.Unsupported10(); },
        [&] { return e.Unsupported11(); },    [&] { return e.Unsupported12(); },
        [&] { return e.Unsupported13(); },    [&] { return e.Unsupported14(); },
        [&] { return e.Unsupported15(); },    [&] { return e.Unsupported16(); },
        [&] { return e.Unsupported17(); },    [&] { return e.Unsupported18(); },
        [&] { return e.Unsupported19(); },    [&] { return e.Unsupported20(); },
        [&] { return e.Unsupported21(); },    [&] { return e.Unsupported22(); },
        [&] { return e.Unsupported23(); },    [&] { return e.Unsupported24(); },
        [&] { return e.Unsupported25(); },    [&] { return e.Unsupported26(); },
        [&] { return e.Unsupported27(); },    [&] { return e.Unsupported28(); },
        [&] { return e.Unsupported29(); },    [&] { return e.Unsupported30(); },
        [&] { return e.Unsupported31(); },    [&] { return e.Unsupported32(); },
        [&] { return e.Unsupported34(); },    [&] { return e.Unsupported35(); },
    };
    for (size_t i = 0; i < unsupported.size(); ++i) {
        EXPECT_EQ(unsupported[i](), -3) << "operation " << i;
    }
    // Both outputs start with leftovers, 77 and a text, so the zero and the empty text can only
    // come from the refused calls.
    uint32_t number = 77;
    EXPECT_EQ(e.Unsupported06(nullptr, ZqString("g"), ZqString("p"), &number), -3);
    EXPECT_EQ(number, 0u);
    ZqString text("left over");
    EXPECT_EQ(e.Unsupported33(&text), -3);
    EXPECT_EQ(text.length(), 0u);

    // The reserved operations differ from the unsupported ones: they report success or return
    // nothing. Disconnecting with no device answers 1, neither 0 nor a negative code.
    EXPECT_EQ(e.ReservedSuccess(), 0);
    EXPECT_EQ(e.ReservedPair(&number, &text), 0);
    e.ReservedNoOperationA();
    e.ReservedNoOperationB();
    EXPECT_EQ(e.DisconnectDevice(), 1);
    EXPECT_FALSE(e.IsConnected());
}

TEST_F(InitializeTest, onlyFilesEndingInDotModelsAreLoaded) {
    // Builds a one-model definitions file around the given ID. Each file gets its own ID, so
    // finding that ID later tells exactly which file was read.
    const auto model = [](const char* id) {
        return std::string("[{\"symbolicID\": \"") + id +
               "\", \"params\": [{\"symbolicID\": \"Level\", \"valueType\": 0, \"min\": 0, "
               "\"max\": 10, \"default\": 5}]}]";
    };
    resources.write("a.models", model("OnlyInA"));
    // The suffix match is case-sensitive and must sit at the very end of the name, so b.MODELS and
    // c.models.bak are both passed over.
    resources.write("b.MODELS", model("OnlyInB"));
    resources.write("c.models.bak", model("OnlyInC"));
    // Cut off in the middle of an object. A file that does not parse must not make Initialize fail
    // or keep the other files from loading.
    resources.write("broken.models", "[{\"symbolicID\": ");
    // The name lacks the dot, so it does not end in ".models".
    resources.write("models", model("OnlyInBareName"));
    // A definitions file linked to a copy elsewhere, as packaging tools make, is loaded as that copy.
    const zqtest::TempFolder elsewhere;
    // The link's own name decides whether it is loaded: linked.models qualifies although its
    // target is called copy.json. The target folder has to exist until Initialize has read it.
    std::filesystem::create_symlink(elsewhere.write("copy.json", model("OnlyThroughLink")), resources.path() / "linked.models");

    IZqEditorLibrarian* engine = GetZqEditorLibrarian(2, false);
    EXPECT_EQ(engine->Initialize(resources.zqPath()), 0);
    ZqZeDorModelDefs* defs = ZqZeDorRegistrations::publishedModelDefs();
    ASSERT_NE(defs, nullptr);
    EXPECT_NE(defs->findModel(ZqString("OnlyInA")), nullptr);
    EXPECT_NE(defs->findModel(ZqString("OnlyThroughLink")), nullptr);
    EXPECT_NE(defs->findModel(ZqString("ZqEchoTape")), nullptr) << "the fixture files merge";
    for (const char* absent : {"OnlyInB", "OnlyInC", "OnlyInBareName"}) {
        EXPECT_EQ(defs->findModel(ZqString(absent)), nullptr) << absent;
    }
}

TEST_F(InitializeTest, lastConnectedDeviceChoosesTheOfflineDefaultPreset) {
    // One device-connection file and what Initialize should make of it: the device ID it remembers
    // and the default preset it loads offline.
    struct Row {
        const char* name;
        const char* file;  // null: no device-connection file
        uint32_t lastDeviceId;
        const char* presetName;
    };
    // 2359299 is 0x240003, the ID that selects the acoustic preset. With no file, or one that is
    // not JSON, the ID stays at 0x240002. Valid JSON without the member gives 0 instead, and that
    // still leads to the electric preset.
    const Row rows[] = {
        {"no file", nullptr, 0x240002, "Default Electric"},
        {"acoustic", "{\"lastDeviceID\": 2359299}", 0x240003, "Default Acoustic"},
        {"no member", "{}", 0, "Default Electric"},
        {"not JSON", "lastDeviceID=2359299", 0x240002, "Default Electric"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Has to be in place before Initialize, which is where the last device ID and the offline
        // preset are settled.
        setDeviceConnectionFile(row.file);
        auto* engine = static_cast<EditorLibrarian*>(GetZqEditorLibrarian(2, false));
        ASSERT_EQ(engine->Initialize(resources.zqPath()), 0);
        EXPECT_EQ(engine->lastDeviceId(), row.lastDeviceId);
        EditBufferContext* offline = engine->activeEditBuffer();
        ASSERT_NE(offline, nullptr);
        // The active edit buffer and the one registered under "OFFLINE" are the same object, and a
        // freshly loaded default does not count as a change.
        EXPECT_EQ(engine->findEditBuffer(ZqString("OFFLINE")), offline);
        EXPECT_EQ(offline->lastResult(), 0);
        EXPECT_EQ(presetName(offline), row.presetName);
        EXPECT_FALSE(offline->getDirtyState());
        // Clears the shared pointer, so the next row's factory call builds a new engine. Without
        // it the next row would get this engine back, already initialized with the previous file.
        delete engine;
    }
}

TEST_F(InitializeTest, aMissingDefaultPresetLeavesAnEmptyPresetAndTheFileCode) {
    resources.remove("default_preset.json");
    auto* engine = static_cast<EditorLibrarian*>(GetZqEditorLibrarian(2, false));
    // The missing preset does not fail Initialize; the -400 is kept on the edit buffer, where
    // lastResult reports it.
    EXPECT_EQ(engine->Initialize(resources.zqPath()), 0);
    EditBufferContext* offline = engine->activeEditBuffer();
    ASSERT_NE(offline, nullptr);
    EXPECT_EQ(offline->lastResult(), -400);
    EXPECT_EQ(presetName(offline), "");
    // The preset is usable though empty: it has no groups, yet it still carries the default device
    // ID 0x240002. The lock is held until the last read from the preset.
    EditorLibrarianPreset* preset = offline->lockPreset();
    ZqArray<ZqVariant> groups(8, 8);
    preset->getGroupKeys(0, groups);
    EXPECT_EQ(groups.count(), 0u);
    EXPECT_EQ(preset->getDeviceId(), 0x240002u);
    offline->unlockPreset();
}

// Counts what the engine's own observer receives.
class CountingEngine : public EditorLibrarian {
public:
    CountingEngine() : EditorLibrarian(new QorEditorLibUtils()) {}
    // Counts first, then forwards to the base class, so the engine behaves as it would without the
    // counter.
    int32_t handleNotification(const ZqString& name, const ZqVariant& userInfo,
                               void* sender) override {
        ++deliveries;
        return EditorLibrarian::handleNotification(name, userInfo, sender);
    }
    // Atomic because a notification may be delivered on a thread other than the one reading the
    // count.
    std::atomic<int> deliveries{0};
};

TEST_F(InitializeTest, initializeTwiceShutdownAndInitializeAgain) {
    // Made shared by hand because the factory cannot build this subclass; TearDown then deletes it
    // like any other shared engine.
    auto* counting = new CountingEngine();
    EditorLibrarianTestAccess::makeShared(counting);
    CountingEngine& engine = *counting;
    ASSERT_EQ(engine.Initialize(resources.zqPath()), 0);
    EditBufferContext* first = engine.activeEditBuffer();
    const uint32_t firstEventThread = engine.eventThreadId();
    EXPECT_NE(firstEventThread, 0u);

    // A second Initialize succeeds without rebuilding anything: the edit buffer, its address and
    // the event thread stay as they were.
    EXPECT_EQ(engine.Initialize(resources.zqPath()), 0);
    EXPECT_EQ(engine.editBufferCount(), 1u);
    EXPECT_EQ(engine.activeEditBuffer(), first);
    EXPECT_EQ(engine.eventThreadId(), firstEventThread);

    // One post gives exactly one delivery, which shows that the second Initialize did not register
    // the observer again. The count is read straight after post, so delivery must have finished by
    // the time it returns.
    engine.notificationCenter().post(kEditBuffer_ParamChanged, first, ZqVariant());
    EXPECT_EQ(engine.deliveries.load(), 1);

    EXPECT_EQ(engine.Shutdown(), 0);
    EXPECT_EQ(engine.editBufferCount(), 0u);
    EXPECT_EQ(engine.activeEditBuffer(), nullptr);
    EXPECT_EQ(engine.eventThreadId(), 0u);
    // Asks the pool with the ID saved earlier, because the engine itself reports 0 after Shutdown.
    EXPECT_FALSE(ZqThreadPool::instance()->isRunning(firstEventThread));
    // The sender is null because the edit buffer held in first belonged to the list that Shutdown
    // has emptied.
    engine.notificationCenter().post(kEditBuffer_ParamChanged, nullptr, ZqVariant());
    engine.notificationCenter().post(kService_Closing, nullptr, ZqVariant());
    EXPECT_EQ(engine.deliveries.load(), 1) << "posts after Shutdown reach nobody";
    // Shutdown may be repeated; with nothing left to stop it still answers 0.
    EXPECT_EQ(engine.Shutdown(), 0);

    // An engine that was shut down can start again: it gets one new offline buffer with the
    // default preset and an event thread with a different ID.
    ASSERT_EQ(engine.Initialize(resources.zqPath()), 0);
    EXPECT_EQ(engine.editBufferCount(), 1u);
    EditBufferContext* again = engine.findEditBuffer(ZqString("OFFLINE"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(engine.activeEditBuffer(), again);
    EXPECT_EQ(presetName(again), "Default Electric");
    EXPECT_NE(engine.eventThreadId(), 0u);
    EXPECT_NE(engine.eventThreadId(), firstEventThread);
}

TEST_F(InitializeTest, shutdownLeavesNoEngineThreadAndDestructionIsClean) {
    auto* engine = static_cast<EditorLibrarian*>(GetZqEditorLibrarian(2, false));
    RecordingNotificationDelegate delegate;
    RecordingTunerDelegate tuner;
    // The delegates live on the stack and the engine is deleted explicitly further down, while
    // they still exist.
    engine->SetNotificationDelegate(&delegate, &delegate);
    engine->SetTunerDelegate(&tuner, nullptr);
    ASSERT_EQ(engine->Initialize(resources.zqPath()), 0);
    EditBufferContext* offline = engine->activeEditBuffer();
    // Start the edit buffer's worker and see it post.
    ZqVariant payload(kVarDictionary);
    payload["groupID"] = ZqVariant("g");
    offline->postParamChanged(&payload);
    // Both thread IDs are read before Shutdown, since the event thread's ID is reset to 0 there
    // and the edit buffer may not be used afterwards.
    const uint32_t eventThread = engine->eventThreadId();
    const uint32_t bufferThread = EditBufferContextTestAccess::queueThreadId(*offline);
    ASSERT_NE(eventThread, 0u);

    EXPECT_EQ(engine->Shutdown(), 0);
    EXPECT_FALSE(ZqThreadPool::instance()->isRunning(eventThread));
    // An ID of 0 stands for no worker thread, so there is nothing to ask the pool about.
    if (bufferThread != 0) {
        EXPECT_FALSE(ZqThreadPool::instance()->isRunning(bufferThread));
    }
    EXPECT_EQ(tuner.valueCalls(), 0);

    // Destruction after an explicit Shutdown must work too, and it withdraws the shared pointer,
    // the published seam, the model definitions and the utilities.
    delete engine;
    EXPECT_EQ(EditorLibrarian::shared(), nullptr);
    EXPECT_EQ(ZqZeDorRegistrations::sharedEngine(), nullptr);
    EXPECT_EQ(ZqZeDorRegistrations::publishedModelDefs(), nullptr);
    EXPECT_EQ(ZqEngineReach::utilities(), nullptr);
}

}  // namespace

namespace {

// Turns the variants into standard strings in their original order, so lists can be compared
// whole. Each text is copied at once because the ZqString it comes from is a temporary.
std::vector<std::string> texts(const ZqArray<ZqVariant>& values) {
    std::vector<std::string> result;
    for (uint32_t i = 0; i < values.count(); ++i) {
        result.push_back(ZqString(values[i], false).text());
    }
    return result;
}

using ModelsAndGroupsTest = SharedEngineTest;

TEST_F(ModelsAndGroupsTest, modelCatalogueAndParameterRanges) {
    // Has stereo members for the minimum and the default but none for the maximum, so the stereo
    // read below has one bound that must stay unchanged.
    resources.write("stereo.models",
                    "[{\"symbolicID\": \"ZqTestStereo\", \"params\": [{\"symbolicID\": \"Width\", "
                    "\"valueType\": 1, \"min\": 0.0, \"max\": 10.0, \"default\": 5.0, "
                    "\"min_stereo\": -5.0, \"default_stereo\": 0.0}]}]");
    IZqEditorLibrarian* engine = GetZqEditorLibrarian(2, false);
    ASSERT_EQ(engine->Initialize(resources.zqPath()), 0);

    ZqArray<ZqVariant> ids(8, 8);
    // Leftovers in the array show that GetModelIDs replaces the contents instead of appending; the
    // size check against the published count would fail otherwise.
    ids.append(ZqVariant("stale"));
    ids.append(ZqVariant(int32_t{1}));
    EXPECT_EQ(engine->GetModelIDs(ids), 0);
    const std::vector<std::string> names = texts(ids);
    EXPECT_EQ(names.size(), ZqZeDorRegistrations::publishedModelDefs()->getModelCount());
    for (const char* expected : {"@global_params", "ZqEchoTape", "ZqTestStereo"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    }
    EXPECT_EQ(std::find(names.begin(), names.end(), "stale"), names.end());

    ZqVariant model(int32_t{3});
    // An unknown name and an ID that is no text are treated alike: the result is -4, and the out
    // value becomes an empty dictionary rather than null or its old content.
    for (const ZqVariant& unknown : {ZqVariant("NoSuchModel"), ZqVariant(int32_t{7})}) {
        EXPECT_EQ(engine->GetParamModel(unknown, model), -4);
        ASSERT_EQ(model.type(), kVarDictionary);
        EXPECT_EQ(model.count(), 0u);
    }
    EXPECT_EQ(engine->GetParamModel(ZqVariant("ZqEchoTape"), model), 0);
    EXPECT_STREQ(model.get("symbolicID").string()->text(), "ZqEchoTape");
    EXPECT_EQ(model.get("params").count(), 5u);

    struct Row {
        const char* name;
        const char* model;
        const char* param;
        int32_t stereo;
        int32_t result;
        float min, max, defaultValue;
    };
    // With stereo set to 1, min_stereo -5 replaces min 0 and default_stereo 0 replaces default 5,
    // while max stays 10. An unknown model or parameter gives -4 and an empty dictionary.
    const Row rows[] = {
        {"as the file has it", "ZqTestStereo", "Width", 0, 0, 0.0f, 10.0f, 5.0f},
        {"stereo members present folded in", "ZqTestStereo", "Width", 1, 0, -5.0f, 10.0f, 0.0f},
        {"unknown parameter", "ZqTestStereo", "Height", 0, -4, 0, 0, 0},
        {"unknown model", "ZqNoModel", "Width", 1, -4, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZqVariant range;
        EXPECT_EQ(engine->GetParamRange(ZqVariant(row.model), ZqVariant(row.param), range,
                                        row.stereo),
                  row.result);
        ASSERT_EQ(range.type(), kVarDictionary);
        if (row.result != 0) {
            EXPECT_EQ(range.count(), 0u);
            continue;
        }
        EXPECT_FLOAT_EQ(range.get("min").floatValue(), row.min);
        EXPECT_FLOAT_EQ(range.get("max").floatValue(), row.max);
        EXPECT_FLOAT_EQ(range.get("default").floatValue(), row.defaultValue);
        EXPECT_FLOAT_EQ(range.get("min_stereo").floatValue(), -5.0f) << "kept as well";
    }
    // The catalogue itself is not changed by a stereo read.
    ZqVariant again;
    EXPECT_EQ(engine->GetParamRange(ZqVariant("ZqTestStereo"), ZqVariant("Width"), again, 0), 0);
    EXPECT_FLOAT_EQ(again.get("min").floatValue(), 0.0f);
}

TEST_F(ModelsAndGroupsTest, groupsAndDirtyStateOfTheActiveEditBuffer) {
    IZqEditorLibrarian* engine = GetZqEditorLibrarian(2, false);
    ZqArray<ZqVariant> out(8, 8);
    // Passing null for the edit buffer means the active one. Before Initialize there is none, so
    // the list calls answer -8002 and setting the dirty state has no effect.
    EXPECT_EQ(engine->GetGroupIDs(nullptr, out), -8002);
    EXPECT_EQ(engine->GetGroupParamIDs(nullptr, ZqVariant("QorGroupCab"), out), -8002);
    engine->SetDirtyState(true);
    EXPECT_FALSE(engine->GetDirtyState());

    ASSERT_EQ(engine->Initialize(resources.zqPath()), 0);
    out.append(ZqVariant("stale"));
    EXPECT_EQ(engine->GetGroupIDs(nullptr, out), 0);
    // The whole list is compared, so the order of the groups counts, and the stale entry must be
    // gone.
    EXPECT_EQ(texts(out), (std::vector<std::string>{
                              "global", "QorGroupFX1Compressor", "QorGroupFX2Effect",
                              "QorGroupFX3EffectEcho", "QorGroupFX4EffectReverb", "QorGroupAmp",
                              "QorGroupGate", "QorGroupCab"}));

    EXPECT_EQ(engine->GetGroupParamIDs(nullptr, ZqVariant("QorGroupCab"), out), 0);
    EXPECT_EQ(texts(out), (std::vector<std::string>{"@asset", "SpkSimType"}));
    // "global" is listed as a group but offers no parameter IDs. An unknown or empty group name is
    // no error here either: the result is 0 with an empty list.
    for (const char* none : {"global", "QorGroupMic", ""}) {
        EXPECT_EQ(engine->GetGroupParamIDs(nullptr, ZqVariant(none), out, 0), 0) << none;
        EXPECT_EQ(out.count(), 0u) << none;
    }

    EXPECT_FALSE(engine->GetDirtyState());
    engine->SetDirtyState(true);
    EXPECT_TRUE(engine->GetDirtyState());
    engine->SetDirtyState(false);
    EXPECT_FALSE(engine->GetDirtyState());
}

TEST_F(ModelsAndGroupsTest, parameterOperationsWithoutADevice) {
    IZqEditorLibrarian* engine = GetZqEditorLibrarian(2, false);
    ZqVariant out(int32_t{9});
    EXPECT_EQ(engine->SetGroupParamValue(nullptr, ZqVariant("QorGroupAmp"), ZqVariant("Gain"),
                                         ZqVariant(7.0f)),
              -8002);
    // Unlike the device-level reads further down, a group read that fails sets the out value to
    // null.
    EXPECT_EQ(engine->GetGroupParamValue(nullptr, ZqVariant("QorGroupAmp"), ZqVariant("Gain"), out),
              -8002);
    EXPECT_TRUE(out.isNull());
    ASSERT_EQ(engine->Initialize(resources.zqPath()), 0);

    // Device-level values need a device; the out value is left alone.
    ZqVariant request(kVarDictionary);
    request["paramID"] = ZqVariant("impulseResponseOriginalSlotIndex");
    request["index"] = ZqVariant(int32_t{3});
    out = ZqVariant(int32_t{9});
    // Text, integer and dictionary IDs all meet the same -8207, so the lack of a device decides
    // before the form of the ID matters. The 9 must survive every read.
    for (const ZqVariant& id : {ZqVariant("GuitarVolume"), ZqVariant("QorSystemParamWirelessMode"),
                                ZqVariant(int32_t{4}), request}) {
        EXPECT_EQ(engine->SetParamValue(id, ZqVariant(1.0f)), -8207);
        EXPECT_EQ(engine->GetParamValue(id, out), -8207);
        EXPECT_EQ(out.toInt32(), 9);
    }

    // Group values work on the default preset.
    EXPECT_EQ(engine->SetGroupParamValue(nullptr, ZqVariant("QorGroupAmp"), ZqVariant("Gain"),
                                         ZqVariant(7.5f), 0),
              0);
    EXPECT_EQ(engine->GetGroupParamValue(nullptr, ZqVariant("QorGroupAmp"), ZqVariant("Gain"), out),
              0);
    EXPECT_FLOAT_EQ(out.floatValue(), 7.5f);
    EXPECT_TRUE(engine->GetDirtyState());
    // Out-of-range values are accepted, not refused: 99 is stored as 10, the upper end of the
    // model's range, and the call still returns 0.
    EXPECT_EQ(engine->SetGroupParamValue(nullptr, ZqVariant("QorGroupAmp"), ZqVariant("Gain"),
                                         ZqVariant(99.0f)),
              0);
    EXPECT_EQ(engine->GetGroupParamValue(nullptr, ZqVariant("QorGroupAmp"), ZqVariant("Gain"), out),
              0);
    EXPECT_FLOAT_EQ(out.floatValue(), 10.0f) << "clamped by the model";
    // The tempo can be read from "global" even though GetGroupParamIDs lists nothing for that
    // group.
    EXPECT_EQ(engine->GetGroupParamValue(nullptr, ZqVariant("global"),
                                         ZqVariant("QorPresetParamTempo"), out),
              0);
    EXPECT_FLOAT_EQ(out.floatValue(), 120.0f);

    struct Row {
        const char* name;
        ZqVariant group;
        ZqVariant param;
        ZqVariant value;
    };
    const Row refused[] = {
        {"missing parameter", ZqVariant("QorGroupAmp"), ZqVariant("Presence"), ZqVariant(1.0f)},
        {"asset that is no text asks for \"\"", ZqVariant("QorGroupAmp"), ZqVariant("@asset"),
         ZqVariant(int32_t{5})},
        {"group ID that is no text", ZqVariant(int32_t{1}), ZqVariant("Gain"), ZqVariant(1.0f)},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(engine->SetGroupParamValue(nullptr, row.group, row.param, row.value), -4);
        out = ZqVariant(int32_t{9});
        // Reading "@asset" of the amp group would succeed, so only its refused write is checked
        // here. The read after the loop confirms that the refusal left the old asset in place.
        if (ZqString(row.param, false) != ZqString("@asset")) {
            EXPECT_EQ(engine->GetGroupParamValue(nullptr, row.group, row.param, out), -4);
            EXPECT_TRUE(out.isNull());
        }
    }
    EXPECT_EQ(engine->GetGroupParamValue(nullptr, ZqVariant("QorGroupAmp"), ZqVariant("@asset"),
                                         out),
              0);
    EXPECT_STREQ(out.string()->text(), "ZqAmpCrunchBox");
    // Changing the asset swaps the model behind the group, so parameters of the new model appear
    // with their defaults; Voice reads 1 without ever being set.
    EXPECT_EQ(engine->SetGroupParamValue(nullptr, ZqVariant("QorGroupAmp"), ZqVariant("@asset"),
                                         ZqVariant("ZqAmpGlassTone")),
              0);
    EXPECT_EQ(engine->GetGroupParamValue(nullptr, ZqVariant("QorGroupAmp"), ZqVariant("Voice"), out),
              0);
    EXPECT_EQ(out.toInt32(), 1) << "the new model's default";
}

// A screen that hears of a change made through the engine may read the engine back while another
// thread does too (the registry fans a value out under its own lock, and its screens read the
// engine): the announcements of every operation come once the edit-buffer lock is free.
TEST_F(ModelsAndGroupsTest, changesMadeThroughTheEngineAreAnnouncedOutsideTheEditBufferLock) {
    IZqEditorLibrarian* engine = GetZqEditorLibrarian(2, false);
    ASSERT_EQ(engine->Initialize(resources.zqPath()), 0);
    // Filled from the current preset before any change, so the last operation has valid preset
    // text to load back.
    ZqBuffer text(kZqBufferGrowDoubling, 4096);
    ASSERT_GE(engine->GetPresetData(&text, 0), 0);
    RecordingNotificationDelegate delegate;
    // Attached after Initialize, so the delegate hears only the operations under test and not the
    // loading of the default preset.
    engine->SetNotificationDelegate(&delegate, &delegate);
    struct Operation {
        const char* name;
        std::function<int32_t()> run;
    };
    const std::vector<Operation> operations = {
        {"a group value", [&] {
             return engine->SetGroupParamValue(nullptr, ZqVariant("QorGroupAmp"), ZqVariant("Gain"),
                                               ZqVariant(4.0f));
         }},
        {"a preset property", [&] { return engine->SetPresetProperty(ZqVariant("name"), ZqVariant("Held")); }},
        {"preset text", [&] { return engine->LoadPresetData(text); }},
    };
    for (const Operation& operation : operations) {
        SCOPED_TRACE(operation.name);
        // The futures are kept outside the reaction on purpose. A future from std::async waits for
        // its thread when destroyed, so one local to the reaction would block there with no time
        // limit, and forever if the edit-buffer lock were held.
        std::vector<std::future<int32_t>> reads;
        std::vector<bool> readInTime;
        // Runs inside the announcement and reads the engine from another thread. A read on the
        // announcing thread would prove nothing, since a lock that its holder may take again would
        // let it through.
        delegate.setReaction([&](const std::string&) {
            reads.push_back(std::async(std::launch::async, [engine] {
                ZqVariant out;
                return engine->GetGroupParamValue(nullptr, ZqVariant("QorGroupAmp"), ZqVariant("Gain"), out);
            }));
            // Bounded: with the lock still held the read waits until the operation has returned.
            readInTime.push_back(reads.back().wait_for(std::chrono::seconds(20)) == std::future_status::ready);
        });
        EXPECT_GE(operation.run(), 0);
        // The reaction refers to this pass's local vectors and must be gone before they are.
        delegate.setReaction(nullptr);
        EXPECT_FALSE(reads.empty()) << "the operation was announced";
        // The operation has returned by now, so get() finishes even for a read that had been held
        // up, and the failure shows as a false flag instead of a hang.
        for (size_t i = 0; i < reads.size(); ++i) {
            EXPECT_TRUE(readInTime[i]) << "the engine's lock was held while its observers ran";
            EXPECT_EQ(reads[i].get(), 0);
        }
    }
    // The delegate is destroyed when the test body ends, before TearDown deletes the engine, so
    // the engine must let go of it first.
    engine->SetNotificationDelegate(nullptr, nullptr);
}

// The engine's lock as a preset push lets it go: another thread takes it while the work runs
// when the pushing thread held it once, never when it held it more deeply; a wait for released
// work (the engine's shutdown) returns only once the pushing thread holds the lock again.
TEST(EditBufferLockTest, releaseWhileLetsTheLockGoOnlyWhenHeldOnce) {
    // Depth 1 is the case where the lock is really released during the work; at depth 2 the same
    // call runs the work with the lock still held.
    for (int depth : {1, 2}) {
        SCOPED_TRACE(depth);
        EditBufferLock lock;
        for (int i = 0; i < depth; ++i) {
            lock.lock();
        }
        bool takenMeanwhile = false;
        // Declared outside the work because its destructor waits for the thread. Destroyed inside,
        // it would wait for the released work to end while that work was waiting for it.
        std::future<void> waiting;
        lock.releaseWhile([&] {
            // The attempt needs a thread of its own, since the holder can lock again at will. The
            // join right after it makes the plain bool readable without further synchronization.
            std::thread other([&] {
                if (lock.mutex().tryLock()) {
                    takenMeanwhile = true;
                    lock.mutex().unlock();
                }
            });
            other.join();
            waiting = std::async(std::launch::async, [&] { lock.waitForReleasedWork(); });
            // Only at depth 1 is there released work to wait for, so only then must the waiter
            // still be blocked after 50 milliseconds. At depth 2 nothing is asserted until the
            // work is over.
            if (depth == 1) {
                EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)),
                          std::future_status::timeout);
            }
        });
        EXPECT_EQ(takenMeanwhile, depth == 1);
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        bool heldHere = true;
        // Tries the lock from another thread again, now that releaseWhile has returned. A failed
        // tryLock means this thread holds it once more; a successful one is undone at once.
        std::thread probe([&] {
            heldHere = !lock.mutex().tryLock();
            if (!heldHere) {
                lock.mutex().unlock();
            }
        });
        probe.join();
        EXPECT_TRUE(heldHere) << "the lock was not taken back";
        // Undoes exactly the locks taken above, which also shows that releaseWhile must restore
        // the depth it found.
        for (int i = 0; i < depth; ++i) {
            lock.unlock();
        }
    }
}

}  // namespace
