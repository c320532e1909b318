#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "TempFolder.h"
#include "ZqFile.h"

// The streaming replacement: the target changes only on commit, a discard leaves it as it was,
// and no temporary stays behind either way.
TEST(ZqFileReplacement, CommitReplacesDiscardKeeps) {
    zqtest::TempFolder folder;
    const std::string target = folder.write("target.bin", "old content");
    {
        ZqFileReplacement replacement;
        ASSERT_EQ(replacement.begin(ZqString(target.c_str()), 0600), 0);
        ASSERT_TRUE(replacement.append("new", 3));
        EXPECT_EQ(zqtest::TempFolder::read(target), "old content");
        replacement.discard();
    }
    EXPECT_EQ(zqtest::TempFolder::read(target), "old content");
    {
        ZqFileReplacement replacement;  // destroyed without commit
        ASSERT_EQ(replacement.begin(ZqString(target.c_str()), 0600), 0);
        ASSERT_TRUE(replacement.append("lost", 4));
    }
    EXPECT_EQ(zqtest::TempFolder::read(target), "old content");
    ZqFileReplacement replacement;
    ASSERT_EQ(replacement.begin(ZqString(target.c_str()), 0600), 0);
    ASSERT_TRUE(replacement.append("ne", 2));
    ASSERT_TRUE(replacement.append("w", 1));
    EXPECT_EQ(replacement.commit(), 0);
    EXPECT_EQ(zqtest::TempFolder::read(target), "new");
    struct stat status;
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_FALSE(replacement.append("x", 1));  // ended
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST(ZqFileReplacement, MissingFolderIsRefused) {
    zqtest::TempFolder folder;
    ZqFileReplacement replacement;
    EXPECT_EQ(replacement.begin(ZqString(folder.file("no/such/file").c_str()), 0600), -401);
    EXPECT_FALSE(replacement.append("x", 1));
    EXPECT_EQ(replacement.commit(), -406);
}
