/*
 * Checks that WAV and AIFF sample containers are written byte for byte as expected and read back
 * the same, whether the samples are loaded at once or on first use. Small helpers build the
 * expected images by hand, little-endian for WAV and big-endian for AIFF, so the writers are
 * measured against bytes they did not produce. Tables of stored fixture files go through one
 * shared checker, with a fresh audio object for each loading mode. Other tests cover what a failed
 * read leaves behind, when a lazy load goes back to its source, the ten-byte AIFF sample rate, and
 * padding after odd-sized chunks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "ZqAIFFFile.h"
#include "ZqFile.h"
#include "ZqMemoryFile.h"
#include "ZqMemoryFileStatic.h"
#include "ZqWAVFile.h"
#include "ZqZeDorResult.h"
#include "TestPaths.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string audioPath(const std::string& name) {
    return std::string(ZEDOR_TESTDATA) + "/audio/" + name;
}

// The text is only a carrier for raw bytes: converting each char to uint8_t keeps its bit pattern,
// so 0x80 stays 0x80 even where char is signed.
Bytes readFixture(const std::string& name) {
    const std::string text = zqtest::TempFolder::read(audioPath(name));
    return Bytes(text.begin(), text.end());
}

// Copies the contents, so the result stays valid after the memory file is written to again or
// destroyed.
Bytes bytesOf(const ZqMemoryFile& file) {
    return Bytes(file.data(), file.data() + file.length());
}

// Appends the characters without a terminating zero; a test that expects one in the file has to
// add it itself.
void add(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

// Emits the lowest byte first: 138 in four bytes becomes 8A 00 00 00. Bits above the given width
// are dropped without notice, so the width must hold the value.
void addLE(Bytes& out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// The mirror of addLE, highest byte first: 64 in four bytes becomes 00 00 00 40.
void addBE(Bytes& out, uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// Because 3 is odd, the values repeat only after 256 bytes. In a shorter ramp all bytes differ, so
// a lost, doubled or swapped byte shows up in a comparison.
Bytes ramp(size_t count) {
    Bytes out(count);
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<uint8_t>(i * 3 + 1);
    }
    return out;
}

// A WAV object on which nothing but the samples was set must describe them as 16-bit mono PCM at
// 44100 Hz. The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 8 + 18 for the format
// chunk and 8 + 100 for the data make 138, and the whole file is 146 bytes.
TEST(ZqWAVFile, writesTheDefaultFileByteForByte) {
    ZqWAVFile wav;
    const Bytes samples = ramp(100);
    ASSERT_TRUE(wav.setData(samples.data(), samples.size()));
    ZqMemoryFile file;
    ASSERT_EQ(wav.write(&file), 0);

    Bytes expected;
    add(expected, "RIFF");
    addLE(expected, 138, 4);
    add(expected, "WAVEfmt ");
    addLE(expected, 18, 4);
    // In order: format tag, channels, sample rate, byte rate (44100 * 2), bytes per frame, bits
    // per sample and the length of the format extension. The last field is there even though it is
    // 0, which makes the chunk 18 bytes long and not 16.
    for (const auto& [value, width] : std::vector<std::pair<uint32_t, int>>{
             {1, 2}, {1, 2}, {44100, 4}, {88200, 4}, {2, 2}, {16, 2}, {0, 2}}) {
        addLE(expected, value, width);
    }
    add(expected, "data");
    addLE(expected, 100, 4);
    expected.insert(expected.end(), samples.begin(), samples.end());
    ASSERT_EQ(expected.size(), 146u);
    EXPECT_EQ(bytesOf(file), expected);
}

TEST(ZqWAVFile, aNameAddsAnInfoListAfterTheData) {
    ZqWAVFile wav;
    const Bytes samples = ramp(4);
    wav.setData(samples.data(), samples.size());
    wav.setName("Cab");
    ZqMemoryFile file;
    ASSERT_EQ(wav.write(&file), 0);
    const Bytes written = bytesOf(file);

    // The stored name counts its terminating zero, so "Cab" takes 4 bytes. The LIST size is then 4
    // for "INFO", 8 for the INAM header and 4 for the text, 16 in all, and the chunk with its own
    // header is 24 bytes.
    Bytes list;
    add(list, "LIST");
    addLE(list, 16, 4);
    add(list, "INFOINAM");
    addLE(list, 4, 4);
    list.insert(list.end(), {'C', 'a', 'b', 0});
    ASSERT_EQ(written.size(), 46u + 4 + list.size());
    EXPECT_EQ(Bytes(written.end() - static_cast<long>(list.size()), written.end()), list);
    // Compares just the low byte of the size, which is enough here: 46 + 4 + 24 - 8 is 66. A
    // longer name or more samples could push the size past 255 and would need all four bytes
    // compared.
    EXPECT_EQ(written[4], 46 + 4 + list.size() - 8) << "the RIFF size covers the list";
}

TEST(ZqWAVFile, writingWithoutSamplesGivesMinusTwoAndWritesNothing) {
    ZqWAVFile wav;
    ZqMemoryFile file;
    EXPECT_EQ(wav.write(&file), kZeDorBufferTooSmall);
    EXPECT_EQ(file.length(), 0u);
}

// One expected outcome of reading a fixture. When code is not 0 the read must fail with it and the
// remaining fields are not looked at, which is why the tables fill them with zeros.
struct Fixture {
    const char* file;
    int32_t code;
    uint32_t sampleFormat;
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
    const char* name;
    uint64_t dataSize;
};

// Runs one table row. An ASSERT here leaves just this helper, so the caller's loop goes on with
// the next row, and the label tells which file and loading mode failed. The image and the file
// over it are locals that live until the samples have been fetched, as a lazy read may need them
// that late.
void checkFixture(ZqAudioFile& audio, const Fixture& f, bool loadNow) {
    const Bytes bytes = readFixture(f.file);
    ZqMemoryFileStatic file(bytes.data(), bytes.size());
    const std::string what = std::string(f.file) + (loadNow ? " loaded" : " lazy");
    ASSERT_EQ(audio.read(&file, loadNow, "Default"), f.code) << what;
    if (f.code != 0) {
        return;
    }
    EXPECT_EQ(audio.getSampleFormat(), f.sampleFormat) << what;
    EXPECT_EQ(audio.getChannels(), f.channels) << what;
    EXPECT_EQ(audio.getSampleRate(), f.rate) << what;
    EXPECT_EQ(audio.getBitsPerSample(), f.bits) << what;
    EXPECT_STREQ(audio.getName().text(), f.name) << what;
    // The size is asked for on both sides of getData because a lazy read performs its load in that
    // call: the size announced from the header has to equal the size of what was then loaded.
    EXPECT_EQ(audio.getDataSize(), f.dataSize) << what;
    EXPECT_NE(audio.getData(), nullptr) << what;
    EXPECT_EQ(audio.getDataSize(), f.dataSize) << what;
}

// The third column is the sample format: 1 for signed integers, 2 for unsigned ones, 3 for float.
// The last column counts bytes, not samples: the stereo 16-bit file has 10 frames of 4 bytes,
// hence 40.
TEST(ZqWAVFile, readsTheFixtureFiles) {
    const Fixture fixtures[] = {
        {"wav-u8.wav", 0, 2, 1, 8000, 8, "Default", 4},
        // Every WAV sample of up to 8 bits is unsigned.
        {"wav-u4.wav", 0, 2, 1, 8000, 4, "Default", 3},
        {"wav-s16.wav", 0, 1, 2, 44100, 16, "Default", 40},
        {"wav-s24.wav", 0, 1, 1, 48000, 24, "Default", 30},
        {"wav-float.wav", 0, 3, 1, 48000, 32, "Default", 16},
        // 64-bit float stays 64-bit in both forms: four samples of eight bytes.
        {"wav-float64.wav", 0, 3, 1, 48000, 64, "Default", 32},
        {"wav-ext-float.wav", 0, 3, 1, 48000, 32, "Default", 16},
        {"wav-ext-float64.wav", 0, 3, 1, 48000, 64, "Default", 32},
        {"wav-float24.wav", kZeDorUnsupportedAudio, 0, 0, 0, 0, "", 0},
        {"wav-ext-pcm.wav", 0, 1, 2, 44100, 24, "Default", 24},
        {"wav-ext-bad-guid.wav", kZeDorUnsupportedAudio, 0, 0, 0, 0, "", 0},
        {"wav-ext-bad-extra.wav", kZeDorUnsupportedAudio, 0, 0, 0, 0, "", 0},
        {"wav-odd-chunk.wav", 0, 1, 1, 44100, 16, "Default", 10},
        {"wav-zero-chunk.wav", kZeDorNotAudioFile, 0, 0, 0, 0, "", 0},
        {"wav-huge-chunk.wav", kZeDorNotAudioFile, 0, 0, 0, 0, "", 0},
        {"wav-huge-data.wav", kZeDorNotAudioFile, 0, 0, 0, 0, "", 0},
        {"wav-list-name.wav", 0, 1, 1, 44100, 16, "Foreign Cab", 8},
        {"aiff-s16-8k.aiff", kZeDorNotAudioFile, 0, 0, 0, 0, "", 0},
    };
    for (const Fixture& f : fixtures) {
        // A new object for every run matters: a failed read keeps the earlier contents, so a
        // reused object could carry values from one row into the next.
        for (const bool loadNow : {true, false}) {
            ZqWAVFile wav;
            checkFixture(wav, f, loadNow);
        }
    }
}

// The plain files hold seven mono samples each, so their sizes are 7, 14 and 21 bytes for 8, 16
// and 24 bits. Unlike in WAV, 8-bit samples are signed here and report format 1.
TEST(ZqAIFFFile, readsTheFixtureFiles) {
    const Fixture fixtures[] = {
        {"aiff-s8-8k.aiff", 0, 1, 1, 8000, 8, "Default", 7},
        {"aiff-s8-96k.aiff", 0, 1, 1, 96000, 8, "Default", 7},
        {"aiff-s16-8k.aiff", 0, 1, 1, 8000, 16, "Default", 14},
        {"aiff-s16-96k.aiff", 0, 1, 1, 96000, 16, "Default", 14},
        {"aiff-s24-8k.aiff", 0, 1, 1, 8000, 24, "Default", 21},
        {"aiff-s24-96k.aiff", 0, 1, 1, 96000, 24, "Default", 21},
        {"aiff-name.aiff", 0, 1, 1, 44100, 16, "Foreign Room", 8},
        {"aiff-ssnd-offset.aiff", 0, 1, 1, 44100, 16, "Default", 8},
        {"aiff-ssnd-offset-past.aiff", kZeDorNotAudioFile, 0, 0, 0, 0, "", 0},
        // A rate of 2^32 Hz has no u32 value; it reads as 0, which an import refuses.
        {"aiff-rate-exp31.aiff", 0, 1, 1, 0, 16, "Default", 8},
        // A negative rate, and an exponent whose low byte alone is that of 44100 Hz: no rate.
        {"aiff-rate-negative.aiff", 0, 1, 1, 0, 16, "Default", 8},
        {"aiff-rate-exponent-high-byte.aiff", 0, 1, 1, 0, 16, "Default", 8},
        {"aiff-huge-name.aiff", kZeDorNotAudioFile, 0, 0, 0, 0, "", 0},
        // Float samples come only in AIFF-C, a form not taken; plain AIFF has no 64-bit samples.
        {"aifc-float64.aifc", kZeDorUnsupportedAudio, 0, 0, 0, 0, "", 0},
        {"aiff-s64.aiff", kZeDorUnsupportedAudio, 0, 0, 0, 0, "", 0},
        {"wav-s16.wav", kZeDorNotAudioFile, 0, 0, 0, 0, "", 0},
    };
    for (const Fixture& f : fixtures) {
        for (const bool loadNow : {true, false}) {
            ZqAIFFFile aiff;
            checkFixture(aiff, f, loadNow);
        }
    }
}

// A read must either replace everything or nothing. The failing reads pass "Other" as default
// name, so a name, size or rate stored before the failure was noticed would show up in the checks
// that follow.
TEST(ZqAudioFile, aFailedReadLeavesTheObjectAsItWas) {
    const Bytes good = readFixture("wav-list-name.wav");
    for (const char* bad : {"wav-zero-chunk.wav", "wav-ext-bad-guid.wav", "wav-huge-data.wav"}) {
        ZqWAVFile wav;
        ZqMemoryFileStatic goodFile(good.data(), good.size());
        ASSERT_EQ(wav.read(&goodFile, true, ""), 0);
        const Bytes badBytes = readFixture(bad);
        ZqMemoryFileStatic badFile(badBytes.data(), badBytes.size());
        // The three files do not all fail with the same code; it is enough here that each gives a
        // negative one.
        EXPECT_LT(wav.read(&badFile, true, "Other"), 0) << bad;
        EXPECT_STREQ(wav.getName().text(), "Foreign Cab") << bad;
        EXPECT_EQ(wav.getDataSize(), 8u) << bad;
        EXPECT_EQ(wav.getSampleRate(), 44100u) << bad;
    }
    ZqAIFFFile aiff;
    const Bytes name = readFixture("aiff-name.aiff");
    ZqMemoryFileStatic nameFile(name.data(), name.size());
    ASSERT_EQ(aiff.read(&nameFile, true, ""), 0);
    const Bytes past = readFixture("aiff-ssnd-offset-past.aiff");
    ZqMemoryFileStatic pastFile(past.data(), past.size());
    EXPECT_EQ(aiff.read(&pastFile, true, "Other"), kZeDorNotAudioFile);
    EXPECT_STREQ(aiff.getName().text(), "Foreign Room");
    EXPECT_EQ(aiff.getDataSize(), 8u);
}

// Reads only the header from a file on disk, closes it, and then expects the size at once and the
// samples on demand. One fixture is taken per container, since the AIFF path also has to reverse
// the bytes of each sample when it loads late.
TEST(ZqAudioFile, lazyLoadingKnowsTheSizeFirstAndLoadsOnFirstUse) {
    zqtest::TempFolder folder;
    for (const char* name : {"wav-s24.wav", "aiff-s24-8k.aiff"}) {
        const std::string path = folder.write(name, zqtest::TempFolder::read(audioPath(name)));
        ZqFile file(path.c_str());
        std::unique_ptr<ZqAudioFile> audio;
        if (std::string(name).ends_with(".wav")) {
            audio = std::make_unique<ZqWAVFile>();
        } else {
            audio = std::make_unique<ZqAIFFFile>();
        }
        ASSERT_EQ(file.open(true, false, false), 0);
        ASSERT_EQ(audio->read(&file, false, ""), 0) << name;
        // With the file closed before the samples are asked for, getData can deliver them only by
        // opening the source again itself.
        file.close();
        const uint64_t size = audio->getDataSize();
        EXPECT_GT(size, 0u) << name;

        // Loaded lazily or at once, the samples in memory are the same.
        std::unique_ptr<ZqAudioFile> eager;
        if (std::string(name).ends_with(".wav")) {
            eager = std::make_unique<ZqWAVFile>();
        } else {
            eager = std::make_unique<ZqAIFFFile>();
        }
        const Bytes bytes = readFixture(name);
        ZqMemoryFileStatic memory(bytes.data(), bytes.size());
        ASSERT_EQ(eager->read(&memory, true, ""), 0);

        // From here the order counts: the size was taken before the first getData, so this call is
        // the one that loads, and the size is compared again afterwards.
        const uint8_t* data = audio->getData();
        ASSERT_NE(data, nullptr) << name;
        EXPECT_EQ(audio->getDataSize(), size);
        EXPECT_EQ(Bytes(data, data + size), Bytes(eager->getData(), eager->getData() + size))
            << name;
    }
}

// The source disappears between the header read and the first use of the samples. The announced 40
// bytes must then turn into 0 together with the null pointer, so that size and data never
// contradict each other.
TEST(ZqAudioFile, aSourceThatCannotBeReopenedGivesNullOnceAndIsNeverRetried) {
    zqtest::TempFolder folder;
    const std::string fixture = zqtest::TempFolder::read(audioPath("wav-s16.wav"));
    const std::string path = folder.write("gone.wav", fixture);
    ZqFile file(path.c_str());
    ASSERT_EQ(file.open(true, false, false), 0);
    ZqWAVFile wav;
    ASSERT_EQ(wav.read(&file, false, ""), 0);
    file.close();
    EXPECT_EQ(wav.getDataSize(), 40u);

    std::filesystem::remove(path);
    EXPECT_EQ(wav.getData(), nullptr);
    EXPECT_EQ(wav.getDataSize(), 0u);
    // The same file is back at the same path, so a second attempt would succeed. Null shows that
    // the first failure was remembered and no new attempt was made.
    folder.write("gone.wav", fixture);
    EXPECT_EQ(wav.getData(), nullptr) << "a failed load is not retried";
}

// Samples are little-endian in memory and big-endian in the file, so writing swaps each pair and
// reading swaps it back. The frame count is set by hand to match the data: 6 bytes of 16-bit mono
// are 3 frames.
TEST(ZqAIFFFile, roundTripsSixteenBitSamplesWithBigEndianBytesInTheFile) {
    ZqAIFFFile aiff;
    const Bytes samples = {0x01, 0x02, 0x03, 0x04, 0xFE, 0xFF};
    aiff.setData(samples.data(), samples.size());
    aiff.setChannels(1);
    aiff.setSampleFrames(3);
    aiff.setName("Hall");
    ZqMemoryFile file;
    ASSERT_EQ(aiff.write(&file), 0);

    Bytes expected;
    add(expected, "FORM");
    // The FORM size is the sum of what follows it: 4 for "AIFF", 8 + 18 for COMM, 8 + 4 for NAME
    // and 8 + 14 for SSND, 64 in all.
    addBE(expected, 4 + 26 + 12 + 22, 4);
    add(expected, "AIFFCOMM");
    addBE(expected, 18, 4);
    addBE(expected, 1, 2);
    addBE(expected, 3, 4);
    addBE(expected, 16, 2);
    // 44100 as an 80-bit extended float. The exponent 0x400E is 16383 + 15, and 0xAC44 is 44100
    // itself, whose top bit already stands at position 15, so no shift is needed.
    expected.insert(expected.end(), {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0});
    add(expected, "NAME");
    addBE(expected, 4, 4);
    add(expected, "Hall");
    add(expected, "SSND");
    addBE(expected, 14, 4);
    // Two 4-byte fields, offset and block size, both 0. They belong to the chunk, which is why its
    // size is 8 + 6 = 14.
    addBE(expected, 0, 8);
    expected.insert(expected.end(), {0x02, 0x01, 0x04, 0x03, 0xFF, 0xFE});
    EXPECT_EQ(bytesOf(file), expected);

    ZqAIFFFile back;
    ZqMemoryFileStatic image(file.data(), file.length());
    ASSERT_EQ(back.read(&image, true, ""), 0);
    EXPECT_EQ(Bytes(back.getData(), back.getData() + back.getDataSize()), samples);
    EXPECT_EQ(back.getSampleFrames(), 3u);
    EXPECT_EQ(back.getBitsPerSample(), 16);
    EXPECT_EQ(back.getSampleRate(), 44100u);
    EXPECT_STREQ(back.getName().text(), "Hall");
}

// The first sample is stored as 12 34 56 and has to arrive as 56 34 12, whether the bytes are
// turned during the read or in the later load.
TEST(ZqAIFFFile, twentyFourBitSamplesAreReversedInMemory) {
    const Bytes bytes = readFixture("aiff-s24-8k.aiff");
    for (const bool loadNow : {true, false}) {
        ZqMemoryFileStatic file(bytes.data(), bytes.size());
        ZqAIFFFile aiff;
        ASSERT_EQ(aiff.read(&file, loadNow, ""), 0);
        const uint8_t* data = aiff.getData();
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(Bytes(data, data + 3), (Bytes{0x56, 0x34, 0x12})) << loadNow;
    }
}

TEST(ZqAIFFFile, sampleRateBytesEncodeAndDecode) {
    ZqAIFFFile aiff;
    const Bytes rate44100 = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(aiff.getRateBytes(), aiff.getRateBytes() + 10), rate44100) << "default";
    EXPECT_EQ(aiff.getSampleRate(), 44100u);
    // 96000 needs 17 bits, so the exponent rises by one to 0x400F and the mantissa starts with
    // 0xBB80, which is 48000, half the rate.
    aiff.setSampleRate(96000);
    EXPECT_EQ(Bytes(aiff.getRateBytes(), aiff.getRateBytes() + 10),
              (Bytes{0x40, 0x0F, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(aiff.getSampleRate(), 96000u);
    aiff.setSampleRate(44100);
    EXPECT_EQ(Bytes(aiff.getRateBytes(), aiff.getRateBytes() + 10), rate44100);
    // Zero has no leading one bit to normalise, so it is stored as ten zero bytes and has to
    // decode to 0 again.
    aiff.setSampleRate(0);
    EXPECT_EQ(Bytes(aiff.getRateBytes(), aiff.getRateBytes() + 10), Bytes(10, 0));
    EXPECT_EQ(aiff.getSampleRate(), 0u);
    // The extremes test the shifting: 2 has a single significant bit, while 0x7FFFFFFF fills 31
    // bits and so reaches into the fourth mantissa byte.
    for (const uint32_t rate : {2u, 8000u, 22050u, 48000u, 192000u, 0x7FFFFFFFu}) {
        aiff.setSampleRate(rate);
        EXPECT_EQ(aiff.getSampleRate(), rate);
    }
}

// A WAV's format follows from its tag and width together: tag 1 gives unsigned at 8 bits and
// signed above, tag 3 gives float. Other tags give 0, including 0xFFFE, the extensible tag, when
// it is set directly. An AIFF needs no tag, and its 8-bit samples are signed.
TEST(ZqAudioFile, sampleFormatFollowsClassFormatAndWidth) {
    struct Case {
        uint16_t audioFormat;
        uint16_t bits;
        uint32_t expected;
    };
    for (const Case& c : {Case{1, 8, 2}, Case{1, 16, 1}, Case{1, 24, 1}, Case{3, 32, 3},
                          Case{3, 64, 3}, Case{2, 16, 0}, Case{0xFFFE, 16, 0}}) {
        ZqWAVFile wav;
        wav.setAudioFormat(c.audioFormat);
        wav.setBitsPerSample(c.bits);
        EXPECT_EQ(wav.getSampleFormat(), c.expected) << c.audioFormat << "/" << c.bits;
    }
    ZqAIFFFile aiff;
    aiff.setBitsPerSample(8);
    EXPECT_EQ(aiff.getSampleFormat(), 1u);
}

}  // namespace

// Files of other programs pad an odd-sized chunk with a zero byte, as the container formats ask;
// the format's own files have no pad. Both read to the same samples and name.
TEST(ZqAudioFile, oddSizedChunksReadWithAndWithoutTheirPadByte) {
    const Bytes samples = {0x01, 0x02, 0x03, 0x04, 0xFE, 0xFF};
    // Puts two odd-sized chunks, an unknown one and the name, ahead of the samples. A reader that
    // misjudges either pad loses its place and misses the data chunk.
    const auto wav = [&](bool padded) {
        Bytes body;
        add(body, "WAVEfmt ");
        addLE(body, 16, 4);
        addLE(body, 1, 2);  // PCM
        addLE(body, 1, 2);
        addLE(body, 44100, 4);
        addLE(body, 88200, 4);
        addLE(body, 2, 2);
        addLE(body, 16, 2);
        add(body, "junk");
        addLE(body, 3, 4);
        add(body, "xyz");
        if (padded) body.push_back(0);
        add(body, "LIST");
        // The INAM size stays 3 in both forms, as a pad is never counted in its own chunk. It does
        // lie inside the LIST, so that size is 15 without the pad and 16 with it.
        addLE(body, 4 + 8 + 3 + (padded ? 1 : 0), 4);
        add(body, "INFOINAM");
        addLE(body, 3, 4);
        add(body, "Hal");
        if (padded) body.push_back(0);
        add(body, "data");
        addLE(body, samples.size(), 4);
        body.insert(body.end(), samples.begin(), samples.end());
        Bytes file;
        add(file, "RIFF");
        // The body already begins with "WAVE", so its length is exactly the RIFF size, pads
        // included.
        addLE(file, body.size(), 4);
        file.insert(file.end(), body.begin(), body.end());
        return file;
    };
    const auto aiff = [&](bool padded) {
        Bytes body;
        add(body, "AIFFCOMM");
        addBE(body, 18, 4);
        addBE(body, 1, 2);
        addBE(body, 3, 4);
        addBE(body, 16, 2);
        body.insert(body.end(), {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0});
        add(body, "NAME");
        addBE(body, 3, 4);
        add(body, "Hal");
        if (padded) body.push_back(0);
        add(body, "SSND");
        addBE(body, 8 + samples.size(), 4);
        addBE(body, 0, 8);
        body.insert(body.end(), {0x02, 0x01, 0x04, 0x03, 0xFF, 0xFE});
        Bytes file;
        add(file, "FORM");
        addBE(file, body.size(), 4);
        file.insert(file.end(), body.begin(), body.end());
        return file;
    };
    for (const bool padded : {false, true}) {
        for (const bool loadNow : {true, false}) {
            SCOPED_TRACE(std::string(padded ? "padded" : "unpadded") + (loadNow ? ", loaded" : ", lazy"));
            const Bytes wavBytes = wav(padded);
            ZqMemoryFileStatic wavImage(wavBytes.data(), wavBytes.size());
            ZqWAVFile wavFile;
            // The default name differs from the stored "Hal", so the name check below fails if the
            // chunk behind the pad was not found.
            ASSERT_EQ(wavFile.read(&wavImage, loadNow, "fallback"), 0);
            if (loadNow) {
                EXPECT_EQ(Bytes(wavFile.getData(), wavFile.getData() + wavFile.getDataSize()), samples);
            }
            EXPECT_EQ(wavFile.getDataSize(), samples.size());
            EXPECT_STREQ(wavFile.getName().text(), "Hal");

            const Bytes aiffBytes = aiff(padded);
            ZqMemoryFileStatic aiffImage(aiffBytes.data(), aiffBytes.size());
            ZqAIFFFile aiffFile;
            ASSERT_EQ(aiffFile.read(&aiffImage, true, "fallback"), 0);
            EXPECT_EQ(Bytes(aiffFile.getData(), aiffFile.getData() + aiffFile.getDataSize()), samples);
            EXPECT_STREQ(aiffFile.getName().text(), "Hal");
        }
    }
}
