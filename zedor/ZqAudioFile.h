#pragma once

#include <cstdint>

#include "IZqFile.h"
#include "ZqBuffer.h"
#include "ZqString.h"

// An audio file held in memory: format fields, a name and the sample bytes in the file's
// sample layout, multi-byte samples little-endian in memory whatever the file's order. A file
// read without loading keeps its IZqFile (not owned) as a pending source until the first
// getData, which must then still be alive and re-openable. One thread at a time.
class ZqAudioFile {
public:
    // Sample formats of getSampleFormat.
    static constexpr uint32_t kFormatUnknown = 0;
    static constexpr uint32_t kFormatSignedPCM = 1;
    static constexpr uint32_t kFormatUnsignedPCM = 2;
    static constexpr uint32_t kFormatFloat = 3;

    virtual ~ZqAudioFile() = default;

    ZqAudioFile(const ZqAudioFile&) = delete;
    ZqAudioFile& operator=(const ZqAudioFile&) = delete;

    virtual ZqString getName() const { return name_; }
    virtual uint16_t getChannels() const = 0;
    virtual uint32_t getSampleRate() const = 0;
    virtual uint16_t getBitsPerSample() const = 0;
    virtual uint32_t getSampleFormat() const = 0;
    // The loaded byte count, else the pending source's data size, else 0.
    virtual uint64_t getDataSize() const;
    // The sample bytes, loading them from a pending source first; null when there are none or
    // the load failed. A failed load drops the source, so it is never retried.
    virtual const uint8_t* getData();
    virtual void setName(const ZqString& name) { name_ = name; }
    virtual void setChannels(uint16_t channels) = 0;
    virtual void setSampleRate(uint32_t rate) = 0;
    virtual void setBitsPerSample(uint16_t bits) = 0;
    // Drops any pending source and copies the bytes; false when they cannot be stored.
    virtual bool setData(const uint8_t* bytes, uint64_t count);
    // Writes the whole file image at the file's position; 0 or a negative code.
    virtual int32_t write(IZqFile* file) = 0;
    // Reads a file image that starts at the file's position, with loadNow
    // false keeping the file as a pending source; 0 or a negative code. A failed read leaves
    // the object as it was.
    virtual int32_t read(IZqFile* file, bool loadNow, const ZqString& defaultName) = 0;

protected:
    ZqAudioFile() = default;

    // Turns freshly loaded file-order samples into memory order (AIFF reverses them).
    virtual void samplesToMemoryOrder(uint8_t* bytes, uint64_t count) const;

    // Stores the outcome of a successful read: samples loaded, or a pending source.
    void storeSamples(const ZqBuffer& samples);
    void storeSource(IZqFile* file, uint64_t offset, uint64_t size);

    IZqFile* source_ = nullptr;
    uint64_t sourceDataOffset_ = 0;
    uint64_t sourceDataSize_ = 0;
    ZqBuffer samples_{kZqBufferGrowDoubling, 256};
    ZqString name_;
};

// Reverses the bytes of each whole sample of bits / 8 bytes (16, 24 or 32 bits) in place;
// bytes past the last whole sample and 8-bit samples are left as they are.
void ZqAudioSwapSampleBytes(uint8_t* bytes, uint64_t count, uint32_t bitsPerSample);
