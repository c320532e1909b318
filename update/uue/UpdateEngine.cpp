/*
 * Drives an image update through the device interface, from opening a session to closing it.
 * InitSession has to succeed first, since it fills the image table that SelectImages compares with
 * the candidates and that DoUpdate checks its image against. These methods share session_, which
 * is swapped as a whole, while Cancel sets flags that DoUpdate polls between device calls. During
 * an update, failed calls and negative device statuses become exceptions; EndSession, which the
 * destructor also runs, turns exceptions into a result code.
 */
#include "UpdateEngine.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <utility>

#include "Checksum.h"

namespace ZqUUE {
namespace {

constexpr uint8_t kCloseModeNormal = 1;

std::string Format(const char* format, uint32_t a, uint32_t b = 0) {
    char text[96];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

void Progress(IProgress* progress, uint32_t done, uint32_t total, bool indeterminate) {
    if (progress) progress->OnProgress(done, total, indeterminate);
}

void Text(IProgress* progress, const std::string& text) {
    if (progress) progress->OnStatusText(text.c_str());
}

void CheckResult(UUEResult result, const char* operation) {
    if (UUEFailed(result)) throw UpdateException(operation, result);
}

// The call's own result is tested first, because status means something only once a reply has
// arrived. A successful call with status -3 throws DeviceException; zero and positive statuses
// pass.
void CheckStatus(UUEResult result, int32_t status, const char* operation) {
    CheckResult(result, operation);
    if (status < 0) throw DeviceException(operation, status);
}

}  // namespace

const char* ImageStatusName(uint32_t status) {
    switch (status) {
    case kImageStatus_ImageOK: return "kImageStatus_ImageOK";
    case kImageStatus_ImageInUse: return "kImageStatus_ImageInUse";
    case kImageStatus_ImageInUse_Protected: return "kImageStatus_ImageInUse_Protected";
    case kImageStatus_ImageNotPresent: return "kImageStatus_ImageNotPresent";
    case kImageStatus_ImageCorrupted: return "kImageStatus_ImageCorrupted";
    default: return "kImageStatus_Unknown";
    }
}

const char* ImageTypeName(uint32_t type) {
    switch (type) {
    case kImageType_Boot: return "kImageType_Boot";
    case kImageType_MainCode: return "kImageType_MainCode";
    case kImageType_RecoveryCode: return "kImageType_RecoveryCode";
    case kImageType_TestCode: return "kImageType_TestCode";
    case kImageType_OtherCode: return "kImageType_OtherCode";
    case kImageType_Data: return "kImageType_Data";
    case kImageType_UserData: return "kImageType_UserData";
    default: return "kImageType_Unknown";
    }
}

UUEResult UpdateEngine::Session::InitSession(IDevQueryInterface* query) {
    assert(query != nullptr && "pDevice != __null");
    UUEResult result = query->QueryDevice(queryInfo);
    // A malformed reply gets one second try: UpdateSpsiDevice answers this code when a field width
    // is out of range. Other failures are returned at once.
    if (result == kUUEBadArgument) result = query->QueryDevice(queryInfo);
    if (UUEFailed(result)) return result;
    if (queryInfo.interfaceVersion > 1) return kUUEBadArgument;
    // The session keeps this pointer without owning it, so the device must outlive the session,
    // including the close that EndSession sends.
    device = query->QueryInterface(queryInfo.interfaceVersion);
    assert(device != nullptr && "pDevBase != __null");

    images.clear();
    deviceInfo = DeviceInfo{};
    result = device->GetDeviceInfo(deviceInfo);
    if (UUEFailed(result)) return result;
    // Checked before the session begins, so a device announcing nonsense is never asked more.
    if (deviceInfo.imageCount > kMaxDeviceImages) return kUUEBadArgument;

    int32_t status = 0;
    const UUEResult begun = device->BeginSession(status);
    CheckStatus(begun, status, "BeginSession failed");
    // Set before the table is read, so that an exception from GetImageInfo still leaves a session
    // that EndSession closes on the device.
    initialised = true;
    for (uint32_t index = 0; index < deviceInfo.imageCount; ++index) {
        DevImageInfo record;
        CheckResult(device->GetImageInfo(index, record), "GetImageInfo failed");
        images[index] = std::move(record);
    }
    return kUUEOk;
}

UpdateEngine::~UpdateEngine() { EndSession(); }

void UpdateEngine::ReplaceSession(std::unique_ptr<Session> session) {
    // Declared outside the lock's scope, so the old session is destroyed after the mutex is
    // released. With the exchange under the lock, Cancel finds either the old session still alive
    // or the new one.
    std::unique_ptr<Session> old;
    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        old = std::exchange(session_, std::move(session));
    }
}

UUEResult UpdateEngine::InitSession(IDevQueryInterface* query) {
    EndSession();
    ReplaceSession(std::make_unique<Session>());
    return session_->InitSession(query);
}

void UpdateEngine::NewSession() { ReplaceSession(std::make_unique<Session>()); }

// The lock keeps session_ from being swapped out while its flag is set. cancel_ stops DoUpdate and
// is not cleared by opening a new session; the session's own flag makes EndSession skip the close
// command.
void UpdateEngine::Cancel() {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    cancel_ = true;
    if (session_) session_->cancelled = true;
}

bool UpdateEngine::Cancelled(IProgress* progress) const {
    return cancel_ || (progress && progress->IsCancelled());
}

// A protected image is refused even with force, and user data depends on its option alone, with no
// version test. Otherwise an equal version is wanted: with version 5 on the device, candidates 5
// and 6 pass and 4 needs force. A flagged record needs allowFlaggedImages as well, which force
// does not replace.
bool UpdateEngine::IsImageWanted(const DevImageInfo& record, const ImageInfo& candidate, const UpdateOptions& options) {
    if (record.status == kImageStatus_ImageInUse_Protected) return false;
    if (record.type == kImageType_UserData) return options.includeUserData != 0;
    bool wanted = candidate.version >= record.version || options.force;
    if (record.selectionFlag) wanted = wanted && options.allowFlaggedImages;
    return wanted;
}

// Unknown ids do not stop the selection: selected is complete even when kUUEUnknownImages is
// returned. Without a session, selected is left as it was.
UUEResult UpdateEngine::SelectImages(const std::vector<ImageInfo>& candidates, std::vector<ImageInfo>& selected,
                                     const UpdateOptions& options) {
    if (!session_) return kUUENoSession;
    selected.clear();
    std::vector<ImageInfo> remaining = candidates;
    // Images the device lacks go first, whatever their version.
    for (const auto& [index, record] : session_->images) {
        if (record.status != kImageStatus_ImageNotPresent && record.status != kImageStatus_ImageCorrupted) continue;
        // IsImageWanted is not asked here, so the options play no part. Only the first candidate
        // with this id is taken; a duplicate stays in remaining and is judged by the second pass.
        auto it = std::find_if(remaining.begin(), remaining.end(),
                               [index = index](const ImageInfo& c) { return c.imageId == index; });
        if (it == remaining.end()) continue;
        selected.push_back(std::move(*it));
        remaining.erase(it);
    }
    if (remaining.empty()) return kUUEOk;
    bool unknown = false;
    for (ImageInfo& candidate : remaining) {
        auto record = session_->images.find(candidate.imageId);
        if (record == session_->images.end()) {
            unknown = true;
        } else if (IsImageWanted(record->second, candidate, options)) {
            selected.push_back(std::move(candidate));
        }
    }
    return unknown ? kUUEUnknownImages : kUUEOk;
}

UUEResult UpdateEngine::DoUpdate(const ImageInfo& image, IO_Stream* data, const UpdateOptions& options,
                                 IProgress* progress) {
    if (!session_) return kUUENoSession;
    IDevUpdateInterface_V1* device = session_->device;
    Progress(progress, 0, 1, true);
    Text(progress, "Preparing update");

    auto record = session_->images.find(image.imageId);
    if (record == session_->images.end()) throw UpdateException("Invalid image ID in update archive", kUUEFailed);
    assert(data != nullptr && "imgDataStream != __null");
    // The archive reader admits only word sizes 1, 2 and 4; a caller's list that holds another
    // is refused here with the mismatch, before the size divides or reaches the checksum.
    const uint32_t wordSize = image.wordSize;
    if (wordSize != record->second.wordSize || (wordSize != 1 && wordSize != 2 && wordSize != 4))
        throw UpdateException("Image word size mismatch", kUUEFailed);

    UpdateRequest request;
    request.imageId = image.imageId;
    request.flags = image.flags | (options.requestFlag ? 1u : 0u);
    request.wordCount = image.wordCount;
    request.fifthWord = image.fifthWord;
    request.sixthWord = image.sixthWord;

    Text(progress, "Negotiating update");
    if (Cancelled(progress)) throw UpdateException("Cancelled", kUUECancelled);
    UpdateConstraints constraints;
    CheckResult(device->NegotiateUpdate(request, constraints), "NegotiateUpdate failed");

    Text(progress, "Starting update");
    if (Cancelled(progress)) throw UpdateException("Cancelled", kUUECancelled);
    int32_t status = 0;
    const UUEResult started = device->StartUpdate(status);
    CheckStatus(started, status, "StartUpdate failed");

    // The option counts bytes and the device's limit counts words, so the option is converted
    // first. With largestTransfer 1024, word size 4 and maxChunkSize 100, wordsPerTransfer is 256,
    // chunk is 100 and the buffer takes 400 bytes.
    const uint32_t wordsPerTransfer = options.largestTransfer / wordSize;
    Text(progress, Format("constraints.maxChunkSize %d, %d\n", constraints.maxChunkSize, wordsPerTransfer));
    const uint32_t chunk = std::min(constraints.maxChunkSize, wordsPerTransfer);
    std::vector<uint8_t> buffer(size_t(chunk) * wordSize, 0);

    const std::string sending = Format("Sending update, %d words\n", image.wordCount);
    Text(progress, sending);
    Progress(progress, 0, image.wordCount, false);
    uint32_t remaining = image.wordCount;
    uint32_t sent = 0;
    uint32_t wish = 0;
    uint32_t chunkIndex = 0;
    while (remaining > 0) {
        // The size the device wished for in its last reply is used, zero meaning no wish, but
        // capped at chunk because the buffer holds no more. Without wishes, 250 words at chunk 100
        // go as 100, 100 and 50. If chunk is 0, as when largestTransfer is below the word size,
        // read is 0 and the exception below ends the loop.
        const uint32_t next = std::min({wish ? wish : chunk, remaining, chunk});
        const uint32_t read = next ? data->Read(buffer.data(), wordSize, next) : 0;
        assert(read <= next && "(LargeWord)numRead <= nextChunkSz");
        if (read == 0) throw UpdateException("Stream read failed (error)", kUUEFailed);
        if (read < next) throw UpdateException("Stream read failed (count mismatch)", kUUEFailed);
        ChunkChecksum sums;
        DoChecksum(sums, buffer.data(), wordSize, read);
        // The blob points into buffer, which the next pass overwrites, so SendChunk must be done
        // with the data when it returns.
        ChunkInfo info{chunkIndex, sums.first, sums.second, DataBlob{buffer.data(), wordSize, read}};
        uint32_t nextWish = 0;
        const UUEResult result = device->SendChunk(info, status, nextWish);
        sent += read;
        Progress(progress, sent, image.wordCount, false);
        // Tested before the chunk's result, so a cancel that coincides with a refused chunk is
        // reported as kUUECancelled.
        if (Cancelled(progress)) throw UpdateException("Cancelled", kUUECancelled);
        CheckStatus(result, status, "SendChunk failed");
        wish = nextWish;
        ++chunkIndex;
        remaining -= read;
    }

    Text(progress, sending);
    Progress(progress, 0, 1, true);
    Text(progress, "Ending update");
    const UUEResult result = device->EndUpdate(status);
    CheckStatus(result, status, "EndUpdate failed");
    return result;
}

// Answers kUUEFailed when there is no session, or when it was never begun or was cancelled, since
// no close is sent then. Whatever the outcome, the engine holds no session afterwards.
UUEResult UpdateEngine::EndSession() {
    if (!session_) return kUUEFailed;
    UUEResult result = kUUEFailed;
    if (session_->initialised) {
        session_->initialised = false;
        if (!session_->cancelled) {
            // The callers rely on EndSession throwing nothing: a transport failure is a result.
            try {
                int32_t status = 0;
                CloseResult closed;
                result = session_->device->CloseSession(kCloseModeNormal, status, closed);
            } catch (const UpdateException& e) {
                result = e.code();
            } catch (...) {
                result = kUUEFailed;
            }
        }
    }
    ReplaceSession(nullptr);
    return result;
}

UUEResult UpdateEngine::FindImageVersion(const std::vector<ImageInfo>& images, uint32_t value,
                                         uint32_t& version) const {
    if (!session_) return kUUENoSession;
    for (const ImageInfo& image : images) {
        if (image.thirdWord == value) {
            version = image.version;
            return kUUEOk;
        }
    }
    return kUUEFailed;
}

}  // namespace ZqUUE
