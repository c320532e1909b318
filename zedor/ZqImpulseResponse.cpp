#include "ZqImpulseResponse.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "FileEnvelope.h"
#include "FirWindowedSinc.h"
#include "RateConvert.h"
#include "ZqAIFFFile.h"
#include "ZqMemoryFile.h"
#include "ZqMemoryFileStatic.h"
#include "ZqWAVFile.h"
#include "ZqZeDorResult.h"

namespace {

constexpr char kSchema[] = "ZqImpulseResponse";
constexpr uint8_t kRecordMagic[4] = {'Z', 'q', 'I', 'R'};
constexpr uint32_t kRecordVersion = 2;
constexpr uint32_t kRecordNameOffset = 12;
constexpr uint32_t kRecordNameBytes = 64;
constexpr uint32_t kRecordCountOffset = 88;
constexpr uint32_t kRecordChannelsOffset = 92;
constexpr uint32_t kShortNameBytes = 32;
constexpr uint32_t kShortCountOffset = 32;
constexpr uint32_t kShortChannelsOffset = 36;
constexpr uint32_t kDeviceNameBytes = 31;
constexpr uint32_t kFadeLength = 240;  // a Hann window whose falling half fades the last 120
constexpr double kLevelLimit = 15.848931924611133;  // +24 dB
constexpr int32_t kAssetTypeImpulseResponse = 7;
constexpr uint32_t kResampleQuality = 4;
constexpr uint64_t kFeedBlock = 4096;

uint32_t readLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void writeLE32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The text of a NUL-terminated field of at most `size` bytes.
ZqString fieldText(const uint8_t* field, uint32_t size) {
    const auto* text = reinterpret_cast<const char*>(field);
    return ZqString(std::string(text, strnlen(text, size)).c_str());
}

// At most maxBytes bytes of the text, cut before a character rather than inside one.
std::string cutUTF8(const ZqString& text, uint32_t maxBytes) {
    std::string bytes(text.text(), text.length());
    if (bytes.size() <= maxBytes) {
        return bytes;
    }
    size_t end = maxBytes;
    while (end > 0 && (static_cast<uint8_t>(bytes[end]) & 0xC0) == 0x80) {
        --end;
    }
    return bytes.substr(0, end);
}

ZqVariant& dictionaryOf(ZqVariant& meta) {
    if (meta.dictionary() == nullptr) {
        meta = ZqVariant(kVarDictionary);
    }
    return meta;
}

// Decodes integer PCM of 1 to 4 bytes per sample into [-1, 1].
void decodePCM(const uint8_t* data, uint64_t count, uint32_t width, bool isSigned, float* out) {
    const double full = std::ldexp(1.0, static_cast<int>(8 * width)) - 1.0;
    const uint32_t signBit = 1u << (8 * width - 1);
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* sample = data + i * width;
        uint32_t value = 0;
        for (uint32_t b = 0; b < width; ++b) {
            value |= static_cast<uint32_t>(sample[b]) << (8 * b);
        }
        if (isSigned) {
            value ^= signBit;  // offset binary: the most negative sample becomes 0
        }
        out[i] = static_cast<float>(2.0 * (value / full) - 1.0);
    }
}

// Decodes little-endian IEEE doubles into floats. A finite value beyond the float range becomes
// the largest float of its sign, which the level check refuses as the loud sample it is.
void decodeFloat64(const uint8_t* data, uint64_t count, float* out) {
    constexpr double kFloatMax = std::numeric_limits<float>::max();
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t bits = 0;
        for (uint32_t b = 0; b < 8; ++b) {
            bits |= static_cast<uint64_t>(data[i * 8 + b]) << (8 * b);
        }
        double value = 0.0;
        std::memcpy(&value, &bits, sizeof value);
        if (std::isfinite(value)) {
            value = std::clamp(value, -kFloatMax, kFloatMax);
        }
        out[i] = static_cast<float>(value);
    }
}

// Feeds values through the converter in blocks it accepts and appends what it produces, never
// past the room left in the output. Feeding stops once the output is full: the filter is
// causal, so later inputs cannot change the outputs already made. Each block is also cut to the
// inputs that the room left asks for, and one more: at a low rate one input makes hundreds of
// outputs (480 at 100 Hz), each a dot product over the whole filter, and a block sized by the
// converter's limits alone made fifteen times the outputs that are kept.
void feed(RateConvert& converter, const float* input, uint64_t count, uint32_t block,
          uint32_t rate, std::vector<float>& block_out, float* output, uint64_t capacity,
          uint64_t& filled, uint64_t& produced) {
    uint64_t position = 0;
    while (position < count && filled < capacity) {
        const uint64_t wanted =
            (capacity - filled) * rate / ZqImpulseResponse::kDeviceSampleRate + 1;
        const uint32_t n =
            static_cast<uint32_t>(std::min<uint64_t>({block, count - position, wanted}));
        uint32_t made = 0;
        converter.processMono(input + position, n, block_out.data(), &made);
        const uint64_t room = capacity - filled;
        const uint64_t kept = std::min<uint64_t>(made, room);
        std::copy_n(block_out.data(), kept, output + filled);
        filled += kept;
        produced += made;
        position += n;
    }
}

}  // namespace

ZqImpulseResponse::ZqImpulseResponse(uint32_t formatVersion) : formatVersion_(formatVersion) {}

ZqImpulseResponse::ZqImpulseResponse(const ZqImpulseResponse& other)
    : formatVersion_(other.formatVersion_) {
    copyAudioFrom(other);
}

ZqImpulseResponse& ZqImpulseResponse::operator=(const ZqImpulseResponse& other) {
    if (this != &other) {
        formatVersion_ = other.formatVersion_;
        copyAudioFrom(other);
    }
    return *this;
}

ZqImpulseResponse::~ZqImpulseResponse() = default;

void ZqImpulseResponse::copyAudioFrom(const ZqImpulseResponse& other) {
    audio_.reset();
    if (other.audio_ == nullptr) {
        return;
    }
    ZqMemoryFile image;
    if (other.audio_->write(&image) != 0) {
        audio_ = std::make_unique<ZqWAVFile>();
        return;
    }
    // Read back with the source's own class: an AIFF image read as WAV would lose the audio.
    if (dynamic_cast<const ZqAIFFFile*>(other.audio_.get()) != nullptr) {
        audio_ = std::make_unique<ZqAIFFFile>();
    } else {
        audio_ = std::make_unique<ZqWAVFile>();
    }
    ZqMemoryFileStatic file(image.data(), image.length());
    audio_->read(&file, true, ZqString());
}

ZqString ZqImpulseResponse::getName() const {
    return audio_ != nullptr ? audio_->getName() : ZqString();
}

int32_t ZqImpulseResponse::prepareDeviceSamples(std::unique_ptr<float[]>& samples,
                                                uint64_t& count, uint64_t& channels,
                                                uint32_t stereoMode) {
    samples.reset();
    count = 0;
    channels = 0;
    if (audio_ == nullptr) {
        return 0;
    }
    const uint32_t bits = audio_->getBitsPerSample();
    const uint32_t audioChannels = audio_->getChannels();
    if (audioChannels != 1 && audioChannels != 2) {
        return kZeDorUnsupportedAudio;
    }
    const uint32_t format = audio_->getSampleFormat();
    // An integer sample fills whole bytes: a 12-bit sample takes two, left-justified. A float
    // sample is an IEEE number of 32 or 64 bits.
    const uint32_t width = (bits + 7) / 8;
    const bool isFloat = format == ZqAudioFile::kFormatFloat;
    const bool isPCM =
        format == ZqAudioFile::kFormatSignedPCM || format == ZqAudioFile::kFormatUnsignedPCM;
    if (isFloat ? bits != 32 && bits != 64 : !(isPCM && width >= 1 && width <= 4)) {
        return kZeDorUnsupportedAudio;
    }
    const uint32_t rate = audio_->getSampleRate();
    // A rate the converter refuses is refused here, before anything is fed to it.
    const bool resample = rate != kDeviceSampleRate;
    if (resample && (rate < 100 || rate > 300000)) {
        return kZeDorUnsupportedAudio;
    }

    const uint8_t* data = audio_->getData();
    const uint64_t dataSize = data != nullptr ? audio_->getDataSize() : 0;
    // Whole samples only: the data is never read past its end.
    uint64_t n = dataSize / width;
    std::vector<float> values(std::max<uint64_t>(n, 1));
    if (n == 0) {
        // No samples: the device gets silence.
    } else if (isFloat && width == sizeof(float)) {
        std::memcpy(values.data(), data, n * sizeof(float));
    } else if (isFloat) {
        decodeFloat64(data, n, values.data());
    } else {
        decodePCM(data, n, width, format == ZqAudioFile::kFormatSignedPCM, values.data());
    }
    // A float sample that is no number (NaN, an infinity) makes no audio: it is refused as
    // such, and the level check below speaks only of levels.
    if (isFloat && !std::all_of(values.begin(), values.begin() + static_cast<ptrdiff_t>(n),
                                [](float value) { return std::isfinite(value); })) {
        return kZeDorUnsupportedAudio;
    }
    if (audioChannels == 2) {
        n /= 2;
        for (uint64_t i = 0; i < n; ++i) {
            const float first = values[2 * i];
            const float second = values[2 * i + 1];
            values[i] = stereoMode == kStereoSecond ? second
                        : stereoMode == kStereoMean ? (first + second) * 0.5f
                                                    : first;
        }
    }

    std::vector<float> prepared(kDeviceSampleCount, 0.0f);
    if (resample) {
        auto converter = std::make_unique<RateConvert>();
        if (!converter->init(32, 32, kResampleQuality, static_cast<float>(rate),
                             static_cast<float>(kDeviceSampleRate))) {
            return kZeDorUnsupportedAudio;
        }
        // Blocks within both of the converter's limits, and small enough that feeding stops
        // soon after the 2048th output.
        uint32_t block = static_cast<uint32_t>(std::min<uint64_t>(
            {kFeedBlock, RateConvert::kMaxFrames,
             uint64_t{RateConvert::kMaxFrames} * rate / kDeviceSampleRate}));
        while (block > 1 && !converter->accepts(block)) {
            --block;
        }
        // Only the first 2048 outputs are used, so the output stops there.
        const uint64_t capacity =
            std::min<uint64_t>(converter->estimateOutputCount(n), kDeviceSampleCount);
        std::vector<float> blockOut(RateConvert::kMaxFrames + 64);
        uint64_t filled = 0;
        uint64_t produced = 0;
        feed(*converter, values.data(), n, block, rate, blockOut, prepared.data(), capacity,
             filled, produced);
        const std::vector<float> zeros(converter->latency(), 0.0f);
        feed(*converter, zeros.data(), zeros.size(), block, rate, blockOut, prepared.data(),
             capacity, filled, produced);
        if (produced == 0) {
            return kZeDorBufferTooSmall;
        }
    } else {
        std::copy_n(values.data(), std::min<uint64_t>(n, kDeviceSampleCount), prepared.data());
    }

    if (prepared[kDeviceSampleCount - 1] != 0.0f) {
        float window[kFadeLength];
        WindowHann().generate(window, kFadeLength);
        for (uint32_t k = 0; k < kFadeLength / 2; ++k) {
            prepared[kDeviceSampleCount - 1 - k] *= window[k];
        }
    }
    int32_t result = 0;
    for (const float value : prepared) {
        // The samples are finite numbers here; one that the converter has taken past the float
        // range (from inputs near its top) is too loud all the same.
        if (!(std::fabs(static_cast<double>(value)) <= kLevelLimit)) {
            result = kZeDorLevelTooHigh;
            break;
        }
    }
    samples = std::make_unique<float[]>(kDeviceSampleCount);
    std::copy(prepared.begin(), prepared.end(), samples.get());
    count = kDeviceSampleCount;
    channels = 1;
    return result;
}

ZqString ZqImpulseResponse::deviceName(const ZqString& defaultName) const {
    ZqString name = getName();
    if (name.length() == 0) {
        // The default name is a file name: its four-character extension is dropped, and a
        // name too short to have one gives no name at all.
        if (defaultName.charCount() >= 4) {
            name = defaultName;
            name.truncate(defaultName.charCount() - 4);
        }
    }
    return ZqString(cutUTF8(name, kDeviceNameBytes).c_str());
}

int32_t ZqImpulseResponse::getDeviceSamplesFloat(uint64_t& size,
                                                 std::unique_ptr<float[]>& samples,
                                                 const ZqString& defaultName,
                                                 ZqString& deviceName, uint32_t stereoMode) {
    if (audio_ == nullptr) {
        return kZeDorFailed;
    }
    uint64_t count = 0;
    uint64_t channels = 0;
    const int32_t result = prepareDeviceSamples(samples, count, channels, stereoMode);
    size = count * sizeof(float);
    if (result >= 0) {
        deviceName = this->deviceName(defaultName);
    }
    return result;
}

int32_t ZqImpulseResponse::getDeviceSamplesInt32(uint64_t& size,
                                                 std::unique_ptr<int32_t[]>& samples,
                                                 const ZqString& defaultName,
                                                 ZqString& deviceName, uint32_t stereoMode) {
    if (audio_ == nullptr) {
        return kZeDorFailed;
    }
    std::unique_ptr<float[]> values;
    uint64_t count = 0;
    uint64_t channels = 0;
    const int32_t result = prepareDeviceSamples(values, count, channels, stereoMode);
    samples.reset();
    if (values != nullptr) {
        samples = std::make_unique<int32_t[]>(count);
        for (uint64_t i = 0; i < count; ++i) {
            const double scaled = (static_cast<double>(values[i]) + 1.0) * 0.5 * 4294967295.0 + 0.5;
            const uint32_t unsignedValue = !(scaled > 0.0)           ? 0u
                                           : scaled >= 4294967295.0 ? 0xFFFFFFFFu
                                                                    : static_cast<uint32_t>(scaled);
            samples[i] = static_cast<int32_t>(unsignedValue ^ 0x80000000u);
        }
    }
    // The size counts the audio's own bytes per sample, but never past the array.
    const uint64_t width = std::min<uint64_t>(audio_->getBitsPerSample() / 8, sizeof(int32_t));
    size = count * width;
    if (result >= 0) {
        deviceName = this->deviceName(defaultName);
    }
    return result;
}

int32_t ZqImpulseResponse::appendRecord(ZqBuffer& out, bool shortRecord, uint32_t stereoMode) {
    if (audio_ == nullptr) {
        return kZeDorFailed;
    }
    std::unique_ptr<float[]> samples;
    uint64_t count = 0;
    uint64_t channels = 0;
    const int32_t result = prepareDeviceSamples(samples, count, channels, stereoMode);
    if (result < 0) {
        return result;
    }
    if (count == 0) {
        return kZeDorUnsupportedAudio;
    }
    const uint32_t header = shortRecord ? kShortRecordHeaderSize : kRecordHeaderSize;
    const uint64_t total = header + count * channels * sizeof(float);
    std::vector<uint8_t> record;
    try {
        record.assign(total, 0);
    } catch (const std::bad_alloc&) {
        return kZeDorBufferTooSmall;
    }
    const std::string name =
        cutUTF8(getName(), (shortRecord ? kShortNameBytes : kRecordNameBytes) - 1);
    if (shortRecord) {
        std::memcpy(record.data(), name.data(), name.size());
        writeLE32(record.data() + kShortCountOffset, static_cast<uint32_t>(count));
        writeLE32(record.data() + kShortChannelsOffset, static_cast<uint32_t>(channels));
    } else {
        std::memcpy(record.data(), kRecordMagic, sizeof kRecordMagic);
        writeLE32(record.data() + 4, kRecordVersion);
        writeLE32(record.data() + 8, static_cast<uint32_t>(total));
        std::memcpy(record.data() + kRecordNameOffset, name.data(), name.size());
        writeLE32(record.data() + kRecordCountOffset, static_cast<uint32_t>(count));
        writeLE32(record.data() + kRecordChannelsOffset, static_cast<uint32_t>(channels));
    }
    std::memcpy(record.data() + header, samples.get(), count * channels * sizeof(float));
    if (!out.append(record.data(), record.size())) {
        return kZeDorBufferTooSmall;
    }
    return 0;
}

int32_t ZqImpulseResponse::toDeviceRecord(ZqBuffer& out, ZqVariant& /*meta*/,
                                          uint32_t stereoMode) {
    return appendRecord(out, false, stereoMode);
}

int32_t ZqImpulseResponse::toDeviceData(ZqBuffer& out, ZqVariant& meta, uint32_t stereoMode) {
    const int32_t result = appendRecord(out, true, stereoMode);
    if (result == 0) {
        dictionaryOf(meta)["name"] = ZqVariant(getName());
    }
    return result;
}

int32_t ZqImpulseResponse::fromDeviceRecord(const uint8_t* record, uint64_t length) {
    audio_.reset();
    if (record == nullptr || length < kRecordHeaderSize ||
        std::memcmp(record, kRecordMagic, sizeof kRecordMagic) != 0) {
        return kZeDorBadDeviceRecord;
    }
    const uint32_t count = readLE32(record + kRecordCountOffset);
    const uint32_t channels = readLE32(record + kRecordChannelsOffset);
    if (channels != 1 && channels != 2) {
        return kZeDorBadDeviceRecord;
    }
    // Two-channel records count frames, as the writer's size field does.
    const uint64_t sampleBytes = uint64_t{count} * channels * sizeof(float);
    if (length - kRecordHeaderSize < sampleBytes) {
        return kZeDorBadDeviceRecord;
    }
    auto wav = std::make_unique<ZqWAVFile>();
    wav->setAudioFormat(ZqWAVFile::kAudioFormatFloat);
    wav->setBitsPerSample(32);
    wav->setChannels(static_cast<uint16_t>(channels));
    wav->setSampleRate(kDeviceSampleRate);
    wav->setName(fieldText(record + kRecordNameOffset, kRecordNameBytes));
    if (!wav->setData(record + kRecordHeaderSize, sampleBytes)) {
        return kZeDorBufferTooSmall;
    }
    audio_ = std::move(wav);
    return 0;
}

int32_t ZqImpulseResponse::fromVariant(const uint8_t* bytes, uint64_t length,
                                       const ZqVariant& description) {
    audio_.reset();
    if (bytes == nullptr && length > 0) {
        return kZeDorMissingArgument;
    }
    auto wav = std::make_unique<ZqWAVFile>();
    wav->setAudioFormat(ZqWAVFile::kAudioFormatFloat);
    if (!wav->setData(bytes, length)) {
        return kZeDorBufferTooSmall;
    }
    wav->setBitsPerSample(static_cast<uint16_t>(description.get("bps").toUInt32() & 0xFFFF));
    wav->setSampleRate(description.get("samplerate").toUInt32());
    const ZqVariant& name = description.get("name");
    wav->setName(name.isNull() ? ZqString() : ZqString(name, false));
    audio_ = std::move(wav);
    return 0;
}

int32_t ZqImpulseResponse::loadFromFileData(const uint8_t* bytes, uint64_t length,
                                            uint32_t fileType, const ZqString& defaultName) {
    if (bytes == nullptr || length == 0) {
        return kZeDorMissingArgument;
    }
    audio_.reset();
    const auto newAudio = [fileType]() -> std::unique_ptr<ZqAudioFile> {
        if (fileType == kFileTypeAIFF) {
            return std::make_unique<ZqAIFFFile>();
        }
        return std::make_unique<ZqWAVFile>();
    };
    if (fileType != kFileTypeAIFF && fileType != kFileTypeWAV) {
        return kZeDorMissingArgument;
    }
    audio_ = newAudio();
    ZqMemoryFileStatic file(bytes, length);
    const int32_t read = audio_->read(&file, true, defaultName);
    if (read != 0) {
        return read;
    }
    // An import is kept only when its audio can be written back as it is saved and exported:
    // sound data without samples (an AIFF "SSND" of its header alone) is a file without its
    // samples, and anything else that cannot be written is refused with the write's code. A
    // refused import leaves a new, empty audio object, as a failed read does.
    int32_t refusal = audio_->getDataSize() == 0 ? kZeDorNotAudioFile : 0;
    if (refusal == 0) {
        ZqMemoryFile image;
        refusal = audio_->write(&image);
    }
    if (refusal != 0) {
        audio_ = newAudio();
    }
    return refusal;
}

int32_t ZqImpulseResponse::loadWAVData(const uint8_t* bytes, uint64_t length,
                                       const ZqString& defaultName) {
    return loadFromFileData(bytes, length, kFileTypeWAV, defaultName);
}

int32_t ZqImpulseResponse::loadAIFFData(const uint8_t* bytes, uint64_t length,
                                        const ZqString& defaultName) {
    return loadFromFileData(bytes, length, kFileTypeAIFF, defaultName);
}

int32_t ZqImpulseResponse::toParamVariant(ZqVariant& out) {
    out = ZqVariant(kVarDictionary);
    return kZeDorNotSupported;
}

int32_t ZqImpulseResponse::fromParamVariant(const ZqVariant& /*value*/, bool /*flag*/) {
    return kZeDorNotSupported;
}

int32_t ZqImpulseResponse::saveToText(ZqBuffer& out, ZqVariant& meta) {
    if (audio_ == nullptr) {
        return kZeDorFailed;
    }
    if (!out.isForeignMemory()) {
        out.setLength(0);
    }
    ZqVariant& dictionary = dictionaryOf(meta);
    dictionary["name"] = ZqVariant(audio_->getName());
    dictionary["type"] = ZqVariant(kAssetTypeImpulseResponse);
    ZqMemoryFile image;
    const int32_t result = audio_->write(&image);
    if (image.length() > 0 && !out.append(image.data(), image.length())) {
        return kZeDorBufferTooSmall;
    }
    return result;
}

int32_t ZqImpulseResponse::loadFromText(const char* text, uint64_t length,
                                        const ZqString& defaultName,
                                        IZqHashProvider* provider) {
    if (text == nullptr || length == 0) {
        return kZeDorMissingArgument;
    }
    ZqString schema;
    uint32_t version = 0;
    ZqBuffer payload;
    ZqVariant meta;
    const int32_t result = decodeEnvelope(text, length, schema, version, payload, meta, provider);
    if (result < 0) {
        return result;
    }
    if (schema != kSchema || payload.length() == 0) {
        return kZeDorWrongAssetSchema;
    }
    if (version != formatVersion_) {
        return kZeDorWrongAssetVersion;
    }
    if (!meta.isNull() && meta.dictionary() == nullptr) {
        return kZeDorWrongMetaType;
    }
    audio_ = std::make_unique<ZqWAVFile>();
    ZqMemoryFileStatic file(payload.data(), payload.length());
    return audio_->read(&file, true, defaultName);
}

int32_t ZqImpulseResponse::compareDeviceRecords(const uint8_t* record, uint64_t recordLength,
                                                const uint8_t* shortRecord,
                                                uint64_t shortLength) {
    if (record == nullptr || shortRecord == nullptr || recordLength < kRecordHeaderSize ||
        shortLength < kShortRecordHeaderSize) {
        return -1;
    }
    const uint32_t count = readLE32(record + kRecordCountOffset);
    if (count != readLE32(shortRecord + kShortCountOffset) ||
        readLE32(record + kRecordChannelsOffset) != readLE32(shortRecord + kShortChannelsOffset) ||
        fieldText(record + kRecordNameOffset, kRecordNameBytes) !=
            fieldText(shortRecord, kShortNameBytes)) {
        return -1;
    }
    const uint64_t bytes = uint64_t{count} * sizeof(float);
    if (recordLength - kRecordHeaderSize < bytes || shortLength - kShortRecordHeaderSize < bytes) {
        return -1;
    }
    for (uint32_t i = 0; i < count; ++i) {
        float a = 0.0f;
        float b = 0.0f;
        std::memcpy(&a, record + kRecordHeaderSize + 4 * uint64_t{i}, sizeof a);
        std::memcpy(&b, shortRecord + kShortRecordHeaderSize + 4 * uint64_t{i}, sizeof b);
        if (a != b) {
            return -1;
        }
    }
    return 0;
}
