#include "SimLibrarianDevice.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "LibrarianFiles.h"
#include "ZqBuffer.h"
#include "ZqString.h"
#include "ZqVariant.h"

namespace {

PlatformValue stringList(const std::vector<std::string>& items) {
    PlatformValue::Array list;
    for (const std::string& item : items) list.push_back(PlatformValue::string(item));
    return PlatformValue::array(std::move(list));
}

std::future<int64_t> ready(int64_t status) {
    std::promise<int64_t> promise;
    promise.set_value(status);
    return promise.get_future();
}

}  // namespace

SimLibrarianDevice::SimLibrarianDevice(FakeEngineBridge& bridge) : bridge_(bridge) { setConnected(false); }

void SimLibrarianDevice::setPresets(const std::vector<std::string>& names,
                                    const std::optional<std::vector<int64_t>>& colorIndices) {
    std::lock_guard lock(mutex_);
    names_ = names;
    colours_ = colorIndices;
    publishPresets();
}

std::vector<std::string> SimLibrarianDevice::presetNamesNow() const {
    std::lock_guard lock(mutex_);
    return names_;
}

std::vector<std::string> SimLibrarianDevice::impulseResponseNames() const {
    std::lock_guard lock(mutex_);
    return impulseResponses_;
}

void SimLibrarianDevice::publishPresets() {
    PlatformValue::Dictionary data{{"devicePresetData_namesListKey", stringList(names_)}};
    if (colours_) {
        PlatformValue::Array colours;
        for (const int64_t colour : *colours_) colours.push_back(PlatformValue::integer(colour));
        data.emplace("devicePresetData_colorIndicesKey", PlatformValue::array(std::move(colours)));
    }
    bridge_.setReadAnswer("systemState", "devicePresetData", PlatformValue::dictionary(std::move(data)));
}

void SimLibrarianDevice::setImpulseResponses(const std::vector<std::string>& names) {
    std::lock_guard lock(mutex_);
    impulseResponses_ = names;
    publishImpulseResponses();
}

void SimLibrarianDevice::publishImpulseResponses() {
    bridge_.setReadAnswer("systemState", "impulseResponseData",
                          PlatformValue::dictionary({{"impulseResponseData_NamesListKey", stringList(impulseResponses_)}}));
}

void SimLibrarianDevice::takeSlotCommands() {
    {
        std::lock_guard lock(mutex_);
        commandCounts_.clear();
    }
    // The bridge counts the writes of each pair again from here too.
    bridge_.clear();
    bridge_.setWriteHook([this](const FakeEngineBridge::Call& call) { takeCommand(call); });
}

void SimLibrarianDevice::failCommand(const std::string& paramID, int64_t call, int64_t status,
                                     const std::string& groupID) {
    std::lock_guard lock(mutex_);
    failures_[{paramID, call}] = status;
    bridge_.setStatus(groupID, paramID, status, call);
}

bool SimLibrarianDevice::fails(const std::string& paramID) {
    const int64_t count = ++commandCounts_[paramID];
    return failures_.count({paramID, count}) != 0;
}

void SimLibrarianDevice::setUserCloudPresets(const std::vector<std::string>& names,
                                             const std::vector<std::string>& presetIDs) {
    std::lock_guard lock(mutex_);
    cloudNames_ = names;
    cloudIDs_ = presetIDs;
    publishUserCloudPresets();
}

void SimLibrarianDevice::publishUserCloudPresets() {
    bridge_.setReadAnswer("cloud", "userCloudPresetData",
                          // The engine files the names under the device list's key.
                          PlatformValue::dictionary({{"devicePresetData_namesListKey", stringList(cloudNames_)},
                                                     {"userCloudPresetData_presetIDsListKey", stringList(cloudIDs_)}}));
}

std::vector<std::string> SimLibrarianDevice::userCloudPresetIDs() const {
    std::lock_guard lock(mutex_);
    return cloudIDs_;
}

std::optional<std::vector<int64_t>> SimLibrarianDevice::colorIndicesNow() const {
    std::lock_guard lock(mutex_);
    return colours_;
}

void SimLibrarianDevice::moveSlot(int64_t from, int64_t to) {
    const size_t count = names_.size();
    if (from < 0 || to < 0 || size_t(from) >= count || size_t(to) >= count) return;
    // The preset leaves its slot and the ones between close up behind it.
    const auto shift = [from, to](auto first) {
        std::rotate(from < to ? first + from : first + to, from < to ? first + from + 1 : first + from,
                    from < to ? first + to + 1 : first + from + 1);
    };
    shift(names_.begin());
    if (colours_ && colours_->size() >= count) shift(colours_->begin());
    if (colours_ && colours_->size() >= 2 * count) shift(colours_->begin() + std::ptrdiff_t(count));
    publishPresets();
}

void SimLibrarianDevice::renameSlot(const FakeEngineBridge::Call& call, const std::string& nameKey,
                                    const std::string& indexKey) {
    const PlatformValue* name = call.value.get(nameKey);
    const PlatformValue* index = call.value.get(indexKey);
    const bool impulseResponse = call.paramID == "setDeviceImpulseResponseNameAtIndex";
    std::vector<std::string>& slots = impulseResponse ? impulseResponses_ : names_;
    if (!name || !name->stringValue() || !index) return;
    const int64_t slot = index->integerValue();
    if (slot < 0 || size_t(slot) >= slots.size()) return;
    slots[size_t(slot)] = *name->stringValue();
    if (impulseResponse) {
        publishImpulseResponses();
    } else {
        publishPresets();
    }
}

void SimLibrarianDevice::takeCommand(const FakeEngineBridge::Call& call) {
    if (call.operation == "setIntegerValue") {
        std::lock_guard lock(mutex_);
        if (fails(call.paramID)) return;
        const int64_t slot = call.value.integerValue();
        if (slot < 0 || size_t(slot) >= names_.size()) return;
        if (call.groupID == "deviceCommand" && call.paramID == "saveCurrentPresetToDeviceAtIndex") {
            names_[size_t(slot)] = editBufferName_;
            publishPresets();
        } else if (call.groupID == "systemState" && call.paramID == "currentDevicePresetIndex") {
            loadSlotLocked(slot);
        }
        return;
    }
    if (call.groupID == "meta" && call.paramID == "currentPresetName" && call.operation == "setStringValue") {
        std::lock_guard lock(mutex_);
        if (fails(call.paramID)) return;
        editBufferName_ = call.value.stringValue().value_or("");
        bridge_.setReadAnswer("meta", "currentPresetName", call.value);
        return;
    }
    if (call.groupID == "cloud" && call.paramID == "deleteUserCloudPreset" && call.operation == "setStringValue") {
        std::lock_guard lock(mutex_);
        const std::optional<std::string> id = call.value.stringValue();
        const auto found = std::find(cloudIDs_.begin(), cloudIDs_.end(), id.value_or(""));
        if (fails(call.paramID) || found == cloudIDs_.end()) return;
        cloudNames_.erase(cloudNames_.begin() + (found - cloudIDs_.begin()));
        cloudIDs_.erase(found);
        publishUserCloudPresets();
        return;
    }
    if (call.groupID == "deviceCommand" && call.operation == "setStringValue" &&
        (call.paramID == "saveDeviceArchiveToPath" || call.paramID == "restoreDeviceWithArchiveFromPath")) {
        std::lock_guard lock(mutex_);
        if (!fails(call.paramID)) takeArchive(call);
        return;
    }
    if (call.groupID != "deviceCommand" || call.operation != "setDictionaryValue") return;
    if (call.paramID == "moveDevicePreset" || call.paramID == "setDevicePresetNameAtIndex" ||
        call.paramID == "setDeviceImpulseResponseNameAtIndex") {
        std::lock_guard lock(mutex_);
        if (fails(call.paramID)) return;
        if (call.paramID == "setDevicePresetNameAtIndex") {
            renameSlot(call, "setDevicePresetNameAtIndex_NameKey", "setDevicePresetNameAtIndex_IndexKey");
        } else if (call.paramID == "setDeviceImpulseResponseNameAtIndex") {
            // The librarian names impulse responses with its generic keys.
            renameSlot(call, "itemName", "itemIndex");
        } else {
            const PlatformValue* from = call.value.get("moveDevicePreset_SourceIndexKey");
            const PlatformValue* to = call.value.get("moveDevicePreset_DestinationIndexKey");
            if (from && to) moveSlot(from->integerValue(), to->integerValue());
        }
        return;
    }
    const bool exports = call.paramID == "exportPresetFromDeviceAtIndex" ||
                         call.paramID == "exportImpulseResponseFromDeviceAtIndex";
    const bool imports = call.paramID == "importPresetToDeviceAtIndex" ||
                         call.paramID == "importImpulseResponseToDeviceAtIndex";
    if (!exports && !imports) return;
    std::lock_guard lock(mutex_);
    if (fails(call.paramID)) return;
    const PlatformValue* index = call.value.get(call.paramID + "_IndexKey");
    const PlatformValue* fileURL = call.value.get(call.paramID + "_FilePathKey");
    const std::optional<std::string> text = fileURL ? fileURL->stringValue() : std::nullopt;
    const std::string scheme = "file://";
    if (!index || !text || text->rfind(scheme, 0) != 0) return;
    const std::string path = text->substr(scheme.size());
    const bool impulseResponse = call.paramID.find("ImpulseResponse") != std::string::npos;
    std::vector<std::string>& slots = impulseResponse ? impulseResponses_ : names_;
    const int64_t slot = index->integerValue();
    if (slot < 0 || size_t(slot) >= slots.size()) return;
    if (exports) {
        std::ofstream(path, std::ios::binary) << slots[size_t(slot)];
        return;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) return;
    std::stringstream content;
    content << file.rdbuf();
    slots[size_t(slot)] = impulseResponse ? content.str() : librarianfiles::presetName(content.str());
    if (impulseResponse) {
        publishImpulseResponses();
    } else {
        publishPresets();
    }
}

void SimLibrarianDevice::takeArchive(const FakeEngineBridge::Call& call) {
    const std::string scheme = "file://";
    const std::string text = call.value.stringValue().value_or("");
    if (text.rfind(scheme, 0) != 0) return;
    const std::string path = text.substr(scheme.size());
    if (call.paramID == "saveDeviceArchiveToPath") {
        std::ofstream(path, std::ios::binary) << librarianfiles::backupText(names_);
        return;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) return;
    std::stringstream content;
    content << file.rdbuf();
    std::optional<std::vector<std::string>> names = librarianfiles::backupNames(content.str());
    if (!names) return;
    names_ = std::move(*names);
    publishPresets();
}

void SimLibrarianDevice::setConnected(bool connected, const std::string& deviceName) {
    connected_ = connected;
    bridge_.setReadAnswer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(connected));
    bridge_.setReadAnswer("systemState", "currentDeviceName", PlatformValue::string(connected ? deviceName : ""));
}

void SimLibrarianDevice::loadSlot(int64_t slot) {
    std::lock_guard lock(mutex_);
    loadSlotLocked(slot);
}

std::optional<int64_t> SimLibrarianDevice::currentSlotNow() const {
    std::lock_guard lock(mutex_);
    return currentSlot_;
}

void SimLibrarianDevice::loadSlotLocked(int64_t slot) {
    currentSlot_ = slot;
    bridge_.setReadAnswer("systemState", "currentDevicePresetIndex", PlatformValue::integer(slot));
    const std::string name = slot >= 0 && size_t(slot) < names_.size() ? names_[size_t(slot)] : std::string();
    bridge_.setReadAnswer("systemState", "currentPresetData",
                          PlatformValue::dictionary({{"currentPresetData_sourceKey", PlatformValue::integer(0)},
                                                     {"currentPresetData_iDKey", PlatformValue::string(name)}}));
    const size_t count = names_.size();
    const auto colour = [&](size_t entry) {
        return colours_ && entry < colours_->size() ? (*colours_)[entry] : 0;
    };
    editBufferName_ = name;
    bridge_.setReadAnswer("meta", "currentPresetName", PlatformValue::string(name));
    bridge_.setReadAnswer("systemState", "currentPresetColorIndex", PlatformValue::integer(colour(size_t(slot))));
    bridge_.setReadAnswer("systemState", "currentPresetColorIndex_2",
                          PlatformValue::integer(colour(size_t(slot) + count)));
}

void SimLibrarianDevice::loadPreset(int64_t source, const std::string& presetID, const std::string& name) {
    {
        std::lock_guard lock(mutex_);
        editBufferName_ = name;
        currentSlot_.reset();
    }
    bridge_.setReadAnswer("systemState", "currentPresetData",
                          PlatformValue::dictionary({{"currentPresetData_sourceKey", PlatformValue::integer(source)},
                                                     {"currentPresetData_iDKey", PlatformValue::string(presetID)}}));
    bridge_.setReadAnswer("meta", "currentPresetName", PlatformValue::string(name));
}

void SimLibrarianDevice::setCurrentPreset(const std::string& name, int64_t colorIndex, int64_t colorIndex2) {
    {
        std::lock_guard lock(mutex_);
        editBufferName_ = name;
    }
    bridge_.setReadAnswer("meta", "currentPresetName", PlatformValue::string(name));
    bridge_.setReadAnswer("systemState", "currentPresetColorIndex", PlatformValue::integer(colorIndex));
    bridge_.setReadAnswer("systemState", "currentPresetColorIndex_2", PlatformValue::integer(colorIndex2));
}

std::future<int64_t> SimLibrarianDevice::announce(const std::string& groupID, const std::string& paramID,
                                                  bool fromWorker) {
    // The engine's notices carry no value of their own; a true Bool stands in.
    if (fromWorker) return bridge_.pushFromWorker(groupID, paramID, BoolParamValue{true});
    return ready(bridge_.push(groupID, paramID, BoolParamValue{true}));
}

std::future<int64_t> SimLibrarianDevice::announceConnection(bool fromWorker) {
    const BoolParamValue value{connected_};
    if (fromWorker) return bridge_.pushFromWorker("systemState", "engineInterfaceConnectedToDevice", value);
    return ready(bridge_.push("systemState", "engineInterfaceConnectedToDevice", value));
}

std::future<int64_t> SimLibrarianDevice::announcePresetListChanged(bool fromWorker) {
    return announce("systemState", "presetListChanged", fromWorker);
}

std::future<int64_t> SimLibrarianDevice::announcePresetDidChange(bool fromWorker) {
    return announce("systemState", "presetDidChange", fromWorker);
}
