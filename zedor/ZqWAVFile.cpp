/*
 * Reads a RIFF/WAVE file into format fields, a name and samples, and writes them back as one.
 * read() steps through the chunks inside the RIFF container and needs both a format and a data
 * chunk, in either order. With loadNow it copies the samples into memory through storeSamples;
 * otherwise it hands their place in the file to storeSource. An extensible format is reduced to
 * its plain PCM or float code on the way in. write() takes the sample bytes from getData() and
 * writes format, data and, if there is one, the name, in that order.
 */
#include "ZqWAVFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ZqAudioBytes.h"
#include "ZqZeDorIFFReader.h"
#include "ZqZeDorIFFWriter.h"
#include "ZqZeDorResult.h"

using namespace zq_audio;

namespace {

constexpr uint32_t kRIFF = ZqZeDorFourCC("RIFF");
constexpr uint32_t kWAVE = ZqZeDorFourCC("WAVE");
constexpr uint32_t kFmt = ZqZeDorFourCC("fmt ");
constexpr uint32_t kData = ZqZeDorFourCC("data");
constexpr uint32_t kLIST = ZqZeDorFourCC("LIST");
constexpr uint32_t kINFO = ZqZeDorFourCC("INFO");
constexpr uint32_t kINAM = ZqZeDorFourCC("INAM");

constexpr uint32_t kFmtChunkSize = 18;  // the 16 format bytes and an extra size of 0
// An extensible "fmt " holds the 18 plain bytes and 22 more: valid bits, channel mask and the
// 16-byte sub-format, whose last 12 bytes are the same for every standard format.
constexpr uint32_t kExtensibleExtraSize = 22;
// That makes 40 bytes. read() also uses it as the least size of its format buffer, so the fixed
// offsets it looks at exist even for a short chunk.
constexpr uint32_t kExtensibleChunkSize = 18 + kExtensibleExtraSize;
constexpr uint8_t kSubFormatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                        0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Reads a name chunk's bytes, which end at the chunk's end or at the first NUL.
int32_t readNameChunk(ZqZeDorIFFReader& reader, uint32_t size, ZqString& name) {
    // The extra zero byte ends the text when the chunk has no NUL of its own. The sum is made in
    // 64 bits because a size of 0xFFFFFFFF would wrap to 0 in 32.
    std::vector<char> text(uint64_t{size} + 1, '\0');
    const int32_t result = reader.readChunk(nullptr, nullptr, text.data(), size);
    // On failure the name keeps what it held, which at first is the caller's default name.
    if (result == 0) {
        name = ZqString(text.data());
    }
    return result;
}

}  // namespace

bool ZqWAVFile::isWAVFile(IZqFile* file) {
    return ZqZeDorIFFReader::isContainerOfType(file, kRIFF, kWAVE);
}

uint32_t ZqWAVFile::getSampleFormat() const {
    if (audioFormat_ == kAudioFormatFloat) {
        return kFormatFloat;
    }
    if (audioFormat_ == kAudioFormatPCM) {
        // Samples of up to 8 bits are unsigned, wider ones signed.
        return bitsPerSample_ <= 8 ? kFormatUnsignedPCM : kFormatSignedPCM;
    }
    // Reached only after setAudioFormat stored another code, since read() accepts just the two
    // above.
    return kFormatUnknown;
}

int32_t ZqWAVFile::write(IZqFile* file) {
    const uint8_t* data = getData();
    if (data == nullptr) {
        return kZeDorBufferTooSmall;
    }
    // Besides samples and name text, the RIFF size counts 59 bytes: form type 4, format chunk 26,
    // data header 8, LIST header 12, name header 8 and the name's NUL. The 64 subtracted below
    // covers them.
    const uint64_t dataSize = getDataSize();
    // The RIFF size field must hold the format, the data and the name list.
    if (dataSize > uint64_t{UINT32_MAX} - 64 - name_.length()) {
        return kZqFileTooLarge;
    }
    ZqZeDorIFFWriter writer(file, kIFFLittleEndianSizes);
    int32_t result = writer.beginContainer(kRIFF, kWAVE);
    if (result != 0) {
        return result;
    }
    // Each sample fills whole bytes: a 12-bit sample takes two.
    const uint32_t sampleBytes = (uint32_t{bitsPerSample_} + 7) / 8;
    // The last two bytes, the extra size, are not set below and rely on this zero fill.
    uint8_t format[kFmtChunkSize] = {};
    putLE16(format, audioFormat_);
    putLE16(format + 2, channels_);
    putLE32(format + 4, sampleRate_);
    // Stereo 24-bit samples at 48000 Hz have sampleBytes 3, which gives a byte rate of 2 * 3 *
    // 48000 = 288000 and a block align of 6.
    putLE32(format + 8, static_cast<uint32_t>(uint64_t{channels_} * sampleBytes * sampleRate_));
    putLE16(format + 12, static_cast<uint16_t>(uint32_t{channels_} * sampleBytes));
    putLE16(format + 14, bitsPerSample_);
    // From here on a step runs only while result is 0, so the caller gets the first error.
    result = writer.writeChunk(kFmt, format, sizeof format);
    if (result == 0) {
        result = writer.writeChunk(kData, data, static_cast<uint32_t>(dataSize));
    }
    if (result == 0 && name_.length() > 0) {
        // The name list is nested in the RIFF container, so it has to be closed before the outer
        // endContainer below.
        result = writer.beginContainer(kLIST, kINFO);
        if (result == 0) {
            // The length includes the terminating NUL, where readNameChunk stops.
            result = writer.writeChunk(kINAM, name_.text(), name_.length() + 1);
        }
        if (result == 0) {
            result = writer.endContainer();
        }
    }
    if (result == 0) {
        result = writer.endContainer();
    }
    return result;
}

int32_t ZqWAVFile::read(IZqFile* file, bool loadNow, const ZqString& defaultName) {
    const int64_t fileSize = file->size();
    if (fileSize < 0) {
        const int32_t error = file->lastError();
        return error < 0 ? error : kZqFileSeekFailed;
    }
    // No chunk can be larger than the file. Sizes are compared with this before memory is
    // reserved, so a damaged size field cannot ask for gigabytes.
    const uint64_t limit = static_cast<uint64_t>(fileSize);
    ZqZeDorIFFReader reader(file, kIFFLittleEndianSizes);
    // The file must stand on the RIFF header, as the reader starts at the current position. Any
    // failure here, a read error included, is reported as "not an audio file".
    if (reader.descendInto(kRIFF, kWAVE) != 0) {
        return kZeDorNotAudioFile;
    }

    // Everything is gathered here and stored only once the whole file has been read.
    ZqString name = defaultName;
    bool haveFormat = false;
    uint8_t format[16] = {};
    bool haveData = false;
    ZqBuffer samples(kZqBufferGrowDoubling, 256);
    uint64_t dataOffset = 0;
    uint64_t dataSize = 0;

    for (;;) {
        uint32_t id = 0;
        uint32_t size = 0;
        uint32_t form = 0;
        // The usual way out: at the container's end the peek fails. A read error or a chunk of
        // size 0 ends the walk too, and the test after the loop decides whether enough was found.
        if (reader.peekChunk(&id, &size, &form) != 0 || size == 0) {
            break;
        }
        const int64_t position = reader.tell();
        int32_t result = 0;
        // If there are several data chunks, the last one counts.
        if (id == kData) {
            if (size > limit) {
                return kZeDorNotAudioFile;
            }
            if (loadNow) {
                if (!samples.setLength(size)) {
                    return kZqFileTooLarge;
                }
                result = reader.readChunk(nullptr, nullptr, samples.data(), size);
            } else {
                // The peek left the file on the chunk header, so the samples start 8 bytes on.
                // With a plain 18-byte format chunk first, the data header is at 12 + 26 = 38 and
                // the samples at 46.
                dataOffset = static_cast<uint64_t>(position) + kIFFChunkHeaderSize;
                dataSize = size;
                result = reader.skipChunk();
            }
            haveData = true;
        } else if (id == kFmt) {
            if (size > limit) {
                return kZeDorNotAudioFile;
            }
            // Bytes past the chunk's end count as zero.
            std::vector<uint8_t> chunk(std::max(size, kExtensibleChunkSize), 0);
            result = reader.readChunk(nullptr, nullptr, chunk.data(), size);
            if (result != 0) {
                return result;
            }
            const uint8_t* c = chunk.data();
            uint16_t audioFormat = le16(c);
            const uint16_t bits = le16(c + 14);
            if (audioFormat == kAudioFormatExtensible) {
                const uint32_t subFormat = le32(c + 24);
                // The size test matters because a shorter chunk is padded with zeros. The valid
                // bits have to equal the sample width, so 24 valid bits in a 32-bit sample are
                // refused.
                const bool accepted = size >= kExtensibleChunkSize &&
                                      le16(c + 16) == kExtensibleExtraSize &&
                                      le16(c + 18) == bits &&
                                      std::memcmp(c + 28, kSubFormatTail, 12) == 0 &&
                                      (subFormat == kAudioFormatPCM ||
                                       subFormat == kAudioFormatFloat);
                if (!accepted) {
                    return kZeDorUnsupportedAudio;
                }
                audioFormat = static_cast<uint16_t>(subFormat);
            } else if (audioFormat != kAudioFormatPCM && audioFormat != kAudioFormatFloat) {
                return kZeDorUnsupportedAudio;
            }
            // IEEE float samples are 32 or 64 bits wide, in either form; the bits say which,
            // and the samples are kept as wide as the file has them.
            if (audioFormat == kAudioFormatFloat && bits != 32 && bits != 64) {
                return kZeDorUnsupportedAudio;
            }
            // Only the first 16 bytes are kept. The code is put in after the copy, which would
            // otherwise bring the extensible code back.
            std::memcpy(format, c, sizeof format);
            putLE16(format, audioFormat);
            haveFormat = true;
        } else if (id == kLIST && form == kINFO) {
            if (size > limit) {
                return kZeDorNotAudioFile;
            }
            result = reader.descend();
            while (result == 0) {
                uint32_t inner = 0;
                uint32_t innerSize = 0;
                // The reader does not read past the list's end, so a failed peek there means the
                // list is done; result stays 0 and the ascend follows.
                if (reader.peekChunk(&inner, &innerSize, nullptr) != 0) {
                    break;
                }
                if (inner == kINAM) {
                    if (innerSize > limit) {
                        return kZeDorNotAudioFile;
                    }
                    result = readNameChunk(reader, innerSize, name);
                } else {
                    result = reader.skipChunk();
                }
            }
            if (result == 0) {
                // Goes back to the list's header and skips the list as a whole, so it does not
                // matter where the inner loop stopped.
                result = reader.ascend(true);
            }
        } else {
            result = reader.skipChunk();
        }
        if (result != 0) {
            return result;
        }
    }
    if (!haveFormat || !haveData) {
        return kZeDorNotAudioFile;
    }

    audioFormat_ = le16(format);
    channels_ = le16(format + 2);
    sampleRate_ = le32(format + 4);
    byteRate_ = le32(format + 8);
    blockAlign_ = le16(format + 12);
    bitsPerSample_ = le16(format + 14);
    name_ = name;
    if (loadNow) {
        storeSamples(samples);
    } else {
        storeSource(file, dataOffset, dataSize);
    }
    return 0;
}
