// The integrator's copy of the vezurozer's preset and impulse-response slots, and the small
// operations around it that many requests share.
#include <cstdio>
#include <optional>
#include <utility>

#include "APIV3EngineIntegrator.h"
#include "DeviceSpecificEngineIntegratorUtils.h"
#include "IZqDeviceLib.h"
#include "IZqEditorLibrarian.h"
#include "Utf8Text.h"
#include "ZqFileSystem.h"
#include "ZqVariant.h"

namespace {

using utf8text::bytes;

// A slot whose read fails is read again, at most this many times in all, so that a
// synchronisation ends even when the vezurozer has stopped answering.
constexpr int kSlotReadAttempts = 3;

// The screen names of a preset's first and second colour index.
constexpr const char* kColorKeys[] = {"currentPresetColorIndex", "currentPresetColorIndex_2"};

// Arrays rather than pointers, so that sizeof gives their length including the final zero;
// fileURLForPath subtracts that one.
constexpr char kFileScheme[] = "file://";
constexpr char kLocalHost[] = "localhost";

// The format must take the product first, as an unsigned hexadecimal number, and the index second,
// as a signed decimal. The longer of the two formats used needs at most 43 characters and the
// final zero, which fits the buffer.
ZqString objectURL(const char* format, uint32_t product, int32_t index) {
    char url[64];
    std::snprintf(url, sizeof url, format, product, index);
    return ZqString(url);
}

}  // namespace

// The product is padded to eight digits, so 0x240002 is written as 0x00240002. It is the connected
// product's ID, not the fallback that activeDeviceMidiId gives without a device.
ZqString APIV3EngineIntegrator::presetURL(int32_t index) const {
    return objectURL("zqdevice://0x%08x:/preset/0/%d", connectedProductID_.load(), index);
}

ZqString APIV3EngineIntegrator::impulseResponseURL(int32_t index) const {
    return objectURL("zqdevice://0x%08x:/ir/%d", connectedProductID_.load(), index);
}

ZqString APIV3EngineIntegrator::fileURLForPath(const char* path) {
    // The screens send either a path or the text of a file URL with its escapes already
    // removed; such a text is a path behind the scheme, never decoded again.
    std::string text = path != nullptr ? path : "";
    if (text.rfind(kFileScheme, 0) == 0) {
        text.erase(0, sizeof kFileScheme - 1);
        // The host is removed only behind the scheme; a plain path that happens to begin with this
        // word is left whole.
        if (text.rfind(kLocalHost, 0) == 0) {
            text.erase(0, sizeof kLocalHost - 1);
        }
    }
    ZqString url;
    // A path that cannot be converted gives an empty URL, which is the caller's only sign of
    // failure.
    if (!ZqFileSystem::pathToURL(ZqString(text.c_str()), url)) {
        return ZqString();
    }
    return url;
}

// With an active device this is the ID it reports, or 0 if it gives no dictionary of information.
// Without one it is a default product, so that slot counts and colour counts can still be looked
// up while offline.
uint32_t APIV3EngineIntegrator::activeDeviceMidiId() const {
    IZqDeviceLib* deviceLib = deviceLib_.load();
    const uint32_t active = activeDeviceID_.load();
    if (deviceLib != nullptr && active != 0) {
        ZqVariant info;
        deviceLib->GetDeviceInfo(active, info);
        return info.dictionary() != nullptr ? info.get("DeviceMidiId").toUInt32() : 0;
    }
    const std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utilities = utils();
    return utilities != nullptr ? utilities->defaultProductId() : 0x240002;
}

ZqString APIV3EngineIntegrator::readCurrentPresetName() {
    IZqEditorLibrarian* engine = engine_.load();
    if (engine == nullptr) {
        return ZqString();
    }
    ZqVariant value;
    engine->GetPresetProperty(ZqVariant("name"), &value);
    return ZqString(value, false);
}

void APIV3EngineIntegrator::publishCurrentPresetDirtyState() {
    IZqEditorLibrarian* engine = engine_.load();
    if (engine == nullptr) {
        return;
    }
    // While forceDirtyState_ is set, the screens are told that the preset is clean, whatever the
    // engine says.
    const bool dirty = forceDirtyState_.load() ? false : engine->GetDirtyState();
    pushBoolValue("systemState", "currentPresetDirtyState", dirty, false);
}

void APIV3EngineIntegrator::publishPresetListChanged() {
    // The text is empty because this is only a signal; the lists themselves are had from the
    // accessors at the end.
    pushStringValue("systemState", "presetListChanged", "", false);
}

void APIV3EngineIntegrator::publishImpulseResponseListChanged() {
    pushStringValue("systemState", "impulseResponseListChanged", "", false);
}

// Reads a slot's name and colours, either in one request as a dictionary or one by one. False
// means that some part failed and that the entry may be half filled, so the caller must not use
// it.
bool APIV3EngineIntegrator::readPresetSlot(IZqEditorLibrarian& engine,
                                           const DeviceSpecificEngineIntegratorUtils& utilities,
                                           int32_t slot, int32_t colorCount,
                                           PresetSlot& entry) const {
    const ZqString url = presetURL(slot);
    const ZqVariant group(utilities.globalGroupName());
    // A product without colours is read by name alone, even if its librarian offers the
    // dictionary.
    if (utilities.usesLibrarianDataDictionary() && colorCount != 0) {
        ZqVariant data;
        if (engine.GetObjectInfo(url, group, ZqVariant("librarianDataDict"), &data) < 0) {
            return false;
        }
        entry.name = bytes(ZqString(data.get("librarianDataDict_nameKey"), false));
        entry.color = data.get("librarianDataDict_colorKey").toInt32();
        if (colorCount == 2) {
            entry.secondColor = data.get("librarianDataDict_color2Key").toInt32();
        }
        return true;
    }
    ZqString name;
    if (engine.GetObjectName(url, &name) < 0) {
        return false;
    }
    entry.name = bytes(name);
    // The bound of 2 keeps the index inside kColorKeys should a product report more colours.
    for (int32_t which = 0; which < colorCount && which < 2; ++which) {
        ZqVariant color;
        if (engine.GetObjectInfo(url, group,
                                 ZqVariant(utilities.uiParamToEngineParam(kColorKeys[which])),
                                 &color) < 0) {
            return false;
        }
        (which == 0 ? entry.color : entry.secondColor) = color.toInt32();
    }
    return true;
}

// Builds the lists aside and exchanges them in one step at the end, so a failed sync leaves the
// former lists as they were. False makes handleEngineConnect let go of the connection; a product
// with no slots succeeds with an empty list.
bool APIV3EngineIntegrator::syncDevicePresetList() {
    IZqEditorLibrarian* engine = engine_.load();
    const std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utilities = utils();
    if (engine == nullptr || utilities == nullptr) {
        return false;
    }
    const uint32_t product = activeDeviceMidiId();
    const int32_t count = utilities->devicePresetCount(product);
    const int32_t colorCount = utilities->presetColorIndexCount(product);
    const bool oneObject = colorCount != 0 && utilities->usesLibrarianDataDictionary();
    std::vector<std::string> names;
    std::vector<int32_t> colors;
    std::vector<int32_t> secondColors;
    if (count > 0) {
        pushStringValue("systemState", "syncingDevicePresets", "", false);
        const int32_t current = currentDevicePresetIndex_.load();
        for (int32_t slot = 0; slot < count; ++slot) {
            PresetSlot entry;
            if (!oneObject && slot == current && engine->GetDirtyState()) {
                // The edited, unsaved preset shows under its edited name.
                entry.name = bytes(currentPresetName());
                entry.color = currentPresetColorIndex_.load();
                entry.secondColor = currentPresetSecondColorIndex_.load();
                // The stored preset differs from what is entered here, so the slot is marked to be
                // read once the edit is over.
                pendingPresetEntryIndex_.store(current);
            } else {
                bool read = false;
                for (int attempt = 0; attempt < kSlotReadAttempts && !read; ++attempt) {
                    // Starts each try from an empty entry, so nothing from a half-finished one is
                    // left in it.
                    entry = PresetSlot();
                    read = readPresetSlot(*engine, *utilities, slot, colorCount, entry);
                }
                if (!read) {
                    // Given up: a list with a nameless slot is shown to no one.
                    return false;
                }
            }
            names.push_back(std::move(entry.name));
            // An index means the same slot in all three lists. A product with one colour gets an
            // empty second list, which is why readers have to check each list's size.
            if (colorCount >= 1) {
                colors.push_back(entry.color);
            }
            if (colorCount >= 2) {
                secondColors.push_back(entry.secondColor);
            }
        }
    }
    std::lock_guard<std::mutex> guard(dataMutex_);
    devicePresetNames_ = std::move(names);
    // Without colours, both colour lists are left as they stand.
    if (colorCount != 0) {
        devicePresetColorIndices_ = std::move(colors);
        devicePresetSecondColorIndices_ = std::move(secondColors);
    }
    return true;
}

// Reads one slot again into lists that already exist; it neither extends them nor tells the
// screens, which is left to the caller. If the name or the dictionary cannot be read, the old
// entry stays.
void APIV3EngineIntegrator::refreshDevicePresetEntry(int32_t index) {
    IZqEditorLibrarian* engine = engine_.load();
    const std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utilities = utils();
    if (engine == nullptr || utilities == nullptr || index < 0) {
        return;
    }
    const uint32_t product = activeDeviceMidiId();
    if (index >= utilities->devicePresetCount(product)) {
        return;
    }
    {
        // Checked first to spare the device a read whose result has no place. The lock is not held
        // during the read, as an answer from the device may take time.
        std::lock_guard<std::mutex> guard(dataMutex_);
        if (static_cast<size_t>(index) >= devicePresetNames_.size()) {
            return;
        }
    }
    const int32_t colorCount = utilities->presetColorIndexCount(product);
    const ZqString url = presetURL(index);
    const ZqVariant group(utilities->globalGroupName());
    std::string name;
    // An empty optional marks a colour that was not read, and its old value is kept. Unlike in
    // readPresetSlot, one failed colour does not discard the name.
    std::optional<int32_t> color;
    std::optional<int32_t> secondColor;
    if (!utilities->usesLibrarianDataDictionary()) {
        ZqString text;
        if (engine->GetObjectName(url, &text) < 0) {
            return;
        }
        name = bytes(text);
        for (int32_t which = 0; which < colorCount && which < 2; ++which) {
            ZqVariant value;
            const ZqVariant key(utilities->uiParamToEngineParam(kColorKeys[which]));
            if (engine->GetObjectInfo(url, group, key, &value) >= 0) {
                (which == 0 ? color : secondColor) = value.toInt32();
            }
        }
    } else {
        ZqVariant data;
        if (engine->GetObjectInfo(url, group, ZqVariant("librarianDataDict"), &data) < 0) {
            return;
        }
        name = bytes(ZqString(data.get("librarianDataDict_nameKey"), false));
        color = data.get("librarianDataDict_colorKey").toInt32();
        if (colorCount == 2) {
            secondColor = data.get("librarianDataDict_color2Key").toInt32();
        }
    }
    const auto at = static_cast<size_t>(index);
    std::lock_guard<std::mutex> guard(dataMutex_);
    // The sizes are tested again because a disconnection may have emptied the lists while the
    // engine was being asked.
    if (at < devicePresetNames_.size()) {
        devicePresetNames_[at] = std::move(name);
    }
    if (color && at < devicePresetColorIndices_.size()) {
        devicePresetColorIndices_[at] = *color;
    }
    if (secondColor && at < devicePresetSecondColorIndices_.size()) {
        devicePresetSecondColorIndices_[at] = *secondColor;
    }
}

void APIV3EngineIntegrator::flushPendingPresetRefresh() {
    // Taking the index out before the read handles each mark once, and a slot marked during the
    // read is kept for the next call.
    const int32_t pending = pendingPresetEntryIndex_.exchange(-1);
    if (pending < 0) {
        return;
    }
    refreshDevicePresetEntry(pending);
    publishPresetListChanged();
}

// Counts the colours from 1: 1 selects the first key and any other number the second. The result
// is -1 if the engine cannot be asked or refuses.
int32_t APIV3EngineIntegrator::readCurrentPresetColorIndex(int32_t which) {
    IZqEditorLibrarian* engine = engine_.load();
    const std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utilities = utils();
    if (engine == nullptr || utilities == nullptr) {
        return -1;
    }
    const ZqVariant group(utilities->uiGroupToEngineGroup("systemState"));
    const ZqVariant key(utilities->uiParamToEngineParam(kColorKeys[which == 1 ? 0 : 1]));
    ZqVariant value;
    if (engine->GetGroupParamValue(nullptr, group, key, value) < 0) {
        return -1;
    }
    return value.toInt32();
}

// Like the preset sync, it replaces the lists only when all slots have been read, but a failure
// here starts the whole list again instead of repeating one slot.
bool APIV3EngineIntegrator::syncImpulseResponseList() {
    IZqEditorLibrarian* engine = engine_.load();
    const std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utilities = utils();
    if (engine == nullptr || utilities == nullptr) {
        return false;
    }
    const uint32_t product = activeDeviceMidiId();
    if (!utilities->supportsImpulseResponseList(product)) {
        // Having no such list counts as success; false would make handleEngineConnect drop a
        // working connection.
        return true;
    }
    int32_t restarts = utilities->impulseResponseSyncRetryCount();
    const int32_t count = utilities->impulseResponseCount(product);
    std::vector<std::string> names;
    std::vector<int32_t> slots;
    if (count > 0) {
        pushStringValue("systemState", "syncingDeviceImpulseResponses", "", false);
        for (int32_t slot = 0; slot < count;) {
            ZqString name;
            if (engine->GetObjectName(impulseResponseURL(slot), &name) >= 0) {
                names.push_back(bytes(name));
                slots.push_back(impulseResponseOriginalSlotIndex(slot));
                ++slot;
                continue;
            }
            // The restarts are shared by the whole list. With 2 of them, a read failing at slot 4
            // starts again from slot 0 twice, and the third failure ends the sync.
            if (restarts <= 0) {
                return false;
            }
            --restarts;
            names.clear();
            slots.clear();
            slot = 0;
        }
    }
    std::lock_guard<std::mutex> guard(dataMutex_);
    impulseResponseNames_ = std::move(names);
    impulseResponseSlotIndices_ = std::move(slots);
    return true;
}

// Updates the name and the original slot of one entry together, leaving both as they were if the
// name cannot be read. The lists' sizes are checked before the read and again after it, since the
// lock is released in between.
void APIV3EngineIntegrator::refreshImpulseResponseEntry(int32_t index) {
    IZqEditorLibrarian* engine = engine_.load();
    const std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utilities = utils();
    if (engine == nullptr || utilities == nullptr || index < 0 ||
        index >= utilities->impulseResponseCount(activeDeviceMidiId())) {
        return;
    }
    const auto at = static_cast<size_t>(index);
    {
        std::lock_guard<std::mutex> guard(dataMutex_);
        if (at >= impulseResponseNames_.size() || at >= impulseResponseSlotIndices_.size()) {
            return;
        }
    }
    ZqString name;
    if (engine->GetObjectName(impulseResponseURL(index), &name) < 0) {
        return;
    }
    // Asked for before the lock is taken, so that no other thread waits for dataMutex_ while the
    // engine answers.
    const int32_t original = impulseResponseOriginalSlotIndex(index);
    std::lock_guard<std::mutex> guard(dataMutex_);
    if (at < impulseResponseNames_.size() && at < impulseResponseSlotIndices_.size()) {
        impulseResponseNames_[at] = bytes(name);
        impulseResponseSlotIndices_[at] = original;
    }
}

int32_t APIV3EngineIntegrator::impulseResponseOriginalSlotIndex(int32_t index) {
    IZqEditorLibrarian* engine = engine_.load();
    if (engine == nullptr) {
        return 0;
    }
    // The engine takes a dictionary as the key here, because the parameter exists once for each
    // slot and the name alone would not say which.
    ZqVariant key(kVarDictionary);
    key["index"] = index;
    key["paramID"] = "impulseResponseOriginalSlotIndex";
    ZqVariant value;
    // Only a result of exactly 0 counts as an answer; otherwise the slot is given as 0.
    return engine->GetParamValue(key, value) == 0 ? value.toInt32() : 0;
}

ZqString APIV3EngineIntegrator::currentPresetName() const {
    std::lock_guard<std::mutex> guard(dataMutex_);
    return ZqString(currentPresetName_.c_str());
}

// This and the accessors below return copies, which stay valid while a sync replaces the lists.
// Two calls lock separately, so lists fetched one after the other may differ in length if a sync
// or a disconnection came between them.
std::vector<std::string> APIV3EngineIntegrator::devicePresetNames() const {
    std::lock_guard<std::mutex> guard(dataMutex_);
    return devicePresetNames_;
}

std::vector<int32_t> APIV3EngineIntegrator::devicePresetColorIndices() const {
    std::lock_guard<std::mutex> guard(dataMutex_);
    return devicePresetColorIndices_;
}

std::vector<int32_t> APIV3EngineIntegrator::devicePresetSecondColorIndices() const {
    std::lock_guard<std::mutex> guard(dataMutex_);
    return devicePresetSecondColorIndices_;
}

std::vector<std::string> APIV3EngineIntegrator::impulseResponseNames() const {
    std::lock_guard<std::mutex> guard(dataMutex_);
    return impulseResponseNames_;
}

// Entry i belongs to name i of impulseResponseNames; the two lists are filled, replaced and
// cleared together.
std::vector<int32_t> APIV3EngineIntegrator::impulseResponseSlotIndices() const {
    std::lock_guard<std::mutex> guard(dataMutex_);
    return impulseResponseSlotIndices_;
}
