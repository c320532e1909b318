// FORM/ZqFF firmware images (update/engines/ZqFirmwareImage.h, ZqGenericUpdateEngine.h) as they
// come from a download.
//
// Properties, against a model of the image's bytes written here (it calls no reader): the form
// ("FORM", its size, "ZqFF") and every read within both the form and the image; "HEAD" of 52
// bytes first; readImageHeader takes exactly those images, with the header's words big-endian;
// ReadImageFile takes the "dinf" records of 16 bytes right after "HEAD" up to the first chunk of
// another name whose header is whole (a record of another size, or a header cut by the form or
// the image, refuses the image), then a "data" chunk there, if any, lying whole in the form and
// the image, inflated (zlib, exactly to the header's size, at most 256 MiB) for compression 1
// and stored otherwise; readImageDeviceInfo looks for the first "dinf" from the form's second
// chunk on (stepping over each chunk's size, a container's header whole) and takes the records
// from there the same way, refusing a search that finds none; OpenImageFile takes the first
// "data" chunk from the form's second chunk on, inflated for any compression but 0. Each
// reader hands out exactly the model's header, records and data, and nothing on failure.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <zlib.h>

#include <optional>
#include <vector>

#include "FuzzSupport.h"
#include "ZqFirmwareImage.h"
#include "ZqGenericUpdateEngine.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kMaxInflated = 256u << 20;

uint32_t bigEndian(const uint8_t* at) {
    return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | uint32_t{at[3]};
}

uint32_t idOf(const char (&name)[5]) {
    return bigEndian(reinterpret_cast<const uint8_t*>(name));
}

// The image as the format describes it: reads must lie within the form and within the bytes.
struct ImageModel {
    const uint8_t* data;
    uint64_t size;
    uint64_t formEnd = 0;

    bool fits(uint64_t at, uint64_t count) const {
        return at + count <= formEnd && at + count <= size;
    }
    // The form's header whole, "FORM" and "ZqFF"; its end is 8 bytes past its size field.
    bool form() {
        if (size < 12 || bigEndian(data) != idOf("FORM") || bigEndian(data + 8) != idOf("ZqFF")) {
            return false;
        }
        formEnd = 8 + uint64_t{bigEndian(data + 4)};
        return true;
    }
    uint32_t id(uint64_t at) const { return bigEndian(data + at); }
    uint32_t chunkSize(uint64_t at) const { return bigEndian(data + at + 4); }
    static bool isContainer(uint32_t id) {
        return id == idOf("FORM") || id == idOf("RIFF") || id == idOf("LIST");
    }
    // A chunk's header is whole: 8 bytes, 12 for a container (its type too).
    bool headerWhole(uint64_t at) const {
        return fits(at, 8) && (!isContainer(id(at)) || fits(at, 12));
    }
    // The header words, big-endian, the byte fields as they stand.
    static ImageHeader header(const uint8_t* bytes) {
        ImageHeader out{};
        out.word0 = bigEndian(bytes);
        out.word4 = bigEndian(bytes + 4);
        out.targetDeviceId = bigEndian(bytes + 8);
        out.compression = bigEndian(bytes + 12);
        out.inflatedSize = bigEndian(bytes + 16);
        std::memcpy(out.bytes20, bytes + 20, sizeof out.bytes20);
        out.word36 = bigEndian(bytes + 36);
        std::memcpy(out.bytes40, bytes + 40, sizeof out.bytes40);
        return out;
    }
    // "HEAD" of 52 bytes as the form's first chunk.
    std::optional<ImageHeader> head() {
        if (!form() || !fits(12, 8) || id(12) != idOf("HEAD") || chunkSize(12) != 52 ||
            !fits(20, 52)) {
            return std::nullopt;
        }
        return header(data + 20);
    }
    // Records of 16 bytes from `at` up to a whole header of another chunk (left in `at`); none
    // when a record's size is another or a header or record is cut.
    bool records(uint64_t& at, std::vector<DataInfo>& out) const {
        for (;;) {
            if (!fits(at, 8)) {
                return false;
            }
            if (id(at) != idOf("dinf")) {
                return true;
            }
            if (chunkSize(at) != 16 || !fits(at + 8, 16)) {
                return false;
            }
            const uint8_t* r = data + at + 8;
            out.push_back(DataInfo{bigEndian(r), bigEndian(r + 4), bigEndian(r + 8),
                                   bigEndian(r + 12)});
            at += 24;
        }
    }
    // The first chunk of that name from the form's second chunk on, stepping over each chunk's
    // size (a step past the bytes stops at their end).
    bool find(uint32_t name, uint64_t& at) const {
        at = 12;
        for (;;) {
            if (!headerWhole(at)) {
                return false;
            }
            at = std::min<uint64_t>(at + 8 + chunkSize(at), size);
            if (!headerWhole(at)) {
                return false;
            }
            if (id(at) == name) {
                return true;
            }
        }
    }
    // The "data" chunk at `at`, whole in the form and the bytes, stored or inflated to exactly
    // `inflatedSize` (zlib's own inflate, whatever follows the stream's end left unread).
    bool dataChunk(uint64_t at, bool compressed, uint32_t inflatedSize, Bytes& out) const {
        if (compressed && inflatedSize > kMaxInflated) {
            return false;
        }
        const uint64_t length = chunkSize(at);
        if (!fits(at, 8 + length)) {
            return false;
        }
        const uint8_t* stored = data + at + 8;
        if (!compressed) {
            out.assign(stored, stored + length);
            return true;
        }
        z_stream stream{};
        if (inflateInit(&stream) != Z_OK) {
            return false;
        }
        stream.next_in = const_cast<uint8_t*>(stored);
        stream.avail_in = static_cast<uInt>(length);
        uint8_t window[4096];
        int status = Z_OK;
        while (status == Z_OK && out.size() <= inflatedSize) {
            stream.next_out = window;
            stream.avail_out = sizeof window;
            status = inflate(&stream, Z_NO_FLUSH);
            out.insert(out.end(), window, window + (sizeof window - stream.avail_out));
            if (status == Z_BUF_ERROR && stream.avail_out != 0) {
                break;  // the input ended inside the stream
            }
            if (status == Z_BUF_ERROR) {
                status = Z_OK;
            }
        }
        inflateEnd(&stream);
        return status == Z_STREAM_END && out.size() == inflatedSize;
    }
};

struct FileModel {
    bool taken = false;
    ImageHeader header{};
    std::vector<DataInfo> records;
    bool hasData = false;
    Bytes data;
};

// ReadImageFile: "HEAD", the records right after it, then "data" if it stands there.
FileModel readFileModel(const uint8_t* bytes, uint64_t size) {
    FileModel model;
    ImageModel image{bytes, size};
    const std::optional<ImageHeader> head = image.head();
    if (!head) {
        return model;
    }
    uint64_t at = 72;
    if (!image.records(at, model.records) || !image.headerWhole(at)) {
        return FileModel{};
    }
    model.header = *head;
    if (image.id(at) == idOf("data")) {
        model.hasData = true;
        if (!image.dataChunk(at, head->compression == 1, head->inflatedSize, model.data)) {
            return FileModel{};
        }
    }
    model.taken = true;
    return model;
}

bool sameHeader(const ImageHeader& a, const ImageHeader& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameRecords(const ZqArray<DataInfo>& read, const std::vector<DataInfo>& model) {
    if (read.count() != model.size()) {
        return false;
    }
    for (uint32_t index = 0; index < read.count(); ++index) {
        if (std::memcmp(&read[index], &model[index], sizeof(DataInfo)) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    if (size > UINT32_MAX) {
        return 0;
    }
    const auto length = static_cast<uint32_t>(size);
    ImageModel image{data, size};

    ImageHeader header{};
    const int32_t headerResult = readImageHeader(data, length, header);
    const std::optional<ImageHeader> modelHead = image.head();
    ZQ_FUZZ_CHECK((headerResult == 0) == modelHead.has_value(),
                  "readImageHeader " + std::string(headerResult == 0 ? "took" : "refused") +
                      " an image the model " + (modelHead ? "takes" : "refuses"));
    if (headerResult == 0 && modelHead) {
        ZQ_FUZZ_CHECK(sameHeader(header, *modelHead), "readImageHeader misread the header");
    }

    ZqArray<DataInfo> records(8, 8);
    const int32_t infoResult = readImageDeviceInfo(data, length, records);
    std::vector<DataInfo> modelRecords;
    uint64_t at = 0;
    const bool infoTaken = image.form() && image.find(idOf("dinf"), at) &&
                           image.records(at, modelRecords) && !modelRecords.empty();
    ZQ_FUZZ_CHECK((infoResult == 0) == infoTaken,
                  "readImageDeviceInfo " + std::string(infoResult == 0 ? "took" : "refused") +
                      " records the model " + (infoTaken ? "takes" : "refuses"));
    if (infoResult == 0 && infoTaken) {
        ZQ_FUZZ_CHECK(sameRecords(records, modelRecords),
                      "readImageDeviceInfo read " + std::to_string(records.count()) +
                          " records where the model has " + std::to_string(modelRecords.size()));
    }

    ZqGenericUpdateEngine engine(0x240000, 0xFFFFFF00);
    ImageHeader readHeader{};
    ZqArray<DataInfo> readRecords(8, 8);
    uint8_t* raw = nullptr;
    uint32_t rawSize = 0;
    const int32_t readResult =
        engine.ReadImageFile(data, length, readHeader, readRecords, raw, rawSize);
    std::unique_ptr<uint8_t[]> read(raw);
    const FileModel model = readFileModel(data, size);
    ZQ_FUZZ_CHECK((readResult == 0) == model.taken,
                  "ReadImageFile " + std::string(readResult == 0 ? "took" : "refused") +
                      " an image the model " + (model.taken ? "takes" : "refuses"));
    if (readResult == 0 && model.taken) {
        ZQ_FUZZ_CHECK(sameHeader(readHeader, model.header), "ReadImageFile misread the header");
        ZQ_FUZZ_CHECK(sameRecords(readRecords, model.records),
                      "ReadImageFile read " + std::to_string(readRecords.count()) +
                          " records where the model has " + std::to_string(model.records.size()));
        ZQ_FUZZ_CHECK((read != nullptr) == model.hasData &&
                          (!read || Bytes(read.get(), read.get() + rawSize) == model.data),
                      "ReadImageFile handed out " + std::to_string(rawSize) +
                          " bytes of data where the model has " +
                          (model.hasData ? std::to_string(model.data.size()) : "none"));
    }
    if (readResult != 0) {
        ZQ_FUZZ_CHECK(!read && rawSize == 0, "data handed out by a failed ReadImageFile");
    }

    if (headerResult == 0) {
        raw = nullptr;
        rawSize = 0;
        const int32_t openResult = engine.OpenImageFile(data, length, header, raw, rawSize);
        std::unique_ptr<uint8_t[]> opened(raw);
        Bytes modelData;
        uint64_t dataAt = 0;
        const bool openTaken =
            image.form() && image.find(idOf("data"), dataAt) &&
            image.dataChunk(dataAt, header.compression != 0, header.inflatedSize, modelData);
        ZQ_FUZZ_CHECK((openResult == 0) == openTaken,
                      "OpenImageFile " + std::string(openResult == 0 ? "took" : "refused") +
                          " data the model " + (openTaken ? "takes" : "refuses"));
        if (openResult == 0) {
            ZQ_FUZZ_CHECK(opened != nullptr, "OpenImageFile succeeded without data");
            ZQ_FUZZ_CHECK(!openTaken || Bytes(opened.get(), opened.get() + rawSize) == modelData,
                          "OpenImageFile handed out " + std::to_string(rawSize) +
                              " bytes other than the model's " + std::to_string(modelData.size()));
        } else {
            ZQ_FUZZ_CHECK(!opened && rawSize == 0, "data handed out by a failed OpenImageFile");
        }
    }
    return 0;
}
