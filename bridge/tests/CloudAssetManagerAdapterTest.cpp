// The default cloud client and steps update engine of the bridge: the adapters over the real
// cloud asset manager and steps engine, against the simulated cloud service on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BridgeServices.h"
#include "CloudAssetManager.h"
#include "CloudAssetManagerAdapter.h"
#include "CloudService.h"
#include "CloudServiceHosts.h"
#include "ICloudAssetManager.h"
#include "IStepsUpdateEngine.h"
#include "RecordingIntegrator.h"
#include "StepsUpdateEngineAdapter.h"
#include "TempFolder.h"
#include "UxWeb.h"
#include "UxWebTestSupport.h"
#include "ZqBuffer.h"

namespace {

namespace fs = std::filesystem;
using cloudsim::CloudService;

// Both the simulated service and the settings in make() take this key, so the two sides agree on
// it.
constexpr const char* kKey = "c0ffee0123456789abcdef0123456789";
// In decimal this is 2359296, the form in which it turns up in the image path and the update
// report below.
constexpr uint32_t kQorMidi = 0x240000;
// loopbackHosts() rewrites this entry of the host table and make() selects it, so both must go on
// using the same index.
constexpr int32_t kLoopbackIndex = 3;

// A null text becomes "", because building a std::string from a null pointer is undefined.
std::string text(const ZqString& value) { return value.text() != nullptr ? value.text() : ""; }

std::vector<std::string> texts(const std::vector<ZqString>& values) {
    std::vector<std::string> out;
    for (const ZqString& value : values) {
        out.push_back(text(value));
    }
    return out;
}

// The bridge's default factories over a fresh cache folder, with the service host at the loopback
// index served by the simulated service.
class CloudAdapterTest : public ::testing::Test {
protected:
    // The web client is shared by the whole process, so it is reset before anything else to drop
    // what an earlier test left. The endpoint is handed over by address: it is a member, so it
    // lasts until TearDown has reset the client again.
    void SetUp() override {
        uxwebtest::resetClient();
        endpoint.port = server.port();
        UxWeb::setTestEndpoint(&endpoint);
        service.addUser({"ann", "ann@example.invalid", "annsSecret1", false, ""});
        service.setAsset("standard_eula", "Agreement");
    }
    void TearDown() override {
        // The cloud client goes first, while the web client it works through is still set up.
        cloud.reset();
        uxwebtest::resetClient();
    }

    // Static because the initializer of hosts calls it during construction. It copies the default
    // table and changes one entry, leaving the other hosts as they are.
    static CloudServiceHosts::Table loopbackHosts() {
        CloudServiceHosts::Table hosts = CloudServiceHosts::defaults();
        hosts[kLoopbackIndex] = "127.0.0.1";
        return hosts;
    }

    // The default cloud client, firmware features and cloud presets as asked.
    void make(bool firmware, bool presets) {
        CloudAssetManagerSettings settings;
        settings.cacheRoot = root.c_str();
        settings.applicationName = "QorTest";
        settings.versionText = "1.2.0";
        settings.apiKey = kKey;
        settings.serverIndex = kLoopbackIndex;
        // firstOption turns on the firmware features and secondOption the cloud presets; the first
        // test tells them apart by the cache folder each one creates.
        settings.firstOption = firmware;
        settings.secondOption = presets;
        settings.presetFileExtension = ".qorzqp";
        settings.productID = 0x240002;
        const BridgeServices services = BridgeServices::defaults();
        // ASSERT_* may only be used in a function returning void, so make() delivers the client
        // through the cloud member instead of returning it.
        ASSERT_TRUE(services.cloudAssetManager);
        ASSERT_TRUE(services.stepsUpdateEngine);
        // The same recorder serves as both of the first two arguments, so a push through either
        // one is found by pushed().
        cloud = services.cloudAssetManager(&integrator, &integrator, settings);
        ASSERT_NE(cloud, nullptr);
    }
    // Needs make() to have run. The cast to a reference throws std::bad_cast if cloud is not the
    // adapter, and the returned reference is good only while something still owns the manager.
    CloudAssetManager& manager() {
        return *dynamic_cast<CloudAssetManagerAdapter&>(*cloud).manager();
    }
    // The values pushed under one parameter, in order.
    std::vector<std::string> pushed(const std::string& param) const {
        std::vector<std::string> values;
        for (const auto& push : integrator.pushesOf(param)) {
            values.push_back(push.value);
        }
        return values;
    }

    // Members are built from top to bottom and destroyed in reverse, so their order matters: root
    // is made from folder, service from server, and cloud, being last, goes before the recorder,
    // server and host override it depends on.
    zqtest::TempFolder folder;
    std::string root = folder.file("Cache");
    zqtest::RecordingIntegrator integrator;
    cloudsim::CloudSimServer server;
    CloudService service{server, kKey};
    UxWebTestEndpoint endpoint;
    CloudServiceHosts::ScopedOverride hosts{loopbackHosts()};
    std::shared_ptr<ICloudAssetManager> cloud;
};

TEST_F(CloudAdapterTest, theSettingsChooseTheFeaturesAndTheHost) {
    struct Row {
        bool firmware;
        bool presets;
    };
    for (const Row row : {Row{true, false}, Row{false, true}}) {
        SCOPED_TRACE(std::to_string(row.firmware) + std::to_string(row.presets));
        // Without this the FirmwareImages folder made by the first row would still exist in the
        // second, which expects it to be absent.
        fs::remove_all(root);
        make(row.firmware, row.presets);
        EXPECT_EQ(fs::exists(root + "/FirmwareImages"), row.firmware);
        EXPECT_EQ(fs::exists(root + "/UserCloudPresets"), row.presets);
        EXPECT_EQ(manager().presetFileExtension(), ".qorzqp");
        EXPECT_EQ(text(UxWeb::getInstance()->host()), "127.0.0.1");
        // SetUp runs once per test and not once per row, so each pass resets the client itself and
        // then sets the endpoint again for the next one.
        cloud.reset();
        uxwebtest::resetClient();
        UxWeb::setTestEndpoint(&endpoint);
    }
}

TEST_F(CloudAdapterTest, theSessionGoesThroughWithTheManagersNames) {
    make(false, true);
    EXPECT_EQ(cloud->performLogin("ann", "wrong"), 11);
    EXPECT_EQ(cloud->loginState(), 0);
    ASSERT_EQ(cloud->performLogin("ann", "annsSecret1"), 0);
    EXPECT_EQ(cloud->loginState(), 1);
    EXPECT_EQ(text(cloud->loggedInUserName()), "ann");
    // With ann logged in, a change of server is answered with 11, the same code the wrong password
    // got.
    EXPECT_EQ(cloud->setServerIndex(1), 11);
    // The bridge's user-requested flag is dropped: the logout runs in full.
    EXPECT_EQ(cloud->performLogout(true), 0);
    EXPECT_EQ(cloud->loginState(), 0);
    EXPECT_EQ(text(cloud->loggedInUserName()), "");
    // Nothing clears the recorder in this test, so the count runs from the start and takes in the
    // failed login as well as the logout.
    EXPECT_EQ(pushed("loginTerminated").size(), 2u);
    EXPECT_EQ(cloud->createUserAccount("cy@example.invalid", "cy", "pw3", "pw4", true), 1);
    EXPECT_EQ(text(cloud->lastAccountCreationErrorText()), "Passwords don't match.");
}

TEST_F(CloudAdapterTest, userPresetsSearchAndRatings) {
    make(false, true);
    // The tone belongs to bob, so the search further down has a result that is not one of ann's
    // own presets.
    const uint64_t lead = service.addTone(
        "bob", "Lead", R"({"data": {"meta": {"name": "Lead"}, "blocks": [1]}})", std::nullopt,
        true);
    const std::string leadID = std::to_string(lead);
    ASSERT_EQ(cloud->performLogin("ann", "annsSecret1"), 0);
    // A new preset of ann's, cached under the service's id.
    const std::string saved = text(cloud->saveCurrentPresetToUserCloud(
        uxwebtest::bufferOf(R"({"data": {"meta": {"name": "Mine"}, "blocks": [2]}})")));
    ASSERT_FALSE(saved.empty());
    const std::vector<std::string> mine = texts(cloud->getUserCloudPresetData());
    // The list is flat, with the name followed by the id, so two strings mean exactly one preset
    // and mine[1] is the id used below.
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0], "Mine");
    EXPECT_EQ(text(cloud->loadUserCloudPreset(mine[1].c_str())), saved);
    EXPECT_NE(text(cloud->getUserCloudPresetField(mine[1].c_str())), "N/A");

    ASSERT_EQ(cloud->performCloudSearch("lead", 1), 0);
    EXPECT_EQ(text(cloud->lastCloudSearchText()), "lead");
    const std::vector<std::string> found = texts(cloud->getCloudSearchResultsPresetData());
    // Search results have the same flat layout; this check guards the access to found[1], the id.
    ASSERT_GE(found.size(), 2u);
    EXPECT_EQ(found[1], leadID);
    ASSERT_EQ(cloud->rateCloudSearchPreset(leadID.c_str(), 4), 0);
    EXPECT_EQ(cloud->getCloudSearchPresetUserRating(leadID.c_str()), 4.0);
    // Ann's 4 is the only rating given here, so the community figure equals her own.
    EXPECT_EQ(cloud->getCloudSearchPresetCommunityRating(leadID.c_str()), 4.0);
    // The status is read on both sides of loadCloudSearchPreset() to show that loading is what
    // turns it from false to true.
    EXPECT_FALSE(cloud->getCloudSearchPresetDownloadStatus(leadID.c_str()));
    EXPECT_FALSE(text(cloud->loadCloudSearchPreset(leadID.c_str())).empty());
    EXPECT_TRUE(cloud->getCloudSearchPresetDownloadStatus(leadID.c_str()));
    cloud->unrateCloudSearchPreset(leadID.c_str());
    EXPECT_EQ(cloud->getCloudSearchPresetUserRating(leadID.c_str()), 0.0);
}

TEST_F(CloudAdapterTest, firmwareQueriesFollowTheActiveDevice) {
    make(true, false);
    CloudService::Release release;
    release.id = 11;
    release.midiId = kQorMidi;
    release.version = "1.04";
    release.releaseDate = "2026-12-01";
    release.description = "Notes of 1.04";
    release.image = "IMAGE-1.04" + std::string(64, 'Z');
    release.stepsJSON = R"({"steps":[{"clientAction":"displayEula"}]})";
    service.addRelease(release);
    ASSERT_EQ(cloud->performLogin("ann", "annsSecret1"), 0);
    // "1.04" comes back packed, with 01 in the top byte and 04 in the next: 0x01040000.
    EXPECT_EQ(cloud->getLatestFlashFirmwareVersion(kQorMidi), 0x01040000u);
    EXPECT_EQ(texts(cloud->getFlashFirmwareUpdatesData(kQorMidi)),
              std::vector<std::string>{"1.04"});

    // No active device: the queries refer to none.
    cloud->setCurrentDevice(kQorMidi, 0x01000000, -1);
    EXPECT_EQ(manager().currentDeviceMidiId(), 0u);
    // The codes tell the cases apart: 2 without an active device, 3 for a bad index on an active
    // one, and 0 once the index is taken.
    EXPECT_EQ(cloud->setFirmwareImageIndex(0), 2);
    // For this call 0 means that nothing was downloaded; the successful download below answers 1.
    EXPECT_EQ(cloud->performFirmwareImageDownload(0), 0);

    cloud->setCurrentDevice(kQorMidi, 0x01000000, 0);
    EXPECT_EQ(cloud->setFirmwareImageIndex(-1), 3);
    ASSERT_EQ(cloud->setFirmwareImageIndex(0), 0);
    EXPECT_EQ(cloud->selectedFirmwareImageIndex(), 0);
    EXPECT_EQ(text(cloud->getFirmwareImageReleaseNotes()), "Notes of 1.04");
    EXPECT_EQ(cloud->getFirmwareImageDownloadState(0), 0);
    EXPECT_EQ(cloud->performFirmwareImageDownload(0), 1);
    // The state is already 2 when the call returns, so the intermediate 1 can be seen only in the
    // pushes checked below.
    EXPECT_EQ(cloud->getFirmwareImageDownloadState(0), 2);
    EXPECT_EQ(text(cloud->getFirmwareImagePath()),
              root + "/FirmwareImages/" + std::to_string(kQorMidi) + "/1.04.svu");
    EXPECT_EQ(pushed("currentDevice_FirmwareImageIndex_DownloadState"),
              (std::vector<std::string>{"0", "1", "2"}));

    // The MIDI ids are passed as decimal text: 2359299 is 0x240003 and 2359296 is 0x240000.
    EXPECT_EQ(cloud->sendFirmwareUpdateReport("2026-12-14", "r1", "t1", "2359299", "1.0", "1.1",
                                              "2359296"),
              0);
    ASSERT_EQ(service.reports().size(), 1u);
}

TEST_F(CloudAdapterTest, theStepsEngineReachesTheManagerAndKeepsItAlive) {
    make(true, false);
    const BridgeServices services = BridgeServices::defaults();
    std::shared_ptr<IStepsUpdateEngine> steps =
        services.stepsUpdateEngine(&integrator, cloud.get(), nullptr, folder.path().c_str());
    ASSERT_NE(steps, nullptr);
    // A weak pointer lets the test watch the manager without keeping it alive; the shared pointer
    // it is made from ends with this statement.
    const std::weak_ptr<CloudAssetManager> held =
        dynamic_cast<CloudAssetManagerAdapter&>(*cloud).manager();
    // The bridge drops the cloud client before the steps engine: the manager stays until the
    // engine has gone, and the engine's cloud reads still reach it.
    cloud.reset();
    EXPECT_FALSE(held.expired());
    // Starting from -1 shows that the 0 expected below was really written by the call.
    int32_t status = -1;
    EXPECT_FALSE(steps->getBoolValue("stepsSystemState", "isSyncingUpdatesWithServer", status));
    EXPECT_EQ(status, 0);
    steps.reset();
    EXPECT_TRUE(held.expired());

    // Over a cloud client that is not the adapter, the engine has none.
    StepsUpdateEngineAdapter alone(&integrator, nullptr, nullptr, folder.path().c_str());
    alone.getBoolValue("stepsSystemState", "isSyncingUpdatesWithServer", status);
    EXPECT_EQ(status, 7);
}

}  // namespace
