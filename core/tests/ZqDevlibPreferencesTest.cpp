#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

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

TEST(ZqDevlibPreferences, anInvalidFileKeepsTheValuesAndIsKeptAside) {
    const std::string folder = folderOf("Invalid");
    fs::create_directories(folder);
    const std::string file = folder + "/Invalid.prefs";
    for (const char* content : {"{ \"UsbHubDelay\": 12, ", "[1, 2, 3]", "\"text\""}) {
        {
            std::FILE* f = std::fopen(file.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fputs(content, f);
            std::fclose(f);
        }
        ZqDevlibPreferences store("Invalid", "", 0);
        store.setValue("UsbHubDelay", int32_t{7});
        EXPECT_FALSE(store.load()) << content;
        EXPECT_EQ(store.getValue("UsbHubDelay", int32_t{0}).toInt32(), 7) << content;
        EXPECT_EQ(zqtest::TempFolder::read(file), content);

        // Saving writes the settings and keeps what the user had beside them.
        ASSERT_TRUE(store.save());
        EXPECT_EQ(zqtest::TempFolder::read(file + ".invalid"), content);
        EXPECT_EQ(parsedFile(file).get("UsbHubDelay").toInt32(), 7);
    }
}
