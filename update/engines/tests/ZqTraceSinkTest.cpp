/*
 * Runs the trace sink against the real file system and reads back what it left. The tests share
 * one log path under XDG_DATA_HOME, so those that need a known start clear the maker's folder
 * first, and those that plant a file or link there remove it at the end. Where a log is read back,
 * the sink's inner scope ends first, so the check sees the file after the sink is gone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "TempFolder.h"
#include "ZqTraceSink.h"

namespace {

namespace fs = std::filesystem;

fs::path applicationSupport() {
    // The variable must be set before the tests run, because a path cannot be built from a null
    // pointer.
    return fs::path(std::getenv("XDG_DATA_HOME"));
}

fs::path logFile() {
    return applicationSupport() / "Corvalt" / "ZqDeviceLib" / "UpdateLog.txt";
}

TEST(ZqTraceSinkTest, createsFoldersAndStartsWithAStamp) {
    fs::remove_all(applicationSupport() / "Corvalt");
    {
        ZqTraceSink sink;
        ASSERT_TRUE(sink.hasFile());
        sink.write("one");
        sink.write("two\n");
    }
    const std::string content = zqtest::TempFolder::read(logFile());
    // "HH:MM:SS, MM/DD/YY", an empty line, then the writes run together as given.
    EXPECT_TRUE(
        std::regex_match(content, std::regex(R"(\d\d:\d\d:\d\d, \d\d/\d\d/\d\d\n\nonetwo\n)")))
        << content;
}

TEST(ZqTraceSinkTest, eachStartEmptiesTheLog) {
    {
        ZqTraceSink first;
        first.write("from the first run");
    }
    { ZqTraceSink second; }
    const std::string content = zqtest::TempFolder::read(logFile());
    EXPECT_EQ(content.find("first run"), std::string::npos);
    // Only the length is compared, since the time differs on each run: 8 + 2 + 8 characters and
    // two line ends make 20.
    EXPECT_EQ(content.size(), std::string("00:00:00, 01/01/26\n\n").size());
}

TEST(ZqTraceSinkTest, withoutAFolderWritesAreDiscarded) {
    fs::remove_all(applicationSupport() / "Corvalt");
    // A file where the maker's folder should be: no folder can be made, so there is no log.
    fs::create_directories(applicationSupport());
    {
        std::FILE* blocker = std::fopen((applicationSupport() / "Corvalt").c_str(), "w");
        std::fclose(blocker);
    }
    {
        ZqTraceSink sink;
        EXPECT_FALSE(sink.hasFile());
        sink.write("nowhere");
    }
    EXPECT_TRUE(fs::is_regular_file(applicationSupport() / "Corvalt"));
    EXPECT_EQ(fs::file_size(applicationSupport() / "Corvalt"), 0u);
    fs::remove(applicationSupport() / "Corvalt");
}

TEST(ZqTraceSinkTest, aLinkInThePlaceOfTheLogIsRefusedAndItsTargetKept) {
    fs::remove_all(applicationSupport() / "Corvalt");
    fs::create_directories(logFile().parent_path());
    const fs::path target = applicationSupport() / "precious.txt";
    {
        std::FILE* file = std::fopen(target.c_str(), "w");
        std::fputs("keep me", file);
        std::fclose(file);
    }
    fs::create_symlink(target, logFile());
    {
        ZqTraceSink sink;
        EXPECT_FALSE(sink.hasFile());
        sink.write("must go nowhere");
    }
    EXPECT_EQ(zqtest::TempFolder::read(target), "keep me");
    // The link itself must survive too: replacing it with a fresh log would also keep the target's
    // text.
    EXPECT_TRUE(fs::is_symlink(logFile()));
    fs::remove_all(applicationSupport() / "Corvalt");
    fs::remove(target);
}

}  // namespace
