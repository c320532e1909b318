/*
 * Checks how release data is read and how the manager serves it. The first tests turn version
 * texts into packed words and JSON records into FirmwareRelease values without a manager; the
 * others ask the manager's catalogue on top of a simulated service. The questions for the latest
 * or a newer version fetch a device's list when none is cached, while the list, record and notes
 * getters read what is already there. So a test for a selection has to trigger the fetch first.
 * The USB catalogue answers without any request.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "FirmwareRelease.h"
#include "FirmwareTestSupport.h"
#include "UxWebTestSupport.h"

using cloudsim::CloudService;
using firmwaretest::kQorMidi;

namespace {

// Prints the word from its highest byte down, so a failure shows which field is off: 0x01040061
// becomes "01 04 00 61".
std::string bytesOf(uint32_t word) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x %02x %02x %02x", word >> 24, (word >> 16) & 0xFF,
                  (word >> 8) & 0xFF, word & 0xFF);
    return text;
}

// From the top byte down the word holds the major number, the minor number, a third number and a
// letter, so comparing two words as plain numbers compares the versions.
TEST(FirmwareReleaseVersionTest, versionTextsGiveTheirPackedWords) {
    struct Case {
        const char* text;
        const char* bytes;
    };
    const Case cases[] = {
        {"1.04", "01 04 00 00"},
        {"1.04a", "01 04 00 61"},
        {"1.04.2", "01 04 02 00"},
        {"1.04.2c", "01 04 02 63"},
        {"1.2.3", "01 23 00 00"},
        {"1.3a", "01 30 00 61"},
        {"2.0.0.0", "02 00 00 00"},
        {"1.10.0.1", "01 10 00 61"},
        {"", "00 00 00 00"},
        // The fourth number counts letters from 1 = 'a'; 27 is past 'z' and makes none.
        {"1.2.3.27", "01 02 03 00"},
        {"1.2.3.26", "01 02 03 7a"},
        // An upper-case letter is folded.
        {"1.04C", "01 04 00 63"},
        {"1.04.2B", "01 04 02 62"},
        // Fields are cut to their widths, never spilling into a neighbour.
        {"300.255.300.0", "2c 95 2c 00"},
        {"-1.04", "ff 04 00 00"},
        {"1.04.-1", "01 04 ff 00"},
        // A number beyond 32 bits makes its form not fit; with no other form left, 0.
        {"4294967297.04", "00 00 00 00"},
        {"99999999999999999999", "00 00 00 00"},
        {"1.04.4294967296", "00 00 00 00"},
        // ...while a later form may still fit the start of the text.
        {"1.4294967296.0.1", "01 42 00 00"},
        {"garbage", "00 00 00 00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bytesOf(FirmwareReleaseVersion::parse(c.text)), c.bytes) << '"' << c.text << '"';
    }
}

ZqVariant recordOf(const std::string& json) {
    ZqVariant record;
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(ZqVariant::fromJSON(uxwebtest::bufferOf(json), record)) << json;
    return record;
}

// The same value is put into an unsigned and two signed members. A value that does not fit the
// member's type gives 0 and is not cut to fit: 1.5 does not become 1, nor "12x" 12.
TEST(FirmwareReleaseRecordTest, numbersFollowTheirConversionRules) {
    struct Case {
        const char* json;  // the value of the member under test
        uint64_t id;       // read as "id"
        int64_t signedValue;  // read as "filesize" and "release_date_unix"
    };
    // The limits show the difference between the types: 18446744073709551615 is the largest
    // unsigned 64-bit number, so it fits the id but gives 0 as a signed value. One more, given as
    // text, is 0 in both.
    const Case cases[] = {
        {"42", 42, 42},
        {"-5", 0, -5},
        {"true", 1, 1},
        {"false", 0, 0},
        {"\"123\"", 123, 123},
        {"\"-7\"", 0, -7},
        {"\"12x\"", 0, 0},
        {"\"-\"", 0, 0},
        {"\"\"", 0, 0},
        {"\" 5\"", 0, 0},
        {"1.5", 0, 0},
        {"null", 0, 0},
        {"[1]", 0, 0},
        {"{}", 0, 0},
        {"18446744073709551615", 18446744073709551615ull, 0},
        {"9223372036854775807", 9223372036854775807ull, 9223372036854775807ll},
        {"\"18446744073709551615\"", 18446744073709551615ull, 0},
        {"\"18446744073709551616\"", 0, 0},
        {"\"-9223372036854775808\"", 0, INT64_MIN},
        {"\"-9223372036854775809\"", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const std::string value = c.json;
        const FirmwareRelease release = FirmwareRelease::fromRecord(
            recordOf("{\"id\":" + value + ",\"filesize\":" + value +
                     ",\"release_date_unix\":" + value + "}"),
            false);
        EXPECT_EQ(release.id, c.id);
        EXPECT_EQ(release.filesize, c.signedValue);
        EXPECT_EQ(release.release_date_unix, c.signedValue);
    }
}

// A number or a boolean takes its text form, while null, an array and a missing member give an
// empty text. "shortnote" and "short_note" are two members, and neither fills in for the other.
TEST(FirmwareReleaseRecordTest, textsTakeTheTextFormAndTheTwoShortNotesStayApart) {
    const FirmwareRelease release = FirmwareRelease::fromRecord(
        recordOf(R"({"version":"1.04","description":7,"build_string":true,"md5Checksum":null,
                     "pre_update_url":[1],"shortnote":"one","short_note":"two",
                     "release_date":"2026-12-01"})"),
        true);
    EXPECT_EQ(release.version, "1.04");
    EXPECT_EQ(release.description, "7");
    EXPECT_EQ(release.build_string, "true");
    EXPECT_EQ(release.md5Checksum, "");
    EXPECT_EQ(release.pre_update_url, "");
    EXPECT_EQ(release.post_update_url, "");
    EXPECT_EQ(release.shortnote, "one");
    EXPECT_EQ(release.short_note, "two");
    EXPECT_EQ(release.release_date, "2026-12-01");
    EXPECT_EQ(release.videoUrl, "");
    EXPECT_TRUE(release.fetchedWhileLoggedIn);
}

class FirmwareReleaseCatalogueTest : public firmwaretest::FirmwareManagerFixture {};

TEST_F(FirmwareReleaseCatalogueTest, midiIdZeroAsksNothing) {
    // Starts as true, so the check below proves that the call writes false even when it refuses.
    bool available = true;
    EXPECT_EQ(manager->isNewerFirmwareAvailable(available, 0, 0), CloudResult::kNoDevice);
    EXPECT_FALSE(available);
    EXPECT_EQ(manager->getLatestFlashFirmwareVersion(0), 0u);
    EXPECT_TRUE(manager->getFlashFirmwareUpdatesData(0).empty());
    EXPECT_TRUE(server.requests().empty());
}

// The release 9.99 belongs to a neighbouring device and must not count for this one.
TEST_F(FirmwareReleaseCatalogueTest, newerFirmwareIsTheNewestReleaseAboveTheInstalledOne) {
    service.addRelease(release(11, kQorMidi, "1.04"));
    service.addRelease(release(10, kQorMidi, "1.02"));
    service.addRelease(release(20, kQorMidi + 1, "9.99"));
    struct Case {
        uint32_t installed;
        bool available;
    };
    // The installed version 1.04a, 0x01040061, is above 0x01040000 because the letter sits in the
    // lowest byte, so 1.04 is no update for it. An installed version of 0 is below every release
    // here.
    for (const Case& c : {Case{0x01030000, true}, Case{0x01040000, false},
                          Case{0x01040061, false}, Case{0, true}}) {
        SCOPED_TRACE(bytesOf(c.installed));
        // Set to the opposite of the expected value, so a call that leaves it untouched fails.
        bool available = !c.available;
        EXPECT_EQ(manager->isNewerFirmwareAvailable(available, kQorMidi, c.installed),
                  CloudResult::kSuccess);
        EXPECT_EQ(available, c.available);
    }
    // Fetched once, then served from the cache, in the service's order.
    EXPECT_EQ(requestsOf("release/list"), 1u);
    EXPECT_EQ(manager->getLatestFlashFirmwareVersion(kQorMidi), 0x01040000u);
    EXPECT_EQ(manager->getFlashFirmwareUpdatesData(kQorMidi),
              (std::vector<std::string>{"1.04", "1.02"}));
    EXPECT_EQ(requestsOf("release/list"), 1u);
    EXPECT_EQ(manager->getLatestUSBFirmwareVersion(), 0x01040000u);
}

TEST_F(FirmwareReleaseCatalogueTest, aDeviceNeverFetchedListsNothingAndIsFetchedLater) {
    service.addRelease(release(11, kQorMidi, "1.04"));
    // Neither this getter nor getReleaseRecord() starts a fetch: they report nothing, and the
    // request count below stays 0.
    EXPECT_TRUE(manager->getFlashFirmwareUpdatesData(kQorMidi).empty());
    FirmwareRelease record;
    EXPECT_FALSE(manager->getReleaseRecord(record, kQorMidi, 0));
    EXPECT_EQ(requestsOf("release/list"), 0u);
    EXPECT_EQ(manager->getLatestFlashFirmwareVersion(kQorMidi), 0x01040000u);
    EXPECT_EQ(requestsOf("release/list"), 1u);
}

// A list without releases is not cached, so the next question asks again. The caller gets kSuccess
// with available set to false, the same as for a device that is up to date.
TEST_F(FirmwareReleaseCatalogueTest, aFailedOrEmptyFetchMeansNoUpdateAndIsTriedAgain) {
    service.addRelease(release(11, kQorMidi, "1.04"));
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"service error", [&] { service.injectServiceError("release/list", 500, "Down"); }},
        {"empty list",
         [&] { service.setReleaseListShape(CloudService::ReleaseListShape::kEmptyReleases); }},
        {"no releases",
         [&] { service.setReleaseListShape(CloudService::ReleaseListShape::kNoReleases); }},
        {"error page", [&] {
             service.injectAnswer("release/list", uxwebtest::fault(cloudsim::Fault::kHtmlError));
         }},
    };
    size_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        bool available = true;
        EXPECT_EQ(manager->isNewerFirmwareAvailable(available, kQorMidi, 0x01000000),
                  CloudResult::kSuccess);
        EXPECT_FALSE(available);
        EXPECT_TRUE(manager->getFlashFirmwareUpdatesData(kQorMidi).empty());
        // One request for each round: the version question asks the service, and the list getter
        // after it adds none.
        EXPECT_EQ(requestsOf("release/list"), ++expected);
        // The list shape lasts until it is set back, so without this the later rounds and the
        // final question would still get no releases.
        service.setReleaseListShape(CloudService::ReleaseListShape::kNormal);
    }
    // Once the service answers, the list is there.
    bool available = false;
    EXPECT_EQ(manager->isNewerFirmwareAvailable(available, kQorMidi, 0x01000000),
              CloudResult::kSuccess);
    EXPECT_TRUE(available);
    EXPECT_EQ(requestsOf("release/list"), ++expected);
}

// Walks the refusals in turn: no device, a device without a cached list, an index past the end.
// Each needs the step before it to be cleared first.
TEST_F(FirmwareReleaseCatalogueTest, theSelectionOfTheCurrentDevice) {
    service.addRelease(release(11, kQorMidi, "1.04"));
    service.addRelease(release(10, kQorMidi, "1.02"));
    EXPECT_EQ(manager->setFirmwareImageIndex(0), CloudResult::kNoDevice);
    manager->setCurrentDevice(kQorMidi, 0x01020000);
    EXPECT_EQ(manager->currentDeviceFirmwareVersion(), 0x01020000u);
    // Making a device current does not fetch its list, so an index has nothing to point at yet.
    EXPECT_EQ(manager->setFirmwareImageIndex(0), CloudResult::kMissing);
    EXPECT_EQ(manager->getFirmwareImageReleaseNotes(), "");
    manager->getLatestFlashFirmwareVersion(kQorMidi);
    // Two releases allow the indexes 0 and 1. The refused 2 leaves the selection at 0, so the
    // notes are still those of 1.04.
    EXPECT_EQ(manager->setFirmwareImageIndex(2), CloudResult::kOutOfRange);
    EXPECT_EQ(manager->firmwareImageIndex(), 0u);
    EXPECT_EQ(manager->getFirmwareImageReleaseNotes(), "Notes of 1.04");
    EXPECT_EQ(manager->setFirmwareImageIndex(1), CloudResult::kSuccess);
    EXPECT_EQ(manager->firmwareImageIndex(), 1u);
    EXPECT_EQ(manager->getFirmwareImageReleaseNotes(), "Notes of 1.02");
    EXPECT_EQ(manager->getFirmwareImageReleaseDate(), "2026-12-01");
    EXPECT_EQ(manager->getFirmwareImageVideoURL(), "");
    FirmwareRelease record;
    ASSERT_TRUE(manager->getReleaseRecord(record, kQorMidi, 1));
    EXPECT_EQ(record.id, 10u);
    EXPECT_EQ(record.filesize, static_cast<int64_t>(release(10, kQorMidi, "1.02").image.size()));
    EXPECT_EQ(record.md5Checksum, CloudService::md5Of(release(10, kQorMidi, "1.02").image));
    // The list was fetched without a login, and the record remembers that from the time of the
    // fetch.
    EXPECT_FALSE(record.fetchedWhileLoggedIn);
    // Another device current: the index stays, and points at nothing of that device.
    manager->setCurrentDevice(kQorMidi + 1, 0);
    // The index is kept apart from the device, so code that changes the device must not assume
    // that the old index fits the new list.
    EXPECT_EQ(manager->firmwareImageIndex(), 1u);
    EXPECT_EQ(manager->getFirmwareImageReleaseNotes(), "");
    // No device.
    manager->setCurrentDevice(0, 0);
    EXPECT_EQ(manager->getFirmwareImageReleaseDate(), "");
}

TEST_F(FirmwareReleaseCatalogueTest, theUsbCatalogueBelongsToOneDevice) {
    constexpr uint32_t kUsbDevice = 0x140005;
    EXPECT_EQ(manager->getUSBFirmwareUpdatesData(kUsbDevice),
              (std::vector<std::string>{"1.04", "1.01"}));
    EXPECT_TRUE(manager->getUSBFirmwareUpdatesData(kQorMidi).empty());
    struct Case {
        uint32_t device;
        uint32_t index;
        CloudAssetManagerResult result;
        uint32_t selected;
    };
    // The device is checked before the range: index 5 on the other device gives kNotApplicable,
    // not kOutOfRange. The rows share one selection, and the last one sets it back to 0 for the
    // notes read after the loop.
    const Case cases[] = {
        {kQorMidi, 0, CloudResult::kNotApplicable, 0},
        {kQorMidi, 5, CloudResult::kNotApplicable, 0},
        {kUsbDevice, 2, CloudResult::kOutOfRange, 0},
        {kUsbDevice, 1, CloudResult::kSuccess, 1},
        {kUsbDevice, 0, CloudResult::kSuccess, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.device) + "/" + std::to_string(c.index));
        manager->setCurrentDevice(c.device, 0);
        EXPECT_EQ(manager->setUSBFirmwareImageIndex(c.index), c.result);
        EXPECT_EQ(manager->usbFirmwareImageIndex(), c.selected);
    }
    manager->setCurrentDevice(kUsbDevice, 0);
    // The notes of entry 0 are kept to be compared with those of entry 1, which shows that the
    // getter follows the index.
    const std::string latestNote = manager->getUSBFirmwareReleaseNotes();
    EXPECT_FALSE(latestNote.empty());
    ASSERT_EQ(manager->setUSBFirmwareImageIndex(1), CloudResult::kSuccess);
    EXPECT_EQ(manager->getUSBFirmwareReleaseNotes(),
              "This is the initial factory USB firmware update.");
    EXPECT_NE(latestNote, manager->getUSBFirmwareReleaseNotes());
    // The index is still 1 here; the notes are empty because they are given for the USB device
    // alone.
    manager->setCurrentDevice(kQorMidi, 0);
    EXPECT_EQ(manager->getUSBFirmwareReleaseNotes(), "");
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
