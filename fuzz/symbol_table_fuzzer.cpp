// The symbol-table image (zedor/SymbolTable.h) as the vezurozer sends it or a resource holds it:
// a count, entries {name offset, name CRC-32, unused} and a name pool.
//
// Properties, against a model of the image: it is taken exactly when it holds its 8-byte header
// and the 12-byte entries its count names (the rest is the name pool); a refused image leaves the
// table as it was; an accepted one has the count it names and the CRC-32 of its bytes as checksum;
// an entry's name is the pool's bytes from its offset to the first NUL, none when the offset is
// not inside the pool or no NUL follows inside it; a lookup by the bytes at an entry's offset (to
// the NUL or to the end of the pool: a name the pool does not end) finds the first entry that
// carries their CRC-32 and names them, else none; no name is handed out past the count.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Crc32.h"
#include "FuzzSupport.h"
#include "SymbolTable.h"

namespace {

// What the table holds before the image under test: "FX1" and "Amp".
const uint8_t kBefore[] = {2, 0, 0, 0, 0, 0, 0, 0,                  //
                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,      //
                           4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,      //
                           'F', 'X', '1', 0, 'A', 'm', 'p', 0};

uint32_t wordAt(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

// Lookups stay quick on an image that names many entries.
constexpr uint32_t kEntriesChecked = 1024;

constexpr uint64_t kHeader = 8;
constexpr uint64_t kEntry = 12;

// The image as the model reads it.
struct Model {
    bool taken = false;
    uint32_t count = 0;
    uint64_t poolStart = 0;
    const std::vector<uint8_t>* image = nullptr;

    explicit Model(const std::vector<uint8_t>& bytes) : image(&bytes) {
        if (bytes.size() < kHeader) {
            return;
        }
        count = wordAt(bytes.data());
        poolStart = kHeader + kEntry * count;
        taken = bytes.size() >= poolStart;
    }
    uint64_t offsetOf(uint32_t index) const { return wordAt(image->data() + kHeader + kEntry * index); }
    uint32_t crcOf(uint32_t index) const { return wordAt(image->data() + kHeader + kEntry * index + 4); }
    // The bytes at the entry's offset up to the first NUL or the end of the pool, and whether a
    // NUL ended them; nothing for an offset outside the pool.
    bool bytesAt(uint32_t index, std::string& bytes, bool& ended) const {
        const uint64_t poolSize = image->size() - poolStart;
        const uint64_t offset = offsetOf(index);
        if (offset >= poolSize) {
            return false;
        }
        const uint8_t* start = image->data() + poolStart + offset;
        const uint8_t* end = image->data() + image->size();
        const uint8_t* nul = std::find(start, end, uint8_t{0});
        bytes.assign(start, nul);
        ended = nul != end;
        return true;
    }
    bool names(uint32_t index, const std::string& name) const {
        std::string bytes;
        bool ended = false;
        return bytesAt(index, bytes, ended) && ended && bytes == name;
    }
    int64_t indexOf(const std::string& name) const {
        const uint32_t crc = calcCrc32(name.data(), name.size(), kCrc32Polynomial);
        for (uint32_t index = 0; index < count; ++index) {
            if (crcOf(index) == crc && names(index, name)) {
                return index;
            }
        }
        return -1;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    if (size == 0) {
        return 0;
    }
    const bool copy = (data[0] & 1) != 0;
    const bool attachedBefore = (data[0] & 2) != 0;
    // The image in a block of its own, so that a read past its end is seen.
    const std::vector<uint8_t> image(data + 1, data + size);

    SymbolTable table;
    if (attachedBefore) {
        ZQ_FUZZ_CHECK(table.attach(kBefore, sizeof kBefore, true) == 0, "the fixture is refused");
    }
    const uint32_t countBefore = table.count();
    const uint32_t checksumBefore = table.checksum();

    const Model model(image);
    const int32_t result = table.attach(image.empty() ? nullptr : image.data(), image.size(), copy);
    ZQ_FUZZ_CHECK((result == 0) == model.taken,
                  std::string("an image of ") + std::to_string(image.size()) + " bytes naming " +
                      std::to_string(model.count) + " entries was " + (result == 0 ? "taken" : "refused"));
    if (result != 0) {
        ZQ_FUZZ_CHECK(result == -1, "attach gave " + std::to_string(result));
        ZQ_FUZZ_CHECK(table.count() == countBefore && table.checksum() == checksumBefore,
                      "a refused image changed the table");
        return 0;
    }
    ZQ_FUZZ_CHECK(image.size() >= 8 && table.count() == wordAt(image.data()),
                  "the count is not the image's");
    ZQ_FUZZ_CHECK(table.checksum() == calcCrc32(image.data(), image.size(), kCrc32Polynomial),
                  "the checksum is not the image's CRC-32");
    const uint32_t count = table.count();
    ZQ_FUZZ_CHECK(table.nameAtIndex(count) == nullptr, "a name past the count");
    // A name looked up whatever the table holds (an empty table too).
    for (const char* name : {"Amp", "FX1", ""}) {
        ZQ_FUZZ_CHECK(table.indexOfName(name) == model.indexOf(name),
                      std::string("\"") + name + "\" is found at " + std::to_string(table.indexOfName(name)));
    }
    for (uint32_t index = 0; index < count && index < kEntriesChecked; ++index) {
        std::string bytes;
        bool ended = false;
        const bool inPool = model.bytesAt(index, bytes, ended);
        const char* name = table.nameAtIndex(index);
        ZQ_FUZZ_CHECK((name != nullptr) == (inPool && ended) && (name == nullptr || bytes == name),
                      "entry " + std::to_string(index) + " names \"" + (name != nullptr ? name : "(none)") +
                          "\" where the model has " + (inPool && ended ? "\"" + bytes + "\"" : "none"));
        if (!inPool) {
            continue;
        }
        // By the bytes at the entry, ended by a NUL or not: a name the pool does not end is
        // looked up too, so a lookup that reads past the pool for its NUL is seen.
        const int32_t found = table.indexOfName(bytes.c_str());
        const int64_t expected = model.indexOf(bytes);
        ZQ_FUZZ_CHECK(found == expected, "\"" + bytes + "\" (entry " + std::to_string(index) +
                                             ") is found at " + std::to_string(found) + ", not " +
                                             std::to_string(expected));
    }
    return 0;
}
