/*
 * Writes nested chunks to a file by giving each container a size of 0 at first and patching the
 * real size in when the container is closed. beginContainer remembers on a stack where the header
 * starts and endContainer takes that position off again, so the calls must nest. All output goes
 * through writeBytes, which turns a short write into a negative code.
 */
#include "ZqZeDorIFFWriter.h"

ZqZeDorIFFWriter::ZqZeDorIFFWriter(IZqFile* file, ZqZeDorIFFSizeOrder sizeOrder)
    : file_(file), bigEndianSizes_(sizeOrder == kIFFBigEndianSizes ? 1 : 0) {}

int32_t ZqZeDorIFFWriter::writeBytes(const void* data, uint64_t count) {
    if (count == 0) {
        return 0;
    }
    if (file_->write(data, count) == count) {
        return 0;
    }
    // A short write loses bytes of the file even when the file names no cause, so it is
    // always a failure.
    const int32_t error = file_->lastError();
    return error < 0 ? error : kZqFileWriteFailed;
}

int32_t ZqZeDorIFFWriter::writeID(uint32_t identifier) {
    // High byte first whatever the size order, so 0x52494646 comes out as the text RIFF.
    const uint8_t bytes[4] = {static_cast<uint8_t>(identifier >> 24),
                              static_cast<uint8_t>(identifier >> 16),
                              static_cast<uint8_t>(identifier >> 8),
                              static_cast<uint8_t>(identifier)};
    return writeBytes(bytes, sizeof bytes);
}

int32_t ZqZeDorIFFWriter::writeSize(uint32_t size) {
    if (bigEndianSizes_ != 0) {
        return writeID(size);
    }
    const uint8_t bytes[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                              static_cast<uint8_t>(size >> 16),
                              static_cast<uint8_t>(size >> 24)};
    return writeBytes(bytes, sizeof bytes);
}

int32_t ZqZeDorIFFWriter::beginContainer(uint32_t identifier, uint32_t formType) {
    const int64_t position = file_->tell();
    if (position < 0) {
        const int32_t error = file_->lastError();
        return error < 0 ? error : kZqFileTellFailed;
    }
    // Pushed before the header is written, so the entry stays on the stack even when one of the
    // writes below fails.
    containers_.push(position);
    int32_t result = writeID(identifier);
    if (result == 0) {
        result = writeSize(0);
    }
    if (result == 0) {
        result = writeID(formType);
    }
    return result;
}

int32_t ZqZeDorIFFWriter::endContainer() {
    const int64_t end = file_->tell();
    if (end < 0) {
        const int32_t error = file_->lastError();
        return error < 0 ? error : kZqFileTellFailed;
    }
    long long start = 0;
    containers_.pop(start);
    // The size counts the form type and the chunks but not the 8-byte header: start 100 and end
    // 124 give 16.
    const int64_t size = end - start - kIFFChunkHeaderSize;
    if (size < 0 || size > int64_t{UINT32_MAX}) {
        return kZqFileTooLarge;
    }
    // The size field follows the 4-byte identifier.
    if (file_->seek(start + 4, ZqSeekStart) < 0) {
        const int32_t error = file_->lastError();
        return error < 0 ? error : kZqFileSeekFailed;
    }
    const int32_t result = writeSize(static_cast<uint32_t>(size));
    // Goes back to the end even after a failed size write, whose error is the one returned.
    if (file_->seek(end, ZqSeekStart) < 0 && result == 0) {
        const int32_t error = file_->lastError();
        return error < 0 ? error : kZqFileSeekFailed;
    }
    return result;
}

int32_t ZqZeDorIFFWriter::writeChunk(uint32_t identifier, const void* data, uint32_t size) {
    int32_t result = writeID(identifier);
    if (result == 0) {
        result = writeSize(size);
    }
    if (result == 0) {
        result = writeBytes(data, size);
    }
    return result;
}
