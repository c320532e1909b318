/*
 * Runs a whole device update on a thread of its own. Start stores the port and image and launches
 * the thread; RunUpdate then checks the image, unpacks its single record, opens the
 * control-request stream and hands the archive to UpdateFromArchive. That method opens one session
 * per archive node and writes the selected images, while SetStage and OnProgress turn the progress
 * of each image into one overall fraction. Failures travel as exceptions up to RunUpdate, which
 * turns them into a result code, releases the stream and data, and informs the listener last.
 */
#include "ZqRavoltUsbControlPortUpdateEngine.h"

#include <cstdio>
#include <memory>

#include "IDevicePort.h"
#include "UpdateDevice.h"
#include "ZqControlRequestIoStream.h"
#include "ZqThreadPool.h"
#include "ZqUpdateEngineResult.h"

namespace {

constexpr uint32_t kExactDeviceId = 0xFFFFFFFF;

// The options of every update of this engine: images are written even when the device holds a
// newer one.
ZqUUE::UpdateOptions EngineOptions() {
    ZqUUE::UpdateOptions options;
    options.force = 1;
    options.largestTransfer = ZqRavoltUsbControlPortUpdateEngine::kLargestTransfer;
    return options;
}

}  // namespace

ZqRavoltUsbControlPortUpdateEngine::ZqRavoltUsbControlPortUpdateEngine(uint32_t deviceId)
    : ZqGenericUpdateEngine(deviceId, kExactDeviceId) {}

ZqRavoltUsbControlPortUpdateEngine::~ZqRavoltUsbControlPortUpdateEngine() {
    ZqThreadPool* pool = ZqThreadPool::instance();
    // An ID of 0 means no thread was started. The update thread itself must not wait here, as it
    // would wait for its own end. The wait belongs in this destructor, since RunUpdate uses
    // members that are gone once it finishes.
    if (updateThreadId_ != 0 && updateThreadId_ != pool->currentThreadId()) {
        pool->waitForThread(updateThreadId_, 0xFFFFFFFFu);
    }
}

int32_t ZqRavoltUsbControlPortUpdateEngine::Start(IDevicePort* port, const uint8_t* image, uint32_t size) {
    reserved_ = 0;
    // The members are set before the thread starts, because RunUpdate reads them from that thread.
    port_ = port;
    image_ = image;
    imageSize_ = size;
    if (port == nullptr || image == nullptr || size == 0) {
        return kZqUpdateBadArgument;
    }
    uint32_t id = 0;
    if (!ZqThreadPool::instance()->startThread(&ZqGenericUpdateEngine::UpdateThreadProc,
                                               static_cast<ZqGenericUpdateEngine*>(this), &id)) {
        return kZqUpdateFailed;
    }
    updateThreadId_ = id;
    return 0;
}

void ZqRavoltUsbControlPortUpdateEngine::OnProgress(uint32_t done, uint32_t total, bool indeterminate) {
    // Before any stage there is nothing to place the fraction in.
    if (indeterminate || stageCount_ == 0) {
        return;
    }
    // Half of the second of two images, 256 of 512 with stage index 1, gives (0.5 + 1) / 2 = 0.75.
    // A total of 0 counts as nothing done and avoids a division by zero.
    const float fraction = total < 1 ? 0.0f : float(done) / float(total);
    ReportProgress((fraction + float(stageIndex_)) / float(stageCount_));
}

void ZqRavoltUsbControlPortUpdateEngine::OnStatusText(const char*) {}

void ZqRavoltUsbControlPortUpdateEngine::SetStage(uint32_t index, uint32_t count) {
    stageIndex_ = index;
    stageCount_ = count;
}

int32_t ZqRavoltUsbControlPortUpdateEngine::RunUpdate() {
    ReportProgress(0.0f);
    if (listener_ != nullptr) {
        listener_->OnUpdateStatus(kUpdateStarted, 0);
    }
    int32_t result = kZqUpdateFailed;
    // Declared outside the try block, like the stream, so that the clean-up below reaches both
    // after success and after any exception.
    uint8_t* data = nullptr;
    uint32_t dataSize = 0;
    std::unique_ptr<ZqControlRequestIoStream> stream;
    try {
        if (port_ == nullptr) {
            throw kZqUpdateFailed;
        }
        ImageHeader header{};
        // An image made for another device is turned away before the stream is opened, so nothing
        // has been sent to the device.
        if (readImageHeader(image_, imageSize_, header) < 0 || header.targetDeviceId != deviceId_) {
            throw kZqUpdateFailed;
        }
        ZqArray<DataInfo> records(8, 8);
        if (readImageDeviceInfo(image_, imageSize_, records) < 0 || records.count() != 1) {
            throw kZqUpdateFailed;
        }
        for (uint32_t i = 0; i < records.count(); ++i) {
            std::printf("chunk[%d] : type %d, version 0x%x, offset %d, length %d\n", int(i), int(records[i].type),
                        records[i].version, int(records[i].offset), int(records[i].length));
        }
        std::fflush(stdout);
        if (OpenImageFile(image_, imageSize_, header, data, dataSize) < 0 || data == nullptr || dataSize == 0) {
            throw kZqUpdateFailed;
        }
        // The record must lie inside the extracted data before any byte of it is read.
        const DataInfo record = records[0];
        // The sum is formed in 64 bits: offset 0xFFFFFFF0 with length 0x20 would wrap to 0x10 in
        // 32 bits and pass. A record that ends exactly at dataSize is accepted.
        if (uint64_t(record.offset) + record.length > dataSize) {
            throw kZqUpdateFailed;
        }

        stream = std::make_unique<ZqControlRequestIoStream>();
        if (const int32_t r = stream->Init(static_cast<ZqUsbControlEndpointItf*>(port_->GetTransport())); r < 0) {
            throw r;
        }
        if (const int32_t r = stream->Open(); r < 0) {
            throw r;
        }
        ZqUUE::ImageArchive archive;
        ZqUUE::PlatformMemoryInStream in(data + record.offset, record.length);
        archive.Read(in);
        result = int32_t(UpdateFromArchive(archive, stream.get(), EngineOptions(), this));
    } catch (int code) {
        result = code;
    } catch (const ZqUUE::DeviceException& e) {
        // The status the device gave becomes the result, in place of a general code of the update
        // layer.
        result = e.deviceStatus();
    } catch (const ZqUUE::UpdateException& e) {
        result = int32_t(e.code());
    } catch (const ZqUUE::UUEResultEx& e) {
        result = int32_t(e.code());
    } catch (...) {
        result = kZqUpdateFailed;
    }
    // The stream exists only if the image checks passed. It is closed before the listener hears of
    // the end, so the transfer is over by then.
    if (stream) {
        stream->Close();
        stream.reset();
    }
    delete[] data;
    if (listener_ != nullptr) {
        // Only negative results count as failed, so an update that met unknown images, with result
        // 1, is reported as complete.
        listener_->OnUpdateStatus(result < 0 ? kUpdateFailed : kUpdateComplete, 0);
    }
    return result;
}

ZqUUE::UUEResult ZqRavoltUsbControlPortUpdateEngine::UpdateFromArchive(ZqUUE::ImageArchive& archive,
                                                                      ZqIoStreamItf* stream,
                                                                      const ZqUUE::UpdateOptions& options,
                                                                      ZqUUE::IProgress* progress) {
    using namespace ZqUUE;
    UUEResult result = kUUEFailed;
    bool unknownImages = false;
    // The devices outlive the engine, whose destructor still closes a session that a failure left
    // open.
    std::vector<std::unique_ptr<UpdateDevice>> devices;
    UpdateEngine engine;
    for (const auto& node : archive.nodes) {
        devices.push_back(std::make_unique<UpdateDevice>(stream));
        // Each node gets a new device object, so widths and time-outs from the previous node's
        // session do not carry over.
        UpdateDevice& device = *devices.back();
        if (const UUEResult r = engine.InitSession(&device); UUEFailed(r)) {
            throw UUEResultEx(r);
        }
        std::vector<ImageInfo> candidates;
        for (const auto& image : node->images) {
            candidates.push_back(image->info);
        }
        std::vector<ImageInfo> selected;
        // Unknown images do not stop the update: the flag is kept for the final answer and the
        // selected images are still written.
        if (engine.SelectImages(candidates, selected, options) == kUUEUnknownImages) {
            unknownImages = true;
        }
        for (uint32_t i = 0; i < selected.size(); ++i) {
            // Stages are counted within the node, so with several nodes the reported progress
            // starts again at each one.
            progress->SetStage(i, uint32_t(selected.size()));
            // The data of the archive image with that ID; the selection copied only its record.
            const ImageArchive::Image* source = nullptr;
            for (const auto& image : node->images) {
                // Both ID and version must match, since an archive may hold several versions under
                // one ID. Without a match the engine gets an empty stream.
                if (image->info.imageId == selected[i].imageId && image->info.version == selected[i].version) {
                    source = image.get();
                    break;
                }
            }
            MemoryInStream words(source ? source->data.data() : nullptr, source ? source->data.size() : 0);
            if (const UUEResult r = engine.DoUpdate(selected[i], &words, options, progress); UUEFailed(r)) {
                throw UUEResultEx(r);
            }
        }
        result = engine.EndSession();
        if (UUEFailed(result)) {
            throw UUEResultEx(result);
        }
    }
    // An archive without nodes never enters the loop and so answers kUUEFailed.
    return unknownImages ? kUUEUnknownImages : result;
}

ZqUUE::UUEResult ZqRavoltUsbControlPortUpdateEngine::GetArchiveImageVersion(
    const std::vector<ZqUUE::ImageInfo>& images, uint32_t value, uint32_t& version) {
    // The lookup works on the given list alone, so a temporary engine with no device attached is
    // enough.
    ZqUUE::UpdateEngine engine;
    engine.NewSession();
    return engine.FindImageVersion(images, value, version);
}
