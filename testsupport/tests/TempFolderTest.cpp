/*
 * Checks that the per-user variables lie under the private root and that a TempFolder's file reads
 * back unchanged and is gone with the object.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "TempFolder.h"

namespace zqtest {

TEST(TestEnvironment, pointsPerUserFoldersBelowThePrivateRoot) {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "TMPDIR"}) {
        const char* value = getenv(name);
        ASSERT_NE(value, nullptr) << name;
        EXPECT_EQ(std::string(value).rfind(testRoot().string(), 0), 0u) << name << "=" << value;
    }
}

TEST(TempFolder, writesReadsAndRemovesItsFiles) {
    std::filesystem::path kept;
    {
        TempFolder folder;
        kept = folder.path();
        // The explicit length keeps the zero byte, where a C string would end.
        std::string file = folder.write("a/b.txt", std::string("x\0y", 3));
        EXPECT_EQ(TempFolder::read(file), std::string("x\0y", 3));
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace zqtest
