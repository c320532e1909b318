/*
 * Converts audio between sample rates, and between 16-bit, 24-bit and float samples, with a
 * low-pass filter split into phases. init builds the kernel and has to succeed before audio is
 * processed. The stereo methods load samples as floats into two histories, run the filter into
 * scratch_ and store the results in the output format; the mono method filters floats straight
 * into the caller's buffer. The histories, phase_, fraction_ and needed_ carry over from call to
 * call, so a stream can arrive in blocks, and reset starts a new one. This state is used without a
 * lock, so calls on one object must not overlap.
 */
#include "RateConvert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Keeps the filter state away from denormal numbers, which are slow on most processors.
constexpr float kTiny = 1e-15f;
// Has to be at least the largest result of phasesOfQuality, because the histories are sized from
// it once and init does not resize them.
constexpr uint32_t kMaxPhases = 1152;
// A call may make a few outputs more than its ratio predicts (the fraction carried in from the
// previous call); the scratch has room for them.
constexpr uint32_t kScratchSlack = 64;
constexpr float kMinRate = 100.0f;
constexpr float kMaxRate = 300000.0f;

// The result serves as both the number of phases and the taps per phase, so the kernel grows with
// its square: 36 gives 1296 taps, and 1152 gives 1327104, about 5.3 MB of floats. Unknown
// qualities get the smallest kernel.
uint32_t phasesOfQuality(uint32_t quality) {
    switch (quality) {
    case 1:
        return 72;
    case 2:
        return 144;
    case 3:
        return 288;
    case 4:
        return 1152;
    default:
        return 36;
    }
}

// Zero is not subnormal, so it passes this test; init relies on setRates to refuse a zero rate.
bool isDenormal(float value) {
    return std::fpclassify(value) == FP_SUBNORMAL;
}

// 32 bits means float samples, not 32-bit integers. An unknown width leaves format as it was.
bool formatOfBits(uint32_t bits, uint32_t& format) {
    switch (bits) {
    case 16:
        format = RateConvert::kFormat16;
        return true;
    case 24:
        format = RateConvert::kFormat24;
        return true;
    case 32:
        format = RateConvert::kFormatFloat;
        return true;
    default:
        return false;
    }
}

// 24-bit samples are packed into three bytes, so samples can start at any address. That is why
// they are read and written bytewise or through memcpy.
uint32_t sampleBytes(uint32_t format) {
    return format == RateConvert::kFormat16 ? 2 : format == RateConvert::kFormat24 ? 3 : 4;
}

// A dot product in four running sums, which lets the processor overlap the additions.
float dot(const float* history, const float* taps, uint32_t count) {
    float s0 = 0.0f;
    float s1 = 0.0f;
    float s2 = 0.0f;
    float s3 = 0.0f;
    uint32_t k = 0;
    for (; k + 4 <= count; k += 4) {
        s0 += history[k] * taps[k];
        s1 += history[k + 1] * taps[k + 1];
        s2 += history[k + 2] * taps[k + 2];
        s3 += history[k + 3] * taps[k + 3];
    }
    // The phase counts in use are multiples of four, so this loop only matters if another count is
    // introduced.
    for (; k < count; ++k) {
        s0 += history[k] * taps[k];
    }
    // Float addition depends on its order, so changing the number of sums or this grouping changes
    // the last bits of the output.
    return (s0 + s1) + (s2 + s3);
}

uint32_t flushArray(float* values, uint64_t count) {
    uint32_t flushed = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (isDenormal(values[i])) {
            values[i] = 0.0f;
            ++flushed;
        }
    }
    return flushed;
}

}  // namespace

RateConvert::RateConvert()
    : historyB_(new float[kMaxPhases + kMaxFrames]),
      historyA_(new float[kMaxPhases + kMaxFrames]),
      scratch_(new float[2 * (kMaxFrames + kScratchSlack)]) {
    std::fill_n(historyB_.get(), kMaxPhases + kMaxFrames, kTiny);
    std::fill_n(historyA_.get(), kMaxPhases + kMaxFrames, kTiny);
    std::fill_n(scratch_.get(), 2 * (kMaxFrames + kScratchSlack), kTiny);
}

bool RateConvert::init(uint32_t inputBits, uint32_t outputBits, float inputRate,
                       float outputRate) {
    return init(inputBits, outputBits, 0, inputRate, outputRate);
}

bool RateConvert::init(uint32_t inputBits, uint32_t outputBits, uint32_t quality,
                       float inputRate, float outputRate) {
    // These sizes must be set before setRates, which derives the step from phaseCount_, and before
    // reset, which derives the starting position from them.
    const uint32_t phases = phasesOfQuality(quality);
    kernelLength_ = phases * phases;
    tapsPerPhase_ = phases;
    kernelGain_ = phases;
    phaseCount_ = phases;

    bool valid = !isDenormal(inputRate) && !isDenormal(outputRate);
    if (valid) {
        inputBits_ = inputBits;
        outputBits_ = outputBits;
        valid = setFormats(inputBits, outputBits) && setRates(inputRate, outputRate);
    }

    // The kernel is installed even when validation failed. With refused formats or rates it stays
    // all zeros, so a false result means the converter must not be used for audio.
    std::vector<float> kernel(kernelLength_, 0.0f);
    // Half the lower of the two rates, as a fraction of half the kernel's own rate, which is the
    // input rate times the phases. From 48000 to 44100 with 36 phases this is 44100 / 1728000,
    // about 0.0255.
    cutoff_ = 2.0f * (std::min(inputRate, outputRate) * 0.5f) /
              (inputRate * static_cast<float>(phases));
    if (valid) {
        valid = generator_.generate(kernel.data(), kernelLength_, FirWindowedSinc::kLowPass,
                                    cutoff_) >= 0;
    }
    if (valid) {
        WindowBlackman().apply(kernel.data(), kernelLength_);
        float sum = 0.0f;
        for (const float tap : kernel) {
            sum += tap;
        }
        // Brings the sum of all taps to the number of phases. Each output uses one phase's share
        // of the taps, so each share sums to about 1 and a constant signal keeps its level.
        const float scale = static_cast<float>(kernelGain_) / sum;
        for (float& tap : kernel) {
            tap *= scale;
        }
    }
    // Stored by phase so that each output reads its taps in order.
    kernel_.reset(new float[kernelLength_]);
    for (uint32_t p = 0; p < phases; ++p) {
        for (uint32_t k = 0; k < phases; ++k) {
            kernel_[p * phases + k] = kernel[p + k * phases];
        }
    }
    reset();
    return valid;
}

// Undoes the storage by phase to return tap i of the kernel in its original order. With 36 phases,
// tap 75 has p = 3 and k = 2 and is stored at 3 * 36 + 2 = 110.
float RateConvert::kernelValue(uint32_t i) const {
    const uint32_t p = i % phaseCount_;
    const uint32_t k = i / phaseCount_;
    return kernel_[p * phaseCount_ + k];
}

bool RateConvert::setFormats(uint32_t inputBits, uint32_t outputBits) {
    // Both widths are looked up before the results are combined, so a valid side is stored even
    // when the other is refused.
    const bool inputValid = formatOfBits(inputBits, inputFormat_);
    const bool outputValid = formatOfBits(outputBits, outputFormat_);
    return inputValid && outputValid;
}

bool RateConvert::setRates(float inputRate, float outputRate) {
    // Written so that a NaN fails every comparison.
    if (!(inputRate >= kMinRate && inputRate <= kMaxRate && outputRate >= kMinRate &&
          outputRate <= kMaxRate)) {
        return false;
    }
    // The distance between outputs, counted in phases. From 48000 to 44100 with 36 phases it is
    // about 39.18, kept as 39 and 0.18. A step below 1 is refused, which limits the output rate to
    // the input rate times the phases: 100 to 48000 gives 0.075 with 36 phases but 2.4 with 1152.
    const float step = static_cast<float>(phaseCount_) * inputRate / outputRate;
    if (!(step >= 1.0f)) {
        return false;
    }
    // Members change only after both checks, so refused rates leave the earlier ones in force.
    inputRate_ = inputRate;
    outputRate_ = outputRate;
    stepInteger_ = static_cast<int32_t>(step);
    stepFraction_ = step - static_cast<float>(stepInteger_);
    return true;
}

// Starts a new stream with the same kernel, rates and formats. With 36 taps, needed_ becomes 19,
// so the first input lands in slot 18 behind filler, near the middle of the window, and the first
// output comes once 19 inputs have arrived.
void RateConvert::reset() {
    phase_ = static_cast<int32_t>(static_cast<float>(phaseCount_) * 0.5f);
    fraction_ = kTiny;
    needed_ = tapsPerPhase_ / 2 + 1;
    std::fill_n(historyB_.get(), kMaxPhases + kMaxFrames, kTiny);
    std::fill_n(historyA_.get(), kMaxPhases + kMaxFrames, kTiny);
    std::fill_n(scratch_.get(), 2 * (kMaxFrames + kScratchSlack), kTiny);
}

// The first test bounds what goes into the histories, the second what goes into scratch_. From
// 44100 to 48000 the second is the tighter one and admits about 0.919 * kMaxFrames inputs.
bool RateConvert::accepts(uint32_t n) const {
    return n <= kMaxFrames &&
           !(outputRate_ * static_cast<float>(n) / inputRate_ > static_cast<float>(kMaxFrames));
}

// Returns the slot for the first new input, chosen so that input number needed_ lands in slot
// tapsPerPhase_, the end of the first window. With 36 taps, needed_ at 50 and n at 100, it drops
// 13 inputs, leaves needed_ at 37 and n at 87, and returns 0. Both n and needed_ are lowered, so
// callers must go on with the changed n.
uint32_t RateConvert::startInput(uint32_t& n, uint32_t& skip) {
    // At a ratio above the taps per phase an output can need inputs that lie wholly before
    // the history's first slot; those are never read, so they are dropped here rather than
    // written in front of the history.
    skip = 0;
    if (needed_ > tapsPerPhase_ + 1) {
        skip = std::min(n, needed_ - tapsPerPhase_ - 1);
        needed_ -= skip;
        n -= skip;
    }
    return needed_ > tapsPerPhase_ + 1 ? 0 : tapsPerPhase_ + 1 - needed_;
}

// Makes outputs for as long as the inputs reach the end of the window at slot i. Each output
// blends two neighbouring phases, with fraction_ as the weight of the second. Stereo results go to
// scratch_ in pairs and mono results to monoOutput.
template <bool kStereo>
uint32_t RateConvert::filter(uint32_t n, float* monoOutput) {
    const uint32_t phases = phaseCount_;
    const uint32_t taps = tapsPerPhase_;
    const float* kernel = kernel_.get();
    float* historyA = historyA_.get();
    float* historyB = historyB_.get();
    uint32_t count = 0;
    uint32_t i = 1;
    while (needed_ <= n) {
        const float* rowA = kernel + static_cast<uint64_t>(phase_) * phases;
        // The phase after the last one is phase 0 applied one input earlier, hence i - 1. This is
        // why windows start at slot 1 and slot 0 must hold a valid older input.
        const bool wraps = static_cast<uint32_t>(phase_) + 1 >= phases;
        const float* rowB = wraps ? kernel : rowA + phases;
        const uint32_t startB = wraps ? i - 1 : i;
        const float weight = fraction_;
        if constexpr (kStereo) {
            // Each product of the two-channel filter carries its own tiny offset.
            const float offset = kTiny * static_cast<float>(taps);
            const float a0 = kTiny + (dot(historyA + i, rowA, taps) + offset);
            const float b0 = kTiny + (dot(historyA + startB, rowB, taps) + offset);
            const float a1 = kTiny + (dot(historyB + i, rowA, taps) + offset);
            const float b1 = kTiny + (dot(historyB + startB, rowB, taps) + offset);
            scratch_[2 * count] = a0 * (1.0f - weight) + b0 * weight;
            scratch_[2 * count + 1] = a1 * (1.0f - weight) + b1 * weight;
        } else {
            const float a = kTiny + dot(historyA + i, rowA, taps);
            const float b = kTiny + dot(historyA + startB, rowB, taps);
            monoOutput[count] = a * (1.0f - weight) + b * weight;
        }
        ++count;
        // The position moves down by one step, and each wrap below zero uses up one input. After
        // reset with 36 phases and a step of 39.18, the fraction becomes 0.82 and phase_ 17, then
        // 17 - 39 = -22 wraps to 14, and needed_ goes from 19 to 20.
        fraction_ -= stepFraction_;
        if (fraction_ < 0.0f) {
            fraction_ += 1.0f;
            --phase_;
        }
        phase_ -= stepInteger_;
        while (phase_ < 0) {
            phase_ += static_cast<int32_t>(phases);
            ++needed_;
            ++i;
        }
    }
    // The loop ends with needed_ above n, so this cannot wrap and needed_ stays at least 1. That
    // in turn keeps startInput's slot within tapsPerPhase_, and the new inputs within the history.
    needed_ -= n;
    if (count > 0) {
        // Keep the history that the next output starts from; slots past the inputs seen so
        // far are filled by the next call.
        const uint32_t from = i - 1;
        // The slots to keep are those below the one startInput will choose next. A negative count
        // means the coming inputs lie wholly past the old history. With no output made, the window
        // has not moved and nothing needs shifting.
        const int64_t keep = std::min<int64_t>(taps, int64_t{taps} + 1 - needed_);
        if (keep > 0) {
            std::memmove(historyA, historyA + from, static_cast<size_t>(keep) * sizeof(float));
            if constexpr (kStereo) {
                std::memmove(historyB, historyB + from,
                             static_cast<size_t>(keep) * sizeof(float));
            }
        }
    }
    return count;
}

// Takes and returns floats whatever formats init was given. As in the other methods that call
// accepts, a refused block returns early with *produced unchanged, so the caller should set it to
// zero beforehand.
void RateConvert::processMono(const float* input, uint32_t n, float* output,
                              uint32_t* produced) {
    if (!accepts(n)) {
        return;
    }
    uint32_t skip = 0;
    const uint32_t base = startInput(n, skip);
    std::memcpy(historyA_.get() + base, input + skip, static_cast<size_t>(n) * sizeof(float));
    *produced = filter<false>(n, output);
}

// bigEndian affects only 24-bit samples; the other formats are copied in the processor's own byte
// order. The integer factors are 1 / 32767 and 1 / 8388607, matching the scales in storeSample.
float RateConvert::loadSample(const uint8_t* bytes, uint32_t format, bool bigEndian) const {
    if (format == kFormat16) {
        int16_t value = 0;
        std::memcpy(&value, bytes, sizeof value);
        return static_cast<float>(value) * 3.0518509e-5f;
    }
    if (format == kFormat24) {
        const uint32_t raw = bigEndian ? (uint32_t{bytes[0]} << 16) | (uint32_t{bytes[1]} << 8) |
                                             bytes[2]
                                       : (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[1]} << 8) |
                                             bytes[0];
        // Moves the sample's sign bit to bit 31 and back to extend it: 0xFFFFFF becomes 0xFFFFFF00
        // and then -1.
        const int32_t value = static_cast<int32_t>(raw << 8) >> 8;
        return static_cast<float>(value) * 1.1920930e-7f;
    }
    float value = 0.0f;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Float output is written as it is, without limits and before the NaN test. Integer output is
// limited and then cut toward zero, so 0.5 becomes 16383 in 16 bits.
void RateConvert::storeSample(float value, uint8_t* bytes, uint32_t format,
                              bool bigEndian) const {
    if (format == kFormatFloat) {
        std::memcpy(bytes, &value, sizeof value);
        return;
    }
    // std::clamp would let a NaN through, and converting one to an integer is undefined.
    if (std::isnan(value)) {
        value = 0.0f;
    }
    if (format == kFormat16) {
        const float scaled = std::clamp(value * 32767.0f, -32767.0f, 32767.0f);
        const int16_t sample = static_cast<int16_t>(scaled);
        std::memcpy(bytes, &sample, sizeof sample);
        return;
    }
    // The positive limit is one below full scale.
    const float scaled = std::clamp(value * 8388607.0f, -8388607.0f, 8388606.0f);
    // The signed step is needed because converting a negative float straight to unsigned is
    // undefined. With it, -1.0 becomes -8388607, whose low three bytes are 0x800001.
    const uint32_t sample = static_cast<uint32_t>(static_cast<int32_t>(scaled));
    if (bigEndian) {
        bytes[0] = static_cast<uint8_t>(sample >> 16);
        bytes[1] = static_cast<uint8_t>(sample >> 8);
        bytes[2] = static_cast<uint8_t>(sample);
    } else {
        bytes[0] = static_cast<uint8_t>(sample);
        bytes[1] = static_cast<uint8_t>(sample >> 8);
        bytes[2] = static_cast<uint8_t>(sample >> 16);
    }
}

// The strides are bytes from one sample of a channel to the next, so one loop serves interleaved
// and split input. It returns the number of output pairs, which stay in scratch_ until the next
// stereo call or reset.
uint32_t RateConvert::runStereo(uint32_t n, const void* inputA, const void* inputB,
                                uint32_t strideA, uint32_t strideB, bool bigEndian) {
    uint32_t skip = 0;
    const uint32_t base = startInput(n, skip);
    const auto* a = static_cast<const uint8_t*>(inputA) + uint64_t{skip} * strideA;
    const auto* b = static_cast<const uint8_t*>(inputB) + uint64_t{skip} * strideB;
    for (uint32_t j = 0; j < n; ++j) {
        historyA_[base + j] = loadSample(a + uint64_t{j} * strideA, inputFormat_, bigEndian);
        historyB_[base + j] = loadSample(b + uint64_t{j} * strideB, inputFormat_, bigEndian);
    }
    return filter<true>(n, nullptr);
}

// Channel B starts one sample after A, and both advance by two: for 24-bit input B starts at byte
// 3 with a stride of 6. The whole input is read before any output is written, so the two buffers
// may overlap.
void RateConvert::processInterleaved(const void* input, uint32_t n, void* output,
                                     uint32_t* produced) {
    if (!accepts(n)) {
        return;
    }
    const uint32_t in = sampleBytes(inputFormat_);
    const uint32_t out = sampleBytes(outputFormat_);
    const uint32_t count =
        runStereo(n, input, static_cast<const uint8_t*>(input) + in, 2 * in, 2 * in, false);
    auto* bytes = static_cast<uint8_t*>(output);
    for (uint32_t j = 0; j < count; ++j) {
        storeSample(scratch_[2 * j], bytes + uint64_t{2 * j} * out, outputFormat_, false);
        storeSample(scratch_[2 * j + 1], bytes + uint64_t{2 * j + 1} * out, outputFormat_,
                    false);
    }
    *produced = count;
}

void RateConvert::processInterleavedToSplit(const void* input, uint32_t n, void* outputA,
                                            void* outputB, uint32_t* produced) {
    if (!accepts(n)) {
        return;
    }
    const uint32_t in = sampleBytes(inputFormat_);
    const uint32_t out = sampleBytes(outputFormat_);
    const uint32_t count =
        runStereo(n, input, static_cast<const uint8_t*>(input) + in, 2 * in, 2 * in, false);
    for (uint32_t j = 0; j < count; ++j) {
        storeSample(scratch_[2 * j], static_cast<uint8_t*>(outputA) + uint64_t{j} * out,
                    outputFormat_, false);
        storeSample(scratch_[2 * j + 1], static_cast<uint8_t*>(outputB) + uint64_t{j} * out,
                    outputFormat_, false);
    }
    *produced = count;
}

void RateConvert::processSplitToInterleaved(const void* inputA, const void* inputB, uint32_t n,
                                            void* output, uint32_t* produced) {
    if (!accepts(n)) {
        return;
    }
    const uint32_t in = sampleBytes(inputFormat_);
    const uint32_t out = sampleBytes(outputFormat_);
    const uint32_t count = runStereo(n, inputA, inputB, in, in, false);
    auto* bytes = static_cast<uint8_t*>(output);
    for (uint32_t j = 0; j < count; ++j) {
        storeSample(scratch_[2 * j], bytes + uint64_t{2 * j} * out, outputFormat_, false);
        storeSample(scratch_[2 * j + 1], bytes + uint64_t{2 * j + 1} * out, outputFormat_,
                    false);
    }
    *produced = count;
}

void RateConvert::processSplit(const void* inputA, const void* inputB, uint32_t n,
                               void* outputA, void* outputB, uint32_t* produced) {
    // With equal rates and formats the samples are copied, which skips the block limit and the
    // filter delay and leaves the filter state alone. The buffers must not overlap on this path,
    // because memcpy forbids it.
    if (inputRate_ == outputRate_ && inputFormat_ == outputFormat_) {
        const uint64_t bytes = uint64_t{n} * sampleBytes(inputFormat_);
        std::memcpy(outputA, inputA, bytes);
        std::memcpy(outputB, inputB, bytes);
        *produced = n;
        return;
    }
    if (!accepts(n)) {
        return;
    }
    const uint32_t in = sampleBytes(inputFormat_);
    const uint32_t out = sampleBytes(outputFormat_);
    const uint32_t count = runStereo(n, inputA, inputB, in, in, false);
    for (uint32_t j = 0; j < count; ++j) {
        storeSample(scratch_[2 * j], static_cast<uint8_t*>(outputA) + uint64_t{j} * out,
                    outputFormat_, false);
        storeSample(scratch_[2 * j + 1], static_cast<uint8_t*>(outputB) + uint64_t{j} * out,
                    outputFormat_, false);
    }
    *produced = count;
}

// Writes 24-bit samples with the high byte first, and reads 24-bit input the same way. The cursors
// are updated through their pointers, so the next call continues where this one stopped.
void RateConvert::processSplitToRings(const void* inputA, const void* inputB, uint32_t n,
                                      uint8_t** cursorA, uint8_t** cursorB,
                                      uint8_t* ringAStart, uint8_t* ringBStart,
                                      const uint8_t* ringAEnd, uint32_t* produced) {
    if (!accepts(n)) {
        return;
    }
    const uint32_t in = sampleBytes(inputFormat_);
    const uint32_t out = sampleBytes(outputFormat_);
    const uint32_t count = runStereo(n, inputA, inputB, in, in, true);
    for (uint32_t j = 0; j < count; ++j) {
        storeSample(scratch_[2 * j], *cursorA, outputFormat_, true);
        storeSample(scratch_[2 * j + 1], *cursorB, outputFormat_, true);
        *cursorA += out;
        *cursorB += out;
        // Only A's cursor is tested, and B wraps along with it, so both rings need equal lengths
        // and cursors at equal offsets. The test follows a whole sample, so the length must be a
        // multiple of the sample size: 300 bytes hold 100 samples of 24 bits.
        if (*cursorA >= ringAEnd) {
            *cursorA = ringAStart;
            *cursorB = ringBStart;
        }
    }
    *produced = count;
}

// Copies n single samples in the input format, with no conversion and no change to the filter
// state.
void RateConvert::bypass(const void* input, uint32_t n, void* output, uint32_t* produced) {
    std::memcpy(output, input, uint64_t{n} * sampleBytes(inputFormat_));
    *produced = n;
}

// Uses only the rates, not the stream's position. When the rate goes down it returns n, more than
// the ratio gives; otherwise it rounds to the nearest count, so 100 inputs from 44100 to 48000
// give 109.
uint64_t RateConvert::estimateOutputCount(uint64_t n) const {
    if (outputRate_ < inputRate_) {
        return n;
    }
    return static_cast<uint64_t>(outputRate_ * static_cast<float>(n) / inputRate_ + 0.5f);
}

// Predicts the next call's output count by stepping copies of phase_ and needed_ much as filter
// does, leaving the state unchanged. After reset with 36 phases and a step of 39.18, 20 inputs
// give 2: needed goes from 19 to 20, then to 21, which ends the loop.
uint32_t RateConvert::outputCountFor(uint32_t n) const {
    if (needed_ > n) {
        return 0;
    }
    float phase = static_cast<float>(phase_);
    const float step = stepFraction_ + static_cast<float>(stepInteger_);
    uint32_t needed = needed_;
    uint32_t count = 0;
    do {
        phase -= step;
        while (phase < 0.0f) {
            phase += static_cast<float>(phaseCount_);
            ++needed;
        }
        ++count;
    } while (needed <= n);
    return count;
}

// Returns how many values were set to zero. The kTiny filler is far above the subnormal range and
// survives. The kernel is tested for null because it is allocated by init and not by the
// constructor.
uint32_t RateConvert::flushDenormals() {
    uint32_t flushed = flushArray(&inputRate_, 1) + flushArray(&outputRate_, 1) +
                       flushArray(&fraction_, 1);
    flushed += flushArray(historyA_.get(), kMaxPhases + kMaxFrames);
    flushed += flushArray(historyB_.get(), kMaxPhases + kMaxFrames);
    flushed += flushArray(scratch_.get(), 2 * (kMaxFrames + kScratchSlack));
    if (kernel_ != nullptr) {
        flushed += flushArray(kernel_.get(), kernelLength_);
    }
    return flushed;
}
