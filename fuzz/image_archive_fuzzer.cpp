// The firmware image archive of the chunked image transfer (update/uue/ImageArchive.h), read from
// a download in either byte order.
//
// Properties: a damaged archive is refused with the layer's own exception and nothing else;
// reading allocates at most a fixed multiple of the archive's size; an archive is read exactly
// when a model of the format takes it (magic "AIqZ", a version below 3, then the nodes: id,
// address and images, each image seven words, for version 2 its flags and map, a word size of
// 1, 2 or 4 and its words; every field whole within the bytes; words in the archive's byte order,
// a map key given twice keeping the later value), with the model's nodes, images, maps and data;
// an archive that was read writes in the same byte order and reads back the same.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "IO_Stream.h"
#include "ImageArchive.h"
#include "UUEExceptions.h"

namespace {

using ZqUUE::ImageArchive;

// The budget grows with the input: 100 bytes may allocate 100 x 64 + 65536 = 71936 bytes. A reader
// that reserved memory from a count field alone would break it with a tiny file claiming billions
// of nodes.
constexpr uint64_t kAllocationPerByte = 64;
// Covers costs that do not depend on the input's size, such as the stream object made inside the
// metered call, so that an empty archive stays within budget.
constexpr uint64_t kAllocationFloor = 64 * 1024;

// Reads the archive; false when the layer refused it.
bool readArchive(const uint8_t* bytes, size_t size, bool bigEndian, ImageArchive& archive,
                 std::string& why) {
    // Held by the base type, so that one Read call serves both byte orders.
    std::unique_ptr<ZqUUE::MemoryInStream> stream;
    if (bigEndian) {
        stream = std::make_unique<ZqUUE::PlatformMemoryInStream>(bytes, size);
    } else {
        stream = std::make_unique<ZqUUE::MemoryInStream>(bytes, size);
    }
    // Only the layer's own exception counts as a refusal. Anything else leaves this function, and
    // the first read in the entry point reports it as a failure. After a refusal the callers do
    // not look at the archive's contents.
    try {
        archive.Read(*stream);
        return true;
    } catch (const ZqUUE::Exception& refused) {
        why = refused.what();
        return false;
    }
}

// The place is updated on the way down, before the fields there are compared, so it names the
// difference only when the result is false. After a match it still holds the last place visited.
bool sameArchive(const ImageArchive& a, const ImageArchive& b, std::string& where) {
    if (a.nodes.size() != b.nodes.size()) {
        where = "the node count";
        return false;
    }
    for (size_t n = 0; n < a.nodes.size(); ++n) {
        const auto& x = *a.nodes[n];
        const auto& y = *b.nodes[n];
        where = "node " + std::to_string(n);
        if (x.nodeId != y.nodeId || x.nodeAddress != y.nodeAddress ||
            x.images.size() != y.images.size()) {
            return false;
        }
        for (size_t i = 0; i < x.images.size(); ++i) {
            const auto& p = x.images[i]->info;
            const auto& q = y.images[i]->info;
            where = "node " + std::to_string(n) + " image " + std::to_string(i);
            // The data alone cannot tell layouts apart: four equal bytes may be four words of size
            // 1 or one word of size 4, so size and count are compared as well.
            if (p.imageId != q.imageId || p.version != q.version || p.thirdWord != q.thirdWord ||
                p.wordSize != q.wordSize || p.wordCount != q.wordCount ||
                p.fifthWord != q.fifthWord || p.sixthWord != q.sixthWord || p.flags != q.flags ||
                p.map != q.map || x.images[i]->data != y.images[i]->data) {
                return false;
            }
        }
    }
    return true;
}


// The format read straight from the bytes, without the layer's streams.
struct ArchiveModel {
    struct Image {
        // In file order: image id, version, third word, word size, word count, fifth and sixth
        // word. The parser relies on index 3 being the word size and index 4 the word count.
        uint32_t words[7] = {};
        // Stays 0, and the map empty, for versions 0 and 1, so the comparison also checks that the
        // reader leaves both unset there.
        uint32_t flags = 0;
        std::map<uint32_t, uint32_t> map;
        std::vector<uint8_t> data;  // each word in host order
    };
    struct Node {
        uint32_t id = 0;
        uint32_t address = 0;
        std::vector<Image> images;
    };
    // When false, the nodes may still hold those parsed before the failure and must not be
    // compared.
    bool taken = false;
    std::vector<Node> nodes;

    ArchiveModel(const uint8_t* bytes, size_t size, bool bigEndian)
        : bytes_(bytes), size_(size), bigEndian_(bigEndian) {
        taken = parse();
    }

private:
    bool word(uint32_t& out) {
        // The position never passes the size, because it only advances after a check like this
        // one, so the unsigned subtraction cannot wrap.
        if (size_ - at_ < 4) {
            return false;
        }
        out = 0;
        for (int k = 0; k < 4; ++k) {
            const uint32_t byte = bytes_[at_ + static_cast<size_t>(k)];
            // The bytes 12 34 56 78 (hex) give 0x12345678 in big-endian order and 0x78563412 in
            // little-endian order. The byte is widened to unsigned first, so a shift by 24 cannot
            // reach a sign bit.
            out |= byte << (bigEndian_ ? 8 * (3 - k) : 8 * k);
        }
        at_ += 4;
        return true;
    }
    bool parse() {
        uint32_t magic = 0;
        uint32_t version = 0;
        uint32_t count = 0;
        if (!word(magic) || magic != ImageArchive::kMagic || !word(version) || version >= 3 ||
            !word(count)) {
            return false;
        }
        // The count is not trusted for a reservation. A node takes at least 12 bytes, so a huge
        // count ends at the first word that does not fit.
        for (uint32_t n = 0; n < count; ++n) {
            Node node;
            uint32_t images = 0;
            if (!word(node.id) || !word(node.address) || !word(images)) {
                return false;
            }
            for (uint32_t i = 0; i < images; ++i) {
                Image image;
                for (uint32_t& w : image.words) {
                    if (!word(w)) {
                        return false;
                    }
                }
                if (version >= 2) {
                    uint32_t entries = 0;
                    if (!word(image.flags) || !word(entries)) {
                        return false;
                    }
                    for (uint32_t e = 0; e < entries; ++e) {
                        uint32_t key = 0;
                        uint32_t value = 0;
                        if (!word(key) || !word(value)) {
                            return false;
                        }
                        // Assignment lets the later value win; insert or emplace would keep the
                        // earlier one.
                        image.map[key] = value;
                    }
                }
                const uint32_t wordSize = image.words[3];
                // Multiplied in 64 bits: a word size of 4 with a count of 0x40000000 is 2^32,
                // which would wrap to 0 in 32 bits and pass the bounds check below.
                const uint64_t total = uint64_t{wordSize} * image.words[4];
                // Refusing a word size of 0 also matters for the reversal loop below, which steps
                // by the word size and would not advance.
                if ((wordSize != 1 && wordSize != 2 && wordSize != 4) || total > size_ - at_) {
                    return false;
                }
                image.data.assign(bytes_ + at_, bytes_ + at_ + total);
                // The reversal yields host order on a little-endian machine: with a word size of
                // 2, the bytes 12 34 become 34 12. The total is a multiple of the word size, so no
                // partial word is left over.
                if (bigEndian_) {
                    for (size_t w = 0; w + wordSize <= image.data.size(); w += wordSize) {
                        std::reverse(image.data.begin() + static_cast<std::ptrdiff_t>(w),
                                     image.data.begin() + static_cast<std::ptrdiff_t>(w + wordSize));
                    }
                }
                at_ += total;
                node.images.push_back(std::move(image));
            }
            nodes.push_back(std::move(node));
        }
        // Bytes after the last node are not examined, so an archive with a tail is still taken,
        // and so is one with a count of 0.
        return true;
    }

    const uint8_t* bytes_;
    size_t size_;
    bool bigEndian_;
    size_t at_ = 0;
};

// The archive read against the model; empty text when they agree.
std::string modelDifference(const ImageArchive& archive, const ArchiveModel& model) {
    if (archive.nodes.size() != model.nodes.size()) {
        return std::to_string(archive.nodes.size()) + " nodes, the model " +
               std::to_string(model.nodes.size());
    }
    for (size_t n = 0; n < model.nodes.size(); ++n) {
        const auto& node = *archive.nodes[n];
        const ArchiveModel::Node& want = model.nodes[n];
        const std::string where = "node " + std::to_string(n);
        if (node.nodeId != want.id || node.nodeAddress != want.address ||
            node.images.size() != want.images.size()) {
            return where;
        }
        for (size_t i = 0; i < want.images.size(); ++i) {
            const auto& image = *node.images[i];
            const ArchiveModel::Image& w = want.images[i];
            // Must list the fields in the order of the model's seven words, since they are
            // compared by position.
            const uint32_t read[7] = {image.info.imageId,   image.info.version,  image.info.thirdWord,
                                      image.info.wordSize,  image.info.wordCount, image.info.fifthWord,
                                      image.info.sixthWord};
            if (!std::equal(read, read + 7, w.words) || image.info.flags != w.flags ||
                image.info.map != w.map || image.data != w.data) {
                return where + " image " + std::to_string(i);
            }
        }
    }
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    if (size == 0) {
        return 0;
    }
    // Only the lowest bit of the first byte chooses the byte order; the archive starts at the
    // second byte and may be empty.
    const bool bigEndian = (data[0] & 1) != 0;
    const uint8_t* bytes = data + 1;
    const size_t length = size - 1;

    ImageArchive archive;
    std::string why;
    bool read = false;
    {
        // Lives only in this block, and is checked before the model is built, so the model's own
        // vectors and maps do not count against the reader.
        zqfuzz::AllocationMeter meter;
        try {
            read = readArchive(bytes, length, bigEndian, archive, why);
        } catch (const std::exception& other) {
            ZQ_FUZZ_CHECK(false, std::string("reading threw another exception: ") + other.what());
        }
        ZQ_FUZZ_CHECK(meter.bytes() <= kAllocationPerByte * length + kAllocationFloor,
                      "reading " + std::to_string(length) + " bytes allocated " +
                          std::to_string(meter.bytes()));
    }
    const ArchiveModel model(bytes, length, bigEndian);
    ZQ_FUZZ_CHECK(read == model.taken, std::string("an archive the model ") +
                                           (model.taken ? "takes is refused: " + why : "refuses is read"));
    // Both must have accepted: after a disagreement one side may be incomplete.
    if (read && model.taken) {
        const std::string difference = modelDifference(archive, model);
        ZQ_FUZZ_CHECK(difference.empty(), "the archive read differs from the model at " + difference);
    }
    if (!read) {
        return 0;
    }

    // The writer has to use the byte order of the input, because the result is read back below
    // with the same flag.
    std::unique_ptr<ZqUUE::MemoryOutStream> out;
    if (bigEndian) {
        out = std::make_unique<ZqUUE::PlatformMemoryOutStream>();
    } else {
        out = std::make_unique<ZqUUE::MemoryOutStream>();
    }
    try {
        archive.Write(*out);
    } catch (const std::exception& failed) {
        ZQ_FUZZ_CHECK(false, std::string("an archive that was read cannot be written: ") +
                                 failed.what());
        return 0;
    }
    ImageArchive again;
    const bool readAgain = readArchive(out->bytes().data(), out->bytes().size(), bigEndian, again,
                                       why);
    ZQ_FUZZ_CHECK(readAgain, "the written archive is refused: " + why);
    std::string where;
    // The archives are compared rather than their bytes, since a repeated map key in the input is
    // held once and cannot be written twice. The first operand keeps a refused archive out of the
    // comparison.
    ZQ_FUZZ_CHECK(!readAgain || sameArchive(archive, again, where),
                  "the written archive reads back differently at " + where);
    return 0;
}
