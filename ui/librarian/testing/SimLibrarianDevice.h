#pragma once

#include <cstdint>
#include <future>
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
    const std::vector<std::string>& presetNames() const { return names_; }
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

    // The engine's notices.
    std::future<int64_t> announce(const std::string& groupID, const std::string& paramID, bool fromWorker = false);
    std::future<int64_t> announceConnection(bool fromWorker = false);
    std::future<int64_t> announcePresetListChanged(bool fromWorker = false);
    std::future<int64_t> announcePresetDidChange(bool fromWorker = false);

private:
    void publishPresets();

    FakeEngineBridge& bridge_;
    std::vector<std::string> names_;
    std::optional<std::vector<int64_t>> colours_;
    bool connected_ = false;
};
