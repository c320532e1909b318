#pragma once

#include <cstdint>
#include <memory>

#include "FirWindowedSinc.h"

// Sample-rate conversion by a polyphase windowed-sinc FIR filter whose adjacent phases are
// interpolated linearly. One object carries the state of one stream (mono, or two channels in
// step) and serves one thread at a time. Its histories and scratch (about 0.66 MB) and its
// kernel (5.3 MB at quality 4) live on the heap, so an object may sit anywhere; processing
// allocates nothing. init must succeed before any processing.
class RateConvert {
public:
    // Most input frames, and most output frames, of one processing call.
    static constexpr uint32_t kMaxFrames = 40960;
    // Format codes of the bit widths 16, 24 and 32 (float).
    static constexpr uint32_t kFormat16 = 0;
    static constexpr uint32_t kFormat24 = 1;
    static constexpr uint32_t kFormatFloat = 2;

    RateConvert();
    virtual ~RateConvert() = default;

    RateConvert(const RateConvert&) = delete;
    RateConvert& operator=(const RateConvert&) = delete;

    // Quality 1 to 4 selects 72, 144, 288 or 1152 phases, any other 36. False for bit widths
    // other than 16, 24 and 32, rates outside 100 to 300000 Hz or denormal, or a step below 1;
    // the converter must not be used after a false result.
    bool init(uint32_t inputBits, uint32_t outputBits, uint32_t quality, float inputRate,
              float outputRate);
    bool init(uint32_t inputBits, uint32_t outputBits, float inputRate, float outputRate);
    bool setFormats(uint32_t inputBits, uint32_t outputBits);
    bool setRates(float inputRate, float outputRate);
    virtual void reset();

    // Every processing call takes n input frames and sets produced to the frames written. A
    // call over the limits (more than kMaxFrames inputs or outputs) does nothing at all, not
    // even set produced: callers set it to 0 first and keep their blocks within both limits.
    void processMono(const float* input, uint32_t n, float* output, uint32_t* produced);
    void processInterleaved(const void* input, uint32_t n, void* output, uint32_t* produced);
    void processInterleavedToSplit(const void* input, uint32_t n, void* outputA, void* outputB,
                                   uint32_t* produced);
    void processSplitToInterleaved(const void* inputA, const void* inputB, uint32_t n,
                                   void* output, uint32_t* produced);
    // Copies both arrays unchanged when the rates and the format codes are equal.
    void processSplit(const void* inputA, const void* inputB, uint32_t n, void* outputA,
                      void* outputB, uint32_t* produced);
    // Writes into two ring buffers (16-bit host order, 24-bit big-endian, float) at the
    // cursors, returning both to their ring starts when cursor A reaches ring A's end.
    void processSplitToRings(const void* inputA, const void* inputB, uint32_t n,
                             uint8_t** cursorA, uint8_t** cursorB, uint8_t* ringAStart,
                             uint8_t* ringBStart, const uint8_t* ringAEnd, uint32_t* produced);
    // Copies n samples of the input format.
    void bypass(const void* input, uint32_t n, void* output, uint32_t* produced);

    // True when a call with n input frames is within both limits.
    bool accepts(uint32_t n) const;
    // Output frames to allocate for n inputs and the latency flush.
    uint64_t estimateOutputCount(uint64_t n) const;
    // Outputs that n more inputs would give, predicted with a float phase; changes nothing.
    uint32_t outputCountFor(uint32_t n) const;
    // Zero samples that flush the filter: half the taps per phase.
    uint32_t latency() const { return tapsPerPhase_ / 2; }
    uint32_t flushDenormals();

    uint32_t phaseCount() const { return phaseCount_; }
    uint32_t kernelLength() const { return kernelLength_; }
    int32_t stepInteger() const { return stepInteger_; }
    float stepFraction() const { return stepFraction_; }
    float cutoff() const { return cutoff_; }
    // Kernel tap i in generation order: tap k of phase p is at p + k x phases.
    float kernelValue(uint32_t i) const;

private:
    template <bool kStereo>
    uint32_t filter(uint32_t n, float* monoOutput);
    // Makes room for n frames in the histories and returns where frame 0 goes and how many
    // leading frames the filter will never read.
    uint32_t startInput(uint32_t& n, uint32_t& skip);
    float loadSample(const uint8_t* bytes, uint32_t format, bool bigEndian) const;
    void storeSample(float value, uint8_t* bytes, uint32_t format, bool bigEndian) const;
    uint32_t runStereo(uint32_t n, const void* inputA, const void* inputB, uint32_t strideA,
                       uint32_t strideB, bool bigEndian);

    uint32_t kernelLength_ = 0;
    uint32_t tapsPerPhase_ = 0;
    uint32_t kernelGain_ = 0;
    uint32_t phaseCount_ = 0;
    // The kernel by phase: the taps of one phase side by side, so a dot product reads them in
    // order (row p holds the taps p, p + P, p + 2P, ... of the generated kernel).
    std::unique_ptr<float[]> kernel_;
    uint32_t inputFormat_ = kFormatFloat;
    float inputRate_ = 0.0f;
    float outputRate_ = 0.0f;
    int32_t phase_ = 0;
    float fraction_ = 0.0f;
    // Each history holds up to kMaxPhases samples of history followed by kMaxFrames new ones.
    std::unique_ptr<float[]> historyB_;
    std::unique_ptr<float[]> historyA_;
    std::unique_ptr<float[]> scratch_;  // output pairs, channel A first
    uint32_t outputFormat_ = kFormatFloat;
    uint32_t inputBits_ = 0;
    uint32_t outputBits_ = 0;
    int32_t stepInteger_ = 0;
    float stepFraction_ = 0.0f;
    uint32_t needed_ = 0;
    float cutoff_ = 0.0f;
    FirWindowedSinc generator_;
};
