/*
 * Checks a streaming sample-rate converter and the windowed-sinc filter builder beside it, using
 * synthetic signals whose results can be worked out by hand. Converters come from a helper that
 * fixes quality, rates and sample width, and a runner feeds input through the mono path in blocks
 * and gathers the output. A converter keeps history between calls, so runs that are compared with
 * one another each get a fresh one. Signal checks skip the start-up stretch and then look at
 * level, residual or single samples. Limits are tested with a preset output count, because a
 * refused call leaves that count as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "FirWindowedSinc.h"
#include "RateConvert.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

std::unique_ptr<RateConvert> converter(uint32_t quality, float in, float out,
                                       uint32_t bits = 32) {
    auto c = std::make_unique<RateConvert>();
    // EXPECT is needed here because the ASSERT macros cannot be used in a function that returns a
    // value. After a failed init the caller still gets the converter.
    EXPECT_TRUE(c->init(bits, bits, quality, in, out));
    return c;
}

// Runs the whole input through processMono in accepted blocks, then the latency flush.
std::vector<float> runMono(RateConvert& c, const std::vector<float>& input, bool flush = true) {
    std::vector<float> all = input;
    if (flush) {
        // An output waits for inputs that lie half a filter ahead of it, so as many zeros must
        // follow the signal to bring out its last samples. Without them 44100 inputs would fall
        // short of 48000 outputs.
        all.insert(all.end(), c.latency(), 0.0f);
    }
    std::vector<float> out;
    std::vector<float> block(RateConvert::kMaxFrames + 64);
    size_t position = 0;
    while (position < all.size()) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(8192, all.size() - position));
        // Reset for every block: a refused call does not write the count, and a leftover value
        // would append samples of the previous block again.
        uint32_t produced = 0;
        c.processMono(all.data() + position, n, block.data(), &produced);
        out.insert(out.end(), block.begin(), block.begin() + produced);
        position += n;
    }
    return out;
}

std::vector<float> sine(double frequency, double rate, size_t count, double amplitude) {
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<float>(amplitude * std::sin(kTwoPi * frequency * i / rate));
    }
    return out;
}

// Least-squares amplitude of a sinusoid of the given frequency over values[from, to), and
// the RMS residual left after removing it.
struct Fit {
    double amplitude;
    double residual;
};

// Solves the two-by-two normal equations for a sine and a cosine part, which finds the level
// whatever the phase. It needs to greater than from, and a frequency where both parts vary: at 0
// Hz the sine terms vanish, the determinant is 0 and the result is not a number. For 1 kHz at 48
// kHz, 6000 values cover 125 whole cycles, so ss and cc are near 3000, sc is near 0 and a is about
// ys / 3000.
Fit fitSine(const std::vector<float>& values, size_t from, size_t to, double frequency,
            double rate) {
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t i = from; i < to; ++i) {
        const double s = std::sin(kTwoPi * frequency * i / rate);
        const double c = std::cos(kTwoPi * frequency * i / rate);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += values[i] * s;
        yc += values[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    double residual = 0;
    for (size_t i = from; i < to; ++i) {
        const double fit = a * std::sin(kTwoPi * frequency * i / rate) +
                           b * std::cos(kTwoPi * frequency * i / rate);
        residual += (values[i] - fit) * (values[i] - fit);
    }
    // The two parts are at right angles, so 0.3 and 0.4 make an amplitude of 0.5. The sign and
    // phase of the input are lost here.
    return {std::hypot(a, b), std::sqrt(residual / static_cast<double>(to - from))};
}

// With 1152 phases the step through the kernel is 1152 x 44100 / 48000 = 1058.4, held as the
// integer 1058 and a fraction of 0.4. The length 1327104 is 1152 x 1152, so a phase has 1152 taps,
// and half of them make the latency of 576.
TEST(RateConvert, qualityFourAt44100To48000HasTheDesignedKernel) {
    auto c = converter(4, 44100.0f, 48000.0f);
    EXPECT_EQ(c->phaseCount(), 1152u);
    EXPECT_EQ(c->kernelLength(), 1327104u);
    EXPECT_EQ(c->stepInteger(), 1058);
    EXPECT_NEAR(c->stepFraction(), 0.4, 1e-3);
    EXPECT_FLOAT_EQ(c->cutoff(), 1.0f / 1152.0f);
    double sum = 0.0;
    for (uint32_t i = 0; i < c->kernelLength(); ++i) {
        sum += c->kernelValue(i);
    }
    // A total of 1152 over 1152 phases is an average gain of 1 per phase, which is what keeps a
    // constant signal at its level.
    EXPECT_NEAR(sum, 1152.0, 0.05);
    EXPECT_EQ(c->latency(), 576u);
    EXPECT_EQ(c->estimateOutputCount(44100), 48000u);

    RateConvert other;
    // Quality 7 is accepted too, but yields a small kernel: 36 phases of 36 taps, 1296 values.
    EXPECT_TRUE(other.init(32, 32, 7, 44100.0f, 48000.0f));
    EXPECT_EQ(other.phaseCount(), 36u);
    EXPECT_EQ(other.kernelLength(), 1296u);
}

TEST(RateConvert, outputCountsFollowTheRatio) {
    // 44100 inputs and the 576-zero flush make one second at 48 kHz.
    auto up = converter(4, 44100.0f, 48000.0f);
    // Output k sits at input k x 0.91875 and needs 576 inputs beyond that one. With 44676 inputs
    // fed, the last k that qualifies is 47999, hence 48000 outputs.
    EXPECT_EQ(runMono(*up, std::vector<float>(44100, 0.25f)).size(), 48000u);

    auto down = converter(4, 96000.0f, 48000.0f);
    // The estimate does not shrink with the falling rate: it stays at 44100 while the run yields
    // 22050. Take it as room to reserve here, not as the count to expect.
    EXPECT_EQ(down->estimateOutputCount(44100), 44100u);
    EXPECT_EQ(runMono(*down, std::vector<float>(44100, 0.25f)).size(), 22050u);
}

TEST(RateConvert, producesNothingBeforeHalfTheTapsAndOneMore) {
    auto c = converter(4, 44100.0f, 48000.0f);
    const std::vector<float> input(600, 0.5f);
    std::vector<float> out(RateConvert::kMaxFrames);
    EXPECT_EQ(c->outputCountFor(576), 0u);
    EXPECT_GT(c->outputCountFor(577), 0u);
    const uint32_t predicted = c->outputCountFor(577);
    // The odd start value shows that an accepted call which yields nothing still writes 0, unlike
    // a refused one.
    uint32_t produced = 99;
    c->processMono(input.data(), 576, out.data(), &produced);
    EXPECT_EQ(produced, 0u);
    // The 577th sample arrives in a call of its own, so the converter must have kept the first
    // 576. The prediction was made for one call of 577 on the empty converter and has to match all
    // the same.
    c->processMono(input.data(), 1, out.data(), &produced);
    EXPECT_EQ(produced, predicted);
    EXPECT_GT(produced, 0u);
}

TEST(RateConvert, refusesCallsOverEitherLimitWithoutTouchingTheCount) {
    auto c = converter(4, 44100.0f, 48000.0f);
    std::vector<float> input(RateConvert::kMaxFrames + 1, 0.0f);
    std::vector<float> out(RateConvert::kMaxFrames + 64);
    uint32_t produced = 12345;
    // 40960 inputs x 48000 / 44100 would be about 44582 outputs, so the output side causes the
    // refusal. The 37632 inputs of the next call come to exactly 40960 and pass.
    c->processMono(input.data(), 40960, out.data(), &produced);
    EXPECT_EQ(produced, 12345u) << "40960 inputs would give more than 40960 outputs";
    c->processMono(input.data(), 37632, out.data(), &produced);
    EXPECT_NE(produced, 12345u);
    EXPECT_LE(produced, RateConvert::kMaxFrames);

    // Halving the rate gives about half as many outputs as inputs, so the output limit cannot be
    // the cause here and the input limit is tested by itself.
    auto down = converter(0, 96000.0f, 48000.0f);
    produced = 7;
    down->processMono(input.data(), RateConvert::kMaxFrames + 1, out.data(), &produced);
    EXPECT_EQ(produced, 7u);
}

TEST(RateConvert, refusesRatesAndWidthsOutsideItsRange) {
    const float denormal = std::numeric_limits<float>::denorm_min();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        uint32_t inBits, outBits;
        float in, out;
    };
    for (const Case& k : {Case{32, 32, 99.0f, 48000.0f}, Case{32, 32, 44100.0f, 300001.0f},
                          Case{32, 32, nan, 48000.0f}, Case{32, 32, denormal, 48000.0f},
                          Case{32, 32, 48000.0f, denormal}, Case{8, 32, 44100.0f, 48000.0f},
                          Case{32, 20, 44100.0f, 48000.0f},
                          // 36 phases x 100 / 300000 is a step below 1
                          Case{32, 32, 100.0f, 300000.0f}}) {
        RateConvert c;
        EXPECT_FALSE(c.init(k.inBits, k.outBits, 0, k.in, k.out)) << k.in << " " << k.out;
    }
    RateConvert c;
    // 36 x 100 / 3600 is a step of exactly 1, which is still accepted.
    ASSERT_TRUE(c.init(16, 24, 0, 100.0f, 3600.0f));
    EXPECT_FALSE(c.setRates(300000.5f, 48000.0f));
    EXPECT_FALSE(c.setFormats(16, 12));
    // Both ends of the rate range are included, and the two refused changes before this do not
    // block a later valid one.
    EXPECT_TRUE(c.setRates(300000.0f, 100.0f));
}

TEST(RateConvert, integerOutputsClampToTheirRanges) {
    struct Case {
        uint32_t bits;
        float level;
        int32_t expected;
    };
    // The input exceeds full scale by half, so a conversion without clamping would wrap to the
    // other sign. The 24-bit limits differ in size, 8388606 and -8388607, while the 16-bit ones
    // are both 32767.
    for (const Case& k : {Case{24, 1.5f, 8388606}, Case{24, -1.5f, -8388607},
                          Case{16, 1.5f, 32767}, Case{16, -1.5f, -32767}}) {
        RateConvert c;
        ASSERT_TRUE(c.init(32, k.bits, 0, 44100.0f, 48000.0f));
        const std::vector<float> left(2000, k.level);
        // Three bytes is the widest sample tested and 2000 inputs give at most about 2177 outputs,
        // so 3000 frames are enough for either width.
        std::vector<uint8_t> outA(3 * 3000);
        std::vector<uint8_t> outB(3 * 3000);
        uint32_t produced = 0;
        c.processSplit(left.data(), left.data(), 2000, outA.data(), outB.data(), &produced);
        ASSERT_GT(produced, 1000u);
        // The last sample is read because the first ones still mix the level with the empty
        // history.
        const uint8_t* last = outA.data() + (produced - 1) * (k.bits / 8);
        int32_t value = 0;
        if (k.bits == 24) {
            // Samples are little-endian. Putting the three bytes at the top and shifting down by 8
            // extends the sign: 01 00 80 becomes 0x80000100 and then -8388607.
            value = static_cast<int32_t>((uint32_t{last[2]} << 24) | (uint32_t{last[1]} << 16) |
                                         (uint32_t{last[0]} << 8)) >>
                    8;
        } else {
            value = static_cast<int16_t>(last[0] | (last[1] << 8));
        }
        EXPECT_EQ(value, k.expected) << k.bits << " " << k.level;
    }
}

TEST(RateConvert, keepsDcGainAndASineItsLevelAndFrequency) {
    auto dc = converter(4, 44100.0f, 48000.0f);
    const std::vector<float> constant = runMono(*dc, std::vector<float>(4410, 0.5f), false);
    ASSERT_GT(constant.size(), 3000u);
    // The 1152 taps span about 1254 outputs, so from index 1500 on the filter sees nothing but
    // real input. The run has no flush, so no trailing zeros pull the level down either.
    for (size_t i = 1500; i < 3000; ++i) {
        ASSERT_NEAR(constant[i], 0.5f, 1e-3) << i;
    }

    auto c = converter(4, 44100.0f, 48000.0f);
    const std::vector<float> out = runMono(*c, sine(1000.0, 44100.0, 8820, 0.5), false);
    ASSERT_GT(out.size(), 8000u);
    // The converter delays by half its taps; the fit's phase absorbs that.
    const Fit fit = fitSine(out, 2000, 8000, 1000.0, 48000.0);
    // 0.1 dB allows a little over one percent of level error. The residual then covers distortion
    // and frequency, since a shifted tone would not fit the 1 kHz model.
    EXPECT_NEAR(20.0 * std::log10(fit.amplitude / 0.5), 0.0, 0.1);
    EXPECT_LT(fit.residual, 1e-3) << "a 1 kHz sinusoid explains the output";
}

TEST(RateConvert, everyTwoChannelLayoutEqualsMonoPerChannel) {
    const std::vector<float> a = sine(440.0, 44100.0, 6000, 0.7);
    const std::vector<float> b = sine(1230.0, 44100.0, 6000, -0.4);
    // One converter per channel is needed, because a shared one would carry the history of the
    // first signal into the second. The signals differ in frequency, level and sign, so swapped or
    // mixed channels show up.
    auto monoA = converter(1, 44100.0f, 48000.0f);
    auto monoB = converter(1, 44100.0f, 48000.0f);
    const std::vector<float> expectA = runMono(*monoA, a, false);
    const std::vector<float> expectB = runMono(*monoB, b, false);
    std::vector<float> interleaved;
    for (size_t i = 0; i < a.size(); ++i) {
        interleaved.push_back(a[i]);
        interleaved.push_back(b[i]);
    }

    enum Layout { kInterleaved, kInterleavedToSplit, kSplitToInterleaved, kSplit, kRings };
    for (const Layout layout :
         {kInterleaved, kInterleavedToSplit, kSplitToInterleaved, kSplit, kRings}) {
        // Starts from an empty history, as the mono references did; reuse across layouts would
        // change the first outputs.
        auto c = converter(1, 44100.0f, 48000.0f);
        std::vector<float> outA(8000);
        std::vector<float> outB(8000);
        std::vector<float> pairs(16000);
        uint32_t produced = 0;
        uint8_t* cursorA = reinterpret_cast<uint8_t*>(outA.data());
        uint8_t* cursorB = reinterpret_cast<uint8_t*>(outB.data());
        switch (layout) {
        case kInterleaved:
            c->processInterleaved(interleaved.data(), 6000, pairs.data(), &produced);
            break;
        case kInterleavedToSplit:
            c->processInterleavedToSplit(interleaved.data(), 6000, outA.data(), outB.data(),
                                         &produced);
            break;
        case kSplitToInterleaved:
            c->processSplitToInterleaved(a.data(), b.data(), 6000, pairs.data(), &produced);
            break;
        case kSplit:
            c->processSplit(a.data(), b.data(), 6000, outA.data(), outB.data(), &produced);
            break;
        // The single end pointer belongs to the first ring. Its 8000 frames exceed the at most
        // 6531 outputs of 6000 inputs, so no cursor wraps and the result can be read from index 0.
        case kRings:
            c->processSplitToRings(a.data(), b.data(), 6000, &cursorA, &cursorB,
                                   reinterpret_cast<uint8_t*>(outA.data()),
                                   reinterpret_cast<uint8_t*>(outB.data()),
                                   reinterpret_cast<uint8_t*>(outA.data() + outA.size()),
                                   &produced);
            break;
        }
        ASSERT_EQ(produced, expectA.size()) << layout;
        for (uint32_t i = 0; i < produced; ++i) {
            const bool paired = layout == kInterleaved || layout == kSplitToInterleaved;
            const float gotA = paired ? pairs[2 * i] : outA[i];
            const float gotB = paired ? pairs[2 * i + 1] : outB[i];
            ASSERT_NEAR(gotA, expectA[i], 1e-9) << layout << " frame " << i;
            ASSERT_NEAR(gotB, expectB[i], 1e-9) << layout << " frame " << i;
        }
    }
}

TEST(RateConvert, ringCursorsWrapToTheirStarts) {
    auto c = converter(0, 44100.0f, 48000.0f, 16);
    std::vector<int16_t> a(300);
    std::vector<int16_t> b(300);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<int16_t>(i * 50);
        b[i] = static_cast<int16_t>(-static_cast<int>(i) * 30);
    }
    std::vector<int16_t> ringA(100);
    std::vector<int16_t> ringB(100);
    auto* startA = reinterpret_cast<uint8_t*>(ringA.data());
    auto* startB = reinterpret_cast<uint8_t*>(ringB.data());
    uint8_t* cursorA = startA;
    uint8_t* cursorB = startB;
    uint32_t produced = 0;
    // The ring holds 100 frames of two bytes, so its end is at 200 bytes. No end is passed for the
    // second ring, which must wrap after the same length.
    c->processSplitToRings(a.data(), b.data(), 300, &cursorA, &cursorB, startA, startB,
                           startA + 200, &produced);
    ASSERT_GT(produced, 200u);
    // With 307 outputs, for example, both cursors would stand 2 x 7 = 14 bytes past their starts.
    EXPECT_EQ(cursorA, startA + 2 * (produced % 100));
    EXPECT_EQ(cursorB, startB + 2 * (produced % 100));

    // The same run into plain arrays: the ring holds the last outputs at their positions.
    auto plain = converter(0, 44100.0f, 48000.0f, 16);
    std::vector<int16_t> outA(400);
    std::vector<int16_t> outB(400);
    uint32_t count = 0;
    plain->processSplit(a.data(), b.data(), 300, outA.data(), outB.data(), &count);
    ASSERT_EQ(count, produced);
    // Earlier frames have been overwritten, so the comparison covers the last 100. Frame i lies in
    // slot i % 100: frame 250 in slot 50.
    for (uint32_t i = produced - 100; i < produced; ++i) {
        EXPECT_EQ(ringA[i % 100], outA[i]) << i;
        EXPECT_EQ(ringB[i % 100], outB[i]) << i;
    }
}

TEST(RateConvert, bypassAndEqualRateSplitCopyTheirInput) {
    RateConvert c;
    // At equal rates no filter delay arises: 3 frames of three bytes go in and the same 9 bytes
    // come out of the first call.
    ASSERT_TRUE(c.init(24, 24, 0, 48000.0f, 48000.0f));
    const std::vector<uint8_t> a = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<uint8_t> b = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    std::vector<uint8_t> outA(9);
    std::vector<uint8_t> outB(9);
    uint32_t produced = 0;
    c.processSplit(a.data(), b.data(), 3, outA.data(), outB.data(), &produced);
    EXPECT_EQ(produced, 3u);
    EXPECT_EQ(outA, a);
    EXPECT_EQ(outB, b);
    std::vector<uint8_t> copy(9);
    c.bypass(b.data(), 3, copy.data(), &produced);
    EXPECT_EQ(produced, 3u);
    EXPECT_EQ(copy, b);
}

TEST(RateConvert, largeRatiosDropInputsTheFilterNeverReads) {
    // 300 kHz to 100 Hz at 36 phases steps 3000 inputs per output, far past the history.
    RateConvert c;
    ASSERT_TRUE(c.init(32, 32, 0, 300000.0f, 100.0f));
    const std::vector<float> input = std::vector<float>(30000, 0.25f);
    std::vector<float> out(64);
    uint32_t total = 0;
    // Each call spans ten steps of 3000 inputs, so the place of the next output must carry over
    // between calls. The first call is left out of the level check because the history starts
    // empty. In total 120000 inputs make about 40 outputs, less what the latency holds back.
    for (int i = 0; i < 4; ++i) {
        uint32_t produced = 0;
        c.processMono(input.data(), 30000, out.data(), &produced);
        total += produced;
        if (i > 0) {
            ASSERT_GT(produced, 0u);
            EXPECT_NEAR(out[produced - 1], 0.25f, 0.02f);
        }
    }
    EXPECT_NEAR(total, 40u, 2u);
}

TEST(FirWindowedSinc, kernelsAndWindowsHaveTheirShapes) {
    FirWindowedSinc sinc;
    std::vector<float> h(5, 7.0f);
    // A symmetric filter with an even number of taps has zero gain at half the sampling rate, so
    // it cannot be a high-pass. The array starts at 7 to make the zeroing visible.
    EXPECT_EQ(sinc.generate(h.data(), 4, FirWindowedSinc::kHighPass, 0.25f), -1);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(h[i], 0.0f);
    }
    EXPECT_EQ(sinc.generate(h.data(), 5, FirWindowedSinc::kHighPass, 0.25f), 0);
    float sum = 0.0f;
    for (float v : h) {
        sum += v;
    }
    // The sum of the taps is the gain at 0 Hz: 0 for this high-pass, 1 for the low-pass below.
    EXPECT_NEAR(sum, 0.0f, 1e-6f);
    EXPECT_GT(h[2], 0.0f);
    // Length 5 was accepted just before, so the -1 is due to the filter type 2.
    EXPECT_EQ(sinc.generate(h.data(), 5, 2, 0.25f), -1);

    std::vector<float> low(101);
    EXPECT_EQ(sinc.generate(low.data(), 101, FirWindowedSinc::kLowPass, 0.1f), 0);
    double lowSum = 0.0;
    for (float v : low) {
        lowSum += v;
    }
    EXPECT_NEAR(lowSum, 1.0, 1e-5);
    EXPECT_EQ(low[49], low[51]) << "symmetric about the centre";

    std::vector<float> w(240);
    WindowHann().generate(w.data(), 240);
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_NEAR(w[239], 0.0f, 1e-7f);
    const auto peak = std::max_element(w.begin(), w.end()) - w.begin();
    // An even window has its centre at 119.5, between two samples, and rounding may make either
    // one the larger. Both lie about 0.00004 below 1.
    EXPECT_TRUE(peak == 119 || peak == 120) << peak;
    EXPECT_NEAR(w[119], 1.0f, 1e-4f);

    std::vector<float> x(240, 2.0f);
    WindowHann().apply(x.data(), 240);
    EXPECT_FLOAT_EQ(x[60], 2.0f * w[60]);
    std::vector<float> blackman(11);
    WindowBlackman().generate(blackman.data(), 11);
    EXPECT_NEAR(blackman[0], 0.0f, 1e-6f);
    EXPECT_NEAR(blackman[5], 1.0f, 1e-6f);
}

}  // namespace
