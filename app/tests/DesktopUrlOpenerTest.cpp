/*
 * Checks which opener a DesktopUrlOpener hands an address to, with both ends replaced by
 * recorders: a hook in ZqSystem for the core's, a lambda for the desktop's command. Each address
 * is opened once, and the answer and both records are compared with its row.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DesktopUrlOpener.h"
#include "ScreenHarness.h"
#include "Url.h"
#include "ZqSystem.h"

namespace {

// Kept outside the fixture because recordCoreOpen is a free function with no object to write into.
std::vector<std::string> openedByCore;

bool recordCoreOpen(const char* url) {
    openedByCore.emplace_back(url);
    return true;
}

class DesktopUrlOpenerTest : public ScreenHarness {
protected:
    DesktopUrlOpenerTest() {
        openedByCore.clear();
        ZqSystem::setOpenURLHook(recordCoreOpen);
    }
    // Takes the recorder out again, so that later tests in the same process do not reach it.
    ~DesktopUrlOpenerTest() override { ZqSystem::setOpenURLHook(nullptr); }
};

// Web and mail addresses go to the core's opener; only a file inside the resources goes to the
// desktop's opener, as one argument; anything else reaches nothing.
TEST_F(DesktopUrlOpenerTest, handsEachAddressToItsOpenerOrToNone) {
    const std::string legal = writeResource("LegalNotices.html", "<p>notices</p>");
    const std::string outside = folder().write("elsewhere/secret.html", "no");
    // The link lies inside the resources but its target does not, so its row expects a refusal:
    // the location that counts is the resolved one.
    std::filesystem::create_symlink(outside, resourceFolder() / "link.html");
    // The command is expected to carry the resolved path, which differs from the written one when
    // a folder above it is a symbolic link.
    const std::string resolvedLegal = std::filesystem::canonical(legal).string();

    std::vector<std::vector<std::string>> spawned;
    DesktopUrlOpener opener([&spawned](const std::vector<std::string>& arguments) {
        spawned.push_back(arguments);
        return true;
    });
    const struct {
        kit::Url url;
        bool opened;
        std::vector<std::string> core;
        std::vector<std::vector<std::string>> spawn;
    } rows[] = {
        {*kit::Url::fromString("https://example.com/terms?a=b"), true, {"https://example.com/terms?a=b"}, {}},
        {*kit::Url::fromString("http://example.com/"), true, {"http://example.com/"}, {}},
        {*kit::Url::fromString("mailto:help@example.com"), true, {"mailto:help@example.com"}, {}},
        {kit::Url::fileURL(legal), true, {}, {{"xdg-open", resolvedLegal}}},
        {kit::Url::fileURL(outside), false, {}, {}},
        {kit::Url::fileURL((resourceFolder() / "link.html").string()), false, {}, {}},
        {kit::Url::fileURL((resourceFolder() / "missing.html").string()), false, {}, {}},
        {*kit::Url::fromString("javascript:alert(1)"), false, {}, {}},
        {*kit::Url::fromString("ftp://example.com/file"), false, {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url.absoluteString());
        // Without this the second row would still find the https address of the first in its
        // record.
        openedByCore.clear();
        spawned.clear();
        EXPECT_EQ(opener.open(row.url), row.opened);
        EXPECT_EQ(openedByCore, row.core);
        EXPECT_EQ(spawned, row.spawn);
    }
}

}  // namespace
