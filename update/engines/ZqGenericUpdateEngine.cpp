/*
 * Holds what the update engines share: unpacking an image, throttled progress reports, suspension
 * and the entry of the update thread. UpdateThreadProc resets the progress mark and calls the
 * virtual RunUpdate, which a derived engine replaces with its transfer. OpenImageFile and
 * ReadImageFile walk the same form in different ways but end in the same helper, which allocates,
 * reads and inflates the data. Both clear their outputs first, and the caller owns the array they
 * hand out.
 */
#include "ZqGenericUpdateEngine.h"

#include <zlib.h>

#include <memory>
#include <new>

#include "ZqDevLibIFFReader.h"
#include "ZqMemoryFileStatic.h"
#include "ZqUpdateEngineResult.h"

namespace {

// The two callers treat an unknown compression word differently. With a word of 2, OpenImageFile
// (forAnyCompression) tries to inflate the data, while ReadImageFile (onlyForZlib) hands it out as
// stored.
enum class Inflate { forAnyCompression, onlyForZlib };

// Reads the "data" chunk at the reader's position into new[] bytes and inflates them when the
// header asks for it. Every size is checked before it is allocated: the chunk must lie inside
// the form and the image, and the inflated size must stay below the cap.
int32_t readDataChunk(ZqDevLibIFFReader& reader, const ImageHeader& header, Inflate rule,
                      uint8_t*& data, uint32_t& dataSize) {
    const bool inflate = rule == Inflate::forAnyCompression ? header.compression != 0
                                                             : header.compression == 1;
    // Checked before anything is read or allocated, as the size comes from the image. A size equal
    // to the cap still passes.
    if (inflate && header.inflatedSize > ZqGenericUpdateEngine::kMaxInflatedSize) {
        return kZqUpdateBadSize;
    }
    uint32_t chunkSize = 0;
    if (const int32_t result = reader.PeekWholeChunk(nullptr, &chunkSize); result < 0) {
        return result;
    }
    // An empty chunk gets a one-byte array, so success gives a non-null pointer even with a
    // dataSize of 0.
    std::unique_ptr<uint8_t[]> stored(new (std::nothrow) uint8_t[chunkSize == 0 ? 1 : chunkSize]);
    if (!stored) {
        return kZqUpdateBadSize;
    }
    uint32_t readSize = 0;
    if (const int32_t result = reader.ReadChunkData(nullptr, &readSize, stored.get(), chunkSize);
        result < 0) {
        return result;
    }
    if (!inflate) {
        data = stored.release();
        dataSize = chunkSize;
        return 0;
    }
    std::unique_ptr<uint8_t[]> inflated(
        new (std::nothrow) uint8_t[header.inflatedSize == 0 ? 1 : header.inflatedSize]);
    if (!inflated) {
        return kZqUpdateBadSize;
    }
    // Goes in as the capacity and comes back as the bytes written. A longer stream makes
    // uncompress fail, but a shorter one still gives Z_OK: with 4096 in the header and 4000
    // produced, only the comparison refuses it.
    uLongf produced = header.inflatedSize;
    if (uncompress(inflated.get(), &produced, stored.get(), chunkSize) != Z_OK ||
        produced != header.inflatedSize) {
        return kZqUpdateBadSize;
    }
    data = inflated.release();
    dataSize = header.inflatedSize;
    return 0;
}

}  // namespace

ZqGenericUpdateEngine::ZqGenericUpdateEngine(uint32_t deviceId, uint32_t deviceIdMask)
    : deviceId_(deviceId), deviceIdMask_(deviceIdMask) {}

int32_t ZqGenericUpdateEngine::Cancel() {
    return kZqUpdateNotSupported;
}

int32_t ZqGenericUpdateEngine::RunUpdate() {
    return kZqUpdateNotSupported;
}

// The rise is measured from the last value reported, not the last one offered, so small steps add
// up: after 0.5, a 0.5005 is held back and a 0.502 goes through. A negative mark lets the next
// value through whatever it is.
void ZqGenericUpdateEngine::ReportProgress(float fraction) {
    if (listener_ == nullptr) {
        return;
    }
    if (lastProgress_ >= 0.0f &&
        static_cast<double>(fraction) - static_cast<double>(lastProgress_) <= 0.001) {
        return;
    }
    lastProgress_ = fraction;
    listener_->OnUpdateProgress(fraction);
}

bool ZqGenericUpdateEngine::Suspend(uint32_t detail) {
    if (listener_ == nullptr) {
        return false;
    }
    // Cleared before the report, so that a Resume the listener answers with at once is not
    // lost.
    suspension_.reset();
    listener_->OnUpdateStatus(kUpdateSuspended, detail);
    return suspension_.wait(0xFFFFFFFFu);
}

void ZqGenericUpdateEngine::Resume() {
    suspension_.set();
}

void ZqGenericUpdateEngine::SetListener(UpdateEngineListener* listener) {
    listener_ = listener;
}

int32_t ZqGenericUpdateEngine::OpenImageFile(const void* image, uint32_t imageSize,
                                             const ImageHeader& header, uint8_t*& data,
                                             uint32_t& dataSize) {
    data = nullptr;
    dataSize = 0;
    ZqMemoryFileStatic stream(image, imageSize);
    ZqDevLibIFFReader reader(&stream, 1);
    int32_t result = reader.OpenForm(ZqChunkId("FORM"), ZqChunkId("ZqFF"));
    if (result == 0) {
        // The form's first chunk is passed over: "data" never stands there.
        result = reader.FindChunk(ZqChunkId("data"));
    }
    if (result == 0) {
        result = readDataChunk(reader, header, Inflate::forAnyCompression, data, dataSize);
    }
    return result;
}

// Takes the chunks strictly in order, without searching: "HEAD", any number of "dinf", then
// "data". A failure after "HEAD" leaves the header and the records read so far filled in.
int32_t ZqGenericUpdateEngine::ReadImageFile(const void* image, uint32_t imageSize,
                                             ImageHeader& header, ZqArray<DataInfo>& records,
                                             uint8_t*& data, uint32_t& dataSize) {
    header = ImageHeader{};
    records.removeAll();
    data = nullptr;
    dataSize = 0;
    ZqMemoryFileStatic stream(image, imageSize);
    ZqDevLibIFFReader reader(&stream, 1);
    int32_t result = reader.OpenForm(ZqChunkId("FORM"), ZqChunkId("ZqFF"));
    uint8_t headBytes[kImageHeaderSize] = {};
    if (result == 0) {
        result = reader.ReadChunk(ZqChunkId("HEAD"), headBytes, kImageHeaderSize);
    }
    if (result < 0) {
        return result;
    }
    ConvertImageHeader(headBytes, header);
    for (;;) {
        uint8_t infoBytes[kDataInfoSize];
        result = reader.ReadChunk(ZqChunkId("dinf"), infoBytes, kDataInfoSize);
        if (result < 0) {
            break;
        }
        if (!records.append(ConvertDataInfo(infoBytes))) {
            return kZqFileTooLarge;
        }
    }
    // A chunk with another id is the normal end of the records; other codes are failures. The
    // PeekChunk below relies on the reader still standing at that chunk.
    if (result != kZqUpdateChunkNotFound) {
        return result;
    }
    uint32_t nextId = 0;
    if (result = reader.PeekChunk(&nextId, nullptr, nullptr); result < 0) {
        return result;
    }
    if (nextId != ZqChunkId("data")) {
        return 0;
    }
    return readDataChunk(reader, header, Inflate::onlyForZlib, data, dataSize);
}

const char* ZqGenericUpdateEngine::StatusName(uint32_t status) {
    switch (status) {
        case kUpdateStarted:
            return "kUpdateStarted";
        case kUpdateCancelled:
            return "kUpdateCancelled";
        case kUpdateSuspended:
            return "kUpdateSuspended";
        case kUpdateFailed:
            return "kUpdateFailed";
        case kUpdateComplete:
            return "kUpdateComplete";
        default:
            return "kUpdateUnknown";
    }
}

int32_t ZqGenericUpdateEngine::UpdateThreadProc(void* engine) {
    if (engine == nullptr) {
        return kZqUpdateFailed;
    }
    auto* self = static_cast<ZqGenericUpdateEngine*>(engine);
    // Makes the first progress report of each run pass, even a 0 after an earlier run that ended
    // at 1.
    self->lastProgress_ = -1.0f;
    return self->RunUpdate();
}
