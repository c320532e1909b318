#pragma once

#include <cstdint>

#include "ZqAudioFile.h"

// A FORM/AIFF audio file: signed PCM of 8, 16, 24 or 32 bits, an optional "NAME". Samples are
// big-endian in the file and little-endian in memory; the rate is kept as the file's 80-bit
// extended number. Layout in docs/AudioFiles.md.
class ZqAIFFFile : public ZqAudioFile {
public:
    ZqAIFFFile();
    ~ZqAIFFFile() override = default;

    static bool isAIFFFile(IZqFile* file);

    uint16_t getChannels() const override { return channels_; }
    // The whole-hertz rate of the extended number; 0 for a rate too large to be one.
    uint32_t getSampleRate() const override;
    uint16_t getBitsPerSample() const override { return sampleSize_; }
    uint32_t getSampleFormat() const override { return kFormatSignedPCM; }
    void setChannels(uint16_t channels) override { channels_ = channels; }
    // Encodes the rate as an 80-bit extended number; 0 stores ten zero bytes.
    void setSampleRate(uint32_t rate) override;
    void setBitsPerSample(uint16_t bits) override { sampleSize_ = bits; }
    int32_t write(IZqFile* file) override;
    int32_t read(IZqFile* file, bool loadNow, const ZqString& defaultName) override;

    // The frame count written into "COMM": the one read from a file, never computed.
    uint32_t getSampleFrames() const { return sampleFrames_; }
    void setSampleFrames(uint32_t frames) { sampleFrames_ = frames; }
    const uint8_t* getRateBytes() const { return sampleRate_; }

protected:
    void samplesToMemoryOrder(uint8_t* bytes, uint64_t count) const override;

private:
    // The fields of a "COMM" chunk, in its order, numbers in host order.
    uint16_t channels_ = 1;
    uint32_t sampleFrames_ = 0;
    uint16_t sampleSize_ = 16;
    uint8_t sampleRate_[10] = {};
};
