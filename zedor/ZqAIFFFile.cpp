/*
 * Converts FORM/AIFF files to and from an object whose fields are in host order. read walks the
 * chunks, gathering COMM, NAME and SSND in whatever order they come. With loadNow it swaps the
 * samples to little-endian after the walk; otherwise it records where they lie, and the base
 * class's getData loads them later and calls samplesToMemoryOrder. write fetches its samples
 * through getData, so it too can trigger that pending load, and swaps a copy of them back to
 * big-endian.
 */
#include "ZqAIFFFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ZqAudioBytes.h"
#include "ZqZeDorIFFReader.h"
#include "ZqZeDorIFFWriter.h"
#include "ZqZeDorResult.h"

using namespace zq_audio;

namespace {

constexpr uint32_t kFORM = ZqZeDorFourCC("FORM");
constexpr uint32_t kAIFF = ZqZeDorFourCC("AIFF");
constexpr uint32_t kAIFC = ZqZeDorFourCC("AIFC");
constexpr uint32_t kCOMM = ZqZeDorFourCC("COMM");
constexpr uint32_t kNAME = ZqZeDorFourCC("NAME");
constexpr uint32_t kSSND = ZqZeDorFourCC("SSND");

// Channels, frame count, sample size and rate take 2 + 4 + 2 + 10 = 18 bytes.
constexpr uint32_t kCommSize = 18;
constexpr uint32_t kSoundHeaderSize = 8;  // u32 offset and u32 block size before the samples

// These are the whole-byte widths that ZqAudioSwapSampleBytes handles; read refuses a 12-bit file,
// for example.
bool isSupportedSampleSize(uint16_t bits) {
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

}  // namespace

ZqAIFFFile::ZqAIFFFile() {
    setSampleRate(44100);
}

bool ZqAIFFFile::isAIFFFile(IZqFile* file) {
    return ZqZeDorIFFReader::isContainerOfType(file, kFORM, kAIFF);
}

uint32_t ZqAIFFFile::getSampleRate() const {
    // Rates from 2 Hz to just under 2^32 Hz have a sign of 0 and a biased exponent of 0x4000
    // to 0x401E, so the first byte is 0x40; any other (a negative rate, one below 2 Hz or a
    // huge one) is no audio rate, though its exponent's low byte alone might read as one.
    if (sampleRate_[0] != 0x40) {
        return 0;
    }
    const uint32_t exponent = sampleRate_[1];
    const uint32_t mantissa = be32(sampleRate_ + 2);
    // A low byte of 30 stands for 2^31 up to 2^32 Hz, where the upper 32 mantissa bits are already
    // whole hertz.
    if (exponent == 30) {
        return mantissa;
    }
    // Rates of 2^31 Hz and above have no whole-hertz u32 value; the shift they would need is
    // negative.
    if (exponent > 30) {
        return 0;
    }
    // For 44100 Hz the exponent byte is 14 and the mantissa 0xAC440000, so the shift is 16 and
    // leaves 0xAC44, which is 44100. The last bit shifted out rounds to the nearest hertz: 44100.5
    // gives 44101. The shift is at least 1 here, which keeps shift - 1 valid.
    const uint32_t shift = 30 - exponent;
    const uint32_t rounding = (mantissa >> (shift - 1)) & 1;
    return (mantissa >> shift) + rounding;
}

void ZqAIFFFile::setSampleRate(uint32_t rate) {
    std::memset(sampleRate_, 0, sizeof sampleRate_);
    if (rate == 0) {
        return;
    }
    // Finds the highest set bit; the loop ends because zero has been dealt with above. For 44100
    // top is 15, the exponent 16383 + 15 = 0x400E and the mantissa 44100 << 48. The format stores
    // the leading 1 explicitly, so it has to land in bit 63.
    uint32_t top = 31;
    while ((rate >> top) == 0) {
        --top;
    }
    putBE16(sampleRate_, static_cast<uint16_t>(16383 + top));
    const uint64_t mantissa = uint64_t{rate} << (63 - top);
    putBE32(sampleRate_ + 2, static_cast<uint32_t>(mantissa >> 32));
    putBE32(sampleRate_ + 6, static_cast<uint32_t>(mantissa));
}

// getData calls this after a pending load, so the sample size held at that moment decides the
// swap.
void ZqAIFFFile::samplesToMemoryOrder(uint8_t* bytes, uint64_t count) const {
    ZqAudioSwapSampleBytes(bytes, count, sampleSize_);
}

int32_t ZqAIFFFile::write(IZqFile* file) {
    const uint8_t* data = getData();
    if (data == nullptr) {
        return kZeDorBufferTooSmall;
    }
    const uint64_t dataSize = getDataSize();
    // Chunk sizes are 32-bit, so samples, name and 64 bytes for headers must fit together; the
    // cast of sound.size() below relies on this.
    if (dataSize > uint64_t{UINT32_MAX} - 64 - name_.length()) {
        return kZqFileTooLarge;
    }
    // The first eight bytes stay zero, giving offset 0 and block size 0. The swap works on this
    // copy, so the object's own samples stay little-endian.
    std::vector<uint8_t> sound(kSoundHeaderSize + dataSize, 0);
    std::memcpy(sound.data() + kSoundHeaderSize, data, dataSize);
    ZqAudioSwapSampleBytes(sound.data() + kSoundHeaderSize, dataSize, sampleSize_);

    uint8_t comm[kCommSize];
    putBE16(comm, channels_);
    putBE32(comm + 2, sampleFrames_);
    putBE16(comm + 6, sampleSize_);
    // Copied as raw bytes, so a fractional rate read from a file is written back unchanged.
    std::memcpy(comm + 8, sampleRate_, sizeof sampleRate_);

    ZqZeDorIFFWriter writer(file, kIFFBigEndianSizes);
    int32_t result = writer.beginContainer(kFORM, kAIFF);
    if (result == 0) {
        result = writer.writeChunk(kCOMM, comm, sizeof comm);
    }
    if (result == 0 && name_.length() > 0) {
        result = writer.writeChunk(kNAME, name_.text(), name_.length());
    }
    if (result == 0) {
        result = writer.writeChunk(kSSND, sound.data(), static_cast<uint32_t>(sound.size()));
    }
    if (result == 0) {
        result = writer.endContainer();
    }
    return result;
}

int32_t ZqAIFFFile::read(IZqFile* file, bool loadNow, const ZqString& defaultName) {
    const int64_t fileSize = file->size();
    if (fileSize < 0) {
        const int32_t error = file->lastError();
        return error < 0 ? error : kZqFileSeekFailed;
    }
    ZqZeDorIFFReader reader(file, kIFFBigEndianSizes);
    if (reader.descendInto(kFORM, kAIFF) != 0) {
        // An AIFF-C file (its float and compressed forms among them) is audio of a form this
        // reader does not take, not something other than audio.
        uint32_t id = 0;
        uint32_t form = 0;
        const bool compressed =
            reader.peekChunk(&id, nullptr, &form) == 0 && id == kFORM && form == kAIFC;
        return compressed ? kZeDorUnsupportedAudio : kZeDorNotAudioFile;
    }

    // Everything is gathered here and stored only once the whole file has been read.
    ZqString name = defaultName;
    bool haveComm = false;
    uint8_t comm[kCommSize] = {};
    bool haveSound = false;
    ZqBuffer samples(kZqBufferGrowDoubling, 256);
    uint64_t dataOffset = 0;
    uint64_t dataSize = 0;

    for (;;) {
        uint32_t id = 0;
        uint32_t size = 0;
        // Any failed peek ends the walk, the end of the file included; the checks after the loop
        // decide whether enough was found.
        if (reader.peekChunk(&id, &size, nullptr) != 0) {
            break;
        }
        const int64_t position = reader.tell();
        // A chunk that claims more bytes than the file has left is refused before anything
        // is allocated for it.
        const uint64_t left = static_cast<uint64_t>(fileSize) -
                              std::min<uint64_t>(static_cast<uint64_t>(fileSize),
                                                 static_cast<uint64_t>(position) +
                                                     kIFFChunkHeaderSize);
        int32_t result = 0;
        if (id == kCOMM) {
            if (size != kCommSize) {
                return kZeDorUnsupportedAudio;
            }
            result = reader.readChunk(nullptr, nullptr, comm, sizeof comm);
            if (result == 0 && !isSupportedSampleSize(be16(comm + 6))) {
                return kZeDorUnsupportedAudio;
            }
            haveComm = result == 0;
        } else if (id == kNAME) {
            if (size > left) {
                return kZeDorNotAudioFile;
            }
            // The extra zero byte ends the text even if the chunk has no terminator. A later NAME
            // replaces an earlier one or the default.
            std::vector<char> text(uint64_t{size} + 1, '\0');
            result = reader.readChunk(nullptr, nullptr, text.data(), size);
            if (result == 0) {
                name = ZqString(text.data());
            }
        } else if (id == kSSND) {
            if (size > left || size < kSoundHeaderSize) {
                return kZeDorNotAudioFile;
            }
            if (loadNow) {
                std::vector<uint8_t> chunk(size);
                result = reader.readChunk(nullptr, nullptr, chunk.data(), size);
                if (result != 0) {
                    return result;
                }
                const uint32_t offset = be32(chunk.data());
                // Tested first because the subtraction below would wrap. A size of 1008 and an
                // offset of 16 leave 1008 - 8 - 16 = 984 sample bytes.
                if (offset > size - kSoundHeaderSize) {
                    return kZeDorNotAudioFile;
                }
                const uint32_t count = size - kSoundHeaderSize - offset;
                // A second SSND replaces the samples of the first instead of adding to them.
                samples.setLength(0);
                if (count > 0 &&
                    !samples.append(chunk.data() + kSoundHeaderSize + offset, count)) {
                    return kZqFileTooLarge;
                }
            } else {
                uint32_t offset = 0;
                uint32_t blockSize = 0;
                if (file->seek(position + kIFFChunkHeaderSize, ZqSeekStart) < 0 ||
                    reader.readU32(offset) != 0 || reader.readU32(blockSize) != 0) {
                    file->seek(position, ZqSeekStart);
                    return kZqFileReadFailed;
                }
                // Returns to the chunk's header, where skipChunk has to start.
                file->seek(position, ZqSeekStart);
                if (offset > size - kSoundHeaderSize) {
                    return kZeDorNotAudioFile;
                }
                // Counted from the start of the file, because getData reopens it and seeks from
                // there.
                dataOffset = static_cast<uint64_t>(position) + kIFFChunkHeaderSize +
                             kSoundHeaderSize + offset;
                dataSize = size - kSoundHeaderSize - offset;
                result = reader.skipChunk();
            }
            haveSound = true;
        } else {
            result = reader.skipChunk();
        }
        if (result != 0) {
            return result;
        }
    }
    if (!haveComm || !haveSound) {
        return kZeDorNotAudioFile;
    }

    channels_ = be16(comm);
    sampleFrames_ = be32(comm + 2);
    sampleSize_ = be16(comm + 6);
    std::memcpy(sampleRate_, comm + 8, sizeof sampleRate_);
    name_ = name;
    if (loadNow) {
        // Swapped only now because COMM, which gives the sample size, may come after SSND.
        ZqAudioSwapSampleBytes(samples.data(), samples.length(), sampleSize_);
        storeSamples(samples);
    } else {
        storeSource(file, dataOffset, dataSize);
    }
    return 0;
}
