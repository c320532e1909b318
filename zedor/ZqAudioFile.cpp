/*
 * Keeps an audio object's samples either as loaded bytes or as a pending range of a file. A
 * successful read ends in storeSamples or storeSource, each of which clears the other state.
 * getData turns a pending range into loaded bytes once, passing them through the format's
 * samplesToMemoryOrder.
 */
#include "ZqAudioFile.h"

#include <utility>


uint64_t ZqAudioFile::getDataSize() const {
    if (samples_.length() > 0) {
        return samples_.length();
    }
    return source_ != nullptr ? sourceDataSize_ : 0;
}

const uint8_t* ZqAudioFile::getData() {
    if (samples_.length() > 0) {
        source_ = nullptr;
        return samples_.data();
    }
    if (source_ == nullptr) {
        return nullptr;
    }
    IZqFile* source = source_;
    source_ = nullptr;  // dropped whatever happens: a failed load is not retried
    const uint64_t size = sourceDataSize_;
    if (size == 0 || !samples_.setLength(size)) {
        samples_.setLength(0);
        return nullptr;
    }
    bool loaded = false;
    if (source->open(true, false, false) == 0) {
        // A short read counts as a failure, so the caller gets the full range or null and not a
        // partly filled buffer.
        loaded = source->seek(static_cast<int64_t>(sourceDataOffset_), ZqSeekStart) >= 0 &&
                 source->read(samples_.data(), size) == size;
        source->close();
    }
    if (!loaded) {
        samples_.setLength(0);
        return nullptr;
    }
    samplesToMemoryOrder(samples_.data(), size);
    return samples_.data();
}

bool ZqAudioFile::setData(const uint8_t* bytes, uint64_t count) {
    source_ = nullptr;
    samples_.setLength(0);
    if (count == 0) {
        return true;
    }
    // A null pointer with a non-zero count fails, and the former samples have already been dropped
    // by then.
    return bytes != nullptr && samples_.append(bytes, count);
}

void ZqAudioFile::samplesToMemoryOrder(uint8_t* /*bytes*/, uint64_t /*count*/) const {}

void ZqAudioFile::storeSamples(const ZqBuffer& samples) {
    source_ = nullptr;
    samples_ = samples;
}

void ZqAudioFile::storeSource(IZqFile* file, uint64_t offset, uint64_t size) {
    samples_.setLength(0);
    source_ = file;
    sourceDataOffset_ = offset;
    sourceDataSize_ = size;
}

// Applying the swap twice restores the bytes, so reading and writing can share it. At 24 bits the
// middle byte stays put: 01 02 03 becomes 03 02 01.
void ZqAudioSwapSampleBytes(uint8_t* bytes, uint64_t count, uint32_t bitsPerSample) {
    switch (bitsPerSample) {
    case 16:
        for (uint64_t i = 0; i + 2 <= count; i += 2) {
            std::swap(bytes[i], bytes[i + 1]);
        }
        break;
    case 24:
        for (uint64_t i = 0; i + 3 <= count; i += 3) {
            std::swap(bytes[i], bytes[i + 2]);
        }
        break;
    case 32:
        for (uint64_t i = 0; i + 4 <= count; i += 4) {
            std::swap(bytes[i], bytes[i + 3]);
            std::swap(bytes[i + 1], bytes[i + 2]);
        }
        break;
    default:
        break;  // 8-bit samples have no byte order
    }
}
