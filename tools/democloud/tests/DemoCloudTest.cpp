// The demonstration cloud as the program's cloud client meets it: the real cloud asset manager
// over HTTPS on loopback, trusting the service only through this process's client.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CloudAssetManager.h"
#include "CloudServiceHosts.h"
#include "DemoCloud.h"
#include "RecordingIntegrator.h"
#include "TempFolder.h"
#include "UxWeb.h"
#include "UxWebTestSupport.h"
#include "ZqBuffer.h"
#include "ZqFile.h"
#include "ZqVariant.h"
#include "TestPaths.h"

namespace {

constexpr const char* kKey = "c7e19b0f52a86d3ce0b94f17a2d58c6e";
constexpr uint32_t kProduct = 0x240002;

std::vector<std::string> namesOf(const std::vector<std::string>& nameIdPairs) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i + 1 < nameIdPairs.size(); i += 2) names.push_back(nameIdPairs[i]);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> expectedNames(bool own, DemoCloud::Family family = DemoCloud::Family::standard) {
    std::vector<std::string> names;
    for (const DemoCloud::Tone& tone : DemoCloud::tones(family)) {
        if ((std::string(tone.owner) == DemoCloud::userName) == own) names.push_back(tone.name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool waitUntil(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class DemoCloudTest : public ::testing::Test {
protected:
    void SetUp() override { uxwebtest::resetClient(); }
    void TearDown() override {
        manager.reset();
        uxwebtest::resetClient();
    }
    void makeManager() {
        manager = std::make_unique<CloudAssetManager>(&integrator, &integrator, folder.file("Cache"), "Qor Dozore",
                                                      "1.0", kKey, 0, false, true, ".qorzqp", kProduct);
    }

    zqtest::TempFolder folder;
    zqtest::RecordingIntegrator integrator;
    std::unique_ptr<CloudAssetManager> manager;
};

// The account signs in, its own tones arrive as presets in My Tones, and the search lists what
// the other users share; a wrong password is refused like any other.
TEST_F(DemoCloudTest, theDemonstrationAccountSignsInAndFindsItsTonesAndTheSharedOnes) {
    DemoCloud cloud(ZQ_SHIPPED_RESOURCES, kKey, kProduct);
    makeManager();
    EXPECT_NE(manager->performLogin(DemoCloud::userName, "wrong"), 0);
    ASSERT_EQ(manager->performLogin(DemoCloud::userName, DemoCloud::password), 0);
    ASSERT_TRUE(waitUntil([&] { return !integrator.pushesOf("userCloudPresetSyncEnded").empty(); }));

    const std::vector<std::string> mine = manager->getUserCloudPresetData();
    EXPECT_EQ(namesOf(mine), expectedNames(true));
    // Each is a whole preset file of the family under its new name.
    for (std::size_t i = 1; i < mine.size(); i += 2) {
        ZqBuffer bytes;
        ASSERT_GE(ZqFile::readFile(ZqString(manager->loadUserCloudPreset(mine[i]).c_str()), 1 << 20, bytes), 0);
        ZqVariant preset;
        ASSERT_TRUE(ZqVariant::fromJSON(bytes, preset, nullptr));
        EXPECT_EQ(preset.get("data").get("device").toInt32(), static_cast<int32_t>(kProduct));
        const ZqString* name = preset.get("data").get("meta").get("name").string();
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::string(name->text(), name->length()), mine[i - 1]);
    }

    ASSERT_EQ(manager->performCloudSearch("", 1), 0);
    const std::vector<std::string> results = manager->getCloudSearchResultsPresetData();
    for (const std::string& name : expectedNames(false)) {
        EXPECT_NE(std::find(results.begin(), results.end(), name), results.end()) << name;
    }
}

// The acoustic demonstration serves acoustic tones only: the account's own are presets of the
// acoustic model, and the search finds none of the standard family's.
TEST_F(DemoCloudTest, theAcousticDemonstrationServesTonesOfItsOwnFamily) {
    DemoCloud cloud(ZQ_SHIPPED_RESOURCES, kKey, kProduct, DemoCloud::Family::acoustic);
    makeManager();
    ASSERT_EQ(manager->performLogin(DemoCloud::userName, DemoCloud::password), 0);
    ASSERT_TRUE(waitUntil([&] { return !integrator.pushesOf("userCloudPresetSyncEnded").empty(); }));

    const std::vector<std::string> mine = manager->getUserCloudPresetData();
    EXPECT_EQ(namesOf(mine), expectedNames(true, DemoCloud::Family::acoustic));
    for (std::size_t i = 1; i < mine.size(); i += 2) {
        ZqBuffer bytes;
        ASSERT_GE(ZqFile::readFile(ZqString(manager->loadUserCloudPreset(mine[i]).c_str()), 1 << 20, bytes), 0);
        ZqVariant preset;
        ASSERT_TRUE(ZqVariant::fromJSON(bytes, preset, nullptr));
        EXPECT_EQ(preset.get("data").get("device").toInt32(), 0x240003) << mine[i - 1];
    }

    ASSERT_EQ(manager->performCloudSearch("", 1), 0);
    const std::vector<std::string> results = manager->getCloudSearchResultsPresetData();
    for (const std::string& name : expectedNames(false, DemoCloud::Family::acoustic)) {
        EXPECT_NE(std::find(results.begin(), results.end(), name), results.end()) << name;
    }
    for (const DemoCloud::Tone& tone : DemoCloud::tones(DemoCloud::Family::standard)) {
        EXPECT_EQ(std::find(results.begin(), results.end(), tone.name), results.end()) << tone.name;
    }
}

// The account creation's terms page reads the privacy terms from the service: the demonstration
// hands out its own, before any sign-in, so the page the user is asked to accept is not blank.
// They name every account that holds a tone of the service, the users who share tones too.
TEST_F(DemoCloudTest, theTermsOfAccountCreationComeFromTheDemonstrationsService) {
    for (const DemoCloud::Family family : {DemoCloud::Family::standard, DemoCloud::Family::acoustic}) {
        DemoCloud cloud(ZQ_SHIPPED_RESOURCES, kKey, kProduct, family);
        makeManager();
        EXPECT_EQ(manager->getPrivacyPolicyHTML(), DemoCloud::termsHTML());
        for (const DemoCloud::Tone& tone : DemoCloud::tones(family)) {
            EXPECT_NE(std::string(DemoCloud::termsHTML()).find("<b>" + std::string(tone.owner) + "</b>"),
                      std::string::npos)
                << tone.owner;
        }
        manager.reset();
        uxwebtest::resetClient();
    }
}

// Each demonstration's service is new: an account made in one, and the session the cache kept,
// are unknown to the next, so the next start forgets the saved sign-in and asks again (as the
// README says); the demonstration account signs in as before.
TEST_F(DemoCloudTest, theNextDemonstrationKnowsOnlyTheDemonstrationAccount) {
    const std::string login = folder.file("Cache") + "/login.json";
    {
        DemoCloud cloud(ZQ_SHIPPED_RESOURCES, kKey, kProduct);
        makeManager();
        ASSERT_EQ(manager->createUserAccount("vera@example.invalid", "vera", "vera-pass-1", "vera-pass-1", false), 0);
        ASSERT_TRUE(waitUntil([&] { return manager->loginStatus() == kCloudLoggedIn; }));
        ZqBuffer saved;
        ASSERT_GE(ZqFile::readFile(ZqString(login.c_str()), 1 << 16, saved), 0) << "the sign-in is saved";
        manager.reset();
        uxwebtest::resetClient();
    }
    DemoCloud next(ZQ_SHIPPED_RESOURCES, kKey, kProduct);
    makeManager();
    ASSERT_EQ(manager->performAutoLogin(), 0);
    ASSERT_TRUE(waitUntil([&] { return !manager->autoLoginInProgress(); }));
    EXPECT_EQ(manager->loginStatus(), kCloudNotLoggedIn);
    ZqBuffer bytes;
    EXPECT_LT(ZqFile::readFile(ZqString(login.c_str()), 1 << 16, bytes), 0) << "the refused session is forgotten";
    EXPECT_NE(manager->performLogin("vera", "vera-pass-1"), 0);
    EXPECT_EQ(manager->performLogin(DemoCloud::userName, DemoCloud::password), 0);
}

// Only while it lives does the client reach it: afterwards the hosts are the reserved names again.
TEST_F(DemoCloudTest, theHostsComeBackWhenTheDemonstrationEnds) {
    const CloudServiceHosts::Table before = CloudServiceHosts::current();
    {
        DemoCloud cloud(ZQ_SHIPPED_RESOURCES, kKey, kProduct);
        for (int index = 0; index < CloudServiceHosts::kCount; ++index) EXPECT_EQ(CloudServiceHosts::hostAt(index), "127.0.0.1");
    }
    EXPECT_EQ(CloudServiceHosts::current(), before);
    makeManager();
    EXPECT_NE(manager->performLogin(DemoCloud::userName, DemoCloud::password), 0);
}

TEST_F(DemoCloudTest, aMissingPresetFileStopsTheStartWithItsName) {
    try {
        DemoCloud cloud(folder.path().string(), kKey, kProduct);
        ADD_FAILURE() << "started without its presets";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("1. Clean Sparkle.qorzqp"), std::string::npos) << error.what();
    }
}

}  // namespace
