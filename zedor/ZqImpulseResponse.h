#pragma once

#include <cstdint>
#include <memory>

#include "IZqHashProvider.h"
#include "ZqAudioFile.h"
#include "ZqBuffer.h"
#include "ZqString.h"
#include "ZqVariant.h"

// The impulse-response asset: the audio as the user imported it (a WAV or AIFF object it
// owns), turned on demand into what the vezurozer takes, 2048 mono float samples at 48 kHz,
// faded out and checked for level. It reads and writes the vezurozer's "ZqIR" and short
// records, imports WAV, AIFF and enveloped files and exports the audio as its file image.
// Results are 0 or a negative ZqZeDorResult code. One thread at a time. Layout of the records
// in docs/ImpulseResponse.md.
class ZqImpulseResponse {
public:
    static constexpr uint32_t kDeviceSampleCount = 2048;
    static constexpr uint32_t kDeviceSampleRate = 48000;
    static constexpr uint32_t kRecordHeaderSize = 96;
    static constexpr uint32_t kShortRecordHeaderSize = 40;
    // How two-channel audio becomes mono: the first channel (any other value), the second,
    // or the mean of both.
    static constexpr uint32_t kStereoFirst = 0;
    static constexpr uint32_t kStereoSecond = 1;
    static constexpr uint32_t kStereoMean = 2;
    // File types of loadFromFileData.
    static constexpr uint32_t kFileTypeWAV = 0;
    static constexpr uint32_t kFileTypeAIFF = 1;

    explicit ZqImpulseResponse(uint32_t formatVersion);
    // A copy's audio is the source's written as a file image and read back into an object of
    // the same class, so WAV stays WAV and AIFF stays AIFF.
    ZqImpulseResponse(const ZqImpulseResponse& other);
    ZqImpulseResponse& operator=(const ZqImpulseResponse& other);
    virtual ~ZqImpulseResponse();

    // The plain WAV or AIFF image of the audio; sets meta "name" and "type" (7).
    virtual int32_t saveToText(ZqBuffer& out, ZqVariant& meta);
    // Reads a "ZqImpulseResponse" envelope whose payload is a WAV image.
    virtual int32_t loadFromText(const char* text, uint64_t length, const ZqString& defaultName,
                                 IZqHashProvider* provider);
    virtual int32_t loadWAVData(const uint8_t* bytes, uint64_t length,
                                const ZqString& defaultName);
    virtual int32_t loadAIFFData(const uint8_t* bytes, uint64_t length,
                                 const ZqString& defaultName);
    // Not supported (-3); the out variant becomes an empty dictionary.
    virtual int32_t toParamVariant(ZqVariant& out);
    virtual int32_t fromParamVariant(const ZqVariant& value, bool flag);
    // Appends the short record of the prepared samples; sets meta "name".
    virtual int32_t toDeviceData(ZqBuffer& out, ZqVariant& meta, uint32_t stereoMode);
    // Appends the "ZqIR" record of the prepared samples.
    virtual int32_t toDeviceRecord(ZqBuffer& out, ZqVariant& meta, uint32_t stereoMode);
    // The prepared samples as int32 values of the full range; size is the count times the
    // audio's bytes per sample, never more than the array holds.
    virtual int32_t getDeviceSamplesInt32(uint64_t& size, std::unique_ptr<int32_t[]>& samples,
                                          const ZqString& defaultName, ZqString& deviceName,
                                          uint32_t stereoMode);
    virtual int32_t getDeviceSamplesFloat(uint64_t& size, std::unique_ptr<float[]>& samples,
                                          const ZqString& defaultName, ZqString& deviceName,
                                          uint32_t stereoMode);
    // Replaces the audio by a 48 kHz float WAV of the record; a record shorter than its header
    // and samples is refused (-8316), as is a wrong magic or channel count.
    virtual int32_t fromDeviceRecord(const uint8_t* record, uint64_t length);
    // Replaces the audio by a float WAV of the bytes described by "bps", "samplerate" and
    // "name".
    virtual int32_t fromVariant(const uint8_t* bytes, uint64_t length,
                                const ZqVariant& description);
    // Imports a WAV or AIFF file image. Audio that could not be written back (no samples: -8402;
    // otherwise the write's code) is refused, leaving an empty audio object.
    virtual int32_t loadFromFileData(const uint8_t* bytes, uint64_t length, uint32_t fileType,
                                     const ZqString& defaultName);

    ZqString getName() const;
    ZqAudioFile* audio() const { return audio_.get(); }
    uint32_t formatVersion() const { return formatVersion_; }

    // The 2048 device samples (count 2048, one channel), or none without audio. With -8317
    // (above +24 dB) the samples are returned as well; float audio holding a sample that is no
    // number (NaN, an infinity) gives -8403 and none.
    int32_t prepareDeviceSamples(std::unique_ptr<float[]>& samples, uint64_t& count,
                                 uint64_t& channels, uint32_t stereoMode);

    // 0 when a "ZqIR" record and a short record carry the same name, counts and first
    // samples, else -1; lengths bound every read.
    static int32_t compareDeviceRecords(const uint8_t* record, uint64_t recordLength,
                                        const uint8_t* shortRecord, uint64_t shortLength);

private:
    void copyAudioFrom(const ZqImpulseResponse& other);
    ZqString deviceName(const ZqString& defaultName) const;
    int32_t appendRecord(ZqBuffer& out, bool shortRecord, uint32_t stereoMode);

    uint32_t formatVersion_;
    std::unique_ptr<ZqAudioFile> audio_;
};
