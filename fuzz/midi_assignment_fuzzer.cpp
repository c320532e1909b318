// The MIDI assignment file (midi/MidiControlManager.h): the JSON file of learned controller
// assignments in the user's Documents folder, read by MidiControlManager::loadAssignments.
//
// Properties: whatever the file holds, the tables read from it keep the rules of the assign
// operations (every Control Change binding in both tables of its kind, a slot binding with its
// asset list, one target per channel and controller, one preset per channel and program, MIDI
// channels 0 to 15 and numbers 0 to 127); tables read and written back to the file read back with
// the same bindings.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "AppDataModel.h"
#include "Bundle.h"
#include "FuzzMidi.h"
#include "FuzzSupport.h"
#include "MainQueue.h"
#include "MidiControlManager.h"
#include "ParamValueServer.h"
#include "VirtualMidiService.h"
#include "TestPaths.h"

namespace {

namespace fs = std::filesystem;

const char* const kFileName = "MIDIAssignments.json";

// The made-up catalogue of the MIDI tests, read once through the catalogue's own builder.
const AppDataModel& catalog() {
    static AppDataModel* const model = [] {
        auto* built = new AppDataModel;
        Bundle::main().setResourcePath(ZQ_FUZZ_MIDI_TESTDATA);
        built->buildAppDataModel("catalog");
        Bundle::main().setResourcePath("");
        return built;
    }();
    return *model;
}

struct World {
    std::shared_ptr<VirtualMidiService> midi = zqfuzz::virtualMidi();
    std::shared_ptr<ParamValueServer> registry = std::make_shared<ParamValueServer>();
    zq::dispatch::MainQueue mainQueue;
    std::string documents;
};

World& world() {
    static World* const shared = [] {
        auto* made = new World;
        const char* temporary = std::getenv("TMPDIR");
        made->documents = std::string(temporary != nullptr ? temporary : "/tmp") +
                          "/midi-assignment-fuzz-" + std::to_string(::getpid());
        fs::create_directories(made->documents);
        return made;
    }();
    return *shared;
}

std::unique_ptr<MidiControlManager> makeManager() {
    World& w = world();
    MidiControlManager::Environment environment;
    environment.registry = w.registry;
    environment.catalog = &catalog();
    environment.mainQueue = &w.mainQueue;
    const std::string folder = w.documents;
    environment.documentsFolder = [folder](std::string& out) {
        out = folder;
        return 0;
    };
    return std::make_unique<MidiControlManager>(std::move(environment));
}

bool validChannel(int64_t channel) { return channel >= 0 && channel <= 15; }
bool validNumber(int64_t number) { return number >= 0 && number <= 127; }

// The rules of the assign operations; the first that does not hold, or an empty text.
std::string brokenRule(const MidiAssignmentTables& t) {
    std::multiset<std::pair<int64_t, int64_t>> controllers;
    size_t byMidi = 0;
    for (const auto& [channel, row] : t.assetParam_byMidi) {
        for (const auto& [cc, target] : row) {
            ++byMidi;
            controllers.insert({channel, cc});
            if (!validChannel(channel) || !validNumber(cc) || !target.assetParam) {
                return "an asset-parameter binding out of range or without its parameter";
            }
            auto group = t.assetParam_byEngineID.find(target.groupID);
            if (group == t.assetParam_byEngineID.end()) {
                return "an asset-parameter binding missing by target";
            }
            auto address = group->second.find(target.assetParam->engineID);
            if (address == group->second.end() ||
                !(address->second == MidiControllerAddress{channel, cc})) {
                return "an asset-parameter binding differs by target";
            }
        }
    }
    size_t byEngine = 0;
    for (const auto& [group, row] : t.assetParam_byEngineID) byEngine += row.size();
    if (byMidi != byEngine) return "the asset-parameter tables differ";

    byMidi = byEngine = 0;
    for (const auto& [channel, row] : t.deviceSpecific_byMidi) {
        for (const auto& [cc, target] : row) {
            ++byMidi;
            controllers.insert({channel, cc});
            if (!validChannel(channel) || !validNumber(cc)) {
                return "a device-specific binding out of range";
            }
            auto group = t.deviceSpecific_byEngineID.find(target.groupID);
            if (group == t.deviceSpecific_byEngineID.end()) {
                return "a device-specific binding missing by target";
            }
            auto address = group->second.find(target.paramID);
            if (address == group->second.end() ||
                !(address->second == MidiControllerAddress{channel, cc})) {
                return "a device-specific binding differs by target";
            }
        }
    }
    for (const auto& [group, row] : t.deviceSpecific_byEngineID) byEngine += row.size();
    if (byMidi != byEngine) return "the device-specific tables differ";

    byMidi = 0;
    for (const auto& [channel, row] : t.slotAsset_byMidi) {
        for (const auto& [cc, target] : row) {
            ++byMidi;
            controllers.insert({channel, cc});
            if (!validChannel(channel) || !validNumber(cc)) return "a slot binding out of range";
            auto slot = t.slotAsset_byEngineID.find(target.groupID);
            if (slot == t.slotAsset_byEngineID.end() ||
                !(slot->second == SlotAssetAssignment{channel, cc, target.paramID,
                                                      target.assetCategoryEngineID})) {
                return "a slot binding differs by target";
            }
        }
    }
    if (byMidi != t.slotAsset_byEngineID.size()) return "the slot tables differ";
    for (const auto& [group, slot] : t.slotAsset_byEngineID) {
        if (t.assets.count(group) == 0) return "a slot without its assets";
    }
    if (t.assets.size() != t.slotAsset_byEngineID.size()) return "assets of no slot";

    std::set<std::pair<int64_t, int64_t>> programs;
    for (const auto& [index, preset] : t.devicePresetIndexMidiAssignments) {
        if (!validChannel(preset.channel)) return "a preset binding out of range";
        if (preset.continuousControllerNumber) {
            if (!validNumber(*preset.continuousControllerNumber)) return "a preset controller";
            controllers.insert({preset.channel, *preset.continuousControllerNumber});
        }
        if (preset.programChangeNumber) {
            if (!validNumber(*preset.programChangeNumber)) return "a preset program";
            if (!programs.insert({preset.channel, *preset.programChangeNumber}).second) {
                return "one program selects two presets";
            }
        }
    }
    for (const auto& pair : controllers) {
        if (controllers.count(pair) != 1) return "one controller drives two targets";
    }
    return {};
}

// A table row left empty when its last binding moved elsewhere binds nothing.
template <typename Table>
Table withoutEmptyRows(Table table) {
    std::erase_if(table, [](const auto& row) { return row.second.empty(); });
    return table;
}

MidiAssignmentTables withoutEmptyRows(MidiAssignmentTables t) {
    t.assetParam_byMidi = withoutEmptyRows(std::move(t.assetParam_byMidi));
    t.assetParam_byEngineID = withoutEmptyRows(std::move(t.assetParam_byEngineID));
    t.deviceSpecific_byMidi = withoutEmptyRows(std::move(t.deviceSpecific_byMidi));
    t.deviceSpecific_byEngineID = withoutEmptyRows(std::move(t.deviceSpecific_byEngineID));
    t.slotAsset_byMidi = withoutEmptyRows(std::move(t.slotAsset_byMidi));
    return t;
}

bool sameTables(const MidiAssignmentTables& first, const MidiAssignmentTables& second) {
    const MidiAssignmentTables a = withoutEmptyRows(first);
    const MidiAssignmentTables b = withoutEmptyRows(second);
    if (a.assetParam_byEngineID != b.assetParam_byEngineID ||
        a.deviceSpecific_byMidi != b.deviceSpecific_byMidi ||
        a.deviceSpecific_byEngineID != b.deviceSpecific_byEngineID ||
        a.slotAsset_byMidi != b.slotAsset_byMidi ||
        a.slotAsset_byEngineID != b.slotAsset_byEngineID || a.assets != b.assets ||
        a.devicePresetIndexMidiAssignments != b.devicePresetIndexMidiAssignments ||
        a.assetParam_byMidi.size() != b.assetParam_byMidi.size()) {
        return false;
    }
    for (const auto& [channel, row] : a.assetParam_byMidi) {
        auto other = b.assetParam_byMidi.find(channel);
        if (other == b.assetParam_byMidi.end() || other->second.size() != row.size()) {
            return false;
        }
        for (const auto& [cc, target] : row) {
            auto match = other->second.find(cc);
            if (match == other->second.end() || match->second.groupID != target.groupID ||
                match->second.assetParam != target.assetParam) {
                return false;
            }
        }
    }
    return true;
}

// Two managers for the whole process: each load replaces every table, and a manager's MIDI
// client and queue would cost more to make than a load does.
MidiControlManager& reader() {
    static MidiControlManager* const manager = makeManager().release();
    return *manager;
}

MidiControlManager& rereader() {
    static MidiControlManager* const manager = makeManager().release();
    return *manager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    MidiControlManager* manager = &reader();
    const std::string folder = manager->midiAssignmentFilesDirectory();
    const std::string path = folder + "/" + kFileName;
    {
        // The manager makes its folder at its first save; the input is there before that.
        std::error_code made;
        std::filesystem::create_directories(folder, made);
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        file.close();
        // A file that is not there would test nothing at all.
        ZQ_FUZZ_CHECK(file.good(), "the input could not be written to " + path);
    }
    manager->loadAssignments(kFileName, false);
    const MidiAssignmentTables read = manager->snapshotTables();
    const std::string broken = brokenRule(read);
    ZQ_FUZZ_CHECK(broken.empty(), "the tables read from the file break a rule: " + broken);

    manager->backUpAssignmentsToDisk();
    std::string written;
    {
        std::ifstream file(path, std::ios::binary);
        written.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    MidiControlManager* fresh = &rereader();
    fresh->loadAssignments(kFileName, false);
    ZQ_FUZZ_CHECK(sameTables(read, fresh->snapshotTables()),
                  "the tables written back read back differently from:\n" + written);
    std::remove(path.c_str());
    // What the manager kept aside ("<name>.unreadable", "<name>.original" and dated ones) goes
    // too, so that every input starts from an empty folder.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(manager->midiAssignmentFilesDirectory(), error)) {
        if (entry.path().filename().string().rfind(std::string(kFileName) + ".", 0) == 0) {
            std::filesystem::remove(entry.path(), error);
        }
    }
    return 0;
}
