// Extra descriptor blocks of a USB configuration or interface as a device reports them, searched
// for the DFU functional descriptor (devicelib/ZqUsbDfuDescriptor.h).
//
// Properties: no byte past the block is read; when a descriptor is found, its bytes are the
// first at most 9 bytes of a whole type 0x21 descriptor that the length bytes lead to from the
// start of the block.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "ZqUsbDfuDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    // An exact copy, so that a read past the block is a read past an allocation.
    std::vector<uint8_t> block(data, data + size);
    uint8_t functional[kZqDfuFunctionalDescriptorSize] = {};
    const bool found = ZqUsbFindDfuFunctionalDescriptor(
        block.empty() ? nullptr : block.data(), static_cast<int>(block.size()), functional);

    // The first whole descriptor of type 0x21 along the chain of length bytes.
    size_t position = 0;
    const uint8_t* expected = nullptr;
    size_t expectedLength = 0;
    while (size - position >= 2) {
        const size_t length = data[position];
        if (length < 2 || length > size - position) {
            break;
        }
        if (data[position + 1] == kZqDfuFunctionalDescriptorType) {
            expected = data + position;
            expectedLength = length < sizeof functional ? length : sizeof functional;
            break;
        }
        position += length;
    }
    ZQ_FUZZ_CHECK(found == (expected != nullptr), "found where the chain has none, or missed it");
    if (found && expected != nullptr) {
        ZQ_FUZZ_CHECK(std::memcmp(functional, expected, expectedLength) == 0,
                      "copied bytes differ from the descriptor");
        for (size_t i = expectedLength; i < sizeof functional; ++i) {
            ZQ_FUZZ_CHECK(functional[i] == 0, "bytes past a short descriptor not cleared");
        }
    }
    return 0;
}
