/*
 * Drives a manager against a simulated service and checks where getEulaText takes its text from:
 * memory first, then one "asset/data" request, then the cache file. Each test arranges the
 * service's asset or the file, asks for the text, and tells the source by the returned text, the
 * request count and what is on disk. A usable answer is written to the file; a failed or empty one
 * leaves the file alone.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "FirmwareTestSupport.h"
#include "UxWebTestSupport.h"

using cloudsim::CloudService;

namespace {

// Holds a two-byte UTF-8 character plus a line break and quotes, which JSON has to escape, so a
// faulty round trip through the cache file shows up. The space after \xA9 also ends that hex
// escape.
constexpr const char* kAgreement = "Agreement \xC3\xA9 text\nwith \"quotes\"";

class AgreementTextTest : public firmwaretest::FirmwareManagerFixture {
protected:
    std::string eulaFile() const { return cacheRoot() + "/eula.json"; }

    // The "eula" member of the cache file, or "<unreadable>".
    std::string fileText() const {
        ZqVariant content;
        if (!std::filesystem::exists(eulaFile()) ||
            !ZqVariant::fromJSON(uxwebtest::bufferOf(zqtest::TempFolder::read(eulaFile())),
                                 content)) {
            return "<unreadable>";
        }
        return ZqString(content.get("eula"), false).text();
    }

    size_t agreementRequests() const { return requestsOf("asset/data"); }
};

TEST_F(AgreementTextTest, theFirstCallFetchesAndCachesAndLaterCallsAskNothing) {
    service.setAsset("standard_eula", kAgreement);
    EXPECT_EQ(manager->getEulaText(), kAgreement);
    EXPECT_EQ(agreementRequests(), 1u);
    EXPECT_EQ(fileText(), kAgreement);
    EXPECT_EQ(manager->getEulaText(), kAgreement);
    manager->fetchEulaText();
    manager->loadCachedEulaText();
    EXPECT_EQ(agreementRequests(), 1u);
    // The file outlives the run: a manager that cannot reach the service reads it.
    manager.reset();
    server.stop();
    manager = make(true);
    EXPECT_EQ(manager->getEulaText(), kAgreement);
}

TEST_F(AgreementTextTest, withoutAServiceTextTheCacheFileIsReadAndLeftAsItIs) {
    struct ServiceCase {
        const char* name;
        std::function<void()> arrange;
    };
    // The order matters: the service error case arranges nothing and relies on no asset being
    // stored yet, while the cases after it store one under the key and leave it there.
    const ServiceCase services[] = {
        {"error page",
         [&] {
             service.injectAnswer("asset/data", uxwebtest::fault(cloudsim::Fault::kHtmlError));
         }},
        {"service error", [] {}},  // no asset under the key
        {"numeric data",
         [&] { service.setAsset("standard_eula", "", CloudService::AssetShape::kNumber); }},
        {"missing data",
         [&] { service.setAsset("standard_eula", "", CloudService::AssetShape::kMissing); }},
        {"empty text", [&] { service.setAsset("standard_eula", ""); }},
    };
    struct FileCase {
        const char* name;
        const char* bytes;  // null: no file
        std::string text;
    };
    // Well-formed JSON of 1048576 + 11 = 1048587 bytes, so only its size speaks against it. The
    // string must outlive the table below, which keeps just its c_str() pointer.
    const std::string large = "{\"eula\":\"" + std::string(1024 * 1024, 'x') + "\"}";
    const FileCase files[] = {
        {"valid", "{\n  \"eula\" : \"Cached text\"\n}", "Cached text"},
        {"none", nullptr, ""},
        {"no member", R"({"other":"Cached text"})", ""},
        {"not JSON", "Cached text", ""},
        {"above 1 MiB", large.c_str(), ""},
    };
    for (const ServiceCase& s : services) {
        for (const FileCase& f : files) {
            SCOPED_TRACE(std::string(s.name) + " / " + f.name);
            std::filesystem::remove(eulaFile());
            if (f.bytes != nullptr) {
                folder.write("Cache/eula.json", f.bytes);
            }
            manager = make(true);
            // Cleared after the manager is made and before the text is asked for, so the count of
            // 1 below belongs to this pair alone.
            server.clearRequests();
            s.arrange();
            EXPECT_EQ(manager->getEulaText(), f.text);
            EXPECT_EQ(agreementRequests(), 1u);
            if (f.bytes != nullptr) {
                EXPECT_TRUE(zqtest::TempFolder::read(eulaFile()) == f.bytes);
            } else {
                EXPECT_FALSE(std::filesystem::exists(eulaFile()));
            }
        }
    }
}

TEST_F(AgreementTextTest, withNeitherServiceNorFileEveryCallAsksAgain) {
    EXPECT_EQ(manager->getEulaText(), "");
    EXPECT_EQ(manager->getEulaText(), "");
    // An empty result is not remembered: two calls make two requests. Once the asset exists, the
    // third request fills memory and file, and the count stays at 3.
    EXPECT_EQ(agreementRequests(), 2u);
    service.setAsset("standard_eula", kAgreement);
    manager->fetchEulaText();
    EXPECT_EQ(agreementRequests(), 3u);
    EXPECT_EQ(manager->getEulaText(), kAgreement);
    EXPECT_EQ(fileText(), kAgreement);
    EXPECT_EQ(agreementRequests(), 3u);
}

TEST_F(AgreementTextTest, theTextSurvivesALogout) {
    service.addUser({"ann", "ann@example.invalid", "pw1", false, ""});
    service.setAsset("standard_eula", kAgreement);
    ASSERT_EQ(manager->performLogin("ann", "pw1"), CloudResult::kSuccess);
    EXPECT_EQ(manager->getEulaText(), kAgreement);
    manager->performLogout();
    EXPECT_EQ(manager->getEulaText(), kAgreement);
    EXPECT_EQ(agreementRequests(), 1u);
    EXPECT_EQ(fileText(), kAgreement);
}

TEST_F(AgreementTextTest, aFileThatCannotBeWrittenLeavesTheTextInMemory) {
    service.setAsset("standard_eula", kAgreement);
    // A directory at the file's path makes writing the file fail. The second call must then answer
    // from memory, which the count of 1 shows.
    std::filesystem::create_directories(eulaFile());
    EXPECT_EQ(manager->getEulaText(), kAgreement);
    EXPECT_TRUE(std::filesystem::is_directory(eulaFile()));
    EXPECT_EQ(manager->getEulaText(), kAgreement);
    EXPECT_EQ(agreementRequests(), 1u);
}

TEST_F(AgreementTextTest, aLinkPlantedAtTheCacheFileIsReplacedNotFollowed) {
    service.setAsset("standard_eula", kAgreement);
    const std::string target = folder.write("elsewhere.txt", "keep me");
    std::filesystem::create_symlink(target, eulaFile());
    EXPECT_EQ(manager->getEulaText(), kAgreement);
    // is_symlink looks at the entry itself, not at what it points to. With the target's bytes
    // checked below, this tells replacing the link from writing through it.
    EXPECT_FALSE(std::filesystem::is_symlink(eulaFile()));
    EXPECT_EQ(fileText(), kAgreement);
    EXPECT_EQ(zqtest::TempFolder::read(target), "keep me");
}

}  // namespace
