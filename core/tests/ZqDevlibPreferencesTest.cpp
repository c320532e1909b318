#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "ZqBuffer.h"
#include "ZqDevlibPreferences.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own sub-folder below the process's private application-support folder.
std::string folderOf(const char* sub) {
    return std::string(getenv("XDG_DATA_HOME")) + "/Corvalt/" + sub;
}

ZqVariant parsedFile(const std::string& path) {
    std::string text = zqtest::TempFolder::read(path);
    ZqBuffer buffer;
    buffer.append(text.data(), text.size());
    ZqVariant parsed;
    EXPECT_TRUE(ZqVariant::fromJSON(buffer, parsed)) << text;
    return parsed;
}

}  // namespace

TEST(ZqDevlibPreferences, placesTheFileUnderApplicationSupportAndMakesItsFolder) {
    ZqDevlibPreferences store("ZqDeviceLib", "", 0);
    EXPECT_TRUE(fs::is_directory(folderOf("ZqDeviceLib")));
    EXPECT_EQ(std::string(store.filePath().text()), folderOf("ZqDeviceLib") + "/ZqDeviceLib.prefs");
    ZqDevlibPreferences named("PlacesNamed", "Other", 1);
    EXPECT_EQ(std::string(named.filePath().text()), folderOf("PlacesNamed") + "/Other.prefs");
    // No file yet: load fails and the defaults stand.
    EXPECT_FALSE(store.load());
    EXPECT_EQ(store.getValue("UsbHubDelay", int32_t{250}).toInt32(), 250);
}

TEST(ZqDevlibPreferences, roundTripsValuesThroughTheFile) {
    {
        ZqDevlibPreferences store("RoundTrip", "", 0);
        store.setValue("UpdaterLogToFile", true);
        store.setValue("UsbHubDelay", int32_t{1500});
        store.setValue("Sample Key", "text");
        store.setValue("UsbHubDelay", int32_t{2000});
        EXPECT_EQ(store.getValue("UsbHubDelay", int32_t{0}).toInt32(), 2000);
        ASSERT_TRUE(store.save());
    }
    ZqDevlibPreferences reread("RoundTrip", "", 0);
    ASSERT_TRUE(reread.load());
    EXPECT_TRUE(reread.getValue("UpdaterLogToFile", false).toBool());
    // Numbers may come back with another integer tag; the conversions read them alike.
    EXPECT_EQ(reread.getValue("UsbHubDelay", int32_t{0}).toInt32(), 2000);
    ZqVariant text = reread.getValue("Sample Key", ZqVariant());
    ASSERT_NE(text.string(), nullptr);
    EXPECT_STREQ(text.string()->text(), "text");
    EXPECT_TRUE(reread.getValue("Absent", ZqVariant()).isNull());
}

TEST(ZqDevlibPreferences, saveRewritesTheWholeFile) {
    std::string file = folderOf("Rewrite") + "/Rewrite.prefs";
    fs::create_directories(folderOf("Rewrite"));
    {
        ZqDevlibPreferences store("Rewrite", "", 0);
        store.setValue("Old", int32_t{1});
        ASSERT_TRUE(store.save());
    }
    ZqDevlibPreferences store("Rewrite", "", 0);
    store.setValue("New", int32_t{2});
    ASSERT_TRUE(store.save());
    ZqVariant onDisk = parsedFile(file);
    EXPECT_EQ(onDisk.count(), 1u);
    EXPECT_EQ(onDisk.get("New").toInt32(), 2);
    EXPECT_TRUE(onDisk.get("Old").isNull());
}

// The device library saves the same entries at every start and end: a save that would write
// the bytes the file already holds leaves the file alone (no new file is renamed into place),
// while a changed value, a removed file or a link at the path is written as before.
TEST(ZqDevlibPreferences, aSaveOfUnchangedContentLeavesTheFileAlone) {
    const std::string file = folderOf("Unchanged") + "/Unchanged.prefs";
    ZqDevlibPreferences store("Unchanged", "", 0);
    store.setValue("Sample Key", "Sample value");
    ASSERT_TRUE(store.save());
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    ZqDevlibPreferences again("Unchanged", "", 0);
    ASSERT_TRUE(again.load());
    again.setValue("Sample Key", "Sample value");
    ASSERT_TRUE(again.save());
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "unchanged content was written again";

    again.setValue("Sample Key", "Other value");
    ASSERT_TRUE(again.save());
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_STREQ(parsedFile(file).get("Sample Key").string()->text(), "Other value");

    fs::remove(file);
    ASSERT_TRUE(again.save());
    EXPECT_STREQ(parsedFile(file).get("Sample Key").string()->text(), "Other value");

    // A link to a file holding the same bytes is replaced by a file of its own.
    const std::string target = folderOf("Unchanged") + "/target";
    fs::rename(file, target);
    fs::create_symlink(target, file);
    ASSERT_TRUE(again.save());
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(zqtest::TempFolder::read(file), zqtest::TempFolder::read(target));
}

namespace {

void writeFile(const std::string& path, const std::string& content) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

// The contents of the kept-aside copies of a preference file.
std::multiset<std::string> keptAside(const std::string& folder, const std::string& file) {
    std::multiset<std::string> contents;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(file + ".invalid", 0) == 0) {
            contents.insert(zqtest::TempFolder::read(entry.path()));
        }
    }
    return contents;
}

}  // namespace

TEST(ZqDevlibPreferences, anInvalidFileKeepsTheValuesAndIsKeptAside) {
    const std::string folder = folderOf("Invalid");
    fs::create_directories(folder);
    const std::string file = folder + "/Invalid.prefs";
    const std::vector<std::string> contents = {"{ \"UsbHubDelay\": 12, ", "[1, 2, 3]", "\"text\"",
                                               "{\"a\": \"left\\u0000right\"}", "{nope"};
    for (size_t round = 0; round < contents.size(); ++round) {
        const std::string& content = contents[round];
        SCOPED_TRACE(content);
        writeFile(file, content);
        // What a killed save left beside the file goes when a store opens the folder.
        writeFile(folder + "/.zq-Leftover", "left by a killed save");
        ZqDevlibPreferences store("Invalid", "", 0);
        EXPECT_FALSE(fs::exists(folder + "/.zq-Leftover"));
        store.setValue("UsbHubDelay", int32_t{7});
        EXPECT_FALSE(store.load());
        EXPECT_EQ(store.getValue("UsbHubDelay", int32_t{0}).toInt32(), 7);
        EXPECT_EQ(zqtest::TempFolder::read(file), content);

        // Saving writes the settings and keeps what the user had beside them, each unreadable
        // file under its own name; the three newest are kept.
        ASSERT_TRUE(store.save());
        EXPECT_EQ(parsedFile(file).get("UsbHubDelay").toInt32(), 7);
        const size_t first = round < 3 ? 0 : round - 2;
        EXPECT_EQ(
            keptAside(folder, "Invalid.prefs"),
            std::multiset<std::string>(contents.begin() + first, contents.begin() + round + 1));
    }
}

TEST(ZqDevlibPreferences, readsFilesUpToOneMebibyte) {
    const std::string folder = folderOf("Large");
    fs::create_directories(folder);
    const std::string file = folder + "/Large.prefs";
    const std::string head = "{\"Big\": \"";
    const std::string tail = "\"}";
    constexpr size_t kCap = 1024 * 1024;
    const std::string atCap = head + std::string(kCap - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(atCap.size(), kCap);
    writeFile(file, atCap);
    {
        ZqDevlibPreferences store("Large", "", 0);
        EXPECT_TRUE(store.load());
        EXPECT_EQ(store.getValue("Big", ZqVariant()).string()->length(), kCap - 11);
    }
    const std::string overCap =
        head + std::string(kCap - head.size() - tail.size() + 1, 'x') + tail;
    writeFile(file, overCap);
    ZqDevlibPreferences store("Large", "", 0);
    store.setValue("Small", int32_t{1});
    EXPECT_FALSE(store.load());
    EXPECT_EQ(store.getValue("Small", int32_t{0}).toInt32(), 1);
    ASSERT_TRUE(store.save());
    EXPECT_EQ(keptAside(folder, "Large.prefs"), std::multiset<std::string>{overCap});
}

// One hand-edited number beyond the float range must not keep the file from being saved.
TEST(ZqDevlibPreferences, aNumberBeyondTheFloatRangeStillLoadsAndSaves) {
    const std::string folder = folderOf("Range");
    fs::create_directories(folder);
    const std::string file = folder + "/Range.prefs";
    writeFile(file, "{\"Gain\": 1e39, \"Low\": -1e39, \"UsbHubDelay\": 250}");
    ZqDevlibPreferences store("Range", "", 0);
    ASSERT_TRUE(store.load());
    store.setValue("UsbHubDelay", int32_t{300});
    ASSERT_TRUE(store.save());
    const ZqVariant onDisk = parsedFile(file);
    EXPECT_EQ(onDisk.get("UsbHubDelay").toInt32(), 300);
    EXPECT_EQ(onDisk.get("Gain").floatValue(), std::numeric_limits<float>::max());
    EXPECT_EQ(onDisk.get("Low").floatValue(), -std::numeric_limits<float>::max());
}
