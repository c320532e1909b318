#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "IO_Stream.h"

// The container of firmware images for the chunked image transfer: nodes (one per target inside
// a device), each with the images that may be written to it. One Serialize per level runs in
// both directions; the stream decides the byte order. Reading bounds every count by the bytes the
// stream has left, so a damaged archive is refused before anything large is allocated.
namespace ZqUUE {

struct SerializeContext {
    uint32_t version = 0;
    uint8_t writing = 0;
    IO_Stream* stream = nullptr;
};

class ISerializable {
public:
    virtual ~ISerializable() = default;
    // Read entry and write entry: build the context and run Serialize. Throw Exception.
    void Read(IO_Stream& stream);
    void Write(IO_Stream& stream);
    virtual void Serialize(SerializeContext& context) = 0;
};

struct ImageInfo {
    uint32_t imageId = 0;
    uint32_t version = 0;
    uint32_t thirdWord = 0;
    uint32_t wordSize = 0;
    uint32_t wordCount = 0;
    uint32_t fifthWord = 0;
    uint32_t sixthWord = 0;
    uint32_t flags = 0;
    std::map<uint32_t, uint32_t> map;
};

class ImageArchive : public ISerializable {
public:
    class Image : public ISerializable {
    public:
        ImageInfo info;
        std::vector<uint8_t> data;  // word size times word count bytes
        void Serialize(SerializeContext& context) override;
    };

    class Node : public ISerializable {
    public:
        uint32_t nodeId = 0;
        uint32_t nodeAddress = 0;
        std::vector<std::unique_ptr<Image>> images;
        void Serialize(SerializeContext& context) override;
    };

    static constexpr uint32_t kMagic = uint32_t('A') | uint32_t('I') << 8 | uint32_t('q') << 16 | uint32_t('Z') << 24;
    static constexpr uint32_t kVersion = 2;

    std::vector<std::unique_ptr<Node>> nodes;
    void Serialize(SerializeContext& context) override;
};

}  // namespace ZqUUE
