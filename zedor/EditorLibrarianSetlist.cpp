/*
 * Copies a whole setlist between a device and memory, one preset at a time, and posts progress
 * after each. Both directions support two ways of transfer, chosen by the utilities: objects,
 * where the service moves raw bytes and EditorLibrarianPreset converts them under the engine's
 * lock, and a begin/end session in which the utilities move each preset themselves. A read gathers
 * all presets first and replaces the setlist only at the end. A write keeps setlist positions and
 * device slots aligned, steps over a reserved slot and reports presets it could not place.
 */
#include "EditorLibrarianSetlist.h"

#include <memory>
#include <vector>

#include "DeviceSpecificEditorLibUtils.h"
#include "EditorLibrarianPreset.h"
#include "IZqEditorEngine.h"
#include "IZqLibrarianService.h"
#include "ZqMutex.h"
#include "ZqZeDorRegistrations.h"
#include "ZqZeDorResult.h"

namespace {

constexpr int32_t kServiceNotReady = -8207;
constexpr int32_t kNoSlots = -8200;
constexpr uint64_t kObjectBlock = 256;

// Accepts a null engine because it runs in the constructor's initialiser list, before anything
// could check the pointer.
ZqString applicationOf(IZqEditorEngine* engine) {
    return engine != nullptr ? engine->GetApplicationName() : ZqString();
}

uint32_t applicationVersionOf(IZqEditorEngine* engine) {
    return engine != nullptr ? engine->GetApplicationVersion() : 0;
}

// Holds the engine's lock for one conversion.
class EngineLock {
public:
    // The engine must not be null, as it is dereferenced here. The destructor unlocks, so the
    // early returns inside a locked block need no unlock of their own.
    explicit EngineLock(IZqEditorEngine* engine) : mutex_(engine->lock()) { mutex_.lock(); }
    ~EngineLock() { mutex_.unlock(); }
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;

private:
    ZqMutex& mutex_;
};

// Presets collected by a read until they are handed to the setlist.
class Collected {
public:
    // Deletes whatever was not handed over, which covers each early return of a read that fails
    // midway.
    ~Collected() {
        for (EditorLibrarianPreset* preset : presets_) {
            delete preset;
        }
    }
    void add(std::unique_ptr<EditorLibrarianPreset> preset) { presets_.push_back(preset.release()); }
    // Moving the vector out leaves presets_ empty, so the destructor deletes nothing and the
    // receiver owns the presets.
    std::vector<EditorLibrarianPreset*> release() { return std::move(presets_); }

private:
    std::vector<EditorLibrarianPreset*> presets_;
};

}  // namespace

EditorLibrarianSetlist::EditorLibrarianSetlist(IZqEditorEngine* engine, uint32_t deviceId,
                                               uint32_t deviceVersion)
    : ZqSetlist(applicationOf(engine), applicationVersionOf(engine), deviceId, deviceVersion),
      engine_(engine) {}

ZqZeDorPresetV5* EditorLibrarianSetlist::createPreset() {
    return new EditorLibrarianPreset(getDeviceId(), getDeviceVersion());
}

DeviceSpecificEditorLibUtils* EditorLibrarianSetlist::utilities() const {
    return engine_ != nullptr ? engine_->utilities() : nullptr;
}

// Whole percent, rounded down: 3 of 8 is 0.375 and gives 37. total must not be 0; the callers
// return early when there are no slots or run this only inside a loop over at least one position.
uint32_t EditorLibrarianSetlist::progressOf(uint32_t done, uint32_t total) {
    const float fraction = static_cast<float>(done) / static_cast<float>(total);
    return static_cast<uint32_t>(static_cast<double>(fraction) * 100.0);
}

// Needs a non-null engine_. Both callers have returned by then if utilities() was null, which it
// is without an engine. A payload that is not a dictionary is posted without the progress entry.
void EditorLibrarianSetlist::post(ZqVariant& payload, const ZqVariant& progress) {
    if (payload.type() == kVarDictionary) {
        payload["progress"] = progress;
    }
    engine_->post(ZqString(kProgressNotification), payload);
}

int32_t EditorLibrarianSetlist::readFromDevice(IZqLibrarianService* service, ZqVariant& payload) {
    DeviceSpecificEditorLibUtils* utils = utilities();
    if (service == nullptr) {
        return kServiceNotReady;
    }
    if (utils == nullptr) {
        return kZeDorMissingArgument;
    }
    const uint32_t slots = utils->deviceReportsPresetCount(service, &payload)
                               ? service->getPresetCount()
                               : utils->getPresetCount();
    if (slots == 0) {
        return kNoSlots;
    }
    post(payload, ZqVariant(int32_t{0}));

    const bool objects = utils->usesObjectTransfer();
    if (!objects) {
        const int32_t begun = utils->beginSetlistRead();
        if (begun < 0) {
            utils->endSetlistRead();
            return begun;
        }
    }
    const int32_t reserved = utils->getReservedPresetIndex();
    // The reserved slot lies among the indices but holds no setlist preset, so the range grows by
    // one to make up for the skip. With 5 slots and reserved index 3 the loop reads 0, 1, 2, 4 and
    // 5.
    const uint32_t total = slots + (reserved >= 0 ? 1 : 0);
    Collected collected;
    int32_t result = kZeDorOk;
    uint32_t done = 0;
    for (uint32_t index = 0; index < total; ++index) {
        if (reserved >= 0 && index == static_cast<uint32_t>(reserved)) {
            continue;
        }
        std::unique_ptr<EditorLibrarianPreset> preset;
        if (objects) {
            ZqBuffer bytes(kZqBufferGrowDoubling, kObjectBlock);
            result = service->readObject(index, bytes);
            if (result >= 0) {
                // Created without a device so that fromDeviceData skips its comparison of device
                // ids and takes the device from the engine's active context.
                preset = std::make_unique<EditorLibrarianPreset>(ZqZeDorPresetV5::kNoDevice,
                                                                 ZqZeDorPresetV5::kNoDeviceVersion);
                ZqVariant scratch;
                // Taken after readObject, so the engine is locked for the conversion only and not
                // during the transfer from the device.
                EngineLock lock(engine_);
                result = preset->fromDeviceData(engine_->activeDeviceDataContext(),
                                                bytes.length() > 0 ? bytes.data() : nullptr,
                                                bytes.length(), &scratch, 1);
            }
        } else {
            preset = std::make_unique<EditorLibrarianPreset>(utils->getDeviceId(),
                                                             utils->getDeviceVersion());
            result = utils->readPresetFromDevice(index, preset.get());
        }
        // One failing preset ends the whole read. The setlist has not been touched yet, and the
        // presets gathered so far are deleted with collected.
        if (result < 0) {
            if (!objects) {
                utils->endSetlistRead();
            }
            return result;
        }
        collected.add(std::move(preset));
        ++done;
        post(payload, ZqVariant(progressOf(done, total)));
    }
    if (!objects) {
        const int32_t ended = utils->endSetlistRead();
        if (ended < 0) {
            return ended;
        }
    }

    // From here on nothing returns an error, so the old content is dropped only when every preset
    // has been read and the session has ended well.
    clear();
    setName(ZqString(kReadName));
    if (objects) {
        setDevice(service->deviceId(), service->firmwareVersion());
    } else {
        setDevice(utils->getDeviceId(), utils->getDeviceVersion());
    }
    // Ownership leaves collected here, and the presets are appended in the order of their slots.
    for (EditorLibrarianPreset* preset : collected.release()) {
        appendPreset(preset);
    }
    return result;
}

int32_t EditorLibrarianSetlist::writeToDevice(IZqLibrarianService* service, ZqVariant& payload) {
    DeviceSpecificEditorLibUtils* utils = utilities();
    if (service == nullptr) {
        return kServiceNotReady;
    }
    // A setlist with device id 0 may be written to any device; otherwise its id must match the
    // connected one.
    if (getDeviceId() != 0 && getDeviceId() != service->deviceId()) {
        return kZeDorDeviceRefused;
    }
    const uint32_t slots = service->getPresetCount();
    if (slots == 0) {
        return kNoSlots;
    }
    if (utils == nullptr) {
        return kZeDorMissingArgument;
    }
    const uint32_t positions = getPresetCount();
    // Limits the loop to positions that have a slot. With 3 slots and 5 presets in a row, 3 are
    // written while total stays 5, so the result becomes kPresetsNotWritten.
    const uint32_t count = slots < positions ? slots : positions;
    // What the file holds to be written: its presets, wherever they stand. Empty positions are
    // skipped and never count against the write.
    uint32_t total = 0;
    for (uint32_t i = 0; i < positions; ++i) {
        if (getPreset(i) != nullptr) {
            ++total;
        }
    }
    uint32_t written = 0;
    post(payload, ZqVariant(int32_t{0}));

    // Converted presets take the device of the process-wide engine's utilities.
    DeviceSpecificEditorLibUtils* shared = nullptr;
    if (IZqEditorEngine* sharedEngine = ZqZeDorRegistrations::sharedEngine()) {
        shared = sharedEngine->utilities();
    }
    if (shared == nullptr) {
        shared = utils;
    }
    const bool objects = utils->usesObjectTransfer();
    if (!objects) {
        const int32_t begun = utils->beginSetlistWrite();
        if (begun < 0) {
            return begun;
        }
    }
    const int32_t reserved = utils->getReservedPresetIndex();
    // Stays a failure if the loop writes nothing, for example when every position it visits is
    // empty.
    int32_t result = kZeDorFailed;
    for (uint32_t i = 0; i < count; ++i) {
        // Positions from the reserved index on move up by one slot. With reserved index 2,
        // positions 0, 1, 2 and 3 go to slots 0, 1, 3 and 4.
        const uint32_t slot = reserved >= 0 && i >= static_cast<uint32_t>(reserved) ? i + 1 : i;
        auto* preset = dynamic_cast<EditorLibrarianPreset*>(getPreset(i));
        if (preset == nullptr) {
            // An empty position: its slot keeps what it held; a preset of another kind is
            // counted as not written below.
            continue;
        }
        if (objects) {
            ZqBuffer bytes(kZqBufferGrowDoubling, kObjectBlock);
            {
                // The block ends before writeObject, so conversion and encoding run under the lock
                // and the transfer does not.
                EngineLock lock(engine_);
                if (shared->presetNeedsConversion(preset->getValidatedDeviceId(),
                                                  preset->getValidatedDeviceVersion())) {
                    // Changes the setlist's own preset, not a copy. setDevice follows because
                    // toDeviceData refuses a preset whose device id differs from the context's.
                    int32_t converted = shared->convertPreset(preset);
                    if (converted >= 0) {
                        converted = preset->setDevice(shared->getDeviceId(),
                                                      shared->getDeviceVersion(), false);
                    }
                    if (converted < 0) {
                        // No session has to be closed here, because one is begun only when objects
                        // is false.
                        return converted;
                    }
                }
                ZqVariant scratch;
                result = preset->toDeviceData(engine_->activeDeviceDataContext(), &bytes, &scratch);
            }
            if (result >= 0) {
                result = service->writeObject(bytes, slot);
            }
        } else {
            result = utils->writePresetToDevice(slot, preset);
        }
        if (result < 0) {
            if (!objects) {
                utils->endSetlistWrite();
            }
            return result;
        }
        ++written;
        if (payload.type() == kVarDictionary) {
            payload["written"] = ZqVariant(written);
        }
        // Progress follows positions, not presets written. For a preset, a gap and a preset over 3
        // slots it posts 33 and then 100, and "written" ends at 2.
        post(payload, ZqVariant(progressOf(i + 1, count)));
    }
    if (!objects) {
        const int32_t ended = utils->endSetlistWrite();
        if (ended < 0) {
            // Kept in result instead of returned at once, so the payload below still receives its
            // counts.
            result = ended;
        }
    }
    // Presets beyond the device's slots (or of a kind this setlist cannot write) were not
    // written: the caller learns it and, from the payload's "written" and "total" (the presets
    // of the file), how many were.
    if (payload.type() == kVarDictionary) {
        payload["written"] = ZqVariant(written);
        payload["total"] = ZqVariant(total);
    }
    // An earlier error code takes precedence; the shortfall is reported only when the transfer
    // itself went well.
    if (result >= 0 && written < total) {
        result = kPresetsNotWritten;
    }
    return result;
}
