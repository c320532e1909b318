/*
 * Takes an EditorLibrarian through connecting, being refused, losing its device and shutting down,
 * and checks three witnesses: the reports its delegate recorded, the frames the simulator received
 * and the state left in the engine. Tests that need a device build a Harness joining engine,
 * simulator and delegate, while the refusal tests run an engine on an edited copy of the
 * resources. Connecting and disconnecting are asynchronous: a return value of 1 says the work has
 * begun, so a test waits for the matching report before it reads state. Faults are set on the
 * simulator ahead of the step they disturb and cleared before the recovery is checked. Scenarios
 * that could hang run under a watchdog.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EditBufferContext.h"
#include "EditorFirmwareService.h"
#include "EditorLibrarian.h"
#include "EngineFixture.h"
#include "EngineHarness.h"
#include "EngineTestWaits.h"
#include "LibrarianFirmwareService.h"
#include "QorConnection.h"
#include "RecordingNotificationDelegate.h"
#include "ScopedTimeScale.h"
#include "StrictFakePort.h"
#include "Watchdog.h"
#include "ZqEditorNotifications.h"
#include "ZqFile.h"
#include "ZqServiceNotifications.h"

// The engine's connection to a simulated vezurozer through the whole stack (device center,
// client ports, services, edit buffer), its failures and its end, and the routing of the
// engine's notifications to its delegate.

namespace {

namespace fs = std::filesystem;
using Frame = QorSimulator::Frame;
using Faults = QorSimulator::Faults;
using Kind = Faults::ReplyFault::Kind;
using Model = QorSimulator::Model;
constexpr uint32_t kEditor = QorSimulator::kEditorChannel;
constexpr uint32_t kLibrarian = QorSimulator::kLibrarianChannel;
// All 32 bits set. The tests expect it as the first payload word of the librarian's 12 and 13
// frames when a connection pulls or pushes the current preset, and as the first value that
// GetCurrentIndices gives after a connect.
constexpr uint32_t kNone = 0xFFFFFFFF;

// Reduces recorded frames to their types in the order received, so that a single comparison pins
// which commands went out, their order and that nothing else was sent. No frames give an empty
// vector, which the test with the refusing port compares against.
std::vector<uint32_t> types(const std::vector<Frame>& frames) {
    std::vector<uint32_t> found;
    for (const Frame& frame : frames) {
        found.push_back(frame.type);
    }
    return found;
}

// The std::string result is built before the temporary ZqString dies at the end of the return
// statement, so callers can keep it while the buffer's name changes.
std::string presetName(EditBufferContext* buffer) {
    return ZqString(buffer->getPresetProperty("name"), false).text();
}

// A gate that a reaction on another thread waits at until the test opens it.
class Gate {
public:
    // Announces itself before it blocks, under the same mutex that waitUntilWaiting checks, so the
    // test cannot miss the arrival. The flag open_ is not set back, so a gate holds once: a
    // reaction that comes after open() passes straight through.
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    // Gives up after 20 seconds and returns false, so a reaction that is not reached fails the
    // test instead of hanging it. It stays true after the gate has been opened, as waiting_ is not
    // cleared.
    bool waitUntilWaiting() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return waiting_; });
    }
    // Works in either order with wait(): if the gate is opened first, the waiter's predicate is
    // already true and it does not block.
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    // One condition variable carries both signals, "someone waits" and "the gate is open", for two
    // different waiters. That is why both sides call notify_all and wait with a predicate.
    std::condition_variable changed_;
    bool waiting_ = false;
    bool open_ = false;
};

// ---- The first full connect ----

TEST(DeviceConnection, firstFullConnect) {
    Harness h;
    // The preset on the device gets a name of its own, so finding that name in the edit buffer
    // later proves that the attach really pulled from the device.
    h.c.sim->setSlot(0,
                     {h.c.presetStream(presetTextWithMeta("\"name\": \"On Device\", \"tnid\": 5"),
                                       h.c.sim->editorVersion()),
                      "On Device", 5});
    h.c.sim->setCurrent(h.c.sim->slot(0));
    // Taken before the connection so that the test can tell afterwards that the active edit buffer
    // was exchanged and not merely refilled.
    EditBufferContext* offline = h.engine->activeEditBuffer();
    // The librarian's version reply is held: the connection stands between the handshakes.
    h.refuse(kLibrarian, 1, Kind::Hold);

    // The value 1 says that the connection was started. Its outcome comes later as the payload of
    // the kZeDor_Connect report: 0 for success, a negative number for failure.
    ASSERT_EQ(h.connect(), 1);
    ASSERT_TRUE(h.c.sim->waitUntilHolding(20000));
    EXPECT_FALSE(h.engine->IsConnected()) << "the librarian's handshake is still to come";
    EXPECT_TRUE(h.delegate.reports(kZeDor_Connect).empty());
    h.c.sim->releaseHeldReplies();
    ASSERT_TRUE(h.delegate.waitFor(kZeDor_Connect));
    const auto reports = h.delegate.reports(kZeDor_Connect);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].payload.type(), kVarInt32);
    EXPECT_EQ(reports[0].payload.toInt32(), 0);
    EXPECT_TRUE(h.engine->IsConnected());

    // The editor's handshake, the librarian's, then the pull of the attach.
    const std::vector<Frame> edits = h.sent(kEditor);
    // At least three frames are needed before the last two are indexed below. What the editor
    // sends between its first frame and those two is deliberately left open; only the first frame
    // and the closing pair are pinned.
    ASSERT_GE(edits.size(), 3u);
    EXPECT_EQ(edits.front().type, 1u);
    EXPECT_EQ(edits[edits.size() - 2].type, 15u);
    EXPECT_EQ(edits.back().type, 13u);
    EXPECT_EQ(edits.back().payload, (std::vector<uint8_t>{0, 0, 0, 0}));
    const std::vector<Frame> library = h.sent(kLibrarian);
    // Types 1 and 5 belong to the librarian's handshake and 12 is the pull of the attach. A
    // connection made with the carry option sends 13 in place of the 12.
    EXPECT_EQ(types(library), (std::vector<uint32_t>{1, 5, 12}));
    ASSERT_EQ(library.size(), 3u);
    EXPECT_EQ(word(library[2].payload, 0), kNone);

    EditBufferContext* active = h.engine->activeEditBuffer();
    ASSERT_NE(active, nullptr);
    EXPECT_NE(active, offline) << "the device has an edit buffer of its own";
    EXPECT_EQ(h.engine->findEditBuffer(ZqString("00240002")), active);
    EXPECT_EQ(presetName(active), "On Device");
    // Both are seeded with 7 so that a call which returned 0 without writing its results would
    // show: 7 is not the kNone expected for the first of them.
    uint32_t first = 7;
    uint32_t index = 7;
    EXPECT_EQ(h.engine->GetCurrentIndices(&first, &index), 0);
    EXPECT_EQ(first, kNone);
    EXPECT_EQ(index, h.c.sim->currentIndex());

    // The connection file holds the device id in decimal while the edit buffer's key is the same
    // id as eight hexadecimal digits: 0x240002 is 36 * 65536 + 2 = 2359298, and its key is
    // "00240002".
    EXPECT_EQ(
        zqtest::TempFolder::read(Harness::connectionFile()).find("2359298") != std::string::npos,
        true);
    // An id of 0 stands for a thread that does not run. After a connect the throttle thread is up
    // and the other two are not; after a disconnect the throttle id is expected to be 0 again.
    EXPECT_NE(EditBufferContextTestAccess::throttleThreadId(*active), 0u);
    EXPECT_EQ(EditBufferContextTestAccess::pollThreadId(*active), 0u);
    EXPECT_EQ(EditBufferContextTestAccess::pendingThreadId(*active), 0u);
    EXPECT_TRUE(eventually(
        [&] { return h.c.devices->GetDeviceState(h.c.deviceId) == kDeviceStateConnected; }));
}

// ---- The edge cases of a connection ----

TEST(DeviceConnection, refusedAndOfflineConnections) {
    {
        SCOPED_TRACE("interface version 3");
        Harness h;
        const uint32_t options[2] = {0, 0};
        IDevicePort* const ports[2] = {h.c.editorPort, h.c.librarianPort};
        // The last argument is the interface version. A wrong one is turned down with -4 before
        // anything is touched: no report, no service, and the offline key stays active. The other
        // refusals in this test do send a report.
        EXPECT_EQ(h.engine->ConnectDevice(ZqString(""), 0x240002, 0, options, ports, 3), -4);
        EXPECT_TRUE(h.delegate.reports().empty());
        EXPECT_EQ(h.engine->editorService(), nullptr);
        EXPECT_STREQ(h.engine->activeDeviceKey().text(), "OFFLINE");
    }
    {
        SCOPED_TRACE("before Initialize");
        EditorLibrarian engine(new QorEditorLibUtils());
        RecordingNotificationDelegate delegate;
        engine.SetNotificationDelegate(&delegate, nullptr);
        const uint32_t options[2] = {0, 0};
        IDevicePort* const ports[2] = {nullptr, nullptr};
        // The two channels of failure differ: the return value says why (-8000, not initialized),
        // while the delegate's report carries just -1. The repeated connection below follows the
        // same pattern with -8001.
        EXPECT_EQ(engine.ConnectDevice(ZqString(""), 0x240002, 0, options, ports, 2), -8000);
        ASSERT_EQ(delegate.reports(kZeDor_Connect).size(), 1u);
        EXPECT_EQ(delegate.reports(kZeDor_Connect)[0].payload.toInt32(), -1);
    }
    {
        SCOPED_TRACE("offline, twice");
        Harness h;
        const uint32_t options[2] = {0, 0};
        IDevicePort* const ports[2] = {nullptr, nullptr};
        // With two null ports there is no device to talk to, so the call finishes the work itself:
        // it returns 0 rather than 1 and the report is already recorded when it returns, which is
        // why nothing waits here.
        EXPECT_EQ(h.engine->ConnectDevice(ZqString(""), 0x240002, 0x1000000, options, ports, 2), 0);
        EXPECT_STREQ(h.engine->activeDeviceKey().text(), "00240002");
        EditBufferContext* created = h.engine->findEditBuffer(ZqString("00240002"));
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(h.engine->activeEditBuffer(), created);
        EXPECT_EQ(h.engine->editBufferCount(), 2u);
        EXPECT_FALSE(h.engine->IsConnected());
        ASSERT_EQ(h.delegate.reports(kZeDor_Connect).size(), 1u);
        EXPECT_EQ(h.delegate.reports(kZeDor_Connect)[0].payload.toInt32(), 0);
        // The edit buffer is looked up by device key, so connecting the same id again finds the
        // one made before. The count stays at 2: the offline buffer and the one for 00240002.
        EXPECT_EQ(h.engine->ConnectDevice(ZqString(""), 0x240002, 0x1000000, options, ports, 2), 0);
        EXPECT_EQ(h.engine->activeEditBuffer(), created);
        EXPECT_EQ(h.engine->editBufferCount(), 2u);
        EXPECT_FALSE(fs::exists(Harness::connectionFile())) << "only a device is remembered";
    }
    {
        SCOPED_TRACE("twice with ports");
        Harness h;
        ASSERT_TRUE(h.connected());
        // Cleared so that the single report counted below belongs to the second attempt and not to
        // the connection that stands.
        h.delegate.clear();
        EXPECT_EQ(h.connect(), -8001);
        ASSERT_EQ(h.delegate.reports(kZeDor_Connect).size(), 1u);
        EXPECT_EQ(h.delegate.reports(kZeDor_Connect)[0].payload.toInt32(), -1);
        EXPECT_TRUE(h.engine->IsConnected());
    }
}

// Resources whose every file reads, but whose default preset the engine cannot make a device's
// edit buffer from: the connection is refused before it begins, and the engine says why in its
// report, naming the file and what in it, since no connection outcome follows. A device the
// models do allow connects from the same resources.
TEST(DeviceConnection, aDefaultPresetTheDeviceCannotUseRefusesTheConnectionAndSaysWhy) {
    // Builds a search and replace pair that adds keys to one model's definition right after its
    // id. For "ZqAmpCrunchBox" and the keys "devices": [2359297], the text "symbolicID":
    // "ZqAmpCrunchBox", becomes "symbolicID": "ZqAmpCrunchBox", "devices": [2359297], and the rest
    // of the definition stays as it was.
    const auto defined = [](const std::string& model, const std::string& keys) {
        return std::pair<std::string, std::string>{"\"symbolicID\": \"" + model + "\",",
                                                   "\"symbolicID\": \"" + model + "\", " + keys + ","};
    };
    // The reason quotes the full path of the definitions file, which lies in the copied resources
    // folder and is not known when the table is written. The expected text is therefore cut around
    // the folder: this part ends before the path and the next one starts at the slash before the
    // file name.
    const std::string amp = "names the model \"ZqAmpCrunchBox\" in its group \"QorGroupAmp\", which ";
    const std::string ampsFile = "/qor-amps.models (the model definitions) ";
    const struct {
        const char* name;
        const char* file;
        std::pair<std::string, std::string> change;  // the first text replaced by the second
        int32_t result;
        std::vector<std::string> said;  // parts of the reason after the default preset's path
        uint32_t allowedDevice;         // one that connects all the same, or 0
    } rows[] = {
        {"the amplifier limited to another model", "qor-amps.models", defined("ZqAmpCrunchBox", "\"devices\": [2359297]"),
         -8312, {amp, ampsFile + "limits by its \"devices\" to devices other than the device 0x240002 (2359298)"},
         0x240001},
        {"the reverb excluded from all four models", "qor-amps.models",
         defined("ZqVerbHall", "\"exclude_devices\": [2359296, 2359297, 2359298, 2359299]"), -8312,
         {"names the model \"ZqVerbHall\" in its group \"QorGroupFX4EffectReverb\", which /", ampsFile +
          "excludes from the device 0x240002 (2359298) by its \"exclude_devices\""},
         0},
        {"the amplifier excluded up to a version, the unknown one too", "qor-amps.models",
         defined("ZqAmpCrunchBox", "\"exclude_devices\": [{\"id\": 2359298, \"version\": \"0x01000000\"}]"), -8312,
         {amp, ampsFile + "excludes from the device 0x240002"}, 0x240000},
        {"the effect's devices written as text", "qor-effects.models", defined("ZqModPhaseRing", "\"devices\": [\"2359298\"]"),
         -8312,
         {"names the model \"ZqModPhaseRing\" in its group \"QorGroupFX2Effect\", which /",
          "/qor-effects.models (the model definitions) ",
          "keeps from the device 0x240002 (2359298) by a \"devices\" that cannot be read"},
         0},
        {"the effect's devices an object", "qor-effects.models", defined("ZqModPhaseRing", "\"devices\": {\"id\": 2359298}"),
         -8312, {"/qor-effects.models (the model definitions) keeps from the device 0x240002 (2359298) by a \"devices\" "
                 "that cannot be read (it must be a list of device numbers, or of objects with an \"id\")"},
         0},
        {"a model that no file defines", "default_preset.json", {"\"ZqAmpCrunchBox\"", "\"ZqAmpGone\""}, -8312,
         {"names the model \"ZqAmpGone\" in its group \"QorGroupAmp\", which no model definitions file in "}, 0},
        {"a preset of another family", "default_preset.json", {"\"device\": 2359298", "\"device\": 2162693"}, -8309,
         {"is for a device that this family does not have (its \"device\") for the device 0x240002 (2359298) (error "
          "-8309)"},
         0},
        {"a default preset that is no JSON", "default_preset.json", {"\"schema\"", "\"schema\" ["}, -8300,
         {"is damaged: its content cannot be read as a preset for the device 0x240002 (2359298) (error -8300); "
          "installing the program again restores it"},
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // With no file there is no last connected device, so a row cannot be influenced by what an
        // earlier row or test left behind.
        setDeviceConnectionFile(nullptr);
        ResourceCopy resources;
        std::string text = zqtest::TempFolder::read(resources.file(row.file));
        const size_t at = text.find(row.change.first);
        // If the searched text were missing, the resources would stay unchanged and the row would
        // test nothing, so this stops the test first. Just the first occurrence in the file is
        // replaced.
        ASSERT_NE(at, std::string::npos);
        resources.write(row.file, text.replace(at, row.change.first.size(), row.change.second));

        // Each row is run for the refused device 0x240002 and then, where the row names one, for a
        // device that the same change still allows. In the first row the list holds 2359297, which
        // is 0x240001, so that device connects while 0x240002 does not.
        for (const uint32_t device : {uint32_t{0x240002}, row.allowedDevice}) {
            if (device == 0) continue;
            SCOPED_TRACE(device);
            // Declared before the engine, so it is destroyed after it, and reports sent while the
            // engine is being destroyed still find a living delegate.
            RecordingNotificationDelegate delegate;
            std::unique_ptr<EditorLibrarian> engine(static_cast<EditorLibrarian*>(GetZqEditorLibrarian(2, false)));
            engine->SetNotificationDelegate(&delegate, nullptr);
            ASSERT_EQ(engine->Initialize(resources.zqPath()), 0);
            const uint32_t options[2] = {0, 0};
            IDevicePort* const none[2] = {nullptr, nullptr};
            // Null ports keep a simulator out of this: the edit buffer for the device is still
            // made from the default preset, which is the step under test, and the outcome is known
            // when the call returns.
            const int32_t result = engine->ConnectDevice(ZqString(""), device, 0x1000000, options, none, 2);
            if (device == row.allowedDevice) {
                EXPECT_EQ(result, 0);
                EXPECT_TRUE(delegate.reports(kZeDor_ConnectRefused).empty());
                ASSERT_EQ(delegate.reports(kZeDor_Connect).size(), 1u);
                continue;
            }
            EXPECT_EQ(result, row.result);
            // A refusal replaces the connection's outcome instead of adding to it. The delegate
            // hears either kZeDor_Connect or kZeDor_ConnectRefused for one attempt, not both.
            EXPECT_TRUE(delegate.reports(kZeDor_Connect).empty());
            const auto refused = delegate.reports(kZeDor_ConnectRefused);
            ASSERT_EQ(refused.size(), 1u);
            EXPECT_EQ(refused[0].payload.get("result").toInt32(), row.result);
            const std::string reason = ZqString(refused[0].payload.get("reason"), false).text();
            // Searching backwards from position 0 can match at position 0 alone, so this checks
            // that the reason begins with the preset's path, whereas the parts below may stand
            // anywhere in it.
            EXPECT_EQ(reason.rfind(resources.file("default_preset.json") + " (the default preset) ", 0), 0u) << reason;
            for (const std::string& part : row.said) EXPECT_NE(reason.find(part), std::string::npos) << part << " in " << reason;
            // Installing again is advised for a damaged file only, never for what the definitions decide.
            EXPECT_EQ(reason.find("installing") != std::string::npos, row.result == -8300) << reason;
            // Nothing changed: the offline edit buffer is still the active one.
            EXPECT_EQ(engine->activeEditBuffer(), engine->findEditBuffer(ZqString("OFFLINE")));
        }
    }
    // The connection file lies outside the temporary resources, so it is reset here for the tests
    // that follow.
    setDeviceConnectionFile(nullptr);
}

// Definitions that keep each amplifier to its own family (the acoustic one only for 0x240003): a
// device's edit buffer starts from the default preset of its own family, whichever device was
// connected last, so neither family is refused.
TEST(DeviceConnection, eachFamilyStartsFromItsOwnDefaultPresetWhateverWasConnectedLast) {
    ResourceCopy resources;
    std::string text = zqtest::TempFolder::read(resources.file("qor-amps.models"));
    const std::string crunch = "\"symbolicID\": \"ZqAmpCrunchBox\",";
    ASSERT_NE(text.find(crunch), std::string::npos);
    // Device 2359299 is 0x240003. Shutting the crunch amplifier out for it makes a mix-up visible:
    // if the acoustic device were started from the other family's default preset, its connection
    // would be refused.
    resources.write("qor-amps.models", text.replace(text.find(crunch), crunch.size(),
                                                    crunch + " \"exclude_devices\": [2359299],"));
    // Three histories (no file, the acoustic device last, the other one last) are crossed with two
    // devices, which gives six engines. In two of them the remembered device is of the other
    // family than the one being connected.
    for (const char* last : {static_cast<const char*>(nullptr), "{\"lastDeviceID\": 2359299}", "{\"lastDeviceID\": 2359298}"}) {
        for (const auto& [device, amp] : {std::pair<uint32_t, std::string>{0x240002, "ZqAmpCrunchBox"},
                                          {0x240003, "ZqAmpAcousticBody"}}) {
            SCOPED_TRACE(std::string(last != nullptr ? last : "no file") + ", " + amp);
            setDeviceConnectionFile(last);
            RecordingNotificationDelegate delegate;
            std::unique_ptr<EditorLibrarian> engine(static_cast<EditorLibrarian*>(GetZqEditorLibrarian(2, false)));
            engine->SetNotificationDelegate(&delegate, nullptr);
            ASSERT_EQ(engine->Initialize(resources.zqPath()), 0);
            const uint32_t options[2] = {0, 0};
            IDevicePort* const none[2] = {nullptr, nullptr};
            EXPECT_EQ(engine->ConnectDevice(ZqString(""), device, 0x1000000, options, none, 2), 0);
            EXPECT_TRUE(delegate.reports(kZeDor_ConnectRefused).empty());
            ZqVariant model;
            // The amplifier model is what tells the two default presets apart here, so reading it
            // back shows which preset the edit buffer was made from. A result of 0 from the
            // connection alone would not show that.
            engine->GetGroupParamValue(nullptr, ZqVariant("QorGroupAmp"), ZqVariant("@asset"), model);
            EXPECT_EQ(std::string(ZqString(model, false).text()), amp);
        }
    }
    setDeviceConnectionFile(nullptr);
}

// A preset file that cannot be loaded into the edit buffer is reported with its reason, naming the
// file and what in it is refused, as the start's refusal does; installing again is advised for
// none of them (the model is the definitions' to decide, the damaged file is the user's).
TEST(DeviceConnection, aPresetFileTheEngineRefusesIsReportedWithItsReason) {
    setDeviceConnectionFile(nullptr);
    ResourceCopy resources;
    zqtest::TempFolder user;
    // The array and the object are never closed, so this is not valid JSON and must fail with
    // -8300, the error that a damaged default preset also gives.
    const std::string damaged = user.write("Damaged.qorzqp", "{\"schema\": [");
    const struct {
        std::string path;
        int32_t result;
        std::string said;
    } rows[] = {
        {resources.file("default_preset_acoustic.json"), -8312,
         resources.file("default_preset_acoustic.json") + " names the model \"ZqAmpAcousticBody\" in its group "
             "\"QorGroupAmp\", which " + resources.file("qor-amps.models") +
             " (the model definitions) limits by its \"devices\" to devices other than the device 0x240002 (2359298)"},
        {damaged, -8300,
         damaged + " is damaged: its content cannot be read as a preset for the device 0x240002 (2359298) (error -8300)"},
    };
    RecordingNotificationDelegate delegate;
    std::unique_ptr<EditorLibrarian> engine(static_cast<EditorLibrarian*>(GetZqEditorLibrarian(2, false)));
    engine->SetNotificationDelegate(&delegate, nullptr);
    ASSERT_EQ(engine->Initialize(resources.zqPath()), 0);
    const uint32_t options[2] = {0, 0};
    IDevicePort* const none[2] = {nullptr, nullptr};
    // A device has to be active first, because the refusal depends on it and names it: the
    // acoustic preset is wrong for 0x240002, not wrong in itself.
    ASSERT_EQ(engine->ConnectDevice(ZqString(""), 0x240002, 0x1000000, options, none, 2), 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        delegate.clear();
        EXPECT_EQ(engine->LoadPreset(ZqString(("file://" + row.path).c_str())), row.result);
        const auto refused = delegate.reports(kZeDor_LoadRefused);
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0].payload.get("result").toInt32(), row.result);
        // The whole sentence is compared, not parts of it, so the advice to install again would be
        // noticed if it were appended. The damaged default preset above has the same error number
        // but does carry that advice.
        EXPECT_EQ(std::string(ZqString(refused[0].payload.get("reason"), false).text()), row.said);
    }
    delegate.clear();
    // A good file loads after two refused ones, so a refusal leaves nothing behind that blocks the
    // next load or repeats the report.
    EXPECT_EQ(engine->LoadPreset(ZqString(("file://" + resources.file("default_preset.json")).c_str())), 0);
    EXPECT_TRUE(delegate.reports(kZeDor_LoadRefused).empty());
}

TEST(DeviceConnection, aFailedHandshakeIsReportedAndTheServicesReleasedSilently) {
    struct Row {
        const char* name;
        std::function<void(Faults&)> fault;
    };
    const Row rows[] = {
        // The device refuses every symbol table, the one it hands out included.
        {"every table refused",
         [](Faults& f) { f.symbolTableCheck = Faults::SymbolTableCheck::RefuseAll; }},
        // A device that never answers the version query: the connection fails after the
        // query's time-out instead of staying pending.
        {"no answer to the version", [](Faults& f) {
             f.replyFaults.push_back({kEditor, 1u, Kind::NoReply});
         }},
        {"no answer to the librarian's version", [](Faults& f) {
             f.replyFaults.push_back({kLibrarian, 1u, Kind::NoReply});
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Harness h;
        // Starts from the faults the harness already has and adds one, since setFaults takes the
        // complete set.
        Faults faults = h.c.sim->faults();
        row.fault(faults);
        h.c.sim->setFaults(faults);
        // Time-outs run at a fifth of their length while the failure is awaited, because two of
        // the rows end only by a time-out. The optional lets the scale end at the reset below, so
        // that the connection made afterwards has its normal time.
        std::optional<zqtest::ScopedTimeScale> failFast(std::in_place, 0.2);
        ASSERT_EQ(h.connect(), 1);
        ASSERT_TRUE(h.delegate.waitFor(kZeDor_Connect));
        failFast.reset();
        const int32_t status = h.delegate.reports(kZeDor_Connect)[0].payload.toInt32();
        EXPECT_LT(status, 0);
        EXPECT_TRUE(h.released());
        EXPECT_FALSE(h.engine->IsConnected());
        // A connection that did not come to stand is reported once, as a failed connect. A
        // disconnection on top of it would tell the user of losing something that was not there.
        EXPECT_TRUE(h.delegate.reports(kZeDor_Disconnect).empty());
        EXPECT_EQ(h.delegate.reports(kZeDor_Connect).size(), 1u);

        // The device can be connected again once it behaves, as soon as the failed
        // connection's services have stopped (until then it still stands).
        h.c.sim->setFaults({});
        // The call is repeated because an attempt made while the old services are still stopping
        // is turned down. Such an attempt can add a failure report of its own, so the check that
        // follows looks at the newest report and does not count them.
        ASSERT_TRUE(eventually([&] { return h.connect() == 1; }));
        EXPECT_TRUE(eventually([&] {
            const auto reports = h.delegate.reports(kZeDor_Connect);
            return !reports.empty() && reports.back().payload.toInt32() == 0;
        }));
        EXPECT_TRUE(h.engine->IsConnected());
    }
}

// A port that will not open (as a port its device has let go of).
class RefusingPort : public StrictFakePort {
public:
    // The number differs from the engine's own errors used in these tests, so finding it in a
    // return value or a report shows that the port's result was passed on unchanged.
    int32_t Open() override { return kRefusal; }
    static constexpr int32_t kRefusal = -9001;
};

// Either port refusing to open ends the connection as a failed handshake: reported, the
// services released without a disconnection, and the device can be connected again at once.
TEST(DeviceConnection, aPortThatWillNotOpenIsReportedAndReleasedSilently) {
    for (const bool editorRefuses : {true, false}) {
        SCOPED_TRACE(editorRefuses ? "editor" : "librarian");
        RefusingPort refusing;  // outlives the engine, as the device library's ports do
        Harness h;
        const uint32_t options[2] = {0, 0};
        // The order is fixed: the editor's port first, the librarian's second. One of the two is
        // replaced and the other stays a working port of the simulated device.
        IDevicePort* const ports[2] = {editorRefuses ? &refusing : h.c.editorPort,
                                       editorRefuses ? h.c.librarianPort : &refusing};
        // The editor's port is opened within the call, so its refusal is also the return value.
        // The librarian's turn comes later, when the call has already returned 1, and its refusal
        // arrives in the report alone.
        EXPECT_EQ(h.engine->ConnectDevice(ZqString(""), h.c.midiDeviceId(),
                                          h.c.sim->editorVersion(), options, ports, 2),
                  editorRefuses ? RefusingPort::kRefusal : 1);
        ASSERT_TRUE(h.delegate.waitFor(kZeDor_Connect));
        EXPECT_EQ(h.delegate.reports(kZeDor_Connect)[0].payload.toInt32(),
                  RefusingPort::kRefusal);
        EXPECT_TRUE(h.released());
        EXPECT_FALSE(h.engine->IsConnected());
        EXPECT_TRUE(h.delegate.reports(kZeDor_Disconnect).empty());
        EXPECT_EQ(types(h.sent(kLibrarian)), std::vector<uint32_t>{}) << "the editor alone spoke";

        ASSERT_TRUE(eventually([&] { return h.connect() == 1; }));
        EXPECT_TRUE(eventually([&] {
            const auto reports = h.delegate.reports(kZeDor_Connect);
            return !reports.empty() && reports.back().payload.toInt32() == 0;
        }));
        EXPECT_TRUE(h.engine->IsConnected());
    }
}

TEST(DeviceConnection, disconnectReleasesTheServicesFromTheEventThread) {
    Harness h;
    ASSERT_TRUE(h.connected());
    EditBufferContext* active = h.engine->activeEditBuffer();
    EXPECT_EQ(h.engine->DisconnectDevice(), 1);
    ASSERT_TRUE(h.delegate.waitFor(kZeDor_Disconnect));
    const auto reports = h.delegate.reports(kZeDor_Disconnect);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].payload.type(), kVarInt32);
    EXPECT_EQ(reports[0].payload.toInt32(), 0);
    // The report has to come from the event thread, since that is where the services are let go;
    // the thread that asked for the disconnection has long gone on.
    EXPECT_EQ(reports[0].poolThread, h.engine->eventThreadId());
    EXPECT_TRUE(h.released());
    EXPECT_FALSE(h.engine->IsConnected());
    EXPECT_EQ(h.engine->activeEditBuffer(), active) << "the device's edit buffer stays active";
    // The buffer and its contents outlive the connection, but the throttle thread, which sends
    // values to the device, must not.
    EXPECT_EQ(EditBufferContextTestAccess::throttleThreadId(*active), 0u);
    uint32_t first = 0;
    uint32_t index = 0;
    // The indices belong to the device, so without one the call fails with -8207 even though that
    // device's edit buffer is still active.
    EXPECT_EQ(h.engine->GetCurrentIndices(&first, &index), -8207);
}

TEST(DeviceConnection, theCarryOptionPushesThePresetEditedBeforehand) {
    Harness h;
    // The edit is made in the offline buffer before there is a device, so the connection has to
    // carry it over into the device's own edit buffer.
    ASSERT_EQ(h.engine->SetPresetProperty(ZqVariant("name"), ZqVariant("Carried")), 0);
    ASSERT_TRUE(h.connected(1));
    const std::vector<Frame> library = h.sent(kLibrarian);
    // The 13 pushes the preset where an ordinary connection pulls with 12. A pull here would
    // replace the carried edit with what the device holds.
    EXPECT_EQ(types(library), (std::vector<uint32_t>{1, 5, 13}));
    ASSERT_EQ(library.size(), 3u);
    EXPECT_EQ(word(library[2].payload, 0), kNone);
    EXPECT_EQ(presetName(h.engine->activeEditBuffer()), "Carried");
    EXPECT_EQ(
        h.c.sim->current().object,
        h.c.presetStream(presetTextWithMeta("\"name\": \"Carried\", \"tnid\": 81985529216486895"),
                         h.c.sim->editorVersion()));
}

TEST(DeviceConnection, theAcousticModelIsRememberedAndHasItsOwnVolumeGroup) {
    Harness h(Model::Qor30ZrAcoustic);
    ASSERT_TRUE(h.connected());
    ZqBuffer text;
    ZqFile file(ZqString(Harness::connectionFile().string().c_str()));
    ASSERT_EQ(file.readAll(text, 1u << 20), 0);
    ZqVariant remembered;
    ASSERT_TRUE(ZqVariant::fromJSON(text, remembered));
    // 2359299 is 0x240003, the acoustic model. The count below adds that the file holds this one
    // entry and nothing more.
    EXPECT_EQ(remembered.get("lastDeviceID").toUInt32(), 2359299u);
    EXPECT_EQ(remembered.dictionary()->count(), 1u);

    EXPECT_EQ(h.engine->SetParamValue(ZqVariant("MicVolume"), ZqVariant(0.25f)), 0);
    const auto changes = h.delegate.reports(kEditBuffer_ParamChanged);
    ASSERT_FALSE(changes.empty());
    // The volume group depends on the model: here it is "QorGroupVolume", while the GuitarVolume
    // of the default harness is reported under "QorZrGroupVolume".
    EXPECT_STREQ(ZqString(changes[0].payload.get("groupID"), false).text(), "QorGroupVolume");
}

// ---- Loss of the device ----

TEST(DeviceConnection, anUnplugReportsOneDisconnectionAndAReplugReusesTheEditBuffer) {
    Harness h;
    ASSERT_TRUE(h.connected());
    EditBufferContext* active = h.engine->activeEditBuffer();
    // An edit made in the buffer alone would be lost if the buffer were rebuilt, so the name shows
    // after the unplug that its contents survived.
    ASSERT_EQ(h.engine->SetPresetProperty(ZqVariant("name"), ZqVariant("Kept")), 0);

    h.c.sim->unplug();
    ASSERT_TRUE(h.delegate.waitFor(kZeDor_Disconnect));
    EXPECT_TRUE(h.released());
    const auto reports = h.delegate.reports(kZeDor_Disconnect);
    ASSERT_EQ(reports.size(), 1u);
    const int32_t reason = reports[0].payload.toInt32();
    // A loss gives a positive reason from 1 to 4, where a disconnection that was asked for gives
    // 0. Which of the four it is depends on where the loss is noticed first, so the test leaves it
    // open.
    EXPECT_TRUE(reason >= 1 && reason <= 4) << reason;
    EXPECT_FALSE(h.engine->IsConnected());
    EXPECT_EQ(h.engine->activeEditBuffer(), active);
    EXPECT_EQ(presetName(active), "Kept");

    ASSERT_TRUE(h.replug());
    h.delegate.clear();
    ASSERT_TRUE(h.connected());
    EXPECT_EQ(h.engine->activeEditBuffer(), active);
    // Still two, the offline buffer and the device's: plugging in again finds the existing buffer
    // by its key.
    EXPECT_EQ(h.engine->editBufferCount(), 2u);
}

// ---- Routing ----

class Routing : public ::testing::Test {
protected:
    // Delivery runs on the calling thread, so whatever the engine does directly in its handler is
    // finished when this returns. What it hands to the event thread is not, and tests must wait
    // for that.
    void post(const char* name, void* sender, const ZqVariant& payload) {
        h.engine->notificationCenter().post(ZqString(name), sender, payload);
    }
    // The index is taken as a variant so that a test chooses its type. The tests post it unsigned
    // and expect it signed in the report, which shows that the report was built anew.
    static ZqVariant presetChange(bool onDevice, ZqVariant index) {
        ZqVariant payload(kVarDictionary);
        payload["onDevice"] = ZqVariant(onDevice);
        payload["presetIndex"] = index;
        return payload;
    }

    Harness h;
};

TEST_F(Routing, devicePresetSwitchesMergeWhileOneIsQueued) {
    h.c.sim->setCurrent({h.c.presetStream(presetTextWithMeta("\"name\": \"Now\", \"tnid\": 1"),
                                          h.c.sim->editorVersion()),
                         "Now", 1});
    ASSERT_TRUE(h.connected());
    EditBufferContext* active = h.engine->activeEditBuffer();
    // It has the same device id as the active buffer, so a report sent in its name can be told
    // apart by the sender alone.
    EditBufferContext other(0x240002, 0, ZqString(""));
    h.c.sim->clearFrames();
    h.delegate.clear();

    // Reports that change nothing.
    post(kEditBuffer_DevicePresetChanged, active, presetChange(false, ZqVariant(uint32_t{1})));
    // The report before this one is dropped because the switch did not happen on the device, and
    // this one because its sender is not the active buffer. A pending index of -1 means that no
    // switch is waiting.
    post(kEditBuffer_DevicePresetChanged, &other, presetChange(true, ZqVariant(uint32_t{1})));
    EXPECT_EQ(h.engine->pendingPresetIndex(), -1);
    EXPECT_TRUE(h.delegate.reports().empty());

    // The event thread is held inside a progress report while two switches arrive.
    Gate gate;
    // The reaction runs on the event thread for a progress report, so while the gate is closed
    // nothing queued behind that report can be handled. Without this the first switch could be
    // finished before the second arrives and there would be nothing to merge.
    h.delegate.setReaction([&gate](const std::string& name) {
        if (name == kZeDor_TaskProgress) {
            gate.wait();
        }
    });
    ZqVariant progress(kVarDictionary);
    progress["progress"] = ZqVariant(int32_t{1});
    post(kZeDor_TaskProgress, nullptr, progress);
    ASSERT_TRUE(gate.waitUntilWaiting());
    post(kEditBuffer_DevicePresetChanged, active, presetChange(true, ZqVariant(uint32_t{2})));
    post(kEditBuffer_DevicePresetChanged, active, presetChange(true, ZqVariant(uint32_t{4})));
    // The second switch overwrites the pending index, 2 becoming 4, instead of causing a change of
    // its own. The engine records it during the post, so it can be read without waiting.
    EXPECT_EQ(h.engine->pendingPresetIndex(), 4);
    gate.open();

    ASSERT_TRUE(h.delegate.waitFor(kEditBuffer_PresetContentsDidChange));
    const auto will = h.delegate.reports(kEditBuffer_PresetContentsWillChange);
    ASSERT_EQ(will.size(), 1u);
    // The first report carries 2, the switch that started the change, and the closing one carries
    // 4, the newest. Two switches give one pair of reports and one pull.
    EXPECT_EQ(will[0].payload.get("presetIndex").toInt32(), 2);
    const auto did = h.delegate.reports(kEditBuffer_PresetContentsDidChange);
    ASSERT_EQ(did.size(), 1u);
    EXPECT_EQ(did[0].payload.get("presetIndex").type(), kVarInt32);
    EXPECT_EQ(did[0].payload.get("presetIndex").toInt32(), 4);
    EXPECT_TRUE(did[0].payload.get("onDevice").toBool());
    EXPECT_EQ(h.engine->pendingPresetIndex(), -1);
    // The pull between them.
    EXPECT_EQ(types(h.sent(kLibrarian)), (std::vector<uint32_t>{12}));
}

TEST_F(Routing, eventsAreRebuiltOnTheEventThread) {
    EditBufferContext* active = h.engine->activeEditBuffer();
    ZqVariant progress(kVarDictionary);
    progress["progress"] = ZqVariant(int32_t{37});
    post(kZeDor_TaskProgress, nullptr, progress);
    ZqVariant saved(kVarDictionary);
    saved["onDevice"] = ZqVariant(true);
    saved["presetIndex"] = ZqVariant(uint32_t{3});
    post(kEditBuffer_PresetSavedToDevice, nullptr, saved);
    // Both events were posted in this order and are handled on one thread, so once the saved
    // report is there the progress report must be there too.
    ASSERT_TRUE(h.delegate.waitFor(kEditBuffer_PresetSavedToDevice));

    const auto progressReports = h.delegate.reports(kZeDor_TaskProgress);
    ASSERT_EQ(progressReports.size(), 1u);
    // It was posted as a signed 37 and arrives unsigned: the event thread builds a new payload
    // from the value instead of keeping the poster's object, which may be gone by then.
    EXPECT_EQ(progressReports[0].payload.get("progress").type(), kVarUInt32);
    EXPECT_EQ(progressReports[0].payload.get("progress").toUInt32(), 37u);
    EXPECT_EQ(progressReports[0].poolThread, h.engine->eventThreadId());
    EXPECT_EQ(progressReports[0].context, &h.context);
    const auto savedReports = h.delegate.reports(kEditBuffer_PresetSavedToDevice);
    ASSERT_EQ(savedReports.size(), 1u);
    EXPECT_EQ(savedReports[0].payload.get("onDevice").type(), kVarBool);
    EXPECT_TRUE(savedReports[0].payload.get("onDevice").toBool());
    EXPECT_EQ(savedReports[0].payload.get("presetIndex").type(), kVarInt32);
    EXPECT_EQ(savedReports[0].payload.get("presetIndex").toInt32(), 3);
    EXPECT_EQ(savedReports[0].poolThread, h.engine->eventThreadId());

    // Forwarded as posted, from the active edit buffer only.
    EditBufferContext other(0x240002, 0, ZqString(""));
    ZqVariant change(kVarDictionary);
    change["groupID"] = ZqVariant("QorGroupAmp");
    // Each notification is posted twice, once with a sender that is not the active buffer (another
    // buffer, or null) and once with the active one. Just one of each pair may get through.
    post(kEditBuffer_ParamChanged, &other, change);
    post(kEditBuffer_ParamChanged, active, change);
    post(kDevice_SettingChanged, nullptr, change);
    post(kDevice_SettingChanged, active, change);
    const auto forwarded = h.delegate.reports(kEditBuffer_ParamChanged);
    ASSERT_EQ(forwarded.size(), 1u);
    // The same address and the same thread show a direct hand-over during the post. The payload is
    // therefore valid for the delegate only until its handler returns.
    EXPECT_EQ(forwarded[0].payloadAddress, &change);
    EXPECT_EQ(forwarded[0].thread, std::this_thread::get_id());
    EXPECT_EQ(h.delegate.reports(kDevice_SettingChanged).size(), 1u);
}

TEST_F(Routing, withoutADelegateTheEventsStillRun) {
    EditBufferContext* active = h.engine->activeEditBuffer();
    h.engine->SetNotificationDelegate(nullptr, nullptr);
    post(kEditBuffer_DevicePresetChanged, active, presetChange(true, ZqVariant(uint32_t{2})));
    // The pending index is set during the post and goes back to -1 when the event has been
    // handled, so it serves as the sign of progress now that there is no delegate to report to.
    EXPECT_TRUE(eventually([&] { return h.engine->pendingPresetIndex() == -1; }));
    post(kEditBuffer_DevicePresetChanged, active, presetChange(true, ZqVariant(uint32_t{3})));
    ZqVariant saved(kVarDictionary);
    saved["onDevice"] = ZqVariant(false);
    saved["presetIndex"] = ZqVariant(uint32_t{3});
    post(kEditBuffer_PresetSavedToDevice, nullptr, saved);
    EXPECT_TRUE(eventually([&] { return h.engine->pendingPresetIndex() == -1; }));
    EXPECT_TRUE(h.delegate.reports().empty());
}

// ---- Rows of the parameter, preset-property and tone-identity operations that need a device ----

TEST(ConnectedOperations, parameterOperations) {
    Harness h;
    ASSERT_TRUE(h.connected());
    h.delegate.clear();

    struct Row {
        const char* param;
        const char* group;
    };
    // The second parameter belongs to no group, and its report must still come, with an empty
    // group id.
    for (const Row& row : {Row{"GuitarVolume", "QorZrGroupVolume"}, Row{"SYMBOL_Thresh", ""}}) {
        SCOPED_TRACE(row.param);
        h.delegate.clear();
        EXPECT_EQ(h.engine->SetParamValue(ZqVariant(row.param), ZqVariant(0.5f)), 0);
        const auto changes = h.delegate.reports(kEditBuffer_ParamChanged);
        ASSERT_FALSE(changes.empty());
        EXPECT_STREQ(ZqString(changes[0].payload.get("groupID"), false).text(), row.group);
        EXPECT_FALSE(changes[0].payload.get("onDevice").toBool());
    }

    // A parameter is given by its name; the bare number 5 is refused with -8204.
    EXPECT_EQ(h.engine->SetParamValue(ZqVariant(int32_t{5}), ZqVariant(1)), -8204);
    h.delegate.clear();
    // The device turns down the editor's command 14, which sets a system setting. The caller must
    // get the error and the delegate must hear of no change, as the device did not make one.
    h.refuse(kEditor, 14);
    EXPECT_LT(h.engine->SetParamValue(ZqVariant("QorSystemDeviceFrontLight"), ZqVariant(1)), 0);
    EXPECT_TRUE(h.delegate.reports(kDevice_SettingChanged).empty());
    h.c.sim->setFaults({});
    EXPECT_EQ(h.engine->SetParamValue(ZqVariant("QorSystemDeviceFrontLight"), ZqVariant(1)), 0);
    EXPECT_EQ(h.c.sim->systemSetting(2).asInt(), 1);

    // A request can also be a dictionary that holds the parameter and an index. For this parameter
    // index 3 gives back 3, unsigned; an unknown name in the same form gives -4.
    ZqVariant request(kVarDictionary);
    request["paramID"] = ZqVariant("impulseResponseOriginalSlotIndex");
    request["index"] = ZqVariant(int32_t{3});
    ZqVariant out;
    EXPECT_EQ(h.engine->GetParamValue(request, out), 0);
    EXPECT_EQ(out.type(), kVarUInt32);
    EXPECT_EQ(out.toUInt32(), 3u);
    request["paramID"] = ZqVariant("somethingElse");
    EXPECT_EQ(h.engine->GetParamValue(request, out), -4);

    // The volume set above goes through the throttle loop; once it is there, the device moves it.
    ASSERT_TRUE(eventually([&] {
        const auto volume = h.c.sim->param("", "GuitarVolume");
        return volume && volume->asFloat() == 0.5f;
    }));
    // The wait above matters: a 0.5 still on its way to the device would arrive after this line
    // and replace the 0.75. Both numbers are exact in binary, so comparing the floats directly is
    // sound.
    h.c.sim->setParam("", "GuitarVolume", QorSimulator::DeviceValue::ofFloat(0.75f));
    EXPECT_EQ(h.engine->GetGroupParamValue(nullptr, ZqVariant("QorZrGroupVolume"),
                                           ZqVariant("GuitarVolume"), out),
              0);
    EXPECT_FLOAT_EQ(out.floatValue(), 0.75f);
}

// A reply too short to hold what its command must carry (the device refused, and the reply
// lost its status word) never reads as success, on either channel.
TEST(ConnectedOperations, repliesWithoutTheirStatusFail) {
    Harness h;
    h.fillSlots();
    ASSERT_TRUE(h.connected());
    EditBufferContext* active = h.engine->activeEditBuffer();
    char slotUrl[64];
    auto url = [&](int slot) {
        std::snprintf(slotUrl, sizeof slotUrl, "zqdevice://0x%08x:/preset/0/%d",
                      h.c.midiDeviceId(), slot);
        return ZqString(slotUrl);
    };
    struct Row {
        const char* name;
        unsigned channel;
        uint32_t command;
        std::function<int32_t()> run;
        std::function<void()> check;  // what the user would see
    };
    // Copied before any row runs, so the save row can show that the refused save left the slot's
    // bytes as they were.
    const std::vector<uint8_t> slotTwo = h.c.sim->slot(2).object;
    const Row rows[] = {
        {"save to a slot", kLibrarian, 13,
         [&] { return h.engine->SavePreset(url(2)); },
         [&] {
             EXPECT_EQ(h.c.sim->slot(2).object, slotTwo);
             EXPECT_TRUE(h.engine->GetDirtyState());
             EXPECT_TRUE(h.delegate.reports(kEditBuffer_PresetSavedToDevice).empty());
         }},
        {"load a slot", kLibrarian, 14,
         [&] { return h.engine->LoadPreset(url(3)); },
         [&] {
             EXPECT_EQ(presetName(active), "Keeper");
             EXPECT_NE(active->currentPresetIndex(), 3);
             EXPECT_EQ(h.c.sim->currentIndex(), 0u);
         }},
        {"a system setting", kEditor, 14,
         [&] {
             return h.engine->SetParamValue(ZqVariant("QorSystemDeviceFrontLight"), ZqVariant(1));
         },
         [&] {
             EXPECT_EQ(h.c.sim->systemSetting(2).asInt(), 0);
             EXPECT_TRUE(h.delegate.reports(kDevice_SettingChanged).empty());
         }},
        {"read a system setting", kEditor, 13,
         [&] {
             ZqVariant out;
             return h.engine->GetParamValue(ZqVariant("QorSystemDeviceFrontLight"), out);
         },
         [] {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        h.c.sim->setFaults({});
        // The rename has to follow the clearing of the faults, because it sends the librarian's
        // command 13 itself and would trip over a fault meant for the save. It also leaves the
        // preset changed, which the save row relies on when it expects the dirty state to remain.
        ASSERT_EQ(h.engine->SetPresetProperty(ZqVariant("name"), ZqVariant("Keeper")), 0);
        h.delegate.clear();
        Faults faults;
        // Two faults meet on one command: the first makes the device refuse, the second shortens
        // the reply so that the refusal can no longer be read from it. The call must then fail
        // because the status is missing.
        faults.replyFaults.push_back({row.channel, row.command, Kind::NegativeStatus, 0, 0, -1, 1});
        faults.replyFaults.push_back({row.channel, row.command, Kind::Shorter, 0, 4, -1, 1});
        h.c.sim->setFaults(faults);
        EXPECT_LT(row.run(), 0);
        row.check();
        // The channel stays in step: the next command is answered and the device still there.
        EXPECT_TRUE(h.engine->IsConnected());
        EXPECT_TRUE(h.delegate.reports(kZeDor_Disconnect).empty());
    }
}

// A message of type 0 that carries a payload is read to its end on both channels.
TEST(ConnectedOperations, aMessageOfNothingWithAPayloadKeepsTheChannelsInStep) {
    Harness h;
    h.fillSlots();
    h.c.sim->setSlot(2, {{1, 2, 3}, "Two", 0x1234567890ull});
    ASSERT_TRUE(h.connected());
    for (unsigned channel : {kEditor, kLibrarian}) {
        SCOPED_TRACE(channel);
        h.delegate.clear();
        Faults faults;
        faults.frames[channel].emptyMessageBeforeReply = 5;
        h.c.sim->setFaults(faults);
        // Set to 1 so that the value read below differs from the 0 the setting has otherwise, and
        // a misread reply does not pass by chance.
        h.c.sim->setSystemSetting(2, QorSimulator::DeviceValue::ofInt(1));
        // Several rounds are needed: bytes left unread in one round would be taken for the start
        // of a later reply, so the damage would show up in the next command and not in the one
        // that caused it.
        for (int i = 0; i < 3; ++i) {
            ZqVariant out;
            EXPECT_EQ(h.engine->GetParamValue(ZqVariant("QorSystemDeviceFrontLight"), out), 0);
            EXPECT_EQ(out.toInt32(), 1);
            uint64_t tone = 0;
            char slotUrl[64];
            std::snprintf(slotUrl, sizeof slotUrl, "zqdevice://0x%08x:/preset/0/2",
                          h.c.midiDeviceId());
            EXPECT_EQ(h.engine->GetToneId(ZqString(slotUrl), &tone), 0);
            EXPECT_EQ(tone, 0x1234567890ull);
            // A pull reads from both channels every time.
            EXPECT_EQ(h.engine->activeEditBuffer()->syncWithDevice(1), 0);
        }
        EXPECT_TRUE(h.engine->IsConnected());
        EXPECT_TRUE(h.delegate.reports(kZeDor_Disconnect).empty());
    }
}

TEST(ConnectedOperations, globalParametersWaitForTheHandshake) {
    Harness h;
    h.refuse(kLibrarian, 1, Kind::Hold);
    ASSERT_EQ(h.connect(), 1);
    ASSERT_TRUE(h.c.sim->waitUntilHolding(20000));
    // The editor's service exists already, since its handshake comes first, so its presence must
    // not be taken for a finished connection. The set below fails with -1 and reports no change.
    ASSERT_NE(h.engine->editorService(), nullptr);
    EXPECT_EQ(h.engine->SetParamValue(ZqVariant("GuitarVolume"), ZqVariant(0.5f)), -1);
    EXPECT_TRUE(h.delegate.reports(kEditBuffer_ParamChanged).empty());
    h.c.sim->releaseHeldReplies();
    ASSERT_TRUE(h.delegate.waitFor(kZeDor_Connect));
    EXPECT_EQ(h.delegate.reports(kZeDor_Connect)[0].payload.toInt32(), 0);
}

TEST(ConnectedOperations, nameUploadTunerAndToneIdentity) {
    Harness h;
    h.c.sim->setSlot(2, {{1, 2, 3}, "Two", 0x1234567890ull});
    ASSERT_TRUE(h.connected());
    // Drops the frames of the connection, so the one frame counted below can come from the rename
    // alone.
    h.c.sim->clearFrames();

    ASSERT_EQ(h.engine->SetPresetProperty(ZqVariant("name"), ZqVariant("Uploaded")), 0);
    const std::vector<Frame> library = h.sent(kLibrarian);
    ASSERT_EQ(library.size(), 1u);
    EXPECT_EQ(library[0].type, 13u);
    // The upload goes to the current preset and names no slot, so the device's stored presets are
    // not overwritten by a rename.
    EXPECT_EQ(word(library[0].payload, 0), kNone);
    const std::string bytes(library[0].payload.begin(), library[0].payload.end());
    EXPECT_NE(bytes.find("Uploaded"), std::string::npos);

    using Value = QorSimulator::DeviceValue;
    struct Row {
        const char* name;
        std::optional<Value> value;
        bool enabled;
    };
    // The device may give the state as an integer or as a boolean, and both must be understood.
    // When it gives none, because command 9 is refused, the tuner counts as off.
    const Row rows[] = {
        {"integer 1", Value::ofInt(1), true}, {"integer 0", Value::ofInt(0), false},
        {"true", Value::ofBool(true), true},  {"false", Value::ofBool(false), false},
        {"missing", std::nullopt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        h.c.sim->clearFrames();
        if (row.value) {
            h.c.sim->setParam("", "TunerEnable", *row.value);
        } else {
            h.refuse(kEditor, 9);
        }
        EXPECT_EQ(h.engine->IsTunerEnabled(), row.enabled);
    }
    h.c.sim->setFaults({});

    uint64_t tone = 0;
    EXPECT_EQ(h.engine->GetToneId(ZqString("zqdevice://0x00240002:/preset/0/2"), &tone), 0);
    EXPECT_EQ(tone, 0x1234567890ull);
}

// ---- Teardown ----

TEST(ConnectionTeardown, anUnplugDuringEachPhaseOfTheConnection) {
    struct Row {
        const char* name;
        unsigned channel;
        uint32_t command;
    };
    const Row rows[] = {
        {"editor handshake", kEditor, 1},
        {"librarian handshake", kLibrarian, 5},
        {"attach pull", kLibrarian, 12},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        runWithWatchdog(row.name, [&row] {
            Harness h;
            h.refuse(row.channel, row.command, Kind::UnplugMidReply);
            ASSERT_EQ(h.connect(), 1);
            // Either report ends the wait, because the phase decides which one comes: a loss
            // during a handshake is a failed connect, while one near the end may be seen as a
            // disconnection.
            ASSERT_TRUE(eventually([&] {
                return !h.delegate.reports(kZeDor_Connect).empty() ||
                       !h.delegate.reports(kZeDor_Disconnect).empty();
            }));
            EXPECT_TRUE(h.released());
            EXPECT_TRUE(eventually([&] { return !h.engine->IsConnected(); }));
            // At most one is allowed and none is fine, since a connection that failed in its
            // handshake is not reported as disconnected.
            EXPECT_LE(h.delegate.reports(kZeDor_Disconnect).size(), 1u);
        });
    }
}

TEST(ConnectionTeardown, disconnectRacingAReceiveFailureReportsOnce) {
    // Every event queued before the mark has been handled once its progress report arrives.
    const auto settled = [](Harness& h) {
        // Counts the marks seen so far and waits for one more, so an earlier mark cannot satisfy a
        // later call: the first call waits for the first progress report, the second for the
        // second. It proves that a report is absent without sleeping for a guessed time.
        const size_t marks = h.delegate.reports(kZeDor_TaskProgress).size();
        EditorLibrarianTestAccess::queueProgressMark(h.engine, 1);
        return h.delegate.waitFor(kZeDor_TaskProgress, marks + 1);
    };
    // The order that reported twice: the unplug's disconnection handled and reported whole,
    // and only then the disconnect the user asked for while it ran (its caller was still
    // detaching the edit buffer). The connection it names is gone and was reported.
    runWithWatchdog("disconnect behind a handled unplug", [&settled] {
        Harness h;
        ASSERT_TRUE(h.connected());
        h.c.sim->unplug();
        ASSERT_TRUE(h.delegate.waitFor(kZeDor_Disconnect));
        ASSERT_TRUE(h.released());
        ASSERT_TRUE(settled(h));
        // The request is accepted with 1 although nothing is connected any more. It must end
        // without a second report, which the mark below makes certain before the count is read.
        EXPECT_EQ(h.engine->DisconnectDevice(), 1);
        ASSERT_TRUE(settled(h));
        EXPECT_EQ(h.delegate.reports(kZeDor_Disconnect).size(), 1u);

        // The next connection's end is reported as before.
        ASSERT_TRUE(h.replug());
        ASSERT_EQ(h.connect(), 1);
        // The recorder keeps the reports of the whole test, so the second connection is awaited as
        // the second report of its kind. The same holds for the second disconnection below.
        ASSERT_TRUE(h.delegate.waitFor(kZeDor_Connect, 2));
        ASSERT_EQ(h.delegate.reports(kZeDor_Connect).back().payload.toInt32(), 0);
        EXPECT_EQ(h.engine->DisconnectDevice(), 1);
        ASSERT_TRUE(h.delegate.waitFor(kZeDor_Disconnect, 2));
        EXPECT_TRUE(h.released());
        ASSERT_TRUE(settled(h));
        EXPECT_EQ(h.delegate.reports(kZeDor_Disconnect).size(), 2u);
    });
    // Both at once, in whatever order the threads take.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        runWithWatchdog("disconnect against an unplug", [&settled] {
            Harness h;
            ASSERT_TRUE(h.connected());
            std::thread unplugger([&] { h.c.sim->unplug(); });
            // The result is not checked, as the unplug may have ended the connection before or
            // after this call. What must hold in either order is one report and released services.
            h.engine->DisconnectDevice();
            unplugger.join();
            ASSERT_TRUE(h.delegate.waitFor(kZeDor_Disconnect));
            EXPECT_TRUE(h.released());
            ASSERT_TRUE(settled(h));
            EXPECT_EQ(h.delegate.reports(kZeDor_Disconnect).size(), 1u);
        });
    }
}

// Connects, asks for a disconnect and holds that disconnection in its report on the event
// thread: it has let go of its services and is still the event being handled.
void holdADisconnectionInItsReport(Harness& h, Gate& gate) {
    // A fatal assertion in a helper leaves just the helper, not the test. Callers therefore wrap
    // this in ASSERT_NO_FATAL_FAILURE, or they would go on with a gate that nobody waits at.
    ASSERT_TRUE(h.connected());
    h.delegate.setReaction([&gate](const std::string& name) {
        if (name == kZeDor_Disconnect) {
            gate.wait();
        }
    });
    ASSERT_EQ(h.engine->DisconnectDevice(), 1);
    ASSERT_TRUE(gate.waitUntilWaiting());
    // Taken away again so that the disconnections that come later in the test are reported without
    // being held.
    h.delegate.setReaction(nullptr);
}

TEST(ConnectionTeardown, aDisconnectAskedWhileAnEarlierOneEndsReleasesTheConnectionMadeMeanwhile) {
    runWithWatchdog(
        "disconnect behind a running one",
        [] {
            Harness h;
            Gate gate;
            ASSERT_NO_FATAL_FAILURE(holdADisconnectionInItsReport(h, gate));
            // This can succeed because the held disconnection has already let go of its services.
            // Its connect report arrives while the event thread is still at the gate, so it is
            // delivered from another thread.
            ASSERT_EQ(h.connect(), 1);
            ASSERT_TRUE(h.delegate.waitFor(kZeDor_Connect, 2));
            ASSERT_NE(h.engine->editorService(), nullptr);
            // This request looks like a repetition of the one being handled, but it names a newer
            // connection. Merging it into the running one would leave that connection standing for
            // good.
            EXPECT_EQ(h.engine->DisconnectDevice(), 1);
            gate.open();

            ASSERT_TRUE(h.delegate.waitFor(kZeDor_Disconnect, 2))
                << "the second disconnect was lost";
            EXPECT_TRUE(h.released());
            EXPECT_FALSE(h.engine->IsConnected());
        },
        std::chrono::seconds(60));
    runWithWatchdog("requests merged with nothing connected since", [] {
        Harness h;
        Gate gate;
        ASSERT_NO_FATAL_FAILURE(holdADisconnectionInItsReport(h, gate));
        // Here nothing was connected since the first request, so both repetitions have nothing to
        // end and must not wait in the queue for the connection made below.
        EXPECT_EQ(h.engine->DisconnectDevice(), 1);
        EXPECT_EQ(h.engine->DisconnectDevice(), 1);
        gate.open();
        ASSERT_TRUE(h.released());
        // A connection made afterwards was never asked to go: it stands until the next request.
        ASSERT_EQ(h.connect(), 1);
        ASSERT_TRUE(h.delegate.waitFor(kZeDor_Connect, 2));
        EXPECT_EQ(h.delegate.reports(kZeDor_Connect).back().payload.toInt32(), 0);
        EXPECT_EQ(h.engine->DisconnectDevice(), 1);
        ASSERT_TRUE(h.delegate.waitFor(kZeDor_Disconnect, 2));
        EXPECT_TRUE(h.released());
        // Two in all: the disconnection held at the gate and the last one. A third would mean that
        // one of the repeated requests was carried out after all.
        EXPECT_EQ(h.delegate.reports(kZeDor_Disconnect).size(), 2u);
    });
}

TEST(ConnectionTeardown, settingValuesWhileTheDeviceIsPulledOut) {
    runWithWatchdog("set while unplugged", [] {
        Harness h;
        ASSERT_TRUE(h.connected());
        std::atomic<bool> stop{false};
        std::thread setter([&] {
            float value = 0.0f;
            while (!stop.load()) {
                // The two calls take different ways to the device: the system setting is sent
                // directly with its result, while the volume goes through the throttle loop. Both
                // are hit by the unplug at an arbitrary point, so their results are not checked.
                h.engine->SetParamValue(ZqVariant("QorSystemDeviceFrontLight"), ZqVariant(1));
                h.engine->SetParamValue(ZqVariant("GuitarVolume"), ZqVariant(value));
                // Climbs in steps of 0.1 and falls back to 0, so each volume differs from the one
                // before and there is a change to send every time.
                value = value > 0.9f ? 0.0f : value + 0.1f;
            }
        });
        h.c.sim->unplug();
        // These are expectations and not assertions on purpose: leaving the function early would
        // destroy a std::thread that has not been joined, which ends the whole program.
        EXPECT_TRUE(h.delegate.waitFor(kZeDor_Disconnect));
        EXPECT_TRUE(h.released());
        stop.store(true);
        setter.join();
    });
}

TEST(ConnectionTeardown, shutdownAndDestructionWhileConnected) {
    runWithWatchdog("shutdown while connected", [] {
        Harness h;
        ASSERT_TRUE(h.connected());
        EXPECT_EQ(h.engine->Shutdown(), 0);
        EXPECT_EQ(h.engine->editorService(), nullptr);
        EXPECT_FALSE(h.engine->IsConnected());
        // A shutdown goes further than a disconnection: no edit buffer is active afterwards, not
        // even the offline one, whereas a disconnection leaves the device's buffer active.
        EXPECT_EQ(h.engine->activeEditBuffer(), nullptr);
    });
    runWithWatchdog("destruction while connected", [] {
        Harness h;
        ASSERT_TRUE(h.connected());
        // The harness deletes the engine with the connection standing.
    });
}

}  // namespace
