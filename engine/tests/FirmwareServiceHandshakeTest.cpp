/*
 * Runs start() of both services against a simulator and judges it from several sides: the return
 * code, the frame types the host sent, the HandshakeComplete notification and the device state the
 * port reports. Candidate symbol tables come from two files, the cache and the resource, which a
 * test writes or removes before start(), since the handshake looks for them there. Most tests use
 * the inline option and can check straight after start(); failures that come later, on the receive
 * thread or by an unplug, are waited for through notifications.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "EditorFirmwareService.h"
#include "LibrarianFirmwareService.h"
#include "QorConnection.h"
#include "ScopedTimeScale.h"
#include "SymbolTableImage.h"
#include "Watchdog.h"
#include "ZqDevice.h"
#include "ZqEngineResult.h"

// The editor and librarian services over the device library's client ports of a simulated
// vezurozer: the handshakes, what they report on the port and through the engine's center, and
// the cache file.

namespace {

using Frame = QorSimulator::Frame;
using Faults = QorSimulator::Faults;
// With this option the handshake runs inside start(), so the return value is the handshake's own
// result and no wait is needed before the checks.
constexpr uint32_t kInline = FirmwareServiceInterfaceBase::kOptionInlineHandshake;

// Channel 0 is the editor's and channel 1 the librarian's. Replies are left out by the direction,
// so a whole handshake can be compared as one short list such as {1, 4}.
std::vector<uint32_t> commands(const QorSimulator& sim, unsigned channel) {
    std::vector<uint32_t> types;
    for (const Frame& frame : sim.frames(channel, Frame::Direction::FromHost)) {
        types.push_back(frame.type);
    }
    return types;
}

// A file that cannot be opened yields no bytes instead of an error; the failing rows below rely on
// this to show that no cache was written.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The stream is closed on return, so the bytes are on file before a service started afterwards
// reads them.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::unique_ptr<EditorFirmwareService> makeEditor(QorConnection& c, uint32_t options = kInline) {
    return c.makeEditorService(0, options);
}

// Unlike the editor, the librarian does not fetch a table from the device: with neither file
// present its start fails.
std::unique_ptr<LibrarianFirmwareService> makeLibrarian(QorConnection& c,
                                                        uint32_t options = kInline) {
    return c.makeLibrarianService(0, options);
}

// Device is the simulator's own table, Other a well-formed one with different names, and Huge the
// device's table made too long to be read.
enum class File { None, Device, Other, Huge };

TEST(FirmwareServiceHandshakeTest, editorHandshakes) {
    const std::vector<uint8_t> other = buildSymbolTableImage({"Other", "Names", "Only"});
    struct Row {
        const char* name;
        File cache;
        File resource;
        Faults::SymbolTableCheck check;
        // Raises the size the device announces. The excess alone equals the limit under test, so
        // adding the table's own size puts the announcement above it.
        uint32_t sizeExcess;
        // Types the host sends: 1 asks for the version, 2 for the table's size, 3 for its image,
        // and 4 has a candidate checked. So {1, 4, 2, 3, 4} is a resource table refused, then a
        // fetch whose result is refused as well.
        std::vector<uint32_t> commands;
        int32_t result;
        File chosen;  // the table in use, and what the cache holds afterwards
    };
    const std::vector<Row> rows = {
        {"cache refused, resource accepted: no fetch", File::Other, File::Device,
         Faults::SymbolTableCheck::Exact, 0, {1, 4, 4}, 0, File::Device},
        {"a cache file above 1 MiB counts as missing", File::Huge, File::Device,
         Faults::SymbolTableCheck::Exact, 0, {1, 4}, 0, File::Device},
        {"cache accepted with one check", File::Device, File::Other,
         Faults::SymbolTableCheck::Exact, 0, {1, 4}, 0, File::Device},
        {"no candidate: fetched, checked, cached", File::None, File::None,
         Faults::SymbolTableCheck::Exact, 0, {1, 2, 3, 4}, 0, File::Device},
        {"fetched table refused", File::None, File::Other, Faults::SymbolTableCheck::RefuseAll, 0,
         {1, 4, 2, 3, 4}, kZqChannelFailed, File::None},
        {"announced size above the cap: nothing fetched", File::None, File::None,
         Faults::SymbolTableCheck::Exact, 1024 * 1024, {1, 2}, kZqInterfaceFailed, File::None},
        // One reply of more than half the editor port's 64 KiB receive ring is not asked for.
        {"announced size above 32 KiB: nothing fetched", File::None, File::None,
         Faults::SymbolTableCheck::Exact, 32 * 1024, {1, 2}, kZqInterfaceFailed, File::None},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new connection for each row keeps the notifications and frames of one row out of the
        // next; the check for exactly one completion depends on it.
        QorConnection c;
        Faults faults = c.sim->faults();
        faults.symbolTableCheck = row.check;
        faults.symbolTableSizeExcess = row.sizeExcess;
        c.sim->setFaults(faults);
        const std::vector<uint8_t> device = c.sim->symbolTableImage();
        // Whatever is neither Huge nor Device gives the other table, None included, so callers
        // must test for None first.
        auto image = [&](File file) {
            if (file == File::Huge) {
                // The device's table padded past the cap: it would be accepted if it were read.
                std::vector<uint8_t> huge = device;
                // 1,048,577 bytes, one more than the cap; the added bytes are zeros.
                huge.resize(1024 * 1024 + 1);
                return huge;
            }
            return file == File::Device ? device : other;
        };
        if (row.cache != File::None) {
            writeFile(c.cacheTablePath(), image(row.cache));
        }
        if (row.resource != File::None) {
            writeFile(c.resourceTablePath(), image(row.resource));
        } else {
            // A resource table left in place would be checked with a 4 before any fetch and change
            // the expected commands.
            std::filesystem::remove(c.resourceTablePath());
        }
        auto service = makeEditor(c);
        EXPECT_EQ(service->start(), row.result);
        EXPECT_EQ(commands(*c.sim, 0), row.commands);
        const auto completions = c.notifications(kService_HandshakeComplete);
        ASSERT_EQ(completions.size(), 1u);
        // The notification carries the result as decimal text, for failures as well as for 0.
        EXPECT_EQ(completions[0].text, std::to_string(row.result));
        EXPECT_EQ(completions[0].sender, static_cast<FirmwareServiceBase*>(service.get()));
        if (row.result == 0) {
            EXPECT_TRUE(service->isReady());
            // This settles which file was used in the huge row: {1, 4} would also fit a cache
            // accepted at the first check, but then the cache would keep its padding instead of
            // being equal to the device's table.
            EXPECT_EQ(readFile(c.cacheTablePath()), device);  // also replacing a huge one
            const SymbolTable* table = service->controlInterface()->chosenSymbolTable();
            ASSERT_NE(table, nullptr);
            // The other table holds just Other, Names and Only, so finding this name shows that
            // the device's table is the one in use.
            EXPECT_GE(table->indexOfName("GuitarProc"), 0);
        } else {
            EXPECT_FALSE(service->isReady());
            // The device library hears of the failure on the port.
            EXPECT_EQ(c.devices->GetDeviceState(c.deviceId),
                      static_cast<uint32_t>(kDeviceStateConnectionFailed));
            // The failing rows start without a cache, so nothing may be readable here: a table
            // that was refused or not fetched is not stored.
            EXPECT_EQ(readFile(c.cacheTablePath()),
                      row.cache == File::None ? std::vector<uint8_t>() : image(row.cache));
        }
        service->stop();
    }
}

TEST(FirmwareServiceHandshakeTest, theNextStartAcceptsTheCachedTable) {
    QorConnection c;
    std::filesystem::remove(c.resourceTablePath());
    auto first = makeEditor(c);
    ASSERT_EQ(first->start(), 0);
    // The first service is gone before the second takes the same port, and its {1, 2, 3, 4} is
    // cleared so that only the second start is counted.
    first.reset();
    c.sim->clearFrames();
    auto second = makeEditor(c);
    ASSERT_EQ(second->start(), 0);
    EXPECT_EQ(commands(*c.sim, 0), (std::vector<uint32_t>{1, 4}));
}

// Each write of the cache replaces the file by a new one: its inode tells whether it was written.
TEST(FirmwareServiceHandshakeTest, theCacheIsWrittenOnceAndNotAgainWhileItHoldsTheTable) {
    QorConnection c;
    std::filesystem::remove(c.resourceTablePath());
    // 0 stands for a missing file, which is why the first value is checked against 0 before it
    // serves as the reference.
    const auto inode = [&] {
        struct stat status {};
        return ::stat(c.cacheTablePath().c_str(), &status) == 0 ? status.st_ino : ino_t{0};
    };
    auto editor = makeEditor(c);
    ASSERT_EQ(editor->start(), 0);  // fetched from the device and cached
    const ino_t written = inode();
    ASSERT_NE(written, ino_t{0});
    EXPECT_EQ(readFile(c.cacheTablePath()), c.sim->symbolTableImage());
    auto librarian = makeLibrarian(c);
    ASSERT_EQ(librarian->start(), 0);  // takes the cache the editor wrote
    // Comparing contents would miss a rewrite with the same bytes; the inode does not.
    EXPECT_EQ(inode(), written);
    librarian.reset();
    editor.reset();
    auto again = makeEditor(c);
    ASSERT_EQ(again->start(), 0);
    EXPECT_EQ(inode(), written);
}

TEST(FirmwareServiceHandshakeTest, noAnswerToTheVersionIsReportedAsAFailedHandshake) {
    QorConnection c;
    Faults faults = c.sim->faults();
    // Withholds the reply to command 1 on channel 0, the first thing the editor asks.
    faults.replyFaults.push_back({0, 1u, Faults::ReplyFault::Kind::NoReply});
    c.sim->setFaults(faults);
    auto service = makeEditor(c);
    // Has to exist before start(), because the missing reply is waited out inside that call.
    const zqtest::ScopedTimeScale failFast(0.2);
    EXPECT_EQ(service->start(), kZqChannelTimedOut);
    EXPECT_FALSE(service->isReady());
    const auto completions = c.notifications(kService_HandshakeComplete);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].text, std::to_string(kZqChannelTimedOut));
}

TEST(FirmwareServiceHandshakeTest, librarianHandshakeLearnsTheSlotsAndConnectsTheDevice) {
    QorConnection c;
    auto editor = makeEditor(c);
    ASSERT_EQ(editor->start(), 0);
    auto librarian = makeLibrarian(c);
    ASSERT_EQ(librarian->start(), 0);
    EXPECT_EQ(librarian->getPresetCount(), 5u);
    // The first candidate that exists is taken without asking the device about it.
    EXPECT_EQ(commands(*c.sim, 1), (std::vector<uint32_t>{1, 5}));
    EXPECT_EQ(c.devices->GetDeviceState(c.deviceId),
              static_cast<uint32_t>(kDeviceStateConnected));
    const auto completions = c.notifications(kService_HandshakeComplete);
    ASSERT_EQ(completions.size(), 2u);
    EXPECT_EQ(completions[1].sender, static_cast<FirmwareServiceBase*>(librarian.get()));
}

TEST(FirmwareServiceHandshakeTest, librarianWithoutCandidateFails) {
    QorConnection c;
    std::filesystem::remove(c.resourceTablePath());
    auto librarian = makeLibrarian(c);
    // No editor has run on this connection, so there is no cache to take the place of the removed
    // resource.
    EXPECT_EQ(librarian->start(), kZqInterfaceFailed);
    const auto completions = c.notifications(kService_HandshakeComplete);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].text, "-1");
    EXPECT_EQ(c.devices->GetDeviceState(c.deviceId),
              static_cast<uint32_t>(kDeviceStateConnectionFailed));
}

TEST(FirmwareServiceHandshakeTest, handshakeOnItsOwnThread) {
    QorConnection c;
    auto editor = makeEditor(c, 0);
    // Without the inline option 0 says only that the start succeeded; the handshake's result
    // follows as the notification's text.
    ASSERT_EQ(editor->start(), 0);
    ASSERT_TRUE(c.waitForNotification(kService_HandshakeComplete));
    EXPECT_TRUE(editor->isReady());
    EXPECT_EQ(c.notifications(kService_HandshakeComplete)[0].text, "0");
}

TEST(FirmwareServiceHandshakeTest, aReceiveFailureAbortsTheService) {
    QorConnection c;
    auto editor = makeEditor(c);
    ASSERT_EQ(editor->start(), 0);
    // Message type 7 is not defined: the receive thread ends with -4.
    c.sim->sendFrame(0, 7, {});
    // The frame is handled on the receive thread, so the state may be checked only once this
    // notification is in.
    ASSERT_TRUE(c.waitForNotification(kService_Aborting));
    const auto aborting = c.notifications(kService_Aborting);
    EXPECT_EQ(aborting[0].text, "-4");
    EXPECT_EQ(aborting[0].sender, static_cast<FirmwareServiceBase*>(editor.get()));
    EXPECT_EQ(c.devices->GetDeviceState(c.deviceId),
              static_cast<uint32_t>(kDeviceStateConnectionFailed));
    EXPECT_FALSE(editor->controlInterface()->isReady());
}

TEST(FirmwareServiceHandshakeTest, anUnplugClosesTheService) {
    QorConnection c;
    auto editor = makeEditor(c);
    ASSERT_EQ(editor->start(), 0);
    c.sim->unplug();
    ASSERT_TRUE(c.waitForNotification(kService_Closing));
    EXPECT_EQ(c.notifications(kService_Closing)[0].sender,
              static_cast<FirmwareServiceBase*>(editor.get()));
    // Losing the device counts as closing; aborting is kept for failures such as the undefined
    // message above.
    EXPECT_TRUE(c.notifications(kService_Aborting).empty());
}

}  // namespace
