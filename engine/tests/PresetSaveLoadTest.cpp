/*
 * Drives the engine's preset calls and checks their result codes, the notifications they post, the
 * remembered URL, the modified flag and the frames that a simulated device receives. Two fixtures
 * carry most of the work: one runs the engine with files alone, the other attaches its active edit
 * buffer to an editor and a librarian service that talk to the simulator. Both make the engine the
 * shared one and initialise it before use, and both take the observer off its notification center
 * before deleting it. Tests that look at traffic clear the recorded frames and deliveries, run one
 * operation and then read what it left behind. Two tests use an engine that was never initialised,
 * to pin the answers given while there is no edit buffer.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EditBufferContext.h"
#include "EditorFirmwareService.h"
#include "EditorLibrarian.h"
#include "EngineFixture.h"
#include "EngineTestWaits.h"
#include "HostileFiles.h"
#include "LibrarianFirmwareService.h"
#include "QorConnection.h"
#include "RecordingObserver.h"
#include "RecordingTunerDelegate.h"
#include "ScopedFileSizeLimit.h"
#include "ScopedTimeScale.h"
#include "ZqBuffer.h"
#include "ZqDeviceURL.h"
#include "ZqEditorNotifications.h"
#include "ZqEngineResult.h"
#include "ZqMutex.h"
#include "ZqTestBuffers.h"

// Moving the edited preset between the engine, preset files and the device's slots; the
// preset's properties and tags; tone identities and the device's current index.

namespace {

namespace fs = std::filesystem;
using zqtest::bufferOf;
using zqtest::textOf;
using Frame = QorSimulator::Frame;
using Faults = QorSimulator::Faults;
using Kind = Faults::ReplyFault::Kind;
constexpr uint32_t kEditor = QorSimulator::kEditorChannel;
constexpr uint32_t kLibrarian = QorSimulator::kLibrarianChannel;
constexpr uint32_t kInline = FirmwareServiceInterfaceBase::kOptionInlineHandshake;
constexpr uint32_t kFirmware = 0x1310100;
// Stands for "no index". It is the first word of a write or read that addresses the device's
// current preset instead of a slot, and the value GetCurrentIndices leaves in both outputs when it
// fails.
constexpr uint32_t kNone = 0xFFFFFFFF;
// A new name beside the default preset's tone identity.
constexpr const char* kNewTone = "\"name\": \"New Tone\", \"tnid\": 81985529216486895";

// Both fixtures register and unregister by this one list. Tests compare exact sequences of
// recorded names, so another name here lengthens those sequences wherever it is posted.
const char* const kObserved[] = {kEditBuffer_PresetContentsWillChange,
                                 kEditBuffer_PresetContentsDidChange, kEditBuffer_PropChanged,
                                 kEditBuffer_PresetSavedToDevice};

// The argument is the inside of a JSON object, without braces: members separated by commas, with
// no comma at the end.
std::string presetText(const std::string& members) {
    return presetTextWithMeta(members);
}

// A failed conversion records a test failure but does not stop the test; the caller then goes on
// with whatever is in url.
ZqString fileURL(const std::string& path) {
    ZqString url;
    EXPECT_TRUE(MakeFileURL(ZqString(path.c_str()), url));
    return url;
}

// A dictionary as {key:value,...} in key order, strings quoted; other values as their text.
std::string render(const ZqVariant& value) {
    if (const ZqVariant::Dictionary* members = value.dictionary()) {
        std::string text = "{";
        for (auto entry = members->begin(); !entry.atEnd(); ++entry) {
            // A length above 1 means that something already follows the opening brace, so the
            // comma goes before each member but the first. Keys pass through render as well, which
            // is why text keys come out in quotes, as in {"onDevice":false,"result":0}.
            text +=
                (text.size() > 1 ? "," : "") + render(entry.key()) + ":" + render(entry.value());
        }
        return text + "}";
    }
    const std::string text = ZqString(value, false).text();
    return value.type() == kVarString ? "\"" + text + "\"" : text;
}

// An absent property reads as empty text, so a comparison with "" checks that the preset has none.
std::string property(EditBufferContext* buffer, const char* key) {
    const ZqVariant value = buffer->getPresetProperty(key);
    return ZqString(value, false).text();
}

// The family's utilities, switchable to a device that takes its preset through the utilities'
// own push, which answers a positive status.
class OwnPushUtilities : public QorEditorLibUtils {
public:
    bool usesObjectTransfer() const override { return !ownPush.load(); }
    // The 7 has to come back unchanged from LoadPresetData in
    // aPositivePushResultKeepsTheRememberedUrl, so the two numbers belong together.
    int32_t writeEditBuffer(EditorLibrarianPreset*) override { return 7; }

    // Starts false, so pushes travel as object transfers, and show up as librarian frames, until a
    // test sets it.
    std::atomic<bool> ownPush{false};
};

// An initialised engine that is the shared one, with a recorder on its center.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        setDeviceConnectionFile(nullptr);
        engine = new EditorLibrarian(new QorEditorLibUtils());
        EditorLibrarianTestAccess::makeShared(engine);
        ASSERT_EQ(engine->Initialize(resources.zqPath()), 0);
        for (const char* name : kObserved) {
            engine->notificationCenter().addObserver(&observer, ZqString(name), nullptr);
        }
    }
    // The observers go first because the center is reached through the engine. gtest also calls
    // this after a fatal failure in SetUp.
    void TearDown() override {
        for (const char* name : kObserved) {
            engine->notificationCenter().removeObserver(&observer, ZqString(name), nullptr);
        }
        delete engine;
    }

    EditBufferContext* active() { return engine->activeEditBuffer(); }
    std::vector<std::string> posted() { return observer.names(); }

    ResourceCopy resources;
    zqtest::TempFolder files;
    EditorLibrarian* engine = nullptr;
    RecordingObserver observer;
};

// The engine's active edit buffer attached to services that completed their handshakes with
// the simulated vezurozer, which holds two presets made from the given texts in slots 2 and 3.
class DeviceTest : public ::testing::Test {
protected:
    // The order matters: the services must have started before they are attached, and the edit
    // buffer must be attached before the slots are filled, since stream() takes the device version
    // from the buffer's context.
    void SetUp() override {
        setDeviceConnectionFile(nullptr);
        utilities = new OwnPushUtilities();
        engine = new EditorLibrarian(utilities);
        EditorLibrarianTestAccess::makeShared(engine);
        ASSERT_EQ(engine->Initialize(ZqString(c.folder.path().string().c_str())), 0);
        editor = c.makeEditorService(kFirmware, kInline);
        librarian = c.makeLibrarianService(kFirmware, kInline);
        ASSERT_EQ(editor->start(), 0);
        ASSERT_EQ(librarian->start(), 0);
        buffer = engine->activeEditBuffer();
        buffer->attachServices(editor.get(), librarian.get(), 1);
        c.sim->setSlot(
            2, {stream(presetText("\"name\": \"Slot Two\", \"tnid\": 22")), "Slot Two", 22});
        c.sim->setSlot(
            3, {stream(presetText("\"name\": \"Slot Three\", \"tnid\": 33")), "Slot Three", 33});
        // Drops the traffic of the set-up, so that sent() returns only what the test itself
        // caused.
        c.sim->clearFrames();
        // Registered last, so that nothing posted during initialisation or attaching gets into a
        // test's list of deliveries.
        for (const char* name : kObserved) {
            engine->notificationCenter().addObserver(&observer, ZqString(name), nullptr);
        }
    }
    void TearDown() override {
        for (const char* name : kObserved) {
            engine->notificationCenter().removeObserver(&observer, ZqString(name), nullptr);
        }
        // The buffer was given plain pointers to the services. It is therefore detached and its
        // loops are joined before the services stop, and the services are destroyed only after the
        // engine is gone.
        buffer->detachServices();
        buffer->joinStoppedLoops();
        editor->stop();
        librarian->stop();
        delete engine;
        editor.reset();
        librarian.reset();
    }

    // The device state stream of a preset text, for the handshake's device version.
    std::vector<uint8_t> stream(const std::string& text) {
        return c.presetStream(text, buffer->deviceDataContext()->deviceVersion);
    }
    // Takes one channel and one direction: replies and events from the device are left out, so a
    // count of the result is a count of commands.
    std::vector<Frame> sent(unsigned channel) {
        return c.sim->frames(channel, Frame::Direction::FromHost);
    }
    // Adds to the faults already set instead of replacing them. times is the number of refusals:
    // with 1 the second command gets through, with 5 the sixth does, and -1 serves the tests in
    // which no attempt may succeed.
    void refuse(unsigned channel, uint32_t command, int times, int32_t status = -1) {
        Faults faults = c.sim->faults();
        faults.replyFaults.push_back({channel, command, Kind::NegativeStatus, 0, 0, status, times});
        c.sim->setFaults(faults);
    }

    QorConnection c;
    // The same object the engine was constructed with, kept here so that a test can switch ownPush
    // in mid-run.
    OwnPushUtilities* utilities = nullptr;
    EditorLibrarian* engine = nullptr;
    std::unique_ptr<EditorFirmwareService> editor;
    std::unique_ptr<LibrarianFirmwareService> librarian;
    // Borrowed from the engine and not deleted here; it must not be used once TearDown has deleted
    // the engine.
    EditBufferContext* buffer = nullptr;
    RecordingObserver observer;
};

// ---- The URL gate of SavePreset and LoadPreset ----

TEST(PresetUrlGate, withoutAnEditBufferNothingIsParsed) {
    ResourceCopy resources;
    EditorLibrarian engine(new QorEditorLibUtils());
    // An unparsable text, a well-formed slot URL and a file URL all get the same -8002, which
    // shows that the missing edit buffer is noticed before the URL is looked at.
    for (const char* url : {"not a url", "zqdevice://0x00240002:/preset/0/1", "file:///tmp/x"}) {
        EXPECT_EQ(engine.SavePreset(ZqString(url)), -8002) << url;
        EXPECT_EQ(engine.LoadPreset(ZqString(url)), -8002) << url;
    }
}

// The codes show how far a URL got. -8100 means it could not be taken apart, -8101 that its path
// is not a preset with two numbers, and -8102 that it names another device. -8003 means the URL
// was accepted and only the services are missing. With the key 00240002, for instance, the udid
// 00240002 or an empty one reaches -8003, while the udid 00240001 stops at -8102.
TEST_F(EngineTest, urlGateOfSaveAndLoad) {
    struct Row {
        const char* key;  // the active device key
        const char* url;
        int32_t result;  // the same for SavePreset and LoadPreset
    };
    const Row rows[] = {
        {"OFFLINE", "not a url", -8100},
        {"OFFLINE", "zqdevice://0x00240002", -8100},
        {"OFFLINE", "zqdevice://0x00240002:/ir/1", -8101},
        {"OFFLINE", "zqdevice://0x00240002:/preset", -8101},
        {"OFFLINE", "zqdevice://0x00240002:/preset/0", -8101},
        // Offline every udid passes, and the missing services answer.
        {"OFFLINE", "zqdevice://0x00240002:someone-else/preset/0/1", -8003},
        {"OFFLINE", "zqdevice://0x00250000:/preset/0/1", -8102},
        {"00240002", "zqdevice://0x00240000:/preset/0/1", -8003},
        {"00240002", "zqdevice://0x00240003:/preset/0/1", -8003},
        {"00240002", "zqdevice://0x00240002:00240002/preset/0/1", -8003},
        {"00240002", "zqdevice://0x00240002:00240001/preset/0/1", -8102},
        {"00240002", "zqdevice://0x00240004:/preset/0/1", -8102},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " " + row.url);
        // Only the key is replaced and no service is attached, so the rows with a device key need
        // no device and even an accepted URL ends in -8003.
        EditorLibrarianTestAccess::setActiveDeviceKey(engine, row.key);
        observer.clear();
        EXPECT_EQ(engine->SavePreset(ZqString(row.url)), row.result);
        EXPECT_EQ(engine->LoadPreset(ZqString(row.url)), row.result);
        EXPECT_TRUE(posted().empty()) << "a refused URL posts nothing";
        EXPECT_STREQ(engine->GetPresetUrl().text(), "");
    }
}

// ---- Files ----

TEST_F(EngineTest, savingWritesTheFileWholeAndLoadingRemembersTheUrl) {
    // The older contents make the save replace an existing file, not just create a new one.
    const std::string path = files.write("mine.json", "an older file");
    ASSERT_EQ(engine->SetPresetProperty(ZqVariant("name"), ZqVariant("Saved Tone")), 0);
    EXPECT_TRUE(engine->GetDirtyState());

    EXPECT_EQ(engine->SavePreset(fileURL(path)), 0);
    EXPECT_FALSE(engine->GetDirtyState());
    EXPECT_STREQ(engine->GetPresetUrl().text(), "") << "saving does not change the URL";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(files.path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"mine.json"}) << "no temporary left";
    const std::string saved = zqtest::TempFolder::read(path);
    EXPECT_NE(saved.find("Saved Tone"), std::string::npos);

    // Changes the name after the save, so that "Saved Tone" can come back only from the file.
    ASSERT_EQ(engine->SetPresetProperty(ZqVariant("name"), ZqVariant("Changed")), 0);
    // Setting a property posts a notification too; without this the exact list below would not
    // match.
    observer.clear();
    EXPECT_EQ(engine->LoadPreset(fileURL(path)), 0);
    EXPECT_EQ(property(active(), "name"), "Saved Tone");
    EXPECT_FALSE(engine->GetDirtyState());
    EXPECT_STREQ(engine->GetPresetUrl().text(), fileURL(path).text());
    EXPECT_EQ(posted(), (std::vector<std::string>{kEditBuffer_PresetContentsWillChange,
                                                  kEditBuffer_PresetContentsDidChange}));
    // The closing notification of a file load has no presetIndex member, while that of a slot load
    // has one.
    EXPECT_EQ(render(observer.deliveries()[1].payload), "{\"onDevice\":false,\"result\":0}");
}

// Covers two failures: a target that cannot be opened gives -400 and creates no folder, and a
// write that breaks off gives -401.
TEST_F(EngineTest, aFailedSaveLeavesTheOldFileAndNoTemporary) {
    // Into a folder that does not exist.
    const std::string missing = (files.path() / "absent" / "mine.json").string();
    EXPECT_EQ(engine->SavePreset(fileURL(missing)), -400);
    EXPECT_FALSE(fs::exists(files.path() / "absent"));

    // A write that the kernel cuts off: the file-size limit is lowered for this process.
    const std::string path = files.write("mine.json", "old content");
    ASSERT_EQ(engine->SetPresetProperty(ZqVariant("name"), ZqVariant("Never Written")), 0);
    int32_t result = 0;
    {
        // The limit is lowered after the old file is written and holds for the save alone. Sixteen
        // bytes are fewer than any preset text needs. The result is carried out of the block so
        // that the checks run with the normal limit back in place.
        const zqtest::ScopedFileSizeLimit limit(16);
        ASSERT_TRUE(limit.lowered());
        result = engine->SavePreset(fileURL(path));
    }

    EXPECT_EQ(result, -401);
    // The old text survives a write that was cut short, so the new text cannot have been written
    // over the target directly.
    EXPECT_EQ(zqtest::TempFolder::read(path), "old content");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(files.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1);
    // The modified flag went when the text was made, before the write failed.
    EXPECT_FALSE(engine->GetDirtyState());
}

// A load reads the file first and posts WillChange only once it has the contents. A missing file
// therefore gives -400 in silence, while contents that are no preset fail between the two
// notifications and DidChange carries the error.
TEST_F(EngineTest, loadingSomethingThatIsNoPresetAnswersTheLoadersCode) {
    struct Row {
        const char* name;
        std::string contents;  // empty: no file
        bool notified;         // WillChange and DidChange were posted
    };
    const Row rows[] = {
        {"missing file", "", false},
        {"not JSON", "this is no preset", true},
        {"another schema", "{\"schema\": \"ZqSetlist\", \"version\": 1, \"data\": {}}", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // file() only makes up a path in the folder and write() creates the file, so the row with
        // empty contents gets a path at which nothing exists.
        const std::string path =
            row.contents.empty() ? files.file("none.json") : files.write("bad.json", row.contents);
        observer.clear();
        const int32_t result = engine->LoadPreset(fileURL(path));
        EXPECT_LT(result, 0);
        EXPECT_EQ(property(active(), "name"), "Default Electric");
        EXPECT_STREQ(engine->GetPresetUrl().text(), "");
        if (!row.notified) {
            EXPECT_EQ(result, -400);
            EXPECT_TRUE(posted().empty());
            continue;
        }
        ASSERT_EQ(posted(), (std::vector<std::string>{kEditBuffer_PresetContentsWillChange,
                                                      kEditBuffer_PresetContentsDidChange}));
        EXPECT_EQ(observer.deliveries()[1].payload.get("result").toInt32(), result);
        // The code is available in three places that must agree: the return value, the payload of
        // DidChange and the edit buffer's last result.
        EXPECT_EQ(active()->lastResult(), result);
    }
}

TEST_F(EngineTest, aPresetFileIsReadBeforeTheEditBufferLockIsTaken) {
    const fs::path pipe = files.path() / "pipe.json";
    // Nothing in this test opens the pipe for writing, and an ordinary blocking open for reading
    // waits for a writer. The load must refuse it without such a wait.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    // Another thread holds the lock of the edit buffers (for at most a few seconds, so that a
    // load that waits for it ends the test instead of hanging it).
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        ZqMutex& lock = engine->presetModelSeam()->lock();
        lock.lock();
        held = true;
        // Ten seconds is longer than the five that the loads are given below, so a load that waits
        // for the lock overruns its time before the holder lets go by itself.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!release && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        lock.unlock();
    });
    // The loads may begin only once the lock is really held; otherwise they could pass without
    // having met it.
    while (!held) {
        std::this_thread::yield();
    }
    // Files that cannot be read are refused without waiting for the lock.
    std::vector<int32_t> results;
    // This is an EXPECT so that the test goes on to the join below. Leaving early would destroy a
    // thread that is still joinable, which ends the whole process.
    EXPECT_TRUE(zqtest::returnsWithin(std::chrono::seconds(5), files.path(), [&] {
        // The three paths are a pipe, a folder and a name that does not exist. All three are
        // refused with the same -400.
        for (const fs::path& path : {pipe, files.path(), files.path() / "none.json"}) {
            results.push_back(engine->LoadPreset(fileURL(path.string())));
        }
    })) << "a load waited for the lock before it read the file";
    release = true;
    holder.join();
    EXPECT_EQ(results, (std::vector<int32_t>{-400, -400, -400}));
    EXPECT_EQ(property(active(), "name"), "Default Electric");
}

// ---- Text loads ----

TEST_F(EngineTest, theToneIdentityStaysWithTheEditBuffer) {
    struct Row {
        const char* name;
        ZqVariant current;  // the edit buffer's "tnid" before the load (null: none)
        const char* file;   // meta members of the file
        const char* tnid;   // the loaded preset's "tnid" as text ("" for none)
    };
    // The identity in the file counts only when the edit buffer already has one. With 11 in the
    // buffer and 22 in the file the result is 22; with 11 and none in the file, 11 stays; with
    // none in the buffer, the file's 22 is dropped.
    const Row rows[] = {
        {"current only", ZqVariant(int32_t{11}), "", "11"},
        {"file only", ZqVariant(), "\"tnid\": 22", ""},
        {"both", ZqVariant(int32_t{11}), "\"tnid\": 22", "22"},
        {"neither", ZqVariant(), "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Setting a null value takes the property out. That is how a row gets rid of the identity
        // left by the default preset or by the row before.
        ASSERT_EQ(engine->SetPresetProperty(ZqVariant("tnid"), row.current), 0);
        // The comma is added only when the row brings members of its own, because the text is
        // spliced into JSON.
        ASSERT_EQ(
            engine->LoadPresetData(bufferOf(presetText(std::string("\"name\": \"From File\"") +
                                                       (row.file[0] != 0 ? ", " : "") + row.file))),
            0);
        EXPECT_EQ(property(active(), "name"), "From File");
        EXPECT_EQ(property(active(), "tnid"), row.tnid);
        EXPECT_FALSE(engine->GetDirtyState()) << "a text load leaves the preset unmodified";
    }
}

TEST_F(EngineTest, presetDataAndTheRememberedUrl) {
    ZqBuffer text;
    ASSERT_EQ(engine->SetPresetProperty(ZqVariant("name"), ZqVariant("Round Trip")), 0);
    // The refused call must end before the preset's text is made, since making the text is what
    // clears the modified flag; the call with 0 does clear it.
    EXPECT_EQ(engine->GetPresetData(&text, 1), -3);
    EXPECT_TRUE(engine->GetDirtyState());
    EXPECT_EQ(engine->GetPresetData(&text, 0), 0);
    EXPECT_FALSE(engine->GetDirtyState());
    EXPECT_NE(textOf(text).find("\"ZqPreset\""), std::string::npos);

    engine->SetPresetUrl(ZqString("file:///somewhere/else.json"));
    ASSERT_EQ(engine->SetPresetProperty(ZqVariant("name"), ZqVariant("Other")), 0);
    EXPECT_EQ(engine->LoadPresetData(text), 0);
    EXPECT_EQ(property(active(), "name"), "Round Trip");
    EXPECT_STREQ(engine->GetPresetUrl().text(), "") << "exactly 0 forgets the URL";

    engine->SetPresetUrl(ZqString("file:///somewhere/else.json"));
    // A failed load keeps the remembered URL. Together with the load above, this pins that the URL
    // goes only when a text load has succeeded.
    EXPECT_LT(engine->LoadPresetData(bufferOf("no preset")), 0);
    EXPECT_STREQ(engine->GetPresetUrl().text(), "file:///somewhere/else.json");
}

// The first load brings back the text that the buffer itself produced, so no write is sent, yet
// both notifications are posted with result 0. The second brings a new name and causes a single
// write.
TEST_F(DeviceTest, aTextLoadPushesOnlyWhatTheDeviceDoesNotHold) {
    ZqBuffer same;
    ASSERT_EQ(buffer->savePresetText(false, same), 0);
    EXPECT_EQ(engine->LoadPresetData(same), 0);
    EXPECT_EQ(observer.names(), (std::vector<std::string>{kEditBuffer_PresetContentsWillChange,
                                                          kEditBuffer_PresetContentsDidChange}));
    EXPECT_EQ(observer.deliveries()[1].payload.get("result").toInt32(), 0);
    EXPECT_TRUE(sent(kLibrarian).empty()) << "the device already holds it";

    EXPECT_EQ(engine->LoadPresetData(bufferOf(presetText("\"name\": \"New Tone\""))), 0);
    const std::vector<Frame> frames = sent(kLibrarian);
    ASSERT_EQ(frames.size(), 1u);
    // On the librarian channel 13 writes a preset. The first word of its payload is the target:
    // kNone here for the current preset, a slot number when saving to a slot.
    EXPECT_EQ(frames[0].type, 13u);
    EXPECT_EQ(word(frames[0].payload, 0), kNone);
    // The edit buffer's tone identity went along.
    EXPECT_EQ(c.sim->current().object, stream(presetText(kNewTone)));
}

TEST_F(DeviceTest, refusedPushesEndWithTheFifthErrorAndKeepTheNewPreset) {
    // Exactly five refusals are set up. The push has to stop at the fifth by itself: a sixth
    // attempt would be accepted and the load would return 0.
    refuse(kLibrarian, 13, 5, -3);
    const int32_t result = engine->LoadPresetData(bufferOf(presetText("\"name\": \"Refused\"")));
    EXPECT_LT(result, 0);
    EXPECT_EQ(sent(kLibrarian).size(), 5u);
    // The edit buffer keeps the new preset although the device refused it. This differs from a
    // preset that cannot be converted for the device, which the edit buffer does not take at all.
    EXPECT_EQ(property(buffer, "name"), "Refused");
    const auto deliveries = observer.deliveries();
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[1].payload.get("result").toInt32(), result);
    EXPECT_STREQ(engine->GetPresetUrl().text(), "");

    // A sixth push goes through.
    c.sim->clearFrames();
    // The argument gives the direction: 0 pushes the edit buffer to the device, 1 pulls the
    // device's preset into it.
    EXPECT_EQ(buffer->syncWithDevice(0), 0);
    EXPECT_EQ(sent(kLibrarian).size(), 1u);
}

// A preset that imports but cannot be made into the device's data is refused before the edit
// buffer takes it: the edit buffer, the remembered URL and the device stay as they were, and the
// two notifications carry the error.
TEST_F(DeviceTest, aPresetTheDeviceCannotTakeLeavesTheEditBufferAsItWas) {
    std::string withoutTempo = presetText("\"name\": \"No Tempo\"");
    const std::string tempo = "\"global\": {\"QorPresetParamTempo\": 120.0}";
    // Guards the replacement below: if the template no longer held this exact text, find would
    // return npos and replace would throw instead of giving a clear failure.
    ASSERT_NE(withoutTempo.find(tempo), std::string::npos);
    withoutTempo.replace(withoutTempo.find(tempo), tempo.size(), "\"global\": {}");
    std::string acoustic =
        zqtest::TempFolder::read(fs::path(ZQ_RESOURCES) / "default_preset_acoustic.json");
    const std::string acousticName = "\"name\": \"Default Acoustic\"";
    ASSERT_NE(acoustic.find(acousticName), std::string::npos);
    acoustic.replace(acoustic.find(acousticName), acousticName.size(), "\"name\": \"Acoustic\"");
    const struct {
        const char* name;
        std::string text;
    } rows[] = {{"without its tempo", withoutTempo}, {"of the acoustic family", acoustic}};

    // The device's bytes before any load; no row may change them, so one copy serves both.
    const std::vector<uint8_t> onDevice = c.sim->current().object;
    engine->SetPresetUrl(ZqString("file:///kept.json"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        c.sim->clearFrames();
        observer.clear();
        const int32_t result = engine->LoadPresetData(bufferOf(row.text));
        EXPECT_LT(result, 0);
        EXPECT_EQ(property(buffer, "name"), "Default Electric");
        EXPECT_STREQ(engine->GetPresetUrl().text(), "file:///kept.json");
        EXPECT_TRUE(sent(kLibrarian).empty());
        EXPECT_EQ(c.sim->current().object, onDevice);
        const auto deliveries = observer.deliveries();
        ASSERT_EQ(deliveries.size(), 2u);
        EXPECT_EQ(deliveries[1].name, kEditBuffer_PresetContentsDidChange);
        EXPECT_EQ(deliveries[1].payload.get("result").toInt32(), result);
    }
}

TEST_F(DeviceTest, aPositivePushResultKeepsTheRememberedUrl) {
    utilities->ownPush = true;
    engine->SetPresetUrl(ZqString("file:///kept.json"));
    // The push's own status is passed on as the result. Because 7 is not 0, the load does not
    // count as the exact success that forgets the URL.
    EXPECT_EQ(engine->LoadPresetData(bufferOf(presetText("\"name\": \"Status\""))), 7);
    EXPECT_STREQ(engine->GetPresetUrl().text(), "file:///kept.json");
}

// A silent device: the push of a text load and the pull after a switch made on the device
// each stop at their first time-out, so that a knob read waiting for the engine's lock is
// served after that one time-out and not after every attempt. The push lets the engine's lock
// go while it waits: the read is served while the push still waits.
TEST_F(DeviceTest, aSilentDeviceEndsAPushOrAPullAtItsFirstTimeOut) {
    // Needed by the second row, which does not ask the engine to load anything: the switch happens
    // on the simulator, and the engine has to learn of it from the device.
    ASSERT_EQ(editor->registerEventHandlers(), 0);
    // The unanswered commands time out at the tests' time scale.
    const zqtest::ScopedTimeScale failFast(0.2);
    struct Row {
        const char* name;
        uint32_t command;
        // True when the operation lets the engine's lock go while it waits for the reply, so that
        // knob reads can finish before it does.
        bool servedDuringTheWait;
        std::function<void()> run;
    };
    const Row rows[] = {
        {"push of a text load", 13, true,
         [&] {
             EXPECT_EQ(engine->LoadPresetData(bufferOf(presetText("\"name\": \"Silent\""))),
                       kZqChannelTimedOut);
         }},
        {"pull after a switch on the device", 12, false,
         [&] {
             ASSERT_TRUE(c.sim->selectPresetOnDevice(3));
             // Nothing is returned to this thread by the pull, so its end is recognised by the
             // closing notification. The recorder was cleared before the row began, so an earlier
             // notification cannot be mistaken for it.
             ASSERT_TRUE(eventually([&] {
                 for (const auto& delivery : observer.deliveries()) {
                     if (delivery.name == kEditBuffer_PresetContentsDidChange) {
                         return true;
                     }
                 }
                 return false;
             }));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        c.sim->clearFrames();
        observer.clear();
        Faults faults;
        faults.replyFaults.push_back({kLibrarian, row.command, Kind::NoReply});
        // Replaces the whole set of faults, so only this row's command stays without a reply.
        c.sim->setFaults(faults);
        std::atomic<bool> firstDone{false};
        std::thread first([&] {
            row.run();
            firstDone.store(true);
        });
        // Waits until the first thread's command has reached the simulator. Reads made before that
        // could be served simply because the operation had not begun.
        ASSERT_TRUE(c.sim->waitForFrames(kLibrarian, Frame::Direction::FromHost, 1, 20000));
        // Reads 10 ms apart: one waiting for the engine's lock returns only as the first thread
        // ends, so several served while it still waits show that it let the lock go.
        const int reads = row.servedDuringTheWait ? 3 : 1;
        int servedWhileWaiting = 0;
        for (int i = 0; i < reads; ++i) {
            ZqVariant out;
            EXPECT_EQ(engine->GetGroupParamValue(nullptr, ZqVariant("QorGroupAmp"),
                                                 ZqVariant("Gain"), out),
                      0);
            // Counts a read only if the first thread is still running when the read returns. For
            // the push all 3 must count; reads held up until the push ended would find firstDone
            // set.
            servedWhileWaiting += firstDone.load() ? 0 : 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // For the pull only the result of its single read is checked, not the moment at which it
        // was served.
        if (row.servedDuringTheWait) {
            EXPECT_EQ(servedWhileWaiting, reads) << "the reads waited for the push";
        }
        first.join();
        // Counts only the row's own command, because other commands may travel on the same
        // channel.
        size_t attempts = 0;
        for (const Frame& frame : sent(kLibrarian)) {
            attempts += frame.type == row.command ? 1 : 0;
        }
        EXPECT_EQ(attempts, 1u) << "nothing is tried again after a time-out";
        // Makes the device answer again for the next row and for TearDown.
        c.sim->setFaults({});
    }
}

// ---- Device slots ----

TEST_F(DeviceTest, loadingASlotSelectsItAndPullsTheDevicesPreset) {
    const ZqString url("zqdevice://0x00240002:/preset/0/2");
    EXPECT_EQ(engine->LoadPreset(url), 0);

    const std::vector<Frame> library = sent(kLibrarian);
    ASSERT_EQ(library.size(), 2u);
    EXPECT_EQ(library[0].type, 14u);
    // The slot travels as a 32-bit number with its lowest byte first, so 2 is sent as 2, 0, 0, 0.
    EXPECT_EQ(library[0].payload, (std::vector<uint8_t>{2, 0, 0, 0}));
    EXPECT_EQ(library[1].type, 12u);
    EXPECT_EQ(word(library[1].payload, 0), kNone);
    const std::vector<Frame> edits = sent(kEditor);
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[0].type, 15u);
    // Command numbers are counted per channel: this 13 on the editor channel is not the preset
    // write that 13 means on the librarian channel.
    EXPECT_EQ(edits[1].type, 13u);
    EXPECT_EQ(edits[1].payload, (std::vector<uint8_t>{0, 0, 0, 0}));

    EXPECT_EQ(property(buffer, "name"), "Slot Two");
    EXPECT_EQ(buffer->currentPresetIndex(), 2);
    EXPECT_STREQ(engine->GetPresetUrl().text(), url.text());
    const auto deliveries = observer.deliveries();
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].name, kEditBuffer_PresetContentsWillChange);
    // Checks the type by itself, because render prints a signed and an unsigned 2 alike.
    EXPECT_EQ(deliveries[0].payload.get("presetIndex").type(), kVarUInt32);
    EXPECT_EQ(render(deliveries[0].payload), "{\"onDevice\":false,\"presetIndex\":2}");
    EXPECT_EQ(deliveries[1].name, kEditBuffer_PresetContentsDidChange);
    EXPECT_EQ(render(deliveries[1].payload), "{\"onDevice\":false,\"presetIndex\":2,\"result\":0}");
    EXPECT_EQ(deliveries[0].sender, buffer);
}

TEST_F(DeviceTest, aRefusedSelectStillPairsTheNotifications) {
    // Every select is refused. WillChange is posted before the select, so DidChange must still
    // follow, carrying the error, or listeners would wait for an end that does not come.
    refuse(kLibrarian, 14, -1);
    const int32_t result = engine->LoadPreset(ZqString("zqdevice://0x00240002:/preset/0/3"));
    EXPECT_LT(result, 0);
    EXPECT_EQ(property(buffer, "name"), "Default Electric");
    EXPECT_STREQ(engine->GetPresetUrl().text(), "");
    const auto deliveries = observer.deliveries();
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[1].payload.get("result").toInt32(), result);
    EXPECT_EQ(sent(kEditor).size(), 0u) << "no pull follows";
}

TEST_F(DeviceTest, savingToASlotWritesItAndAnnouncesIt) {
    ASSERT_EQ(engine->SetPresetProperty(ZqVariant("name"), ZqVariant("Keeper")), 0);
    c.sim->clearFrames();
    observer.clear();
    EXPECT_TRUE(engine->GetDirtyState());

    // One refusal is enough to fail a save to a slot: the write is not tried again, unlike the
    // push of a text load, which goes on to its fifth error.
    refuse(kLibrarian, 13, 1);
    EXPECT_LT(engine->SavePreset(ZqString("zqdevice://0x00240002:/preset/0/3")), 0);
    EXPECT_TRUE(observer.deliveries().empty()) << "a refused write posts nothing";
    // A failed save to a slot leaves the preset modified, while a failed save to a file has
    // already cleared the flag.
    EXPECT_TRUE(engine->GetDirtyState());

    c.sim->clearFrames();
    EXPECT_EQ(engine->SavePreset(ZqString("zqdevice://0x00240002:/preset/0/3")), 0);
    const std::vector<Frame> frames = sent(kLibrarian);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, 13u);
    // The target word is the slot number 3, so the write goes to that slot and not to the current
    // preset.
    EXPECT_EQ(word(frames[0].payload, 0), 3u);
    EXPECT_EQ(c.sim->slot(3).object,
              stream(presetText("\"name\": \"Keeper\", \"tnid\": 81985529216486895")));
    EXPECT_FALSE(engine->GetDirtyState());
    const auto deliveries = observer.deliveries();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].name, kEditBuffer_PresetSavedToDevice);
    // This notification has no sender, whereas those about changed contents come from the edit
    // buffer.
    EXPECT_EQ(deliveries[0].sender, nullptr);
    EXPECT_EQ(render(deliveries[0].payload), "{\"onDevice\":false,\"presetIndex\":3}");
}

TEST_F(DeviceTest, aPullWhoseReadsKeepFailingGivesUpAfterThreeAttempts) {
    // Refuses every read, so the count of 3 below is the pull's own limit and not the end of the
    // refusals.
    refuse(kLibrarian, 12, -1);
    const int32_t result = buffer->syncWithDevice(1);
    EXPECT_LT(result, 0);
    EXPECT_EQ(buffer->lastResult(), result);
    size_t reads = 0;
    for (const Frame& frame : sent(kLibrarian)) {
        reads += frame.type == 12 ? 1 : 0;
    }
    EXPECT_EQ(reads, 3u);
    EXPECT_EQ(property(buffer, "name"), "Default Electric");

    // A service that is no longer ready ends the pull before any read.
    c.sim->clearFrames();
    // The service stays attached but is stopped. It gives the same -8003 as having no services,
    // and no frame is sent.
    librarian->stop();
    EXPECT_EQ(buffer->syncWithDevice(1), -8003);
    EXPECT_TRUE(sent(kLibrarian).empty());
}

// ---- Properties and tags ----

TEST(PresetPropertiesBeforeInitialize, everyOperationAnswersMinus8002) {
    EditorLibrarian engine(new QorEditorLibUtils());
    // Starts with a value so that the null check below proves that the getter resets its output
    // even when it fails. The value is put back before the second getter for the same reason.
    ZqVariant out("stale");
    EXPECT_EQ(engine.SetPresetProperty(ZqVariant("name"), ZqVariant("x")), -8002);
    EXPECT_EQ(engine.GetPresetProperty(ZqVariant("name"), &out), -8002);
    EXPECT_TRUE(out.isNull());
    EXPECT_EQ(engine.SetPresetTag(ZqVariant("t"), ZqVariant(1)), -8002);
    out = ZqVariant("stale");
    EXPECT_EQ(engine.GetPresetTag(ZqVariant("t"), &out), -8002);
    EXPECT_TRUE(out.isNull());
    ZqBuffer text;
    EXPECT_EQ(engine.GetPresetData(&text, 0), -8002);
    EXPECT_EQ(engine.LoadPresetData(text), -8002);
    EXPECT_STREQ(engine.GetPresetUrl().text(), "");
}

// Properties and tags are kept apart under separate keys, and both getters answer -4 and a null
// value for a key that is not there.
TEST_F(EngineTest, propertiesAndTags) {
    ZqVariant out;
    EXPECT_EQ(engine->GetPresetProperty(ZqVariant("device"), &out), 0);
    EXPECT_EQ(out.type(), kVarUInt32);
    EXPECT_EQ(out.toUInt32(), 0x240002u);
    out = ZqVariant("stale");
    EXPECT_EQ(engine->GetPresetProperty(ZqVariant("author"), &out), -4);
    EXPECT_TRUE(out.isNull());

    EXPECT_EQ(engine->SetPresetProperty(ZqVariant("author"), ZqVariant("Someone")), 0);
    EXPECT_EQ(engine->GetPresetProperty(ZqVariant("author"), &out), 0);
    EXPECT_STREQ(out.string()->text(), "Someone");

    EXPECT_EQ(engine->SetPresetTag(ZqVariant("7"), ZqVariant(int32_t{70})), 0);
    EXPECT_EQ(engine->GetPresetTag(ZqVariant(int32_t{7}), &out), 0)
        << "an integer ID reads as text";
    EXPECT_EQ(out.toInt32(), 70);
    // Setter and getter treat keys differently. The setter files a key that is no text under "",
    // while the getter turns a number into its text. A tag set under the integer 8 is therefore
    // found under "" and not under 8, whereas one set under "7" is found by the integer 7.
    EXPECT_EQ(engine->SetPresetTag(ZqVariant(int32_t{8}), ZqVariant("under empty")), 0);
    EXPECT_EQ(engine->GetPresetTag(ZqVariant(""), &out), 0) << "a setter key that is no text";
    EXPECT_STREQ(out.string()->text(), "under empty");
    EXPECT_EQ(engine->GetPresetTag(ZqVariant(int32_t{8}), &out), -4);
    EXPECT_EQ(engine->GetPresetProperty(ZqVariant("7"), &out), -4) << "tags are not properties";

    const auto deliveries = observer.deliveries();
    // One delivery for each of the three setter calls; the reads in between, failed ones included,
    // posted nothing.
    ASSERT_EQ(deliveries.size(), 3u);
    // groupID tells the two kinds apart: 2 for a property, 1 for a tag. tagID is the key under
    // which the value was stored, so the integer 8 shows up as "".
    EXPECT_EQ(render(deliveries[0].payload),
              "{\"groupID\":2,\"tagID\":\"author\",\"value\":\"Someone\"}");
    EXPECT_EQ(render(deliveries[1].payload), "{\"groupID\":1,\"tagID\":\"7\",\"value\":70}");
    EXPECT_EQ(render(deliveries[2].payload),
              "{\"groupID\":1,\"tagID\":\"\",\"value\":\"under empty\"}");
    EXPECT_EQ(deliveries[0].sender, active());

    // Tags are no part of the file: a save and a load lose them, properties stay.
    const std::string path = files.file("tagged.json");
    ASSERT_EQ(engine->SavePreset(fileURL(path)), 0);
    ASSERT_EQ(engine->LoadPreset(fileURL(path)), 0);
    EXPECT_EQ(engine->GetPresetTag(ZqVariant("7"), &out), -4);
    EXPECT_EQ(engine->GetPresetProperty(ZqVariant("author"), &out), 0);
}

// ---- Tone identity, current indices and the tuner ----

TEST_F(EngineTest, toneIdentityOfAPresetFile) {
    struct Row {
        const char* tnid;  // JSON text of the member; null: none
        uint64_t tone;
    };
    // Whole numbers keep the full unsigned 64 bits: 4294967296 does not fit in 32 and
    // 18446744073709551615 is the largest possible. Text counts only if all of it is a number, so
    // "12ab" gives 0 and not 12. Negative numbers, fractions, null and lists give 0, and true
    // gives 1.
    const Row rows[] = {
        {"-5", 0},
        {"42", 42},
        {"4294967296", 4294967296ull},
        {"18446744073709551615", 18446744073709551615ull},
        {"true", 1},
        {"false", 0},
        {"\"12345\"", 12345},
        {"\"-5\"", 0},
        {"\"12ab\"", 0},
        {"\"\"", 0},
        {"1.5", 0},
        {"null", 0},
        {"[1]", 0},
        {nullptr, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tnid != nullptr ? row.tnid : "none");
        // A null pointer leaves the member out altogether, which is a different case from the row
        // whose text is "null" and which writes a JSON null.
        const std::string members = std::string("\"name\": \"T\"") +
                                    (row.tnid != nullptr ? ", \"tnid\": " : "") +
                                    (row.tnid != nullptr ? row.tnid : "");
        const std::string path = files.write("tone.json", presetText(members));
        // No row expects 99, so a call that left the output untouched would be noticed.
        uint64_t tone = 99;
        // An unusable identity is no error: the call succeeds and reports 0. Only a file that
        // cannot be read or is no preset gives a negative code, and the output is then 0 as well.
        EXPECT_GE(engine->GetToneId(fileURL(path), &tone), 0);
        EXPECT_EQ(tone, row.tone);
    }
    uint64_t tone = 99;
    EXPECT_EQ(engine->GetToneId(fileURL(files.file("absent.json")), &tone), -400);
    EXPECT_EQ(tone, 0u);
    tone = 99;
    EXPECT_LT(engine->GetToneId(fileURL(files.write("bad.json", "no preset")), &tone), 0);
    EXPECT_EQ(tone, 0u);
}

TEST_F(EngineTest, toneIdentityAndIndicesOffline) {
    // The URL checks answer as they do for SavePreset and LoadPreset, but an accepted URL ends in
    // -8207 here where those answer -8003.
    const struct {
        const char* url;
        int32_t result;
    } rows[] = {
        {"no url", -8100},
        {"zqdevice://0x00240002:/ir/1", -8101},
        {"zqdevice://0x00240002:/preset", -8101},
        {"zqdevice://0x00250002:/preset/0/1", -8102},
        {"zqdevice://0x00240002:anyone/preset/0/1", -8207},
    };
    for (const auto& row : rows) {
        uint64_t tone = 99;
        EXPECT_EQ(engine->GetToneId(ZqString(row.url), &tone), row.result) << row.url;
        EXPECT_EQ(tone, 0u) << row.url;
    }

    // Both outputs start at 5, so finding kNone in them shows that the failing call wrote them.
    uint32_t first = 5;
    uint32_t index = 5;
    EXPECT_EQ(engine->GetCurrentIndices(&first, &index), -8207);
    EXPECT_EQ(first, kNone);
    EXPECT_EQ(index, kNone);
    // After Shutdown the answer changes from -8207 to the -8002 of an engine that was never
    // initialised. TearDown still uses the notification center afterwards, so the center has to
    // outlast Shutdown.
    ASSERT_EQ(engine->Shutdown(), 0);
    first = index = 5;
    EXPECT_EQ(engine->GetCurrentIndices(&first, &index), -8002);
    EXPECT_EQ(first, kNone);
    EXPECT_EQ(index, kNone);
    EXPECT_FALSE(engine->IsTunerEnabled());
}

TEST_F(EngineTest, theTunerDelegateIsReplacedAsAPair) {
    RecordingTunerDelegate a;
    RecordingTunerDelegate b;
    // The contexts serve only through their addresses: the test checks that the pointer handed in
    // comes back with its own delegate.
    int contextA = 0;
    int contextB = 0;
    engine->SetTunerDelegate(&a, &contextA);
    engine->SetTunerDelegate(&b, &contextB);
    EXPECT_EQ(engine->tunerDelegate(), &b);
    EXPECT_EQ(engine->tunerContext(), &contextB);
    engine->SetTunerDelegate(nullptr, nullptr);
    EXPECT_EQ(engine->tunerDelegate(), nullptr);
    EXPECT_EQ(engine->tunerContext(), nullptr);
    // Shutdown leaves the pair alone.
    engine->SetTunerDelegate(&a, &contextA);
    // Unlike the edit buffer, which is gone after this call, the delegate is still set and has to
    // be cleared by whoever set it.
    ASSERT_EQ(engine->Shutdown(), 0);
    EXPECT_EQ(engine->tunerDelegate(), &a);
}

}  // namespace
