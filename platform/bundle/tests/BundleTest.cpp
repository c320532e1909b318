#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Bundle.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

// A folder of resources restored to the lookup when the test ends.
class BundleTest : public ::testing::Test {
protected:
    void TearDown() override { Bundle::main().setResourcePath(std::string()); }
};

TEST_F(BundleTest, anExplicitFolderWinsAndResourcesAreFoundByNameAndType) {
    zqtest::TempFolder folder;
    const std::string defs = folder.write("AssetDefs.plist", "<plist/>");
    folder.write("README", "no type");
    fs::create_directory(folder.path() / "Folder.plist");
    Bundle& bundle = Bundle::main();
    bundle.setResourcePath(folder.path().string());
    EXPECT_EQ(bundle.resourcePath(), folder.path().string());
    EXPECT_EQ(bundle.pathForResource("AssetDefs", "plist"), defs);
    EXPECT_EQ(bundle.pathForResource("README", ""), folder.file("README"));
    EXPECT_EQ(bundle.pathForResource("Missing", "plist"), std::nullopt);
    EXPECT_EQ(bundle.pathForResource("AssetDefs", "json"), std::nullopt);
    EXPECT_EQ(bundle.pathForResource("Folder", "plist"), std::nullopt);  // a folder is no file
    EXPECT_EQ(bundle.pathForResource("", "plist"), std::nullopt);

    // Back to the lookup: without an installation beside the test, the staged build copy (which
    // holds the application's own AssetDefs.plist); the explicit folder is no longer searched.
    bundle.setResourcePath(std::string());
    EXPECT_NE(bundle.resourcePath(), folder.path().string());
    EXPECT_NE(bundle.pathForResource("AssetDefs", "plist"), defs);
}

TEST_F(BundleTest, theResourceFolderIsLookedUpInOrder) {
    zqtest::TempFolder root;
    const std::string tree = (root.path() / "build").string();
    const std::string staged = tree + "/share/qor-dozore";
    const std::string installed = (root.path() / "share" / "qor-dozore").string();
    fs::create_directories(staged);
    fs::create_directories(root.path() / "elsewhere" / "share");  // no qor-dozore in it
    // Before an installation beside the executable: the staged copy for a program inside the build
    // tree only (one in its app/ folder finds it as an installation's); a copy anywhere else has no
    // resources, however near the tree it lies.
    const struct {
        std::string executable;
        std::string folder;
    } rows[] = {
        {tree + "/app/qordozore", staged},
        {tree + "/platform/bundle/zq_platform_bundle_tests", staged},
        {tree + "/platform/bundle/tests/a/b/c", staged},
        {(root.path() / "elsewhere" / "bin" / "qordozore").string(), ""},
        {tree + "-2/app/qordozore", ""},
        {tree, ""},
        {"/qordozore", ""},
        {"", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Bundle::resolveResourcePath("", row.executable, staged, tree), row.folder) << row.executable;
    }
    EXPECT_EQ(Bundle::resolveResourcePath("", tree + "/platform/bundle/zq_platform_bundle_tests", staged, ""), "");
    EXPECT_EQ(Bundle::installedResourcePath((root.path() / "elsewhere" / "bin" / "qordozore").string()),
              (root.path() / "elsewhere" / "share" / "qor-dozore").string());
    EXPECT_EQ(Bundle::installedResourcePath("/bin/qordozore"), "/share/qor-dozore");
    EXPECT_EQ(Bundle::installedResourcePath(""), "");

    // An installation beside the executable's folder comes first, inside the build tree or not.
    const std::string executable = (root.path() / "bin" / "qordozore").string();
    fs::create_directories(installed);
    EXPECT_EQ(Bundle::resolveResourcePath("", executable, staged, tree), installed);
    EXPECT_EQ(Bundle::resolveResourcePath("", executable, staged, root.path().string()), installed);
    EXPECT_TRUE(fs::equivalent(installed, root.path() / "share" / "qor-dozore"));
    // An explicit folder before both.
    EXPECT_EQ(Bundle::resolveResourcePath("/explicit", executable, staged, tree), "/explicit");
    EXPECT_EQ(Bundle::resolveResourcePath("/explicit", "", staged, tree), "/explicit");
    EXPECT_EQ(fs::path(Bundle::executablePath()).filename(), "zq_platform_bundle_tests");
}

TEST_F(BundleTest, theVersionAndNoticeAreTheProjectsOwn) {
    EXPECT_EQ(Bundle::main().infoValue("CFBundleShortVersionString"), ZQ_PROJECT_VERSION);
    EXPECT_EQ(Bundle::main().infoValue("CFBundleShortVersionString"), "1.0.0");
    EXPECT_EQ(Bundle::main().infoValue("NSHumanReadableCopyright"), ZQ_RIGHTS_NOTICE);
    EXPECT_EQ(Bundle::main().infoValue("CFBundleName"), std::nullopt);
}

}  // namespace
