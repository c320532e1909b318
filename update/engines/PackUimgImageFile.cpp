#include "PackUimgImageFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "ComputeCrc32.h"
#include "ZqUpdateEngineResult.h"

namespace {

// The scrambler's fixed parameters. Whatever descrambles a container (the device's loader, the
// tests) must use exactly these values: changing one makes every container unreadable.
constexpr uint32_t kSeedRegister = 0x6A09E667u;     // initial shift register
constexpr uint32_t kSeedFeedback = 0xBB67AE85u;     // feedback constant
constexpr uint32_t kTapSelector = 0x80100421u;      // register bits whose groups feed back
constexpr uint32_t kWarmUpRounds = 24;              // rounds before the first keystream word
constexpr uint32_t kStepWidth = 5;                  // g: bits shifted in per step
constexpr uint32_t kStepsPerRound = 7;              // n
constexpr uint32_t kFolds = 3;                      // f
static_assert(kStepWidth > 0 && kStepWidth < 32, "the step width must fit the register");

constexpr uint32_t kIoBufferSize = 8192;
constexpr uint8_t kPadding[3] = {0xAF, 0xBE, 0xBB};
constexpr uint8_t kVersionMarker[8] = {0x4A, 0x56, 0x4C, 0x00, 0x12, 0xAB, 0x56, 0xEF};
constexpr uint32_t kHeaderSize = 12;
constexpr uint32_t kEntryHeaderSize = 16;

struct ImageName {
    std::string_view name;
    uint8_t code[4];
};

// The image names with their entry codes; "ver" names no image and is refused on its own.
constexpr ImageName kImageNames[] = {
    {"amp", {'A', 'M', 'P', 0}},   {"asst", {'A', 'S', 'S', 'T'}}, {"aud", {'A', 'U', 'D', 0}},
    {"boot", {'B', 'O', 'O', 'T'}}, {"fact", {'F', 'A', 'C', 'T'}}, {"iop", {'U', 'I', 0, 0}},
    {"meta", {'M', 'E', 'T', 'A'}}, {"snq", {'S', 'N', 'Q', 0}},   {"updt", {'U', 'P', 'D', 'T'}},
    {"user", {'U', 'S', 'E', 'R'}}, {"wgir", {'R', 'C', 'V', 'R'}}, {"wgit", {'T', 'X', 'T', 'R'}},
};

uint32_t tapMaskFor(uint32_t selector) {
    uint32_t mask = 0;
    for (uint32_t first = 0; first < 32; first += kStepWidth) {
        const uint32_t width = first + kStepWidth > 32 ? 32 - first : kStepWidth;
        const uint32_t group = (width == 32 ? 0xFFFFFFFFu : ((1u << width) - 1u)) << first;
        if ((selector & group) != 0) {
            mask |= group;
        }
    }
    return mask;
}

void runRound(UimgScrambleState& state) {
    for (uint32_t step = 0; step < kStepsPerRound; ++step) {
        uint32_t value = (state.shiftRegister & state.tapMask) ^ state.feedbackConstant;
        for (uint32_t fold = 0; fold < kFolds; ++fold) {
            value ^= value >> kStepWidth;
        }
        state.shiftRegister =
            (state.shiftRegister << kStepWidth) | (value & ((1u << kStepWidth) - 1u));
    }
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

void putWord(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

// The container's output: every byte is scrambled into the 8192-byte buffer and written to the
// file in file order. A failed write makes the whole packing fail.
class ScrambledOutput {
public:
    explicit ScrambledOutput(int descriptor) : descriptor_(descriptor) {}
    ~ScrambledOutput() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    ScrambledOutput(const ScrambledOutput&) = delete;
    ScrambledOutput& operator=(const ScrambledOutput&) = delete;

    void write(const uint8_t* bytes, uint32_t length) {
        while (length > 0) {
            const uint32_t room = kIoBufferSize - filled_;
            const uint32_t part = length < room ? length : room;
            UimgScramble(scrambler_, buffer_ + filled_, bytes, part);
            filled_ += part;
            position_ += part;
            bytes += part;
            length -= part;
            if (filled_ == kIoBufferSize) {
                flush();
            }
        }
    }

    uint64_t position() const { return position_; }

    // Writes what is buffered and closes the file; false when any write failed.
    bool finish() {
        flush();
        const int descriptor = descriptor_;
        descriptor_ = -1;
        if (::close(descriptor) != 0) {
            failed_ = true;
        }
        return !failed_;
    }

private:
    void flush() {
        uint32_t done = 0;
        while (done < filled_ && !failed_) {
            const ssize_t written = ::write(descriptor_, buffer_ + done, filled_ - done);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                failed_ = true;
            } else {
                done += static_cast<uint32_t>(written);
            }
        }
        filled_ = 0;
    }

    int descriptor_;
    UimgScrambleState scrambler_;
    uint8_t buffer_[kIoBufferSize];
    uint32_t filled_ = 0;
    uint64_t position_ = 0;
    bool failed_ = false;
};

struct Entry {
    uint8_t code[4];
    uint32_t version;
    uint32_t length;
    uint32_t crc;
    std::string path;
};

// Finds the version after the first marker, across reads of any size.
class VersionSearch {
public:
    void feed(const uint8_t* bytes, size_t length) {
        for (size_t index = 0; index < length && versionBytes_ < 4; ++index) {
            const uint8_t byte = bytes[index];
            if (matched_ < sizeof kVersionMarker) {
                if (byte == kVersionMarker[matched_]) {
                    ++matched_;
                } else {
                    // A mismatching "J" may itself open the marker.
                    matched_ = byte == kVersionMarker[0] ? 1 : 0;
                }
            } else {
                version_ |= uint32_t{byte} << (8 * versionBytes_);
                ++versionBytes_;
            }
        }
    }
    uint32_t version() const { return versionBytes_ == 4 ? version_ : 0; }

private:
    uint32_t matched_ = 0;
    uint32_t versionBytes_ = 0;
    uint32_t version_ = 0;
};

// Reads the raw image once for its length, checksum and version. -1 when it cannot be read or
// does not fit the entry's 32-bit length.
int32_t measureImage(const ImageName& name, const std::string& path, Entry& entry) {
    FilePointer file(std::fopen(path.c_str(), "rbe"));
    if (!file) {
        return kZqUpdateFailed;
    }
    auto buffer = std::make_unique<uint8_t[]>(kIoBufferSize);
    uint64_t length = 0;
    uint32_t crc = 0;
    VersionSearch search;
    for (;;) {
        const size_t got = std::fread(buffer.get(), 1, kIoBufferSize, file.get());
        if (got == 0) {
            break;
        }
        length += got;
        if (length > UINT32_MAX) {
            return kZqUpdateFailed;
        }
        UimgCrc32(crc, buffer.get(), static_cast<uint32_t>(got), length == got);
        search.feed(buffer.get(), got);
    }
    if (std::ferror(file.get()) != 0) {
        return kZqUpdateFailed;
    }
    if (length == 0) {
        std::fprintf(stderr, "(%s) ", path.c_str());
        crc = 0;
    }
    std::memcpy(entry.code, name.code, sizeof entry.code);
    entry.version = search.version();
    entry.length = static_cast<uint32_t>(length);
    entry.crc = crc;
    entry.path = path;
    return 0;
}

// Copies the entry's L bytes from its file; false when it cannot be opened or comes back short.
bool copyImage(const Entry& entry, ScrambledOutput& output) {
    FilePointer file(std::fopen(entry.path.c_str(), "rbe"));
    if (!file) {
        return false;
    }
    auto buffer = std::make_unique<uint8_t[]>(kIoBufferSize);
    uint32_t left = entry.length;
    while (left > 0) {
        const uint32_t part = left < kIoBufferSize ? left : kIoBufferSize;
        if (std::fread(buffer.get(), 1, part, file.get()) != part) {
            return false;
        }
        output.write(buffer.get(), part);
        left -= part;
    }
    return true;
}

bool isAsciiLetter(char character) {
    return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z');
}

}  // namespace

void UimgScramble(UimgScrambleState& state, uint8_t* output, const uint8_t* input,
                  uint32_t length) {
    if (state.resetFlag != 0) {
        state.resetFlag = 0;
        state.shiftRegister = kSeedRegister;
        state.feedbackConstant = kSeedFeedback;
        state.tapMask = tapMaskFor(kTapSelector);
        state.roundCount = kWarmUpRounds;
        state.keystreamWord = 0;
        state.bytesLeft = 0;
    }
    for (uint32_t index = 0; index < length; ++index) {
        if (state.bytesLeft == 0) {
            for (uint32_t round = 0; round < state.roundCount; ++round) {
                runRound(state);
            }
            state.keystreamWord = state.shiftRegister;
            state.bytesLeft = 4;
            state.roundCount = 1;
        }
        output[index] = static_cast<uint8_t>(input[index] ^ (state.keystreamWord & 0xFFu));
        state.keystreamWord >>= 8;
        --state.bytesLeft;
    }
}

uint32_t UimgCrc32(uint32_t& running, const void* bytes, uint32_t length, bool start) {
    running = ComputeCrc32(bytes, length, start ? 0u : running);
    return running;
}

int32_t PackUimgImageFile(const ZqString& argument, const ZqString& outputPath) {
    const std::string_view text(argument.text(), argument.length());
    std::unique_ptr<Entry> entry;
    if (!text.empty() && isAsciiLetter(text.front())) {
        size_t nameLength = 0;
        while (nameLength < text.size() && isAsciiLetter(text[nameLength])) {
            ++nameLength;
        }
        if (nameLength == text.size() || text[nameLength] != '=' ||
            nameLength + 1 == text.size()) {
            return kZqUpdateFailed;
        }
        const std::string_view name = text.substr(0, nameLength);
        const ImageName* known = nullptr;
        for (const ImageName& candidate : kImageNames) {
            if (candidate.name == name) {
                known = &candidate;
            }
        }
        // "ver" sets the version of an entry before it, and one argument holds one entry only.
        if (known == nullptr) {
            return kZqUpdateFailed;
        }
        entry = std::make_unique<Entry>();
        if (measureImage(*known, std::string(text.substr(nameLength + 1)), *entry) < 0) {
            return kZqUpdateFailed;
        }
    }

    // The output is a fresh or truncated file; a symbolic link in its place is not followed.
    const int descriptor = ::open(outputPath.text(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        return kZqUpdateFailed;
    }
    auto output = std::make_unique<ScrambledOutput>(descriptor);

    const uint32_t count = entry ? 1 : 0;
    uint8_t header[kHeaderSize] = {'U', 'I', 'M', 'G', 0, 0, 0, 0};
    putWord(header + 8, count);
    uint32_t crc = 0;
    UimgCrc32(crc, header, kHeaderSize, true);
    output->write(header, kHeaderSize);
    const uint32_t firstEntry = kHeaderSize + 4 * count + 4;
    if (entry) {
        uint8_t offset[4];
        putWord(offset, firstEntry / 4);
        UimgCrc32(crc, offset, sizeof offset, false);
        output->write(offset, sizeof offset);
    }
    uint8_t crcBytes[4];
    putWord(crcBytes, crc);
    output->write(crcBytes, sizeof crcBytes);

    int32_t result = 0;
    if (entry) {
        // One entry starts right after the table's CRC, already on a word: no padding. A later
        // entry would start 1 to 3 padding bytes after the data before it.
        const uint64_t gap = (firstEntry - output->position()) % 4;
        output->write(kPadding, static_cast<uint32_t>(gap));
        uint8_t entryHeader[kEntryHeaderSize];
        std::memcpy(entryHeader, entry->code, 4);
        putWord(entryHeader + 4, entry->version);
        putWord(entryHeader + 8, entry->length);
        putWord(entryHeader + 12, entry->crc);
        output->write(entryHeader, sizeof entryHeader);
        if (!copyImage(*entry, *output)) {
            result = kZqUpdateFailed;
        }
    }
    if (!output->finish()) {
        result = kZqUpdateFailed;
    }
    return result;
}
