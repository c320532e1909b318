#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <csignal>
#include <fstream>
#include <functional>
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
        CloudAssetManager::readUserPresetInfoAt(root, kExtension, parsed);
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
    // The service's copy stored over the unsent edit takes the file, the record and the entry;
    // the edit goes on as a new preset of its own.
    ASSERT_EQ(store("77", "Renamed", 10, kUserPresetInSync, "today"), presetPath("77"));
    EXPECT_EQ(zqtest::TempFolder::read(presetPath("77")), presetJSON("Renamed"));
    const std::vector<std::string> listed = manager->getUserCloudPresetData();
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0], "Seventy");
    EXPECT_EQ(infoFile().get(listed[1].c_str()).get("state").toInt32(), kUserPresetNewPending);
    EXPECT_EQ(std::vector<std::string>(listed.begin() + 2, listed.end()),
              (std::vector<std::string>{"Renamed", "77"}));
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
            EXPECT_EQ(stored.get("41").get("state").toInt32(), kUserPresetDeletePending);
            // A pending deletion records the revision it deleted, and no date.
            EXPECT_EQ(manager->getStoredRevision("41"), 3);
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
    // A deletion owed to the service while the entries cannot be read keeps the unreadable
    // file aside, as a store does, and starts new entries with the owed one.
    folder.write("Cache/userPresetInfo.json", "{broken");
    ASSERT_FALSE(store("43", "Owed").empty());
    folder.write("Cache/userPresetInfo.json", "{broken");
    EXPECT_TRUE(manager->removeUserCloudPresetLocally("43", kUserPresetDeletePending));
    EXPECT_EQ(zqtest::TempFolder::read(info() + ".2.unreadable"), "{broken");
    EXPECT_EQ(infoFile().get("43").get("state").toInt32(), kUserPresetDeletePending);
    EXPECT_FALSE(fs::exists(presetPath("43")));
    // A deletion owed to the service that cannot be recorded removes nothing.
    {
        zqtest::ScopedFileSizeLimit full(0);
        EXPECT_FALSE(manager->removeUserCloudPresetLocally("42", kUserPresetDeletePending));
    }
    EXPECT_EQ(manager->getUserCloudPresetData(), (std::vector<std::string>{"Stays", "42"}));
    EXPECT_TRUE(fs::exists(presetPath("42")));
    // Without readable entries nothing says the service holds the file's bytes: they go on as
    // a new preset, and the unreadable file is kept aside.
    folder.write("Cache/userPresetInfo.json", "{broken");
    EXPECT_TRUE(manager->removeUserCloudPresetLocally("42", kUserPresetInSync));
    EXPECT_EQ(zqtest::TempFolder::read(info() + ".3.unreadable"), "{broken");
    const std::vector<std::string> listed = manager->getUserCloudPresetData();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], "Stays");
    EXPECT_EQ(infoFile().get(listed[1].c_str()).get("state").toInt32(), kUserPresetNewPending);
    EXPECT_FALSE(fs::exists(presetPath("42")));
    // The user's deletion removes it, whatever the entries say.
    EXPECT_TRUE(manager->removeUserCloudPresetLocally(
        listed[1], kUserPresetInSync, CloudAssetManager::PresetDiscard::kUserDeleted));
    EXPECT_TRUE(manager->getUserCloudPresetData().empty());
    EXPECT_FALSE(fs::exists(presetPath(listed[1])));
}

// The entries as "id state/revision/posted" (a bare number as itself).
std::vector<std::string> entriesOf(const ZqVariant& info) {
    std::vector<std::string> found;
    if (info.dictionary() == nullptr) {
        return found;
    }
    for (auto it = info.dictionary()->begin(); !it.atEnd(); ++it) {
        const ZqVariant& entry = it.value();
        std::string text = ZqString(it.key(), false).text();
        if (entry.dictionary() != nullptr) {
            text += " " + std::to_string(entry.get("state").toInt32()) + "/" +
                    std::to_string(entry.get("revision").toInt32()) + "/" +
                    ZqString(entry.get("posted"), false).text();
        } else {
            text += " " + std::string(ZqString(entry, false).text());
        }
        found.push_back(text);
    }
    return found;
}

// The folder as a copy, a restore or a touch leaves it. Each changes where or when the files
// lie, never what they hold.
void copyTree(const std::string& from, const std::string& to, bool keepTimes) {
    fs::copy(from, to, fs::copy_options::recursive);
    if (keepTimes) {
        for (const auto& item : fs::recursive_directory_iterator(from)) {
            fs::last_write_time(to + "/" + fs::relative(item.path(), from).string(),
                                fs::last_write_time(item.path()));
        }
    }
}

// Every store answers only once the file holds every entry: a manager starting on the folder,
// after it was copied with or without its times, copied away and back, touched, or had the
// same bytes written again, reads every entry and lists every preset.
TEST_F(PresetLibraryTest, everyStoredEntryOutlivesACopyATouchAndTheSameBytesWrittenAgain) {
    struct Case {
        const char* label;
        std::function<std::string(const std::string&)> move;  // the root to start on
    };
    const auto elsewhere = [this](const std::string& name) { return folder.file(name); };
    const Case cases[] = {
        {"copy without times",
         [&](const std::string& r) {
             copyTree(r, elsewhere("Plain"), false);
             return elsewhere("Plain");
         }},
        {"copy with times",
         [&](const std::string& r) {
             copyTree(r, elsewhere("Timed"), true);
             return elsewhere("Timed");
         }},
        {"copied away and back",
         [&](const std::string& r) {
             copyTree(r, elsewhere("Away"), true);
             fs::remove_all(r);
             copyTree(elsewhere("Away"), r, true);
             return r;
         }},
        {"touch",
         [&](const std::string& r) {
             const std::string path = r + "/userPresetInfo.json";
             fs::last_write_time(path, fs::last_write_time(path) + std::chrono::hours(1));
             return r;
         }},
        {"the same bytes written again",
         [&](const std::string& r) {
             const std::string path = r + "/userPresetInfo.json";
             const std::string bytes = zqtest::TempFolder::read(path);
             fs::remove(path);
             std::ofstream(path, std::ios::binary) << bytes;
             return r;
         }},
    };
    const std::vector<std::string> expected = {"100 2/2/old", "101 0/1/d", "102 2/2/d",
                                               "200 3/0/N/A", "201 3/0/N/A", "300 4/1/"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(root);
        manager = make(root, 0, false, true);
        ASSERT_FALSE(store("100", "Hundred", 1, kUserPresetInSync, "old").empty());
        ASSERT_FALSE(store("300", "Gone", 1).empty());
        ASSERT_FALSE(store("101", "P101", 1, kUserPresetInSync, "d").empty());
        ASSERT_FALSE(store("102", "P102", 2, kUserPresetRevisionPending, "d").empty());
        ASSERT_FALSE(store("200", "New A", 0, kUserPresetNewPending, "N/A").empty());
        ASSERT_FALSE(store("201", "New B", 0, kUserPresetNewPending, "N/A").empty());
        ASSERT_FALSE(store("100", "Hundred", 2, kUserPresetRevisionPending, "old").empty());
        ASSERT_TRUE(manager->removeUserCloudPresetLocally("300", kUserPresetDeletePending));
        manager.reset();

        const std::string started = c.move(root);
        manager = make(started, 0, false, true);
        ZqVariant read;
        ASSERT_TRUE(manager->readUserPresetInfo(read));
        EXPECT_EQ(entriesOf(read), expected);
        manager->loadCachedUserCloudPresets();
        EXPECT_EQ(manager->getUserCloudPresetData(),
                  (std::vector<std::string>{"Hundred", "100", "P101", "101", "P102", "102",
                                            "New A", "200", "New B", "201"}));
        // Stores on the copy keep what it held.
        ASSERT_FALSE(
            manager->storeCloudPresetFile(bufferOf(presetJSON("New C")), "202", "N/A", 0, true,
                                          kUserPresetNewPending)
                .empty());
        ASSERT_TRUE(manager->readUserPresetInfo(read));
        EXPECT_EQ(read.count(), expected.size() + 1);
        EXPECT_FALSE(fs::exists(started + "/userPresetInfo.journal"));
        fs::remove_all(elsewhere("Plain"));
        fs::remove_all(elsewhere("Timed"));
        fs::remove_all(elsewhere("Away"));
    }
}

// A journal left beside the file by an earlier version, which appended single entries to it:
// the first read applies every record it can read, whatever the journal's first line says of
// the file, skips the lines it cannot read (damaged, not UTF-8, cut short), writes the file
// whole and keeps the journal under another name, saying so on standard error.
TEST_F(PresetLibraryTest, aJournalLeftByAnEarlierVersionIsFoldedIntoTheFileAndKept) {
    const auto set = [](const std::string& id, int32_t state, int32_t revision) {
        return "{ \"entry\": { \"posted\": \"j\", \"revision\": " + std::to_string(revision) +
               ", \"state\": " + std::to_string(state) + " }, \"set\": \"" + id + "\" }\n";
    };
    const std::string header = "{ \"journalOf\": \"123:456:789\" }\n";
    std::string past;  // more records than the file holds entries, and more than 64
    for (int n = 0; n < 300; ++n) {
        past += set(std::to_string(1000 + n % 150), kUserPresetNewPending, n);
    }
    struct Case {
        const char* label;
        std::string journal;
        std::vector<std::string> entries;
        unsigned skipped;
    };
    const Case cases[] = {
        {"whole records, written over another file's copy",
         header + set("101", 2, 5) + "{ \"remove\": \"100\" }\n" + set("200", 3, 0),
         {"101 2/5/j", "200 3/0/j"},
         0},
        {"a garbled middle line",
         header + set("101", 2, 5) + "{ \"set\": \"102\", \"ent#@!\n" + set("200", 3, 0),
         {"100 0/1/f", "101 2/5/j", "200 3/0/j"},
         1},
        {"a middle line that is not UTF-8",
         header + set("101", 2, 5) + "{ \"set\": \"\xff\xfe\", \"entry\": 4 }\n" +
             set("200", 3, 0),
         {"100 0/1/f", "101 2/5/j", "200 3/0/j"},
         1},
        {"a cut last line",
         header + set("101", 2, 5) + set("200", 3, 0) + "{ \"set\": \"201\", \"entry\": { \"re",
         {"100 0/1/f", "101 2/5/j", "200 3/0/j"},
         1},
        {"no header", set("101", 2, 5), {"100 0/1/f", "101 2/5/j"}, 0},
        {"past the fold threshold", header + past, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        manager.reset();
        fs::remove_all(root);
        fs::create_directories(root);
        folder.write("Cache/userPresetInfo.json",
                     "{\"100\": {\"revision\": 1, \"state\": 0, \"posted\": \"f\"}}");
        folder.write("Cache/userPresetInfo.journal", c.journal);
        std::vector<std::string> entries = c.entries;
        if (entries.empty()) {
            entries.push_back("100 0/1/f");
            for (int n = 0; n < 150; ++n) {
                entries.push_back(std::to_string(1000 + n) + " 3/" + std::to_string(150 + n) +
                                  "/j");
            }
            std::sort(entries.begin(), entries.end());
        }
        testing::internal::CaptureStderr();
        manager = make(root, 0, false, true);
        ZqVariant read;
        ASSERT_TRUE(manager->readUserPresetInfo(read));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(entriesOf(read), entries);
        // The file alone holds them now; the journal is kept as it was, under another name.
        ZqVariant file;
        ASSERT_TRUE(ZqVariant::fromJSON(bufferOf(zqtest::TempFolder::read(info())), file));
        EXPECT_EQ(entriesOf(file), entries);
        EXPECT_FALSE(fs::exists(root + "/userPresetInfo.journal"));
        EXPECT_EQ(zqtest::TempFolder::read(root + "/userPresetInfo.journal.old"), c.journal);
        EXPECT_NE(said.find("userPresetInfo.journal.old"), std::string::npos) << said;
        EXPECT_NE(said.find(std::to_string(c.skipped) + " that could not be read"),
                  std::string::npos)
            << said;
        // A later store and a later start keep every entry; nothing more is said.
        testing::internal::CaptureStderr();
        ASSERT_FALSE(store("5", "Five", 1, kUserPresetNewPending).empty());
        manager = make(root, 0, false, true);
        EXPECT_EQ(manager->readUserPresetInfo(read) ? read.count() : 0u, entries.size() + 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// A journal older than the file: the earlier version wrote the file whole and then removed the
// journal without syncing the folder, so a crash could bring the journal back beside a file
// that holds its records and newer changes. A record never lowers an entry's revision nor marks
// as sent an edit the file holds unsent at that revision, never removes an entry the file holds at a newer revision than the journal knew or whose cached
// preset file a later store wrote, and never brings back a deletion that was sent since; a
// newer record still applies. The journal is kept aside all the same, and the file written so.
TEST_F(PresetLibraryTest, aJournalOlderThanTheFileLeavesTheNewerEntries) {
    const auto set = [](const std::string& id, int32_t state, int32_t revision) {
        return "{ \"entry\": { \"posted\": \"j\", \"revision\": " + std::to_string(revision) +
               ", \"state\": " + std::to_string(state) + " }, \"set\": \"" + id + "\" }\n";
    };
    const auto entry = [](int32_t state, int32_t revision) {
        return "{\"revision\": " + std::to_string(revision) + ", \"state\": " +
               std::to_string(state) + ", \"posted\": \"f\"}";
    };
    const std::string header = "{ \"journalOf\": \"123:456:789\" }\n";
    struct Case {
        const char* label;
        std::string file;                    // the members of userPresetInfo.json
        std::vector<std::string> presets;    // the ids whose cached preset files are there
        std::string journal;
        std::vector<std::string> entries;    // what the fold leaves
        unsigned applied;
        unsigned stale;
    };
    const Case cases[] = {
        {"a lower revision and the removal of an entry stored again since",
         "\"123\": " + entry(0, 2) + ", \"456\": " + entry(0, 7),
         {"123", "456"},
         header + set("123", 2, 1) + "{ \"remove\": \"456\" }\n",
         {"123 0/2/f", "456 0/7/f"},
         0,
         2},
        {"a lower revision over an edit not sent yet",
         "\"123\": " + entry(2, 5),
         {"123"},
         set("123", 0, 4),
         {"123 2/5/f"},
         0,
         1},
        {"a removal of a revision newer than the journal's, its preset file gone",
         "\"456\": " + entry(0, 9),
         {},
         set("456", 0, 3) + "{ \"remove\": \"456\" }\n",
         {"456 0/9/f"},
         0,
         2},
        {"a removal of the journal's own revision, edited since",
         "\"456\": " + entry(2, 3),
         {"456"},
         set("456", 0, 3) + "{ \"remove\": \"456\" }\n",
         {"456 2/3/f"},
         0,
         2},
        {"a deletion owed that was sent since",
         "\"123\": " + entry(0, 2),
         {"123"},
         "{ \"entry\": 4, \"set\": \"789\" }\n",
         {"123 0/2/f"},
         0,
         1},
        {"newer records",
         "\"100\": " + entry(0, 1) + ", \"123\": " + entry(0, 2) + ", \"222\": " +
             entry(0, 4) + ", \"456\": " + entry(0, 7),
         {"123", "456"},
         header + set("123", 0, 3) + set("456", 2, 7) + set("500", 0, 1) +
             "{ \"remove\": \"100\" }\n{ \"entry\": 4, \"set\": \"222\" }\n",
         {"123 0/3/j", "222 4", "456 2/7/j", "500 0/1/j"},
         5,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        manager.reset();
        fs::remove_all(root);
        fs::create_directories(root + "/UserCloudPresets");
        folder.write("Cache/userPresetInfo.json", "{" + c.file + "}");
        for (const std::string& id : c.presets) {
            folder.write("Cache/UserCloudPresets/" + id + kExtension, presetJSON("P" + id));
        }
        folder.write("Cache/userPresetInfo.journal", c.journal);
        std::vector<std::string> entries = c.entries;
        std::sort(entries.begin(), entries.end());
        const auto sorted = [](std::vector<std::string> found) {
            std::sort(found.begin(), found.end());
            return found;
        };
        // What a manager starting here will read, and what it does read.
        EXPECT_EQ(sorted(entriesOf(infoFile())), entries);
        testing::internal::CaptureStderr();
        manager = make(root, 0, false, true);
        ZqVariant read;
        ASSERT_TRUE(manager->readUserPresetInfo(read));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(sorted(entriesOf(read)), entries);
        ZqVariant file;
        ASSERT_TRUE(ZqVariant::fromJSON(bufferOf(zqtest::TempFolder::read(info())), file));
        EXPECT_EQ(sorted(entriesOf(file)), entries);
        EXPECT_EQ(zqtest::TempFolder::read(root + "/userPresetInfo.journal.old"), c.journal);
        EXPECT_FALSE(fs::exists(root + "/userPresetInfo.journal"));
        EXPECT_NE(said.find("(" + std::to_string(c.applied) + " record(s) applied, " +
                            std::to_string(c.stale) + " older than the entries there left out"),
                  std::string::npos)
            << said;
        EXPECT_EQ(manager->getStoredRevision("123"),
                  read.get("123").isNull() ? 0 : read.get("123").get("revision").toInt32());
    }
    // The first case as the user meets it: both presets stay listed, at the file's revisions.
    manager.reset();
    fs::remove_all(root);
    fs::create_directories(root + "/UserCloudPresets");
    folder.write("Cache/userPresetInfo.json", "{" + cases[0].file + "}");
    for (const std::string& id : cases[0].presets) {
        folder.write("Cache/UserCloudPresets/" + id + kExtension, presetJSON("P" + id));
    }
    folder.write("Cache/userPresetInfo.journal", cases[0].journal);
    testing::internal::CaptureStderr();
    manager = make(root, 0, false, true);
    manager->loadCachedUserCloudPresets();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(manager->getUserCloudPresetData(),
              (std::vector<std::string>{"P123", "123", "P456", "456"}));
    EXPECT_EQ(manager->getStoredRevision("123"), 2);
    EXPECT_EQ(manager->getStoredRevision("456"), 7);
}

// A store killed outright at any point (here: wherever it is when the twentieth store has
// answered) leaves a file that holds every store that answered, and nothing of it stays past the
// next start.
TEST_F(PresetLibraryTest, aStoreKilledHalfWayLosesNoEntryThatWasStoredBefore) {
    manager.reset();
    int answered[2];
    ASSERT_EQ(::pipe(answered), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(answered[0]);
        auto storing = make(root, 0, false, true);
        for (int n = 0; n < 100000; ++n) {
            const std::string id = std::to_string(1000 + n);
            if (storing->storeCloudPresetFile(bufferOf(presetJSON("P" + id)), id, "N/A", 0, true,
                                              kUserPresetNewPending)
                    .empty() ||
                ::write(answered[1], &n, sizeof n) != static_cast<ssize_t>(sizeof n)) {
                _exit(1);
            }
        }
        _exit(0);
    }
    ::close(answered[1]);
    int last = -1;
    while (last < 19) {
        ASSERT_EQ(::read(answered[0], &last, sizeof last), static_cast<ssize_t>(sizeof last));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(answered[0]);
    ASSERT_TRUE(WIFSIGNALED(status));

    // What killed writes leave (the kill above may have left one) is gone after the next start,
    // in every folder of the cache; files named otherwise and folders that are not the cache's
    // keep theirs.
    folder.write("Cache/.zq-Killed01", "left by a killed store");
    folder.write("Cache/UserCloudPresets/.zq-Killed02", "left by a killed store");
    folder.write("Cache/.zq-Killed0", "another program's");
    folder.write(".zq-NotOurs1", "beside the cache");
    manager = make(root, 0, false, true);
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".zq-", 0) == 0) {
            left.push_back(fs::relative(entry.path(), folder.path()).string());
        }
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".zq-NotOurs1", "Cache/.zq-Killed0"}));
    ZqVariant read;
    ASSERT_TRUE(manager->readUserPresetInfo(read));
    EXPECT_GE(read.count(), 20u);
    const std::vector<std::string> entries = entriesOf(read);
    for (int n = 0; n < 20; ++n) {
        EXPECT_EQ(entries[n], std::to_string(1000 + n) + " 3/0/N/A");
    }
    manager->loadCachedUserCloudPresets();
    EXPECT_GE(manager->getUserCloudPresetData().size(), 40u);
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
    // One byte is not empty, however little it says.
    folder.write("Cache/userPresetInfo.json", " ");
    EXPECT_FALSE(manager->isUserPresetInfoEmpty());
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
    const auto bookkeeping = [&] { return zqtest::TempFolder::read(info()); };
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

    // The preset file fits but "userPresetInfo.json" does not: the entry is written first, so
    // nothing changes, neither the file nor the bookkeeping.
    {
        zqtest::ScopedFileSizeLimit limit(200);
        ASSERT_TRUE(limit.lowered());
        EXPECT_EQ(store("12", "New", 2, kUserPresetInSync, "later"), "");
    }
    EXPECT_EQ(zqtest::TempFolder::read(presetPath("12")), oldPreset);
    EXPECT_EQ(manager->getUserCloudPresetField("12"), "2026-01-02");
    EXPECT_EQ(bookkeeping(), oldInfo);
    EXPECT_EQ(manager->getStoredRevision("12"), 1);
    // No temporary file was left behind.
    EXPECT_EQ(allFiles().size(), 12u);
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

TEST_F(PresetLibraryTest, cachedFilesPastTheirLimitsAreUnreadableAndKept) {
    ASSERT_FALSE(store("12", "Twelve").empty());
    // Sparse files just past the limits: a valid beginning, zeros after it.
    fs::resize_file(presetPath("12"), 16u * 1024 * 1024 + 1);
    ZqBuffer out;
    EXPECT_FALSE(manager->readUserCloudPresetFile("12", out));
    EXPECT_EQ(out.length(), 0u);
    // At the limit the file is read (and then fails only as JSON).
    fs::resize_file(presetPath("12"), 16u * 1024 * 1024);
    EXPECT_TRUE(manager->readUserCloudPresetFile("12", out));
    EXPECT_EQ(out.length(), 16u * 1024 * 1024);

    // "userPresetInfo.json" past its own limit reads as unreadable, and the next store keeps
    // it under another name before it writes the new entry.
    const uint64_t past = 64u * 1024 * 1024 + 1;
    fs::resize_file(info(), past);
    EXPECT_EQ(manager->getStoredRevision("12"), -1);
    testing::internal::CaptureStderr();
    ASSERT_FALSE(store("13", "Thirteen", 4, kUserPresetNewPending).empty());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("userPresetInfo.json.unreadable"), std::string::npos) << said;
    EXPECT_EQ(fs::file_size(info() + ".unreadable"), past);
    EXPECT_EQ(entriesOf(infoFile()), (std::vector<std::string>{"13 3/4/2026-01-02"}));
    // Said once: the file that replaced it reads.
    testing::internal::CaptureStderr();
    ASSERT_FALSE(store("14", "Fourteen").empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(fs::file_size(info() + ".unreadable"), past);
}

// The writer refuses what its reader would refuse: entries that would make
// "userPresetInfo.json" larger than the size it is read back at (64 MiB; smaller here) are not
// written. The store fails and says why, the file keeps every entry it held, the entries in
// memory are the file's again, and a start reads them all with nothing set aside. A file of
// exactly that size is written.
TEST_F(PresetLibraryTest, entriesPastTheReadLimitAreNotWrittenAndTheFileIsKept) {
    for (int n = 100; n < 105; ++n) {
        ASSERT_FALSE(store(std::to_string(n), "Filler", 2).empty());
    }
    const std::string held = zqtest::TempFolder::read(info());
    const uint64_t limit = held.size();
    manager->setUserPresetInfoLimitForTesting(limit);
    // The same entry stored again: the same bytes, at the limit.
    testing::internal::CaptureStderr();
    EXPECT_EQ(store("104", "Filler", 2), presetPath("104"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // One entry more.
    testing::internal::CaptureStderr();
    EXPECT_EQ(store("105", "One too many", 1, kUserPresetNewPending), "");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(info()), std::string::npos) << said;
    EXPECT_NE(said.find("past the " + std::to_string(limit) + " bytes it can be read back at"),
              std::string::npos)
        << said;
    EXPECT_EQ(zqtest::TempFolder::read(info()), held);
    EXPECT_EQ(manager->getStoredRevision("105"), 0);
    EXPECT_EQ(manager->getStoredRevision("104"), 2);
    // A removal makes room again.
    ASSERT_TRUE(manager->removeUserCloudPresetLocally("100", kUserPresetInSync));
    EXPECT_FALSE(store("105", "Fits now", 1, kUserPresetNewPending).empty());
    EXPECT_LE(fs::file_size(info()), limit);

    manager = make(root, 0, false, true);
    manager->setUserPresetInfoLimitForTesting(limit);
    ZqVariant read;
    ASSERT_TRUE(manager->readUserPresetInfo(read));
    EXPECT_EQ(entriesOf(read), (std::vector<std::string>{"101 0/2/2026-01-02", "102 0/2/2026-01-02",
                                                         "103 0/2/2026-01-02", "104 0/2/2026-01-02",
                                                         "105 3/1/2026-01-02"}));
    EXPECT_FALSE(fs::exists(info() + ".unreadable"));
}

// A library whose file is larger than what a cached preset file may be (about 170,000 entries
// of a short posted text; here fewer entries with a long one, read once) is read and stored
// into, and the file written holds every entry.
TEST_F(PresetLibraryTest, aLibraryLargerThanSixteenMebibytesKeepsEveryEntry) {
    const std::string posted(1000, 'p');
    const int count = 16 * 1024;
    std::string text = "{";
    text.reserve(size_t(count) * (posted.size() + 60));
    for (int n = 0; n < count; ++n) {
        text += (n == 0 ? "\"" : ",\"") + std::to_string(100000 + n) +
                "\":{\"revision\":1,\"state\":" + (n % 2 == 0 ? "0" : "3") + ",\"posted\":\"" +
                posted + "\"}";
    }
    text += "}";
    ASSERT_GT(text.size(), 16u * 1024 * 1024);
    manager.reset();
    folder.write("Cache/userPresetInfo.json", text);
    manager = make(root, 0, false, true);
    ASSERT_FALSE(store("12", "Twelve", 2, kUserPresetRevisionPending).empty());
    ZqVariant read;
    ASSERT_TRUE(manager->readUserPresetInfo(read));
    EXPECT_EQ(read.count(), uint32_t(count + 1));
    EXPECT_EQ(manager->getStoredPostedDate(std::to_string(100000 + count - 1)), posted);
    // The file as written, counted without reading it as JSON again.
    const std::string written = zqtest::TempFolder::read(info());
    size_t entries = 0;
    for (size_t at = written.find("\"revision\""); at != std::string::npos;
         at = written.find("\"revision\"", at + 1)) {
        ++entries;
    }
    EXPECT_EQ(entries, size_t(count + 1));
    EXPECT_NE(written.find("\"12\""), std::string::npos);
    EXPECT_FALSE(fs::exists(info() + ".unreadable"));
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

// Each unreadable info file and each folded journal is kept beside the ones kept before: none
// replaces another, whatever already lies at the names.
TEST_F(PresetLibraryTest, infoFilesAndJournalsSetAsideNeverReplaceEarlierOnes) {
    folder.write("Cache/userPresetInfo.json.unreadable", "kept before");
    folder.write("Cache/userPresetInfo.journal.old", "old journal kept before");
    fs::create_directory(root + "/userPresetInfo.json.3.unreadable");
    const std::string damaged[] = {"{\"12\": {\"state\": 3", "[1, 2]", "\"a text\"", "{{"};
    const std::string keptAs[] = {".2.unreadable", ".4.unreadable", ".5.unreadable",
                                  ".6.unreadable"};
    for (size_t round = 0; round < std::size(damaged); ++round) {
        SCOPED_TRACE(damaged[round]);
        manager.reset();
        folder.write("Cache/userPresetInfo.json", damaged[round]);
        manager = make(root, 0, false, true);
        testing::internal::CaptureStderr();
        ASSERT_FALSE(store(std::to_string(20 + round), "Pending", 1, kUserPresetNewPending).empty());
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(info() + keptAs[round]), std::string::npos) << said;
        for (size_t earlier = 0; earlier <= round; ++earlier) {
            EXPECT_EQ(zqtest::TempFolder::read(info() + keptAs[earlier]), damaged[earlier]);
        }
        EXPECT_EQ(zqtest::TempFolder::read(info() + ".unreadable"), "kept before");
        EXPECT_TRUE(fs::is_directory(info() + ".3.unreadable"));
    }

    const std::string journal =
        "{\"journalOf\": \"x\"}\n{\"set\": \"30\", \"entry\": {\"revision\": 1, \"state\": 0, "
        "\"posted\": \"j\"}}\n";
    for (const char* keptJournal : {".2.old", ".3.old"}) {
        manager.reset();
        folder.write("Cache/userPresetInfo.journal", journal);
        testing::internal::CaptureStderr();
        manager = make(root, 0, false, true);
        EXPECT_EQ(manager->getStoredRevision("30"), 1);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(root + "/userPresetInfo.journal" + keptJournal), std::string::npos)
            << said;
        EXPECT_EQ(zqtest::TempFolder::read(root + "/userPresetInfo.journal" + keptJournal),
                  journal);
        EXPECT_FALSE(fs::exists(root + "/userPresetInfo.journal"));
    }
    EXPECT_EQ(zqtest::TempFolder::read(root + "/userPresetInfo.journal.old"),
              "old journal kept before");
}
