// The firmware image archive of the chunked image transfer (update/uue/ImageArchive.h), read from
// a download in either byte order.
//
// Properties: a damaged archive is refused with the layer's own exception and nothing else;
// reading allocates at most a fixed multiple of the archive's size; an archive that was read
// writes in the same byte order and reads back the same, nodes, images, maps and data.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "IO_Stream.h"
#include "ImageArchive.h"
#include "UUEExceptions.h"

namespace {

using ZqUUE::ImageArchive;

constexpr uint64_t kAllocationPerByte = 64;
constexpr uint64_t kAllocationFloor = 64 * 1024;

// Reads the archive; false when the layer refused it.
bool readArchive(const uint8_t* bytes, size_t size, bool bigEndian, ImageArchive& archive,
                 std::string& why) {
    std::unique_ptr<ZqUUE::MemoryInStream> stream;
    if (bigEndian) {
        stream = std::make_unique<ZqUUE::PlatformMemoryInStream>(bytes, size);
    } else {
        stream = std::make_unique<ZqUUE::MemoryInStream>(bytes, size);
    }
    try {
        archive.Read(*stream);
        return true;
    } catch (const ZqUUE::Exception& refused) {
        why = refused.what();
        return false;
    }
}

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    if (size == 0) {
        return 0;
    }
    const bool bigEndian = (data[0] & 1) != 0;
    const uint8_t* bytes = data + 1;
    const size_t length = size - 1;

    ImageArchive archive;
    std::string why;
    bool read = false;
    {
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
    if (!read) {
        return 0;
    }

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
    ZQ_FUZZ_CHECK(!readAgain || sameArchive(archive, again, where),
                  "the written archive reads back differently at " + where);
    return 0;
}
