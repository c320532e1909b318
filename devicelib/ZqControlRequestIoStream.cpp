/*
 * Carries a byte stream over vendor control requests on an endpoint it only borrows. Read and
 * Write differ just in the direction they give to transfer, which splits the buffer into chunks
 * and sends them one after another.
 */
#include "ZqControlRequestIoStream.h"

#include <algorithm>

#include "ZqDeviceLibResult.h"

int32_t ZqControlRequestIoStream::Init(ZqUsbControlEndpointItf* endpoint) {
    endpoint_ = endpoint;
    return 0;
}

int32_t ZqControlRequestIoStream::Read(uint8_t* buffer, uint32_t length) {
    return transfer(kZqUsbDeviceToHost, buffer, length);
}

int32_t ZqControlRequestIoStream::Write(const uint8_t* bytes, uint32_t length) {
    // A host-to-device transfer only reads the buffer; libusb's signature is not const.
    return transfer(kZqUsbHostToDevice, const_cast<uint8_t*>(bytes), length);
}

int32_t ZqControlRequestIoStream::Seek(int64_t, uint32_t) {
    return kZqDeviceNotSupported;
}

int32_t ZqControlRequestIoStream::Tell(uint32_t) {
    return 0;
}

int32_t ZqControlRequestIoStream::transfer(uint32_t direction, uint8_t* buffer, uint32_t length) {
    if (length == 0) {
        return 0;
    }
    if (endpoint_ == nullptr) {
        return kZqUsbNoDeviceOrTransferFailed;
    }
    uint32_t done = 0;
    // A length of 150 goes out as requests of 64, 64 and 22 bytes. The first negative result ends
    // the loop, so later chunks are not sent and the caller is not told how many went before.
    while (done < length) {
        const uint32_t chunk = std::min(length - done, kZqControlStreamChunk);
        uint32_t moved = chunk;
        const int32_t result =
            endpoint_->ControlTransfer(kZqControlStreamRequest, kZqUsbRequestVendor, direction,
                                       kZqUsbRecipientDevice, 0, 0, buffer + done, moved);
        if (result < 0) {
            return result;
        }
        done += chunk;
    }
    return 0;
}
