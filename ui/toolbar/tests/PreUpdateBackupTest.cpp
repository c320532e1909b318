// The backup records as files hand them back: numbers at the ends of their range.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <barrier>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "PreUpdateBackup.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class PreUpdateBackupRecords : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ignored;
        fs::remove_all(PreUpdateBackup::folder(), ignored);
        fs::create_directories(PreUpdateBackup::folder());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(PreUpdateBackup::folder(), ignored);
    }
    static void keep(const std::string& record) {
        std::ofstream(PreUpdateBackup::recordFile(), std::ios::binary) << record;
        std::ofstream(PreUpdateBackup::backupFile(0x240002), std::ios::binary) << "kept";
    }
};

// 2026-03-14 09:26:53 UTC.
constexpr std::time_t kTaken = 1773480413;

TEST_F(PreUpdateBackupRecords, aNewBackupNumbersOnFromTheRecordsItFinds) {
    struct Row {
        const char* number;
        int64_t expected;
    };
    const Row rows[] = {
        {"7", 8},
        {"-3", 1},
        {"9223372036854775806", INT64_MAX},
        // The largest number stays the largest; the later date orders the new backup first.
        {"9223372036854775807", INT64_MAX},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.number);
        SetUp();
        const std::string record = std::string("{\"deviceID\": 2359298, \"deviceName\": \"Qor30Zr\", "
                                               "\"date\": \"2026-01-01 00:00:00\", \"number\": ") +
                                   row.number + "}";
        keep(record);
        const fs::path saved = PreUpdateBackup::temporaryBackupFile(0x240002);
        std::ofstream(saved, std::ios::binary) << "new";
        const auto added = PreUpdateBackup::keepNewBackup(saved, 0x240002, "Qor30Zr", kTaken);
        ASSERT_TRUE(added.has_value());
        EXPECT_EQ(added->record.number, row.expected);
        EXPECT_EQ(PreUpdateBackup::readRecord(added->recordFile), added->record);
        EXPECT_EQ(readFile(PreUpdateBackup::recordFile()), record) << "the kept record stays";
        EXPECT_EQ(readFile(PreUpdateBackup::backupFile(0x240002)), "kept");
        const auto kept = PreUpdateBackup::backupsOf(0x240002);
        ASSERT_EQ(kept.size(), 2u);
        EXPECT_EQ(kept[0].archive, added->archive) << "the new backup is the newest";
    }
}

// Backups kept at the same moment (of both models, whose archives differ in extension only) each
// get a stem of their own: no record replaces another's, every record names its own archive's
// model, and whatever already lies at a name stays as it was.
TEST_F(PreUpdateBackupRecords, backupsKeptAtOnceNeverShareOrReplaceAFile) {
    constexpr int kBackups = 8;
    // Taken names: a record without an archive, and what a killed write of a record left.
    std::ofstream(PreUpdateBackup::folder() / "PreFirmwareUpdateBackup 2026-03-14 09-26-53.json") << "stray";
    std::ofstream(PreUpdateBackup::folder() / ".zq-Leftover") << "left by a killed write";
    std::vector<std::optional<PreUpdateBackup::Backup>> added(kBackups);
    std::barrier start(kBackups);
    std::vector<std::thread> threads;
    for (int n = 0; n < kBackups; ++n) {
        threads.emplace_back([&, n] {
            const int64_t deviceID = n % 2 == 0 ? 0x240002 : 0x240003;
            const fs::path saved = PreUpdateBackup::folder() / ("saved-" + std::to_string(n));
            std::ofstream(saved, std::ios::binary) << "archive " << n;
            start.arrive_and_wait();
            added[n] = PreUpdateBackup::keepNewBackup(saved, deviceID, "Qor", kTaken);
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::map<fs::path, int> archives;
    for (int n = 0; n < kBackups; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(added[n].has_value());
        EXPECT_EQ(readFile(added[n]->archive), "archive " + std::to_string(n));
        const auto record = PreUpdateBackup::readRecord(added[n]->recordFile);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->deviceID, n % 2 == 0 ? 0x240002 : 0x240003);
        EXPECT_EQ(added[n]->recordFile.stem(), added[n]->archive.stem());
        archives[added[n]->archive] = n;
    }
    EXPECT_EQ(archives.size(), size_t{kBackups});
    EXPECT_EQ(PreUpdateBackup::keptBackups().size(), size_t{kBackups});
    EXPECT_EQ(readFile(PreUpdateBackup::folder() / "PreFirmwareUpdateBackup 2026-03-14 09-26-53.json"), "stray");
    EXPECT_FALSE(fs::exists(PreUpdateBackup::folder() / ".zq-Leftover"));
}

}  // namespace
