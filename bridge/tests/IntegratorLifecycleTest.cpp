/*
 * Drives the engine integrator through its life: integrate, start, connection, device
 * notifications and tear-down. Most tests hand it a fake engine, device library and cloud client
 * through BridgeServices, then compare the recorded calls and the values pushed to the screens;
 * the tests of a refused default preset use a real engine. Integration has to precede the start,
 * which lists the devices and then opens one, connects the engine offline or does neither. An
 * opened device is announced to the screens, and a separate command connects the engine to it.
 * Order matters throughout, so many checks compare whole sequences.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "APIV3EngineIntegrator.h"
#include "DeviceSpecificEngineIntegratorUtils.h"
#include "FakeCloudAssetManager.h"
#include "FakeDeviceLib.h"
#include "FakeEditorLibrarian.h"
#include "FakeStepsUpdateEngine.h"
#include "IZqEditorLibrarian.h"
#include "InertPort.h"
#include "RecordingEventDelegate.h"
#include "TempFolder.h"
#include "TestPaths.h"
#include "ZqDeviceConstants.h"
#include "ZqEditorNotifications.h"
#include "ZqFileSystem.h"
#include "ZqVariant.h"

namespace {

// The numbers reappear in decimal in the expected ConnectDevice calls: the id 0x240002 is 2359298
// and the firmware version 0x01030100 is 16974080.
ZqVariant deviceInfo(uint32_t midiId, uint32_t transport) {
    ZqVariant info(kVarDictionary);
    info["DeviceMidiId"] = midiId;
    info["TransportType"] = transport;
    info["DeviceFirmwareVersion"] = uint32_t{0x01030100};
    info["DeviceFirmwareVersionString"] = "1.31.0j";
    return info;
}

// Keeps the calls that begin with the prefix, in their recorded order. Searching backwards from
// position 0 can match at the very start only, so a prefix later in the text does not count.
std::vector<std::string> filtered(const std::vector<std::string>& calls, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& call : calls) {
        if (call.rfind(prefix, 0) == 0) {
            out.push_back(call);
        }
    }
    return out;
}

// Copies by length, so a zero byte inside the text would not cut it short. An empty value is
// answered without using its text pointer.
std::string text(const ZqString& value) {
    return value.length() == 0 ? std::string() : std::string(value.text(), value.length());
}

// The offline connection as the fake engine records it: product 2359298 (0x240002), version
// 16777216 (0x01000000) and no ports. A connection to a device made by deviceInfo shows 16974080
// and "ports" instead.
const char* const kOffline = "ConnectDevice(, 2359298, 16777216, {0, 0}, no ports, 2)";

// The connection and announcement signals among the pushes, as "paramID=value".
std::vector<std::string> connectionSignals(const RecordingEventDelegate& delegate) {
    // Keeps the order of the pushes, which is what the callers compare. The names differ from one
    // another, so a push is added at most once, and pushes under other names are left out.
    std::vector<std::string> seen;
    for (const RecordingEventDelegate::Push& push : delegate.pushes()) {
        for (const char* param :
             {"deviceOfflineSyncCompleted", "deviceConnectionStateText",
              "engineInterfaceConnectedToDevice", "deviceSyncStarted", "activeDeviceAvailable"}) {
            if (push.paramID == param) {
                seen.push_back(push.paramID + "=" + push.value);
            }
        }
    }
    return seen;
}

// What the screens hear, in this order, when the engine ends up offline.
const std::vector<std::string> kOfflineOutcome = {
    "deviceOfflineSyncCompleted=", "deviceConnectionStateText=No Device Connection",
    "engineInterfaceConnectedToDevice=false"};
// The ids are the decimal form of 0x240002, so this list fits devices made with that MIDI id and
// no other.
const std::vector<std::string> kAnnouncement = {"deviceConnectionStateText=Connecting to device...",
                                                "deviceSyncStarted=2359298",
                                                "activeDeviceAvailable=2359298"};

// A device library whose detection thread finds a vezurozer just after the start has listed
// none: the hook runs once, after the first listing.
class LateListingDeviceLib : public zqtest::FakeDeviceLib {
public:
    std::function<void()> afterFirstListing;

    // The list is filled before the hook runs, so the caller goes on with an empty list while the
    // library already holds the device.
    int32_t GetDeviceIDs(ZqArray<unsigned int>& ids) override {
        const int32_t result = FakeDeviceLib::GetDeviceIDs(ids);
        // The hook is taken out before it is called. Posting a device from inside it can lead to
        // another listing, which would otherwise run the hook again.
        if (const std::function<void()> hook = std::exchange(afterFirstListing, nullptr)) {
            hook();
        }
        return result;
    }
};

// Owns the fakes that the integrator refers to. Tests keep the integrator in a local variable, so
// it is destroyed before them and its tear-down can still call them.
class IntegratorTest : public ::testing::Test {
protected:
    IntegratorTest() {
        // The flags are read when the integrator asks and not when this is set up, so a test can
        // take the engine or the device library away after construction.
        services.engine = [this] { return withEngine ? &engine : nullptr; };
        services.createDeviceLib = [this]() -> IZqDeviceLib* { return withDeviceLib ? &lib : nullptr; };
        services.deviceLib = [this]() -> IZqDeviceLib* { return withDeviceLib ? &lib : nullptr; };
        services.cloudAssetManager = [this](ICloudAssetManagerNotificationDelegate* receiver,
                                            EngineIntegratorInterface* integrator,
                                            const CloudAssetManagerSettings& settings) {
            // One entry is stored per client created, so the length of the list tells how often
            // integration made one.
            cloudSettings.push_back(settings);
            return std::make_shared<FakeCloudAssetManager>(receiver, integrator);
        };
    }

    std::unique_ptr<APIV3EngineIntegrator> make() {
        return std::make_unique<APIV3EngineIntegrator>(&delegate, services);
    }
    // Ignores the results of both steps; tests that care about them call integrate and start
    // themselves.
    std::unique_ptr<APIV3EngineIntegrator> started() {
        auto integrator = make();
        integrator->integrate("/res", "", "1.0");
        integrator->start();
        return integrator;
    }

    bool withEngine = true;
    bool withDeviceLib = true;
    FakeEditorLibrarian engine;
    zqtest::FakeDeviceLib lib;
    RecordingEventDelegate delegate;
    InertPort editorPort;
    InertPort librarianPort;
    std::vector<CloudAssetManagerSettings> cloudSettings;
    BridgeServices services;
};

TEST_F(IntegratorTest, startOpensOrConnectsByWhatIsListed) {
    struct Device {
        uint32_t id;
        uint32_t transport;
    };
    // A single device is opened whatever its transport. Of two, the one on transport 5 is opened,
    // in either position; with transports 1 and 3 neither is opened, and the engine is not
    // connected offline either. Three devices are also left alone, even all on transport 5. A
    // first id of 0 counts as nothing listed, so that row goes offline like the empty one.
    const struct {
        const char* name;
        std::vector<Device> devices;
        std::vector<std::string> opened;
        bool offline;
    } cases[] = {
        {"none", {}, {}, true},
        {"one", {{3, 1}}, {"OpenDevice 3"}, false},
        {"usb second", {{1, 1}, {2, 5}}, {"OpenDevice 2"}, false},
        {"usb first", {{1, 5}, {2, 1}}, {"OpenDevice 1"}, false},
        {"both passed over", {{1, 1}, {2, 3}}, {}, false},
        {"three", {{1, 5}, {2, 5}, {3, 5}}, {}, false},
        {"first id 0", {{0, 5}}, {}, true},
    };
    for (const auto& row : cases) {
        // A new library per row, so that neither devices nor recorded calls carry over. The lambda
        // holds a share of it and keeps it alive as long as the services do.
        auto fresh = std::make_shared<zqtest::FakeDeviceLib>();
        services.createDeviceLib = [fresh]() -> IZqDeviceLib* { return fresh.get(); };
        engine.clearCalls();
        for (const Device& device : row.devices) {
            fresh->setDevice(device.id, deviceInfo(0x240002, device.transport));
        }
        auto integrator = make();
        EXPECT_EQ(integrator->integrate("/res", "", "1.0"), 1) << row.name;
        EXPECT_EQ(integrator->start(), 1) << row.name;
        EXPECT_EQ(filtered(fresh->calls(), "OpenDevice"), row.opened) << row.name;
        // Destroyed before the engine's calls are read, so a connection made during tear-down
        // would show up as well.
        integrator.reset();
        const auto connects = filtered(engine.calls(), "ConnectDevice");
        EXPECT_EQ(connects, row.offline ? std::vector<std::string>{kOffline}
                                        : std::vector<std::string>{})
            << row.name;
    }
}

// The detection thread opens a vezurozer while the start connects the engine offline: the
// screens hear the offline outcome first and the vezurozer after it, never an offline outcome
// after "activeDeviceAvailable" (which they would take for the announced device's).
TEST_F(IntegratorTest, aVezurozerFoundWhileTheStartConnectsOfflineIsAnnouncedAfterTheOutcome) {
    // The hook runs inside ConnectDevice and posts the device before the engine reports its
    // outcome. Values passed on simply as they arise would reach the screens in the wrong order,
    // which the comparison below would catch.
    engine.onConnectDevice([&] {
        lib.setDevice(4, deviceInfo(0x240002, 5), ZqVariant(), &editorPort, &librarianPort);
        lib.post(4, kDeviceConnect, ZqVariant(), true);
        // The engine reports an offline connection from inside ConnectDevice.
        engine.notify(kZeDor_Connect, ZqVariant(int32_t{0}));
    });
    auto integrator = started();
    // Taken out so that a later connection does not post the device a second time.
    engine.onConnectDevice(nullptr);

    // Three offline signals followed by three announcement signals, compared as one sequence, so a
    // repeated or displaced signal fails the test.
    std::vector<std::string> expected = kOfflineOutcome;
    expected.insert(expected.end(), kAnnouncement.begin(), kAnnouncement.end());
    EXPECT_EQ(connectionSignals(delegate), expected);
    EXPECT_EQ(filtered(lib.calls(), "OpenDevice"), std::vector<std::string>{"OpenDevice 4"});
    EXPECT_EQ(filtered(engine.calls(), "ConnectDevice"), std::vector<std::string>{kOffline});
}

// The detection thread announces a vezurozer between the start's listing (empty) and its offline
// connection: the start connects nothing, and the screens' command connects the vezurozer,
// instead of a connection from the start that the screens' command would find already made.
TEST_F(IntegratorTest, aVezurozerAnnouncedBeforeTheStartConnectsIsLeftToTheScreensCommand) {
    // Declared before the integrator so that it outlives it. Both services have to return this
    // same object, or the start and later lookups would see different devices.
    LateListingDeviceLib late;
    services.createDeviceLib = [&late]() -> IZqDeviceLib* { return &late; };
    services.deviceLib = [&late]() -> IZqDeviceLib* { return &late; };
    late.afterFirstListing = [&] {
        late.setDevice(4, deviceInfo(0x240002, 5), ZqVariant(), &editorPort, &librarianPort);
        late.post(4, kDeviceConnect, ZqVariant(), true);
    };
    auto integrator = started();
    // An exact comparison, so it also proves that no offline outcome was pushed.
    EXPECT_EQ(connectionSignals(delegate), kAnnouncement);
    EXPECT_EQ(filtered(engine.calls(), "ConnectDevice"), std::vector<std::string>{});

    // This time the engine gets the device's own version, 16974080, and both ports.
    integrator->connectEngineInterfaceToActiveDevice();
    EXPECT_EQ(filtered(engine.calls(), "ConnectDevice"),
              std::vector<std::string>{"ConnectDevice(, 2359298, 16974080, {0, 0}, ports, 2)"});
}

// The offline edit buffer is of the family of the vezurozer connected last, whose look the screens
// take: the acoustic one after an acoustic vezurozer, else the family's default product.
TEST_F(IntegratorTest, theOfflineConnectionIsOfTheFamilyConnectedLast) {
    // The remembered id 2359299 (0x240003) is used for the offline connection. The id 2359296
    // (0x240000) belongs to the family too, but leads to the default 2359298, just as a missing
    // file does.
    const struct {
        const char* content;  // of the engine's connection file; null: none
        const char* connect;
    } rows[] = {
        {nullptr, kOffline},
        {R"({"lastDeviceID": 2359299})", "ConnectDevice(, 2359299, 16777216, {0, 0}, no ports, 2)"},
        {R"({"lastDeviceID": 2359296})", kOffline},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.content != nullptr ? row.content : "no file");
        engine.clearCalls();
        auto integrator = make();
        // The path comes from the integrator's own helper, so the test writes the very file that
        // integration will look for.
        const std::filesystem::path file(integrator->utils()->deviceConnectionFilePath().text());
        std::filesystem::create_directories(file.parent_path());
        // Clears what an earlier run may have left, since the first row needs the file to be
        // absent. Removing a file that does not exist is no error.
        std::filesystem::remove(file);
        // The stream is a temporary, closed at the end of the statement, so the content is on disk
        // before integrate runs.
        if (row.content != nullptr) std::ofstream(file) << row.content;
        ASSERT_EQ(integrator->integrate("/res", "", "1.0"), 1);
        ASSERT_EQ(integrator->start(), 1);
        integrator.reset();
        // The file lies outside the fixture and would otherwise change the offline product that
        // other tests expect.
        std::filesystem::remove(file);
        EXPECT_EQ(filtered(engine.calls(), "ConnectDevice"), std::vector<std::string>{row.connect});
    }
}

// Over the real engine, started without a vezurozer: a default preset whose amplifier the models
// limit to another device gives the engine no edit buffer, and the engine reports no connection
// outcome. Its refusal reaches the screens with its reason, naming the file, the model and the rule
// that refuses it, and then that the engine is offline; the shipped preset goes offline as always
// and says nothing.
TEST_F(IntegratorTest, anOfflineStartWhoseDefaultPresetCannotBeUsedTellsTheScreensWhy) {
    // Both rounds use the same resources; the refused one differs by a single inserted rule. The
    // shipped round shows that the refusal comes from that rule and not from the setup.
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "shipped");
        zqtest::TempFolder resources;
        std::string models =
            zqtest::TempFolder::read(std::filesystem::path(ZQ_FAMILY_RESOURCES) / "QorFamily.models");
        const std::string amplifier = "\"symbolicID\": \"Qor10C_Deluxe\"";
        // Adds a "devices" list holding just 1 next to the amplifier's id, so 2359298 is not among
        // its devices. The id has to appear in the shipped file with exactly this spacing: if it
        // is not found, replace throws std::out_of_range and the test fails.
        if (refused) models.replace(models.find(amplifier), amplifier.size(), amplifier + ", \"devices\": [1]");
        const std::string modelsPath = resources.write("QorFamily.models", models);
        const std::string presetPath = resources.write(
            "default_preset.json",
            zqtest::TempFolder::read(std::filesystem::path(ZQ_FAMILY_RESOURCES) / "default_preset.json"));

        // The test owns this engine. It is deleted further down, after the integrator, whose
        // tear-down still uses it.
        IZqEditorLibrarian* real = GetZqEditorLibrarian(IZqEditorLibrarian::kInterfaceVersion, false);
        services.engine = [real] { return real; };
        RecordingEventDelegate screens;
        auto integrator = std::make_unique<APIV3EngineIntegrator>(&screens, services);
        // The capture spans integration and start, so anything the engine writes to stderr in
        // either step fails the check that nothing was said.
        testing::internal::CaptureStderr();
        ASSERT_EQ(integrator->integrate(ZqString(resources.path().c_str()), "", "1.0"), 1);
        ASSERT_EQ(integrator->start(), 1);
        const std::string said = testing::internal::GetCapturedStderr();
        integrator.reset();
        delete real;

        EXPECT_EQ(said, "");
        std::vector<std::string> reasons;
        // The group is kept in front of the text, so the comparison also checks where the reason
        // was published.
        for (const RecordingEventDelegate::Push& push : screens.pushes()) {
            if (push.paramID == "engineConnectionRefused") reasons.push_back(push.groupID + ": " + push.value);
        }
        // The offline outcome follows the reason, never comes before it.
        EXPECT_EQ(connectionSignals(screens), kOfflineOutcome);
        // connectionSignals leaves the refusal out, so its place is checked here: it has to be the
        // very first push, ahead of the offline outcome.
        if (refused) {
            ASSERT_FALSE(screens.pushes().empty());
            EXPECT_EQ(screens.pushes().front().paramID, "engineConnectionRefused");
            EXPECT_EQ(reasons, std::vector<std::string>{
                                   "systemState: " + presetPath +
                                   " (the default preset) names the model \"Qor10C_Deluxe\" in its group "
                                   "\"QorGroupAmp\", which " + modelsPath +
                                   " (the model definitions) limits by its \"devices\" to devices other than the "
                                   "device 0x240002 (2359298)"});
        } else {
            EXPECT_TRUE(reasons.empty());
        }
    }
}

// The check of a start that makes no bridge yet: an engine of its own, connected offline and
// gone again, answers the refusal the start would meet, or nothing; the process is left without
// an engine, so the real start after it makes its own.
TEST(CheckOfflineStart, answersTheRefusalTheStartWouldMeet) {
    // No vezurozer connected before: the electric models' offline start.
    std::filesystem::remove(DeviceSpecificEngineIntegratorUtils(nullptr).deviceConnectionFilePath().text());
    // An empty answer means that the start would go through; a refusal comes back as the full
    // sentence.
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "shipped");
        zqtest::TempFolder resources;
        std::string models = zqtest::TempFolder::read(std::filesystem::path(ZQ_FAMILY_RESOURCES) / "QorFamily.models");
        const std::string amplifier = "\"symbolicID\": \"Qor10C_Deluxe\"";
        // Uses the opposite rule to the test above: "exclude_devices" names the one device that is
        // refused, and the message has to say so. As there, replace throws if the id is not found.
        if (refused) models.replace(models.find(amplifier), amplifier.size(), amplifier + ", \"exclude_devices\": [2359298]");
        const std::string modelsPath = resources.write("QorFamily.models", models);
        const std::string presetPath = resources.write(
            "default_preset.json",
            zqtest::TempFolder::read(std::filesystem::path(ZQ_FAMILY_RESOURCES) / "default_preset.json"));
        // Called on the class, with no integrator, delegate or services around it, so the answer
        // has to come from the resource folder and the connection file.
        const std::string said = APIV3EngineIntegrator::checkOfflineStart(ZqString(resources.path().c_str()));
        EXPECT_EQ(said, refused ? presetPath + " (the default preset) names the model \"Qor10C_Deluxe\" in its group "
                                               "\"QorGroupAmp\", which " + modelsPath +
                                               " (the model definitions) excludes from the device 0x240002 (2359298) "
                                               "by its \"exclude_devices\""
                                         : "");
    }
}

// The two missing parts fail at different steps. Without an engine, integration itself returns 0,
// before the device library is called or a cloud client is made. Without a device library,
// integration succeeds and the start returns 0, without falling back to an offline connection.
TEST_F(IntegratorTest, withoutEngineOrDeviceLibNothingStarts) {
    withEngine = false;
    auto noEngine = make();
    EXPECT_EQ(noEngine->integrate("/res", "", "1.0"), 0);
    EXPECT_FALSE(noEngine->integrated());
    EXPECT_EQ(noEngine->start(), 0);
    EXPECT_TRUE(lib.calls().empty());
    EXPECT_TRUE(cloudSettings.empty());

    withEngine = true;
    withDeviceLib = false;
    auto noLib = make();
    EXPECT_EQ(noLib->integrate("/res", "", "1.0"), 1);
    EXPECT_EQ(noLib->start(), 0);
    EXPECT_TRUE(filtered(engine.calls(), "ConnectDevice").empty());
}

// The second call returns 0 and makes no second cloud client, which the single stored settings
// entry proves.
TEST_F(IntegratorTest, integrationHappensOnceAndHandsTheCloudClientItsSettings) {
    auto integrator = make();
    EXPECT_EQ(integrator->integrate("/res", "/support", "2.5"), 1);
    EXPECT_EQ(integrator->integrate("/res", "/support", "2.5"), 0);
    ASSERT_EQ(cloudSettings.size(), 1U);
    const CloudAssetManagerSettings& settings = cloudSettings[0];
    EXPECT_EQ(text(settings.cacheRoot), "/support");
    EXPECT_EQ(text(settings.applicationName), "Qor Dozore");
    EXPECT_EQ(text(settings.versionText), "2.5");
    EXPECT_FALSE(text(settings.apiKey).empty());
    EXPECT_EQ(settings.serverIndex, 0);
    EXPECT_FALSE(settings.firstOption);
    EXPECT_FALSE(settings.secondOption);
    // No device has been connected yet, so the cloud client gets the family's default product.
    EXPECT_EQ(settings.productID, 0x240002U);
    EXPECT_NE(integrator->cloudAssetManager(), nullptr);
    EXPECT_EQ(text(integrator->flashFirmwareVersionText()), "No device");
    EXPECT_EQ(text(integrator->noConnectionText()), "No Device Connection");
    EXPECT_EQ(text(integrator->resourceFolder()), "/res");
    // Exact equality shows that the engine was initialized once, although integrate was called
    // twice.
    EXPECT_EQ(filtered(engine.calls(), "Initialize"), std::vector<std::string>{"Initialize(/res)"});
    // Both delegates are in place after integration alone; start has not been called in this test.
    EXPECT_NE(engine.notificationDelegate(), nullptr);
    EXPECT_NE(engine.tunerDelegate(), nullptr);
}

TEST_F(IntegratorTest, integrationCreatesThePrivateDataFolder) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/bridge-support-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const std::string folder = root + "/Taloran/Qor Dozore";
    auto integrator = make();
    ASSERT_EQ(integrator->integrate("/res", folder.c_str(), "1.0"), 1);
    // Just the root exists beforehand, so integration has to create two levels, and the parent
    // needs the private mode as much as the folder itself.
    for (const std::string& path : {root + "/Taloran", folder}) {
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << path;
        // The mask drops the file type bits and leaves the permissions: access for the owner and
        // nobody else.
        EXPECT_EQ(info.st_mode & 0777, 0700U) << path;
    }
    // Removed from the inside out, because rmdir takes empty folders only.
    rmdir(folder.c_str());
    rmdir((root + "/Taloran").c_str());
    rmdir(root.c_str());
}

// Goes through a failed online connection first and an offline one second, to show which of them
// changes the remembered product and firmware.
TEST_F(IntegratorTest, connectionGoesOnlineOnlyWithBothPorts) {
    lib.setDevice(4, deviceInfo(0x240001, 5), ZqVariant(), &editorPort, &librarianPort);
    auto integrator = started();
    // Scripted after the start, which opened the device without connecting the engine, so the
    // failure meets the command below.
    engine.script("ConnectDevice", -7);
    testing::internal::CaptureStdout();
    integrator->connectEngineInterfaceToActiveDevice();
    // The message goes to stdout with the error code and ends in a new prompt, compared character
    // by character.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to connect to ZeDor (err=-7)\n> ");
    EXPECT_EQ(filtered(engine.calls(), "ConnectDevice"),
              std::vector<std::string>{"ConnectDevice(, 2359297, 16974080, {0, 0}, ports, 2)"});
    // A failed connection keeps the fields set before it.
    EXPECT_EQ(integrator->connectedProductID(), 0x240001U);
    EXPECT_EQ(integrator->flashFirmwareVersion(), 0x01030100U);
    EXPECT_EQ(text(integrator->flashFirmwareVersionText()), "1.31.0j");
    EXPECT_EQ(integrator->utils()->productId(), 0x240001U);
    EXPECT_EQ(integrator->utils()->firmwareVersion(), 0x01030100U);

    // One port missing: offline, the fields keep their values.
    lib.setDevice(4, deviceInfo(0x240003, 5), ZqVariant(), &editorPort, nullptr);
    engine.clearCalls();
    testing::internal::CaptureStdout();
    integrator->connectEngineInterfaceToActiveDevice();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // With one port missing, the engine is connected offline as the default product 2359298 and
    // not as the listed 0x240003. The remembered product stays 0x240001, so neither of the two ids
    // reaches it.
    EXPECT_EQ(filtered(engine.calls(), "ConnectDevice"), std::vector<std::string>{kOffline});
    EXPECT_EQ(integrator->connectedProductID(), 0x240001U);
    EXPECT_EQ(text(integrator->flashFirmwareVersionText()), "1.31.0j");
}

// Two rules of the device choice: it does nothing while a firmware update is under way, and
// otherwise it leaves a connected device on transport 1 once one on transport 5 is listed.
TEST_F(IntegratorTest, deviceChoiceWaitsForUpdatesAndLeavesASlowTransport) {
    lib.setDevice(1, deviceInfo(0x240002, 1));
    auto integrator = started();
    EXPECT_EQ(filtered(lib.calls(), "OpenDevice"), std::vector<std::string>{"OpenDevice 1"});
    EXPECT_EQ(integrator->activeDeviceID(), 1U);

    // Connected to the device on transport 1 when a transport 5 device appears.
    lib.setDevice(2, deviceInfo(0x240002, 5));
    engine.script("IsConnected", 1);
    // In this state the choice returns before it asks the engine anything, even whether it is
    // connected, so the record stays empty.
    integrator->setFirmwareUpdateState(1);
    engine.clearCalls();
    integrator->selectDeviceByTransport();
    EXPECT_TRUE(engine.calls().empty());
    integrator->setFirmwareUpdateState(0);
    // The same call with the state back at 0 disconnects the engine, so the update state alone had
    // held it back.
    integrator->selectDeviceByTransport();
    EXPECT_EQ(filtered(engine.calls(), "DisconnectDevice"),
              std::vector<std::string>{"DisconnectDevice()"});
}

// The accepted ids run from 0x240000 to 0x240003, tested at both ends and one past the upper end.
// Also refused are an id of another family, a dictionary without an id, a bare number equal to an
// accepted id and a null pointer.
TEST(IntegratorFilter, onlyTheFourFamilyModelsPass) {
    const struct {
        ZqVariant info;
        bool supported;
    } cases[] = {
        {deviceInfo(0x240000, 5), true},  {deviceInfo(0x240003, 5), true},
        {deviceInfo(0x240004, 5), false}, {deviceInfo(0x140000, 5), false},
        {ZqVariant(kVarDictionary), false}, {ZqVariant(uint32_t{0x240000}), false},
    };
    for (const auto& row : cases) {
        // The rows are const and the function takes a pointer to a variant it could change, so it
        // gets a copy.
        ZqVariant info = row.info;
        EXPECT_EQ(APIV3EngineIntegrator::isSupportedDevice(&info), row.supported);
    }
    EXPECT_FALSE(APIV3EngineIntegrator::isSupportedDevice(nullptr));
}

// The receiver's statuses 0 and 2 are both answered as 0, while 5 and -1 come back unchanged. The
// five kinds of push share this rule, so each is tried with each status.
TEST_F(IntegratorTest, pushesCountLowStatusesAsHandled) {
    const struct {
        int64_t status;
        int32_t answer;
    } cases[] = {{0, 0}, {2, 0}, {5, 5}, {-1, -1}};
    auto integrator = make();
    for (const auto& row : cases) {
        delegate.setStatus(row.status);
        EXPECT_EQ(integrator->pushFloatValue("g", "p", 1.5F, false), row.answer) << row.status;
        EXPECT_EQ(integrator->pushIntegerValue("g", "p", 3, false), row.answer) << row.status;
        EXPECT_EQ(integrator->pushBoolValue("g", "p", true, true), row.answer) << row.status;
        EXPECT_EQ(integrator->pushStringValue("g", "p", "x", false), row.answer) << row.status;
        EXPECT_EQ(integrator->pushStringArrayValue("g", "p", {"a"}, false), row.answer)
            << row.status;
    }
    // With no receiver to call, a push answers 7 instead of failing on the null pointer.
    APIV3EngineIntegrator noReceiver(nullptr, services);
    EXPECT_EQ(noReceiver.pushFloatValue("g", "p", 1.0F, false), 7);
    EXPECT_EQ(noReceiver.pushStringArrayValue("g", "p", {}, false), 7);
}

TEST_F(IntegratorTest, pushedTextBecomesValidUtf8AndListsKeepTheirLength) {
    auto integrator = make();
    // The stray byte FF and the lone lead byte C3 each become U+FFFD (EF BF BD), while the
    // complete pair C3 A9 stays as it is. Four entries go in and four come out, joined here by
    // "|", so the others keep their positions.
    integrator->pushStringArrayValue("g", "names", {"ok", "bad\xFF", "\xC3", "\xC3\xA9"}, false);
    // E2 82 begins a three-byte character that the z cuts short. The two bytes become one
    // replacement character, not two, and the z survives.
    integrator->pushStringValue("g", "name", "a\xE2\x82z", false);
    const auto pushes = delegate.pushes();
    ASSERT_EQ(pushes.size(), 2U);
    EXPECT_EQ(pushes[0].value, "ok|bad\xEF\xBF\xBD|\xEF\xBF\xBD|\xC3\xA9");
    EXPECT_EQ(pushes[1].value, "a\xEF\xBF\xBDz");
}

TEST_F(IntegratorTest, smallOperationsPushWhatTheyShould) {
    auto integrator = make();
    // Storing these states is silent. State 2 below differs: setting it tells the screens that the
    // engine is no longer connected to the device.
    for (int32_t state : {0, 3}) {
        integrator->setFirmwareUpdateState(state);
        EXPECT_EQ(integrator->firmwareUpdateState(), state);
    }
    EXPECT_TRUE(delegate.pushes().empty());
    integrator->setFirmwareUpdateState(2);
    integrator->handleTunerChange(true);
    const auto pushes = delegate.pushes();
    ASSERT_EQ(pushes.size(), 2U);
    EXPECT_EQ(pushes[0].paramID, "engineInterfaceConnectedToDevice");
    EXPECT_EQ(pushes[0].value, "false");
    EXPECT_EQ(pushes[1].groupID, "systemState");
    EXPECT_EQ(pushes[1].paramID, "tunerModeActiveState");
    EXPECT_EQ(pushes[1].value, "true");
    EXPECT_TRUE(integrator->tunerActive());
    EXPECT_EQ(integrator->reservedOperationA(), 6);
    EXPECT_EQ(integrator->reservedOperationB(), 6);

    // Without a steps engine the notification is answered with 0. With one, the answer is the
    // status of its refreshUpdateAvailability, scripted here as 4.
    EXPECT_EQ(integrator->handleCloudNotification(), 0);
    auto steps = std::make_shared<FakeStepsUpdateEngine>(integrator.get());
    steps->script("refreshUpdateAvailability", 4);
    integrator->setStepsUpdateEngine(steps);
    EXPECT_EQ(integrator->handleCloudNotification(), 4);
}

TEST_F(IntegratorTest, tearDownReleasesTheServices) {
    { auto neverIntegrated = make(); }
    // An integrator that was never integrated must not close or terminate a library it has not
    // used.
    EXPECT_TRUE(lib.calls().empty());
    lib.setDevice(1, deviceInfo(0x240002, 5));
    auto integrator = started();
    // Weak pointers watch the objects without keeping them alive, so they expire only if the
    // integrator lets go of its own share.
    std::weak_ptr<ICloudAssetManager> cloud = integrator->cloudAssetManager();
    auto steps = std::make_shared<FakeStepsUpdateEngine>(integrator.get());
    integrator->setStepsUpdateEngine(steps);
    std::weak_ptr<IStepsUpdateEngine> stepsLeft = steps;
    // Gives up the test's share; otherwise the steps engine would survive whatever the integrator
    // does.
    steps.reset();
    engine.clearCalls();
    integrator.reset();
    EXPECT_TRUE(cloud.expired());
    EXPECT_TRUE(stepsLeft.expired());
    // The engine outlives the integrator, so the delegate has to be withdrawn or the engine would
    // later call a destroyed object.
    EXPECT_EQ(engine.notificationDelegate(), nullptr);
    EXPECT_EQ(filtered(engine.calls(), "DisconnectDevice"),
              std::vector<std::string>{"DisconnectDevice()"});
    const auto calls = lib.calls();
    // Stops the test when there are fewer than two calls, because the unsigned size minus 2 would
    // wrap to a huge index.
    ASSERT_GE(calls.size(), 2U);
    // The devices are closed before the library is terminated, and nothing may be called after
    // that.
    EXPECT_EQ(calls[calls.size() - 2], "CloseAllDevices");
    EXPECT_EQ(calls.back(), "Terminate");
}

// Runs tuner callbacks, reconnections and reads against one another. The values read meanwhile are
// thrown away, as they depend on timing; the test is there for crashes, deadlocks and data races,
// which a thread sanitizer can report.
TEST_F(IntegratorTest, callbacksFromSeveralThreadsWhileReading) {
    lib.setDevice(1, deviceInfo(0x240002, 5), ZqVariant(), &editorPort, &librarianPort);
    auto integrator = started();
    std::thread tuner([&] {
        for (int i = 0; i < 200; ++i) {
            engine.notifyTuner(i % 2 == 0);
        }
    });
    std::thread connector([&] {
        for (int i = 0; i < 50; ++i) {
            integrator->connectEngineInterfaceToActiveDevice();
            integrator->setFirmwareUpdateState(i % 2);
        }
    });
    for (int i = 0; i < 200; ++i) {
        (void)integrator->flashFirmwareVersionText();
        (void)integrator->deviceIDs();
        (void)integrator->tunerActive();
    }
    // Both threads use the integrator by reference, so they have to end before it is destroyed.
    // The last check holds for every interleaving, because each reconnection is to the same
    // device.
    tuner.join();
    connector.join();
    EXPECT_EQ(integrator->connectedProductID(), 0x240002U);
}

}  // namespace

namespace {

// Turns pushes into "operation param=value" texts and checks on the way that each one belongs to
// systemState and is not marked as on the device. A mismatch is reported without stopping the
// conversion.
std::vector<std::string> described(const std::vector<RecordingEventDelegate::Push>& pushes) {
    std::vector<std::string> out;
    for (const auto& push : pushes) {
        EXPECT_EQ(push.groupID, "systemState");
        EXPECT_FALSE(push.onDevice);
        out.push_back(push.operation + " " + push.paramID + "=" + push.value);
    }
    return out;
}

TEST_F(IntegratorTest, deviceLibNotificationsBecomeConnectionAndUpdateValues) {
    const std::string noConnection = "string deviceConnectionStateText=No Device Connection";
    // A disconnect is published only when an update was flagged as in progress. Progress is scaled
    // from a fraction to percent, 0.25 becoming 25, and a payload that is not a float counts as 0.
    // A finished update is reported as the wireless transmitter's in state 2 and as the firmware's
    // in states 0 and 1. Failure and cancellation look the same to the screens.
    const struct {
        const char* name;
        ZqVariant payload;
        int32_t updateState;
        bool updateInProgress;
        std::vector<std::string> published;
    } cases[] = {
        {"DeviceDisconnect", ZqVariant(), 0, false, {}},
        {"DeviceDisconnect", ZqVariant(), 0, true,
         {"string preUpdateDeviceDisconnectCompleted="}},
        {"DeviceUpdateStarting", ZqVariant(), 1, false,
         {"string deviceConnectionStateText=Updating device...", "string firmwareUpdateStarted="}},
        {"DeviceUpdateStatus", ZqVariant(0.25F), 1, false, {"float engineProgress=25"}},
        {"DeviceUpdateStatus", ZqVariant(uint32_t{1}), 1, false, {"float engineProgress=0"}},
        {"DeviceUpdateFinished", ZqVariant(), 2, false,
         {noConnection, "string firmwareUpdateWirelessTransmitterUpdateCompleted="}},
        {"DeviceUpdateFinished", ZqVariant(), 1, false,
         {noConnection, "string firmwareUpdateCompleted="}},
        {"DeviceUpdateFinished", ZqVariant(), 0, false,
         {noConnection, "string firmwareUpdateCompleted="}},
        {"DeviceUpdateFailed", ZqVariant(), 1, false,
         {noConnection, "string firmwareUpdateFailed="}},
        {"DeviceUpdateCancelled", ZqVariant(), 2, false,
         {noConnection, "string firmwareUpdateFailed="}},
        {"DeviceState", ZqVariant(), 1, false, {}},
    };
    auto integrator = started();
    for (const auto& row : cases) {
        delegate.clear();
        integrator->setFirmwareUpdateState(row.updateState);
        integrator->setUpdateInProgress(row.updateInProgress);
        // Cleared again after the setup, because setting state 2 pushes a value of its own that
        // would be mixed with the notification's.
        delegate.clear();
        lib.post(7, row.name, row.payload);
        EXPECT_EQ(described(delegate.pushes()), row.published) << row.name;
        // The flag lasts for one notification: the row that sets it finds it cleared afterwards.
        EXPECT_FALSE(integrator->updateInProgress()) << row.name;
        const std::string name = row.name;
        // Finished, failed and cancelled end the update, so the state has to return to 0. Starting
        // and progress notifications come during an update and are left out of this check.
        if (name.rfind("DeviceUpdate", 0) == 0 && name != "DeviceUpdateStarting" &&
            name != "DeviceUpdateStatus") {
            EXPECT_EQ(integrator->firmwareUpdateState(), 0) << row.name;
        }
    }
}

TEST_F(IntegratorTest, stepsModeHandsEverythingToTheStepsEngine) {
    auto integrator = started();
    auto steps = std::make_shared<FakeStepsUpdateEngine>(integrator.get());
    integrator->setStepsUpdateSystemActive(true);
    lib.post(3, "DeviceUpdateFinished", ZqVariant());  // no steps engine yet: dropped
    integrator->setStepsUpdateEngine(steps);
    // A state other than 0, so that the check below can tell whether the finished notification was
    // handled here; outside steps mode it would reset the state to 0.
    integrator->setFirmwareUpdateState(3);
    delegate.clear();
    lib.post(3, "DeviceUpdateFinished", ZqVariant());
    lib.post(3, "ActiveDevice", ZqVariant());
    EXPECT_TRUE(delegate.pushes().empty());
    EXPECT_EQ(integrator->firmwareUpdateState(), 3);
    // Two and not three: the notification posted before the steps engine was set is lost and is
    // not delivered later.
    EXPECT_EQ(filtered(steps->calls(), "handleDeviceLibNotification").size(), 2U);
}

TEST_F(IntegratorTest, anOpenedDeviceIsAnnouncedWithItsMidiId) {
    // A lone device is opened even on transport 1, so the start alone brings about the first
    // announcement.
    lib.setDevice(1, deviceInfo(0x240001, 1));
    auto integrator = started();
    const std::vector<std::string> announced = {
        "string deviceConnectionStateText=Connecting to device...",
        "integer deviceSyncStarted=" + std::to_string(0x240001),
        "integer activeDeviceAvailable=" + std::to_string(0x240001)};
    // start opened the one device: "ActiveDevice" came on this thread, inside OpenDevice.
    EXPECT_EQ(described(delegate.pushes()), announced);

    // A second device on the preferred transport arrives: the choice opens it, and its
    // "ActiveDevice" nests inside the handling of "DeviceConnect".
    lib.setDevice(2, deviceInfo(0x240003, 5));
    delegate.clear();
    // The notification for the new device leads to its opening, and the "ActiveDevice" from that
    // opening is handled before this call returns. The announcement still appears once, with the
    // new device's id.
    lib.post(2, "DeviceConnect", ZqVariant());
    EXPECT_EQ(integrator->activeDeviceID(), 2U);
    EXPECT_EQ(described(delegate.pushes()),
              (std::vector<std::string>{
                  "string deviceConnectionStateText=Connecting to device...",
                  "integer deviceSyncStarted=" + std::to_string(0x240003),
                  "integer activeDeviceAvailable=" + std::to_string(0x240003)}));
    EXPECT_EQ(integrator->deviceIDs(), (std::vector<uint32_t>{1, 2}));

    // Already connected: the device list is not read again.
    engine.script("IsConnected", 1);
    // Device 1 is gone from the library but stays in the integrator's list, which shows that the
    // list was not read again. The three announcement values are pushed all the same.
    lib.removeDevice(1);
    delegate.clear();
    lib.post(2, "ActiveDevice", ZqVariant());
    EXPECT_EQ(integrator->deviceIDs(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(delegate.pushes().size(), 3U);
}

// Handles two kinds of notification and tuner callbacks at once while this thread reads the text
// and the device id. As in the other threaded test, what is read is not checked.
TEST_F(IntegratorTest, notificationsOnSeveralThreadsWhileReading) {
    lib.setDevice(1, deviceInfo(0x240002, 5), ZqVariant(), &editorPort, &librarianPort);
    auto integrator = started();
    auto notify = [&](const char* name) {
        for (int i = 0; i < 100; ++i) {
            // The same float payload goes with both names, so one helper can serve both threads.
            lib.post(1, name, ZqVariant(0.5F));
        }
    };
    std::thread first([&] { notify("ActiveDevice"); });
    std::thread second([&] { notify("DeviceUpdateFinished"); });
    std::thread tuner([&] {
        for (int i = 0; i < 100; ++i) {
            engine.notifyTuner(i % 2 == 0);
        }
    });
    for (int i = 0; i < 100; ++i) {
        (void)integrator->connectionStateText();
        (void)integrator->activeDeviceMidiId();
    }
    first.join();
    second.join();
    tuner.join();
    // Holds whatever the order of the threads, since each finished notification sets the state to
    // 0 and nothing in this test sets another.
    EXPECT_EQ(integrator->firmwareUpdateState(), 0);
}

}  // namespace
