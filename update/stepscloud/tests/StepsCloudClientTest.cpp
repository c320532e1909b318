/*
 * Runs the client and a real asset manager against a simulated cloud service and checks what comes
 * back through the client. The fixture points the hosts and the web client's endpoint at the local
 * server, then builds the manager and the client on top. The test fills the service first, then
 * queries versions, selects a device and an image, and downloads last. The web client is shared
 * state outside the fixture, so it is dropped before and after the test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CloudAssetManager.h"
#include "CloudService.h"
#include "CloudServiceHosts.h"
#include "CloudSimServer.h"
#include "RecordingIntegrator.h"
#include "StepsCloudClient.h"
#include "TempFolder.h"
#include "UxWeb.h"

namespace {

constexpr const char* kApiKey = "0123456789abcdef0123456789abcdef";
constexpr uint32_t kQorMidi = 0x240000;

// A manager whose web client talks to the simulated service on loopback.
class StepsCloudClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before setTestEndpoint, because dropWebClient also clears the endpoint.
        dropWebClient();
        UxWebTestEndpoint endpoint;
        endpoint.port = server.port();
        UxWeb::setTestEndpoint(&endpoint);
        manager = std::make_unique<CloudAssetManager>(
            &integrator, &integrator, folder.file("Cache"), "QorTest", "1.2.0", kApiKey, 2, true,
            false, ".qorzqp", 0x240002u);
        client = std::make_unique<StepsCloudClient>(*manager);
    }
    void TearDown() override {
        // The client refers to the manager, so it goes first.
        client.reset();
        manager.reset();
        dropWebClient();
    }
    static void dropWebClient() {
        while (UxWeb::initCount() > 0) {
            UxWeb::release();
        }
        UxWeb::release();
        // Cleared so that a later test cannot inherit the port of this server.
        UxWeb::setTestEndpoint(nullptr);
    }
    static CloudServiceHosts::Table loopbackHosts() {
        CloudServiceHosts::Table table = CloudServiceHosts::defaults();
        table[2] = "127.0.0.1";
        return table;
    }
    // The image text contains the version, so two versions give different digests, and a test can
    // rebuild a release to work out the expected values.
    cloudsim::CloudService::Release release(uint64_t id, const std::string& version) const {
        cloudsim::CloudService::Release r;
        r.id = id;
        r.midiId = kQorMidi;
        r.version = version;
        r.image = "IMAGE " + version;
        r.stepsJSON = R"({"steps":[]})";
        return r;
    }

    zqtest::TempFolder folder;
    zqtest::RecordingIntegrator integrator;
    cloudsim::CloudSimServer server;
    cloudsim::CloudService service{server, kApiKey};
    CloudServiceHosts::ScopedOverride hosts{loopbackHosts()};
    std::unique_ptr<CloudAssetManager> manager;
    std::unique_ptr<StepsCloudClient> client;
};

TEST_F(StepsCloudClientTest, answersFromTheManagersCatalogueAndDownloads) {
    service.addRelease(release(11, "1.04"));
    service.addRelease(release(10, "1.02"));
    service.setAsset("standard_eula", "Agreement");
    service.addUser({"ann", "ann@example.invalid", "pw1", false, ""});

    bool available = false;
    // Versions carry major and minor in the top two bytes: "1.04" is 0x01040000, so an installed
    // 0x01030000 is older.
    EXPECT_EQ(client->isNewerFirmwareAvailable(available, kQorMidi, 0x01030000), 0);
    EXPECT_TRUE(available);
    EXPECT_EQ(client->isNewerFirmwareAvailable(available, 0, 0), 2);
    EXPECT_EQ(client->getLatestFlashFirmwareVersion(kQorMidi), 0x01040000u);
    EXPECT_EQ(client->getLatestUSBFirmwareVersion(), 0x01040000u);
    EXPECT_FALSE(client->isSyncingUpdates());

    // No current device: no release record.
    EXPECT_EQ(client->filesize(), 0u);
    EXPECT_STREQ(client->md5Checksum().text(), "");

    client->setCurrentDevice(kQorMidi, 0x01020000);
    EXPECT_EQ(manager->currentDeviceMidiId(), kQorMidi);
    EXPECT_EQ(manager->currentDeviceFirmwareVersion(), 0x01020000u);
    // Index 1 picks 1.02 instead of the newest release. Both images are 10 bytes long, so it is
    // the digest that proves which one was read.
    ASSERT_EQ(manager->setFirmwareImageIndex(1), CloudResult::kSuccess);
    EXPECT_EQ(client->firmwareImageIndex(), 1);
    EXPECT_EQ(client->usbFirmwareImageIndex(), 0);
    EXPECT_EQ(client->filesize(), release(10, "1.02").image.size());
    EXPECT_STREQ(client->md5Checksum().text(),
                 cloudsim::CloudService::md5Of(release(10, "1.02").image).c_str());

    // The path is empty until the image has been downloaded.
    EXPECT_STREQ(client->getFirmwareImagePath().text(), "");
    UxWeb::getInstance()->setToken(service.issueToken("ann").c_str());
    ASSERT_EQ(manager->performFirmwareImageDownload(0), 1u);
    // The folder is the product ID in decimal: 0x240000 is 2359296.
    const std::string deviceFolder = folder.file("Cache") + "/FirmwareImages/2359296";
    EXPECT_EQ(std::string(client->getFirmwareImagePath().text()), deviceFolder + "/1.02.svu");
    EXPECT_EQ(std::string(client->getFirmwareStepsDataPath(0).text()),
              deviceFolder + "/1.02.json");
    EXPECT_STREQ(client->getEulaText().text(), "Agreement");
}

}  // namespace
