#pragma once

#include <cstdint>

#include "ZqAudioFile.h"

// A RIFF/WAVE audio file: PCM (8-bit unsigned, wider signed) or IEEE float samples, with an
// optional LIST/INFO/INAM name. Reads plain and extensible "fmt " chunks; writes the plain
// 18-byte one. Layout in docs/AudioFiles.md.
class ZqWAVFile : public ZqAudioFile {
public:
    static constexpr uint16_t kAudioFormatPCM = 1;
    static constexpr uint16_t kAudioFormatFloat = 3;
    static constexpr uint16_t kAudioFormatExtensible = 0xFFFE;

    ZqWAVFile() = default;
    ~ZqWAVFile() override = default;

    static bool isWAVFile(IZqFile* file);

    uint16_t getChannels() const override { return channels_; }
    uint32_t getSampleRate() const override { return sampleRate_; }
    uint16_t getBitsPerSample() const override { return bitsPerSample_; }
    uint32_t getSampleFormat() const override;
    void setChannels(uint16_t channels) override { channels_ = channels; }
    void setSampleRate(uint32_t rate) override { sampleRate_ = rate; }
    void setBitsPerSample(uint16_t bits) override { bitsPerSample_ = bits; }
    int32_t write(IZqFile* file) override;
    int32_t read(IZqFile* file, bool loadNow, const ZqString& defaultName) override;

    uint16_t getAudioFormat() const { return audioFormat_; }
    void setAudioFormat(uint16_t format) { audioFormat_ = format; }

private:
    // The first 16 bytes of a "fmt " chunk, in its order; byte rate and block align are only
    // carried, the writer computes its own.
    uint16_t audioFormat_ = kAudioFormatPCM;
    uint16_t channels_ = 1;
    uint32_t sampleRate_ = 44100;
    uint32_t byteRate_ = 88200;
    uint16_t blockAlign_ = 2;
    uint16_t bitsPerSample_ = 16;
};
