#include "ImageArchive.h"

#include <cassert>
#include <cstring>

#include "UUEExceptions.h"

namespace ZqUUE {
namespace {

const char* const kInvalidFormat = "Invalid file format!";
const char* const kInvalidVersion = "Invalid file format version!";

// The smallest number of bytes one node and one image take in the archive, so that a count can
// be checked against the bytes left before it is looped over.
constexpr uint64_t kNodeMinBytes = 3 * 4;
constexpr uint64_t kImageMinBytesV1 = 7 * 4;
constexpr uint64_t kImageMinBytesV2 = 9 * 4;
constexpr uint64_t kMapEntryBytes = 2 * 4;

void SerializeU32(SerializeContext& context, uint32_t& value) {
    if (context.writing) {
        context.stream->Write(&value, 4, 1);
        return;
    }
    // A field cut short is a damaged archive, never a field left at its old value.
    if (context.stream->Read(&value, 4, 1) != 1) throw Exception(kInvalidFormat);
}

// Reads a count and refuses it when count elements of at least elementBytes each cannot be left.
void SerializeCount(SerializeContext& context, uint32_t& count, uint64_t elementBytes) {
    SerializeU32(context, count);
    if (!context.writing && uint64_t(count) * elementBytes > context.stream->BytesLeft())
        throw Exception(kInvalidFormat);
}

template <typename T>
void SerializeList(SerializeContext& context, std::vector<std::unique_ptr<T>>& list, uint64_t minBytes) {
    uint32_t count = static_cast<uint32_t>(list.size());
    if (!context.writing) list.clear();
    SerializeCount(context, count, minBytes);
    if (context.writing) {
        for (auto& element : list) element->Serialize(context);
        return;
    }
    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        auto element = std::make_unique<T>();
        element->Serialize(context);
        list.push_back(std::move(element));
    }
}

}  // namespace

void ISerializable::Read(IO_Stream& stream) {
    SerializeContext context{0, 0, &stream};
    Serialize(context);
}

void ISerializable::Write(IO_Stream& stream) {
    SerializeContext context{0, 1, &stream};
    Serialize(context);
}

void ImageArchive::Serialize(SerializeContext& context) {
    uint32_t magic = kMagic;
    SerializeU32(context, magic);
    if (magic != kMagic) throw Exception(kInvalidFormat);
    context.version = kVersion;
    SerializeU32(context, context.version);
    if (context.version >= 3) throw Exception(kInvalidVersion);
    SerializeList(context, nodes, kNodeMinBytes);
}

void ImageArchive::Node::Serialize(SerializeContext& context) {
    SerializeU32(context, nodeId);
    SerializeU32(context, nodeAddress);
    SerializeList(context, images, context.version >= 2 ? kImageMinBytesV2 : kImageMinBytesV1);
}

void ImageArchive::Image::Serialize(SerializeContext& context) {
    SerializeU32(context, info.imageId);
    SerializeU32(context, info.version);
    SerializeU32(context, info.thirdWord);
    SerializeU32(context, info.wordSize);
    SerializeU32(context, info.wordCount);
    SerializeU32(context, info.fifthWord);
    SerializeU32(context, info.sixthWord);
    if (context.version >= 2) {
        SerializeU32(context, info.flags);
        uint32_t count = static_cast<uint32_t>(info.map.size());
        SerializeCount(context, count, kMapEntryBytes);
        if (context.writing) {
            for (auto [mapKey, value] : info.map) {
                uint32_t key = mapKey;
                SerializeU32(context, key);
                SerializeU32(context, value);
            }
        } else {
            info.map.clear();
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t key = 0, value = 0;
                SerializeU32(context, key);
                SerializeU32(context, value);
                info.map[key] = value;  // a key seen twice keeps the later value
            }
        }
    } else if (!context.writing) {
        info.map.clear();
        info.flags = 0;
    }

    // Word sizes other than 1, 2 and 4 would also reach the checksum's assertion later on.
    if (info.wordSize != 1 && info.wordSize != 2 && info.wordSize != 4) throw Exception(kInvalidFormat);
    const uint64_t bytes = uint64_t(info.wordSize) * info.wordCount;
    if (!context.writing) {
        if (bytes > context.stream->BytesLeft()) throw Exception(kInvalidFormat);
        data.assign(static_cast<size_t>(bytes), 0);
    }
    assert(data.size() >= bytes && "image data without storage");
    if (info.wordCount == 0) return;
    if (context.writing) {
        context.stream->Write(data.data(), info.wordSize, info.wordCount);
    } else if (context.stream->Read(data.data(), info.wordSize, info.wordCount) != info.wordCount) {
        throw Exception(kInvalidFormat);
    }
}

}  // namespace ZqUUE
