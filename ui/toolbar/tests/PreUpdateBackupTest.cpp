// The backup records as files hand them back: numbers at the ends of their range.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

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

}  // namespace
