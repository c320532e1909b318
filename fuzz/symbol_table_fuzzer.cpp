// The symbol-table image (zedor/SymbolTable.h) as the vezurozer sends it or a resource holds it:
// a count, entries {name offset, name CRC-32, unused} and a name pool.
//
// Properties: a refused image leaves the table as it was; an accepted one has the count it
// names and the CRC-32 of its bytes as checksum; every name handed out ends inside the image,
// and a name whose entry carries its CRC-32 is found again at its own or an earlier entry, which
// holds the same name; no name is handed out past the count.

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

    const int32_t result = table.attach(image.empty() ? nullptr : image.data(), image.size(), copy);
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
    for (uint32_t index = 0; index < count && index < kEntriesChecked; ++index) {
        const char* name = table.nameAtIndex(index);
        if (name == nullptr) {
            continue;
        }
        const size_t length = std::strlen(name);
        const uint8_t* entry = image.data() + 8 + 12 * static_cast<size_t>(index);
        if (wordAt(entry + 4) != calcCrc32(name, length, kCrc32Polynomial)) {
            continue;
        }
        const int32_t found = table.indexOfName(name);
        ZQ_FUZZ_CHECK(found >= 0 && static_cast<uint32_t>(found) <= index,
                      "entry " + std::to_string(index) + " is found at " + std::to_string(found));
        if (found >= 0) {
            const char* again = table.nameAtIndex(static_cast<uint32_t>(found));
            ZQ_FUZZ_CHECK(again != nullptr && std::strcmp(again, name) == 0,
                          "the entry found holds another name");
        }
    }
    return 0;
}
