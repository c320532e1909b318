// Impulse responses (zedor/ZqImpulseResponse.h): the "ZqIR" and short records a vezurozer sends
// and the WAV and AIFF files the user imports.
//
// Properties, against a model of the layouts written here from the file formats (it calls none
// of the readers):
// - a "ZqIR" record is taken exactly when its header, magic, channel count and samples fit in
//   it, and then as those float samples at 48 kHz with the name of its name field;
// - a WAV or AIFF file is imported exactly when the model's walk of its chunks takes it, with
//   the model's channels, rate, bits, sample format, name and sample bytes (in memory order);
//   a refused one leaves an empty audio object; the WAV or AIFF reader alone (as the librarian
//   tells a file's kind) takes exactly the files the model's walk takes, sound data without
//   samples among them;
// - the device samples prepared from what was read are the model's: the samples decoded from
//   their layout, the channel the stereo mode picks (or the mean), at 48 kHz as they stand, or
//   else through a windowed-sinc model of the converter within a stated tolerance; then padded
//   or cut to 2048, faded and checked for level, with the result and device name the model
//   gives; float audio holding a sample that is no number is refused without samples; the same
//   samples as 32-bit integers are the model's conversion of them;
// - the "ZqIR" and short records made from one asset agree with each other (for a name that
//   fits both); an imported file saves as its file image and that image reads back as the same
//   audio (as copying an asset does); two records compare equal exactly when the model of
//   their layouts says they name the same audio (headers whole, counts, channels and names
//   alike, the samples within both and equal), never reading past either;
// - an asset described by a variant holds the bytes as float samples of the bits and rate given
//   and the name, and an asset envelope reads exactly when it names the schema, carries a
//   payload, is of version 1 with an object or no meta, and the payload is a WAV the model
//   takes, then as the model's audio.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FileEnvelope.h"
#include "FuzzSupport.h"
#include "ZqAIFFFile.h"
#include "ZqAudioFile.h"
#include "ZqBuffer.h"
#include "ZqImpulseResponse.h"
#include "ZqMemoryFileStatic.h"
#include "ZqString.h"
#include "ZqVariant.h"
#include "ZqWAVFile.h"
#include "ZqZeDorResult.h"

// A namespace of its own: the corpus replay compiles several targets in one unit.
namespace impulse_response_fuzz {

constexpr char kDefaultName[] = "Cabinet.wav";

uint32_t le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint32_t be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | uint32_t{p[1]}; }
uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
constexpr uint32_t id4(const char (&t)[5]) {
    return uint32_t{static_cast<uint8_t>(t[0])} << 24 | uint32_t{static_cast<uint8_t>(t[1])} << 16 |
           uint32_t{static_cast<uint8_t>(t[2])} << 8 | uint32_t{static_cast<uint8_t>(t[3])};
}

// A text field: its bytes up to the first NUL, within its size.
std::string textField(const uint8_t* bytes, uint64_t size) {
    const auto* text = reinterpret_cast<const char*>(bytes);
    return std::string(text, strnlen(text, size));
}

std::string textOf(const ZqString& text) { return std::string(text.text(), text.length()); }

// ---------------------------------------------------------------------------------------------
// The model of what a file holds.

// Sample formats, as the audio object reports them.
constexpr uint32_t kSigned = 1;
constexpr uint32_t kUnsigned = 2;
constexpr uint32_t kFloat = 3;

struct ModelAudio {
    bool taken = false;
    // The file reader's own acceptance: the importer also refuses sound data without samples.
    bool readerTakes = false;
    uint32_t channels = 0;
    uint32_t rate = 0;
    uint32_t bits = 0;
    uint32_t sampleFormat = 0;
    std::string name;
    std::vector<uint8_t> data;  // the samples, multi-byte ones little-endian
};

// The chunk walk both formats share. A chunk is an identifier, a size (little-endian in WAV,
// big-endian in AIFF) and its data; "RIFF", "FORM" and "LIST" carry a form type first. Every
// read stays inside the innermost container and the file. After an odd-sized chunk a zero pad
// byte is stepped over when a chunk identifier (four printable characters) follows it in the
// file; files written without pad bytes read as before.
class ChunkWalk {
public:
    ChunkWalk(const uint8_t* bytes, uint64_t length, bool bigEndianSizes)
        : bytes_(bytes), length_(length), bigEndian_(bigEndianSizes) {}

    struct Header {
        uint32_t id = 0;
        uint32_t size = 0;
        uint32_t form = 0;
    };

    // The header at a position; false when it does not lie whole within the container's end
    // and the file (with the form type, for a container).
    bool header(uint64_t position, uint64_t end, Header& out) const {
        const bool container = fits(position, 4, end) && isContainer(be32(bytes_ + position));
        if (!fits(position, container ? 12 : 8, end)) {
            return false;
        }
        out.id = be32(bytes_ + position);
        out.size = bigEndian_ ? be32(bytes_ + position + 4) : le32(bytes_ + position + 4);
        out.form = container ? be32(bytes_ + position + 8) : 0;
        return true;
    }

    // True when count bytes from the position lie within the end and the file.
    bool fits(uint64_t position, uint64_t count, uint64_t end) const {
        return position + count <= end && position + count <= length_;
    }

    // The position of the chunk after the one at the position.
    uint64_t next(uint64_t position, uint32_t size) const {
        uint64_t after = position + 8 + size;
        if ((size & 1u) != 0 && after + 5 <= length_ && bytes_[after] == 0 &&
            std::all_of(bytes_ + after + 1, bytes_ + after + 5,
                        [](uint8_t c) { return c >= 0x20 && c <= 0x7E; })) {
            ++after;
        }
        return after;
    }

private:
    static bool isContainer(uint32_t id) {
        return id == id4("RIFF") || id == id4("FORM") || id == id4("LIST");
    }

    const uint8_t* bytes_;
    uint64_t length_;
    bool bigEndian_;
};

// RIFF/WAVE: "fmt " (PCM, IEEE float of 32 or 64 bits, or the extensible form of either),
// "data", and a name in "LIST"/"INFO"/"INAM". The scan ends at a header that does not fit or a chunk of size 0; a
// later "fmt " or "data" replaces an earlier one.
ModelAudio modelWAV(const uint8_t* b, uint64_t length) {
    ModelAudio model;
    if (length < 12 || be32(b) != id4("RIFF") || be32(b + 8) != id4("WAVE")) {
        return model;
    }
    const ChunkWalk walk(b, length, false);
    const uint64_t end = 8 + uint64_t{le32(b + 4)};
    uint64_t position = 12;
    std::string name = kDefaultName;
    bool haveFormat = false;
    bool haveData = false;
    uint32_t audioFormat = 0;
    uint32_t channels = 0;
    uint32_t rate = 0;
    uint32_t bits = 0;
    std::vector<uint8_t> data;
    ChunkWalk::Header chunk;
    while (walk.header(position, end, chunk) && chunk.size != 0) {
        const uint64_t body = position + 8;
        if (chunk.id == id4("data")) {
            if (chunk.size > length || !walk.fits(body, chunk.size, end)) {
                return model;  // larger than the file, or cut short
            }
            data.assign(b + body, b + body + chunk.size);
            haveData = true;
        } else if (chunk.id == id4("fmt ")) {
            if (chunk.size > length || !walk.fits(body, chunk.size, end)) {
                return model;
            }
            // Bytes past a short chunk's end count as zero.
            std::vector<uint8_t> c(std::max<uint32_t>(chunk.size, 40), 0);
            std::copy_n(b + body, chunk.size, c.begin());
            uint32_t format = le16(c.data());
            const uint32_t width = le16(c.data() + 14);
            if (format == 0xFFFE) {
                static const uint8_t kTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                  0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
                const uint32_t sub = le32(c.data() + 24);
                if (chunk.size < 40 || le16(c.data() + 16) != 22 ||
                    le16(c.data() + 18) != width || std::memcmp(c.data() + 28, kTail, 12) != 0 ||
                    (sub != 1 && sub != 3)) {
                    return model;
                }
                format = sub;
            } else if (format != 1 && format != 3) {
                return model;
            }
            // IEEE float samples are 32 or 64 bits wide, in either form.
            if (format == 3 && width != 32 && width != 64) {
                return model;
            }
            audioFormat = format;
            channels = le16(c.data() + 2);
            rate = le32(c.data() + 4);
            bits = width;
            haveFormat = true;
        } else if (chunk.id == id4("LIST") && chunk.form == id4("INFO")) {
            if (chunk.size > length) {
                return model;
            }
            // Inside, reads are bounded by the list's own end.
            const uint64_t listEnd = body + chunk.size;
            uint64_t inner = position + 12;
            ChunkWalk::Header item;
            while (walk.header(inner, listEnd, item)) {
                if (item.id == id4("INAM")) {
                    if (item.size > length || !walk.fits(inner + 8, item.size, listEnd)) {
                        return model;
                    }
                    name = textField(b + inner + 8, item.size);
                }
                inner = walk.next(inner, item.size);
            }
        }
        position = walk.next(position, chunk.size);
    }
    model.readerTakes = haveFormat && haveData;
    if (!haveFormat || !haveData || data.empty()) {
        return model;
    }
    model.taken = true;
    model.channels = channels;
    model.rate = rate;
    model.bits = bits;
    // WAV samples of up to 8 bits are unsigned, wider ones signed.
    model.sampleFormat = audioFormat == 3 ? kFloat : bits <= 8 ? kUnsigned : kSigned;
    model.name = name;
    model.data = std::move(data);
    return model;
}

// The whole-hertz rate of an 80-bit extended number: sign, 15-bit exponent biased by 16383,
// 64-bit mantissa with its integer bit first. Rounded to the nearest hertz (a half up); a
// negative rate, one below 2 Hz or one of 2^32 Hz and more is no audio rate and reads as 0 (at
// 2^31 Hz and above the fraction is dropped).
uint32_t extendedRate(const uint8_t* x) {
    if ((x[0] & 0x80) != 0) {
        return 0;
    }
    const int32_t k = static_cast<int32_t>(be16(x)) - 16383;  // value = m x 2^(k - 31)
    const uint32_t m = be32(x + 2);
    if (k < 1 || k > 31) {
        return 0;
    }
    if (k == 31) {
        return m;
    }
    const uint32_t shift = static_cast<uint32_t>(31 - k);
    return (m >> shift) + ((m >> (shift - 1)) & 1u);
}

// FORM/AIFF: "COMM" (18 bytes, signed PCM of 8, 16, 24 or 32 bits), "NAME" and "SSND" (offset,
// block size, then big-endian samples after the offset). The importer refuses AIFF sample
// sizes other than those four, and an "SSND" without samples. The scan ends at a header that
// does not fit; a later "COMM" or "SSND" replaces an earlier one.
ModelAudio modelAIFF(const uint8_t* b, uint64_t length) {
    ModelAudio model;
    if (length < 12 || be32(b) != id4("FORM") || be32(b + 8) != id4("AIFF")) {
        return model;
    }
    const ChunkWalk walk(b, length, true);
    const uint64_t end = 8 + uint64_t{be32(b + 4)};
    uint64_t position = 12;
    std::string name = kDefaultName;
    const uint8_t* comm = nullptr;
    bool haveSound = false;
    std::vector<uint8_t> samples;
    ChunkWalk::Header chunk;
    while (walk.header(position, end, chunk)) {
        const uint64_t body = position + 8;
        const uint64_t left = length - std::min(length, body);
        if (chunk.id == id4("COMM")) {
            if (chunk.size != 18 || !walk.fits(body, 18, end)) {
                return model;
            }
            const uint32_t bits = be16(b + body + 6);
            if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
                return model;
            }
            comm = b + body;
        } else if (chunk.id == id4("NAME")) {
            if (chunk.size > left || !walk.fits(body, chunk.size, end)) {
                return model;
            }
            name = textField(b + body, chunk.size);
        } else if (chunk.id == id4("SSND")) {
            if (chunk.size > left || chunk.size < 8 || !walk.fits(body, chunk.size, end)) {
                return model;
            }
            const uint32_t offset = be32(b + body);
            if (offset > chunk.size - 8) {
                return model;
            }
            samples.assign(b + body + 8 + offset, b + body + chunk.size);
            haveSound = true;
        }
        position = walk.next(position, chunk.size);
    }
    model.readerTakes = comm != nullptr && haveSound;
    if (comm == nullptr || !haveSound || samples.empty()) {
        return model;
    }
    model.taken = true;
    model.channels = be16(comm);
    model.bits = be16(comm + 6);
    model.rate = extendedRate(comm + 8);
    model.sampleFormat = kSigned;
    model.name = name;
    // Whole samples big-endian in the file, little-endian in memory.
    const uint32_t width = model.bits / 8;
    for (uint64_t i = 0; width > 1 && i + width <= samples.size(); i += width) {
        std::reverse(samples.begin() + static_cast<ptrdiff_t>(i),
                     samples.begin() + static_cast<ptrdiff_t>(i + width));
    }
    model.data = std::move(samples);
    return model;
}

// The "ZqIR" record: magic, version, size, a 64-byte name, 12 reserved bytes, frame count and
// channels (1 or 2) at 88 and 92, then the float samples.
ModelAudio modelRecord(const uint8_t* b, uint64_t length) {
    ModelAudio model;
    if (length < 96 || std::memcmp(b, "ZqIR", 4) != 0) {
        return model;
    }
    const uint32_t channels = le32(b + 92);
    const uint64_t sampleBytes = uint64_t{le32(b + 88)} * channels * 4;
    if ((channels != 1 && channels != 2) || length - 96 < sampleBytes) {
        return model;
    }
    model.taken = true;
    model.channels = channels;
    model.rate = 48000;
    model.bits = 32;
    model.sampleFormat = kFloat;
    model.name = textField(b + 12, 64);
    model.data.assign(b + 96, b + 96 + sampleBytes);
    return model;
}

// Two records name the same audio when both headers are whole ("ZqIR" of 96 bytes, the short one
// of 40), their frame counts (at 88 and 32), channel counts (at 92 and 36) and names (64 bytes at
// 12, 32 at 0, up to a NUL) agree, both hold the count's float samples after their headers and
// those are equal as numbers.
int32_t modelCompareRecords(const std::vector<uint8_t>& record, const std::vector<uint8_t>& brief) {
    if (record.size() < 96 || brief.size() < 40) {
        return -1;
    }
    const uint32_t count = le32(record.data() + 88);
    if (count != le32(brief.data() + 32) || le32(record.data() + 92) != le32(brief.data() + 36) ||
        textField(record.data() + 12, 64) != textField(brief.data(), 32)) {
        return -1;
    }
    if (record.size() - 96 < uint64_t{count} * 4 || brief.size() - 40 < uint64_t{count} * 4) {
        return -1;
    }
    for (uint64_t i = 0; i < count; ++i) {
        float a = 0.0f;
        float b = 0.0f;
        std::memcpy(&a, record.data() + 96 + 4 * i, 4);
        std::memcpy(&b, brief.data() + 40 + 4 * i, 4);
        if (a != b) {
            return -1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The model of the device samples: 2048 mono float samples at 48 kHz.

constexpr uint32_t kDeviceCount = 2048;
constexpr uint32_t kDeviceRate = 48000;
constexpr double kLevelLimit = 15.848931924611133;  // +24 dB
constexpr uint32_t kFade = 240;                     // a Hann window; its falling half fades

// The converter at the importer's quality: 1152 phases of 1152 taps, a sinc low-pass at half
// the lower rate, Blackman-windowed over all 1152 x 1152 taps and scaled to a gain of 1. Output
// k stands at input time tau0 + k x rate / 48000, where tau0 = (1152 / 2 - 0.5) / 1152, the
// converter's first phase; it is made while tau lies before the end of the input, which the
// converter's 576 zeros of latency follow.
constexpr double kPi = 3.141592653589793;
constexpr uint32_t kPhases = 1152;
constexpr double kTau0 = (kPhases / 2 - 0.5) / kPhases;
// How far the model may differ from the converter: a share of the sum of the terms' magnitudes
// (each input times the kernel's envelope there), for float sums of 1152 products, the float
// kernel and its sum of 1.3 million taps, phases interpolated linearly and a float step; plus a
// floor for outputs near zero. Measured over rates from 100 Hz to 300 kHz, noise and constant
// inputs, the converter stays within 3e-4 of that sum; the tolerance is 2e-3.
constexpr double kConvertTolerance = 2e-3;
constexpr double kConvertFloor = 1e-6;
// Outputs within this many input samples of the last input time may or may not be made (the
// converter's float phase): the model leaves them unchecked.
constexpr double kEdge = 0.01;

struct ModelSamples {
    int32_t result = 0;
    bool haveSamples = false;
    std::vector<double> values;     // the device samples
    std::vector<double> tolerance;  // 0 where exact; negative where unchecked
};

// One output of the converter model at input time tau, with the sum of the magnitudes its terms
// may reach.
double convertAt(const std::vector<float>& x, double tau, double cutoff, double& magnitude) {
    const double taps = double{kPhases} * kPhases;
    const double centre = (taps - 1) / 2;
    const double halfWidth = centre / kPhases;  // in input samples
    const int64_t first = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(tau - halfWidth)));
    const int64_t last = std::min<int64_t>(static_cast<int64_t>(x.size()) - 1,
                                           static_cast<int64_t>(std::floor(tau + halfWidth)));
    double sum = 0.0;
    magnitude = 0.0;
    for (int64_t j = first; j <= last; ++j) {
        const double t = (static_cast<double>(j) - tau) * kPhases;  // in taps
        const double m = t + centre;
        if (m < 0 || m > taps - 1) {
            continue;
        }
        const double sinc =
            std::fabs(t) < 1e-9 ? cutoff : std::sin(kPi * cutoff * t) / (kPi * t);
        const double window = 0.42 - 0.5 * std::cos(2 * kPi * m / (taps - 1)) +
                              0.08 * std::cos(4 * kPi * m / (taps - 1));
        const double weight = double{x[static_cast<size_t>(j)]} * kPhases * window;
        sum += weight * sinc;
        // The sinc's envelope rather than its value: near an input sample every other term is
        // close to a zero of the sinc, where the converter's float kernel is least exact.
        magnitude += std::fabs(weight) * std::min(cutoff, 1.0 / (kPi * std::fabs(t)));
    }
    return sum;
}

ModelSamples modelDeviceSamples(const ModelAudio& audio, uint32_t stereoMode) {
    ModelSamples out;
    if (audio.channels != 1 && audio.channels != 2) {
        out.result = kZeDorUnsupportedAudio;
        return out;
    }
    const bool isFloat = audio.sampleFormat == kFloat;
    // Integer samples take whole bytes: a 12-bit sample fills two. Float samples are IEEE
    // numbers of 32 or 64 bits.
    const uint32_t width = (audio.bits + 7) / 8;
    if (isFloat ? audio.bits != 32 && audio.bits != 64 : width < 1 || width > 4) {
        out.result = kZeDorUnsupportedAudio;
        return out;
    }
    const bool convert = audio.rate != kDeviceRate;
    if (convert && (audio.rate < 100 || audio.rate > 300000)) {
        out.result = kZeDorUnsupportedAudio;
        return out;
    }
    // Decoded: integers to [-1, 1] as 2 x u / (2^(8 width) - 1) - 1 of the offset-binary value.
    std::vector<float> values(audio.data.size() / width);
    const double full = std::ldexp(1.0, static_cast<int>(8 * width)) - 1.0;
    for (size_t i = 0; i < values.size(); ++i) {
        const uint8_t* sample = audio.data.data() + i * width;
        if (isFloat && width == 4) {
            std::memcpy(&values[i], sample, 4);
            continue;
        }
        if (isFloat) {
            // A finite double beyond the float range is the largest float of its sign.
            double wide = 0.0;
            std::memcpy(&wide, sample, 8);
            const double top = std::numeric_limits<float>::max();
            values[i] = static_cast<float>(std::isfinite(wide) ? std::clamp(wide, -top, top) : wide);
            continue;
        }
        uint32_t u = 0;
        for (uint32_t k = 0; k < width; ++k) {
            u |= uint32_t{sample[k]} << (8 * k);
        }
        if (audio.sampleFormat == kSigned) {
            u ^= 1u << (8 * width - 1);
        }
        values[i] = static_cast<float>(2.0 * (u / full) - 1.0);
    }
    // A float sample that is no number is no audio to prepare, whichever channel it is in.
    if (!std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); })) {
        out.result = kZeDorUnsupportedAudio;
        return out;
    }
    if (audio.channels == 2) {
        std::vector<float> mono(values.size() / 2);
        for (size_t i = 0; i < mono.size(); ++i) {
            const float a = values[2 * i];
            const float b = values[2 * i + 1];
            mono[i] = stereoMode == 1 ? b : stereoMode == 2 ? (a + b) * 0.5f : a;
        }
        values = std::move(mono);
    }

    out.values.assign(kDeviceCount, 0.0);
    out.tolerance.assign(kDeviceCount, 0.0);
    bool lastMade = false;
    bool lastKnown = true;
    if (!convert) {
        for (size_t i = 0; i < std::min<size_t>(values.size(), kDeviceCount); ++i) {
            out.values[i] = values[i];
        }
        lastMade = out.values[kDeviceCount - 1] != 0.0;
    } else {
        if (values.empty()) {
            out.result = kZeDorBufferTooSmall;  // nothing to convert gives nothing
            return out;
        }
        // Values the model cannot follow in double precision are left unchecked.
        const bool followed = std::all_of(values.begin(), values.end(), [](float v) {
            return std::isfinite(v) && std::fabs(v) <= 1e6f;
        });
        const double ratio = static_cast<double>(audio.rate) / kDeviceRate;
        const double cutoff = std::min<double>(audio.rate, kDeviceRate) /
                              (static_cast<double>(audio.rate) * kPhases);
        const double inputs = static_cast<double>(values.size());
        for (uint32_t k = 0; k < kDeviceCount; ++k) {
            const double tau = kTau0 + k * ratio;
            if (tau > inputs + kEdge) {
                break;  // not made: stays 0
            }
            const bool certain = tau < inputs - kEdge;
            if (k == kDeviceCount - 1) {
                lastMade = true;
                lastKnown = certain;
            }
            if (!certain || !followed) {
                out.tolerance[k] = -1.0;
                continue;
            }
            double magnitude = 0.0;
            out.values[k] = convertAt(values, tau, cutoff, magnitude);
            out.tolerance[k] = kConvertTolerance * magnitude + kConvertFloor;
        }
    }
    // The fade: the last 120 samples by the falling half of a 240-point Hann window, when the
    // last sample is not 0.
    if (!lastKnown) {
        for (uint32_t k = 0; k < kFade / 2; ++k) {
            out.tolerance[kDeviceCount - 1 - k] = -1.0;
        }
    } else if (lastMade) {
        for (uint32_t k = 0; k < kFade / 2; ++k) {
            const double w = static_cast<float>(
                0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(k) / (kFade - 1)));
            double& v = out.values[kDeviceCount - 1 - k];
            // Exact values are faded as the float samples they are.
            v = out.tolerance[kDeviceCount - 1 - k] == 0.0
                    ? static_cast<double>(static_cast<float>(v) * static_cast<float>(w))
                    : v * w;
        }
    }
    out.haveSamples = true;
    return out;
}

// The device name: the audio's name, else the default name without its four-character
// extension; at most 31 bytes, cut before a character.
std::string modelDeviceName(const std::string& name) {
    std::string text = name.empty() ? std::string(kDefaultName, sizeof kDefaultName - 5) : name;
    if (text.size() > 31) {
        size_t end = 31;
        while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) {
            --end;
        }
        text.resize(end);
    }
    return text;
}

bool sameFloat(float a, double model) {
    const float b = static_cast<float>(model);
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)) || a == b;
}

// The asset's audio is the model's, and so are its device samples.
void checkAgainstModel(ZqImpulseResponse& asset, const ModelAudio& model, uint32_t stereoMode) {
    ZqAudioFile* audio = asset.audio();
    ZQ_FUZZ_CHECK(audio != nullptr, "taken audio is missing");
    if (audio == nullptr) {
        return;
    }
    ZQ_FUZZ_CHECK(audio->getChannels() == model.channels && audio->getSampleRate() == model.rate &&
                      audio->getBitsPerSample() == model.bits &&
                      audio->getSampleFormat() == model.sampleFormat,
                  "the audio's format is not the file's: channels " +
                      std::to_string(audio->getChannels()) + "/" +
                      std::to_string(model.channels) + ", rate " +
                      std::to_string(audio->getSampleRate()) + "/" + std::to_string(model.rate) +
                      ", bits " + std::to_string(audio->getBitsPerSample()) + "/" +
                      std::to_string(model.bits) + ", format " +
                      std::to_string(audio->getSampleFormat()) + "/" +
                      std::to_string(model.sampleFormat));
    ZQ_FUZZ_CHECK(textOf(audio->getName()) == model.name,
                  "the name read is not the file's: \"" + textOf(audio->getName()) + "\"");
    const uint64_t size = audio->getDataSize();
    const uint8_t* data = audio->getData();
    ZQ_FUZZ_CHECK(size == model.data.size() &&
                      (size == 0 || (data != nullptr && std::memcmp(data, model.data.data(),
                                                                    model.data.size()) == 0)),
                  "the samples read are not the file's: " + std::to_string(size) + " bytes, " +
                      std::to_string(model.data.size()) + " in the file");

    const ModelSamples expected = modelDeviceSamples(model, stereoMode);
    uint64_t bytes = 0;
    std::unique_ptr<float[]> samples;
    ZqString deviceName;
    const int32_t result =
        asset.getDeviceSamplesFloat(bytes, samples, ZqString(kDefaultName), deviceName, stereoMode);
    if (!expected.haveSamples) {
        ZQ_FUZZ_CHECK(result == expected.result && samples == nullptr,
                      "device samples were prepared from audio the model cannot prepare: " +
                          std::to_string(result) + ", the model " +
                          std::to_string(expected.result));
        return;
    }
    ZQ_FUZZ_CHECK(samples != nullptr && bytes == kDeviceCount * sizeof(float) &&
                      (result == 0 || result == kZeDorLevelTooHigh),
                  "no device samples: " + std::to_string(result));
    if (samples == nullptr || bytes != kDeviceCount * sizeof(float)) {
        return;
    }
    bool loud = false;
    bool loudUnsure = false;
    for (uint32_t k = 0; k < kDeviceCount; ++k) {
        const double tolerance = expected.tolerance[k];
        const double want = expected.values[k];
        if (tolerance < 0) {
            loudUnsure = true;
            continue;
        }
        if (tolerance == 0) {
            ZQ_FUZZ_CHECK(sameFloat(samples[k], want),
                          "device sample " + std::to_string(k) + " is " +
                              std::to_string(samples[k]) + ", the model's " +
                              std::to_string(want));
            loud = loud || !(std::fabs(static_cast<double>(static_cast<float>(want))) <=
                             kLevelLimit);
            continue;
        }
        ZQ_FUZZ_CHECK(std::fabs(static_cast<double>(samples[k]) - want) <= tolerance,
                      "converted device sample " + std::to_string(k) + " is " +
                          std::to_string(samples[k]) + ", the model's " + std::to_string(want) +
                          " within " + std::to_string(tolerance));
        if (std::fabs(want) + tolerance > kLevelLimit) {
            loudUnsure = loudUnsure || std::fabs(want) - tolerance <= kLevelLimit;
            loud = loud || std::fabs(want) - tolerance > kLevelLimit;
        }
    }
    if (!loudUnsure) {
        ZQ_FUZZ_CHECK(result == (loud ? kZeDorLevelTooHigh : 0),
                      "the level check says " + std::to_string(result) + " where the model says " +
                          (loud ? "too loud" : "fine"));
    }
    if (result == 0) {
        ZQ_FUZZ_CHECK(textOf(deviceName) == modelDeviceName(model.name),
                      "the device name is \"" + textOf(deviceName) + "\"");
    }

    // The same samples as 32-bit integers: [-1, 1] onto the whole unsigned range, rounded, held
    // at its ends, then offset binary; the size counts the audio's own bytes per sample (at
    // most 4). Asked at 48 kHz only: at another rate the preparation designs its converter's
    // filter again, and the conversion to integers is the same at every rate.
    if (model.rate != 48000) {
        return;
    }
    uint64_t intBytes = 0;
    std::unique_ptr<int32_t[]> integers;
    ZqString intName;
    const int32_t intResult = asset.getDeviceSamplesInt32(intBytes, integers,
                                                          ZqString(kDefaultName), intName,
                                                          stereoMode);
    ZQ_FUZZ_CHECK(intResult == result && integers != nullptr &&
                      intBytes == kDeviceCount * std::min<uint64_t>(model.bits / 8, 4) &&
                      (result != 0 || textOf(intName) == textOf(deviceName)),
                  "the integer samples came with result " + std::to_string(intResult) +
                      " and " + std::to_string(intBytes) + " bytes");
    for (uint32_t k = 0; integers != nullptr && k < kDeviceCount; ++k) {
        const double scaled = (static_cast<double>(samples[k]) + 1.0) * 0.5 * 4294967295.0 + 0.5;
        const uint32_t unsignedValue = scaled <= 0.0 || std::isnan(scaled) ? 0u
                                       : scaled >= 4294967295.0        ? 0xFFFFFFFFu
                                                                       : static_cast<uint32_t>(scaled);
        const auto want = static_cast<int32_t>(unsignedValue ^ 0x80000000u);
        if (integers[k] != want) {
            ZQ_FUZZ_CHECK(false, "integer device sample " + std::to_string(k) + " is " +
                                     std::to_string(integers[k]) + ", the model's " +
                                     std::to_string(want));
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------------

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
    const ModelAudio model = modelRecord(bytes, length);
    ZQ_FUZZ_CHECK((result == 0) == model.taken,
                  std::string(model.taken ? "a record that fits was refused: "
                                          : "a record that does not fit was taken: ") +
                      std::to_string(result));
    if (result != 0) {
        ZQ_FUZZ_CHECK(result == kZeDorBadDeviceRecord && asset.audio() == nullptr,
                      "a refused record left audio, or was refused with " +
                          std::to_string(result));
        return;
    }
    if (!model.taken) {
        return;
    }
    checkAgainstModel(asset, model, stereoMode);
    checkRecordsAgree(asset, stereoMode, holdsNaN(model.data.data(), model.data.size()));
}

void checkImport(const uint8_t* bytes, size_t length, uint32_t fileType, uint32_t stereoMode) {
    ZqImpulseResponse asset(1);
    const ZqString name(kDefaultName);
    const int32_t read = asset.loadFromFileData(bytes, length, fileType, name);
    const ModelAudio model = fileType == ZqImpulseResponse::kFileTypeAIFF
                                 ? modelAIFF(bytes, length)
                                 : modelWAV(bytes, length);
    ZQ_FUZZ_CHECK((read == 0) == model.taken,
                  std::string(model.taken ? "a file the model takes was refused: "
                                          : "a file the model refuses was taken: ") +
                      std::to_string(read));
    {
        // The file reader alone, as the librarian tells a file's kind with it.
        ZqMemoryFileStatic file(bytes, length);
        std::unique_ptr<ZqAudioFile> reader;
        if (fileType == ZqImpulseResponse::kFileTypeAIFF) {
            reader = std::make_unique<ZqAIFFFile>();
        } else {
            reader = std::make_unique<ZqWAVFile>();
        }
        const int32_t own = reader->read(&file, true, ZqString(kDefaultName));
        ZQ_FUZZ_CHECK((own == 0) == model.readerTakes,
                      std::string("the file reader ") + (own == 0 ? "took" : "refused") +
                          " a file whose chunks the model " +
                          (model.readerTakes ? "takes" : "refuses") + ": " +
                          std::to_string(own));
        if (own == 0 && model.readerTakes && !model.taken) {
            ZQ_FUZZ_CHECK(reader->getDataSize() == 0,
                          "sound data without samples read as " +
                              std::to_string(reader->getDataSize()) + " bytes");
        }
    }
    if (read != 0) {
        // An empty audio object, or none for no bytes at all (refused before anything).
        ZQ_FUZZ_CHECK(read < 0 && (asset.audio() != nullptr ? asset.audio()->getDataSize() == 0
                                                             : length == 0),
                      "a refused import left samples");
        return;
    }
    if (!model.taken) {
        return;
    }
    checkAgainstModel(asset, model, stereoMode);

    ZqAudioFile* audio = asset.audio();
    ZqBuffer image;
    ZqVariant meta;
    const int32_t saved = asset.saveToText(image, meta);
    ZQ_FUZZ_CHECK(saved == 0, "imported audio cannot be saved: " + std::to_string(saved));
    if (saved != 0) {
        return;
    }
    ZqImpulseResponse again(1);
    const int32_t readAgain = again.loadFromFileData(image.data(), image.length(), fileType, name);
    ZQ_FUZZ_CHECK(readAgain == 0 && again.audio() != nullptr,
                  "the saved image of imported audio does not read: " +
                      std::to_string(readAgain));
    if (readAgain != 0 || again.audio() == nullptr) {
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
}

// An asset described by a variant: the bytes as IEEE float samples of the bits given (the low
// 16 bits of "bps"), at the rate given, named by "name"; one channel.
void checkVariant(const uint8_t* bytes, size_t length, uint32_t stereoMode) {
    zqfuzz::ByteReader reader(bytes, length);
    const uint32_t bits = reader.u32();
    const uint32_t rate = reader.u32();
    const std::vector<uint8_t> name = reader.bytes(reader.byte());
    const std::vector<uint8_t> samples = reader.rest();
    ZqVariant description(kVarDictionary);
    description["bps"] = ZqVariant(bits);
    description["samplerate"] = ZqVariant(rate);
    const std::string nameText(name.begin(), std::find(name.begin(), name.end(), 0));
    if (!nameText.empty()) {
        description["name"] = ZqVariant(nameText.c_str());
    }
    ZqImpulseResponse asset(1);
    // No samples are handed over as no bytes at all.
    const int32_t result = asset.fromVariant(samples.empty() ? nullptr : samples.data(),
                                             samples.size(), description);
    ZQ_FUZZ_CHECK(result == 0, "a described asset was refused: " + std::to_string(result));
    if (result != 0) {
        return;
    }
    ModelAudio model;
    model.taken = true;
    model.readerTakes = true;
    model.channels = 1;
    model.rate = rate;
    model.bits = bits & 0xFFFF;
    model.sampleFormat = kFloat;
    model.name = nameText;
    model.data = samples;
    checkAgainstModel(asset, model, stereoMode);
}

// An asset envelope: read exactly when the envelope (its own reader, whose model is the
// envelope target's) names the impulse-response schema, carries a payload, is of format
// version 1 and has no meta or an object as its meta, and the payload is a WAV file the model's
// walk takes; then as the model's audio.
void checkEnvelope(const uint8_t* bytes, size_t length, uint32_t stereoMode) {
    const char* text = reinterpret_cast<const char*>(bytes);
    ZqImpulseResponse asset(1);
    const int32_t read = asset.loadFromText(length != 0 ? text : nullptr, length,
                                            ZqString(kDefaultName), nullptr);
    int32_t expected = kZeDorMissingArgument;
    ModelAudio model;
    if (length != 0) {
        ZqString schema;
        uint32_t version = 0;
        ZqBuffer payload;
        ZqVariant meta;
        expected = decodeEnvelope(text, length, schema, version, payload, meta, nullptr);
        if (expected >= 0) {
            if (textOf(schema) != "ZqImpulseResponse" || payload.length() == 0) {
                expected = kZeDorWrongAssetSchema;
            } else if (version != 1) {
                expected = kZeDorWrongAssetVersion;
            } else if (!meta.isNull() && meta.dictionary() == nullptr) {
                expected = kZeDorWrongMetaType;
            } else {
                model = modelWAV(payload.data(), payload.length());
                expected = model.readerTakes ? 0 : -1;
            }
        }
    }
    ZQ_FUZZ_CHECK(expected == -1 ? read < 0 : read == expected,
                  "an asset envelope read with " + std::to_string(read) + ", the model's " +
                      std::to_string(expected));
    if (read == 0 && model.taken) {
        checkAgainstModel(asset, model, stereoMode);
    }
}

}  // namespace impulse_response_fuzz

// Input: a mode byte (modulo 6: 0 a "ZqIR" record, 1 two records compared, 2 a WAV file, 3 an
// AIFF file, 4 an asset described by a variant {u32 bits, u32 rate, u8 name length, the name,
// the samples}, 5 an asset envelope), a byte for the stereo mode (and the split of mode 1),
// then the bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    if (size < 2) {
        return 0;
    }
    const uint8_t mode = data[0];
    const uint32_t stereoMode = data[1] % 3;
    // The bytes in a block of their own, so that a read past their end is seen.
    const std::vector<uint8_t> bytes(data + 2, data + size);
    switch (mode % 6) {
        case 0:
            impulse_response_fuzz::checkDeviceRecord(bytes.data(), bytes.size(), stereoMode);
            break;
        case 1: {
            // Two records side by side, the split named by the stereo byte.
            const size_t split = std::min<size_t>(bytes.size(), size_t{data[1]} * 8 + 40);
            const std::vector<uint8_t> first(bytes.begin(), bytes.begin() + split);
            const std::vector<uint8_t> second(bytes.begin() + split, bytes.end());
            const int32_t compared = ZqImpulseResponse::compareDeviceRecords(
                first.data(), first.size(), second.data(), second.size());
            const int32_t model = impulse_response_fuzz::modelCompareRecords(first, second);
            ZQ_FUZZ_CHECK(compared == model, "two records compare as " +
                                                 std::to_string(compared) + ", the model's " +
                                                 std::to_string(model));
            break;
        }
        case 2:
            impulse_response_fuzz::checkImport(bytes.data(), bytes.size(), ZqImpulseResponse::kFileTypeWAV, stereoMode);
            break;
        case 3:
            impulse_response_fuzz::checkImport(bytes.data(), bytes.size(), ZqImpulseResponse::kFileTypeAIFF, stereoMode);
            break;
        case 4:
            impulse_response_fuzz::checkVariant(bytes.data(), bytes.size(), stereoMode);
            break;
        default:
            impulse_response_fuzz::checkEnvelope(bytes.data(), bytes.size(), stereoMode);
            break;
    }
    return 0;
}
