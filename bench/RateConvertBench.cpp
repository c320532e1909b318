// Rate conversion of a 1 kHz sine to 48 kHz at quality 4, from 44.1 kHz and from 96 kHz, beside
// libsamplerate's best sinc converter on the same input, each with its SNR; converter set-up;
// and the impulse-response preparation of 0.5, 2 and 10 s of 24-bit audio at 44.1 kHz, and of 64
// samples at 100 Hz and 8 kHz (a few inputs make all of the device's 2048 samples).
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <cmath>
#include <memory>
#include <vector>

#include "RateConvert.h"
#include "ZqImpulseResponse.h"
#include "ZqMemoryFile.h"
#include "ZqWAVFile.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kOutRate = 48000.0;

std::vector<float> sine(double rate, size_t count) {
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i) {
        // Half of full scale leaves headroom for overshoot in a converter's output. At 48 kHz one
        // period is 48 samples.
        out[i] = static_cast<float>(0.5 * std::sin(kTwoPi * 1000.0 * i / rate));
    }
    return out;
}

// SNR in dB: a 1 kHz sinusoid fitted by least squares to the settled middle half of the
// output is the signal, what it leaves is the noise.
double snr(const std::vector<float>& y) {
    // For 48000 samples this takes 12000 up to 36000, which keeps the converter's start and the
    // cut-off end of the input out of the noise sum.
    const size_t from = y.size() / 4;
    const size_t to = 3 * y.size() / 4;
    // Sums for the normal equations of y = a*s + b*c. Fitting both sine and cosine lets a and b
    // absorb the converter's delay and gain, so neither counts as noise.
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t i = from; i < to; ++i) {
        const double s = std::sin(kTwoPi * 1000.0 * i / kOutRate);
        const double c = std::cos(kTwoPi * 1000.0 * i / kOutRate);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += y[i] * s;
        yc += y[i] * c;
    }
    // Cramer's rule on the 2 x 2 system. Over 24000 samples, which are 500 whole periods, ss and
    // cc are about 12000 and sc is about 0, so det is far from zero; an empty range would make it
    // zero.
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    double signal = 0, noise = 0;
    for (size_t i = from; i < to; ++i) {
        const double fit = a * std::sin(kTwoPi * 1000.0 * i / kOutRate) +
                           b * std::cos(kTwoPi * 1000.0 * i / kOutRate);
        signal += fit * fit;
        noise += (y[i] - fit) * (y[i] - fit);
    }
    // Both sums are powers, hence the factor 10 and not 20: a ratio of 1,000,000 gives 60 dB.
    return 10.0 * std::log10(signal / noise);
}

std::vector<float> ours(RateConvert& c, const std::vector<float>& input, double rate) {
    std::vector<float> out;
    // One second at 44.1 kHz should give about 48000 samples; the 64 extra keep small deviations
    // from forcing a reallocation inside the timed loop.
    out.reserve(static_cast<size_t>(input.size() * kOutRate / rate) + 64);
    std::vector<float> block(RateConvert::kMaxFrames + 64);
    // Keeps both the input and the expected output of a call within 40960 frames. From 44.1 kHz
    // the step is 40960 * 44100 / 48000 = 37632 inputs, for about 40960 outputs; from 96 kHz the
    // second term is 81920, so the step stays at 40960 inputs, for about 20480 outputs.
    const uint32_t step = static_cast<uint32_t>(std::min(40960.0, 40960.0 * rate / kOutRate));
    for (size_t position = 0; position < input.size(); position += step) {
        uint32_t produced = 0;
        // The last block takes what remains: 44100 frames are passed as 37632 and then 6468.
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(step, input.size() - position));
        c.processMono(input.data() + position, n, block.data(), &produced);
        // The output count can differ from block to block, so only the produced part of the reused
        // buffer is appended.
        out.insert(out.end(), block.begin(), block.begin() + produced);
    }
    return out;
}

std::vector<float> peer(const std::vector<float>& input, double rate) {
    std::vector<float> out(static_cast<size_t>(input.size() * kOutRate / rate) + 64);
    SRC_DATA data{};
    data.data_in = input.data();
    data.input_frames = static_cast<long>(input.size());
    data.data_out = out.data();
    // This is the room in the output buffer; the number of frames really written comes back in
    // output_frames_gen.
    data.output_frames = static_cast<long>(out.size());
    // libsamplerate takes output rate over input rate: about 1.088 from 44.1 kHz and 0.5 from 96
    // kHz.
    data.src_ratio = kOutRate / rate;
    // src_simple creates and frees its converter state on each call, so the peer's time includes
    // set-up, while BM_ProcessMono calls init before its loop.
    src_simple(&data, SRC_SINC_BEST_QUALITY, 1);
    // Drops the unwritten tail, whose zeros would otherwise shift the quarter marks in snr and
    // could enter the fit.
    out.resize(static_cast<size_t>(data.output_frames_gen));
    return out;
}

void BM_ProcessMono(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const std::vector<float> input = sine(rate, static_cast<size_t>(rate));  // one second
    auto c = std::make_unique<RateConvert>();
    c->init(32, 32, 4, static_cast<float>(rate), static_cast<float>(kOutRate));
    std::vector<float> out;
    for (auto _ : state) {
        // The same converter serves every iteration, so it is reset before the input starts again
        // from its first sample; the reset is part of the measured time.
        c->reset();
        out = ours(*c, input, rate);
        benchmark::DoNotOptimize(out.data());
    }
    // Computed after the loop from the last iteration's output, so the fit costs no measured time.
    state.counters["SNR_dB"] = snr(out);
    // The input size is per iteration; the flag multiplies it by the iteration count and divides
    // by the time. 44100 frames in 1 ms would show as 44.1 million per second.
    state.counters["in_frames/s"] =
        benchmark::Counter(static_cast<double>(input.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PeerSincBest(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const std::vector<float> input = sine(rate, static_cast<size_t>(rate));
    std::vector<float> out;
    for (auto _ : state) {
        out = peer(input, rate);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["SNR_dB"] = snr(out);
    state.counters["in_frames/s"] =
        benchmark::Counter(static_cast<double>(input.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_InitQuality4(benchmark::State& state) {
    auto c = std::make_unique<RateConvert>();
    for (auto _ : state) {
        // Initialises one existing object again and again, so its allocation and construction are
        // not measured.
        benchmark::DoNotOptimize(c->init(32, 32, 4, 44100.0f, 48000.0f));
    }
}

// 24-bit mono audio at 44.1 kHz (or the given rate) of the given length in milliseconds (or
// frames), as a WAV image.
std::vector<uint8_t> wav24(int64_t milliseconds, uint32_t rate = 44100, size_t frameCount = 0) {
    // A non-zero frameCount wins over the length in milliseconds. The length is converted at 44100
    // whatever the rate, so a caller with another rate passes frames; 500 ms gives 22050.
    const size_t frames =
        frameCount != 0 ? frameCount : static_cast<size_t>(44100 * milliseconds / 1000);
    std::vector<uint8_t> samples(frames * 3);
    for (size_t i = 0; i < frames; ++i) {
        // The peak stays under 4,000,000, within the signed 24-bit limit of 8,388,607, and the
        // decay divides the level by e every 20000 frames.
        const int32_t v = static_cast<int32_t>(4000000.0 * std::sin(i * 0.01) * std::exp(-static_cast<double>(i) / 20000.0));
        // WAV stores the low byte first. The third byte carries the sign: -2 becomes FE FF FF.
        samples[3 * i] = static_cast<uint8_t>(v);
        samples[3 * i + 1] = static_cast<uint8_t>(v >> 8);
        samples[3 * i + 2] = static_cast<uint8_t>(v >> 16);
    }
    ZqWAVFile wav;
    wav.setBitsPerSample(24);
    wav.setSampleRate(rate);
    wav.setData(samples.data(), samples.size());
    ZqMemoryFile file;
    wav.write(&file);
    // Copies the bytes out because file, which holds them, ends with this function.
    return std::vector<uint8_t>(file.data(), file.data() + file.length());
}

void BM_PrepareDeviceSamples(benchmark::State& state) {
    const std::vector<uint8_t> image = wav24(state.range(0));
    ZqImpulseResponse ir(1);
    ir.loadWAVData(image.data(), image.size(), "bench.wav");
    for (auto _ : state) {
        // Declared inside the loop so that each iteration starts without a buffer; freeing the
        // previous result is therefore measured too.
        std::unique_ptr<float[]> samples;
        uint64_t count = 0;
        uint64_t channels = 0;
        benchmark::DoNotOptimize(ir.prepareDeviceSamples(samples, count, channels, 0));
    }
}

// 64 samples at a low rate: each input makes many outputs, of which 2048 are kept.
void BM_PrepareDeviceSamplesAtLowRate(benchmark::State& state) {
    // The 0 ms is ignored because 64 frames are given. They last 0.64 s at 100 Hz and 8 ms at 8
    // kHz.
    const std::vector<uint8_t> image = wav24(0, static_cast<uint32_t>(state.range(0)), 64);
    ZqImpulseResponse ir(1);
    ir.loadWAVData(image.data(), image.size(), "bench.wav");
    for (auto _ : state) {
        std::unique_ptr<float[]> samples;
        uint64_t count = 0;
        uint64_t channels = 0;
        benchmark::DoNotOptimize(ir.prepareDeviceSamples(samples, count, channels, 0));
    }
}

}  // namespace

BENCHMARK(BM_ProcessMono)->Arg(44100)->Arg(96000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerSincBest)->Arg(44100)->Arg(96000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InitQuality4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareDeviceSamples)->Arg(500)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareDeviceSamplesAtLowRate)->Arg(100)->Arg(8000)->Unit(benchmark::kMillisecond);
