#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CloudManagerTestSupport.h"
#include "ScopedFileSizeLimit.h"
#include "ZqVariant.h"

namespace {

namespace fs = std::filesystem;
using managertest::kExtension;
using managertest::presetJSON;
using uxwebtest::bufferOf;
using uxwebtest::textOf;

// A manager with the cloud presets on over the folder "Cache".
class PresetLibraryTest : public managertest::ManagerFixture {
protected:
    void SetUp() override {
        ManagerFixture::SetUp();
        root = folder.file("Cache");
        manager = make(root, 0, false, true);
    }
    void TearDown() override {
        manager.reset();
        ManagerFixture::TearDown();
    }

    std::string info() const { return root + "/userPresetInfo.json"; }
    std::string presetPath(const std::string& id) const {
        return root + "/UserCloudPresets/" + id + kExtension;
    }
    std::string store(const std::string& id, const std::string& name, int32_t revision = 3,
                      int32_t state = kUserPresetInSync, const std::string& posted = "2026-01-02") {
        return manager->storeCloudPresetFile(bufferOf(presetJSON(name)), id, posted, revision,
                                             true, state);
    }
    // The entries "userPresetInfo.json" and its journal hold, as a manager starting on the
    // folder reads them; an empty object when the file cannot be read.
    ZqVariant infoFile() const {
        ZqVariant parsed;
        CloudAssetManager::readUserPresetInfoAt(root, parsed);
        return parsed;
    }
    // Every file below the temporary folder, as paths relative to it.
    std::vector<std::string> allFiles() const {
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
            if (!entry.is_directory()) {
                files.push_back(fs::relative(entry.path(), folder.path()).string());
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    std::string root;
    std::unique_ptr<CloudAssetManager> manager;
};

TEST_F(PresetLibraryTest, theListFollowsTheByteOrderOfTheIds) {
    EXPECT_TRUE(manager->getUserCloudPresetData().empty());
    ASSERT_EQ(store("999", "Nine"), presetPath("999"));
    ASSERT_EQ(store("1000", "Thousand", 4, kUserPresetInSync, "2026-03-04"), presetPath("1000"));
    EXPECT_EQ(manager->getUserCloudPresetData(),
              (std::vector<std::string>{"Thousand", "1000", "Nine", "999"}));
    EXPECT_EQ(manager->getUserCloudPresetField("1000"), "2026-03-04");
    EXPECT_EQ(manager->loadUserCloudPreset("999"), presetPath("999"));

    // An unknown id and a vanished file: no path, "N/A" only for the unknown id, and the
    // record of the vanished file stays listed.
    ASSERT_TRUE(fs::remove(presetPath("999")));
    struct Case {
        const char* id;
        const char* field;
    };
    for (const Case& c : {Case{"12", "N/A"}, Case{"999", "2026-01-02"}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(manager->loadUserCloudPreset(c.id), "");
        EXPECT_EQ(manager->getUserCloudPresetField(c.id), c.field);
        ZqBuffer out;
        EXPECT_FALSE(manager->readUserCloudPresetFile(c.id, out));
        EXPECT_EQ(manager->getUserCloudPresetData().size(), 4u);
    }
}

TEST_F(PresetLibraryTest, toneIdsAndNamesAreReadFromThePresetBytes) {
    struct Case {
        std::string bytes;
        uint64_t toneID;
        std::string name;
    };
    const Case cases[] = {
        {presetJSON("A", "\"12345\""), 12345, "A"},
        {presetJSON("B", "\"-5\""), 0, "B"},
        {presetJSON("C", "\"12a\""), 0, "C"},
        {presetJSON("D", "\"\""), 0, "D"},
        {presetJSON("E", "\" 7\""), 0, "E"},
        {presetJSON("F", "\"99999999999999999999\""), 0, "F"},
        {presetJSON("G", "7"), 7, "G"},
        {presetJSON("H", "-7"), 0, "H"},
        {presetJSON("I", "18446744073709551615"), UINT64_MAX, "I"},
        {presetJSON("J", "2.5"), 0, "J"},
        {presetJSON("K", "true"), 1, "K"},
        {presetJSON("L", "[1]"), 0, "L"},
        {presetJSON("M"), 0, "M"},
        {"{\"data\": {\"meta\": {\"name\": 42}}}", 0, "42"},
        {"[1, 2]", 0, ""},
        {"not json at all", UINT64_MAX, ""},
        {"", UINT64_MAX, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(CloudAssetManager::getPresetToneID(bufferOf(c.bytes)), c.toneID);
        EXPECT_EQ(CloudAssetManager::getPresetName(bufferOf(c.bytes)), c.name);
    }
    EXPECT_EQ(CloudAssetManager::toneIDToString(UINT64_MAX), "18446744073709551615");
    EXPECT_EQ(CloudAssetManager::intToString(-42), "-42");
}

TEST_F(PresetLibraryTest, aStoreRecordsThePresetAndItsEntry) {
    // Missing, empty and unparsable files all end as a file holding the new entry only; an
    // existing file keeps its other entries, and the same id stored again is replaced.
    struct Case {
        const char* label;
        const char* before;  // null: no file
        std::vector<std::string> idsAfter;
    };
    const Case cases[] = {
        {"missing", nullptr, {"77"}},
        {"empty", "", {"77"}},
        {"not JSON", "{broken", {"77"}},
        {"a list", "[1, 2]", {"77"}},
        {"other entries", "{\"5\": 4, \"77\": {\"revision\": 1}}", {"5", "77"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(info());
        if (c.before != nullptr) {
            folder.write("Cache/userPresetInfo.json", c.before);
        }
        ASSERT_EQ(store("77", "Seventy", 9, kUserPresetRevisionPending, "yesterday"),
                  presetPath("77"));
        const ZqVariant stored = infoFile();
        ASSERT_NE(stored.dictionary(), nullptr);
        std::vector<std::string> ids;
        for (auto it = stored.dictionary()->begin(); !it.atEnd(); ++it) {
            ids.emplace_back(ZqString(it.key(), false).text());
        }
        EXPECT_EQ(ids, c.idsAfter);
        EXPECT_EQ(stored.get("77").get("revision").toInt32(), 9);
        EXPECT_EQ(stored.get("77").get("state").toInt32(), kUserPresetRevisionPending);
        EXPECT_EQ(manager->getStoredRevision("77"), 9);
        EXPECT_EQ(manager->getStoredPostedDate("77"), "yesterday");
    }
    // The second store of an id overwrites the file, the record and the entry.
    ASSERT_EQ(store("77", "Renamed", 10, kUserPresetInSync, "today"), presetPath("77"));
    EXPECT_EQ(zqtest::TempFolder::read(presetPath("77")), presetJSON("Renamed"));
    EXPECT_EQ(manager->getUserCloudPresetData(), (std::vector<std::string>{"Renamed", "77"}));
    EXPECT_EQ(manager->getUserCloudPresetField("77"), "today");
    EXPECT_EQ(manager->getStoredRevision("77"), 10);
    ZqBuffer out = bufferOf("kept:");
    ASSERT_TRUE(manager->readUserCloudPresetFile("77", out));
    EXPECT_EQ(textOf(out), "kept:" + presetJSON("Renamed"));

    // Bytes that are not JSON write nothing at all.
    EXPECT_EQ(manager->storeCloudPresetFile(bufferOf("<xml/>"), "78", "now", 1, true, 0), "");
    EXPECT_FALSE(fs::exists(presetPath("78")));
    EXPECT_EQ(manager->getStoredRevision("78"), 0);
    EXPECT_EQ(manager->getUserCloudPresetField("78"), "N/A");
}

TEST_F(PresetLibraryTest, removalDropsTheRecordAndKeepsOnlyAPendingDeletion) {
    struct Case {
        int32_t pendingState;
        bool entryKept;
    };
    for (const Case& c : {Case{kUserPresetDeletePending, true}, Case{kUserPresetInSync, false},
                          Case{7, false}}) {
        SCOPED_TRACE(c.pendingState);
        ASSERT_FALSE(store("41", "Gone").empty());
        ASSERT_FALSE(store("42", "Stays").empty());
        EXPECT_TRUE(manager->removeUserCloudPresetLocally("41", c.pendingState));
        EXPECT_FALSE(fs::exists(presetPath("41")));
        EXPECT_TRUE(fs::exists(presetPath("42")));
        EXPECT_EQ(manager->getUserCloudPresetData(), (std::vector<std::string>{"Stays", "42"}));
        const ZqVariant stored = infoFile();
        EXPECT_EQ(stored.get("42").get("revision").toInt32(), 3);
        if (c.entryKept) {
            EXPECT_EQ(stored.get("41").type(), kVarInt32);
            EXPECT_EQ(stored.get("41").toInt32(), kUserPresetDeletePending);
            // A bare pending deletion has no revision and no date.
            EXPECT_EQ(manager->getStoredRevision("41"), 0);
            EXPECT_EQ(manager->getStoredPostedDate("41"), "");
        } else {
            EXPECT_TRUE(stored.get("41").isNull());
        }
    }
    // An id that has no record and no entry adds nothing, even as a pending deletion; an
    // unreadable file is left as it is and the record still goes.
    const std::string before = zqtest::TempFolder::read(info());
    EXPECT_TRUE(manager->removeUserCloudPresetLocally("5", kUserPresetDeletePending));
    EXPECT_EQ(zqtest::TempFolder::read(info()), before);
    folder.write("Cache/userPresetInfo.json", "{broken");
    EXPECT_TRUE(manager->removeUserCloudPresetLocally("42", kUserPresetInSync));
    EXPECT_EQ(zqtest::TempFolder::read(info()), "{broken");
    EXPECT_TRUE(manager->getUserCloudPresetData().empty());
    EXPECT_FALSE(fs::exists(presetPath("42")));
}

// A store outside a pass appends its entry to the journal beside the file, flushed before it
// answers: what a manager starting on the folder reads has every entry, the file itself is left
// alone until the journal holds more records than the file has entries, and then the file is
// written whole and the journal goes.
TEST_F(PresetLibraryTest, storesAreJournalledAndTheJournalIsFoldedIntoTheFile) {
    const std::string journal = root + "/userPresetInfo.journal";
    ASSERT_FALSE(store("12", "Twelve", 1).empty());
    EXPECT_FALSE(fs::exists(journal));
    const std::string firstFile = zqtest::TempFolder::read(info());
    for (int n = 20; n < 30; ++n) {
        ASSERT_FALSE(store(std::to_string(n), "P", n, kUserPresetNewPending).empty());
    }
    EXPECT_TRUE(manager->removeUserCloudPresetLocally("21", kUserPresetInSync));
    EXPECT_TRUE(manager->removeUserCloudPresetLocally("22", kUserPresetDeletePending));
    EXPECT_TRUE(fs::exists(journal));
    EXPECT_EQ(zqtest::TempFolder::read(info()), firstFile);
    ZqVariant read = infoFile();
    EXPECT_EQ(read.count(), 10u);
    EXPECT_EQ(read.get("29").get("revision").toInt32(), 29);
    EXPECT_EQ(read.get("29").get("state").toInt32(), kUserPresetNewPending);
    EXPECT_TRUE(read.get("21").isNull());
    EXPECT_EQ(read.get("22").toInt32(), kUserPresetDeletePending);
    // A manager starting on the folder answers the same.
    manager = make(root, 0, false, true);
    EXPECT_EQ(manager->getStoredRevision("28"), 28);
    EXPECT_EQ(manager->getStoredRevision("21"), 0);

    // Sixty-four records in all, then the next store writes the whole file.
    for (int n = 0; manager && fs::exists(journal) && n < 60; ++n) {
        ASSERT_FALSE(store("12", "Twelve", 100 + n).empty());
    }
    EXPECT_FALSE(fs::exists(journal));
    ZqVariant whole;
    ASSERT_TRUE(ZqVariant::fromJSON(bufferOf(zqtest::TempFolder::read(info())), whole));
    EXPECT_EQ(whole.count(), 10u);
    EXPECT_EQ(whole.get("29").get("state").toInt32(), kUserPresetNewPending);
    EXPECT_EQ(whole.get("12").get("revision").toInt32(), manager->getStoredRevision("12"));
}

// What a crash can leave: a journal whose last line was cut while it was written (that store
// never answered), and a journal of a file that was written whole since (the crash came before
// the journal was removed).
TEST_F(PresetLibraryTest, aCutJournalLineAndAJournalOfAnEarlierFileAreLeftOut) {
    const std::string journal = root + "/userPresetInfo.journal";
    ASSERT_FALSE(store("12", "Twelve", 1).empty());
    ASSERT_FALSE(store("13", "Thirteen", 2, kUserPresetRevisionPending).empty());
    manager.reset();
    {
        std::ofstream cut(journal, std::ios::app | std::ios::binary);
        cut << "{ \"set\": \"14\", \"entry\": { \"revi";
    }
    EXPECT_EQ(infoFile().count(), 2u);
    manager = make(root, 0, false, true);
    EXPECT_EQ(manager->getStoredRevision("13"), 2);
    EXPECT_EQ(manager->getStoredRevision("14"), 0);
    // The next store goes into the file itself, with the journal's whole records.
    ASSERT_FALSE(store("15", "Fifteen", 5, kUserPresetRevisionPending).empty());
    EXPECT_FALSE(fs::exists(journal));
    ZqVariant whole;
    ASSERT_TRUE(ZqVariant::fromJSON(bufferOf(zqtest::TempFolder::read(info())), whole));
    EXPECT_EQ(whole.count(), 3u);
    EXPECT_EQ(whole.get("13").get("revision").toInt32(), 2);

    // A journal that continues another file is not applied to this one, and goes.
    ASSERT_FALSE(store("16", "Sixteen", 6, kUserPresetRevisionPending).empty());
    ASSERT_TRUE(fs::exists(journal));
    const std::string left = zqtest::TempFolder::read(journal);
    manager.reset();
    folder.write("Cache/userPresetInfo.json", "{\"12\": {\"revision\": 9, \"state\": 0}}");
    EXPECT_EQ(infoFile().count(), 1u);
    manager = make(root, 0, false, true);
    EXPECT_EQ(manager->getStoredRevision("16"), 0);
    EXPECT_EQ(manager->getStoredRevision("12"), 9);
    EXPECT_FALSE(fs::exists(journal));
}

TEST_F(PresetLibraryTest, theStoredFieldsOfAMissingFileReadAsUnknown) {
    EXPECT_EQ(manager->getStoredRevision("1"), -1);
    EXPECT_EQ(manager->getStoredPostedDate("1"), "N/A");
    EXPECT_TRUE(manager->isUserPresetInfoEmpty());
    ZqVariant out(7);
    EXPECT_FALSE(manager->readUserPresetInfo(out));
    EXPECT_NE(out.dictionary(), nullptr);
    folder.write("Cache/userPresetInfo.json", "");
    EXPECT_TRUE(manager->isUserPresetInfoEmpty());
    EXPECT_EQ(manager->getStoredRevision("1"), -1);
    folder.write("Cache/userPresetInfo.json", "{\"1\": {\"state\": 1}}");
    EXPECT_FALSE(manager->isUserPresetInfoEmpty());
    EXPECT_EQ(manager->getStoredRevision("1"), 0);
    EXPECT_EQ(manager->getStoredPostedDate("1"), "");
}

TEST_F(PresetLibraryTest, localIdsAvoidCachedFilesForFiftyCandidates) {
    for (int32_t n = 0; n < 50; ++n) {
        folder.write("Cache/UserCloudPresets/" + std::to_string(n) + kExtension, "{}");
    }
    int32_t next = 0;
    manager->setLocalIDSourceForTesting([&] { return next++; });
    EXPECT_EQ(manager->makeLocalPresetID(), "");
    EXPECT_EQ(next, 50);
    // The 51st number of a later call is free.
    next = 1;
    EXPECT_EQ(manager->makeLocalPresetID(), "50");
    // Without the seam the numbers come from rand.
    manager->setLocalIDSourceForTesting(nullptr);
    EXPECT_TRUE(CloudAssetManager::isPresetIDValid(manager->makeLocalPresetID()));
}

TEST_F(PresetLibraryTest, onlyCanonicalToneIdsBecomeFileNames) {
    ASSERT_FALSE(store("12", "Twelve").empty());
    struct Case {
        std::string id;
        bool accepted;
    };
    const Case cases[] = {
        {"0", true},
        {"7", true},
        {"18446744073709551615", true},
        {"18446744073709551616", false},
        {"", false},
        {"007", false},
        {"00", false},
        {"-5", false},
        {"+5", false},
        {"7.5", false},
        {" 7", false},
        {"1/2", false},
        {"../login", false},
        {"..", false},
        {"12/../../userPresetInfo", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("id \"" + c.id + "\"");
        EXPECT_EQ(CloudAssetManager::isPresetIDValid(c.id), c.accepted);
        const std::string path = store(c.id, "P");
        EXPECT_EQ(path, c.accepted ? presetPath(c.id) : "");
        ZqBuffer out;
        EXPECT_EQ(manager->readUserCloudPresetFile(c.id, out), c.accepted);
        EXPECT_TRUE(manager->removeUserCloudPresetLocally(c.id, kUserPresetInSync));
        EXPECT_EQ(manager->getUserCloudPresetField(c.id), "N/A");
    }
    // Nothing was written outside the cache folders and no other preset was touched.
    EXPECT_EQ(allFiles(), (std::vector<std::string>{"Cache/UserCloudPresets/12.qorzqp",
                                                    "Cache/userPresetInfo.journal",
                                                    "Cache/userPresetInfo.json"}));
    EXPECT_EQ(infoFile().count(), 1u);
}

TEST_F(PresetLibraryTest, withTheCloudPresetsOffNothingIsCached) {
    manager = make(folder.file("Off"), 0, false, false);
    EXPECT_EQ(store("12", "Twelve"), "");
    EXPECT_EQ(manager->storeCloudPresetFile(bufferOf(presetJSON("S")), "12", "", 0, false, 0),
              "");
    EXPECT_EQ(manager->makeLocalPresetID(), "");
    ZqBuffer out;
    EXPECT_FALSE(manager->readUserCloudPresetFile("12", out));
    EXPECT_TRUE(manager->getUserCloudPresetData().empty());
    // Construction made the root only; nothing below it nor at the file-system root.
    EXPECT_TRUE(fs::is_empty(folder.file("Off")));
    EXPECT_FALSE(fs::exists("/12" + std::string(kExtension)));
}

TEST_F(PresetLibraryTest, aSearchedPresetIsCachedForItsSearchRecordOnly) {
    const std::string searched = root + "/SearchCloudPresets/31" + kExtension;
    // Without a search record the file is written but no path is answered.
    EXPECT_EQ(manager->storeCloudPresetFile(bufferOf(presetJSON("S")), "31", "", 0, false, 0),
              "");
    EXPECT_TRUE(fs::exists(searched));
    CloudSearchRecord record;
    record.name = "S";
    manager->setSearchRecordForTesting("31", record);
    EXPECT_EQ(manager->storeCloudPresetFile(bufferOf(presetJSON("S")), "31", "", 0, false, 0),
              searched);
    EXPECT_EQ(manager->searchRecordForTesting("31").presetFilePath, searched);
    // The user's library is not touched by a searched preset.
    EXPECT_TRUE(manager->getUserCloudPresetData().empty());
    EXPECT_FALSE(fs::exists(info()));
}

// The kernel refuses files above a size for this process while the limit lives, so that a write
// fails half-way (a read-only folder would not stop root).
TEST_F(PresetLibraryTest, failedWritesLeaveTheOldFilesAsTheyWere) {
    ASSERT_FALSE(store("12", "Twelve", 1).empty());
    for (int n = 100; n < 110; ++n) {
        ASSERT_FALSE(store(std::to_string(n), "Filler").empty());
    }
    const std::string oldPreset = zqtest::TempFolder::read(presetPath("12"));
    // The bookkeeping: the file and the journal of the stores since it was written.
    const auto bookkeeping = [&] {
        return zqtest::TempFolder::read(info()) + "|" +
               zqtest::TempFolder::read(root + "/userPresetInfo.journal");
    };
    const std::string oldInfo = bookkeeping();
    ASSERT_GT(oldInfo.size(), 400u);

    // A preset file too large to write: the old file stays byte for byte, nothing else moves.
    {
        zqtest::ScopedFileSizeLimit limit(200);
        ASSERT_TRUE(limit.lowered());
        EXPECT_EQ(store("12", std::string(300, 'x'), 2), "");
    }
    EXPECT_EQ(zqtest::TempFolder::read(presetPath("12")), oldPreset);
    EXPECT_EQ(bookkeeping(), oldInfo);
    EXPECT_EQ(manager->getUserCloudPresetField("12"), "2026-01-02");

    // The preset file fits but neither the journal's record nor "userPresetInfo.json" does:
    // the new file and the record stay, the old bookkeeping stays whole.
    {
        zqtest::ScopedFileSizeLimit limit(200);
        ASSERT_TRUE(limit.lowered());
        EXPECT_EQ(store("12", "New", 2, kUserPresetInSync, "later"), "");
    }
    EXPECT_EQ(zqtest::TempFolder::read(presetPath("12")), presetJSON("New"));
    EXPECT_EQ(manager->getUserCloudPresetField("12"), "later");
    EXPECT_EQ(bookkeeping(), oldInfo);
    EXPECT_EQ(manager->getStoredRevision("12"), 1);
    // No temporary file was left behind.
    EXPECT_EQ(allFiles().size(), 13u);
}

TEST_F(PresetLibraryTest, aPlantedLinkIsReplacedAndItsDestinationKept) {
    const std::string outside = folder.write("outside.txt", "do not touch");
    fs::create_symlink(outside, presetPath("12"));
    fs::create_symlink(outside, info());
    ASSERT_EQ(store("12", "Twelve"), presetPath("12"));
    EXPECT_EQ(zqtest::TempFolder::read(outside), "do not touch");
    EXPECT_FALSE(fs::is_symlink(presetPath("12")));
    EXPECT_FALSE(fs::is_symlink(info()));
    EXPECT_EQ(manager->getStoredRevision("12"), 3);
}

TEST_F(PresetLibraryTest, filesAboveSixteenMebibytesAreUnreadable) {
    ASSERT_FALSE(store("12", "Twelve").empty());
    // Sparse files just past the limit: a valid beginning, zeros after it.
    for (const std::string& path : {presetPath("12"), info()}) {
        fs::resize_file(path, 16u * 1024 * 1024 + 1);
    }
    ZqBuffer out;
    EXPECT_FALSE(manager->readUserCloudPresetFile("12", out));
    EXPECT_EQ(out.length(), 0u);
    EXPECT_EQ(manager->getStoredRevision("12"), -1);
    // At the limit the file is read (and then fails only as JSON).
    fs::resize_file(presetPath("12"), 16u * 1024 * 1024);
    EXPECT_TRUE(manager->readUserCloudPresetFile("12", out));
    EXPECT_EQ(out.length(), 16u * 1024 * 1024);
}

TEST_F(PresetLibraryTest, recordsAreReadWhileAnotherThreadStoresThem) {
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int n = 0; n < 24; ++n) {
            store(std::to_string(1000 + n % 8), "P" + std::to_string(n), n);
            if (n % 5 == 4) {
                manager->removeUserCloudPresetLocally(std::to_string(1000 + n % 8), 0);
            }
        }
        done = true;
    });
    size_t reads = 0;
    while (!done.load() || reads == 0) {
        const auto list = manager->getUserCloudPresetData();
        EXPECT_EQ(list.size() % 2, 0u);
        for (size_t i = 1; i < list.size(); i += 2) {
            manager->getUserCloudPresetField(list[i]);
            manager->loadUserCloudPreset(list[i]);
        }
        ++reads;
    }
    writer.join();
    EXPECT_LE(manager->getUserCloudPresetData().size(), 16u);
}

}  // namespace
