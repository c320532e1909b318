/*
 * Packs small source files into UIMG containers and checks the bytes that come out. The tests
 * write their sources into a temporary folder, call PackUimgImageFile with a "name=path" argument
 * and look at its result and at the output path. Where a container is expected, unpack undoes the
 * scrambling and the fields are compared at fixed byte offsets, for one entry by expectOneEntry.
 * Expected checksums come from zlib's crc32 and not from the packer's own UimgCrc32, so an error
 * in the latter cannot confirm itself.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "FirmwareImageBuilder.h"
#include "PackUimgImageFile.h"
#include "TempFolder.h"

namespace {

using zqtest::Bytes;

std::string asText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Reads a little-endian word: the bytes 05 00 00 00 give 5. Nothing here checks the range, so
// callers assert the container's size before they read from it.
uint32_t wordAt(const Bytes& bytes, size_t offset) {
    return uint32_t{bytes[offset]} | (uint32_t{bytes[offset + 1]} << 8) |
           (uint32_t{bytes[offset + 2]} << 16) | (uint32_t{bytes[offset + 3]} << 24);
}

uint32_t zlibCrc(const uint8_t* bytes, size_t length) {
    return static_cast<uint32_t>(crc32(0L, bytes, static_cast<uInt>(length)));
}

Bytes readFile(const std::string& path) {
    const std::string text = zqtest::TempFolder::read(path);
    return Bytes(text.begin(), text.end());
}

// The container as written, descrambled with a fresh keystream.
Bytes unpack(const std::string& path) {
    Bytes bytes = readFile(path);
    // The state must be new for each container: bytes descrambled from a later point of the
    // keystream would not give the plain text.
    UimgScrambleState state;
    UimgScramble(state, bytes.data(), bytes.data(), static_cast<uint32_t>(bytes.size()));
    return bytes;
}

// Checks the layout of a one-entry container around the source bytes.
void expectOneEntry(const Bytes& container, const Bytes& source, const char* code,
                    uint32_t version) {
    // The header takes bytes 0 to 19, the entry bytes 20 to 35, and the source starts at 36, so
    // 100 source bytes make a container of 136. The ASSERT keeps the offsets below from running
    // past a shorter container. It leaves only this helper; the calling test goes on after the
    // call.
    ASSERT_EQ(container.size(), 36 + source.size());
    // The length 8 is given because a plain C string would end at the first of the four zero
    // bytes.
    EXPECT_EQ(asText(Bytes(container.begin(), container.begin() + 8)),
              std::string("UIMG\0\0\0\0", 8));
    EXPECT_EQ(wordAt(container, 8), 1u);
    EXPECT_EQ(wordAt(container, 12), 5u) << "the entry at byte 20, counted in words";
    // The checksum covers the 16 header bytes before it in their plain form, so it has to be
    // computed before the scrambling.
    EXPECT_EQ(wordAt(container, 16), zlibCrc(container.data(), 16));
    EXPECT_EQ(asText(Bytes(container.begin() + 20, container.begin() + 24)), std::string(code, 4));
    EXPECT_EQ(wordAt(container, 24), version);
    EXPECT_EQ(wordAt(container, 28), source.size());
    // This checksum covers the source bytes alone, without the entry. An empty source must carry
    // 0, expected here directly because data() of an empty vector may be null.
    EXPECT_EQ(wordAt(container, 32), source.empty() ? 0u : zlibCrc(source.data(), source.size()));
    EXPECT_EQ(Bytes(container.begin() + 36, container.end()), source);
}

// googletest constructs a new fixture object for each test, so each one works with its own folder_
// object.
class PackUimgImageFileTest : public testing::Test {
protected:
    std::string writeSource(const std::string& name, const Bytes& bytes) {
        return folder_.write(name, asText(bytes));
    }
    std::string output(const std::string& name = "out.uimg") { return folder_.file(name); }

    zqtest::TempFolder folder_;
};

TEST_F(PackUimgImageFileTest, packsATransmitterImageAlikeEachTime) {
    const Bytes source = zqtest::patternBytes(100);
    const std::string path = writeSource("tx.bin", source);
    ASSERT_EQ(PackUimgImageFile(ZqString(("wgit=" + path).c_str()), output("a.uimg").c_str()), 0);
    ASSERT_EQ(PackUimgImageFile(ZqString(("wgit=" + path).c_str()), output("b.uimg").c_str()), 0);

    const Bytes written = readFile(output("a.uimg"));
    EXPECT_EQ(written, readFile(output("b.uimg"))) << "the keystream restarts for each container";
    EXPECT_NE(asText(Bytes(written.begin(), written.begin() + 4)), "UIMG") << "scrambled";
    expectOneEntry(unpack(output("a.uimg")), source, "TXTR", 0);

    // Scrambling the plain container again gives the written bytes back.
    Bytes plain = unpack(output("a.uimg"));
    UimgScrambleState state;
    UimgScramble(state, plain.data(), plain.data(), static_cast<uint32_t>(plain.size()));
    EXPECT_EQ(plain, written);
}

TEST_F(PackUimgImageFileTest, packsAnEmptySourceWithADiagnostic) {
    const std::string path = writeSource("empty.bin", {});
    testing::internal::CaptureStderr();
    const int32_t result = PackUimgImageFile(ZqString(("wgir=" + path).c_str()), output().c_str());
    // The capture ends before the ASSERT below can leave the test; googletest allows only one
    // capture of stderr at a time.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "(" + path + ") ");
    ASSERT_EQ(result, 0);
    expectOneEntry(unpack(output()), {}, "RCVR", 0);
}

TEST_F(PackUimgImageFileTest, refusesBadArgumentsWithoutWritingAnything) {
    const std::string path = writeSource("tx.bin", zqtest::patternBytes(10));
    const std::string missing = folder_.file("missing.bin");
    // The arguments lack the "=" or the value, use a name that is too long or in capitals, put a
    // colon for the "=", give "ver" something that is no version, or name a file that does not
    // exist.
    for (const std::string& argument :
         {std::string("wgit"), std::string("wgit="), "wgitx=" + path, "ver=" + path,
          std::string("ver=x"), "wgit:" + path, "WGIT=" + path, "wgit=" + missing}) {
        EXPECT_EQ(PackUimgImageFile(ZqString(argument.c_str()), output().c_str()), -1) << argument;
        EXPECT_FALSE(std::filesystem::exists(output())) << argument;
    }
}

TEST_F(PackUimgImageFileTest, writesAnEmptyContainerForAnArgumentWithoutAName) {
    for (const char* argument : {"/some/where.bin", "9wgit=x", ""}) {
        ASSERT_EQ(PackUimgImageFile(ZqString(argument), output().c_str()), 0) << argument;
        const Bytes container = unpack(output());
        // Without an entry there is no offset word, so the checksum moves up from byte 16 to byte
        // 12 and covers 12 bytes. From the second argument on the output already exists; the size
        // of 16 shows that it is replaced and not appended to.
        ASSERT_EQ(container.size(), 16u) << argument;
        EXPECT_EQ(asText(Bytes(container.begin(), container.begin() + 4)), "UIMG");
        EXPECT_EQ(wordAt(container, 8), 0u);
        EXPECT_EQ(wordAt(container, 12), zlibCrc(container.data(), 12));
    }
}

// The version marker and the four version bytes after it, wherever the 8192-byte reads cut
// them, and after a false start that shares the marker's first bytes.
TEST_F(PackUimgImageFileTest, findsTheVersionAcrossReadBoundaries) {
    const Bytes marker = {0x4A, 0x56, 0x4C, 0x00, 0x12, 0xAB, 0x56, 0xEF};
    // Stored lowest byte first, so these four bytes read as 0x01020304.
    const Bytes version = {0x04, 0x03, 0x02, 0x01};
    // In markerSplit the marker starts at 8189, leaving three of its bytes in the first read and
    // five in the second. In versionSplit it fills 8182 to 8189, so the version at 8190 to 8193 is
    // cut in half. In versionCutShort the marker ends at 19997 and only three bytes follow, which
    // must give version 0 and not a partial number.
    struct Case {
        const char* name;
        size_t markerAt;
        Bytes before;  // bytes right before the marker
        size_t versionBytes;
        uint32_t expected;
    } cases[] = {
        {"markerSplit", 8192 - 3, {}, 4, 0x01020304},
        {"versionSplit", 8192 - 10, {}, 4, 0x01020304},
        {"falseStart", 100, {0x4A, 0x56, 0x4A, 0x56, 0x4C}, 4, 0x01020304},
        {"versionCutShort", 20000 - 8 - 3, {}, 3, 0},
    };
    for (const Case& test : cases) {
        Bytes source(20000, 0x11);
        std::copy(test.before.begin(), test.before.end(),
                  source.begin() + static_cast<long>(test.markerAt - test.before.size()));
        std::copy(marker.begin(), marker.end(), source.begin() + static_cast<long>(test.markerAt));
        const size_t after = test.markerAt + marker.size();
        std::copy(version.begin(), version.begin() + static_cast<long>(test.versionBytes),
                  source.begin() + static_cast<long>(after));
        source.resize(std::max(source.size(), after + test.versionBytes));
        if (test.versionBytes < 4) {
            // The file has to end right after the short version, or a filler byte 0x11 would pass
            // for the missing fourth byte.
            source.resize(after + test.versionBytes);
        }
        // A second marker later on never counts.
        if (after + 4 + 16 + marker.size() <= source.size()) {
            // The filler follows this second marker, so a packer that took it would report version
            // 0x11111111.
            std::copy(marker.begin(), marker.end(), source.begin() + static_cast<long>(after + 20));
        }
        const std::string path = writeSource(std::string(test.name) + ".bin", source);
        ASSERT_EQ(PackUimgImageFile(ZqString(("asst=" + path).c_str()), output().c_str()), 0);
        expectOneEntry(unpack(output()), source, "ASST", test.expected);
    }
}

TEST_F(PackUimgImageFileTest, checksumsAnyLengthAsZlibDoes) {
    uint32_t running = 0;
    const Bytes bytes = zqtest::patternBytes(30000, 7);
    for (const size_t piece : {1u, 7u, 8192u, 30000u}) {
        uint32_t crc = 0;
        for (size_t offset = 0; offset < bytes.size(); offset += piece) {
            const size_t length = std::min(piece, bytes.size() - offset);
            // The state in running is carried from piece to piece, and each call returns the
            // checksum of all bytes so far. The last argument restarts it, which matters because
            // running still holds what the previous piece size left there. With pieces of 7 the
            // last one has 5 bytes, with 8192 it has 5424.
            crc = UimgCrc32(running, bytes.data() + offset, static_cast<uint32_t>(length),
                            offset == 0);
        }
        EXPECT_EQ(crc, zlibCrc(bytes.data(), bytes.size())) << "pieces of " << piece;
    }
    const std::string path = writeSource("big.bin", bytes);
    ASSERT_EQ(PackUimgImageFile(ZqString(("boot=" + path).c_str()), output().c_str()), 0);
    expectOneEntry(unpack(output()), bytes, "BOOT", 0);
}

// The two sources differ in size and content and go to different outputs, so state shared between
// concurrent calls would show as a wrong container.
TEST_F(PackUimgImageFileTest, twoThreadsPackAtOnce) {
    const Bytes first = zqtest::patternBytes(50000, 1);
    const Bytes second = zqtest::patternBytes(70000, 2);
    const std::string firstPath = writeSource("one.bin", first);
    const std::string secondPath = writeSource("two.bin", second);
    std::vector<std::thread> threads;
    // Each thread writes only its own element, and the test reads them after the joins, so no lock
    // is needed. The start value -9 differs from the expected 0, so a result that was never stored
    // fails the first round.
    int32_t results[2] = {-9, -9};
    for (int round = 0; round < 4; ++round) {
        threads.emplace_back([&] {
            results[0] = PackUimgImageFile(ZqString(("wgit=" + firstPath).c_str()),
                                           output("one.uimg").c_str());
        });
        threads.emplace_back([&] {
            results[1] = PackUimgImageFile(ZqString(("user=" + secondPath).c_str()),
                                           output("two.uimg").c_str());
        });
        for (std::thread& thread : threads) {
            thread.join();
        }
        // The joined threads are removed so that the next round does not join them a second time.
        threads.clear();
        ASSERT_EQ(results[0], 0);
        ASSERT_EQ(results[1], 0);
        expectOneEntry(unpack(output("one.uimg")), first, "TXTR", 0);
        expectOneEntry(unpack(output("two.uimg")), second, "USER", 0);
    }
}

TEST_F(PackUimgImageFileTest, neverWritesThroughALinkAtTheOutput) {
    const std::string path = writeSource("tx.bin", zqtest::patternBytes(10));
    const std::string victim = writeSource("victim.txt", {'k', 'e', 'e', 'p'});
    ASSERT_EQ(::symlink(victim.c_str(), output().c_str()), 0);
    // The packer must fail on the link itself; the check below shows that the link's target was
    // neither emptied nor overwritten.
    EXPECT_EQ(PackUimgImageFile(ZqString(("wgit=" + path).c_str()), output().c_str()), -1);
    EXPECT_EQ(zqtest::TempFolder::read(victim), "keep");
}

}  // namespace
