/*
 * Checks version parsing, the running kernel's version and the filter in front of opening a URL.
 * The URL test installs a hook that records addresses in a file-level list, so it can compare what
 * got through without starting an external program. The last test runs without the hook and
 * changes PATH for the length of one call.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/utsname.h>

#include <optional>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "ZqSystem.h"

namespace {

// Shared between the hook and the test that installs it; the test clears it first, so entries from
// an earlier run in the same process don't count.
std::vector<std::string> opened;

bool recordURL(const char* url) {
    // Copies the text, so the list doesn't depend on how long the caller's pointer stays valid.
    opened.emplace_back(url);
    return true;
}

}  // namespace

TEST(ZqSystem, readsMajorAndMinorFromVersionText) {
    struct Case {
        const char* text;
        bool parsed;
        uint32_t major;
        uint32_t minor;
    } cases[] = {
        {"6.1.0-18-amd64", true, 6, 1},
        {"14.2.1", true, 14, 2},
        {"11.0", true, 11, 0},
        {"5.x", true, 5, 0},
        {"99999999999.3", true, UINT32_MAX, 3},
        {"15", false, 77, 88},
        {"", false, 77, 88},
    };
    for (const Case& c : cases) {
        // 77 and 88 are markers: a failed parse must leave both outputs as they were, so "15",
        // which has no dot, still shows 77 and 88. A parse can also succeed with odd parts: "5.x"
        // gives minor 0, and a major too large for 32 bits is held at UINT32_MAX.
        uint32_t major = 77;
        uint32_t minor = 88;
        EXPECT_EQ(ZqSystem::parseVersionText(c.text, &major, &minor), c.parsed) << c.text;
        EXPECT_EQ(major, c.major) << c.text;
        EXPECT_EQ(minor, c.minor) << c.text;
    }
    uint32_t onlyMajor = 0;
    EXPECT_TRUE(ZqSystem::parseVersionText("3.4", &onlyMajor, nullptr));
    EXPECT_EQ(onlyMajor, 3u);
}

TEST(ZqSystem, reportsTheRunningKernelsVersion) {
    utsname names;
    ASSERT_EQ(uname(&names), 0);
    // The release text ("6.1.0-18-amd64") read here on its own, not by the helper under test.
    const std::string release = names.release;
    const size_t dot = release.find('.');
    ASSERT_NE(dot, std::string::npos) << release;
    const auto expectedMajor = static_cast<uint32_t>(std::stoul(release.substr(0, dot)));
    // std::stoul stops at the first character that is not a digit, so the rest "1.0-18-amd64"
    // gives 1.
    const auto expectedMinor = static_cast<uint32_t>(std::stoul(release.substr(dot + 1)));
    uint32_t major = 0;
    uint32_t minor = 0;
    ZqSystem::getOSVersion(&major, &minor);
    EXPECT_EQ(major, expectedMajor);
    EXPECT_EQ(minor, expectedMinor);
    EXPECT_GT(major, 0u);
    // Both outputs are optional; this call only has to return without a crash.
    ZqSystem::getOSVersion(nullptr, nullptr);
}

TEST(ZqSystem, opensOnlyWebAndMailAddresses) {
    opened.clear();
    ZqSystem::setOpenURLHook(recordURL);
    const char* accepted[] = {"https://example.com/a?b=c#d", "HTTP://example.com",
                              "mailto:someone@example.com"};
    const char* refused[] = {"file:///etc/passwd",
                             "javascript:alert(1)",
                             "-v",
                             "https://",
                             "http:///path",
                             "https://a b",
                             "https://a\nb",
                             "not a url",
                             "",
                             "ftp://example.com/x",
                             "mailto:"};
    for (const char* url : accepted) {
        EXPECT_TRUE(ZqSystem::openURL(url)) << url;
    }
    for (const char* url : refused) {
        EXPECT_FALSE(ZqSystem::openURL(url)) << url;
    }
    EXPECT_FALSE(ZqSystem::openURL(nullptr));
    // Removed before the comparison, so that the hook does not stay installed for later tests.
    ZqSystem::setOpenURLHook(nullptr);
    // The list must equal the accepted addresses in order and unchanged, which also proves that no
    // refused one reached the hook.
    EXPECT_EQ(opened, std::vector<std::string>(std::begin(accepted), std::end(accepted)));
}

TEST(ZqSystem, refusesWhenTheOpenerIsMissing) {
    std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    zqtest::TempFolder empty;
    // PATH now names just the new folder, so a program looked up by name is not found.
    setenv("PATH", empty.path().c_str(), 1);
    bool result = ZqSystem::openURL("https://example.com/");
    // Restored before the check, so later tests get the old search path whatever the result.
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_FALSE(result);
}
