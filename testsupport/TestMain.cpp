/*
 * Runs the GoogleTest suite inside a private folder made once per process. The environment
 * registered in main points the per-user variables into that folder before the first test and
 * deletes it after the last. testRoot() gives tests the same path.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "TempFolder.h"

namespace zqtest {
namespace {

std::filesystem::path makeRoot() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zqtest-XXXXXX";
    // mkdtemp replaces the six X in place, so pattern itself then names the created folder.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    return pattern;
}

std::filesystem::path& root() {
    static std::filesystem::path path = makeRoot();
    return path;
}

// Points every per-user location at the private root so that no test writes outside it.
class PrivateEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Must come before TMPDIR changes below, because makeRoot reads it.
        const std::filesystem::path& base = root();
        for (const char* sub : {"home", "data", "config", "tmp"}) {
            std::filesystem::create_directories(base / sub);
        }
        setenv("HOME", (base / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
        setenv("TMPDIR", (base / "tmp").c_str(), 1);
    }
    void TearDown() override {
        // With an error code remove_all reports a failed removal here instead of throwing out of
        // TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(root(), ignored);
    }
};

}  // namespace

const std::filesystem::path& testRoot() { return root(); }

}  // namespace zqtest

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new zqtest::PrivateEnvironment);
    return RUN_ALL_TESTS();
}
