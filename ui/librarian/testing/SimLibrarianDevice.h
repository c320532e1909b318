#pragma once

#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FakeEngineBridge.h"

// A vezurozer as the librarian sees it through the bridge: its preset slots (names and colour
// indices), its impulse-response slots, the connection, its name and the preset in the edit
// buffer. Every setter scripts the reads of FakeEngineBridge at once; the announce calls push
// the engine's notices through the registry the bridge is attached to, on the calling thread
// or (`fromWorker`) on the bridge's worker thread, as the engine would. Any thread.
class SimLibrarianDevice {
public:
    explicit SimLibrarianDevice(FakeEngineBridge& bridge);

    // "systemState"/"devicePresetData": the names and, when given, one or two colour indices
    // per slot.
    void setPresets(const std::vector<std::string>& names,
                    const std::optional<std::vector<int64_t>>& colorIndices = std::nullopt);
    // "systemState"/"impulseResponseData".
    void setImpulseResponses(const std::vector<std::string>& names);
    // "systemState"/"engineInterfaceConnectedToDevice" and "currentDeviceName".
    void setConnected(bool connected, const std::string& deviceName = "Qor30Zr");
    // The edit buffer holds the preset of a slot: "currentDevicePresetIndex", "currentPresetData"
    // (source 0 with the slot's name as ID), "meta"/"currentPresetName" and the colours.
    void loadSlot(int64_t slot);
    // The edit buffer holds a preset of another source (1 My Tones, 2 search, 3 a file).
    void loadPreset(int64_t source, const std::string& presetID, const std::string& name);
    // The edit buffer's name and colour indices as the engine reports them.
    void setCurrentPreset(const std::string& name, int64_t colorIndex, int64_t colorIndex2 = 0);

    // "cloud"/"userCloudPresetData": the user's cloud presets (My Tones), names and their IDs.
    void setUserCloudPresets(const std::vector<std::string>& names, const std::vector<std::string>& presetIDs);

    // From here on the device takes the slot commands of "deviceCommand" (it becomes the
    // bridge's write hook): an export writes the slot's name into the file, an import reads the
    // name back from the file into the slot, from a preset file's envelope (LibrarianFiles.h)
    // where it has one (the file travels as "file://" + path); a save
    // ("saveCurrentPresetToDeviceAtIndex") puts the edit buffer's name into the slot; a move takes
    // the preset (name and colours) out of its slot and puts it into the destination, the presets
    // between shifting by one place; a rename names a preset or impulse-response slot. A write of
    // "systemState"/"currentDevicePresetIndex" loads that slot. It also takes the rename of the
    // edit buffer ("meta"/"currentPresetName") and the delete of a My Tones preset by its ID
    // ("cloud"/"deleteUserCloudPreset"). A device archive ("saveDeviceArchiveToPath") is written as
    // a backup file of the slot names (LibrarianFiles.h) and a restore
    // ("restoreDeviceWithArchiveFromPath") puts such a file's names back into the slots. The
    // bridge's calls and write counts start again.
    void takeSlotCommands();
    // The nth command of a parameter (1 is the first since takeSlotCommands) answers `status`
    // and changes nothing.
    void failCommand(const std::string& paramID, int64_t call, int64_t status,
                     const std::string& groupID = "deviceCommand");
    std::vector<std::string> impulseResponseNames() const;

    // The engine's notices.
    std::future<int64_t> announce(const std::string& groupID, const std::string& paramID, bool fromWorker = false);
    std::future<int64_t> announceConnection(bool fromWorker = false);
    std::future<int64_t> announcePresetListChanged(bool fromWorker = false);
    std::future<int64_t> announcePresetDidChange(bool fromWorker = false);

    std::vector<std::string> presetNamesNow() const;
    // The slot last loaded into the edit buffer (none after a preset of another source).
    std::optional<int64_t> currentSlotNow() const;
    std::optional<std::vector<int64_t>> colorIndicesNow() const;
    std::vector<std::string> userCloudPresetIDs() const;

private:
    void publishPresets();
    void publishImpulseResponses();
    void publishUserCloudPresets();
    // Whether the nth command of the parameter is scripted to fail; counts it. mutex_ held.
    bool fails(const std::string& paramID);
    void moveSlot(int64_t from, int64_t to);
    void renameSlot(const FakeEngineBridge::Call& call, const std::string& nameKey, const std::string& indexKey);
    void takeCommand(const FakeEngineBridge::Call& call);
    // mutex_ held.
    void takeArchive(const FakeEngineBridge::Call& call);
    void loadSlotLocked(int64_t slot);

    FakeEngineBridge& bridge_;
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
    std::vector<std::string> impulseResponses_;
    std::vector<std::string> cloudNames_;
    std::vector<std::string> cloudIDs_;
    std::map<std::string, int64_t> commandCounts_;
    std::map<std::pair<std::string, int64_t>, int64_t> failures_;
    std::optional<std::vector<int64_t>> colours_;
    bool connected_ = false;
    std::string editBufferName_;
    std::optional<int64_t> currentSlot_;
};
