/*
 * Follows an impulse response from an audio file to the samples a device takes, and back. Most
 * tests build a WAV or AIFF image in memory, load it into an asset and compare the prepared
 * result: mono floats at 48 kHz, cut or zero-padded to a fixed count, with the end faded out.
 * Others check the device records and integer samples made from that result, the copying and
 * saving of assets, and envelopes. Loading and preparing are separate steps with separate
 * refusals: audio may load without error and still be refused when it is prepared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FirWindowedSinc.h"
#include "RateConvert.h"
#include "TempFolder.h"
#include "ZqAIFFFile.h"
#include "ZqImpulseResponse.h"
#include "ZqMemoryFile.h"
#include "ZqWAVFile.h"
#include "ZqZeDorResult.h"
#include "TestPaths.h"

namespace {

using Bytes = std::vector<uint8_t>;
// 2048 values, which as floats make the 8192 sample bytes of a device record.
constexpr uint32_t kCount = ZqImpulseResponse::kDeviceSampleCount;
constexpr double kPi = 3.141592653589793;

std::string readTestData(const std::string& name) {
    return zqtest::TempFolder::read(std::string(ZEDOR_TESTDATA) + "/audio/" + name);
}

// Serialises any audio object that has a write method. The check is an EXPECT because an ASSERT
// returns without a value, which a function that returns Bytes cannot do.
template <class Audio>
Bytes image(Audio& audio) {
    ZqMemoryFile file;
    EXPECT_EQ(audio.write(&file), 0);
    return Bytes(file.data(), file.data() + file.length());
}

// A WAV image of the given sample bytes.
Bytes wavImage(const void* samples, size_t bytes, uint16_t format, uint16_t bits,
               uint16_t channels, uint32_t rate, const char* name = "") {
    ZqWAVFile wav;
    wav.setAudioFormat(format);
    wav.setBitsPerSample(bits);
    wav.setChannels(channels);
    wav.setSampleRate(rate);
    wav.setName(name);
    wav.setData(static_cast<const uint8_t*>(samples), bytes);
    return image(wav);
}

// Format tag 3 with 32 bits marks the bytes as floats, so they reach the asset without integer
// scaling and can be compared exactly.
Bytes floatWav(const std::vector<float>& values, uint32_t rate, const char* name = "") {
    return wavImage(values.data(), values.size() * 4, 3, 32, 1, rate, name);
}

// The code and the values are independent of each other: a refusal for level still brings samples,
// and an asset without audio gives code 0 and no values.
struct Prepared {
    int32_t code;
    std::vector<float> values;
};

// Takes samples whenever the pointer is set, whatever the code says. If there are any, they must
// be the full device count in one channel, even when the source was stereo or shorter.
Prepared prepare(ZqImpulseResponse& ir, uint32_t stereoMode = 0) {
    std::unique_ptr<float[]> samples;
    uint64_t count = 0;
    uint64_t channels = 0;
    const int32_t code = ir.prepareDeviceSamples(samples, count, channels, stereoMode);
    Prepared out{code, {}};
    if (samples != nullptr) {
        EXPECT_EQ(count, kCount);
        EXPECT_EQ(channels, 1u);
        out.values.assign(samples.get(), samples.get() + count);
    }
    return out;
}

// Uses a new asset each time, so no audio from an earlier call can take part in the result.
Prepared prepareWav(const Bytes& wav, uint32_t stereoMode = 0) {
    ZqImpulseResponse ir(1);
    EXPECT_EQ(ir.loadWAVData(wav.data(), wav.size(), "in.wav"), 0);
    return prepare(ir, stereoMode);
}

// The audio ends at sample 999, far before the device's end. A fade laid over the audio's own last
// values would silence that sample, so its full value proves that the fade belongs to the fixed
// length.
TEST(ZqImpulseResponse, shortMonoAudioAt48kHzIsPaddedWithZerosAndNotFaded) {
    std::vector<int16_t> samples(1000);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(1000 + i);
    }
    const Prepared p = prepareWav(wavImage(samples.data(), 2000, 1, 16, 1, 48000));
    ASSERT_EQ(p.code, 0);
    ASSERT_EQ(p.values.size(), kCount);
    // The last input is 1000 + 999 = 1999. Signed 16-bit values map by 2 * (v + 32768) / 65535 -
    // 1, which gives about 0.0610.
    EXPECT_NEAR(p.values[999], 2.0 * (1999 + 32768) / 65535.0 - 1.0, 1e-7);
    for (size_t i = 1000; i < kCount; ++i) {
        ASSERT_EQ(p.values[i], 0.0f) << i;
    }
}

// Repeats the conversion with the resampler itself over the full second and applies the same fade,
// then demands bit-equal floats. Stopping early must therefore not change any value that is kept.
TEST(ZqImpulseResponse, resampledAudioMatchesADirectRunOverTheWholeFile) {
    // One second at 44.1 kHz: the asset stops once it has its 2048 values, a full run does not.
    std::vector<float> input(44100);
    for (size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<float>(0.6 * std::sin(i * 0.031) * std::exp(-static_cast<double>(i) / 3000.0));
    }
    const Prepared p = prepareWav(floatWav(input, 44100));
    ASSERT_EQ(p.code, 0);

    auto direct = std::make_unique<RateConvert>();
    ASSERT_TRUE(direct->init(32, 32, 4, 44100.0f, 48000.0f));
    std::vector<float> all = input;
    // The filter delays its output, so as many zeros as its latency are fed in after the signal to
    // push the end out. The total is then 44100 * 160 / 147 = 48000 frames.
    all.insert(all.end(), direct->latency(), 0.0f);
    std::vector<float> full;
    std::vector<float> block(RateConvert::kMaxFrames + 64);
    // 44100 to 48000 is the ratio 147 to 160, and 37632 is 256 * 147, so each full block covers
    // whole periods of the ratio. The last block is shorter and takes what is left.
    for (size_t position = 0; position < all.size(); position += 37632) {
        uint32_t produced = 0;
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(37632, all.size() - position));
        direct->processMono(all.data() + position, n, block.data(), &produced);
        full.insert(full.end(), block.begin(), block.begin() + produced);
    }
    ASSERT_EQ(full.size(), 48000u);
    std::vector<float> fade(240);
    WindowHann().generate(fade.data(), 240);
    // Only the rising half of the 240-point window is used, and backwards: fade[0], which is 0,
    // meets the last kept value and fade[119] the one 119 places before it.
    for (uint32_t k = 0; k < 120; ++k) {
        full[kCount - 1 - k] *= fade[k];
    }
    for (size_t i = 0; i < kCount; ++i) {
        ASSERT_EQ(p.values[i], full[i]) << i;
    }
}

// Mode 0 takes the left channel, 1 the right, and 2 the mean, (0.5 - 0.25) / 2 = 0.125. An unknown
// mode such as 9 acts like 0. All these values are exact in binary, so they can be compared for
// equality.
TEST(ZqImpulseResponse, stereoModesPickOrMixTheChannels) {
    const std::vector<float> frames = {0.5f, -0.25f, 0.5f, -0.25f};
    const Bytes wav = wavImage(frames.data(), frames.size() * 4, 3, 32, 2, 48000);
    for (const auto& [mode, expected] :
         std::vector<std::pair<uint32_t, float>>{{0, 0.5f}, {1, -0.25f}, {2, 0.125f}, {9, 0.5f}}) {
        const Prepared p = prepareWav(wav, mode);
        ASSERT_EQ(p.code, 0);
        EXPECT_EQ(p.values[0], expected) << mode;
        EXPECT_EQ(p.values[1], expected) << mode;
        // Two frames went in, so the third value is already padding. Treating the four interleaved
        // samples as four frames would leave audio here.
        EXPECT_EQ(p.values[2], 0.0f) << mode;
    }
}

// The integer range is mapped so that both ends hit -1 and +1 exactly. The price is that the
// middle is not quite zero: unsigned 0x80 gives 2 * 128 / 255 - 1 = 1/255, about 0.0039.
TEST(ZqImpulseResponse, decodesEveryIntegerWidthToTheUnitRange) {
    const uint8_t mid8 = 0x80;
    const Prepared unsigned8 = prepareWav(wavImage(&mid8, 1, 1, 8, 1, 48000));
    ASSERT_EQ(unsigned8.code, 0);
    EXPECT_NEAR(unsigned8.values[0], 0.0039216f, 1e-7f);

    ZqAIFFFile aiff;
    const uint8_t zero8 = 0x00;
    aiff.setBitsPerSample(8);
    aiff.setSampleRate(48000);
    aiff.setData(&zero8, 1);
    const Bytes aiffBytes = image(aiff);
    ZqImpulseResponse ir(1);
    ASSERT_EQ(ir.loadAIFFData(aiffBytes.data(), aiffBytes.size(), "a.aif"), 0);
    const Prepared signed8 = prepare(ir);
    // Signed 0 in AIFF and unsigned 128 in WAV are the same level and must prepare to the same
    // float.
    EXPECT_EQ(signed8.values[0], unsigned8.values[0]);

    // Full scale of 16-, 24- and 32-bit signed samples maps onto -1 and +1.
    const uint8_t s16[] = {0x00, 0x80, 0xFF, 0x7F};
    const uint8_t s24[] = {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F};
    const uint8_t s32[] = {0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F};
    for (const auto& [bytes, size, bits] : std::vector<std::tuple<const uint8_t*, size_t, uint16_t>>{
             {s16, sizeof s16, 16}, {s24, sizeof s24, 24}, {s32, sizeof s32, 32}}) {
        const Prepared p = prepareWav(wavImage(bytes, size, 1, bits, 1, 48000));
        ASSERT_EQ(p.code, 0) << bits;
        EXPECT_FLOAT_EQ(p.values[0], -1.0f) << bits;
        EXPECT_FLOAT_EQ(p.values[1], 1.0f) << bits;
    }
}

// The limit lies between 15.8, about 23.97 dB, and 16, about 24.08 dB, and goes by magnitude, so
// -16 is refused too. The samples are still handed out, and a caller has to look at the code and
// not just at the pointer.
TEST(ZqImpulseResponse, levelAboveTwentyFourDecibelsIsRefusedWithTheSamples) {
    for (const auto& [level, code] :
         std::vector<std::pair<float, int32_t>>{{16.0f, kZeDorLevelTooHigh}, {15.8f, 0},
                                                {-16.0f, kZeDorLevelTooHigh}}) {
        const Prepared p = prepareWav(floatWav({0.0f, level}, 48000));
        EXPECT_EQ(p.code, code) << level;
        ASSERT_EQ(p.values.size(), kCount) << "the samples come back with -8317 too";
        EXPECT_EQ(p.values[1], level);
    }
    ZqImpulseResponse ir(1);
    const Bytes loud = floatWav({16.0f}, 48000);
    ir.loadWAVData(loud.data(), loud.size(), "x.wav");
    ZqBuffer record;
    ZqVariant meta;
    // The record writer passes the refusal on and must not have appended a partial record by then.
    EXPECT_EQ(ir.toDeviceRecord(record, meta, 0), kZeDorLevelTooHigh);
    EXPECT_EQ(record.length(), 0u);
}

// A sample that is no number is no level: it is refused as audio that cannot be prepared, in
// either float width, and the level refusal is kept for levels, however far beyond the float
// range a 64-bit sample lies.
TEST(ZqImpulseResponse, aSampleThatIsNoFiniteNumberIsRefusedAsNoAudioNotAsALevel) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        double bad;
        int32_t code;
    };
    // At the device's rate the samples are taken as they are; at another they are resampled.
    for (const uint32_t rate : {48000u, 44100u}) {
        for (const Case c : {Case{nan, kZeDorUnsupportedAudio}, Case{infinity, kZeDorUnsupportedAudio},
                             Case{-infinity, kZeDorUnsupportedAudio}, Case{1e300, kZeDorLevelTooHigh},
                             Case{-1e300, kZeDorLevelTooHigh}}) {
            for (const uint16_t bits : {uint16_t{32}, uint16_t{64}}) {
                // The finite cases are far beyond the largest float, about 3.4e38. Converting them
                // to float is undefined in C++, so they are tested as 64-bit samples only.
                if (bits == 32 && std::isfinite(c.bad)) {
                    continue;  // no float32 that large
                }
                const std::string label = std::to_string(c.bad) + " at " + std::to_string(rate) +
                                          " in " + std::to_string(bits) + " bits";
                // The bad sample sits between two ordinary ones. When the rate is converted, a
                // filter output depends on several inputs, so the classification must hold even
                // where the value has been mixed with its neighbours.
                const std::vector<double> wide = {0.0, c.bad, 0.5};
                const std::vector<float> narrow(wide.begin(), wide.end());
                const Bytes wave = bits == 64 ? wavImage(wide.data(), 24, 3, 64, 1, rate)
                                              : floatWav(narrow, rate);
                ZqImpulseResponse ir(1);
                ASSERT_EQ(ir.loadWAVData(wave.data(), wave.size(), "x.wav"), 0) << label;
                EXPECT_EQ(prepare(ir).code, c.code) << label;
                // The same asset is then asked for a record and for integer samples. Both are
                // built on the prepared audio and have to report the same code, with nothing left
                // in the record buffer.
                ZqBuffer record;
                ZqVariant meta;
                EXPECT_EQ(ir.toDeviceRecord(record, meta, 0), c.code) << label;
                EXPECT_EQ(record.length(), 0u) << label;
                uint64_t size = 0;
                std::unique_ptr<int32_t[]> samples;
                ZqString name;
                EXPECT_EQ(ir.getDeviceSamplesInt32(size, samples, ZqString("x.wav"), name, 0),
                          c.code)
                    << label;
            }
        }
    }
}

// 64-bit float files, plain and extensible, at 0.8 and at full scale: each imports as 64-bit
// audio and prepares to the sine itself (at 48 kHz, exactly, as floats), with no level refusal;
// saved, it is a 64-bit file again.
TEST(ZqImpulseResponse, sixtyFourBitFloatFilesPrepareToTheirSine) {
    for (const char* form : {"plain", "ext"}) {
        for (const auto& [level, name] : {std::pair{0.8, "0.8"}, std::pair{1.0, "full"}}) {
            const std::string file = std::string("ir-f64-") + form + "-" + name + ".wav";
            const std::string bytes = readTestData(file);
            ZqImpulseResponse ir(1);
            ASSERT_EQ(ir.loadWAVData(reinterpret_cast<const uint8_t*>(bytes.data()),
                                     bytes.size(), "Sine.wav"),
                      0)
                << file;
            EXPECT_EQ(ir.audio()->getBitsPerSample(), 64) << file;
            const Prepared p = prepare(ir);
            ASSERT_EQ(p.code, 0) << file;
            float peak = 0.0f;
            for (uint32_t i = 0; i < kCount; ++i) {
                const double want =
                    i < 1500 ? level * std::sin(2 * kPi * 1000 * i / 48000) : 0.0;
                ASSERT_EQ(p.values[i], static_cast<float>(want)) << file << " at " << i;
                peak = std::max(peak, std::fabs(p.values[i]));
            }
            // A period is 48 samples, so sample 12 falls on the crest, where the sine is 1 and the
            // peak equals the level. The full-scale file thus reaches 1.0 and must still pass.
            EXPECT_FLOAT_EQ(peak, static_cast<float>(level)) << file;
            ZqBuffer saved;
            ZqVariant meta;
            ASSERT_EQ(ir.saveToText(saved, meta), 0) << file;
            ZqImpulseResponse again(1);
            ASSERT_EQ(again.loadWAVData(saved.data(), saved.length(), "Sine.wav"), 0) << file;
            EXPECT_EQ(again.audio()->getBitsPerSample(), 64) << file;
            // The saved image is loaded into a new asset, and the prepared values must not differ
            // in any position, so saving may not narrow the samples to 32 bits.
            EXPECT_EQ(prepare(again).values, p.values) << file;
        }
    }
    // In AIFF, float samples come only in the AIFF-C form, which is refused as such.
    const std::string aifc = readTestData("aifc-float64.aifc");
    ZqImpulseResponse ir(1);
    EXPECT_EQ(ir.loadAIFFData(reinterpret_cast<const uint8_t*>(aifc.data()), aifc.size(),
                              "Sine.aifc"),
              kZeDorUnsupportedAudio);
}

// The constant 0.5 makes the fade visible by itself, and 3000 frames are more than the device
// takes, so the fade lies over cut audio and not over padding. Value 1927 is the last one left
// whole; 1928 to 2047 are multiplied by w[119] down to w[0].
TEST(ZqImpulseResponse, theLastHundredAndTwentyValuesFadeOut) {
    const Prepared p = prepareWav(floatWav(std::vector<float>(3000, 0.5f), 48000));
    ASSERT_EQ(p.code, 0);
    std::vector<float> w(240);
    WindowHann().generate(w.data(), 240);
    EXPECT_EQ(p.values[kCount - 121], 0.5f);
    for (uint32_t k = 0; k < 120; ++k) {
        EXPECT_EQ(p.values[kCount - 1 - k], 0.5f * w[k]) << k;
    }
    EXPECT_EQ(p.values[kCount - 1], 0.0f);
}

// Takes one response through both device forms. The long record has a 96-byte header and the short
// one a 40-byte header, each followed by the same 8192 sample bytes, so the two can be compared
// with each other by their samples.
TEST(ZqImpulseResponse, recordsRoundTripAndCompare) {
    std::vector<float> input(kCount, 0.0f);
    for (size_t i = 0; i < 500; ++i) {
        input[i] = static_cast<float>(std::cos(i * 0.1) * 0.5);
    }
    const Bytes wav = floatWav(input, 48000, "Plate");
    ZqImpulseResponse ir(1);
    ASSERT_EQ(ir.loadWAVData(wav.data(), wav.size(), "plate.wav"), 0);

    ZqBuffer record;
    record.append("abc", 3);  // the record is appended after what the buffer holds
    ZqVariant meta;
    ASSERT_EQ(ir.toDeviceRecord(record, meta, 0), 0);
    ASSERT_EQ(record.length(), 3u + 8288u);
    const uint8_t* r = record.data() + 3;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r), 4), "ZqIR");
    uint32_t fields[3];
    // The record begins 3 bytes into the buffer, so its integers may be unaligned and are copied
    // out, not read through a cast pointer. The two here, at offsets 4 and 8, are the number 2 and
    // the full record length, 96 + 8192 = 8288.
    std::memcpy(fields, r + 4, 8);
    EXPECT_EQ(fields[0], 2u);
    EXPECT_EQ(fields[1], 8288u);
    EXPECT_STREQ(reinterpret_cast<const char*>(r + 12), "Plate");
    // Offset 88 holds the frame count and offset 92 the channel count; the samples start right
    // after them at 96.
    std::memcpy(fields, r + 88, 8);
    EXPECT_EQ(fields[0], kCount);
    EXPECT_EQ(fields[1], 1u);

    ZqBuffer shortRecord;
    ASSERT_EQ(ir.toDeviceData(shortRecord, meta, 0), 0);
    EXPECT_EQ(shortRecord.length(), 40u + 8192u);
    EXPECT_STREQ(ZqString(meta.get("name"), false).text(), "Plate");
    EXPECT_EQ(ZqImpulseResponse::compareDeviceRecords(r, 8288, shortRecord.data(),
                                                      shortRecord.length()),
              0);
    EXPECT_EQ(ZqImpulseResponse::compareDeviceRecords(r, 8287, shortRecord.data(),
                                                      shortRecord.length()),
              -1)
        << "a record shorter than its samples does not compare";
    Bytes changed(shortRecord.data(), shortRecord.data() + shortRecord.length());
    // Flips the lowest bit of the eighth sample behind the 40-byte header. Even this smallest
    // change of a float must make the comparison fail, as it works without tolerance.
    changed[40 + 4 * 7] ^= 1;
    EXPECT_EQ(ZqImpulseResponse::compareDeviceRecords(r, 8288, changed.data(), changed.size()),
              -1);

    ZqImpulseResponse back(1);
    ASSERT_EQ(back.fromDeviceRecord(r, 8288), 0);
    // A record carries no container, so the asset builds a WAV object around the samples: 32-bit
    // float at 48000 Hz, the device's rate. The bytes must come back unchanged, with no second
    // fade applied.
    auto* audio = dynamic_cast<ZqWAVFile*>(back.audio());
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->getSampleRate(), 48000u);
    EXPECT_EQ(audio->getAudioFormat(), ZqWAVFile::kAudioFormatFloat);
    EXPECT_EQ(audio->getBitsPerSample(), 32);
    EXPECT_EQ(audio->getDataSize(), 4u * kCount);
    EXPECT_STREQ(back.getName().text(), "Plate");
    EXPECT_EQ(std::memcmp(audio->getData(), r + 96, 4 * kCount), 0);
}

// Each bad record goes to an asset that already holds audio. Unlike a failed file read, which
// keeps the old contents, a refused record leaves the asset with no audio at all.
TEST(ZqImpulseResponse, badRecordsAreRefusedAndLeaveNoAudio) {
    ZqImpulseResponse source(1);
    const Bytes wav = floatWav({0.25f}, 48000, "R");
    source.loadWAVData(wav.data(), wav.size(), "r.wav");
    ZqBuffer record;
    ZqVariant meta;
    ASSERT_EQ(source.toDeviceRecord(record, meta, 0), 0);
    Bytes good(record.data(), record.data() + record.length());

    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes threeChannels = good;
    threeChannels[92] = 3;
    Bytes badMagic = good;
    badMagic[3] = 'X';
    // Two channels of 2048 float frames would take 16384 bytes, while the record still carries
    // 8192. The length check therefore has to multiply by the channel count.
    Bytes stereo = good;  // two channels of 2048 frames need twice the samples
    stereo[92] = 2;
    const std::vector<Case> cases = {
        {"three channels", threeChannels},
        {"wrong magic", badMagic},
        {"samples cut short", Bytes(good.begin(), good.end() - 1)},
        {"header only", Bytes(good.begin(), good.begin() + 96)},
        {"shorter than the header", Bytes(good.begin(), good.begin() + 50)},
        {"two channels counted as frames", stereo},
    };
    for (const Case& c : cases) {
        ZqImpulseResponse ir(1);
        // Loads valid audio first; without it the null check at the end would also hold if the
        // refusal had cleared nothing.
        ir.loadWAVData(wav.data(), wav.size(), "r.wav");
        EXPECT_EQ(ir.fromDeviceRecord(c.bytes.data(), c.bytes.size()), kZeDorBadDeviceRecord)
            << c.what;
        EXPECT_EQ(ir.audio(), nullptr) << c.what;
    }
}

// A name stored in the audio wins over the default name. The default loses its extension, and one
// as short as "ab" ends up empty. Names are cut to 31 bytes, and a UTF-8 character that would be
// split by the cut is left out whole, which leaves 30 bytes in the last case.
TEST(ZqImpulseResponse, deviceNamesComeFromTheAudioOrTheFileName) {
    struct Case {
        const char* audioName;
        const char* defaultName;
        const char* expected;
    };
    const std::string forty(40, 'n');
    // 30 ASCII bytes and a two-byte character: cutting at 31 would split it.
    const std::string split = std::string(30, 'a') + "\xC3\xA9" + "zz";
    const Case cases[] = {
        {"", "Room A.wav", "Room A"},
        {forty.c_str(), "x.wav", "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"},
        {"", "ab", ""},
        {"Hall", "ignored.wav", "Hall"},
        {split.c_str(), "x.wav", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
    };
    for (const Case& c : cases) {
        ZqImpulseResponse ir(1);
        const Bytes wav = floatWav({0.1f}, 48000, c.audioName);
        // Loading with an empty name keeps the file name out of the audio, so the default given to
        // getDeviceSamplesFloat is the only other source of a name.
        ASSERT_EQ(ir.loadWAVData(wav.data(), wav.size(), ""), 0);
        uint64_t size = 0;
        std::unique_ptr<float[]> samples;
        ZqString name;
        ASSERT_EQ(ir.getDeviceSamplesFloat(size, samples, c.defaultName, name, 0), 0);
        EXPECT_STREQ(name.text(), c.expected) << c.defaultName;
        EXPECT_EQ(size, 4u * kCount);
    }
}

// Loads bare sample bytes with a description in place of a container. The dictionary is reused and
// only "bps" changes between the three parts, so rate and name stay in force throughout.
TEST(ZqImpulseResponse, int32SamplesSpanTheFullRangeAndSizesFollowTheAudio) {
    ZqImpulseResponse ir(1);
    const std::vector<float> values = {1.0f, -1.0f, 0.0f};
    ZqVariant description(kVarDictionary);
    description["bps"] = ZqVariant(uint32_t{32});
    description["samplerate"] = ZqVariant(uint32_t{48000});
    description["name"] = ZqVariant("Var");
    ASSERT_EQ(ir.fromVariant(reinterpret_cast<const uint8_t*>(values.data()), 12, description),
              0);
    uint64_t size = 0;
    std::unique_ptr<int32_t[]> samples;
    ZqString name;
    ASSERT_EQ(ir.getDeviceSamplesInt32(size, samples, "", name, 0), 0);
    // Scaling 1.0 by 2 to the 31st gives one more than an int32 can hold, so the top has to end at
    // 0x7FFFFFFF, while -1.0 fits exactly as 0x80000000.
    EXPECT_EQ(static_cast<uint32_t>(samples[0]), 0x7FFFFFFFu);
    EXPECT_EQ(static_cast<uint32_t>(samples[1]), 0x80000000u);
    EXPECT_EQ(samples[2], 0);
    EXPECT_EQ(size, 4u * kCount);
    EXPECT_STREQ(name.text(), "Var");

    // Float samples of 64 bits are read as such; the size counts the audio's bytes per
    // sample, but never past the array. No float has 16 bits.
    const std::vector<double> wide = {1.0, -1.0, 0.0};
    description["bps"] = ZqVariant(uint32_t{64});
    ASSERT_EQ(ir.fromVariant(reinterpret_cast<const uint8_t*>(wide.data()), 24, description), 0);
    ASSERT_EQ(ir.getDeviceSamplesInt32(size, samples, "", name, 0), 0);
    // Eight bytes for each of the 2048 values would be 16384, twice the array of int32. The
    // reported size has to stop at 8192, or a caller copying that many bytes would read past the
    // end.
    EXPECT_EQ(size, 4u * kCount);
    EXPECT_EQ(static_cast<uint32_t>(samples[0]), 0x7FFFFFFFu);
    EXPECT_EQ(static_cast<uint32_t>(samples[1]), 0x80000000u);
    description["bps"] = ZqVariant(uint32_t{16});
    // The description is accepted as it stands; the impossible width is noticed only when samples
    // are asked for. The array of the previous call must be gone by then, hence the null check.
    ASSERT_EQ(ir.fromVariant(reinterpret_cast<const uint8_t*>(values.data()), 12, description), 0);
    EXPECT_EQ(ir.getDeviceSamplesInt32(size, samples, "", name, 0), kZeDorUnsupportedAudio);
    EXPECT_EQ(samples, nullptr);
}

// All of these files load without error, as a container can describe audio that the device form
// cannot take. The refusal comes from the preparation, for the channel count or for a rate that is
// zero, too low or too high.
TEST(ZqImpulseResponse, refusesAudioItCannotPrepare) {
    struct Case {
        const char* what;
        Bytes bytes;
        uint32_t fileType;
    };
    const float one = 0.5f;
    const std::string rate50 = readTestData("ir-50hz.wav");
    const std::string exp31 = readTestData("aiff-rate-exp31.aiff");
    const std::vector<Case> cases = {
        {"three channels", wavImage(&one, 4, 3, 32, 3, 48000), 0},
        {"50 Hz", Bytes(rate50.begin(), rate50.end()), 0},
        {"rate of 2^32 Hz reads as 0", Bytes(exp31.begin(), exp31.end()), 1},
        {"above 300 kHz", wavImage(&one, 4, 3, 32, 1, 300001), 0},
    };
    for (const Case& c : cases) {
        ZqImpulseResponse ir(1);
        ASSERT_EQ(ir.loadFromFileData(c.bytes.data(), c.bytes.size(), c.fileType, "x"), 0)
            << c.what;
        EXPECT_EQ(prepare(ir).code, kZeDorUnsupportedAudio) << c.what;
    }
    // An asset without audio is not an error when preparing: the code is 0 and there are no
    // samples. Callers that need them must test the pointer; writing a record or saving turns the
    // same state into kZeDorFailed.
    ZqImpulseResponse empty(1);
    const Prepared none = prepare(empty);
    EXPECT_EQ(none.code, 0);
    EXPECT_TRUE(none.values.empty());
    ZqBuffer out;
    ZqVariant meta;
    EXPECT_EQ(empty.toDeviceRecord(out, meta, 0), kZeDorFailed);
    EXPECT_EQ(empty.saveToText(out, meta), kZeDorFailed);
}

TEST(ZqImpulseResponse, aStereo24BitFileAt44kHzPrepares) {
    const std::string bytes = readTestData("ir-stereo24-44k.wav");
    ZqImpulseResponse ir(1);
    ASSERT_EQ(ir.loadWAVData(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                             "Stereo.wav"),
              0);
    EXPECT_EQ(ir.audio()->getChannels(), 2);
    const Prepared left = prepare(ir, 0);
    const Prepared right = prepare(ir, 1);
    ASSERT_EQ(left.code, 0);
    ASSERT_EQ(right.code, 0);
    // The fixture's right channel is the left one halved and negated.
    float peak = 0.0f;
    // Stops at 1000 values, well before the fade. The tolerance allows for rounding in the integer
    // mapping and the resampling.
    for (size_t i = 0; i < 1000; ++i) {
        peak = std::max(peak, std::fabs(left.values[i]));
        EXPECT_NEAR(right.values[i], -0.5f * left.values[i], 1e-4f) << i;
    }
    // Without this, two silent channels would pass the comparison above.
    EXPECT_GT(peak, 0.3f);
}

// The 12 bits stand at the top of a 16-bit word, so the largest value 2047 is read as 2047 * 16 =
// 32752 and 1 as 16, and both then go through the 16-bit mapping.
TEST(ZqImpulseResponse, twelveBitSamplesAreReadFromTheirTwoBytes) {
    // 12-bit samples left-justified in two bytes: full scale, the most negative value, and 1.
    // Read as one byte each they were other samples.
    const std::string bytes = readTestData("ir-12bit.wav");
    ZqImpulseResponse ir(1);
    ASSERT_EQ(ir.loadWAVData(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                             "Twelve.wav"),
              0);
    const Prepared p = prepare(ir);
    ASSERT_EQ(p.code, 0);
    EXPECT_FLOAT_EQ(p.values[0], static_cast<float>(2.0 * (32752 + 32768) / 65535.0 - 1.0));
    EXPECT_FLOAT_EQ(p.values[1], -1.0f);
    EXPECT_FLOAT_EQ(p.values[2], static_cast<float>(2.0 * (16 + 32768) / 65535.0 - 1.0));
    // An exact 0 means padding, so the audio ended after three samples; a stored 16-bit zero would
    // map to 1/65535.
    EXPECT_EQ(p.values[3], 0.0f);
    // Exported, the file says two bytes a sample as it did.
    ZqBuffer out;
    ZqVariant meta;
    ASSERT_EQ(ir.saveToText(out, meta), 0);
    ASSERT_GE(out.length(), 36u);
    // 12 bits round up to 2 bytes per mono frame, and the byte rate follows as 48000 * 2 = 96000.
    // That number needs 17 bits, which is why the third byte is included below.
    EXPECT_EQ(out.data()[32] | out.data()[33] << 8, 2) << "block align";
    EXPECT_EQ(out.data()[28] | out.data()[29] << 8 | out.data()[30] << 16, 96000) << "byte rate";
}

// The import succeeds and reports the rate as 0, and it is the preparation that turns the file
// away. Looking at part of the exponent alone would take it for 44100 Hz and prepare it.
TEST(ZqImpulseResponse, anAiffRateThatIsNoAudioRateIsNotPrepared) {
    // The rate field's exponent low byte is 44100 Hz's, but the number is negative.
    const std::string bytes = readTestData("aiff-rate-negative.aiff");
    ZqImpulseResponse ir(1);
    ASSERT_EQ(ir.loadAIFFData(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                              "Negative.aif"),
              0);
    EXPECT_EQ(ir.audio()->getSampleRate(), 0u);
    EXPECT_EQ(prepare(ir).code, kZeDorUnsupportedAudio);
}

// Saving must return the exact bytes that were loaded, and must do so for the original, a copy and
// an assigned asset alike. The copies have to keep the concrete audio class, as it decides which
// container is written.
TEST(ZqImpulseResponse, aiffAudioIsSavedAsAiffAndCopiesKeepIt) {
    ZqAIFFFile aiff;
    const std::vector<int16_t> samples = {100, -200, 300, -400};
    aiff.setData(reinterpret_cast<const uint8_t*>(samples.data()), 8);
    aiff.setSampleRate(48000);
    aiff.setSampleFrames(4);
    aiff.setName("Cave");
    const Bytes bytes = image(aiff);
    ZqImpulseResponse ir(1);
    ASSERT_EQ(ir.loadAIFFData(bytes.data(), bytes.size(), "cave.aif"), 0);

    ZqBuffer saved;
    // Leftover text in the buffer shows that saving replaces the contents, whereas toDeviceRecord
    // appends to them.
    saved.append("old", 3);
    ZqVariant meta;
    ASSERT_EQ(ir.saveToText(saved, meta), 0);
    EXPECT_EQ(Bytes(saved.data(), saved.data() + saved.length()), bytes);
    EXPECT_STREQ(ZqString(meta.get("name"), false).text(), "Cave");
    EXPECT_EQ(meta.get("type").toInt32(), 7);

    const ZqImpulseResponse copy(ir);
    ASSERT_NE(dynamic_cast<ZqAIFFFile*>(copy.audio()), nullptr);
    // Starts with format version 3, so the check that follows proves that assignment takes over
    // the version along with the audio.
    ZqImpulseResponse assigned(3);
    assigned = ir;
    EXPECT_EQ(assigned.formatVersion(), 1u);
    for (const ZqImpulseResponse* c : {&copy, static_cast<const ZqImpulseResponse*>(&assigned)}) {
        ZqBuffer again;
        ZqVariant m;
        // saveToText is not a const method, so the cast is needed to call it on the copies through
        // a const pointer.
        ASSERT_EQ(const_cast<ZqImpulseResponse*>(c)->saveToText(again, m), 0);
        EXPECT_EQ(Bytes(again.data(), again.data() + again.length()), bytes);
        EXPECT_EQ(c->audio()->getDataSize(), 8u);
    }

    const Bytes wav = floatWav({0.5f}, 44100, "W");
    ZqImpulseResponse wavAsset(1);
    ASSERT_EQ(wavAsset.loadWAVData(wav.data(), wav.size(), ""), 0);
    const ZqImpulseResponse wavCopy(wavAsset);
    ASSERT_NE(dynamic_cast<ZqWAVFile*>(wavCopy.audio()), nullptr);
    EXPECT_STREQ(wavCopy.getName().text(), "W");
    const ZqImpulseResponse none{ZqImpulseResponse(1)};
    EXPECT_EQ(none.audio(), nullptr);
}

// The wrong schema and the wrong version have codes of their own, so a caller can tell a foreign
// asset from one of another version. The default name must not replace the name inside the
// envelope.
TEST(ZqImpulseResponse, loadsEnvelopesAndRefusesTheWrongOnes) {
    struct Case {
        const char* file;
        int32_t code;
    };
    const Case cases[] = {
        {"ir-envelope.json", 0},
        {"ir-wrong-schema.json", kZeDorWrongAssetSchema},
        {"ir-wrong-version.json", kZeDorWrongAssetVersion},
        // The envelope reader refuses a "meta" that is not an object before the asset sees it.
        {"ir-string-meta.json", kZeDorMalformedFile},
    };
    for (const Case& c : cases) {
        const std::string text = readTestData(c.file);
        ZqImpulseResponse ir(1);
        EXPECT_EQ(ir.loadFromText(text.data(), text.size(), "Default.wav", nullptr), c.code)
            << c.file;
        if (c.code == 0) {
            EXPECT_STREQ(ir.getName().text(), "Enveloped Room");
            EXPECT_EQ(ir.audio()->getSampleRate(), 48000u);
            EXPECT_EQ(ir.audio()->getDataSize(), 400u);
        }
    }
    ZqImpulseResponse ir(1);
    // Missing bytes are refused whichever way they are missing: a null pointer with a length, or a
    // valid pointer with length 0.
    EXPECT_EQ(ir.loadFromText(nullptr, 10, "", nullptr), kZeDorMissingArgument);
    EXPECT_EQ(ir.loadFromText("{}", 0, "", nullptr), kZeDorMissingArgument);
}

// An AIFF whose sound chunk holds no samples reads, but could never be saved or exported: the
// import refuses it, and leaves nothing to write.
TEST(ZqImpulseResponse, anImportThatCannotBeWrittenBackIsRefused) {
    // Builds a 16-bit mono AIFF at 48000 Hz whose frame count, sound offset and samples can
    // contradict each other. The chunk sizes are written as single bytes, so it works only for
    // images of less than 256 bytes.
    const auto aiff = [](uint32_t frames, uint32_t offset, const Bytes& samples) {
        Bytes sound = {0, 0, 0, 0, 0, 0, 0, 0};
        // Stores the offset big-endian in the first four bytes of the sound chunk: shift 24 goes
        // to index 0 and shift 0 to index 3. The four bytes after it are the block size and stay
        // 0.
        for (int shift = 24; shift >= 0; shift -= 8) sound[3 - shift / 8] = static_cast<uint8_t>(offset >> shift);
        sound.insert(sound.end(), samples.begin(), samples.end());
        Bytes chunks = {'C', 'O', 'M', 'M', 0, 0, 0, 18, 0, 1};
        for (int shift = 24; shift >= 0; shift -= 8) chunks.push_back(static_cast<uint8_t>(frames >> shift));
        chunks.insert(chunks.end(), {0, 16, 0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0});
        chunks.insert(chunks.end(), {'S', 'S', 'N', 'D', 0, 0, 0, static_cast<uint8_t>(sound.size())});
        chunks.insert(chunks.end(), sound.begin(), sound.end());
        Bytes file = {'F', 'O', 'R', 'M', 0, 0, 0, static_cast<uint8_t>(4 + chunks.size()), 'A', 'I', 'F', 'F'};
        file.insert(file.end(), chunks.begin(), chunks.end());
        return file;
    };
    const struct {
        const char* what;
        Bytes bytes;
    } refused[] = {
        {"COMM of 0 frames, an 8-byte SSND", aiff(0, 0, {})},
        {"COMM of 8 frames, an 8-byte SSND", aiff(8, 0, {})},
        {"an SSND whose offset takes all its bytes", aiff(1, 2, {0x12, 0x34})},
    };
    // The rows reach zero samples in different ways: an empty sound chunk with and without
    // announced frames, and two sample bytes that an offset of 2 skips entirely. After the refusal
    // there is still an audio object, but it holds no data.
    for (const auto& row : refused) {
        SCOPED_TRACE(row.what);
        ZqImpulseResponse ir(1);
        EXPECT_EQ(ir.loadAIFFData(row.bytes.data(), row.bytes.size(), "empty.aif"), kZeDorNotAudioFile);
        ASSERT_NE(ir.audio(), nullptr);
        EXPECT_EQ(ir.audio()->getDataSize(), 0u) << "nothing of the refused file is kept";
    }
    // The same file with one sample imports, and saves an image that imports again.
    const Bytes one = aiff(1, 0, {0x12, 0x34});
    ZqImpulseResponse ir(1);
    ASSERT_EQ(ir.loadAIFFData(one.data(), one.size(), "one.aif"), 0);
    ZqBuffer saved;
    ZqVariant meta;
    ASSERT_EQ(ir.saveToText(saved, meta), 0);
    ZqImpulseResponse again(1);
    ASSERT_EQ(again.loadAIFFData(saved.data(), saved.length(), "one.aif"), 0);
    ASSERT_EQ(again.audio()->getDataSize(), 2u);
    // The sample is stored as 12 34, and after a load, a save and another load it must be 34 12 in
    // memory, so the swaps of reading and writing have to cancel out.
    EXPECT_EQ(Bytes(again.audio()->getData(), again.audio()->getData() + 2), (Bytes{0x34, 0x12}));
}

// Type 0 means WAV and type 1 AIFF; an unknown type gets the same code as missing bytes. The calls
// share one asset on purpose, so that the audio loaded for type 0 is there to be dropped by the
// refused type 5.
TEST(ZqImpulseResponse, loadFromFileDataRefusesMissingBytesAndUnknownTypes) {
    const Bytes wav = floatWav({0.5f}, 48000);
    ZqImpulseResponse ir(1);
    EXPECT_EQ(ir.loadFromFileData(nullptr, 10, 0, ""), kZeDorMissingArgument);
    EXPECT_EQ(ir.loadFromFileData(wav.data(), 0, 0, ""), kZeDorMissingArgument);
    ASSERT_EQ(ir.loadFromFileData(wav.data(), wav.size(), 0, ""), 0);
    EXPECT_EQ(ir.loadFromFileData(wav.data(), wav.size(), 5, ""), kZeDorMissingArgument);
    EXPECT_EQ(ir.audio(), nullptr) << "the previous audio is gone";
    // The bytes are a valid WAV, but the given type decides which reader is used and the contents
    // are not used to correct it.
    EXPECT_EQ(ir.loadFromFileData(wav.data(), wav.size(), 1, ""), kZeDorNotAudioFile);
    ZqVariant out(uint32_t{5});
    // Although the call is not supported, it replaces the number in the variant with a dictionary,
    // so a caller that goes on with the result finds the expected kind of value.
    EXPECT_EQ(ir.toParamVariant(out), kZeDorNotSupported);
    EXPECT_NE(out.dictionary(), nullptr);
    EXPECT_EQ(ir.fromParamVariant(out, false), kZeDorNotSupported);
}

}  // namespace
