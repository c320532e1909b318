// The UIMG packer (update/engines/PackUimgImageFile.h) over a raw image the fuzzer gives (a
// downloaded transmitter image, in the program): its reading of the argument "name=path", the
// image's length, CRC-32 and version search over 8192-byte reads, and the container it writes.
// Input: a control byte (bit 0: "=" and the image's path after the name; bit 1: "=" alone),
// the name's bytes up to a 0 byte (a "=" in them read as "-"), two bytes of filler count and a filler byte (so that the
// image reaches past the 8192-byte reads), then the image's own bytes.
//
// Property, against a model of the format written in the target (it calls none of the packer's
// functions): the container file is byte for byte the model's, scrambled by a model of the
// keystream: for an argument without a leading letter an empty container (16 bytes), else, for
// a name of letters from the table followed by "=" and a path, header, offset table [5], their
// CRC-32, the entry's code, version (the 4 bytes after the first whole marker
// 4A 56 4C 00 12 AB 56 EF, little-endian, 0 when fewer follow or there is none), length, CRC-32
// (0 for an empty image) and the image; any other argument answers -1 and writes no file.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "PackUimgImageFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The image codes by name.
struct UimgName {
    const char* name;
    char code[4];
};
const UimgName kUimgNames[] = {
    {"amp", {'A', 'M', 'P', 0}},   {"asst", {'A', 'S', 'S', 'T'}}, {"aud", {'A', 'U', 'D', 0}},
    {"boot", {'B', 'O', 'O', 'T'}}, {"fact", {'F', 'A', 'C', 'T'}}, {"iop", {'U', 'I', 0, 0}},
    {"meta", {'M', 'E', 'T', 'A'}}, {"snq", {'S', 'N', 'Q', 0}},   {"updt", {'U', 'P', 'D', 'T'}},
    {"user", {'U', 'S', 'E', 'R'}}, {"wgir", {'R', 'C', 'V', 'R'}}, {"wgit", {'T', 'X', 'T', 'R'}},
};

const uint8_t kMarker[8] = {0x4A, 0x56, 0x4C, 0x00, 0x12, 0xAB, 0x56, 0xEF};

// CRC-32 of IEEE 802.3, bit by bit.
uint32_t uimgCrc(const Bytes& bytes, size_t from, size_t to) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = from; i < to; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void putLE(Bytes& out, uint32_t value) {
    for (int k = 0; k < 4; ++k) {
        out.push_back(static_cast<uint8_t>(value >> (8 * k)));
    }
}

// The keystream of the container: a shift register of 32 bits, 5 bits shifted in per step, 7
// steps a round, 3 folds, the taps every whole 5-bit group that shares a bit with the selector,
// 24 rounds before the first word and 1 before each later one, each word used low byte first.
void uimgScramble(Bytes& bytes) {
    constexpr uint32_t kWidth = 5;
    const uint32_t selector = 0x80100421u;
    uint32_t taps = 0;
    for (uint32_t first = 0; first < 32; first += kWidth) {
        const uint32_t width = first + kWidth > 32 ? 32 - first : kWidth;
        const uint32_t group = ((1u << width) - 1u) << first;
        if ((selector & group) != 0) {
            taps |= group;
        }
    }
    uint32_t shift = 0x6A09E667u;
    const uint32_t feedback = 0xBB67AE85u;
    uint32_t rounds = 24;
    uint32_t word = 0;
    uint32_t left = 0;
    for (uint8_t& byte : bytes) {
        if (left == 0) {
            for (uint32_t round = 0; round < rounds; ++round) {
                for (int step = 0; step < 7; ++step) {
                    uint32_t t = (shift & taps) ^ feedback;
                    for (int fold = 0; fold < 3; ++fold) {
                        t ^= t >> kWidth;
                    }
                    shift = (shift << kWidth) | (t & ((1u << kWidth) - 1u));
                }
            }
            word = shift;
            left = 4;
            rounds = 1;
        }
        byte = static_cast<uint8_t>(byte ^ (word & 0xFF));
        word >>= 8;
        --left;
    }
}

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool readFile(const std::string& path, Bytes& out) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    uint8_t buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        out.insert(out.end(), buffer, buffer + got);
    }
    std::fclose(file);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    zqfuzz::ByteReader input(data, size);
    const uint8_t control = input.byte();
    std::string name;
    // A "=" of the name's own would name another file, which the model cannot know.
    for (char c : input.until(0)) {
        name.push_back(c == '=' ? '-' : c);
    }
    const size_t filler = input.u16();
    const uint8_t fill = input.byte();
    Bytes image(filler, fill);
    const Bytes rest = input.rest();
    image.insert(image.end(), rest.begin(), rest.end());

    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp != nullptr ? tmp : "/tmp";
    const std::string imagePath = folder + "/uimg-image.bin";
    const std::string outputPath = folder + "/uimg-container.bin";
    {
        std::FILE* file = std::fopen(imagePath.c_str(), "wb");
        if (file == nullptr ||
            (!image.empty() && std::fwrite(image.data(), 1, image.size(), file) != image.size())) {
            std::abort();
        }
        std::fclose(file);
    }
    ::unlink(outputPath.c_str());
    std::string argument = name;
    if ((control & 1) != 0) {
        argument += "=" + imagePath;
    } else if ((control & 2) != 0) {
        argument += "=";
    }

    // The model of the argument.
    bool written = true;
    const UimgName* entry = nullptr;
    if (!argument.empty() && isLetter(argument[0])) {
        size_t letters = 0;
        while (letters < argument.size() && isLetter(argument[letters])) {
            ++letters;
        }
        const std::string_view word(argument.data(), letters);
        written = letters < argument.size() && argument[letters] == '=' &&
                  letters + 1 < argument.size();
        if (written) {
            written = false;
            for (const UimgName& known : kUimgNames) {
                if (word == known.name) {
                    entry = &known;
                    written = true;
                }
            }
        }
    }
    Bytes model = {'U', 'I', 'M', 'G', 0, 0, 0, 0};
    putLE(model, entry != nullptr ? 1 : 0);
    if (entry != nullptr) {
        putLE(model, 5);
    }
    putLE(model, uimgCrc(model, 0, model.size()));
    if (entry != nullptr) {
        for (char c : entry->code) {
            model.push_back(static_cast<uint8_t>(c));
        }
        uint32_t version = 0;
        for (size_t i = 0; i + 8 <= image.size(); ++i) {
            if (std::equal(kMarker, kMarker + 8, image.begin() + static_cast<std::ptrdiff_t>(i))) {
                if (i + 12 <= image.size()) {
                    for (int k = 0; k < 4; ++k) {
                        version |= uint32_t{image[i + 8 + static_cast<size_t>(k)]} << (8 * k);
                    }
                }
                break;
            }
        }
        putLE(model, version);
        putLE(model, static_cast<uint32_t>(image.size()));
        putLE(model, image.empty() ? 0 : uimgCrc(image, 0, image.size()));
        model.insert(model.end(), image.begin(), image.end());
    }
    uimgScramble(model);

    const int32_t result = PackUimgImageFile(ZqString(argument.c_str()), ZqString(outputPath.c_str()));
    Bytes container;
    const bool exists = readFile(outputPath, container);
    const std::string shown = "argument \"" + zqfuzz::hexPrefix(reinterpret_cast<const uint8_t*>(argument.data()), argument.size()) + "\"";
    if (!written) {
        ZQ_FUZZ_CHECK(result == -1, shown + ": answered " + std::to_string(result) + ", not -1");
        ZQ_FUZZ_CHECK(!exists, shown + ": a container was written");
        return 0;
    }
    ZQ_FUZZ_CHECK(result == 0, shown + ": answered " + std::to_string(result));
    ZQ_FUZZ_CHECK(exists, shown + ": no container was written");
    if (container != model) {
        size_t at = 0;
        while (at < container.size() && at < model.size() && container[at] == model[at]) {
            ++at;
        }
        ZQ_FUZZ_CHECK(false, shown + ": the container (" + std::to_string(container.size()) +
                                 " bytes) differs from the model's (" +
                                 std::to_string(model.size()) + ") at byte " + std::to_string(at));
    }
    return 0;
}
