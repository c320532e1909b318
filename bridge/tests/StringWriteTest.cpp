// The string write: its routing, the image uploads, the restart and tear-down of device
// communication, the preset and archive commands and the cloud commands.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "APIV3EngineIntegrator.h"
#include "ConnectedIntegrator.h"
#include "FakeCloudAssetManager.h"
#include "FakeStepsUpdateEngine.h"
#include "IZqDeviceLib.h"
#include "TempFolder.h"
#include "ZqDeviceConstants.h"

namespace {

// One log for the calls whose order spans the engine and the device library.
class CallSequence {
public:
    // Locked because one test writes from a second thread while the first tears the engine down.
    void add(std::string call) {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.push_back(std::move(call));
    }
    // Returns a copy taken under the lock, so a test can compare it while calls are still being
    // added.
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.clear();
    }

private:
    // Mutable so that the const calls() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// The slot engine with its delegate and disconnection calls in the shared sequence, a copy that
// fails for one destination, and a look at the integrator while a preset loads.
class CommandEngine : public SlotEngine {
public:
    // Keeps a reference to the log, which must therefore outlive the engine.
    explicit CommandEngine(CallSequence& sequence) : sequence_(sequence) {}
    using SlotEngine::CopyObject;

    // Matches any part of the destination, so "dump002" is enough to hit a full file URL. An empty
    // text switches the failure off.
    void failCopiesTo(const std::string& text) {
        std::lock_guard<std::mutex> guard(mutex_);
        failingDestination_ = text;
    }
    // Replaces the earlier hook; a null function removes it.
    void onLoad(std::function<void()> hook) {
        std::lock_guard<std::mutex> guard(mutex_);
        loadHook_ = std::move(hook);
    }

    // The log only tells null from non-null: whichever delegate is set appears as "integrator".
    // The entry is added before the call is passed on.
    void SetNotificationDelegate(IZeDorNotificationDelegate* delegate, void* context) override {
        sequence_.add(delegate != nullptr ? "engine.SetNotificationDelegate(integrator)"
                                          : "engine.SetNotificationDelegate(null)");
        SlotEngine::SetNotificationDelegate(delegate, context);
    }
    int32_t DisconnectDevice() override {
        sequence_.add("engine.DisconnectDevice");
        return SlotEngine::DisconnectDevice();
    }
    // The copy is passed on first, so a refused copy still appears among the engine's calls; the
    // export test counts on seeing the failing one. The -8101 then replaces the scripted result.
    int32_t CopyObject(const ZqString& source, const ZqString& destination) override {
        const int32_t result = SlotEngine::CopyObject(source, destination);
        std::lock_guard<std::mutex> guard(mutex_);
        // The text pointer is used only when the destination has a length; an empty destination
        // becomes an empty string that no set filter can match.
        const std::string to = destination.length() != 0 ? destination.text() : "";
        return !failingDestination_.empty() && to.find(failingDestination_) != std::string::npos
                   ? -8101
                   : result;
    }
    // The hook is copied out and called after the lock is released, so it could call onLoad() or
    // failCopiesTo() without deadlocking. It runs before the load is passed on, and so sees the
    // integrator and its pushes as they stand at the moment the load is requested.
    int32_t LoadPreset(const ZqString& url) override {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            hook = loadHook_;
        }
        if (hook) {
            hook();
        }
        return SlotEngine::LoadPreset(url);
    }

private:
    CallSequence& sequence_;
    std::mutex mutex_;
    std::string failingDestination_;
    std::function<void()> loadHook_;
};

// The test device library with its start, stop and delegate calls in the shared sequence and
// the last update image kept whole.
class CommandDeviceLib : public zqtest::FakeDeviceLib {
public:
    // Shares the log with the engine, which is what lets a test check the order of an engine call
    // against a library call.
    explicit CommandDeviceLib(CallSequence& sequence) : sequence_(sequence) {}

    struct Update {
        uint32_t id = 0;
        std::string image;
        std::string name;
        // The tests expect component 0 or 1, so the default 99 cannot pass for an update that was
        // really started.
        uint32_t component = 99;
    };
    // A copy under the lock; the values are those of the latest start, including one the library
    // went on to refuse.
    Update lastUpdate() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return update_;
    }

    // Logged before it is passed on, like the other calls here, so the log shows the order in
    // which the integrator asked and not the order in which the calls finished.
    int32_t Initialize(void* context, ZqDeviceFilter filter, bool scan) override {
        sequence_.add("lib.Initialize");
        return FakeDeviceLib::Initialize(context, filter, scan);
    }
    int32_t Terminate() override {
        sequence_.add("lib.Terminate");
        return FakeDeviceLib::Terminate();
    }
    int32_t CloseAllDevices() override {
        sequence_.add("lib.CloseAllDevices");
        return FakeDeviceLib::CloseAllDevices();
    }
    // As in the engine, a non-null delegate is logged as the integrator without checking which
    // object it is.
    void SetNotificationDelegate(IZqDeviceLibNotificationDelegate* delegate,
                                 void* context) override {
        sequence_.add(delegate != nullptr ? "lib.SetNotificationDelegate(integrator)"
                                          : "lib.SetNotificationDelegate(null)");
        FakeDeviceLib::SetNotificationDelegate(delegate, context);
    }
    // Stores the arguments before passing the call on, so they can be inspected whatever result
    // the library is set to give.
    int32_t StartDeviceUpdate(uint32_t id, const ZqBuffer& image, void* name, void* pointer,
                              uint32_t component) override {
        sequence_.add("lib.StartDeviceUpdate");
        {
            std::lock_guard<std::mutex> guard(mutex_);
            update_.id = id;
            // Copies by length, because the test images contain null bytes that would cut a C
            // string short.
            update_.image.assign(reinterpret_cast<const char*>(image.data()), image.length());
            // The name arrives as an untyped pointer and is read as a C string; null is stored as
            // an empty text.
            update_.name = name != nullptr ? static_cast<const char*>(name) : "";
            update_.component = component;
        }
        return FakeDeviceLib::StartDeviceUpdate(id, image, name, pointer, component);
    }

private:
    CallSequence& sequence_;
    mutable std::mutex mutex_;
    Update update_;
};

// Connects a real integrator to the scripted engine, device library and cloud client. The
// constructor leaves it connected with empty logs, so a test can compare whole call lists from its
// first write on.
class StringWriteTest : public ::testing::Test {
protected:
    StringWriteTest() {
        // The selected accessory is a process-wide global, so a value left by an earlier test has
        // to be cleared before the integrator is built.
        ZqSelectedAccessoryMidiId.store(0);
        // The services hand out the fixture's own engine and library, which the integrator uses
        // through plain pointers. Several integrators in one test therefore talk to the same
        // fakes.
        services.engine = [this] { return &engine; };
        services.createDeviceLib = [this]() -> IZqDeviceLib* { return &lib; };
        services.deviceLib = [this]() -> IZqDeviceLib* { return &lib; };
        services.utilities = [this](QPAEngineClientBridge* eventDelegate) {
            return std::make_shared<StubFamily>(eventDelegate, &family);
        };
        // Each integrator gets a new client, so scripts set through cloud() are gone after another
        // build().
        services.cloudAssetManager = [](ICloudAssetManagerNotificationDelegate* notified,
                                        EngineIntegratorInterface* owner,
                                        const CloudAssetManagerSettings&) {
            return std::make_shared<FakeCloudAssetManager>(notified, owner);
        };
        // Device 1 is the connected vezurozer; its ID is the one expected in the update checks.
        lib.setDevice(1, connectedDeviceInfo(), ZqVariant(), &editorPort, &librarianPort);
        scriptConnectedEngine(engine);
        // Gives the write operations a successful default, so a test has to script only the
        // failure it is about.
        for (const char* operation : {"LoadPreset", "SavePreset", "CopyObject", "GetPresetData",
                                      "SetPresetProperty", "SetParamValue",
                                      "SetGroupParamValue"}) {
            engine.script(operation, 0);
        }
        build();
    }
    // The integrator goes before the global is cleared, so nothing it does on its way out can
    // leave a value behind for the next test.
    ~StringWriteTest() override {
        integrator.reset();
        ZqSelectedAccessoryMidiId.store(0);
    }

    // A started integrator connected to the vezurozer (or offline without it); the calls and
    // pushes of getting there are cleared.
    void build(bool withCloud = true) {
        // The old integrator is released before the new one is built. Both use the same engine and
        // library, and a late release would undo the delegates the new one had just set.
        integrator.reset();
        // Works on a copy, so leaving out the cloud client here does not affect a later build().
        BridgeServices chosen = services;
        if (!withCloud) {
            chosen.cloudAssetManager = nullptr;
        }
        integrator = std::make_unique<APIV3EngineIntegrator>(&delegate, chosen);
        // Integrating, starting and connecting come in this order, because each step uses what the
        // one before it set up.
        integrator->integrate("/res", "", "1.0");
        integrator->start();
        integrator->connectEngineInterfaceToActiveDevice();
        // These three logs are cleared here. The library's own record of started updates is not,
        // so a test that counts those counts from the start of the fixture.
        delegate.clear();
        engine.clearCalls();
        sequence.clear();
    }

    // Returns the bridge's status. The value defaults to empty for commands that take none.
    int32_t write(const std::string& group, const std::string& param,
                  const std::string& value = "") {
        return integrator->setStringValue(group.c_str(), param.c_str(), value.c_str());
    }
    // The cast relies on the factory above, which creates no other type. The pointer is null after
    // build(false) and after a tear-down, so it must not be used then.
    std::shared_ptr<FakeCloudAssetManager> cloud() const {
        return std::static_pointer_cast<FakeCloudAssetManager>(integrator->cloudAssetManager());
    }
    static std::string slotURL(int slot) {
        return "zqdevice://0x00240002:/preset/0/" + std::to_string(slot);
    }
    // The file URL of a file in the temporary folder, whose path needs no escapes.
    std::string urlOf(const std::string& name) const { return "file://" + folder.file(name); }
    std::vector<std::string> pushed() const { return pushedValues(delegate); }
    // Picks out one operation where the other engine calls of a command do not matter to the test.
    std::vector<std::string> engineCalls(const std::string& prefix) const {
        return callsStartingWith(engine.calls(), prefix);
    }

    zqtest::TempFolder folder;
    // The order of these members matters: the log comes before the engine and library that refer
    // to it, and the integrator comes last, so it is destroyed while the fakes it uses still
    // exist.
    CallSequence sequence;
    FamilyAnswers family;
    CommandEngine engine{sequence};
    CommandDeviceLib lib{sequence};
    RecordingEventDelegate delegate;
    InertPort editorPort;
    InertPort librarianPort;
    BridgeServices services;
    std::unique_ptr<APIV3EngineIntegrator> integrator;
};

using Calls = std::vector<std::string>;

// Shows which names win over the group: system settings and the device library's commands are
// recognised whatever group they arrive in, while an unknown name in deviceCommand gives 10
// without reaching the engine.
TEST_F(StringWriteTest, routesByGroupAndParameterInOrder) {
    const struct {
        const char* group;
        const char* param;
        const char* value;
        const char* failing;  // an operation scripted to answer -1101
        // The bridge's status, not the engine's result: an engine answer of -1101 comes back as
        // 13.
        int32_t status;
        // The value is already converted in these calls: the cabinet name Taloran2x12 arrives as
        // 11, and tempo goes to the global group whatever group the write named.
        Calls calls;
    } rows[] = {
        {"meta", "currentPresetName", "New", nullptr, 0, {"SetPresetProperty(name, New)"}},
        {"meta", "currentPresetSong", "Song", "SetPresetProperty", 13,
         {"SetPresetProperty(song, Song)"}},
        // A system setting goes to the engine's parameters from any group, even the group of
        // the device commands and the cloud's.
        {"systemState", "wirelessChannel", "3", nullptr, 0,
         {"SetParamValue(QorSystemParamWirelessChannel, 3)"}},
        {"deviceCommand", "wirelessChannel", "3", nullptr, 0,
         {"SetParamValue(QorSystemParamWirelessChannel, 3)"}},
        {"cloud", "wirelessMode", "1", nullptr, 0, {"SetParamValue(QorSystemParamWirelessMode, 1)"}},
        {"deviceCommand", "noSuchCommand", "", nullptr, 10, {}},
        {"QorGroupCab", "speakerSimulatorAsset", "Taloran2x12", nullptr, 0,
         {"SetGroupParamValue(null, QorGroupCab, SpkSimType, 11)"}},
        {"systemState", "tempo", "120", "SetGroupParamValue", 13,
         {"SetGroupParamValue(null, global, QorPresetParamTempo, 120)"}},
        // The device library's commands are recognised in any group.
        {"meta", "restartDeviceCommunication", "", nullptr, 0, {}},
        {"cloud", "connectEngineInterfaceToActiveDevice", "", nullptr, 0,
         {"ConnectDevice(, 2359298, 16974080, {0, 0}, ports, 2)"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.group) + " " + row.param);
        if (row.failing != nullptr) {
            // Scripted for this row alone and set back to 0 afterwards; otherwise the failure
            // would carry over into later rows that use the same operation.
            engine.script(row.failing, -1101);
        }
        engine.clearCalls();
        EXPECT_EQ(write(row.group, row.param, row.value), row.status);
        // Compares the whole list, so a write that also touched something else in the engine would
        // fail here.
        EXPECT_EQ(engine.calls(), row.calls);
        if (row.failing != nullptr) {
            engine.script(row.failing, 0);
        }
    }
    // The cabinet's name reaches the engine as its index, not as text.
    write("QorGroupCab", "speakerSimulatorAsset", "Taloran2x12");
    EXPECT_EQ(engine.lastValue("SetGroupParamValue").type(), kVarInt32);
}

// Takes away the steps engine, the cloud client, the engine and the device library in turn. The
// missing steps engine answers 7, the others 10, and in no case is the write passed to a service
// that remains.
TEST_F(StringWriteTest, answersWithoutTheServiceAWriteNeeds) {
    // The steps update engine's groups, with and without one.
    for (const char* group : {"stepsSystemState", "engineUpdateProcessClientResponse"}) {
        EXPECT_EQ(write(group, "k", "v"), 7) << group;
    }
    auto steps = std::make_shared<FakeStepsUpdateEngine>(integrator.get());
    // An unusual status shows that the steps engine's own answer is returned unchanged.
    steps->script("setStringValue", 3);
    integrator->setStepsUpdateEngine(steps);
    EXPECT_EQ(write("engineUpdateProcessClientResponse", "k", "v"), 3);
    EXPECT_EQ(steps->calls(), Calls{"setStringValue(engineUpdateProcessClientResponse, k, v)"});

    // The cloud's group without a cloud client.
    build(false);
    // A cloud preset load stops at the missing client; it must not fall through to a load in the
    // engine.
    EXPECT_EQ(write("cloud", "performLogout"), 10);
    EXPECT_EQ(write("cloud", "loadUserCloudPreset", "42"), 10);
    EXPECT_TRUE(engine.calls().empty());

    // No engine: nothing is reached, commands included.
    APIV3EngineIntegrator bare(&delegate, services);
    // This integrator was constructed but never integrated, so it has no engine yet, although the
    // services could supply one.
    for (const char* param : {"currentPresetName", "restartDeviceCommunication", "tearDownEngine"}) {
        EXPECT_EQ(bare.setStringValue("meta", param, "x"), 10) << param;
    }
    EXPECT_TRUE(sequence.calls().empty());

    // An engine without a device library: the device library's commands answer 10.
    BridgeServices noLibrary = services;
    // A null factory leaves the integrator without a library, even though the services still name
    // one under deviceLib.
    noLibrary.createDeviceLib = nullptr;
    APIV3EngineIntegrator withoutLibrary(&delegate, noLibrary);
    withoutLibrary.integrate("/res", "", "1.0");
    // Integrating already makes calls of its own, so the logs are emptied before the commands are
    // tried.
    sequence.clear();
    engine.clearCalls();
    for (const char* param : {"updateDeviceFirmware", "restartDeviceCommunication",
                              "connectEngineInterfaceToActiveDevice", "tearDownEngine"}) {
        EXPECT_EQ(withoutLibrary.setStringValue("systemState", param, ""), 10) << param;
    }
    // Not even the tear-down lets go of the engine when there is no library; it is refused before
    // its first step.
    EXPECT_TRUE(sequence.calls().empty());
    EXPECT_EQ(engineCalls("ConnectDevice"), Calls{});
}

// The images are sent from real files in the temporary folder, so these tests cover reading the
// file as well as starting the update.
class ImageUploadTest : public StringWriteTest {
protected:
    // The explicit lengths 9 and 5 keep the null byte inside each literal; without them the
    // strings would end after "QORFW" and "WUF". The firmware is 709 bytes long in total.
    const std::string firmware = std::string("QORFW\0\x01\xfe\xff", 9) + std::string(700, 'x');
    const std::string transmitter = std::string("WUF\0\x10", 5);
};

// The engine must disconnect before the update starts, as both use the same device. The three
// commands then differ in the component they address and in the update state they leave.
TEST_F(ImageUploadTest, handsTheWholeImageToTheDeviceOnceTheEngineLetsGo) {
    const std::string firmwarePath = folder.write("image.svu", firmware);
    const std::string transmitterPath = folder.write("tx.wuf", transmitter);
    const struct {
        const char* param;
        std::string path;
        const std::string& bytes;
        // 0 addresses the vezurozer itself and 1 its transmitter; the update state in the next
        // field follows the same split, with 1 and 2.
        uint32_t component;
        int32_t state;
    } rows[] = {
        {"updateDeviceFirmware", firmwarePath, firmware, 0, 1},
        {"updateConnectedWirelessTransmitter", transmitterPath, transmitter, 1, 2},
        {"rescueW40Transmitter", transmitterPath, transmitter, 1, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.param);
        sequence.clear();
        // The previous row left this set. Clearing it makes the check at the end of the row show
        // that this write set it again.
        integrator->setUpdateInProgress(false);
        EXPECT_EQ(write("deviceCommand", row.param, row.path), 0);
        EXPECT_EQ(sequence.calls(), (Calls{"engine.DisconnectDevice", "lib.StartDeviceUpdate"}));
        const auto update = lib.lastUpdate();
        EXPECT_EQ(update.id, 1U);
        // Comparing every byte shows that the image was read in binary and not cut at its null
        // byte.
        EXPECT_EQ(update.image, row.bytes);
        EXPECT_EQ(update.component, row.component);
        EXPECT_EQ(integrator->firmwareUpdateState(), row.state);
        EXPECT_TRUE(integrator->updateInProgress());
    }
    // Starting an upload pushes nothing itself; the screens hear of it when the library reports
    // that the update is starting.
    EXPECT_TRUE(delegate.pushes().empty());

    // With no path, the image the cloud client downloaded; an engine already disconnected is
    // left alone.
    engine.script("IsConnected", 0);
    sequence.clear();
    cloud()->script("getFirmwareImagePath", firmwarePath.c_str());
    EXPECT_EQ(write("deviceCommand", "updateDeviceFirmware"), 0);
    EXPECT_EQ(sequence.calls(), Calls{"lib.StartDeviceUpdate"});
    EXPECT_EQ(lib.lastUpdate().image, firmware);
}

// No refusal may leave the integrator believing that an update is running, because that state
// would affect how it treats later device events.
TEST_F(ImageUploadTest, refusesWhatCannotBeUploaded) {
    const std::string missing = folder.file("missing.svu");
    const struct {
        const char* name;
        const char* param;
        std::string value;
        const char* downloaded;  // the cloud client's image path
        // An empty firmware path without a downloaded image gives 1, while a path that leads to no
        // file gives 10, whether the caller or the cloud client named it. The transmitter commands
        // have no download to fall back on, so an empty path gives 10.
        int32_t status;
    } rows[] = {
        {"named file missing", "updateDeviceFirmware", missing, "", 10},
        {"no downloaded image", "updateDeviceFirmware", "", "", 1},
        {"downloaded image gone", "updateDeviceFirmware", "", missing.c_str(), 10},
        {"no transmitter path", "updateConnectedWirelessTransmitter", "", "", 10},
        {"rescue without path", "rescueW40Transmitter2", "", "", 10},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sequence.clear();
        cloud()->script("getFirmwareImagePath", row.downloaded);
        EXPECT_EQ(write("deviceCommand", row.param, row.value), row.status);
        // The engine lets the device go before the image is looked for.
        EXPECT_EQ(sequence.calls(), Calls{"engine.DisconnectDevice"});
        EXPECT_EQ(integrator->firmwareUpdateState(), 0);
        EXPECT_FALSE(integrator->updateInProgress());
        // A rescue command without a path must not select its transmitter identity either.
        EXPECT_EQ(ZqSelectedAccessoryMidiId.load(), 0U);
    }
    // The statuses alone would not show an upload that was started and then reported as failed;
    // this does.
    EXPECT_TRUE(lib.updateStarts().empty());

    // Without a cloud client an empty firmware path finds no downloaded image either.
    build(false);
    // The answer is the same 1 as with a client that has nothing downloaded.
    EXPECT_EQ(write("deviceCommand", "updateDeviceFirmware"), 1);

    // Without an active device nothing is touched, not even the engine's connection.
    lib.removeDevice(1);
    // Built again so that the integrator looks for a device and finds none.
    build();
    EXPECT_EQ(integrator->activeDeviceID(), 0U);
    EXPECT_EQ(write("deviceCommand", "updateDeviceFirmware", folder.write("i.svu", firmware)), 10);
    EXPECT_TRUE(sequence.calls().empty());
}

// Each rescue command stores its own accessory ID in the global, and nothing in the upload puts
// the earlier one back.
TEST_F(ImageUploadTest, rescueCommandsChooseTheTransmitterIdentityForGood) {
    const std::string path = folder.write("tx.wuf", transmitter);
    EXPECT_EQ(write("deviceCommand", "rescueW40Transmitter", path), 0);
    EXPECT_EQ(ZqSelectedAccessoryMidiId.load(), 0x190103U);
    EXPECT_EQ(write("deviceCommand", "rescueW40Transmitter2", path), 0);
    EXPECT_EQ(ZqSelectedAccessoryMidiId.load(), 0x19010aU);
    // The normal transmitter update keeps whatever a rescue chose.
    EXPECT_EQ(write("deviceCommand", "updateConnectedWirelessTransmitter", path), 0);
    EXPECT_EQ(ZqSelectedAccessoryMidiId.load(), 0x19010aU);
    // The count covers the whole test: the two rescues and the normal update each started one
    // upload.
    EXPECT_EQ(lib.updateStarts().size(), 3U);
}

TEST_F(ImageUploadTest, aRefusedStartIsReportedAndLeavesNothingStuck) {
    // The refusal comes from the library after the engine has already let the device go, so there
    // is state to undo here, unlike when the image is missing.
    lib.startUpdateResult = -9114;
    EXPECT_EQ(write("deviceCommand", "updateDeviceFirmware", folder.write("i.svu", firmware)), 20);
    // The state and the flag are set for an upload and have to be taken back when its start fails.
    EXPECT_EQ(integrator->firmwareUpdateState(), 0);
    EXPECT_FALSE(integrator->updateInProgress());
    // The connection text comes before the failure signal, so a screen that reacts to the signal
    // already finds the right text.
    EXPECT_EQ(pushed(), (Calls{"systemState/deviceConnectionStateText=No Device Connection",
                               "systemState/firmwareUpdateFailed="}));
    EXPECT_EQ(integrator->connectionStateText(), "No Device Connection");

    // A later unplug is not taken for the update's, and the engine's reports pass again.
    delegate.clear();
    lib.post(1, kDeviceDisconnect, ZqVariant());
    // The dictionary is empty and carries no progress, which is pushed as 0. The disconnection
    // posted before it pushes nothing, so this is the single entry.
    engine.notify("ZeDor_TaskProgress", ZqVariant(kVarDictionary));
    EXPECT_EQ(pushed(), (Calls{"systemState/engineProgress=0"}));
}

TEST_F(StringWriteTest, restartStartsTheDeviceLibraryAnewWithoutTouchingTheEngine) {
    EXPECT_EQ(write("deviceCommand", "restartDeviceCommunication"), 0);
    // The delegate is removed before the library terminates, so reports from the shutdown reach
    // nobody, and it is set again before Initialize, so that devices found while starting are not
    // missed.
    EXPECT_EQ(sequence.calls(),
              (Calls{"lib.CloseAllDevices", "lib.SetNotificationDelegate(null)", "lib.Terminate",
                     "lib.SetNotificationDelegate(integrator)", "lib.Initialize"}));
    EXPECT_TRUE(engine.calls().empty());
    // The integrator hears the library again.
    lib.post(1, kDeviceUpdateStarting, ZqVariant());
    // The same event would stay unheard if the restart had left the library without its delegate.
    EXPECT_EQ(pushed(), (Calls{"systemState/deviceConnectionStateText=Updating device...",
                               "systemState/firmwareUpdateStarted="}));
}

TEST_F(StringWriteTest, tearDownReleasesEverythingOnceAndLeavesABridgeWithoutEngine) {
    auto steps = std::make_shared<FakeStepsUpdateEngine>(integrator.get());
    integrator->setStepsUpdateEngine(steps);
    // Weak pointers watch the two services without keeping them alive.
    const std::weak_ptr<IStepsUpdateEngine> stepsLeft = steps;
    const std::weak_ptr<ICloudAssetManager> cloudLeft = integrator->cloudAssetManager();
    // Drops the test's own reference, so the integrator holds the last one and the expiry below
    // depends on it alone.
    steps.reset();

    // Under any group.
    EXPECT_EQ(write("deviceCommand", "tearDownEngine"), 0);
    // Both delegates go first, so the disconnection and the closing that follow cannot report back
    // into an integrator that is being taken apart.
    EXPECT_EQ(sequence.calls(),
              (Calls{"engine.SetNotificationDelegate(null)", "lib.SetNotificationDelegate(null)",
                     "engine.DisconnectDevice", "lib.CloseAllDevices", "lib.Terminate"}));
    EXPECT_TRUE(cloudLeft.expired());
    EXPECT_TRUE(stepsLeft.expired());
    // These pointers must be null afterwards, because later requests rely on that to find out that
    // there is no engine.
    EXPECT_EQ(integrator->utils(), nullptr);
    EXPECT_EQ(integrator->engine(), nullptr);
    EXPECT_EQ(integrator->deviceLib(), nullptr);

    // Late requests answer as without an engine and reach nothing; the destructor has nothing
    // left to release.
    sequence.clear();
    // Both logs are emptied after the tear-down, so anything found in them at the end was caused
    // by a late request or by the destructor.
    engine.clearCalls();
    EXPECT_EQ(write("systemState", "tearDownEngine"), 10);
    EXPECT_EQ(write("meta", "currentPresetName", "Late"), 10);
    EXPECT_EQ(write("deviceCommand", "savePresetToPath", folder.file("late.qorzqp")), 10);
    int32_t status = 0;
    integrator->getIntegerValue("systemState", "currentDevicePresetIndex", status);
    EXPECT_EQ(status, 10);
    // Destroying the integrator must not release the engine and library a second time, which the
    // two empty logs below confirm.
    integrator.reset();
    EXPECT_TRUE(sequence.calls().empty());
    EXPECT_TRUE(engine.calls().empty());
}

// A save running at the moment of the tear-down must either finish or be refused; it must not work
// on an engine that is already gone. The saver repeats one write until it is refused.
TEST_F(StringWriteTest, tearDownWhileAnotherThreadSavesEndsWithTheLateWritesRefused) {
    const std::string path = folder.file("busy.qorzqp");
    std::atomic<bool> saving{false};
    // Starts at -1, which no check expects, so the 10 below must have come from a refused write.
    std::atomic<int32_t> lastStatus{-1};
    std::thread saver([&] {
        for (;;) {
            const int32_t result = write("deviceCommand", "savePresetToPath", path);
            // Set after the first write has returned, so the tear-down starts with the saver
            // already in its loop.
            saving.store(true);
            if (result != 0) {
                lastStatus.store(result);
                return;
            }
        }
    });
    while (!saving.load()) {
        std::this_thread::yield();
    }
    EXPECT_EQ(write("systemState", "tearDownEngine"), 0);
    // The join ends only because the tear-down makes the writes fail; if they went on succeeding,
    // the thread would loop forever.
    saver.join();
    EXPECT_EQ(lastStatus.load(), 10);
    EXPECT_EQ(integrator->utils(), nullptr);
}

// With 5 slots the index wraps: 4 plus 1 gives 0, and 0 minus 1 gives 4. From -1, where no slot is
// current, a step forward gives 0 and a step back gives 4.
TEST_F(StringWriteTest, stepsThroughTheDevicePresetsAroundTheEnds) {
    const struct {
        int32_t from;
        const char* command;
        int32_t to;
    } rows[] = {
        {0, "decrementDevicePresetIndex", 4}, {4, "incrementDevicePresetIndex", 0},
        {-1, "decrementDevicePresetIndex", 4}, {-1, "incrementDevicePresetIndex", 0},
        {2, "incrementDevicePresetIndex", 3}, {2, "decrementDevicePresetIndex", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.from) + " " + row.command);
        integrator->setCurrentDevicePresetIndex(row.from);
        // Starts from another source, so the 0 checked below shows that the step marked the preset
        // as coming from the device.
        integrator->setPresetSource(3);
        engine.clearCalls();
        EXPECT_EQ(write("deviceCommand", row.command), 0);
        EXPECT_EQ(engine.calls(), Calls{"LoadPreset(" + slotURL(row.to) + ")"});
        EXPECT_EQ(integrator->currentDevicePresetIndex(), row.to);
        EXPECT_EQ(integrator->presetSource(), 0);
    }

    // A failed load keeps the new index and the old source.
    engine.script("LoadPreset", -1);
    integrator->setCurrentDevicePresetIndex(0);
    integrator->setPresetSource(3);
    // The index is moved before the load and is not moved back, while the source changes only
    // after a successful load.
    EXPECT_EQ(write("deviceCommand", "decrementDevicePresetIndex"), 10);
    EXPECT_EQ(integrator->currentDevicePresetIndex(), 4);
    EXPECT_EQ(integrator->presetSource(), 3);

    // A device without preset slots.
    family.presetCount = 0;
    // No new build() is needed, as the number of slots is asked for when the command runs. With 0
    // slots there is nothing to wrap around to, so the command stops first.
    engine.clearCalls();
    EXPECT_EQ(write("deviceCommand", "incrementDevicePresetIndex"), 10);
    EXPECT_TRUE(engine.calls().empty());
}

TEST_F(StringWriteTest, savesThePresetToAFileGivenAsPathOrFileURL) {
    const std::string path = folder.file("my tone.qorzqp");
    // The expected URL has the space escaped as %20, while the inputs below contain it as it is.
    const std::string url = "file://" + folder.path().string() + "/my%20tone.qorzqp";
    // A plain path, a file URL and a file URL with localhost must all end as the same escaped URL.
    for (const std::string& value : {path, "file://" + path, "file://localhost" + path}) {
        SCOPED_TRACE(value);
        engine.clearCalls();
        delegate.clear();
        EXPECT_EQ(write("deviceCommand", "savePresetToPath", value), 0);
        // The preset is marked clean after the save, never before it, so a failed save cannot hide
        // unsaved edits.
        EXPECT_EQ(engine.calls(), (Calls{"SavePreset(" + url + ")", "SetDirtyState(false)"}));
        EXPECT_EQ(pushed(), Calls{"systemState/currentPresetDirtyState=false"});
    }
    // A failed save keeps the preset dirty.
    engine.script("SavePreset", -401);
    engine.clearCalls();
    delegate.clear();
    // The engine's -401 becomes status 12.
    EXPECT_EQ(write("deviceCommand", "savePresetToPath", path), 12);
    EXPECT_EQ(engine.calls(), Calls{"SavePreset(" + url + ")"});
    EXPECT_TRUE(pushed().empty());
}

TEST_F(StringWriteTest, loadsAPresetFileIntoTheCurrentSlotsEntry) {
    // Fills the list with the names stored in the slots, so that the one replaced entry stands out
    // below.
    integrator->syncDevicePresetList();
    integrator->setCurrentDevicePresetIndex(1);
    engine.clearCalls();
    delegate.clear();
    const std::string url = urlOf("song.qorzqp");
    EXPECT_EQ(write("deviceCommand", "loadPresetFromPath", folder.file("song.qorzqp")), 0);
    // The connection is checked after the load, and the name is then read from the edit buffer.
    // That name is what the current slot's entry shows.
    EXPECT_EQ(engine.calls(), (Calls{"LoadPreset(" + url + ")", "SetDirtyState(false)",
                                     "IsConnected()", "GetPresetProperty(name, out)",
                                     "SetDirtyState(false)"}));
    EXPECT_EQ(pushed(), (Calls{"systemState/presetListChanged=",
                               "systemState/currentPresetDirtyState=false",
                               "cloud/currentPresetData_sourceKey=3"}));
    // Only entry 1 changes, to the name the engine gives for the edit buffer.
    EXPECT_EQ(integrator->devicePresetNames(),
              (std::vector<std::string>{"Slot 0", "Edited", "Slot 2", "Slot 3", "Slot 4"}));
    // The entry now shows the file's preset and not what slot 1 holds, so it is marked for reading
    // again.
    EXPECT_EQ(integrator->pendingPresetEntryIndex(), 1);
    EXPECT_EQ(integrator->presetSource(), 3);

    // Offline the list is left alone; a failed load changes nothing at all.
    integrator->setPendingPresetEntryIndex(-1);
    engine.script("IsConnected", 0);
    integrator->setCurrentDevicePresetIndex(2);
    EXPECT_EQ(write("deviceCommand", "loadPresetFromPath", folder.file("song.qorzqp")), 0);
    EXPECT_EQ(integrator->devicePresetNames()[2], "Slot 2");
    EXPECT_EQ(integrator->pendingPresetEntryIndex(), -1);
    engine.script("LoadPreset", -1116);
    integrator->setPresetSource(1);
    delegate.clear();
    // The engine's -1116 becomes 15. The source stays at the 1 set just before, although a
    // successful load from a file would have made it 3.
    EXPECT_EQ(write("deviceCommand", "loadPresetFromPath", folder.file("song.qorzqp")), 15);
    EXPECT_TRUE(pushed().empty());
    EXPECT_EQ(integrator->presetSource(), 1);
}

TEST_F(StringWriteTest, restoresAnArchiveThenReadsTheSlotsAndReloadsTheCurrentOne) {
    integrator->setCurrentDevicePresetIndex(2);
    size_t pushesAtLoad = 0;
    // Counts the pushes at the moment of the load, which puts the load in order against pushes
    // recorded in another log.
    engine.onLoad([&] { pushesAtLoad = delegate.pushes().size(); });
    const std::string archive = folder.file("backup.qorzqa");
    EXPECT_EQ(write("deviceCommand", "restoreDeviceWithArchiveFromPath", archive), 0);
    // One copy to the bank URL without a slot number restores the whole set of slots.
    EXPECT_EQ(engineCalls("CopyObject"),
              Calls{"CopyObject(" + urlOf("backup.qorzqa") + ", zqdevice://0x00240002:/preset/0)"});
    EXPECT_EQ(engineCalls("LoadPreset"), Calls{"LoadPreset(" + slotURL(2) + ")"});
    EXPECT_EQ(pushed(), (Calls{"systemState/syncingDevicePresets=",
                               "systemState/deviceSyncCompleted=",
                               "systemState/presetListChanged="}));
    // All three pushes were out before the load, so the screens have the restored names by the
    // time the current slot is loaded again.
    EXPECT_EQ(pushesAtLoad, 3U);
    EXPECT_EQ(integrator->devicePresetNames().size(), 5U);
    EXPECT_EQ(integrator->presetSource(), 0);

    // The restored slots cannot be read back: nobody knows what the device holds, so the
    // restore answers that it could not be checked, lets go of the connection for the
    // connection made again to read them, and loads nothing.
    engine.failReads(slotURL(3), -1);
    engine.clearCalls();
    delegate.clear();
    EXPECT_EQ(write("deviceCommand", "restoreDeviceWithArchiveFromPath", archive), 22);
    EXPECT_EQ(engineCalls("CopyObject").size(), 1U);
    EXPECT_EQ(engineCalls("DisconnectDevice").size(), 1U);
    EXPECT_TRUE(engineCalls("LoadPreset").empty());
    // The check looks just for the completion signal, since the attempt to read the slots may have
    // announced its start.
    for (const std::string& push : pushed()) {
        EXPECT_EQ(push.find("deviceSyncCompleted"), std::string::npos) << push;
    }
    // Makes slot 3 readable again, so the last case fails because of the copy and nothing else.
    engine.failReads(slotURL(3), 0);

    // A failed copy reads nothing again.
    engine.script("CopyObject", -1109);
    engine.clearCalls();
    delegate.clear();
    EXPECT_EQ(write("deviceCommand", "restoreDeviceWithArchiveFromPath", archive), 14);
    EXPECT_EQ(engineCalls("CopyObject").size(), 1U);
    // The copy is the one engine call: a restore that failed outright neither reads the slots nor
    // disconnects, unlike the unconfirmed one above.
    EXPECT_EQ(engine.calls().size(), 1U);
    EXPECT_TRUE(pushed().empty());
}

TEST_F(StringWriteTest, savesTheArchiveAndExportsEverySlotInBinaryForm) {
    EXPECT_EQ(write("deviceCommand", "saveDeviceArchiveToPath", folder.file("all.qorzqa")), 0);
    // The same bank URL as in a restore, this time as the source and with the file as the
    // destination.
    EXPECT_EQ(engine.calls(),
              Calls{"CopyObject(zqdevice://0x00240002:/preset/0, " + urlOf("all.qorzqa") + ")"});

    const std::string prefix = folder.file("dump");
    Calls expected;
    // The value is a prefix, not a folder: each file name is the prefix, the slot number in three
    // digits and .bin, so slot 2 goes to dump002.bin. The source is the presetBinary path instead
    // of the preset path.
    for (int slot = 0; slot < 5; ++slot) {
        expected.push_back("CopyObject(zqdevice://0x00240002:/presetBinary/0/" +
                           std::to_string(slot) + ", " + urlOf("dump00" + std::to_string(slot)) +
                           ".bin)");
    }
    engine.clearCalls();
    EXPECT_EQ(write("deviceCommand", "exportBinaryDevicePresetsToPath", prefix), 0);
    EXPECT_EQ(engine.calls(), expected);

    // The first failure ends the export.
    engine.failCopiesTo("dump002");
    engine.clearCalls();
    EXPECT_EQ(write("deviceCommand", "exportBinaryDevicePresetsToPath", prefix), 20);
    // Three calls remain: two good copies and the refused one. Slots 3 and 4 are not tried, and
    // the -8101 comes back as 20.
    EXPECT_EQ(engine.calls(), Calls(expected.begin(), expected.begin() + 3));

    // Nothing to export from a device without slots.
    family.presetCount = 0;
    engine.clearCalls();
    // An empty device counts as a success here, while stepping through its presets fails with 10.
    EXPECT_EQ(write("deviceCommand", "exportBinaryDevicePresetsToPath", prefix), 0);
    EXPECT_TRUE(engine.calls().empty());
}

// The source is already changed when the engine is asked to load, so anything that reacts to the
// load sees where the preset comes from; a failure puts the former source back.
TEST_F(StringWriteTest, cloudPresetLoadsSetTheSourceFirstAndRestoreItOnFailure) {
    const struct {
        const char* param;
        const char* clientCall;
        int32_t loadResult;
        int32_t status;
        // On success 1 stands for the user's cloud and 2 for the cloud search. On failure it is
        // the 0 set at the start of the row.
        int32_t sourceAfter;
    } rows[] = {
        {"loadUserCloudPreset", "loadUserCloudPreset(42)", 0, 0, 1},
        {"loadCloudSearchPreset", "loadCloudSearchPreset(42)", 0, 0, 2},
        {"loadUserCloudPreset", "loadUserCloudPreset(42)", -1, 10, 0},
        {"loadCloudSearchPreset", "loadCloudSearchPreset(42)", -8101, 20, 0},
    };
    // The client answers with the path of its cached file, and that file is what the engine is
    // given to load.
    cloud()->script("loadUserCloudPreset", "/cache/user/42.qorzqp");
    cloud()->script("loadCloudSearchPreset", "/cache/search/42.qorzqp");
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.param) + " " + std::to_string(row.loadResult));
        integrator->setPresetSource(0);
        engine.script("LoadPreset", row.loadResult);
        engine.clearCalls();
        // The hook writes into this local, so each row has to set a new hook before its write.
        int32_t sourceAtLoad = -1;
        engine.onLoad([&] { sourceAtLoad = integrator->presetSource(); });
        // Remembers the length of the log, so that the first call made by this write is checked
        // even if others follow it.
        const size_t before = cloud()->calls().size();
        EXPECT_EQ(write("cloud", row.param, "42"), row.status);
        EXPECT_EQ(cloud()->calls().at(before), row.clientCall);
        // Compared as std::string, because comparing the two char pointers would not compare the
        // texts.
        EXPECT_EQ(sourceAtLoad, row.param == std::string("loadUserCloudPreset") ? 1 : 2);
        EXPECT_EQ(integrator->presetSource(), row.sourceAfter);
    }
    // The hook still refers to a local of the last loop pass, so it must not stay installed.
    engine.onLoad(nullptr);
}

TEST_F(StringWriteTest, savesTheEditBufferToTheUserCloud) {
    // Three bytes of preset data, which the client's log then shows as "3 bytes".
    engine.scriptOut("GetPresetData", std::vector<uint8_t>{'{', '}', '\n'});

    // A new revision of the preset the edit buffer came from: the preset is clean again.
    cloud()->script("saveUserCloudPreset", "rev-2");
    // The value is not used, because the preset to save is the edit buffer itself.
    EXPECT_EQ(write("cloud", "saveUserCloudPreset", "ignored"), 0);
    EXPECT_EQ(cloud()->calls().back(), "saveUserCloudPreset(3 bytes)");
    // The preset is marked clean only after the client has accepted it. The dirty state is then
    // asked for again, and the push carries false.
    EXPECT_EQ(engine.calls(),
              (Calls{"GetPresetData(0 bytes, 0)", "SetDirtyState(false)", "GetDirtyState()"}));
    EXPECT_EQ(pushed(), Calls{"systemState/currentPresetDirtyState=false"});

    // A new user cloud preset: the edit buffer shows its cached copy from now on.
    cloud()->script("saveCurrentPresetToUserCloud", "/cache/user/7.qorzqp");
    engine.script("LoadPreset", -1113);
    engine.clearCalls();
    delegate.clear();
    size_t pushesAtLoad = 0;
    engine.onLoad([&] { pushesAtLoad = delegate.pushes().size(); });
    // The upload worked and only the load of the cached copy failed, so the write reports the
    // load: -1113 becomes 16.
    EXPECT_EQ(write("cloud", "saveCurrentPresetToUserCloud"), 16);
    EXPECT_EQ(engineCalls("LoadPreset"), Calls{"LoadPreset(file:///cache/user/7.qorzqp)"});
    // The source is pushed before the load and stays at 1 although the load fails, since the
    // preset is in the user's cloud by then. A plain cloud load would have gone back to the former
    // source.
    EXPECT_EQ(pushed(), Calls{"cloud/currentPresetData_sourceKey=1"});
    EXPECT_EQ(pushesAtLoad, 1U);
    EXPECT_EQ(integrator->presetSource(), 1);
    engine.onLoad(nullptr);

    // An empty answer from the client, or preset data the engine cannot give.
    for (const char* param : {"saveUserCloudPreset", "saveCurrentPresetToUserCloud"}) {
        SCOPED_TRACE(param);
        cloud()->script(param, "");
        engine.clearCalls();
        delegate.clear();
        // An empty answer means that the client saved nothing, so the preset stays dirty and no
        // load follows.
        EXPECT_EQ(write("cloud", param), 10);
        EXPECT_EQ(engine.calls(), Calls{"GetPresetData(0 bytes, 0)"});
        EXPECT_TRUE(pushed().empty());
    }
    engine.script("GetPresetData", -1);
    const size_t cloudCalls = cloud()->calls().size();
    EXPECT_EQ(write("cloud", "saveUserCloudPreset"), 10);
    // Without preset data there is nothing to upload, so the client is not called at all.
    EXPECT_EQ(cloud()->calls().size(), cloudCalls);
}

TEST_F(StringWriteTest, cloudCommandsPassTheClientsAnswersOnOrNot) {
    for (const char* operation : {"performLogout", "performAutoLogin", "internetAccessTerminated",
                                  "deleteUserCloudPreset", "performUserCloudSync",
                                  "unrateCloudSearchPreset", "publishPresetWithID",
                                  "performFirmwareImageDownload"}) {
        // A status other than 0 in every client operation shows which commands return the client's
        // answer and which replace it with their own.
        cloud()->script(operation, 4);
    }
    const struct {
        const char* param;
        const char* clientCall;
        // Synchronising and removing a rating answer 0 despite the client's 4; the other rows pass
        // the 4 on.
        int32_t status;
    } rows[] = {
        {"performLogout", "performLogout(true)", 4},
        {"performAutoLogin", "performAutoLogin()", 4},
        {"internetAccessTerminated", "internetAccessTerminated()", 4},
        {"deleteUserCloudPreset", "deleteUserCloudPreset(9)", 4},
        {"performUserCloudSync", "performUserCloudSync()", 0},
        {"unrateCloudSearchPreset", "unrateCloudSearchPreset(9)", 0},
        {"currentDevice_FirmwareImageIndex_PerformDownload", "performFirmwareImageDownload(0)", 4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.param);
        // The same "9" goes to every command. It becomes the preset ID for deleting and unrating,
        // has no effect on the others, and the firmware download asks for index 0 regardless.
        EXPECT_EQ(write("cloud", row.param, "9"), row.status);
        EXPECT_EQ(cloud()->calls().back(), row.clientCall);
    }
    EXPECT_TRUE(engine.calls().empty());

    // Publishing is for a preset of the user's own cloud library only.
    write("deviceCommand", "loadPresetFromPath", folder.file("local.qorzqp"));
    const size_t cloudCalls = cloud()->calls().size();
    EXPECT_EQ(write("cloud", "publishPresetWithID", "9"), 10);
    // The unchanged count shows that the refusal comes from the integrator and not from the
    // client.
    EXPECT_EQ(cloud()->calls().size(), cloudCalls);
    integrator->setPresetSource(1);
    cloud()->script("publishPresetWithID", 11);
    // With the source at 1 the same request reaches the client, and its 11 is returned as it is.
    EXPECT_EQ(write("cloud", "publishPresetWithID", "9"), 11);
    EXPECT_EQ(cloud()->calls().back(), "publishPresetWithID(9)");
}

// Slot 3 is current throughout and just the source differs. A preset loaded from a file does not
// belong to the slot, so renaming it marks nothing; with source 0 the rename marks entry 3.
TEST_F(StringWriteTest, renamingTheCurrentSlotsPresetMarksItsEntryForRereading) {
    integrator->setCurrentDevicePresetIndex(3);
    integrator->setPendingPresetEntryIndex(-1);
    integrator->setPresetSource(3);
    EXPECT_EQ(write("meta", "currentPresetName", "From file"), 0);
    EXPECT_EQ(integrator->pendingPresetEntryIndex(), -1);
    integrator->setPresetSource(0);
    EXPECT_EQ(write("meta", "currentPresetName", "From slot"), 0);
    EXPECT_EQ(integrator->pendingPresetEntryIndex(), 3);
}

}  // namespace
