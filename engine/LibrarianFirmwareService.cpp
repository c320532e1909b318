/*
 * Forwards librarian requests to the LibrarianDeviceControlInterface that the constructor installs
 * in the base. A method that needs the device asks isReady() first and gives up without touching
 * the interface when it is false, with kZqServiceNotReady or, where the return value is the answer
 * itself, with 0.
 */
#include "LibrarianFirmwareService.h"

#include "ZqBuffer.h"
#include "ZqEngineResult.h"
#include "ZqString.h"

LibrarianFirmwareService::LibrarianFirmwareService(const ZqString& resourceTablePath,
                                                   const ZqString& cacheTablePath,
                                                   uint32_t deviceId, uint32_t firmwareVersion,
                                                   uint32_t options, IDevicePort* port)
    : FirmwareServiceBase(resourceTablePath, cacheTablePath, deviceId, firmwareVersion, options) {
    // The cast hands over the FirmwareServiceBase part of the object, the class that
    // statusCallback belongs to. With two base classes, that address need not equal the one of the
    // IZqLibrarianService part.
    setInterface(std::make_unique<LibrarianDeviceControlInterface>(
        port, deviceId, &FirmwareServiceBase::statusCallback,
        static_cast<FirmwareServiceBase*>(this)));
}

// Done here rather than left to the base: once this destructor has finished, virtual calls no
// longer reach this class's overrides.
LibrarianFirmwareService::~LibrarianFirmwareService() { releaseInterface(); }

uint32_t LibrarianFirmwareService::getPresetCount() const {
    uint32_t count = 0;
    // A return of 0 can mean not ready, a failed query or a true count of 0; callers cannot tell
    // these apart.
    if (!isReady() || librarianInterface()->getPresetCount(&count) != 0) {
        return 0;
    }
    return count;
}

int32_t LibrarianFirmwareService::readObject(uint32_t index, ZqBuffer& out) {
    // Comes before the readiness check, so a buffer that is not foreign memory goes through
    // allocate() even when the call then fails.
    if (!out.isForeignMemory()) {
        out.allocate();
    }
    if (!isReady()) {
        return kZqServiceNotReady;
    }
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    const int32_t result = librarianInterface()->readObject(index, &data, &size);
    switch (result) {
        case 0:
            break;
        // ZqEngineResult.h has no interface or channel name for -7, yet it keeps a service code of
        // its own instead of joining the general failure.
        case -7:
            return kZqServiceInterfaceCode7;
        case kZqChannelTimedOut:
            // Told apart from a refusal: a caller that would try again must not wait twice.
            return kZqServiceTimedOut;
        // kZqChannelReleased has the same value, -6, so a transfer failed before its reply would
        // be reported this way too.
        case kZqInterfaceNotReady:
            return kZqServiceNoInterface;
        case kZqInterfaceBadArgument:
            return kZqServiceNoObject;
        default:
            return kZqServiceFailed;
    }
    // An empty object is no object.
    if (size == 0) {
        return kZqServiceNoObject;
    }
    // A failed append gives the same code as a refusal by the device.
    return out.append(data, size) ? 0 : kZqServiceFailed;
}

int32_t LibrarianFirmwareService::writeObject(const ZqBuffer& data, uint32_t index) {
    // Tested before readiness, so an empty buffer gives kZqServiceMissingArgument whether or not
    // the device is ready.
    if (data.length() == 0) {
        return kZqServiceMissingArgument;
    }
    if (!isReady()) {
        return kZqServiceNotReady;
    }
    // The length must be checked before the cast below: if it is wider than 32 bits, 0x100000004
    // would be cut to 4 and pass as a small object. The code returned is the interface's, not a
    // service one.
    if (data.length() > LibrarianDeviceControlInterface::kMaxObjectSize) {
        return kZqInterfaceBadArgument;
    }
    return librarianInterface()->writeObject(index, data.data(),
                                             static_cast<uint32_t>(data.length()));
}

int32_t LibrarianFirmwareService::getPresetName(ZqString* out, uint32_t slot) {
    if (!isReady()) {
        return kZqServiceNotReady;
    }
    return librarianInterface()->getPresetName(slot, out);
}

int32_t LibrarianFirmwareService::getImpulseResponseName(ZqString* out, uint32_t slot,
                                                         bool fromDescriptor) {
    if (!isReady()) {
        return kZqServiceNotReady;
    }
    return librarianInterface()->getImpulseResponseName(slot, out, fromDescriptor);
}

int32_t LibrarianFirmwareService::readImpulseResponse(ZqBuffer* out, uint32_t slot,
                                                      uint8_t* outDescriptor, bool chunked) {
    if (!isReady()) {
        return kZqServiceNotReady;
    }
    return librarianInterface()->readImpulseResponse(slot, out, outDescriptor, chunked);
}

int32_t LibrarianFirmwareService::getImpulseResponseInfo(uint8_t* outDescriptor, uint32_t slot) {
    if (!isReady()) {
        return kZqServiceNotReady;
    }
    return librarianInterface()->getImpulseResponseInfo(outDescriptor, slot);
}

uint64_t LibrarianFirmwareService::getToneId(uint32_t slot) {
    uint64_t tone = 0;
    // As with the preset count, 0 covers both not ready and a failed query; a value left in tone
    // by a failed call is dropped.
    if (!isReady() || librarianInterface()->getToneId(slot, &tone) != 0) {
        return 0;
    }
    return tone;
}

int32_t LibrarianFirmwareService::moveObject(uint32_t source, uint32_t destination) {
    if (!isReady()) {
        return kZqServiceNotReady;
    }
    return librarianInterface()->moveObject(source, destination);
}

int32_t LibrarianFirmwareService::writeImpulseResponse(uint32_t slot, const uint8_t* data,
                                                       uint32_t size, const uint8_t* descriptor,
                                                       bool reverse) {
    if (!isReady()) {
        return kZqServiceNotReady;
    }
    return librarianInterface()->writeImpulseResponse(slot, data, size, descriptor, reverse);
}

int32_t LibrarianFirmwareService::renameImpulseResponse(const ZqString& name, uint32_t slot) {
    if (!isReady()) {
        return kZqServiceNotReady;
    }
    return librarianInterface()->renameImpulseResponse(name.length(), name.text(), slot);
}

int32_t LibrarianFirmwareService::selectPreset(uint32_t slot) {
    if (!isReady()) {
        return kZqServiceNotReady;
    }
    return librarianInterface()->selectPreset(slot);
}

void LibrarianFirmwareService::invalidatePresetInfo(uint32_t slot) {
    // Needs only an existing interface, not a ready one, so preset info can also be invalidated
    // while isReady() is false.
    if (interface_ != nullptr) {
        librarianInterface()->invalidatePresetInfo(slot);
    }
}
