/*
 * Downloads a device's firmware image and its update steps through the manager and checks the
 * files written, the states pushed and the requests sent. prepare() caches the release list, makes
 * the device current and clears the logs; a download then pushes 1, fetches and checks the image,
 * writes it, writes the steps and pushes 2, or 0 when something failed. Releases must be on the
 * service before prepare(), because the download works from the cached list. The parameterized
 * suite runs one flow over many bad and a few good records and images.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FirmwareTestSupport.h"
#include "UxWebTestSupport.h"

using cloudsim::CloudService;
using firmwaretest::kQorMidi;

namespace {

// The state arrives as decimal text: 0 for no image, 1 for a download under way, 2 for an image in
// place.
constexpr const char* kStateParam = "currentDevice_FirmwareImageIndex_DownloadState";
constexpr uint32_t kHostMidi = 0x240001;  // 2359297
// Names the device's folder below the firmware folder: the device's id in decimal, not in
// hexadecimal.
const std::string kDevice = "2359296";

// The members are public because the free helpers and the row lambdas further down reach them
// through a reference, from outside the class.
class FirmwareImageDownloadTest : public firmwaretest::FirmwareManagerFixture {
public:
    void SetUp() override {
        FirmwareManagerFixture::SetUp();
        service.addUser({"ann", "ann@example.invalid", "pw1", false, ""});
        service.setAsset("standard_eula", "Agreement");
    }

    // Lists the device's releases in the catalogue, makes it current and, when asked, gives the
    // web client a session as a login would.
    void prepare(bool withSession = true) {
        // This call fetches the list and keeps it. The download takes version, size and digest
        // from that copy, so a release changed on the service afterwards would go unnoticed.
        manager->getLatestFlashFirmwareVersion(kQorMidi);
        manager->setCurrentDevice(kQorMidi, 0x01000000);
        if (withSession) {
            // The token is set on the shared web client directly, so no login of the manager adds
            // requests or pushes.
            UxWeb::getInstance()->setToken(service.issueToken("ann").c_str());
        }
        // Cleared last, so states() and requestsOf() count from the download on.
        integrator.clear();
        server.clearRequests();
    }

    // The pushed states since the last clear, in the order they came.
    std::vector<int> states() const {
        std::vector<int> values;
        for (const auto& push : integrator.pushesOf(kStateParam)) {
            values.push_back(std::stoi(push.value));
        }
        return values;
    }

    std::string firmwareFolder() const { return cacheRoot() + "/FirmwareImages"; }

    // Every file and link below the firmware folder, relative to it, sorted.
    std::vector<std::string> firmwareFiles() const {
        std::vector<std::string> files;
        // A folder not yet made counts as no files; the directory iterator would throw on it.
        if (!std::filesystem::exists(firmwareFolder())) {
            return files;
        }
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(firmwareFolder())) {
            // Folders are left out, so a device folder made for a download that then failed does
            // not show up as a file.
            if (!entry.is_directory()) {
                files.push_back(
                    std::filesystem::relative(entry.path(), firmwareFolder()).string());
            }
        }
        // The iterator promises no order, so the list is sorted before it is compared with a fixed
        // one.
        std::sort(files.begin(), files.end());
        return files;
    }

    std::string read(const std::string& relative) const {
        return zqtest::TempFolder::read(firmwareFolder() + "/" + relative);
    }

    // Each test adds this release itself, so a test may also leave the service without it. Its
    // image is the reference for the bytes on disk.
    const CloudService::Release device = release(11, kQorMidi, "1.04");
};

// Without a current device the download pushes a single 0 and does not pass through 1.
TEST_F(FirmwareImageDownloadTest, withoutACurrentDeviceNothingIsAsked) {
    EXPECT_EQ(manager->performFirmwareImageDownload(0), 0u);
    EXPECT_EQ(states(), std::vector<int>{0});
    EXPECT_EQ(manager->getFirmwareImageDownloadState(0), 0u);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(FirmwareImageDownloadTest, aDownloadStoresTheCheckedImageAndTheSteps) {
    service.addRelease(device);
    prepare();
    EXPECT_EQ(manager->getFirmwareImageDownloadState(0), 0u);
    EXPECT_EQ(manager->getFirmwareImagePath(), "");
    // The state and path getters push the state as well, so their pushes are dropped before the
    // download is measured.
    integrator.clear();
    EXPECT_EQ(manager->performFirmwareImageDownload(0), 1u);
    EXPECT_EQ(states(), (std::vector<int>{1, 2}));
    EXPECT_EQ(firmwareFiles(),
              (std::vector<std::string>{kDevice + "/1.04.json", kDevice + "/1.04.svu"}));
    // Compared inside EXPECT_TRUE so that a failure does not print the whole binary image.
    EXPECT_TRUE(read(kDevice + "/1.04.svu") == device.image);
    ZqVariant steps;
    ASSERT_TRUE(ZqVariant::fromJSON(uxwebtest::bufferOf(read(kDevice + "/1.04.json")), steps));
    EXPECT_STREQ(ZqString(steps["steps"][0]["clientAction"], false).text(), "displayEula");
    EXPECT_EQ(manager->getFirmwareImageDownloadState(0), 2u);
    EXPECT_EQ(manager->getFirmwareImagePath(), firmwareFolder() + "/" + kDevice + "/1.04.svu");
    EXPECT_EQ(manager->getFirmwareStepsDataPath(0),
              firmwareFolder() + "/" + kDevice + "/1.04.json");
    // The agreement came with the steps, once.
    EXPECT_EQ(requestsOf("asset/data"), 1u);
    // The agreement is answered from what the download already fetched: the request count stays at
    // 1.
    EXPECT_EQ(manager->getEulaText(), "Agreement");
    EXPECT_EQ(requestsOf("asset/data"), 1u);
    // A later download of the same release writes both files again.
    EXPECT_EQ(manager->performFirmwareImageDownload(0), 1u);
    // Files in place do not spare the transfer: the image is fetched again, while the agreement is
    // not.
    EXPECT_EQ(requestsOf("getrelease"), 2u);
    EXPECT_EQ(requestsOf("asset/data"), 1u);
}

// The image belongs to the device and the steps to the host, so they part ways on disk:
// 2359296/1.04.svu and 2359296/2359297/1.04.json. The steps file is named after the device's
// version 1.04 although its content comes from the host's release 2.00.
TEST_F(FirmwareImageDownloadTest, stepsOfAHostComeFromTheHostsNewestRelease) {
    service.addRelease(device);
    CloudService::Release host = release(30, kHostMidi, "2.00");
    host.stepsJSON = R"({"steps":[{"clientAction":"host"}]})";
    service.addRelease(host);
    // The host's list has to be cached too, since its newest release supplies the steps; the end
    // of this test shows the failure without it.
    manager->getLatestFlashFirmwareVersion(kHostMidi);
    prepare();
    EXPECT_EQ(manager->performFirmwareImageDownload(kHostMidi), 1u);
    const std::string hostFolder = kDevice + "/" + std::to_string(kHostMidi);
    EXPECT_EQ(firmwareFiles(),
              (std::vector<std::string>{kDevice + "/1.04.svu", hostFolder + "/1.04.json"}));
    EXPECT_NE(read(hostFolder + "/1.04.json").find("host"), std::string::npos);
    // The state looks where the image was written, whatever the host.
    EXPECT_EQ(manager->getFirmwareImageDownloadState(kHostMidi), 2u);
    EXPECT_EQ(manager->getFirmwareStepsDataPath(kHostMidi),
              firmwareFolder() + "/" + hostFolder + "/1.04.json");
    // Host 0 means the steps directly in the device's folder, and this download put none there.
    EXPECT_EQ(manager->getFirmwareStepsDataPath(0), "");

    // A host without a cached release: the image is written, then the download fails.
    std::filesystem::remove_all(firmwareFolder() + "/" + kDevice);
    // The folder was emptied just above, so an image found afterwards must come from the next
    // download.
    integrator.clear();
    // The image is written before the steps are looked up, so it stays when they can't be had. The
    // call returns 0 and pushes 0, yet a later question for the state gives 2, because that looks
    // for the image.
    EXPECT_EQ(manager->performFirmwareImageDownload(0x240003), 0u);
    EXPECT_EQ(states(), (std::vector<int>{1, 0}));
    EXPECT_EQ(firmwareFiles(), std::vector<std::string>{kDevice + "/1.04.svu"});
    EXPECT_EQ(manager->getFirmwareImageDownloadState(0), 2u);
}

// The image can be had without a session, the steps can't. To know that both are in place, go by
// the download's result or the steps path, not by the state.
TEST_F(FirmwareImageDownloadTest, withoutALoginTheImageStaysAndTheStepsAreMissing) {
    service.addRelease(device);
    prepare(false);
    EXPECT_EQ(manager->performFirmwareImageDownload(0), 0u);
    EXPECT_EQ(states(), (std::vector<int>{1, 0}));
    EXPECT_EQ(firmwareFiles(), std::vector<std::string>{kDevice + "/1.04.svu"});
    // The steps are not even asked for without a session, so the failure is decided locally.
    EXPECT_EQ(requestsOf("updatesteps/get"), 0u);
    EXPECT_EQ(manager->getFirmwareImageDownloadState(0), 2u);
    EXPECT_EQ(manager->getFirmwareImagePath(), firmwareFolder() + "/" + kDevice + "/1.04.svu");
    EXPECT_EQ(manager->getFirmwareStepsDataPath(0), "");
}

TEST_F(FirmwareImageDownloadTest, aLogoutLeavesTheFirmwareFiles) {
    service.addRelease(device);
    prepare(false);
    // A real login in place of the bare token, so that the logout below has a session of the
    // manager to end.
    ASSERT_EQ(manager->performLogin("ann", "pw1"), CloudResult::kSuccess);
    ASSERT_EQ(manager->performFirmwareImageDownload(0), 1u);
    manager->performLogout();
    EXPECT_EQ(firmwareFiles(),
              (std::vector<std::string>{kDevice + "/1.04.json", kDevice + "/1.04.svu"}));
    EXPECT_EQ(manager->getFirmwareImageDownloadState(0), 2u);
}

// The image is looked for on disk at each question, so its removal shows at once, without a new
// download.
TEST_F(FirmwareImageDownloadTest, anImageDeletedFromOutsideIsNoLongerHandedOut) {
    service.addRelease(device);
    prepare();
    ASSERT_EQ(manager->performFirmwareImageDownload(0), 1u);
    std::filesystem::remove(firmwareFolder() + "/" + kDevice + "/1.04.svu");
    integrator.clear();
    EXPECT_EQ(manager->getFirmwareImagePath(), "");
    // The steps file still exists, but its path is withheld once the image is gone. This getter
    // and the one above each push a 0, which gives the two states below.
    EXPECT_EQ(manager->getFirmwareStepsDataPath(0), "");
    EXPECT_EQ(states(), (std::vector<int>{0, 0}));
}

// Holds one download open on a second thread while the test asks for another. The five minutes are
// an upper limit; releaseDelayed() ends the wait early.
TEST_F(FirmwareImageDownloadTest, aSecondRequestDuringADownloadAnswersAtOnce) {
    service.addRelease(device);
    prepare();
    // The image answer waits until the test releases it.
    server.setRoute("/getrelease", cloudsim::Route{200, {}, device.image, cloudsim::Fault::kDelay,
                                                   std::chrono::minutes(5), ""});
    // Written by the thread and read after join(), so the two accesses can't overlap.
    uint64_t first = 0;
    std::thread downloader([&] { first = manager->performFirmwareImageDownload(0); });
    // Waits until the server has seen the image request. From then on the download is surely under
    // way, and the checks below don't depend on timing.
    while (requestsOf("getrelease") == 0) {
        std::this_thread::yield();
    }
    EXPECT_EQ(manager->getFirmwareImageDownloadState(0), 1u);
    EXPECT_EQ(manager->performFirmwareImageDownload(0), 0u);
    EXPECT_EQ(requestsOf("getrelease"), 1u);
    // Must come before the join, which would otherwise sit through the whole delay.
    server.releaseDelayed();
    downloader.join();
    EXPECT_EQ(first, 1u);
    // In order: 1 from the first download, 1 from the state question, 0 from the refused second
    // call, 2 when the first one finishes. The refusal pushes 0 although the running download goes
    // on.
    EXPECT_EQ(states(), (std::vector<int>{1, 1, 0, 2}));
    EXPECT_EQ(manager->getFirmwareImageDownloadState(0), 2u);
}

// One row of the checks: what the service or the cache holds, and what the download then does.
struct CheckRow {
    const char* name;
    // Runs before prepare(), so that the list it sets up is the one that gets cached.
    std::function<void(FirmwareImageDownloadTest&)> arrange;
    uint64_t result;
    std::vector<int> states;
    bool written;  // the image and the steps file; else no file at all
    bool asksForTheImage;
};

class FirmwareImageCheckTest : public FirmwareImageDownloadTest,
                               public ::testing::WithParamInterface<CheckRow> {
public:
    // A release list of one record with the members given.
    void scriptList(const std::string& members, const std::string& version = "1.04") {
        // Replaces the answer to the list request as a whole. Version and members are pasted in as
        // they are, so the members must be valid JSON, and the size and digest may disagree with
        // the image.
        server.setRoute("/api/rest/v1/release/list",
                        uxwebtest::answer(uxwebtest::ok(R"({"releases":[{"id":11,"version":")" +
                                                        version + "\"," + members + "}]}")));
    }
    // The digest and size() match the device's image, so a row can spoil one value and keep the
    // other right.
    std::string digest() const { return CloudService::md5Of(device.image); }
    std::string size() const { return std::to_string(device.image.size()); }
    // Path of a file outside the firmware folder that must keep its content; empty in rows that
    // plant none.
    std::string planted;
};

TEST_P(FirmwareImageCheckTest, downloadedFirmwareIsCheckedBeforeItCounts) {
    const CheckRow& row = GetParam();
    row.arrange(*this);
    prepare();
    EXPECT_EQ(manager->performFirmwareImageDownload(0), row.result);
    EXPECT_EQ(states(), row.states);
    const std::vector<std::string> both{kDevice + "/1.04.json", kDevice + "/1.04.svu"};
    // A refused download leaves nothing behind, neither a partial image nor steps without an
    // image.
    EXPECT_EQ(firmwareFiles(), row.written ? both : std::vector<std::string>());
    if (row.written) {
        EXPECT_TRUE(read(kDevice + "/1.04.svu") == device.image);
        // Reading through a link would show the right bytes as well, so the kind of the entry is
        // checked on its own.
        EXPECT_FALSE(std::filesystem::is_symlink(firmwareFolder() + "/" + kDevice + "/1.04.svu"));
    }
    // Tells the two stages apart: a bad record is refused before any transfer, a bad image after
    // it.
    EXPECT_EQ(requestsOf("getrelease"), row.asksForTheImage ? 1u : 0u);
    EXPECT_EQ(manager->getFirmwareImageDownloadState(0), row.result == 1 ? 2u : 0u);
    if (row.result == 0) {
        EXPECT_EQ(manager->getFirmwareImagePath(), "");
        EXPECT_EQ(manager->getFirmwareStepsDataPath(0), "");
    }
    if (!planted.empty()) {
        EXPECT_EQ(zqtest::TempFolder::read(planted), "keep me");
    }
}

// The service states size and digest for this release as usual, so the version is the one thing
// wrong with it.
void addVersion(FirmwareImageDownloadTest& test, const std::string& version) {
    test.service.addRelease(test.release(11, kQorMidi, version));
}

void addDeviceWithFault(FirmwareImageDownloadTest& test, CloudService::ImageFault fault) {
    test.service.addRelease(test.device);
    test.service.setImageFault(fault);
}

// The cast holds because the rows run in the parameterized suite alone; with a plain
// FirmwareImageDownloadTest it would be undefined behaviour.
FirmwareImageCheckTest& checks(FirmwareImageDownloadTest& test) {
    return static_cast<FirmwareImageCheckTest&>(test);
}

// The version becomes a file name, so one with path parts, an empty one or one of 65 characters is
// refused before the image is requested. The state still goes to 1 first and then back to 0.
const CheckRow kCheckRows[] = {
    {"versionClimbingOut",
     [](FirmwareImageDownloadTest& t) {
         // Size and digest are those of the real image, which leaves the version as the sole
         // reason for the refusal.
         checks(t).scriptList(R"("filesize":)" + checks(t).size() + R"(,"md5Checksum":")" +
                                  checks(t).digest() + "\"",
                              "../../login");
     },
     0, {1, 0}, false, false},
    {"versionDotDot", [](FirmwareImageDownloadTest& t) { addVersion(t, ".."); }, 0, {1, 0},
     false, false},
    {"versionWithSlash", [](FirmwareImageDownloadTest& t) { addVersion(t, "a/b"); }, 0, {1, 0},
     false, false},
    {"versionEmpty", [](FirmwareImageDownloadTest& t) { addVersion(t, ""); }, 0, {1, 0}, false,
     false},
    {"version65Characters",
     [](FirmwareImageDownloadTest& t) { addVersion(t, std::string(65, '1')); }, 0, {1, 0},
     false, false},
    {"bodyCutShort",
     [](FirmwareImageDownloadTest& t) {
         addDeviceWithFault(t, CloudService::ImageFault::kCutShort);
     },
     0, {1, 0}, false, true},
    {"errorPageOfTheRightLength",
     [](FirmwareImageDownloadTest& t) {
         t.service.addRelease(t.device);
         std::string page = "<html><body>Internal error</body></html>";
         // Padded with spaces to the length of the image, so the size check passes and the digest
         // has to catch the page.
         page.resize(t.device.image.size(), ' ');
         t.server.setRoute("/getrelease", uxwebtest::answer(page));
     },
     0, {1, 0}, false, true},
    {"wrongDigest",
     [](FirmwareImageDownloadTest& t) {
         addDeviceWithFault(t, CloudService::ImageFault::kWrongDigest);
     },
     0, {1, 0}, false, true},
    {"rightDigestWrongSize",
     [](FirmwareImageDownloadTest& t) {
         addDeviceWithFault(t, CloudService::ImageFault::kWrongSize);
     },
     0, {1, 0}, false, true},
    {"noDigest", [](FirmwareImageDownloadTest& t) { checks(t).scriptList(R"("filesize":70)"); },
     0, {1, 0}, false, false},
    {"digestNotHexadecimal",
     [](FirmwareImageDownloadTest& t) {
         // 32 characters are the right length for an MD5 digest in hexadecimal, so what is wrong
         // is the letter g.
         checks(t).scriptList(R"("filesize":70,"md5Checksum":")" + std::string(32, 'g') + "\"");
     },
     0, {1, 0}, false, false},
    {"zeroSize",
     [](FirmwareImageDownloadTest& t) {
         checks(t).scriptList(R"("filesize":0,"md5Checksum":")" + checks(t).digest() + "\"");
     },
     0, {1, 0}, false, false},
    {"sizeAboveTheFirmwareBound",
     [](FirmwareImageDownloadTest& t) {
         // One byte more than 256 MiB, which is 268435456. The size is refused from the record,
         // before a transfer.
         checks(t).scriptList(R"("filesize":268435457,"md5Checksum":")" + checks(t).digest() +
                              "\"");
     },
     0, {1, 0}, false, false},
    {"upperCaseDigest",
     [](FirmwareImageDownloadTest& t) {
         // Same digest in capitals: the row expects success, so the comparison must not depend on
         // case.
         std::string upper = checks(t).digest();
         std::transform(upper.begin(), upper.end(), upper.begin(),
                        [](char c) { return static_cast<char>(std::toupper(c)); });
         checks(t).scriptList(R"("filesize":)" + checks(t).size() + R"(,"md5Checksum":")" +
                              upper + "\"");
         // The scripted list replaces the list answer alone; the release must still exist for its
         // image and steps to be served.
         t.service.addRelease(t.device);  // its image and steps
     },
     1, {1, 2}, true, true},
    {"linkPlantedAtTheImagePath",
     [](FirmwareImageDownloadTest& t) {
         t.service.addRelease(t.device);
         // Writing through the link would overwrite this file. The row expects the download to
         // succeed, the link to give way to a regular file and this content to survive.
         checks(t).planted = t.folder.write("elsewhere.bin", "keep me");
         std::filesystem::create_directories(t.firmwareFolder() + "/" + kDevice);
         std::filesystem::create_symlink(checks(t).planted,
                                         t.firmwareFolder() + "/" + kDevice + "/1.04.svu");
     },
     1, {1, 2}, true, true},
};

// GoogleTest takes the names into the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Rows, FirmwareImageCheckTest, ::testing::ValuesIn(kCheckRows),
                         [](const ::testing::TestParamInfo<CheckRow>& row) {
                             return std::string(row.param.name);
                         });

TEST_F(FirmwareImageDownloadTest, withTheFirmwareSwitchOffNothingIsDownloaded) {
    manager.reset();
    // Removes what the first manager may have made, so a folder found at the end would be the work
    // of the second.
    std::filesystem::remove_all(firmwareFolder());
    manager = make(false);
    service.addRelease(device);
    prepare();
    EXPECT_EQ(manager->performFirmwareImageDownload(0), 0u);
    // The switch is noticed after the download has announced itself, hence the 1 before the 0.
    EXPECT_EQ(states(), (std::vector<int>{1, 0}));
    EXPECT_EQ(requestsOf("getrelease"), 0u);
    EXPECT_FALSE(std::filesystem::exists(firmwareFolder()));
    EXPECT_EQ(manager->getFirmwareImagePath(), "");
    EXPECT_EQ(manager->getFirmwareStepsDataPath(0), "");
}

}  // namespace
