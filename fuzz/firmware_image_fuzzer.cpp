// FORM/ZqFF firmware images (update/engines/ZqFirmwareImage.h, ZqGenericUpdateEngine.h) as they
// come from a download.
//
// Properties: the free functions and the engine's ReadImageFile agree on the header, and on the
// records when they follow the header directly; extracted data is exactly the inflated size when
// it was inflated, never more than the image holds when it was stored, and nothing is handed out
// on failure.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "ZqFirmwareImage.h"
#include "ZqGenericUpdateEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    if (size > UINT32_MAX) {
        return 0;
    }
    const auto length = static_cast<uint32_t>(size);
    ImageHeader header{};
    const int32_t headerResult = readImageHeader(data, length, header);
    ZqArray<DataInfo> records(8, 8);
    const int32_t infoResult = readImageDeviceInfo(data, length, records);

    ZqGenericUpdateEngine engine(0x240000, 0xFFFFFF00);
    ImageHeader readHeader{};
    ZqArray<DataInfo> readRecords(8, 8);
    uint8_t* raw = nullptr;
    uint32_t rawSize = 0;
    const int32_t readResult =
        engine.ReadImageFile(data, length, readHeader, readRecords, raw, rawSize);
    std::unique_ptr<uint8_t[]> read(raw);
    if (readResult == 0) {
        ZQ_FUZZ_CHECK(headerResult == 0, "ReadImageFile read a header readImageHeader refused");
        ZQ_FUZZ_CHECK(std::memcmp(&header, &readHeader, sizeof header) == 0,
                      "the two readers disagree on the header");
        // ReadImageFile takes only the records right after "HEAD"; readImageDeviceInfo looks
        // past other chunks for the first "dinf". They read the same records when there is one
        // right after "HEAD"; otherwise the engine has none and the search may find some.
        if (readRecords.count() > 0) {
            ZQ_FUZZ_CHECK(infoResult == 0 && records.count() == readRecords.count(),
                          "the two readers disagree on the records right after the header");
            for (uint32_t index = 0; infoResult == 0 && index < records.count() &&
                                     index < readRecords.count();
                 ++index) {
                ZQ_FUZZ_CHECK(std::memcmp(&records[index], &readRecords[index],
                                          sizeof(DataInfo)) == 0,
                              "record " + std::to_string(index) + " differs");
            }
        }
        if (read) {
            ZQ_FUZZ_CHECK(readHeader.compression == 1 ? rawSize == readHeader.inflatedSize
                                                       : rawSize <= length,
                          "data of " + std::to_string(rawSize) + " bytes from a " +
                              std::to_string(length) + "-byte image");
        }
    } else {
        ZQ_FUZZ_CHECK(!read && rawSize == 0, "data handed out by a failed ReadImageFile");
    }

    if (headerResult == 0) {
        raw = nullptr;
        rawSize = 0;
        const int32_t openResult = engine.OpenImageFile(data, length, header, raw, rawSize);
        std::unique_ptr<uint8_t[]> opened(raw);
        if (openResult == 0) {
            ZQ_FUZZ_CHECK(opened != nullptr, "OpenImageFile succeeded without data");
            ZQ_FUZZ_CHECK(header.compression != 0 ? rawSize == header.inflatedSize
                                                  : rawSize <= length,
                          "OpenImageFile handed out " + std::to_string(rawSize) + " bytes");
        } else {
            ZQ_FUZZ_CHECK(!opened && rawSize == 0, "data handed out by a failed OpenImageFile");
        }
    }
    return 0;
}
