// Impulse responses (zedor/ZqImpulseResponse.h): the "ZqIR" and short records a vezurozer sends
// and the WAV and AIFF files the user imports.
//
// Properties: a record is taken only when its header, magic, channel count and samples fit in
// it, and then as that many float samples at 48 kHz; the "ZqIR" and short records made from one
// asset agree with each other (for a name that fits both); an imported file saves as its file image and that image reads
// back as the same audio (as copying an asset does); comparing two records never reads past
// either.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ZqAudioFile.h"
#include "ZqBuffer.h"
#include "ZqImpulseResponse.h"
#include "ZqString.h"
#include "ZqVariant.h"
#include "ZqZeDorResult.h"

namespace {

uint32_t wordAt(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

bool holdsNaN(const uint8_t* bytes, uint64_t length) {
    for (uint64_t offset = 0; offset + 4 <= length; offset += 4) {
        float value = 0.0f;
        std::memcpy(&value, bytes + offset, sizeof value);
        if (std::isnan(value)) {
            return true;
        }
    }
    return false;
}

// The "ZqIR" and short records of an asset with audio name the same samples.
void checkRecordsAgree(ZqImpulseResponse& asset, uint32_t stereoMode, bool withNaN) {
    ZqBuffer record;
    ZqBuffer shortRecord;
    ZqVariant meta;
    ZqVariant shortMeta;
    const int32_t made = asset.toDeviceRecord(record, meta, stereoMode);
    const int32_t madeShort = asset.toDeviceData(shortRecord, shortMeta, stereoMode);
    ZQ_FUZZ_CHECK(made == madeShort, "the two records are made with results " +
                                         std::to_string(made) + " and " +
                                         std::to_string(madeShort));
    // The short record keeps 31 bytes of the name, the "ZqIR" record 63: a longer name differs
    // by design. A NaN sample equals nothing, not even itself.
    if (made != 0 || madeShort != 0 || withNaN || asset.getName().length() > 31) {
        return;
    }
    ZQ_FUZZ_CHECK(ZqImpulseResponse::compareDeviceRecords(record.data(), record.length(),
                                                          shortRecord.data(),
                                                          shortRecord.length()) == 0,
                  "the record and the short record of one asset differ");
    ZqImpulseResponse again(1);
    ZQ_FUZZ_CHECK(again.fromDeviceRecord(record.data(), record.length()) == 0,
                  "a record the asset made is refused");
}

void checkDeviceRecord(const uint8_t* bytes, size_t length, uint32_t stereoMode) {
    ZqImpulseResponse asset(1);
    const int32_t result = asset.fromDeviceRecord(bytes, length);
    if (result != 0) {
        ZQ_FUZZ_CHECK(asset.audio() == nullptr, "a refused record left audio");
        return;
    }
    ZQ_FUZZ_CHECK(length >= ZqImpulseResponse::kRecordHeaderSize &&
                      std::memcmp(bytes, "ZqIR", 4) == 0,
                  "a record without its header or magic was taken");
    const uint32_t count = wordAt(bytes + 88);
    const uint32_t channels = wordAt(bytes + 92);
    const uint64_t sampleBytes = uint64_t{count} * channels * 4;
    ZqAudioFile* audio = asset.audio();
    ZQ_FUZZ_CHECK(audio != nullptr && (channels == 1 || channels == 2) &&
                      length - ZqImpulseResponse::kRecordHeaderSize >= sampleBytes,
                  "a record whose samples do not fit was taken");
    if (audio == nullptr) {
        return;
    }
    ZQ_FUZZ_CHECK(audio->getChannels() == channels && audio->getSampleRate() == 48000 &&
                      audio->getDataSize() == sampleBytes,
                  "the audio is not the record's samples");
    checkRecordsAgree(asset, stereoMode,
                      holdsNaN(bytes + ZqImpulseResponse::kRecordHeaderSize, sampleBytes));
}

void checkImport(const uint8_t* bytes, size_t length, uint32_t fileType, uint32_t stereoMode) {
    ZqImpulseResponse asset(1);
    const ZqString name("Cabinet.wav");
    if (asset.loadFromFileData(bytes, length, fileType, name) != 0 || asset.audio() == nullptr) {
        return;
    }
    ZqAudioFile* audio = asset.audio();
    ZqBuffer image;
    ZqVariant meta;
    const int32_t saved = asset.saveToText(image, meta);
    ZQ_FUZZ_CHECK(saved == 0, "imported audio cannot be saved: " + std::to_string(saved));
    if (saved != 0) {
        return;
    }
    ZqImpulseResponse again(1);
    const int32_t read = again.loadFromFileData(image.data(), image.length(), fileType, name);
    ZQ_FUZZ_CHECK(read == 0 && again.audio() != nullptr,
                  "the saved image of imported audio does not read: " + std::to_string(read));
    if (read != 0 || again.audio() == nullptr) {
        return;
    }
    ZqAudioFile* copy = again.audio();
    ZQ_FUZZ_CHECK(copy->getChannels() == audio->getChannels() &&
                      copy->getSampleRate() == audio->getSampleRate() &&
                      copy->getBitsPerSample() == audio->getBitsPerSample() &&
                      copy->getSampleFormat() == audio->getSampleFormat() &&
                      copy->getDataSize() == audio->getDataSize(),
                  "the saved image reads back as other audio");
    if (copy->getDataSize() == audio->getDataSize() && audio->getDataSize() != 0) {
        ZQ_FUZZ_CHECK(std::memcmp(copy->getData(), audio->getData(), audio->getDataSize()) == 0,
                      "the saved image reads back with other samples");
    }
    // Preparing the device samples must not fault, whatever the file declared.
    ZqBuffer record;
    asset.toDeviceRecord(record, meta, stereoMode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    if (size < 2) {
        return 0;
    }
    const uint8_t mode = data[0];
    const uint32_t stereoMode = data[1] % 3;
    // The bytes in a block of their own, so that a read past their end is seen.
    const std::vector<uint8_t> bytes(data + 2, data + size);
    switch (mode % 4) {
        case 0:
            checkDeviceRecord(bytes.data(), bytes.size(), stereoMode);
            break;
        case 1: {
            // Two records side by side, the split named by the stereo byte.
            const size_t split = std::min<size_t>(bytes.size(), size_t{data[1]} * 8 + 40);
            const std::vector<uint8_t> first(bytes.begin(), bytes.begin() + split);
            const std::vector<uint8_t> second(bytes.begin() + split, bytes.end());
            ZqImpulseResponse::compareDeviceRecords(first.data(), first.size(), second.data(),
                                                    second.size());
            break;
        }
        case 2:
            checkImport(bytes.data(), bytes.size(), ZqImpulseResponse::kFileTypeWAV, stereoMode);
            break;
        default:
            checkImport(bytes.data(), bytes.size(), ZqImpulseResponse::kFileTypeAIFF, stereoMode);
            break;
    }
    return 0;
}
