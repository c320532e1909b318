// The librarian's objects: reading and writing whole objects addressed by URLs (a preset or
// setlist file, a device slot, all slots at once as a setlist, an impulse response), and what
// is built on them: copy, put, export, move, folder information, names and properties.
//
// The device's services are reached through counted references, so a disconnection that lets
// go of them meanwhile never pulls one out from under a call; editBufferLock is taken only
// around the conversions that read the active edit buffer's device context.

#include <cstring>
#include <memory>

#include "DeviceSpecificEditorLibUtils.h"
#include "EditBufferContext.h"
#include "EditorLibrarian.h"
#include "EditorLibrarianPreset.h"
#include "EditorLibrarianSetlist.h"
#include "FileEnvelope.h"
#include "LibrarianFirmwareService.h"
#include "ZqAIFFFile.h"
#include "ZqBuffer.h"
#include "ZqDeviceURL.h"
#include "ZqEditorNotifications.h"
#include "ZqFileError.h"
#include "ZqMemoryFile.h"
#include "ZqMemoryFileStatic.h"
#include "ZqPath.h"
#include "ZqTime.h"
#include "ZqWAVFile.h"
#include "ZqZeDorResult.h"

namespace {

constexpr int32_t kFailed = -1;
constexpr int32_t kBadArgumentCode = -4;
// The codes from here to -8102 are what resolveObjectURL answers or what a method says about the
// address itself, while -8103 says the address is fine but the bytes are of a kind that cannot go
// there.
constexpr int32_t kBadURL = -8100;
constexpr int32_t kNotAnObject = -8101;
constexpr int32_t kOtherDevice = -8102;
constexpr int32_t kWrongKind = -8103;
constexpr int32_t kServiceNotReady = -8207;
// Stands for a folder or index that the URL leaves out. Methods branch on it: a device preset URL
// without an index means every slot, while an impulse response must name one. The value itself can
// therefore not be used as a real index.
constexpr uint32_t kNoIndex = 0xFFFFFFFF;
// resolveObjectURL's answer for a file URL.
constexpr int32_t kFileURL = 1;
constexpr uint32_t kBlockSize = 256;
// The pause between reading an object from its slot and writing it back.
constexpr uint32_t kRenamePauseMs = 250;
// The name field of the impulse-response descriptor: 31 bytes of text and a NUL.
constexpr uint32_t kIrNameOffset = 8;
// With the text at offset 8, the 31 bytes and the NUL fill offsets 8 to 39 of the 68-byte
// descriptor. Code that replaces the name has to clear 32 bytes and copy at most 31.
constexpr uint32_t kIrNameBytes = 31;
// This word and the sample rate after it are four bytes each, read with wordAt at offsets 48 to
// 55.
constexpr uint32_t kIrBytesPerSampleOffset = 48;
constexpr uint32_t kIrSampleRateOffset = 52;
constexpr const char* kSetlistRead = "get_setlist";
constexpr const char* kSetlistWrite = "put_setlist";
constexpr const char* kNameKey = "name";

// Anything but a string variant that has text becomes the empty string, so a missing URL field and
// one of another type look alike to the caller and match no object name.
ZqString textOf(const ZqVariant& value) {
    const ZqString* text = value.string();
    return text != nullptr && text->text() != nullptr ? *text : ZqString("");
}

// A null text matches nothing; the test comes first because strcmp must not be given a null
// pointer. The comparison is exact, including case.
bool isText(const ZqString& text, const char* expected) {
    return text.text() != nullptr && std::strcmp(text.text(), expected) == 0;
}

// Puts the word together byte by byte, lowest byte first, so the result depends neither on the
// host's byte order nor on the alignment of the address. The bytes 80 BB 00 00 give 0xBB80, which
// is 48000.
uint32_t wordAt(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// An intact envelope with any other schema gives -1 at once, and objectKindFromData returns that
// without trying the bytes as audio.
int32_t kindOfSchema(const ZqString& schema) {
    if (isText(schema, ZqZeDorPresetV5::kFileSchema)) {
        return EditorLibrarian::kKindPresetText;
    }
    if (isText(schema, ZqSetlist::kFileSchema)) {
        return EditorLibrarian::kKindSetlistText;
    }
    return EditorLibrarian::kKindNone;
}

// The payload of a setlist task's progress notices. It starts with status 0 and both counts at 0;
// the task posts it, hands it to the setlist's device transfer and posts it again with status 2 at
// the end.
ZqVariant taskPayload(const char* task) {
    ZqVariant payload(kVarDictionary);
    payload["task"] = ZqVariant(task);
    payload["status"] = ZqVariant(int32_t{0});
    payload["progress"] = ZqVariant(uint32_t{0});
    payload["progress_total"] = ZqVariant(uint32_t{0});
    return payload;
}

// The loaded preset of a preset-text property operation; the getters load the meta record
// alone, the setters the whole preset.
int32_t loadPresetText(EditorLibrarianPreset& preset, const ZqBuffer& text, bool forWriting) {
    // A setter saves the loaded preset back over the text, so with the meta record alone it would
    // lose everything else in the preset. A getter saves nothing and can do with the smaller load.
    return preset.importFromText(reinterpret_cast<const char*>(text.data()), text.length(),
                                 forWriting ? 1 : 0, forWriting ? 0 : 1);
}

}  // namespace

// What a parsed URL names.
struct EditorLibrarian::ObjectAddress {
    ZqString path;
    ZqString object;
    // Both numbers stay at kNoIndex unless the URL gives them, so an address whose URL did not
    // parse never looks like slot 0.
    uint32_t folder = kNoIndex;
    uint32_t index = kNoIndex;

    bool is(const char* name) const { return isText(object, name); }
};

// Callers have to handle the file answer apart from the errors: it is 1, so a test for negative
// results alone would let a file URL pass as a device object. The address is filled before the
// device is checked, which makes it complete even when the answer is -8102.
int32_t EditorLibrarian::resolveObjectURL(const ZqString& url, ObjectAddress& address) {
    ZqURLFields fields;
    if (!ParseObjectURL(url, fields)) {
        return kBadURL;
    }
    address.path = textOf(ZqURLField(fields, "path"));
    address.object = textOf(ZqURLField(fields, "object"));
    const ZqVariant folder = ZqURLField(fields, "folder");
    const ZqVariant index = ZqURLField(fields, "index");
    address.folder = folder.isNull() ? kNoIndex : folder.toUInt32();
    address.index = index.isNull() ? kNoIndex : index.toUInt32();
    // Only the device type is told apart here; a URL of any other type that parses is treated as a
    // file with its path.
    if (ZqURLField(fields, "type").toUInt32() != kZqURLTypeDevice) {
        return kFileURL;
    }
    return acceptsDeviceUrl(fields) ? 0 : kOtherDevice;
}

// ---- Object kinds ----

int32_t EditorLibrarian::objectKindFromData(const uint8_t* data, uint64_t length,
                                            IZqHashProvider* provider) {
    // Tries the forms in a fixed order: an envelope with a readable text payload, an envelope
    // whose payload must be decoded to bytes, then WAV, then AIFF. The first that fits decides.
    // Empty or null data skips the envelopes and goes to the audio readers as an empty file.
    const char* text = reinterpret_cast<const char*>(data);
    if (data != nullptr && length != 0) {
        ZqString schema;
        uint32_t version = 0;
        ZqVariant payload;
        ZqVariant meta;
        if (readEnvelopeText(text, length, schema, version, payload, meta, provider) == 0) {
            return kindOfSchema(schema);
        }
        ZqBuffer bytes;
        // This second attempt serves envelopes whose payload is not plain text, and its result
        // code also tells a damaged envelope from bytes that are no envelope at all.
        const int32_t decoded = decodeEnvelope(text, length, schema, version, bytes, meta, provider);
        if (decoded == 0) {
            return kindOfSchema(schema);
        }
        // An envelope whose payload fails its check is reported as such; anything that is no
        // envelope at all may still be audio.
        if (decoded == kZeDorUnsupportedCompression || decoded == kZeDorDigestMismatch ||
            decoded == kZeDorDecompressionFailed) {
            return decoded;
        }
    }
    ZqMemoryFileStatic file(data, data != nullptr ? length : 0);
    {
        ZqWAVFile wave;
        if (wave.read(&file, true, ZqString("")) == 0) {
            return kKindWave;
        }
    }
    // The WAV attempt has moved the read position, and the AIFF reader has to start at the first
    // byte.
    file.seek(0, ZqSeekStart);
    ZqAIFFFile aiff;
    if (aiff.read(&file, true, ZqString("")) == 0) {
        return kKindAiff;
    }
    return kKindNone;
}

// ---- Object read and put ----

int32_t EditorLibrarian::getObjectData(const ZqString& url, ZqBuffer& data, int32_t* kind,
                                       ZqString& fileName) {
    // Gives the rest of the method a kind to write to when the caller passes null, so no later
    // branch has to test the pointer.
    int32_t ignoredKind = kKindNone;
    int32_t& outKind = kind != nullptr ? *kind : ignoredKind;
    if (!data.isForeignMemory()) {
        data.allocate();
    }
    // Reset before the URL is resolved, so a call that fails on the address or the service leaves
    // no kind from an earlier read behind.
    outKind = kKindNone;
    ObjectAddress address;
    const int32_t resolved = resolveObjectURL(url, address);
    if (resolved == kFileURL) {
        // The file is read into a buffer of its own and reaches data only once its kind is known,
        // so bytes of an unknown kind add nothing to data.
        ZqBuffer bytes(kZqBufferGrowDoubling, kBlockSize);
        // Each negative code of the read becomes -1 here, whether the file is over the 64 MiB
        // bound or is no regular file. SetObjectName, in contrast, passes the read's own code on.
        if (readFileWhole(address.path, kObjectFileMaxBytes, bytes) < 0) {
            return kFailed;
        }
        const int32_t detected = objectKindFromData(bytes.data(), bytes.length(),
                                                    utils_->getHashProvider());
        // Stored before the check, so on a refusal the caller's kind holds the same negative code
        // as the return value.
        outKind = detected;
        if (detected < 0) {
            return detected;
        }
        if (bytes.length() != 0 && !data.append(bytes.data(), bytes.length())) {
            return kZqFileTooLarge;
        }
        fileName = ZqPath::fileName(address.path);
        return 0;
    }
    if (resolved < 0) {
        return resolved;
    }
    if (address.is("preset")) {
        const std::shared_ptr<LibrarianFirmwareService> librarian = librarianService();
        if (librarian == nullptr) {
            return kServiceNotReady;
        }
        // A preset URL without an index stands for the whole device: the slots are gathered into
        // one setlist, and the kind becomes setlist text instead of device data.
        if (address.index == kNoIndex) {
            return readSetlist(librarian.get(), data, &outKind);
        }
        const int32_t result = librarian->readObject(address.index, data);
        if (result >= 0) {
            outKind = kKindDevicePreset;
        }
        return result;
    }
    if (address.is("ir")) {
        if (address.index == kNoIndex) {
            return kFailed;
        }
        const std::shared_ptr<LibrarianFirmwareService> librarian = librarianService();
        if (librarian == nullptr) {
            return kServiceNotReady;
        }
        ZqBuffer samples(kZqBufferGrowDoubling, kBlockSize);
        // Filled locally and copied to irFormat_ only after a successful read, so a failed read
        // leaves the engine's descriptor at the last one that worked.
        uint8_t descriptor[kIrFormatSize] = {};
        const int32_t result = librarian->readImpulseResponse(
            &samples, address.index, descriptor, utils_->chunkedImpulseResponseRead());
        if (result != 0) {
            return result;
        }
        {
            // A following WAV write describes the samples just read.
            std::lock_guard<std::mutex> guard(irFormatLock_);
            std::memcpy(irFormat_, descriptor, sizeof descriptor);
        }
        if (samples.length() != 0 && !data.append(samples.data(), samples.length())) {
            return kZqFileTooLarge;
        }
        // The bytes here are the bare samples, without a file header, and the file name is left as
        // it was. putObjectData builds the header from the stored descriptor when the samples go
        // to a file.
        outKind = kKindWave;
        return 0;
    }
    return kNotAnObject;
}

// Reads the slots into a setlist made for no device, then saves that as file text. The two steps
// fail separately, and kind is set only when both have worked.
int32_t EditorLibrarian::readSetlist(LibrarianFirmwareService* librarian, ZqBuffer& data,
                                     int32_t* kind) {
    EditorLibrarianSetlist setlist(&seam_, ZqZeDorPresetV5::kNoDevice,
                                   ZqZeDorPresetV5::kNoDeviceVersion);
    ZqVariant payload = taskPayload(kSetlistRead);
    notificationCenter_.post(ZqString(kZeDor_TaskProgress), nullptr, payload);
    int32_t result = setlist.readFromDevice(librarian, payload);
    if (result < 0) {
        return result;
    }
    ZqVariant results;
    // The compression option is read at this moment, so a SetOption made while the slots were
    // being read still applies to this text.
    result = setlist.saveToText(data, results, compressSetlists_.load());
    if (result < 0) {
        return result;
    }
    *kind = kKindSetlistText;
    // Reached only after the read and the save have both worked, so status 2 posted here means
    // that the setlist text is complete.
    payload["status"] = ZqVariant(int32_t{2});
    notificationCenter_.post(ZqString(kZeDor_TaskProgress), nullptr, payload);
    return 0;
}

// The conversion reads the device context of the active edit buffer, which editBufferLock keeps in
// place, so the lock covers exactly that step. Saving to text touches only the local preset and
// runs after the unlock. Without an active edit buffer the conversion gets a null context.
int32_t EditorLibrarian::devicePresetText(const ZqBuffer& data, ZqBuffer& text) {
    EditorLibrarianPreset preset(ZqZeDorPresetV5::kNoDevice, ZqZeDorPresetV5::kNoDeviceVersion);
    editBufferLock_.lock();
    EditBufferContext* active = activeEditBuffer_.load();
    int32_t result = preset.fromDeviceData(active != nullptr ? active->deviceDataContext() : nullptr,
                                           data.data(), data.length(), nullptr, 1);
    editBufferLock_.unlock();
    if (result < 0) {
        return result;
    }
    return preset.saveToText(text, nullptr);
}

// The address picks the branch and the kind picks the conversion: a file takes text, device
// presets and samples; a preset slot takes preset text or device data; all slots together take
// setlist text; an impulse-response slot takes what the utilities can convert.
int32_t EditorLibrarian::putObjectData(const ZqBuffer& data, int32_t kind, const ZqString& url,
                                       const ZqString& name) {
    ObjectAddress address;
    const int32_t resolved = resolveObjectURL(url, address);
    if (resolved == kFileURL) {
        switch (kind) {
            case kKindPresetText:
            // Preset and setlist text already has the form of a file, so it is written byte for
            // byte without being parsed again.
            case kKindSetlistText:
                return writeFileSafely(data, address.path);
            case kKindDevicePreset: {
                ZqBuffer text(kZqBufferGrowDoubling, kBlockSize);
                const int32_t result = devicePresetText(data, text);
                return result < 0 ? result : writeFileSafely(text, address.path);
            }
            case kKindWave: {
                // The descriptor does not travel with the data: the one stored by the last
                // impulse-response read is used. The samples and the header match only if no other
                // such read came between reading these samples and writing them.
                uint8_t descriptor[kIrFormatSize];
                {
                    std::lock_guard<std::mutex> guard(irFormatLock_);
                    std::memcpy(descriptor, irFormat_, sizeof descriptor);
                }
                // One byte longer than the name field and zeroed, so a name that uses all 31 bytes
                // still ends in a NUL.
                char irName[kIrNameBytes + 1] = {};
                std::memcpy(irName, descriptor + kIrNameOffset, kIrNameBytes);
                // IEEE float samples are 32 or 64 bits wide: a float file of another width is
                // one that no reader takes, so none is written.
                const uint32_t bits = 8 * (wordAt(descriptor + kIrBytesPerSampleOffset) & 0x1FFF);
                // irFormat_ starts as zeros, which gives 0 bits and is refused here, so samples
                // cannot be written to a file before a descriptor has been stored.
                if (bits != 32 && bits != 64) {
                    return kZeDorUnsupportedAudio;
                }
                ZqWAVFile wave;
                wave.setAudioFormat(ZqWAVFile::kAudioFormatFloat);
                wave.setBitsPerSample(static_cast<uint16_t>(bits));
                wave.setSampleRate(wordAt(descriptor + kIrSampleRateOffset));
                wave.setName(ZqString(irName));
                if (!wave.setData(data.data(), data.length())) {
                    return kZqFileTooLarge;
                }
                // The WAV file is first built whole in memory, so an error while building it never
                // touches the file at the path.
                ZqMemoryFile file;
                const int32_t result = wave.write(&file);
                return result < 0 ? result : writeFileSafely(file, address.path);
            }
            default:
                // AIFF data and negative kinds end here, since this branch has no conversion to
                // file form for them.
                return kWrongKind;
        }
    }
    if (resolved < 0) {
        return resolved;
    }
    if (address.is("preset")) {
        const std::shared_ptr<LibrarianFirmwareService> librarian = librarianService();
        if (librarian == nullptr) {
            return kServiceNotReady;
        }
        if (address.index == kNoIndex) {
            return kind == kKindSetlistText ? writeSetlist(librarian.get(), data) : kWrongKind;
        }
        // Stays the answer for the kinds a single slot does not take, among them setlist text,
        // which needs a URL without an index.
        int32_t result = kWrongKind;
        if (kind == kKindPresetText) {
            editBufferLock_.lock();
            EditBufferContext* active = activeEditBuffer_.load();
            // The identity is copied out under the lock, so parsing and converting the text below
            // can run without holding up users of the edit buffer. The fallback identity serves
            // when no edit buffer is active.
            const EditBufferContext::DeviceIdentity identity =
                active != nullptr ? active->deviceIdentity()
                                  : EditBufferContext::DeviceIdentity{
                                        ZqZeDorPresetV5::kNoDevice,
                                        ZqZeDorPresetV5::kNoDeviceVersion};
            editBufferLock_.unlock();
            EditorLibrarianPreset preset(identity.deviceId, identity.deviceVersion);
            result = loadPresetText(preset, data, true);
            // A preset that needs conversion is first converted and then given the utilities'
            // device ID and version, in that order and only if the conversion worked. A negative
            // result at any step skips the rest, so nothing is written to the slot.
            if (result >= 0 &&
                utils_->presetNeedsConversion(identity.deviceId, identity.deviceVersion)) {
                result = utils_->convertPreset(&preset);
                if (result >= 0) {
                    result = preset.setDevice(utils_->getDeviceId(), utils_->getDeviceVersion(),
                                              false);
                }
            }
            ZqBuffer deviceData(kZqBufferGrowDoubling, kBlockSize);
            if (result >= 0) {
                editBufferLock_.lock();
                // Loaded again because the active edit buffer may have changed since the first
                // unlock; the earlier pointer must not be used for its device context now.
                active = activeEditBuffer_.load();
                result = preset.toDeviceData(active != nullptr ? active->deviceDataContext()
                                                               : nullptr,
                                             &deviceData, nullptr);
                editBufferLock_.unlock();
            }
            if (result >= 0) {
                result = librarian->writeObject(deviceData, address.index);
            }
        } else if (kind == kKindDevicePreset) {
            result = librarian->writeObject(data, address.index);
        }
        // Observers hear of the save only after the device has accepted the write, and with
        // editBufferLock released. A refused kind is negative and posts nothing.
        if (result >= 0) {
            ZqVariant payload(kVarDictionary);
            payload["onDevice"] = ZqVariant(false);
            payload["presetIndex"] = ZqVariant(address.index);
            notificationCenter_.post(ZqString(kEditBuffer_PresetSavedToDevice), nullptr, payload);
        }
        return result;
    }
    if (address.is("ir")) {
        // The device's own sample format; a family that cannot convert declines here, before
        // anything reaches the device.
        ZqBuffer converted(kZqBufferGrowDoubling, kBlockSize);
        uint32_t convertedLength = 0;
        // No kind is refused beforehand: a WAV is passed as 0 and everything else as 1, so
        // declining other bytes is left to the utilities.
        int32_t result = utils_->convertIRForDevice(
            data.data(), static_cast<uint32_t>(data.length()), kind == kKindWave ? 0 : 1, name,
            &converted, &convertedLength);
        if (result < 0) {
            return result;
        }
        if (address.index == kNoIndex) {
            return kFailed;
        }
        const std::shared_ptr<LibrarianFirmwareService> librarian = librarianService();
        if (librarian == nullptr) {
            return kServiceNotReady;
        }
        // The descriptor of the last read serves as the template for the write. Only the name is
        // replaced, and only in this local copy, so irFormat_ stays as that read left it.
        uint8_t descriptor[kIrFormatSize];
        {
            std::lock_guard<std::mutex> guard(irFormatLock_);
            std::memcpy(descriptor, irFormat_, sizeof descriptor);
        }
        ZqString shortName(name);
        // The name has to come down to 31 bytes or fewer; the copy below uses its length
        // unchecked, and a longer name would overwrite the NUL and then the fields behind it.
        if (shortName.length() > kIrNameBytes) {
            shortName.truncateUTF8(kIrNameBytes);
        }
        // All 32 bytes are cleared before the copy. Otherwise a short name would be followed by
        // the tail of the old one, and nothing would end the text.
        std::memset(descriptor + kIrNameOffset, 0, kIrNameBytes + 1);
        if (shortName.length() != 0) {
            std::memcpy(descriptor + kIrNameOffset, shortName.text(), shortName.length());
        }
        // Takes the smaller of the reported length and what the buffer really holds, so the
        // transfer never reads past the end of the converted data.
        const uint32_t length =
            convertedLength <= converted.length() ? convertedLength
                                                  : static_cast<uint32_t>(converted.length());
        result = librarian->writeImpulseResponse(address.index, converted.data(), length,
                                                 descriptor, utils_->reverseImpulseResponseWords());
        return result;
    }
    return kNotAnObject;
}

int32_t EditorLibrarian::writeSetlist(LibrarianFirmwareService* librarian, const ZqBuffer& data) {
    ZqVariant payload = taskPayload(kSetlistWrite);
    notificationCenter_.post(ZqString(kZeDor_TaskProgress), nullptr, payload);
    // Decides whose identity the setlist is built for: that of the connected device as the service
    // knows it when whole objects are transferred, otherwise that of the utilities.
    const bool objects = utils_->usesObjectTransfer();
    EditorLibrarianSetlist setlist(&seam_,
                                   objects ? librarian->deviceId() : utils_->getDeviceId(),
                                   objects ? librarian->firmwareVersion()
                                           : utils_->getDeviceVersion());
    ZqVariant results;
    int32_t result = setlist.loadFromText(data, results);
    if (result >= 0) {
        result = setlist.writeToDevice(librarian, payload);
    }
    // Without object transfer, a successful write is followed by a sync of the active edit buffer
    // with the device. It runs under editBufferLock because the active edit buffer must not be
    // exchanged during it.
    if (result >= 0 && !objects) {
        editBufferLock_.lock();
        if (EditBufferContext* active = activeEditBuffer_.load()) {
            active->syncWithDevice(1);
        }
        editBufferLock_.unlock();
    }
    // Posted after a failure as well, so that observers see the task end. Status 2 of this task
    // does not mean success; the return value tells that.
    payload["status"] = ZqVariant(int32_t{2});
    notificationCenter_.post(ZqString(kZeDor_TaskProgress), nullptr, payload);
    return result < 0 ? result : 0;
}

// ---- Copy, put, export, move and folder information ----

int32_t EditorLibrarian::CopyObject(const ZqString& sourceUrl, const ZqString& destinationUrl,
                                    uint32_t) {
    // The whole object passes through memory, and the destination is not touched unless the read
    // worked. The name is filled only for a file source, and putObjectData uses it only when the
    // destination is an impulse response.
    ZqBuffer data(kZqBufferGrowDoubling, kBlockSize);
    int32_t kind = kKindNone;
    ZqString name;
    const int32_t result = getObjectData(sourceUrl, data, &kind, name);
    return result < 0 ? result : putObjectData(data, kind, destinationUrl, name);
}

int32_t EditorLibrarian::PutObjectFromFile(const ZqString& destinationUrl, const ZqBuffer& data,
                                           uint32_t) {
    // A negative kind is not returned from here but handed on. File and preset destinations then
    // answer it with -8103, even when detection had a more exact code for a damaged envelope.
    const int32_t kind = objectKindFromData(data.data(), data.length(), nullptr);
    return putObjectData(data, kind, destinationUrl, ZqString(""));
}

int32_t EditorLibrarian::ExportObject(const ZqString& url, ZqBuffer* out, uint32_t) {
    if (out == nullptr) {
        return kBadArgumentCode;
    }
    if (!out->isForeignMemory()) {
        out->allocate();
    }
    ZqBuffer data(kZqBufferGrowDoubling, kBlockSize);
    int32_t kind = kKindNone;
    ZqString name;
    const int32_t result = getObjectData(url, data, &kind, name);
    if (result < 0) {
        return result;
    }
    // A device preset is the one kind that changes on export: it becomes preset file text. The
    // other kinds are handed out as read, which for an impulse response on the device means
    // samples without a header.
    if (kind == kKindDevicePreset) {
        ZqBuffer text(kZqBufferGrowDoubling, kBlockSize);
        const int32_t converted = devicePresetText(data, text);
        if (converted < 0) {
            return converted;
        }
        return out->append(text.data(), text.length()) ? converted : kZqFileTooLarge;
    }
    if (data.length() != 0 && !out->append(data.data(), data.length())) {
        return kZqFileTooLarge;
    }
    return result;
}

// Works on single preset slots of the active device only. The destination index is not checked
// here; it goes to the service as given, and the service's result is returned.
int32_t EditorLibrarian::MoveObject(const ZqString& url, uint32_t destinationIndex) {
    ObjectAddress address;
    const int32_t resolved = resolveObjectURL(url, address);
    if (resolved != 0) {
        return resolved == kFileURL ? kFailed : resolved;
    }
    if (!address.is("preset") || address.index == kNoIndex) {
        return kNotAnObject;
    }
    const std::shared_ptr<LibrarianFirmwareService> librarian = librarianService();
    if (librarian == nullptr) {
        return kServiceNotReady;
    }
    return librarian->moveObject(address.index, destinationIndex);
}

int32_t EditorLibrarian::GetObjectInfo(const ZqString& url, const ZqVariant&,
                                       const ZqVariant& selector, ZqVariant* out) {
    ObjectAddress address;
    const int32_t resolved = resolveObjectURL(url, address);
    if (resolved != 0) {
        return resolved == kFileURL ? kNotSupported : resolved;
    }
    if (!address.is("preset") || address.index == kNoIndex) {
        return kNotAnObject;
    }
    // The selector and the answer belong to the device family; this one offers none.
    (void)selector;
    return utils_->getObjectInfo(address.index, out);
}

int32_t EditorLibrarian::GetFolderInfo(const ZqString& url, uint32_t* count) {
    // Cleared before any check, so a caller that ignores the result finds 0 after a failure and
    // not an old count.
    if (count != nullptr) {
        *count = 0;
    }
    ObjectAddress address;
    const int32_t resolved = resolveObjectURL(url, address);
    if (resolved != 0) {
        return resolved == kFileURL ? kBadURL : resolved;
    }
    // The reverse of the usual test: an index names a single preset, which is no folder, so here
    // it must be absent.
    if (!address.is("preset") || address.index != kNoIndex) {
        return kNotAnObject;
    }
    const std::shared_ptr<LibrarianFirmwareService> librarian = librarianService();
    if (librarian == nullptr) {
        return kServiceNotReady;
    }
    // A preset URL without a folder counts 1. With a folder, whatever its number, the count is the
    // service's number of presets.
    if (count != nullptr) {
        *count = address.folder == kNoIndex ? 1 : librarian->getPresetCount();
    }
    return 0;
}

// ---- Names ----

void EditorLibrarian::pauseBeforeRewrite() {
    // The pointer is loaded once and called through that copy, so a reset to null between the test
    // and the call does no harm. setPauseFunction stores the context first, so a newly set
    // function finds its own context.
    if (PauseFunction pause = pause_.load()) {
        pause(kRenamePauseMs, pauseContext_.load());
    } else {
        ZqSleep(kRenamePauseMs);
    }
}

// Renames in one of four ways: a file is loaded, changed and replaced; a preset slot is read,
// changed and written back; an impulse response is renamed by the device itself or, where that
// mode is not offered, read and rewritten whole.
int32_t EditorLibrarian::SetObjectName(const ZqString& url, const ZqString& name) {
    ObjectAddress address;
    const int32_t resolved = resolveObjectURL(url, address);
    if (resolved == kFileURL) {
        ZqBuffer text(kZqBufferGrowDoubling, kBlockSize);
        int32_t result = readFileWhole(address.path, kPresetFileMaxBytes, text);
        if (result < 0) {
            return result;
        }
        EditorLibrarianPreset preset(ZqZeDorPresetV5::kNoDevice,
                                     ZqZeDorPresetV5::kNoDeviceVersion);
        result = loadPresetText(preset, text, true);
        if (result < 0) {
            return result;
        }
        // The name is an ordinary entry of the meta group, so the preset must be loaded and saved
        // as a whole to change it.
        preset.setParamValue(ZqVariant(ZqZeDorPresetV5::kMetaGroup), ZqVariant(kNameKey),
                             ZqVariant(name));
        result = preset.saveToText(text, nullptr);
        return result < 0 ? result : writeFileSafely(text, address.path);
    }
    if (resolved < 0) {
        return resolved;
    }
    if (address.index == kNoIndex || !(address.is("preset") || address.is("ir"))) {
        return kNotAnObject;
    }
    const std::shared_ptr<LibrarianFirmwareService> librarian = librarianService();
    if (librarian == nullptr) {
        return kServiceNotReady;
    }
    if (address.is("preset")) {
        ZqBuffer data(kZqBufferGrowDoubling, kBlockSize);
        int32_t result = librarian->readObject(address.index, data);
        if (result < 0) {
            return result;
        }
        // Held from the conversion to the end of the write: nothing that takes editBufferLock
        // runs between. No receive thread takes an edit-buffer lock, so the write's round trip
        // always ends.
        editBufferLock_.lock();
        EditBufferContext* active = activeEditBuffer_.load();
        // The context belongs to the active edit buffer and serves both to decode the slot and to
        // encode it again, so the lock has to be held across both uses.
        const DeviceDataContext* context =
            active != nullptr ? active->deviceDataContext() : nullptr;
        EditorLibrarianPreset preset(ZqZeDorPresetV5::kNoDevice,
                                     ZqZeDorPresetV5::kNoDeviceVersion);
        result = preset.fromDeviceData(context, data.data(), data.length(), nullptr, 1);
        if (result >= 0) {
            preset.setParamValue(ZqVariant(ZqZeDorPresetV5::kMetaGroup), ZqVariant(kNameKey),
                                 ZqVariant(name));
            data.allocate();
            // The pause of 250 ms falls inside the lock, so a thread waiting for editBufferLock
            // waits through it too.
            pauseBeforeRewrite();
            result = preset.toDeviceData(context, &data, nullptr);
        }
        // If decoding or encoding failed, nothing is written and the slot keeps its old preset.
        if (result >= 0) {
            result = librarian->writeObject(data, address.index);
        }
        editBufferLock_.unlock();
        return result;
    }
    if (utils_->objectNameReadMode() != 0) {
        // Short names go to the device as they are.
        return librarian->renameImpulseResponse(name, address.index);
    }
    // Here the name changes only by rewriting the slot. Samples and descriptor both come from that
    // same slot and stay local, so everything but the name goes back as read, and irFormat_ is not
    // involved.
    ZqBuffer samples(kZqBufferGrowDoubling, kBlockSize);
    uint8_t descriptor[kIrFormatSize] = {};
    int32_t result = librarian->readImpulseResponse(&samples, address.index, descriptor,
                                                    utils_->chunkedImpulseResponseRead());
    if (result < 0) {
        return result;
    }
    ZqString cut(name);
    if (cut.length() > kIrNameBytes) {
        cut.truncateUTF8(kIrNameBytes);
    }
    std::memset(descriptor + kIrNameOffset, 0, kIrNameBytes + 1);
    if (cut.length() != 0) {
        std::memcpy(descriptor + kIrNameOffset, cut.text(), cut.length());
    }
    // No edit buffer is involved in this rename, so unlike the preset branch it pauses and writes
    // without editBufferLock.
    pauseBeforeRewrite();
    return librarian->writeImpulseResponse(address.index, samples.data(),
                                           static_cast<uint32_t>(samples.length()), descriptor,
                                           utils_->reverseImpulseResponseWords());
}

int32_t EditorLibrarian::GetObjectName(const ZqString& url, ZqString* out) {
    if (out != nullptr) {
        *out = ZqString("");
    }
    ObjectAddress address;
    const int32_t resolved = resolveObjectURL(url, address);
    if (resolved != 0) {
        // Reading a preset file's name is not offered.
        return resolved == kFileURL ? kNotSupported : resolved;
    }
    if (address.index == kNoIndex || !(address.is("preset") || address.is("ir"))) {
        return kNotAnObject;
    }
    const std::shared_ptr<LibrarianFirmwareService> librarian = librarianService();
    if (librarian == nullptr) {
        return kServiceNotReady;
    }
    // The service fills a local string, which lets the caller pass null for out and still get the
    // result code, for instance to learn whether the slot can be read.
    ZqString name("");
    const int32_t result =
        address.is("preset")
            ? librarian->getPresetName(&name, address.index)
            : librarian->getImpulseResponseName(&name, address.index,
                                                utils_->objectNameReadMode() == 0);
    if (out != nullptr) {
        *out = name;
    }
    return result;
}

// ---- Properties ----

int32_t EditorLibrarian::SetPresetDataProperties(ZqBuffer* presetText, const ZqVariant& properties,
                                                 bool replace) {
    if (presetText == nullptr) {
        return kBadArgumentCode;
    }
    EditorLibrarianPreset preset(ZqZeDorPresetV5::kNoDevice, ZqZeDorPresetV5::kNoDeviceVersion);
    const int32_t result = loadPresetText(preset, *presetText, true);
    if (result < 0) {
        return result;
    }
    // Clearing comes before the new entries are set; the other way round it would remove them
    // again. Without replace, the entries are merged into those already there.
    if (replace) {
        preset.clearParams(ZqZeDorPresetV5::kRemoveInfoGroups, false);
    }
    // Properties that are no dictionary set nothing, but the text is still saved again, and with
    // replace it comes out cleared.
    if (const ZqVariant::Dictionary* members = properties.dictionary()) {
        for (auto entry = members->begin(); !entry.atEnd(); ++entry) {
            preset.setParamValue(ZqVariant(ZqZeDorPresetV5::kMetaGroup), entry.key(),
                                 entry.value());
        }
    }
    return preset.saveToText(*presetText, nullptr);
}

int32_t EditorLibrarian::GetPresetDataProperties(const ZqBuffer& presetText, ZqVariant* out) {
    EditorLibrarianPreset preset(ZqZeDorPresetV5::kNoDevice, ZqZeDorPresetV5::kNoDeviceVersion);
    const int32_t result = loadPresetText(preset, presetText, false);
    if (result < 0) {
        return result;
    }
    if (out != nullptr) {
        *out = ZqVariant(kVarDictionary);
        const ZqVariant group(ZqZeDorPresetV5::kMetaGroup);
        for (uint32_t i = 0; i < preset.getGroupParamCount(group); ++i) {
            ZqVariant key;
            ZqVariant value;
            // Nonzero means that an entry was delivered, unlike the result codes, where 0 is
            // success. Entries that are not delivered are left out of the answer.
            if (preset.getGroupParamAt(group, i, key, value) != 0) {
                (*out)[ZqString(key, false)] = value;
            }
        }
    }
    return result;
}

int32_t EditorLibrarian::SetPresetDataProperty(ZqBuffer* presetText, const ZqVariant& key,
                                               const ZqVariant& value) {
    if (presetText == nullptr) {
        return kBadArgumentCode;
    }
    EditorLibrarianPreset preset(ZqZeDorPresetV5::kNoDevice, ZqZeDorPresetV5::kNoDeviceVersion);
    const int32_t result = loadPresetText(preset, *presetText, true);
    if (result < 0) {
        return result;
    }
    // Changes this one entry and leaves the others alone. The caller's buffer is rewritten only by
    // the save that follows, so a text that does not load is returned unchanged.
    preset.setParamValue(ZqVariant(ZqZeDorPresetV5::kMetaGroup), key, value);
    return preset.saveToText(*presetText, nullptr);
}

int32_t EditorLibrarian::GetPresetDataProperty(const ZqBuffer& presetText, const ZqVariant& key,
                                               ZqVariant* out) {
    EditorLibrarianPreset preset(ZqZeDorPresetV5::kNoDevice, ZqZeDorPresetV5::kNoDeviceVersion);
    const int32_t result = loadPresetText(preset, presetText, false);
    if (result < 0) {
        return result;
    }
    if (out != nullptr) {
        // "device" and "device_version" answer the preset's own.
        *out = preset.getInfoParam(ZqVariant(ZqZeDorPresetV5::kMetaGroup), key);
    }
    return result;
}

int32_t EditorLibrarian::readPresetObject(const ZqString& url, ZqBuffer& text, ZqString& name) {
    int32_t kind = kKindNone;
    const int32_t result = getObjectData(url, text, &kind, name);
    if (result < 0) {
        return result;
    }
    // The kind is known only after the read, so a device slot, or every slot for a URL without an
    // index, is transferred before it is turned down. A failed read is reported with its own code
    // instead.
    return kind == kKindPresetText ? result : kNotSupported;
}

int32_t EditorLibrarian::SetObjectProperties(const ZqString& url, const ZqVariant& properties,
                                             bool replace) {
    // Reads, changes and writes back in that order, stopping at the first negative result, so the
    // file is replaced only when the new text is complete.
    ZqBuffer text(kZqBufferGrowDoubling, kBlockSize);
    ZqString name;
    int32_t result = readPresetObject(url, text, name);
    if (result >= 0) {
        result = SetPresetDataProperties(&text, properties, replace);
    }
    return result < 0 ? result : putObjectData(text, kKindPresetText, url, name);
}

int32_t EditorLibrarian::GetObjectProperties(const ZqString& url, ZqVariant* out) {
    ZqBuffer text(kZqBufferGrowDoubling, kBlockSize);
    ZqString name;
    const int32_t result = readPresetObject(url, text, name);
    return result < 0 ? result : GetPresetDataProperties(text, out);
}

int32_t EditorLibrarian::SetObjectProperty(const ZqString& url, const ZqVariant& key,
                                           const ZqVariant& value) {
    // The name goes its own way because SetObjectName also handles device slots, while the path
    // below accepts preset files only. A value that is not a string becomes an empty name.
    if (isText(textOf(key), kNameKey)) {
        return SetObjectName(url, textOf(value));
    }
    ZqBuffer text(kZqBufferGrowDoubling, kBlockSize);
    ZqString name;
    int32_t result = readPresetObject(url, text, name);
    if (result >= 0) {
        result = SetPresetDataProperty(&text, key, value);
    }
    return result < 0 ? result : putObjectData(text, kKindPresetText, url, name);
}

int32_t EditorLibrarian::GetObjectProperty(const ZqString& url, const ZqVariant& key,
                                           ZqVariant* out) {
    // The counterpart for reading: device slots answer with their name, while a file URL ends in
    // kNotSupported. The output is set either way, to an empty string if no name was read.
    if (isText(textOf(key), kNameKey)) {
        ZqString name;
        const int32_t result = GetObjectName(url, &name);
        if (out != nullptr) {
            *out = ZqVariant(name);
        }
        return result;
    }
    ZqBuffer text(kZqBufferGrowDoubling, kBlockSize);
    ZqString name;
    const int32_t result = readPresetObject(url, text, name);
    return result < 0 ? result : GetPresetDataProperty(text, key, out);
}
